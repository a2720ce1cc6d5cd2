// The robot's primitives and plans: their operations, their states and how they advance.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "sim/core/sim_robot_support.hpp"
#include "sim/motion/motion.hpp"
#include "sim/motion/primitive_text.hpp"

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;

using namespace robot_support;

namespace {

// Converts degrees to radians, both for MoveJ joint values and for COORD Euler angles.
constexpr double kDegree = std::numbers::pi / 180.0;

// COORD orientation: Euler angles in degrees, rotation Rz(c)·Ry(b)·Rx(a).
Eigen::Quaterniond FromEulerDegrees(double a, double b, double c) {
  // The product applies Rx(a) first, then Ry(b), then Rz(c), all about fixed axes; for example a =
  // 90, b = c = 0 gives a quarter turn about X alone.
  return Eigen::Quaterniond(Eigen::AngleAxisd(c * kDegree, Eigen::Vector3d::UnitZ()) *
                            Eigen::AngleAxisd(b * kDegree, Eigen::Vector3d::UnitY()) *
                            Eigen::AngleAxisd(a * kDegree, Eigen::Vector3d::UnitX()));
}

}  // namespace

// These nine codes must match the cases in Handle, since a code listed here but missing there
// falls to its default and is refused.
bool Motion::Handles(std::uint16_t op_code) {
  switch (op_code) {
    case vyr_op::kSetVelocityScale:
    case vyr_op::kExecutePrimitives:
    case vyr_op::kExecutePlan:
    case vyr_op::kListPlans:
    case vyr_op::kPausePlan:
    case vyr_op::kResumePlan:
    case vyr_op::kStopPlan:
    case vyr_op::kSetBreakpointMode:
    case vyr_op::kStepBreakpoint:
      return true;
    default:
      return false;
  }
}

// The mode is read once, and each case checks it itself. Only kListPlans writes into `reply`, and
// any unknown code leaves ok false.
bool Motion::Handle(const Request& request, Reply& reply) {
  const auto& ints = request.int_container;
  const Mode mode = state_.mode;
  bool ok = false;
  switch (request.op_code) {
    case vyr_op::kSetVelocityScale:
      // The scale is accepted in either NRT execution mode as exactly one integer in 0..100. For
      // example, {50} makes later targets use a speed scale of 0.5, while targets already set keep
      // their old scale.
      ok = (mode == Mode::NRT_PLAN_EXECUTION || mode == Mode::NRT_PRIMITIVE_EXECUTION) &&
           ints.size() == 1 && ints[0] >= 0 && ints[0] <= 100;
      if (ok) velocity_scale_ = static_cast<unsigned>(ints[0]);
      break;
    case vyr_op::kExecutePrimitives:
      ok = ExecutePrimitives(request);
      break;
    case vyr_op::kExecutePlan:
      ok = ExecutePlan(request);
      break;
    case vyr_op::kListPlans:
      reply.string_container = plans_;
      ok = true;
      break;
    case vyr_op::kPausePlan:
    case vyr_op::kResumePlan:
      // Pause and resume share a case and the op code picks the flag, so pausing a paused plan
      // still succeeds.
      ok = mode == Mode::NRT_PLAN_EXECUTION && plan_.has_value();
      if (ok) plan_->paused = request.op_code == vyr_op::kPausePlan;
      break;
    case vyr_op::kStopPlan:
      // Stopping succeeds in plan mode even with no plan; only a running plan changes the system
      // state and raises the event.
      ok = mode == Mode::NRT_PLAN_EXECUTION;
      if (ok && plan_) {
        plan_.reset();
        // With no target, the joints are no longer approached towards the plan's last posture.
        has_target_ = false;
        state_.system = system_state::kStoppedExternalAuto;
        state_.Event(kInfo, 1301, "Plan stopped");
      }
      break;
    case vyr_op::kSetBreakpointMode:
      ok = mode == Mode::NRT_PLAN_EXECUTION && ints.size() == 1;
      // Any nonzero value enables breakpoints; it first takes effect when StepTasks next sets a
      // posture.
      if (ok) breakpoint_mode_ = ints[0] != 0;
      break;
    case vyr_op::kStepBreakpoint:
      ok = mode == Mode::NRT_PLAN_EXECUTION;
      // Releasing the breakpoint lets StepTasks take the next posture; with no plan it is accepted
      // and does nothing.
      if (ok && plan_) plan_->waiting_for_step = false;
      break;
    default:
      break;
  }
  return ok;
}

