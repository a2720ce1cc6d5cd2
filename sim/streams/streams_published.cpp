// What the robot publishes: the real-time states and the basic and extra stream data.
#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>

#include "sim/core/sim_robot_support.hpp"
#include "sim/streams/streams.hpp"

namespace korvo::sim {

using namespace robot_support;

namespace {

// The TCP pose of `arm`: its flange moved by its active tool, at the positions `q` (full DoF).
std::array<double, 7> TcpPose(const RobotModel& model, const Tools& tools, std::uint16_t arm,
                              const std::vector<double>& q) {
  return ComposeTcp(model.FlangePose(static_cast<JointGroup>(arm), q), tools.active_tcp(arm));
}

}  // namespace

// Reports whether motion is busy, the timeliness failure count, the mode as its integer value and
// the gripper states.
vyr_msg::RealtimeStates Streams::RealtimeStates() const {
  vyr_msg::RealtimeStates m;
  m.busy = motion_.busy();
  m.timeliness_failure_count = timeliness_failures_;
  m.mode = static_cast<std::uint16_t>(state_.mode);
  m.gripper_states = services_.devices.GripperStates();
  return m;
}

// Every per-joint vector covers the full DoF, narrowed to float. theta and dtheta repeat q and dq,
// tau_dot and tau_interact are zero, and temperature is fixed at 35.
qel_msg::AllBasicStreamData Streams::BasicStreamData() const {
  const auto& s = state_;
  qel_msg::AllBasicStreamData m;
  m.system_state = s.system;
  m.safety_state = s.safety;
  m.estop_released = s.estop_released;
  m.enabling_device_on = s.enabling_device_on;
  m.safety_inputs = s.safety_inputs;
  m.digital_inputs = s.digital_inputs;
  m.digital_outputs = s.digital_outputs;
  const unsigned n = model_.full_dof();
  m.q = Floats(s.q, 0, n);
  m.theta = m.q;
  m.dq = Floats(s.dq, 0, n);
  m.dtheta = m.dq;
  m.tau = Floats(s.tau, 0, n);
  m.tau_dot.assign(n, 0.0f);
  const RobotPhysics* physics = twin_.physics();
  // External torques are reported only when the twin runs and gives one value per joint; otherwise
  // they are zeros.
  if (physics && twin_.tau_ext().size() == n) {
    m.tau_ext = Floats(twin_.tau_ext(), 0, n);
  } else {
    m.tau_ext.assign(n, 0.0f);
  }
  m.tau_interact.assign(n, 0.0f);
  m.temperature.assign(n, 35.0f);
  if (multi_contact_) {
    m.multi_contact_forces = Floats(multi_contact_->forces);
    m.multi_contact_positions = Floats(multi_contact_->positions);
  } else {
    m.multi_contact_forces.assign(n, {0.0f, 0.0f, 0.0f});
    m.multi_contact_positions.assign(n, {0.0f, 0.0f, 0.0f});
  }
  for (std::size_t i = 0; i < model_.arms().size(); ++i) {
    const auto arm = model_.arms()[i];
    const auto g = static_cast<std::uint16_t>(arm);
    qel_msg::CartesianData c;
    c.flange_pose = Floats(model_.FlangePose(arm, s.q));
    const auto tcp_pose = TcpPose(model_, services_.tools, g, s.q);
    c.tcp_pose = Floats(tcp_pose);
    // Without a twin entry for this arm, twist and wrench stay default. The wrench is rotated into
    // the TCP's axes by the transpose of the TCP orientation, and the raw wrench is an identical
    // copy.
    if (physics && i < physics->tcp_twists().size()) {
      // What the twin's TCP did, and the wrench the robot estimates on it, in the TCP's axes.
      const Vector6d& twist = physics->tcp_twists()[i];
      const Vector6d& wrench = physics->tcp_wrenches()[i];
      const Eigen::Matrix3d to_tcp =
          Eigen::Quaterniond(tcp_pose[3], tcp_pose[4], tcp_pose[5], tcp_pose[6])
              .toRotationMatrix()
              .transpose();
      Vector6d local;
      local << to_tcp * wrench.head<3>(), to_tcp * wrench.tail<3>();
      for (int k = 0; k < 6; ++k) {
        const auto at = static_cast<std::size_t>(k);
        c.tcp_twist[at] = static_cast<float>(twist[k]);
        c.tcp_wrench_local[at] = static_cast<float>(local[k]);
      }
      c.raw_tcp_wrench_local = c.tcp_wrench_local;
    }
    m.joint_groups.push_back(g);
    m.cartesian_data.push_back(c);
  }
  // On simulated time, the time since it started, so that the data repeat bit for bit.
  const std::chrono::nanoseconds since_epoch =
      state_.simulated_time ? state_.now - RobotState::kLockstepStart
                            : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch());
  // Split into whole seconds and the remainder in nanoseconds: 12.345 s gives 12 and 345000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  m.timestamp_sec = static_cast<std::int32_t>(seconds.count());
  m.timestamp_nanosec = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  return m;
}

// Publishes the desired joint values. For each arm it reports the commanded Cartesian pose, twist
// and wrench when a command exists. Otherwise it reports the current TCP pose, with twist and
// wrench left default.
qel_msg::AllExtraStreamData Streams::ExtraStreamData() const {
  const auto& s = state_;
  qel_msg::AllExtraStreamData m;
  const unsigned n = model_.full_dof();
  m.q_d = Floats(s.q_d, 0, n);
  m.dq_d = Floats(s.dq_d, 0, n);
  m.tau_d = Floats(s.tau_d, 0, n);
  const auto& commands = motion_.cartesian_targets();
  for (const auto arm : model_.arms()) {
    const auto g = static_cast<std::uint16_t>(arm);
    qel_msg::DesiredCartesianData c;
    const auto it = commands.find(g);
    if (it != commands.end()) {
      c.tcp_pose_d = it->second.pose_d;
      c.tcp_twist_d = it->second.twist_d;
      c.tcp_wrench_d = it->second.wrench_d;
    } else {
      c.tcp_pose_d = Floats(TcpPose(model_, services_.tools, g, s.q));
    }
    m.joint_groups.push_back(g);
    m.cartesian_data.push_back(c);
  }
  return m;
}

}  // namespace korvo::sim
