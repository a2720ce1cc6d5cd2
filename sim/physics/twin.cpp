// The robot on its physical twin: the physical step, what the controllers track each period
// (TCPs, payloads, Cartesian targets and settings, external wrenches), and the limits it watches.
#include "sim/physics/twin.hpp"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "sim/core/sim_robot_support.hpp"

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;

using namespace robot_support;

namespace {

// Returns the first link whose name ends with the arm's suffix. Any arm other than kArm1 looks for
// the arm2 suffix, and the empty string comes back when no link matches.
std::string FlangeLink(const RobotModel& model, std::uint16_t arm) {
  const std::string suffix = arm == kArm1 ? ".arm1.flange" : ".arm2.flange";
  for (const auto& link : model.tree().links()) {
    if (link.name.ends_with(suffix)) return link.name;
  }
  return "";
}

// The four values are w, x, y, z. A norm near zero yields the identity rather than dividing by it,
// and any other quaternion is normalized, so unnormalized input still gives a rotation.
template <typename Real>
Eigen::Quaterniond Rotation(const Real* wxyz) {
  const Eigen::Quaterniond q(wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
  return q.norm() > 1e-6 ? q.normalized() : Eigen::Quaterniond::Identity();
}

}  // namespace

Twin::Twin(RobotState& state, const RobotModel& model, Services& services, Motion& motion)
    : state_(state), model_(model), services_(services), motion_(motion) {}

// Disabling drops the physics and the external torques. Enabling rebuilds the physics before the
// generator restarts.
void Twin::Enable(bool on) {
  if (!on) {
    physics_.reset();
    tau_ext_.clear();
    return;
  }
  Restart();
  motion_.RestartGenerator();
}

// Each call builds a new RobotPhysics and reapplies the stored contact plane and box and the
// friction and rotor-inertia overrides. It marks the tools stale so the next Prepare reloads the
// TCPs and payloads.
void Twin::Restart() {
  physics_.emplace(model_);
  physics_->SetContactPlane(contact_plane_);
  physics_->SetContactBox(contact_box_);
  if (friction_) physics_->dynamics().SetFriction(*friction_);
  if (rotor_inertia_) physics_->dynamics().SetArmature(*rotor_inertia_);
  tools_stale_ = true;
  // The joint impedance set before takes effect.
  for (const auto& [key, request] : settings_) {
    if (key.first != vyr_op::kSetJointImpedance) continue;
    // The request's floats hold n stiffnesses followed by the damping ratios. Example: a group at
    // start 7 with n 7 and 14 floats sets joints 7 to 13, with stiffness from v[0..6] and ratios
    // from v[7..13].
    const auto [start, n] = model_.groups().at(static_cast<JointGroup>(key.second));
    const auto& v = request.float_container;
    physics_->SetJointImpedance(start, {v.begin(), v.begin() + n}, {v.begin() + n, v.end()});
  }
}

// physics_ must be engaged, which means Enable(true) has run, because it is dereferenced without a
// check.
std::optional<PhysicalFault> Twin::Step(double dt) {
  auto& s = state_;
  // The motion generator advances its own trajectory; the mode's controller tracks it on the
  // physical joints.
  std::swap(s.q, motion_.generator_q());
  // The swaps exchange contents: while KinematicStep runs, s.q and s.dq hold the generator's
  // vectors. The second pair moves whatever it leaves there back to the generator and restores the
  // physical state.
  std::swap(s.dq, motion_.generator_dq());
  motion_.KinematicStep(dt);
  std::swap(s.q, motion_.generator_q());
  std::swap(s.dq, motion_.generator_dq());
  // Streamed targets are tracked as they come, with the velocities streamed with them.
  const bool streamed = RobotState::TracksStreamedPositions(s.mode);
  JointReference reference;
  reference.mode = s.mode;
  reference.brakes_engaged = s.brakes_engaged;
  // The reference stores pointers to these vectors, which are members that outlive the physics
  // step.
  reference.q_d = streamed ? &s.q_d : &motion_.generator_q();
  reference.dq_d = streamed ? &s.dq_d : &motion_.generator_dq();
  reference.tau_d = &s.tau_d;
  reference.torque = torque_options_;
  Prepare(reference);
  s.tau = physics_->Step(reference, s.q, s.dq, dt);
  const auto& external = physics_->external_torques();
  // Copied into plain doubles after every step.
  tau_ext_.assign(external.data(), external.data() + external.size());
  return WatchLimits();
}

// Builds one Tcp per arm in model_.arms() order, so tcps_[a] matches arms()[a] in Prepare. The TCP
// pose arrives as x, y, z followed by a w, x, y, z quaternion.
void Twin::SyncTools() {
  tcps_.clear();
  for (const auto arm : model_.arms()) {
    const auto g = static_cast<std::uint16_t>(arm);
    const Tools& tools = services_.tools;
    Tcp tcp;
    tcp.flange = FlangeLink(model_, g);
    const auto t = tools.active_tcp(g);
    tcp.in_flange.linear() = Rotation(&t[3]).toRotationMatrix();
    tcp.in_flange.translation() = Eigen::Vector3d(t[0], t[1], t[2]);
    const auto [start, n] = model_.groups().at(arm);
    for (unsigned j = 0; j < n; ++j) tcp.joints.push_back(start + static_cast<Eigen::Index>(j));
    // The tool the arm carries is part of the dynamics.
    const auto active = tools.active().find(g);
    ToolParams carried;
    // If no tool is active or its name is not listed, carried keeps the ToolParams defaults.
    for (const auto& [name, params] : tools.tools()) {
      if (active != tools.active().end() && name == active->second) carried = params;
    }
    Payload payload;
    payload.mass = carried.mass;
    payload.com = Eigen::Vector3d(carried.CoM[0], carried.CoM[1], carried.CoM[2]);
    const auto& i = carried.inertia;  // Ixx Iyy Izz Ixy Ixz Iyz
    // Expands Ixx Iyy Izz Ixy Ixz Iyz into the symmetric matrix [Ixx Ixy Ixz; Ixy Iyy Iyz; Ixz Iyz
    // Izz].
    payload.inertia << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
    try {
      physics_->dynamics().SetPayload(tcp.flange, payload);
    } catch (const std::invalid_argument&) {
      // A tool that is not physical is carried as nothing.
      physics_->dynamics().SetPayload(tcp.flange, Payload{});
    }
    tcps_.push_back(std::move(tcp));
  }
  tools_stale_ = false;
}

// Fills one Cartesian entry per arm, in arm order, and only in the Cartesian modes. In any other
// mode reference.cartesian stays empty, and RobotPhysics then clears its force integrals. Active
// pushes are added on top.
void Twin::Prepare(JointReference& reference) {
  if (tools_stale_) SyncTools();
  reference.tcps = tcps_;
  contact_watch_.clear();
  const auto& s = state_;
  const auto& generator_q = motion_.generator_q();
  const auto& generator_dq = motion_.generator_dq();
  const auto& commands = motion_.cartesian_targets();
  for (std::size_t a = 0; a < model_.arms().size(); ++a) {
    const auto g = static_cast<std::uint16_t>(model_.arms()[a]);
    const Tcp& tcp = tcps_[a];
    const std::string& flange = tcp.flange;
    // In real time the TCP follows the streamed poses; otherwise it follows the motion generator's
    // trajectory towards the discrete target, with the commanded wrench on the force axes.
    const bool streamed = s.mode == Mode::RT_CARTESIAN_MOTION_FORCE;
    if (!streamed && s.mode != Mode::NRT_CARTESIAN_MOTION_FORCE &&
        s.mode != Mode::NRT_SUPER_PRIMITIVE) {
      continue;
    }
    const auto command = commands.find(g);
    CartesianTarget target;
    CartesianSettings settings;
    const auto [start, n] = model_.groups().at(model_.arms()[a]);
    settings.arm_joints = tcp.joints;
    // The redundant joints are pulled towards the set null-space posture, or else towards the
    // posture that reaches the target.
    const auto& posture = streamed ? s.q_d : generator_q;
    // Starts from the whole posture vector; a stored null-space request overrides only this arm's
    // joints, up to the number of values it has.
    settings.null_space_posture = Eigen::Map<const Eigen::VectorXd>(
        posture.data(), static_cast<Eigen::Index>(posture.size()));
    if (const auto it = settings_.find({vyr_op::kSetNullSpacePosture, g}); it != settings_.end()) {
      const auto& v = it->second.float_container;
      for (unsigned j = 0; j < n && j < v.size(); ++j)
        settings.null_space_posture[start + j] = v[j];
    }
    // Out of real time, the target pose and twist come from the generator's q and dq. The
    // commanded wrench is copied only when a command exists for this arm.
    if (!streamed) {
      const Eigen::Map<const Eigen::VectorXd> q(generator_q.data(),
                                                static_cast<Eigen::Index>(generator_q.size()));
      const Eigen::Map<const Eigen::VectorXd> dq(generator_dq.data(),
                                                 static_cast<Eigen::Index>(generator_dq.size()));
      target.pose = sim::TcpPose(physics_->dynamics(), tcp, q);
      target.twist = TcpJacobian(physics_->dynamics(), tcp, q) * dq;
      if (command != commands.end()) {
        for (int k = 0; k < 6; ++k) {
          target.wrench[k] = command->second.wrench_d[static_cast<std::size_t>(k)];
        }
      }
    } else if (command == commands.end()) {
      target.pose = physics_->dynamics().Pose(
                        flange, Eigen::Map<const Eigen::VectorXd>(
                                    s.q.data(), static_cast<Eigen::Index>(s.q.size()))) *
                    tcp.in_flange;
    } else {
      const auto& c = command->second;
      target.pose.linear() = Rotation(&c.pose_d[3]).toRotationMatrix();
      target.pose.translation() = Eigen::Vector3d(c.pose_d[0], c.pose_d[1], c.pose_d[2]);
      for (int k = 0; k < 6; ++k) {
        target.twist[k] = c.twist_d[static_cast<std::size_t>(k)];
        target.wrench[k] = c.wrench_d[static_cast<std::size_t>(k)];
      }
    }
    // The request holds six stiffnesses followed by six damping ratios.
    if (const auto it = settings_.find({vyr_op::kSetCartesianImpedance, g});
        it != settings_.end()) {
      const auto& v = it->second.float_container;
      for (int k = 0; k < 6; ++k) {
        settings.stiffness[k] = v[static_cast<std::size_t>(k)];
        settings.damping_ratio[k] = v[static_cast<std::size_t>(6 + k)];
      }
    }
    if (const auto it = settings_.find({vyr_op::kSetForceControlAxis, g}); it != settings_.end()) {
      for (std::size_t k = 0; k < 6; ++k) settings.force_axes[k] = it->second.int_container[k] != 0;
    }
    if (const auto it = settings_.find({vyr_op::kSetForceControlFrame, g}); it != settings_.end()) {
      const auto& v = it->second.float_container;
      Eigen::Matrix3d frame = Rotation(&v[3]).toRotationMatrix();
      // For "TCP", the given rotation is taken relative to the target orientation; otherwise it is
      // used as it stands.
      if (it->second.string_container[0] == "TCP") frame = target.pose.linear() * frame;
      settings.force_frame = frame;
    }
    // Records the arm, frame and axes so that WatchLimits judges the estimated wrench in the same
    // frame.
    contact_watch_.push_back({a, settings.force_frame, settings.force_axes});
    reference.cartesian.emplace_back(target, settings);
  }
  for (auto it = pushes_.begin(); it != pushes_.end();) {
    // A push expires once s.now reaches `until`. Until then it adds to any other wrench on the
    // same link.
    if (s.now >= it->until) {
      it = pushes_.erase(it);
      continue;
    }
    auto& wrench = reference.wrenches.try_emplace(it->link, Vector6d::Zero()).first->second;
    wrench += it->wrench;
    ++it;
  }
}

// The checks run in a fixed order. A newly reached position limit is reported even while a fault
// is active, unless safety is in recovery. The velocity and contact checks are skipped while a
// fault is active.
std::optional<PhysicalFault> Twin::WatchLimits() {
  // The drives' monitoring lets a joint overshoot its velocity limit by a tenth while the
  // controller catches up, no more.
  constexpr double kVelocityTolerance = 1.1;
  const auto& s = state_;
  const std::size_t n = s.q.size();
  at_position_limit_.resize(n, false);
  std::optional<std::size_t> reached, fast;
  for (std::size_t j = 0; j < n; ++j) {
    // at_position_limit_ keeps the previous step's flags, so a joint that stays at its limit is
    // reported only once. Only the first joint that newly reaches a limit is named.
    const bool at = s.q[j] <= s.q_min[j] || s.q[j] >= s.q_max[j];
    if (at && !at_position_limit_[j] && !reached) reached = j;
    at_position_limit_[j] = at;
    // Example: with dq_max 2.0 rad/s, only speeds above 2.2 rad/s count.
    if (std::abs(s.dq[j]) > kVelocityTolerance * s.dq_max[j] && !fast) fast = j;
  }
  if (reached && s.safety != safety::kRecovery) {
    return PhysicalFault{true, model_.joints()[*reached].name, 0, "", ""};
  }
  if (s.fault_active) return std::nullopt;
  if (fast) {
    return PhysicalFault{false, "", 3102,
                         "Joint [" + model_.joints()[*fast].name + "] exceeded its velocity limit",
                         "A command or an external force drove the joint too fast"};
  }
  // The contact wrench on the axes that follow a motion, in the force-control frame.
  for (const auto& watch : contact_watch_) {
    const auto g = static_cast<std::uint16_t>(model_.arms()[watch.arm]);
    const auto limit = settings_.find({vyr_op::kSetMaxContactWrench, g});
    if (limit == settings_.end() || watch.arm >= physics_->tcp_wrenches().size()) continue;
    const Vector6d& wrench = physics_->tcp_wrenches()[watch.arm];
    Vector6d in_frame;
    // The frame's columns are its axes in world coordinates, so the transpose expresses the wrench
    // in that frame.
    in_frame << watch.frame.transpose() * wrench.head<3>(),
        watch.frame.transpose() * wrench.tail<3>();
    for (std::size_t k = 0; k < 6; ++k) {
      // Force-controlled axes are skipped. Example: a 20 N limit on z with an estimated 25 N gives
      // fault 3103.
      if (watch.force_axes[k] ||
          std::abs(in_frame[static_cast<Eigen::Index>(k)]) <= limit->second.float_container[k]) {
        continue;
      }
      return PhysicalFault{
          false, "", 3103,
          "Contact wrench on [" + vyr::kJointGroupNames.at(static_cast<JointGroup>(g)) +
              "] exceeded its maximum",
          "The TCP met an obstacle or a load beyond the set maximum contact wrench"};
    }
  }
  return std::nullopt;
}

}  // namespace korvo::sim