// Every group is parsed into `planned` before any starts, so one bad entry refuses the whole
// request. The bool and int containers are checked only for their length.
bool Motion::ExecutePrimitives(const Request& request) {
  const auto& groups = request.joint_groups;
  const auto& texts = request.string_container;
  if (state_.mode != Mode::NRT_PRIMITIVE_EXECUTION || !state_.Operational()) return false;
  if (groups.size() > model_.arms().size() || request.bool_container.size() != groups.size() ||
      request.int_container.size() != groups.size() || texts.size() != groups.size()) {
    return false;
  }
  struct Planned {
    std::string name;
    std::vector<double> q;            // full-DoF target
    std::optional<double> wait_time;  // a torque-sensor calibration's, in seconds
  };
  std::map<std::uint16_t, Planned> planned;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto g = groups[i];
    // Only the two single-arm groups the model actually has are accepted.
    if ((g != kArm1 && g != kArm2) || model_.groups().count(static_cast<JointGroup>(g)) == 0) {
      return false;
    }
    const auto call = ParsePrimitiveCall(texts[i]);
    if (!call) return false;
    const std::string& name = call->name;
    const std::string& arguments = call->arguments;
    // `start` and `n` locate the group's joints within the full-DoF vectors.
    const auto [start, n] = model_.groups().at(static_cast<JointGroup>(g));
    // The target starts as the current full posture, and only the group's slots change below.
    Planned p{name, state_.q, std::nullopt};
    std::vector<double>& q = p.q;
    if (name == "Home") {
      for (unsigned j = 0; j < n; ++j) q[start + j] = model_.joints()[start + j].home;
    } else if (name == "MoveJ") {
      // target = JPOS: 7 arm joints in degrees, then 6 external axes.
      const auto target = PrimitiveArgument(arguments, "target");
      const auto values = target ? FiniteNumbers(*target) : std::vector<double>{};
      // JPOS must be exactly 13 finite numbers; only the first min(n, 7) are used, and the
      // external axes are ignored.
      if (values.size() != 13) return false;
      for (unsigned j = 0; j < n && j < 7; ++j) q[start + j] = values[j] * kDegree;
    } else if (name == "MoveL") {
      // target = COORD: position in m, Euler angles in degrees, frame, reference joints.
      const auto target = PrimitiveArgument(arguments, "target");
      const auto words = target ? Words(*target) : std::vector<std::string>{};
      // Three COORD lengths are accepted, but only the first six words (position, then angles) are
      // read.
      if (words.size() != 8 && words.size() != 15 && words.size() != 21) return false;
      // The six words are joined and parsed again, so a non-number among them leaves fewer than
      // six values and the call is refused.
      const auto numbers = FiniteNumbers(words[0] + " " + words[1] + " " + words[2] + " " +
                                         words[3] + " " + words[4] + " " + words[5]);
      if (numbers.size() != 6) return false;
      const Eigen::Quaterniond r = FromEulerDegrees(numbers[3], numbers[4], numbers[5]);
      // The quaternion goes in w, x, y, z order after the position; a pose that cannot be solved
      // refuses the request.
      const auto solved =
          PostureFor(g, {numbers[0], numbers[1], numbers[2], r.w(), r.x(), r.y(), r.z()});
      if (!solved) return false;
      // The solved posture replaces the whole full-DoF target.
      q = *solved;
    } else if (name == TorqueCalibration::kPrimitive) {
      // The arm holds where it is while the sensors settle.
      p.wait_time = TorqueCalibration::WaitTime(arguments);
      if (!p.wait_time) return false;
    } else if (name != "ZeroFTSensor") {
      return false;  // not a primitive of this robot
    }
    // A group named twice keeps only its last entry.
    planned[g] = std::move(p);
  }
  const auto now = state_.Now();
  // The map runs in ascending group order, so the starts and events follow that order.
  for (auto& [g, p] : planned) {
    PrimitiveRun run{p.name, now};
    run.reached = p.name == "ZeroFTSensor";
    if (p.wait_time) run.ends = now + services_.torque_calibration.Duration(*p.wait_time);
    // The scale goes in as a fraction; 100 becomes 1.0. A calibration primitive also targets its
    // current posture, which holds the arm still.
    if (!run.reached) SetTarget(g, p.q, velocity_scale_ / 100.0);
    // This replaces the group's earlier run, including its reached flag.
    primitives_[g] = std::move(run);
    // Only the first matching start after arming sets the clock; later starts leave it alone.
    if (interruption_ && !interruption_->started && interruption_->name == p.name) {
      interruption_->started = now;
    }
    state_.Event(kInfo, 1400,
                 "Primitive [" + p.name + "] started on [" +
                     vyr::kJointGroupNames.at(static_cast<JointGroup>(g)) + "]");
  }
  return true;
}

