// A part of the robot reached under the robot's lock: the lock is held for as long as the handle
// lives. Used in one expression (`robot.services()->devices.AddDevice(...)`), or kept for a few
// calls that must see one state. A handle must not outlive the robot. The lock is recursive, so
// that an expression may reach two parts, or call the robot, while it holds a handle.
#pragma once

#include <mutex>

namespace korvo::sim {

template <typename Part>
class Locked {
 public:
  Locked(std::recursive_mutex& mutex, Part& part) : lock_(mutex), part_(&part) {}

  Part* operator->() const { return part_; }
  Part& operator*() const { return *part_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  Part* part_;
};

}  // namespace korvo::sim
