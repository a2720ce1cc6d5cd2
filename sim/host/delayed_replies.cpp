/*
 * Sends zenoh query replies at a later time from one background thread. Add queues an entry under
 * the mutex and wakes the thread, which always sleeps until the earliest due entry, replies
 * outside the lock, then drops the query. An entry with no payload is only finished, never
 * answered. Clear and the destructor end held queries unanswered.
 */
#include "sim/host/delayed_replies.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace korvo::sim {

using Clock = std::chrono::steady_clock;

void ReplySerialized(const zenoh::Query& query, std::vector<std::uint8_t>&& payload) {
  zenoh::ReplyOptions options;
  options.encoding = zenoh::Encoding::Predefined::zenoh_serialized();
  query.reply(std::move(payload), std::move(options));
}

// The thread is started last in construction, since thread_ is the final member, so the mutex,
// condition variable and vector it uses already exist.
DelayedReplies::DelayedReplies() : thread_([this] { Run(); }) {}

DelayedReplies::~DelayedReplies() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void DelayedReplies::Add(Clock::time_point due, zenoh::Query query,
                         std::optional<std::vector<std::uint8_t>> payload) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{due, std::move(query), std::move(payload)});
  }
  cv_.notify_all();
}

void DelayedReplies::Clear() {
  std::vector<Entry> held;
  {
    std::lock_guard lock(mutex_);
    // The held entries are swapped out, so their queries are destroyed when held goes, after the
    // mutex is released.
    held.swap(entries_);
  }
  cv_.notify_all();
  // The queries finish here, outside the lock.
}

void DelayedReplies::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    // A linear scan finds the earliest due entry; every Add notifies, so an earlier entry added
    // during the wait ends it and is picked next.
    const auto next =
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.due < b.due; });
    if (Clock::now() < next->due) {
      cv_.wait_until(lock, next->due);
      continue;
    }
    Entry entry = std::move(*next);
    entries_.erase(next);
    // Unlocked while replying, so Add and Clear never wait on the network.
    lock.unlock();
    try {
      if (entry.payload) ReplySerialized(entry.query, std::move(*entry.payload));
    } catch (const std::exception&) {
      // The client is gone: nothing to answer.
    }
    { auto finished = std::move(entry.query); }  // the final response goes out here
    lock.lock();
  }
  // Queries still held are finished without a reply when the entries go.
}

}  // namespace korvo::sim