bool Motion::ExecutePlan(const Request& request) {
  if (state_.mode != Mode::NRT_PLAN_EXECUTION || !state_.Operational()) return false;
  // The single int is required, but its value is never read.
  if (request.string_container.size() != 1 || request.int_container.size() != 1) return false;
  const std::string& name = request.string_container[0];
  if (std::find(plans_.begin(), plans_.end(), name) == plans_.end()) return false;
  // A value from ToolMounted makes this a calibration plan. `ends` is set for every plan but is
  // read only for calibrations.
  PlanRun run{name, {}, 0, false, false, state_.Now(), PayloadCalibration::ToolMounted(name), {}};
  run.ends = run.started + services_.calibration.duration();
  // A calibration holds the arms where they are; every other plan visits three postures around
  // home and comes back. The postures keep a margin from the joint limits: the physical joints
  // settle on a posture with a small overshoot, which on a limit would stop the robot.
  constexpr double kLimitMargin = 0.05;  // rad
  std::vector<double> home;
  for (const auto& j : model_.joints()) home.push_back(j.home);
  // The postures are home +0.3 rad, home −0.3 rad, then home. The bounds always include home: with
  // q_max = 1.0 and home = 0.9, high = max(0.95, 0.9) = 0.95, so 1.2 clamps to 0.95.
  for (const double offset : {0.3, -0.3, 0.0}) {
    // A calibration gets no waypoints at all.
    if (run.calibration) break;
    auto posture = home;
    for (const auto arm : model_.arms()) {
      const auto [start, n] = model_.groups().at(arm);
      for (unsigned j = 0; j < n; ++j) {
        const double low = std::min(state_.q_min[start + j] + kLimitMargin, home[start + j]);
        const double high = std::max(state_.q_max[start + j] - kLimitMargin, home[start + j]);
        posture[start + j] = std::clamp(home[start + j] + offset, low, high);
      }
    }
    run.waypoints.push_back(posture);
  }
  plan_ = run;
  last_plan_ = name;
  // Clearing the target lets the next StepTasks take the first posture at once.
  has_target_ = false;
  state_.system = system_state::kWorkingExternalAuto;
  state_.Event(kInfo, 1300, "Plan [" + name + "] started");
  return true;
}

// Paused and calibrating plans count as busy, and so does any primitive that is neither reached
// nor aborted.
bool Motion::busy() const {
  return plan_.has_value() ||
         std::any_of(primitives_.begin(), primitives_.end(),
                     [](const auto& p) { return !p.second.reached && !p.second.aborted; });
}

// Each group gives four entries in ascending group order. An override of reachedTarget applies to
// every group.
std::vector<std::string> Motion::PrimitiveStateTexts() {
  std::vector<std::string> texts;
  for (const auto& [g, run] : primitives_) {
    std::ostringstream period;
    period << run.time_period;
    texts.push_back("jointGroup = " + std::to_string(g));
    texts.push_back("primitiveName = " + run.name);
    texts.push_back("reachedTarget = " + reached_target_text_.value_or(run.reached ? "1" : "0"));
    texts.push_back("timePeriod = " + period.str());
  }
  if (corrupt_primitive_states_ > 0) {
    --corrupt_primitive_states_;
    // Each corrupted reply uses up one count, and its leading empty entry shifts every entry after
    // it by one.
    texts.insert(texts.begin(), "");
  }
  return texts;
}

