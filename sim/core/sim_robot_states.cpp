// The robot's states and their transitions: servo-on and brakes, modes, faults, the E-stop, the
// recovery state, and the test controls that set them.
#include <algorithm>
#include <numbers>
#include <stdexcept>

#include "korvo/vyr/name_tables.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/core/sim_robot_support.hpp"

namespace korvo::sim {

using namespace robot_support;

namespace {

// Delay between a granted servo-on and the brakes counting as released: ServoOn stores Now() plus
// 500 ms in brakes_released_at, and Step, once its time passes that point, clears it and moves a
// kReleaseBrake safety state to kNormal with the brakes off.
constexpr auto kServoOnTime = std::chrono::milliseconds(500);

}  // namespace

// Logs the mode event only on a real change, so callers that are already idle (Brake, faults,
// E-stop) add no duplicate, yet it always stops motion and streams, forgets the torque calibration
// and zeroes tau_d. Only a working system state drops to stopped; fault and recovery system states
// set by the caller before this call are kept.
void SimRobot::EnterIdle(const std::string& why) {
  if (state_.mode != Mode::IDLE) {
    state_.Event(kInfo, 1100, "Control mode switched to [IDLE]", why);
  }
  state_.mode = Mode::IDLE;
  motion_.Stop(why);
  services_.torque_calibration.Forget();
  streams_.Stop();
  std::fill(state_.tau_d.begin(), state_.tau_d.end(), 0.0);
  if (state_.system == system_state::kWorkingExternalAuto) {
    state_.system = system_state::kStoppedExternalAuto;
  }
}

// Refused while the E-stop is pressed, a fault is active or the robot is in recovery. Already
// normal or reduced, or a release already pending, gives true without restarting the 500 ms timer.
// brakes_engaged stays true until Step completes the release.
bool SimRobot::ServoOn() {
  auto& s = state_;
  if (!s.estop_released || s.fault_active || s.safety == safety::kRecovery) return false;
  if (s.safety == safety::kNormal || s.safety == safety::kReduced) return true;
  if (s.brakes_released_at) return true;  // already on its way
  s.safety = safety::kReleaseBrake;
  s.brakes_released_at = s.Now() + kServoOnTime;
  s.Event(kInfo, 1001, "Servo on", "Brakes are being released");
  return true;
}

// The result is true whether or not a fault was cleared. A fault raised as not clearable stays
// active here.
bool SimRobot::ClearFault() {
  auto& s = state_;
  if (s.fault_active && s.fault_clearable) {
    s.fault_active = false;
    s.system = system_state::kStoppedExternalAuto;
    // A critical fault, or brakes already on, lands in a Cat1 stop with the brakes engaged, so
    // ServoOn is needed before moving; a minor fault with brakes off goes straight to kNormal.
    if (s.fault_critical || s.brakes_engaged) {
      s.safety = safety::kCat1Stop;
      s.brakes_engaged = true;
    } else {
      s.safety = safety::kNormal;
    }
    s.Event(kInfo, 1201, "Fault cleared");
  }
  return true;
}

// Mode numbers 1 to 11 are cast to Mode; any other number is refused. IDLE is always accepted and
// reapplied, and asking for the current mode succeeds without resetting anything.
bool SimRobot::SetMode(std::int32_t mode) {
  auto& s = state_;
  if (mode < 1 || mode > 11) return false;
  const auto target = static_cast<Mode>(mode);
  if (target == Mode::IDLE) {
    EnterIdle("Requested by the client");
    return true;
  }
  if (target == s.mode) return true;
  // Another mode is entered only from IDLE, and only while the robot can operate.
  if (s.mode != Mode::IDLE || !s.Operational()) return false;
  // The desired pose is reset to the measured one, with zero velocity and torque, so the new mode
  // starts by holding where the robot is.
  s.mode = target;
  motion_.Enter();
  s.q_d = s.q;
  std::fill(s.dq_d.begin(), s.dq_d.end(), 0.0);
  std::fill(s.tau_d.begin(), s.tau_d.end(), 0.0);
  streams_.Enter(target);
  s.Event(kInfo, 1100, "Control mode switched to [" + vyr::kModeNames.at(target) + "]");
  return true;
}

// Only while every joint is stopped. Engaging cancels a pending release and goes idle; releasing
// goes through ServoOn, so it is refused in the same cases and takes the same 500 ms.
bool SimRobot::Brake(bool engage) {
  auto& s = state_;
  if (!s.AllStopped()) return false;
  if (engage) {
    if (!s.brakes_engaged) s.Event(kInfo, 1002, "Brakes engaged");
    s.brakes_engaged = true;
    s.brakes_released_at.reset();
    EnterIdle("Brakes engaged");
    // A fault's Cat0 or Cat2 stop and the recovery state keep precedence, so ClearFault and
    // Recover still find them.
    if (!s.fault_active && s.safety != safety::kRecovery) s.safety = safety::kCat1Stop;
    return true;
  }
  return ServoOn();
}

// Leaves a Cat1 stop with brakes on; leaving it takes PressEstop(false) and then ServoOn, since
// releasing the E-stop alone does not release the brakes.
void SimRobot::EnterEstop() {
  state_.estop_released = false;
  state_.safety = safety::kCat1Stop;
  state_.brakes_engaged = true;
  state_.brakes_released_at.reset();
  EnterIdle("E-stop pressed");
  state_.Event(kCritical, 2001, "E-stop pressed", "Robot stopped and brakes engaged",
               "An emergency stop button was pressed", "Release the E-stop, then servo on");
}

// Critical gives id 3002 and a Cat0 stop, minor gives 3001 and a Cat2 stop.
void SimRobot::EnterFault(bool critical, bool clearable) {
  EnterFault(critical, clearable, critical ? 3002 : 3001,
             critical ? "Critical fault" : "Minor fault", "Raised by a test");
}

void SimRobot::EnterFault(bool critical, bool clearable, std::int32_t id,
                          const std::string& description, const std::string& causes) {
  auto& s = state_;
  s.fault_active = true;
  s.fault_critical = critical;
  s.fault_clearable = clearable;
  // Set before EnterIdle, which only rewrites a working system state, so the fault state survives.
  s.system = system_state::kFaultExternalAuto;
  s.safety = critical ? safety::kCat0Stop : safety::kCat2Stop;
  EnterIdle("Fault");
  s.Event(critical ? kCritical : kError, id, description, "Robot stopped", causes,
          "Call ClearFault()");
}

// kRecovery blocks ServoOn and survives Brake(true) until Recover runs.
void SimRobot::EnterRecovery(const std::string& joint) {
  state_.safety = safety::kRecovery;
  state_.system = system_state::kRecoveryExternalAuto;
  EnterIdle("Joint position limit");
  state_.Event(kError, 3101, "Joint [" + joint + "] reached its position limit",
               "Robot stopped in recovery state", "A joint was driven to the end of its range",
               "Move the joint back inside its range from the robot's programming environment");
}

// Test controls take mutex_; the Enter helpers above take no lock and rely on their callers. Any
// value is stored unchecked.
void SimRobot::SetSafetyState(std::int16_t state) {
  std::lock_guard lock(mutex_);
  state_.safety = state;
  state_.Event(kInfo, 1600, "Safety state changed to [" + std::to_string(state) + "]");
}

void SimRobot::SetSystemState(std::uint16_t state) {
  std::lock_guard lock(mutex_);
  state_.system = state;
  state_.Event(kInfo, 1601, "System state changed to [" + std::to_string(state) + "]");
}

void SimRobot::PressEstop(bool pressed) {
  std::lock_guard lock(mutex_);
  if (pressed) {
    EnterEstop();
  } else {
    state_.estop_released = true;
    state_.Event(kInfo, 2002, "E-stop released");
  }
}

void SimRobot::RaiseFault(bool critical, bool clearable) {
  std::lock_guard lock(mutex_);
  EnterFault(critical, clearable);
}

// Skips the servo-on delay and logs nothing. The mode and the fault's critical and clearable flags
// are left as they are.
void SimRobot::MakeReady() {
  std::lock_guard lock(mutex_);
  auto& s = state_;
  s.estop_released = true;
  s.fault_active = false;
  s.brakes_engaged = false;
  s.brakes_released_at.reset();
  s.safety = safety::kNormal;
  s.system = system_state::kStoppedExternalAuto;
}

// Every vector must hold one value per joint, or it throws before changing anything. Reduced
// velocity limits follow as 0.6 of the normal ones: 2.0 rad/s gives 1.2 rad/s.
void SimRobot::SetJointLimits(const std::vector<double>& q_min, const std::vector<double>& q_max,
                              const std::vector<double>& dq_max,
                              const std::vector<double>& tau_max) {
  std::lock_guard lock(mutex_);
  auto& s = state_;
  const auto n = s.q.size();
  if (q_min.size() != n || q_max.size() != n || dq_max.size() != n || tau_max.size() != n) {
    throw std::invalid_argument("Joint limits need one value per joint of the robot");
  }
  s.q_min = q_min;
  s.q_max = q_max;
  s.dq_max = dq_max;
  s.tau_max = tau_max;
  for (std::size_t j = 0; j < n; ++j) s.dq_max_reduced[j] = kReducedVelocityRatio * dq_max[j];
}

void SimRobot::ReportGroupDoF(JointGroup group, unsigned dof) {
  std::lock_guard lock(mutex_);
  const auto g = static_cast<std::uint16_t>(group);
  // The group number indexes reported_dof_ directly; an unknown group or a count above
  // kMaxReportedDoF throws.
  if (!GroupExists(g) || dof > kMaxReportedDoF) {
    throw std::invalid_argument("The robot has no joint group of that many joints there");
  }
  reported_dof_[g] = dof;
}

// Pending safety limits are copied per group into the joint range Layout gives. Only the first
// min(n, values.size()) joints are written: a group of 7 given 5 values updates its first 5 and
// keeps the last 2. tau_max is not part of the pending set.
void SimRobot::Reboot() {
  std::lock_guard lock(mutex_);
  const vyr::SafetyLimits pending = services_.safety_settings.TakePending();
  const auto apply = [&](const std::map<JointGroup, std::vector<double>>& limits,
                         std::vector<double>& to) {
    for (const auto& [g, values] : limits) {
      const auto [start, n] = Layout(static_cast<std::uint16_t>(g));
      for (unsigned j = 0; j < n && j < values.size(); ++j) to[start + j] = values[j];
    }
  };
  apply(pending.q_min, state_.q_min);
  apply(pending.q_max, state_.q_max);
  apply(pending.dq_max_normal, state_.dq_max);
  apply(pending.dq_max_reduced, state_.dq_max_reduced);
  EnterIdle("Robot rebooted");
  state_.Event(kInfo, 1700, "Robot rebooted", "Pending safety limits applied");
}

// No effect outside recovery. Each joint is clamped into its range narrowed by about 0.00873 rad
// at each end; std::clamp needs the low bound at most the high one, so every range must span more
// than one degree.
void SimRobot::Recover() {
  std::lock_guard lock(mutex_);
  auto& s = state_;
  if (s.safety != safety::kRecovery) return;
  // Every joint at or beyond a limit is moved half a degree back inside its range.
  constexpr double kInside = 0.5 * std::numbers::pi / 180.0;
  for (std::size_t j = 0; j < s.q.size(); ++j) {
    s.q[j] = std::clamp(s.q[j], s.q_min[j] + kInside, s.q_max[j] - kInside);
    s.dq[j] = 0.0;
  }
  // The motion and the twin are told the new pose before the safety state returns to kNormal,
  // without going through a brake release.
  motion_.HoldHere();
  twin_.Recovered();
  s.safety = safety::kNormal;
  s.system = system_state::kStoppedExternalAuto;
  s.Event(kInfo, 1202, "Recovered from a joint position limit", "Joints back inside their range");
}

}  // namespace korvo::sim
