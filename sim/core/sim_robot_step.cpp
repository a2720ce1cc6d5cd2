// The robot's step: servo-on completing, armed interruptions, the heartbeat watch, the tasks of
// the motion, and the joints moved kinematically or by the twin.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "sim/core/sim_robot.hpp"
#include "sim/core/sim_robot_support.hpp"

namespace korvo::sim {

using namespace robot_support;

namespace {

constexpr double kCycle = 0.001;  // s, the control cycle the joints are stepped by
constexpr std::chrono::milliseconds kCycleTime{1};

}  // namespace

void SimRobot::RunInLockstep(Clock::time_point start, std::uint64_t cycle) {
  std::lock_guard lock(mutex_);
  RunOnSimulatedTime(start, cycle);
  state_.lockstep = true;
}

void SimRobot::RunOnSimulatedTime(Clock::time_point start, std::uint64_t cycle) {
  std::lock_guard lock(mutex_);
  state_.simulated_time = true;
  state_.now = start;
  state_.cycle = cycle;
}

void SimRobot::StepCycle() {
  // Held across the step (the lock is recursive), so that two calls never take the same cycle.
  std::lock_guard lock(mutex_);
  if (!state_.lockstep) throw std::logic_error("The robot does not run in lockstep");
  Step(state_.now + kCycleTime);
}

void SimRobot::Step(Clock::time_point now) {
  std::unique_lock lock(mutex_);
  auto& s = state_;
  ++s.cycle;
  const double dt =
      s.now == Clock::time_point{} ? 0.0 : std::chrono::duration<double>(now - s.now).count();
  s.now = now;

  if (s.brakes_released_at && now >= *s.brakes_released_at) {
    s.brakes_released_at.reset();
    if (s.safety == safety::kReleaseBrake) {
      s.safety = safety::kNormal;
      s.brakes_engaged = false;
      s.Event(kInfo, 1003, "Brakes released, robot ready");
    }
  }
  if (const auto interruption = motion_.TakeDueInterruption(now)) {
    if (*interruption == Interruption::kFault) {
      EnterFault(false, true);
    } else {
      EnterEstop();
    }
  }
  // Real-time motion needs a live client: stop it when the heartbeat has been silent too long.
  if (streams_.HeartbeatLost(now)) {
    s.Event(kWarning, 1500, "Heartbeat of the client lost", "Real-time motion stopped",
            "The client stopped or the network failed", "Restart the client program");
    EnterIdle("Heartbeat lost");
  }
  if (!s.Operational() && s.mode != Mode::IDLE) EnterIdle("Robot not operational");
  motion_.StepTasks(now, twin_.on());
  // The fingers catch up after a stalled cycle, but never jump further than 0.1 s would take.
  if (dt > 0.0) services_.devices.Step(std::min(dt, 0.1));
  if (dt <= 0.0 || dt >= 0.1) return;
  // A late cycle (the machine stalled) is caught up in steps of at most a millisecond: one long
  // step of the stiff joint controllers would throw the joints past their velocity limits. The
  // lock is let go between the steps, so that commands arriving meanwhile are taken (and timed)
  // as they come instead of waiting for the whole catch-up.
  const int steps = static_cast<int>(std::ceil(dt / kCycle - 1e-6));
  for (int i = 0; i < steps; ++i) {
    if (i > 0) lock.lock();
    StepJoints(dt / steps);
    lock.unlock();
  }
}

void SimRobot::StepJoints(double dt) {
  auto& s = state_;
  q_before_step_.assign(s.q.begin(), s.q.end());
  AdvanceJoints(dt);
  if (AllFinite(s.q) && AllFinite(s.dq) && AllFinite(s.tau) && AllFinite(twin_.tau_ext()) &&
      AllFinite(motion_.generator_q()) && AllFinite(motion_.generator_dq())) {
    return;
  }
  s.q.assign(q_before_step_.begin(), q_before_step_.end());
  std::fill(s.dq.begin(), s.dq.end(), 0.0);
  std::fill(s.ddq.begin(), s.ddq.end(), 0.0);
  std::fill(s.tau.begin(), s.tau.end(), 0.0);
  std::fill(twin_.tau_ext().begin(), twin_.tau_ext().end(), 0.0);
  motion_.HoldHere();
  if (twin_.on()) twin_.Restart();
  EnterFault(false, true, 3104, "The joints' dynamics diverged",
             "A load or a command beyond what the robot can carry");
}

void SimRobot::AdvanceJoints(double dt) {
  if (!twin_.on()) {
    motion_.KinematicStep(dt);
    return;
  }
  const bool streamed = RobotState::TracksStreamedPositions(state_.mode);
  if (const auto fault = twin_.Step(dt)) {
    if (fault->recovery) {
      EnterRecovery(fault->joint);
    } else {
      EnterFault(false, true, fault->id, fault->description, fault->causes);
    }
  }
  // Where nothing is generated (torque and streamed modes, brakes on), the trajectory starts again
  // from where the joints are: a stop from there is a smooth one.
  if (state_.mode == Mode::RT_JOINT_TORQUE || streamed || state_.brakes_engaged) {
    motion_.RestartGenerator();
  }
}

}  // namespace korvo::sim