std::vector<std::string> Motion::PlanInfoTexts() const {
  // With no plan, the last plan's name and the current scale are still reported.
  if (!plan_) return {"", "", "", "0", "0", last_plan_, std::to_string(velocity_scale_), "0"};
  // The node is 1-based and capped at the last posture; with three postures and next = 3, node =
  // min(3, 2) + 1 = 3.
  const std::size_t node = std::min(plan_->next, plan_->waypoints.size() - 1) + 1;
  // A plan started after the last step has run for no time yet.
  const double elapsed =
      std::max(0.0, std::chrono::duration<double>(state_.now - plan_->started).count());
  std::ostringstream period;
  period << elapsed;
  return {"MoveJ",
          "node_" + std::to_string(node),
          "rootNode/node_" + std::to_string(node),
          period.str(),
          std::to_string(node),
          plan_->name,
          std::to_string(velocity_scale_),
          plan_->waiting_for_step ? "1" : "0"};
}

void Motion::StepTasks(Clock::time_point now, bool physical) {
  for (auto& [g, run] : primitives_) {
    if (run.reached || run.aborted) continue;
    // The period is updated only while the primitive runs, so it freezes at the moment it is
    // reached.
    run.time_period = std::max(0.0, std::chrono::duration<double>(now - run.started).count());
    if (run.ends) {
      // Only a calibration that runs to its end may be saved.
      if (now < *run.ends) continue;
      run.reached = true;
      services_.torque_calibration.Completed();
      state_.Event(kInfo, 1401, "Primitive [" + run.name + "] finished");
    } else if (!has_target_ || AtTarget(physical)) {
      run.reached = true;
      state_.Event(kInfo, 1401, "Primitive [" + run.name + "] reached its target");
    }
  }
  if (plan_ && plan_->calibration) {
    // Only a calibration that runs to its end stores a result; a paused one waits.
    if (!plan_->paused && now >= plan_->ends) {
      services_.calibration.Complete(*plan_->calibration);
      state_.Event(kInfo, 1302, "Plan [" + plan_->name + "] finished");
      plan_.reset();
      state_.system = system_state::kStoppedExternalAuto;
    }
  } else if (plan_ && !plan_->paused && !plan_->waiting_for_step) {
    // The next posture is taken when there is no target yet or the current one is reached; with
    // three postures the plan finishes on the fourth such step.
    if (!has_target_ || AtTarget(physical)) {
      if (plan_->next == plan_->waypoints.size()) {
        state_.Event(kInfo, 1302, "Plan [" + plan_->name + "] finished");
        plan_.reset();
        has_target_ = false;
        state_.system = system_state::kStoppedExternalAuto;
      } else {
        const auto& posture = plan_->waypoints[plan_->next++];
        for (const auto arm : model_.arms()) {
          // Each arm gets the same full posture, and SetTarget takes each arm group's joints from
          // it.
          SetTarget(static_cast<std::uint16_t>(arm), posture, velocity_scale_ / 100.0);
        }
        // With breakpoints on, the joints still approach this posture, but the next posture waits
        // for kStepBreakpoint.
        if (breakpoint_mode_) plan_->waiting_for_step = true;
      }
    }
  }
}

void Motion::InterruptNextPrimitive(const std::string& name, double after_seconds,
                                    Interruption kind) {
  // A day bounds the conversion to nanoseconds; no test waits that long.
  if (!std::isfinite(after_seconds) || after_seconds < 0.0 || after_seconds > 86400.0) {
    throw std::invalid_argument(
        "An interruption comes between 0 and 86400 seconds after the start");
  }
  const std::chrono::nanoseconds after(std::llround(after_seconds * 1e9));
  // Arming again drops any start already recorded, so the clock waits for a fresh start.
  interruption_ = ArmedInterruption{name, after, kind, std::nullopt};
}

std::optional<Interruption> Motion::TakeDueInterruption(Clock::time_point now) {
  // The interruption is due once now reaches start + after. It is returned a single time and then
  // cleared, so it must be armed again.
  if (!interruption_ || !interruption_->started ||
      now < *interruption_->started + interruption_->after) {
    return std::nullopt;
  }
  const Interruption kind = interruption_->kind;
  interruption_.reset();
  return kind;
}

}  // namespace korvo::sim
