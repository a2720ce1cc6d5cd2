/*
 * Simulates the opening width and finger force of one gripper. Commands pick a target, speed and
 * contact force through Start, and the owner then calls Step to move the fingers toward the
 * target. While closing, an object between the fingers stops them, and they hold it with the
 * contact force. Home, Move and Grasp differ only in the target, speed and force they pass to
 * Start. SetObject can release a held object so that a motion left unfinished goes on.
 */
#include "sim/services/gripper_model.hpp"

#include <algorithm>
#include <cmath>

namespace korvo::sim {

GripperModel::GripperModel(const GripperRanges& ranges)
    : ranges_(ranges), width_(ranges.max_width), target_(ranges.max_width) {}

GripperState GripperModel::state() const { return {width_, force_, moving_, initialized_}; }

void GripperModel::Home() {
  // Start clears homing_, so the flag has to be set after the call. If the fingers are already
  // fully open, no motion starts and homing completes at once.
  Start(ranges_.max_width, ranges_.max_vel, 0.0);
  if (moving_) {
    homing_ = true;
  } else {
    initialized_ = true;
  }
}

// Only later Start calls read velocity_; a motion already under way keeps the speed it started
// with.
void GripperModel::SetVelocity(double velocity) {
  velocity_ = std::clamp(velocity, ranges_.min_vel, ranges_.max_vel);
}

void GripperModel::Move(double width, std::optional<double> force_limit) {
  Start(width, velocity_,
        std::clamp(force_limit.value_or(0.0), ranges_.min_force, ranges_.max_force));
}

void GripperModel::Grasp(double force) {
  force = std::clamp(force, ranges_.min_force, ranges_.max_force);
  if (force > 0.0) {
    Start(ranges_.min_width, velocity_, force);
  } else if (force < 0.0) {
    Start(ranges_.max_width, velocity_, force);
  } else {
    // Zero force keeps the fingers where they are, and a held object keeps its place but is no
    // longer pressed.
    Start(width_, velocity_, 0.0);
    if (holding_) force_ = 0.0;
  }
}

void GripperModel::SetObject(std::optional<double> width) {
  object_ = width;
  // The object is released when it is taken away or its width moves off the fingers by more than
  // kSameWidth. Motion resumes only if the last target lies elsewhere.
  if (holding_ && (!width || std::abs(*width - width_) > kSameWidth)) {
    Release();
    moving_ = std::abs(target_ - width_) > kSameWidth;
  }
}

void GripperModel::Start(double target, double speed, double contact_force) {
  target_ = std::clamp(target, ranges_.min_width, ranges_.max_width);
  speed_ = speed;
  contact_force_ = contact_force;
  homing_ = false;
  if (std::abs(target_ - width_) <= kSameWidth) {
    // Already there: hold, with whatever force the fingers exert.
    target_ = width_;
    moving_ = false;
    return;
  }
  // Opening always lets go of an object, even before the fingers have moved.
  if (target_ > width_) {
    Release();
    moving_ = true;
    return;
  }
  if (object_ && std::abs(*object_ - width_) <= kSameWidth) {
    // Closing while touching the object: press on it at once.
    width_ = *object_;
    holding_ = true;
    force_ = contact_force_;
    moving_ = false;
    return;
  }
  moving_ = true;
}

void GripperModel::Release() {
  holding_ = false;
  force_ = 0.0;
}

// When closing, the step stops on an object whose width lies between the current width (plus
// tolerance) and the next width. For example, width 0.05 with speed 0.05 and dt 0.1 gives next
// 0.045, so an object at 0.047 is caught and held.
void GripperModel::Step(double dt) {
  if (!moving_ || dt <= 0.0) return;
  const double distance = speed_ * dt;
  if (target_ < width_) {
    const double next = std::max(target_, width_ - distance);
    if (object_ && *object_ <= width_ + kSameWidth && *object_ >= next) {
      width_ = *object_;
      holding_ = true;
      force_ = contact_force_;
      moving_ = false;
      return;
    }
    width_ = next;
  } else {
    width_ = std::min(target_, width_ + distance);
  }
  // An exact comparison works here because std::min and std::max return target_ itself once it is
  // reached.
  if (width_ == target_) {
    moving_ = false;
    if (homing_) {
      homing_ = false;
      initialized_ = true;
    }
  }
}

}  // namespace korvo::sim
