/*
 * Queues one direction's bytes as chunks whose due times never decrease. Push appends to the last
 * chunk or starts a new one. Due exposes the head chunk's unwritten part once it falls due, and
 * Consume trims that part after a write, freeing the chunk when it is done.
 */
#include "sim/link/link_pipe.hpp"

#include <algorithm>

namespace korvo::sim::link {

namespace {
// Bytes read at one due time are appended to one chunk up to this size.
constexpr std::size_t kMaxChunk = 64 * 1024;
}  // namespace

std::size_t LinkPipe::room() const {
  // Each chunk is charged kChunkOverhead, and one more is reserved for the chunk the next read may
  // start; e.g. a capacity of 1000 with 900 held leaves 36.
  const std::size_t used = held_ + kChunkOverhead;
  return used >= capacity_ ? 0 : capacity_ - used;
}

void LinkPipe::Push(std::span<const char> bytes, Clock::time_point due) {
  if (bytes.empty()) return;
  due = std::max(due, last_due_);  // a byte stream keeps its order
  last_due_ = due;
  // Only bytes with equal due times merge, so a chunk always falls due as a whole; the kMaxChunk
  // cap bounds how far one vector grows.
  if (!chunks_.empty() && chunks_.back().due == due &&
      chunks_.back().bytes.size() + bytes.size() <= kMaxChunk) {
    auto& back = chunks_.back().bytes;
    back.insert(back.end(), bytes.begin(), bytes.end());
  } else {
    chunks_.push_back({due, std::vector<char>(bytes.begin(), bytes.end()), 0});
    held_ += kChunkOverhead;
  }
  held_ += bytes.size();
  queued_ += bytes.size();
}

std::span<const char> LinkPipe::Due(Clock::time_point now) const {
  if (chunks_.empty() || chunks_.front().due > now) return {};
  const auto& head = chunks_.front();
  return std::span<const char>(head.bytes).subspan(head.written);
}

void LinkPipe::Consume(std::size_t bytes) {
  if (chunks_.empty()) return;
  auto& head = chunks_.front();
  // Clamped to the head's unwritten bytes, so a larger count never reaches into the next chunk.
  bytes = std::min(bytes, head.bytes.size() - head.written);
  head.written += bytes;
  held_ -= bytes;
  queued_ -= bytes;
  if (head.written == head.bytes.size()) {
    held_ -= kChunkOverhead;
    chunks_.pop_front();
  }
}

LinkPipe::Clock::time_point LinkPipe::next_due() const {
  return chunks_.empty() ? Clock::time_point::max() : chunks_.front().due;
}

void LinkPipe::Hasten(Clock::time_point latest) {
  // Due times never decrease along the deque, and taking each one's min with a single constant
  // keeps that order.
  for (auto& chunk : chunks_) chunk.due = std::min(chunk.due, latest);
  // Lowering last_due_ too lets later pushes fall due at `latest` instead of behind the old, later
  // time.
  last_due_ = std::min(last_due_, latest);
}

std::uint64_t LinkPipe::Clear() {
  const std::uint64_t dropped = queued_;
  chunks_.clear();
  held_ = 0;
  queued_ = 0;
  return dropped;
}

}  // namespace korvo::sim::link
