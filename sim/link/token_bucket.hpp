// A token bucket: at most `rate` bytes a second on average, in bursts of at most 20 ms of traffic
// (1 byte at the least, 1 MiB at the most).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace korvo::sim::link {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  std::uint64_t rate() const { return rate_; }

  // A new rate starts with a full bucket.
  void SetRate(std::uint64_t bytes_per_second, Clock::time_point now) {
    rate_ = bytes_per_second;
    burst_ = std::clamp<double>(static_cast<double>(rate_) / 50.0, 1.0, 1024.0 * 1024.0);
    tokens_ = burst_;
    last_ = now;
  }

  void Refill(Clock::time_point now) {
    if (now <= last_) return;
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * static_cast<double>(rate_));
    last_ = now;
  }

  std::uint64_t available() const { return static_cast<std::uint64_t>(tokens_); }
  void Take(std::uint64_t bytes) { tokens_ -= static_cast<double>(bytes); }

  // When `bytes` (or a full bucket, if fewer) will be there.
  Clock::time_point WhenAvailable(std::uint64_t bytes, Clock::time_point now) const {
    const double wanted = std::min(burst_, static_cast<double>(bytes));
    if (tokens_ >= wanted || rate_ == 0) return now;
    const auto wait =
        std::chrono::duration<double>((wanted - tokens_) / static_cast<double>(rate_));
    return now + std::chrono::ceil<Clock::duration>(wait);
  }

 private:
  std::uint64_t rate_ = 0;
  double burst_ = 1.0;
  double tokens_ = 0.0;
  Clock::time_point last_{};
};

}  // namespace korvo::sim::link
