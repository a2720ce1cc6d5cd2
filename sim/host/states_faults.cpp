/*
 * Sits between each simulator cycle's states and their publication. Stop and Burst set the fault
 * state under mutex_. Pass hands one cycle to Due, which moves what may go out now into due_; the
 * caller's publish then runs outside the lock. A stop drops states until it ends, and its end is
 * only noticed by the next Due. A burst queues states in held_, capped at one per millisecond of
 * hold, and sends them all once next_burst_ has passed.
 */
#include "sim/host/states_faults.hpp"

#include <stdexcept>
#include <utility>

namespace korvo::sim {

void StatesFaults::Stop(Clock::time_point now, std::chrono::milliseconds duration) {
  if (duration.count() < 0 || duration > kMaxStop) {
    throw std::invalid_argument("The states can be stopped for 0 to 86400000 ms, not " +
                                std::to_string(duration.count()) + " ms");
  }
  std::lock_guard lock(mutex_);
  if (duration.count() == 0) {
    stopped_until_.reset();
  } else {
    stopped_until_ = now + duration;
  }
}

void StatesFaults::Burst(Clock::time_point now, std::chrono::milliseconds hold) {
  if (hold.count() < 0 || hold > kMaxHold) {
    throw std::invalid_argument("The states can be held for 0 to 60000 ms, not " +
                                std::to_string(hold.count()) + " ms");
  }
  std::lock_guard lock(mutex_);
  if (hold.count() == 0) {
    // Release only when something is waiting; the next Due then sends held_ ahead of that cycle's
    // states.
    release_ = !held_.empty();
    hold_ = hold;
    return;
  }
  hold_ = hold;
  next_burst_ = now + hold;
  release_ = false;
  // A shorter hold keeps fewer.
  while (held_.size() > static_cast<std::size_t>(hold_.count())) {
    held_.pop_front();
    ++dropped_;
  }
}

void StatesFaults::Reset() {
  std::lock_guard lock(mutex_);
  stopped_until_.reset();
  hold_ = std::chrono::milliseconds(0);
  release_ = false;
  held_.clear();
  dropped_ = 0;
}

std::size_t StatesFaults::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::uint64_t StatesFaults::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void StatesFaults::Due(Clock::time_point now, States&& states) {
  if (stopped_until_) {
    if (now < *stopped_until_) return;
    stopped_until_.reset();
  }
  if (hold_.count() == 0) {
    if (release_) {
      for (auto& message : held_) due_.push_back(std::move(message));
      held_.clear();
      release_ = false;
    }
    due_.push_back(std::move(states));
    return;
  }
  if (now < next_burst_) {
    held_.push_back(std::move(states));
    if (held_.size() > static_cast<std::size_t>(hold_.count())) {
      held_.pop_front();
      ++dropped_;
    }
    return;
  }
  // The burst: what was held, then this cycle's states.
  for (auto& message : held_) due_.push_back(std::move(message));
  held_.clear();
  due_.push_back(std::move(states));
  // After a stall, the next burst is a hold from now rather than one that is due at once.
  next_burst_ += hold_;
  if (next_burst_ <= now) next_burst_ = now + hold_;
}

}  // namespace korvo::sim
