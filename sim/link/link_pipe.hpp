// One direction of one proxied connection: the bytes read from one side and not yet written to
// the other, each chunk with the time it falls due, in the order they were read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace korvo::sim::link {

class LinkPipe {
 public:
  using Clock = std::chrono::steady_clock;

  // What the pipe may hold: the bytes of its chunks plus kChunkOverhead for each, so that a peer
  // that sends a byte at a time cannot fill memory with small chunks.
  static constexpr std::size_t kChunkOverhead = 64;
  explicit LinkPipe(std::size_t capacity) : capacity_(capacity) {}

  // How many more bytes may be read into the pipe (0 when it is full).
  std::size_t room() const;
  bool empty() const { return chunks_.empty(); }
  std::uint64_t queued() const { return queued_; }

  // Appends bytes due at `due`, or at the due time of the chunk before them if that is later.
  void Push(std::span<const char> bytes, Clock::time_point due);
  // The bytes at the head of the pipe if they are due at `now`, else none.
  std::span<const char> Due(Clock::time_point now) const;
  // Removes the first `bytes` of the head chunk (at most its size), once written.
  void Consume(std::size_t bytes);
  // When the head chunk falls due; Clock::time_point::max() when the pipe is empty.
  Clock::time_point next_due() const;
  // Brings every chunk due after `latest` forward to `latest` (their order stays).
  void Hasten(Clock::time_point latest);
  // Drops everything; returns the bytes dropped.
  std::uint64_t Clear();

 private:
  struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t written = 0;
  };
  std::size_t capacity_;
  std::deque<Chunk> chunks_;
  std::size_t held_ = 0;
  std::uint64_t queued_ = 0;
  Clock::time_point last_due_{};
};

}  // namespace korvo::sim::link
