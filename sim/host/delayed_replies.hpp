// Replies that a robot's host sends later than it answers: delayed replies, and the queries of
// dropped requests, held without a reply until the client has given up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "middleware/zenoh.hpp"

namespace korvo::sim {

// Replies to `query` with `payload` in zenoh's serialization encoding, lending the bytes to zenoh
// rather than copying them. Throws zenoh::ZException when the reply cannot be sent.
void ReplySerialized(const zenoh::Query& query, std::vector<std::uint8_t>&& payload);

// Sends the replies from a thread of its own, each when it is due.
class DelayedReplies {
 public:
  DelayedReplies();
  ~DelayedReplies();
  DelayedReplies(const DelayedReplies&) = delete;
  DelayedReplies& operator=(const DelayedReplies&) = delete;

  // Replies with `payload` at `due`, or only finishes the query when there is none.
  void Add(std::chrono::steady_clock::time_point due, zenoh::Query query,
           std::optional<std::vector<std::uint8_t>> payload);
  // Finishes every query still held, unanswered: the robot went down before it answered them.
  void Clear();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;
    zenoh::Query query;
    std::optional<std::vector<std::uint8_t>> payload;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace korvo::sim
