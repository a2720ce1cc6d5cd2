// Faults a test puts on a robot's real-time states stream: the states withheld for a time, or
// held and published late, in bursts. Every cycle's states pass through here on their way to
// zenoh; the robot itself steps as usual, only the publication is late or missing.
//
// Thread-safe: Stop, Burst and Reset come from a test's thread, Pass from the simulator's loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "msgs/vyr_msg.hpp"

namespace korvo::sim {

class StatesFaults {
 public:
  using Clock = std::chrono::steady_clock;
  using States = zenoh_msgs::vyr_msg::RealtimeStates;

  // The longest stop and hold a test may ask for.
  static constexpr std::chrono::milliseconds kMaxStop = std::chrono::hours(24);
  static constexpr std::chrono::milliseconds kMaxHold = std::chrono::seconds(60);

  // No states are published from `now` for `duration`; zero ends a stop at once. While stopped,
  // states are dropped, not held. Throws std::invalid_argument for a negative duration or one
  // beyond kMaxStop.
  void Stop(Clock::time_point now, std::chrono::milliseconds duration);
  // From `now` on, the states are held and published every `hold`, back to back and in order;
  // at most one per millisecond of `hold` is held (the oldest go beyond that). Zero ends the
  // bursts: what is held goes out with the next cycle's states. Throws std::invalid_argument for
  // a negative hold or one beyond kMaxHold.
  void Burst(Clock::time_point now, std::chrono::milliseconds hold);
  // Ends every fault and forgets what is held, unpublished (the robot rebooted).
  void Reset();

  // Passes one cycle's `states` at `now`: `publish(const States&)` is called for each message due
  // now, oldest first (none while stopped or holding).
  template <typename Publish>
  void Pass(Clock::time_point now, States states, Publish&& publish) {
    {
      std::lock_guard lock(mutex_);
      Due(now, std::move(states));
    }
    for (const auto& message : due_) publish(message);
    due_.clear();
  }

  // ---- read-backs ----
  std::size_t held() const;
  // States dropped from a full hold since the last Reset.
  std::uint64_t dropped() const;

 private:
  // Moves what is due at `now` into due_. Called with the lock held.
  void Due(Clock::time_point now, States&& states);

  mutable std::mutex mutex_;
  std::optional<Clock::time_point> stopped_until_;
  std::chrono::milliseconds hold_{0};  // zero: no bursts
  Clock::time_point next_burst_{};
  bool release_ = false;  // the bursts ended: publish what is held with the next cycle
  std::deque<States> held_;
  std::uint64_t dropped_ = 0;
  std::vector<States> due_;  // the loop's own, reused
};

}  // namespace korvo::sim
