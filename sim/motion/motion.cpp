// The robot's motion: targets, the motion generator and the kinematic step of the joints.
#include "sim/motion/motion.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/core/sim_robot_support.hpp"

namespace korvo::sim {

using namespace robot_support;

namespace {

// The motion generator's jerk limit per unit of acceleration limit [1/s].
constexpr double kJerkPerAcceleration = 10.0;

}  // namespace

// The target starts at the current posture with the full velocity limits of the state, and the
// acceleration limits come from the model's joints.
Motion::Motion(RobotState& state, const RobotModel& model, Services& services)
    : state_(state), model_(model), services_(services) {
  target_ = state_.q;
  target_dq_max_ = state_.dq_max;
  for (const auto& j : model_.joints()) target_ddq_max_.push_back(j.ddq_max);
  plans_ = {"PLAN-PickAndPlace", "PLAN-Inspection", "PLAN-ToolDynCaliWithTool-VYR",
            "PLAN-ToolDynCaliNoTool-VYR"};
}

void Motion::Enter() {
  has_target_ = false;
  target_ = state_.q;
  primitives_.clear();
}

// Only primitives that have neither reached nor aborted are marked and reported, so calling Stop
// again raises no second warning. Clearing has_target_ makes KinematicStep run the generator with
// no target.
void Motion::Stop(const std::string& why) {
  plan_.reset();
  for (auto& [g, run] : primitives_) {
    if (run.reached || run.aborted) continue;
    run.aborted = true;
    state_.Event(kWarning, 1402, "Primitive [" + run.name + "] aborted", why);
  }
  has_target_ = false;
}

// `q` is full DoF, but only the group's joints are taken, each clamped into its limits.
// speed_scale scales the velocity limit: dq_max 2 with scale 0.25 gives 0.5. The acceleration
// limit is reset to the model's value, which undoes an earlier LimitTarget.
void Motion::SetTarget(std::uint16_t group, const std::vector<double>& q, double speed_scale) {
  const auto [start, n] = model_.groups().at(static_cast<JointGroup>(group));
  // Without a current target, the other groups' joints are filled from the present posture so they
  // do not jump to a stale target.
  if (!has_target_) target_ = state_.q;
  for (unsigned j = 0; j < n; ++j) {
    target_[start + j] = std::clamp(q[start + j], state_.q_min[start + j], state_.q_max[start + j]);
    target_dq_max_[start + j] = state_.dq_max[start + j] * speed_scale;
    target_ddq_max_[start + j] = model_.joints()[start + j].ddq_max;
  }
  has_target_ = true;
}

// Zero, negative or absent values leave a limit unchanged. Velocity is capped at the state's
// dq_max, but acceleration is not capped. Because SetTarget resets both limits, this call must
// follow it.
void Motion::LimitTarget(std::size_t j, std::optional<double> dq_max,
                         std::optional<double> ddq_max) {
  if (dq_max && *dq_max > 0) target_dq_max_[j] = std::min(*dq_max, state_.dq_max[j]);
  if (ddq_max && *ddq_max > 0) target_ddq_max_[j] = *ddq_max;
}

// Solves from the current posture as the only seed, so a solve that gets stuck there gives nullopt
// even if the pose could be reached from another start.
std::optional<std::vector<double>> Motion::PostureFor(std::uint16_t arm,
                                                      const std::array<double, 7>& pose) const {
  const auto target = TargetOf(pose, false);
  if (!target) return std::nullopt;
  const IkArm ik_arm{model_, static_cast<JointGroup>(arm), services_.tools.active_tcp(arm),
                     state_.q_min, state_.q_max};
  auto solution = SolveArmIk(ik_arm, *target, std::span(&state_.q, 1));
  if (!solution.reached) return std::nullopt;
  return std::move(solution.q);
}

void Motion::RestartGenerator() {
  generator_q_ = state_.q;
  generator_dq_ = state_.dq;
}

void Motion::HoldHere() {
  RestartGenerator();
  state_.q_d = state_.q;
  target_ = state_.q;
}

// The size is checked before anything changes, so a wrong size leaves the state untouched.
// Velocities are zeroed so the new posture starts at rest.
void Motion::SetJointPositions(const std::vector<double>& q) {
  if (q.size() != state_.q.size()) {
    throw std::invalid_argument("Joint positions need one value per joint of the robot");
  }
  state_.q = q;
  std::fill(state_.dq.begin(), state_.dq.end(), 0.0);
  HoldHere();
}

// Every joint must be within 1e-4 of its target and moving slower than 1e-3; for example, 5e-5 off
// at 5e-4 per second counts as reached.
bool Motion::AtTarget(bool physical) const {
  // With physics on, a target is reached when the motion generator's trajectory ends there.
  const auto& q = physical ? generator_q_ : state_.q;
  const auto& dq = physical ? generator_dq_ : state_.dq;
  for (std::size_t j = 0; j < q.size(); ++j) {
    if (std::abs(target_[j] - q[j]) > 1e-4 || std::abs(dq[j]) > 1e-3) return false;
  }
  return true;
}

void Motion::KinematicStep(double dt) {
  auto& s = state_;
  const std::size_t n = s.q.size();
  const auto hold_limits = [&](std::size_t j) {
    if (s.q[j] < s.q_min[j] || s.q[j] > s.q_max[j]) {
      s.q[j] = std::clamp(s.q[j], s.q_min[j], s.q_max[j]);
      s.dq[j] = 0.0;
    }
  };
  switch (s.mode) {
    case Mode::RT_JOINT_POSITION:
    case Mode::RT_JOINT_IMPEDANCE:
    case Mode::RT_CARTESIAN_MOTION_FORCE:
      // Streamed positions are taken as they come.
      for (std::size_t j = 0; j < n; ++j) {
        // The velocity is the finite difference of the step: a 0.001 change over dt 0.001 gives 1.
        // dt must not be zero.
        s.dq[j] = (s.q_d[j] - s.q[j]) / dt;
        s.q[j] = s.q_d[j];
      }
      return;
    case Mode::RT_JOINT_TORQUE:
      // Gravity is compensated; the commanded torque drives a unit-inertia joint with damping.
      for (std::size_t j = 0; j < n; ++j) {
        // At steady state tau/2 = 4·dq, so a constant torque of 2 settles at 0.5. The clamped new
        // velocity is used for the position update.
        s.ddq[j] = s.tau_d[j] / 2.0 - 4.0 * s.dq[j];
        s.dq[j] = std::clamp(s.dq[j] + s.ddq[j] * dt, -s.dq_max[j], s.dq_max[j]);
        s.q[j] += s.dq[j] * dt;
        s.tau[j] = s.tau_d[j];
        hold_limits(j);
      }
      // q_d follows q so that leaving torque mode does not command a jump back.
      s.q_d = s.q;
      return;
    default:
      break;
  }
  if (stalled_) {
    std::fill(s.dq.begin(), s.dq.end(), 0.0);
    s.q_d = has_target_ ? target_ : s.q;
    std::fill(s.tau.begin(), s.tau.end(), 0.0);
    return;
  }
  // The generator carries its own acceleration; it starts again from the joints where anything
  // else moved them.
  if (generator_.q() != s.q || generator_.dq() != s.dq) generator_.Reset(s.q, s.dq);
  limits_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double a_max = has_target_ ? target_ddq_max_[j] : model_.joints()[j].ddq_max;
    const double v_max = has_target_ ? target_dq_max_[j] : s.dq_max[j];
    // Jerk limited so that the acceleration builds up over a tenth of a second.
    limits_[j] = {v_max, a_max, kJerkPerAcceleration * a_max};
  }
  generator_.Step(has_target_ ? &target_ : nullptr, limits_, dt);
  s.q = generator_.q();
  s.dq = generator_.dq();
  // A clamped joint has its velocity zeroed, which differs from the generator's own value and
  // triggers a reset on the next step.
  for (std::size_t j = 0; j < n; ++j) hold_limits(j);
  s.q_d = has_target_ ? target_ : s.q;
  std::fill(s.tau.begin(), s.tau.end(), 0.0);
}

}  // namespace korvo::sim
