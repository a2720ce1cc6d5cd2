// Controller settings of one joint group and the digital outputs: checked against the robot's
// limits and the current mode, narrowed to floats and sent as one request each.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "msgs/operations.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

// These are the modes in which the joint-level settings (joint impedance, contact torque and
// inertia scale) are accepted. RequireMode receives this list.
constexpr std::initializer_list<Mode> kJointImpedanceModes = {Mode::RT_JOINT_IMPEDANCE,
                                                              Mode::NRT_JOINT_IMPEDANCE};
// These are the modes in which the Cartesian impedance, contact wrench, null-space and
// force-control settings are accepted.
constexpr std::initializer_list<Mode> kCartesianModes = {
    Mode::RT_CARTESIAN_MOTION_FORCE, Mode::NRT_CARTESIAN_MOTION_FORCE, Mode::NRT_SUPER_PRIMITIVE};

// This damping ratio fills every joint when SetJointImpedance gets an empty Z_q. It lies inside
// [kMinDamping, kMaxDamping], so the filled vector passes the per-element check.
constexpr double kDefaultDamping = 0.7;
// These are the inclusive bounds of every damping ratio, for joint and Cartesian settings alike.
constexpr double kMinDamping = 0.3;
constexpr double kMaxDamping = 0.8;

// The checks and the request of one setting operation, each failing with the operation's prefix.
class Setting {
 public:
  // The prefix reads, for example, "[korvo::vyr::Robot::SetJointImpedance]", and every message
  // text starts with a space after it. The Setting keeps a reference to the robot, so it lives
  // only on the stack of the calling method.
  Setting(const Robot::Impl& robot, const char* operation)
      : robot_(robot), prefix_(std::string("[korvo::vyr::Robot::") + operation + "]") {}

  // Throws std::invalid_argument naming the group when it is not a single-arm group of the
  // connected robot; an external-axis group fails here.
  void RequireSingleArm(JointGroup group) const {
    if (!robot_.IsSingleArm(group)) InvalidGroup(group, "single-arm");
  }
  void RequireSingleArmOrExtAxis(JointGroup group) const {
    if (!robot_.IsSingleArmOrExtAxis(group)) InvalidGroup(group, "single-arm or external axis");
  }
  // Hands the prefix to the robot's own mode check, and whatever that check throws on a wrong mode
  // propagates unchanged.
  void RequireMode(std::initializer_list<Mode> modes) const {
    robot_.RequireMode(prefix_.c_str(), modes);
  }
  // n is the group's DoF. A size mismatch throws before any element is read, which keeps the
  // callers' index loops within bounds.
  void RequireSize(const std::vector<double>& values, std::size_t n, const char* name) const {
    if (values.size() != n) {
      Invalid(" Size of input vector [" + std::string(name) + "] does not match joint group DoF");
    }
  }
  // One element of a vector argument; the comparison is written so that NaN is out of range.
  void RequireElement(double value, double min, double max, const char* name) const {
    // Both bounds are inclusive: with min 0.3 and max 0.8, the values 0.3 and 0.8 pass, while 0.29
    // and NaN fail.
    if (!(value >= min && value <= max)) {
      Invalid(" Input parameter [" + std::string(name) +
              "] contains value outside the valid range");
    }
  }
  // Same inclusive, NaN-rejecting test as RequireElement; only the message differs, because it
  // names one value instead of a vector.
  void RequireScalar(double value, double min, double max, const char* name) const {
    if (!(value >= min && value <= max)) {
      Invalid(" Input parameter [" + std::string(name) + "] is outside the valid range");
    }
  }
  // Marked noreturn, so any caller code after a failed check never runs. Callers with their own
  // conditions use it too.
  [[noreturn]] void Invalid(const std::string& text) const {
    throw std::invalid_argument(prefix_ + text);
  }

  // Only the status of the call is checked and no reply content is read. A delivery failure
  // becomes std::runtime_error, unlike the std::invalid_argument raised by the checks.
  void Send(std::uint16_t op_code, const vyr_impl::OperationArgs& args) const {
    if (!robot_.client->operations_rpc().CallOperation(op_code, args).ok()) {
      throw std::runtime_error(prefix_ + " Failed to deliver the request");
    }
  }

  // Lets a caller throw a type other than invalid_argument with the same prefix, as
  // SetPassiveForceControl does with logic_error.
  const std::string& prefix() const { return prefix_; }

 private:
  // kind names which check failed, for example "single-arm or external axis".
  [[noreturn]] void InvalidGroup(JointGroup group, const char* kind) const {
    throw std::invalid_argument(prefix_ + " The specified joint group [" +
                                Robot::Impl::GroupName(group) + "] is not an existing " + kind +
                                " joint group in the connected robot");
  }

  const Robot::Impl& robot_;
  std::string prefix_;
};

// A request for one joint group whose floats are `first` followed by `second`, narrowed.
template <typename First, typename Second = std::array<double, 0>>
vyr_impl::OperationArgs GroupRequest(JointGroup group, const First& first,
                                     const Second& second = {}) {
  vyr_impl::OperationArgs args;
  // Every request built here carries exactly one joint group.
  args.joint_groups = {group};
  // Second defaults to an empty array, so a call with one argument writes only `first`.
  args.floats.reserve(first.size() + second.size());
  for (const double v : first) args.floats.push_back(static_cast<float>(v));
  // Floats are ordered as all of `first`, then all of `second`. For 7 joints, K_q fills
  // floats[0..6] and damping fills floats[7..13].
  for (const double v : second) args.floats.push_back(static_cast<float>(v));
  return args;
}

}  // namespace

void Robot::Impl::SetJointImpedance(JointGroup group, const std::vector<double>& K_q,
                                    const std::vector<double>& Z_q) {
  const Setting s(*this, "SetJointImpedance");
  s.RequireSingleArmOrExtAxis(group);
  // DoF.at throws std::out_of_range for a group absent from the info. The group check runs before
  // it, so a wrong group fails with the clearer message.
  const auto n = static_cast<std::size_t>(info_.DoF.at(group));
  // An empty Z_q means default damping for all n joints; for n = 7 that is seven values of 0.7. A
  // non-empty Z_q is copied and must then have exactly n entries.
  const std::vector<double> damping = Z_q.empty() ? std::vector<double>(n, kDefaultDamping) : Z_q;
  // Order of checks: group first, then mode, then sizes, then elements. A wrong group is therefore
  // reported before a wrong mode.
  s.RequireMode(kJointImpedanceModes);
  s.RequireSize(K_q, n, "K_q");
  s.RequireSize(damping, n, "Z_q");
  // Each stiffness may range from 0 up to that joint's nominal stiffness, both inclusive.
  const auto& nominal = info_.K_q_nom.at(group);
  for (std::size_t i = 0; i < n; ++i) {
    s.RequireElement(K_q[i], 0.0, nominal.at(i), "K_q");
    // Both vectors are checked joint by joint, so the first failing index decides which message is
    // thrown.
    s.RequireElement(damping[i], kMinDamping, kMaxDamping, "Z_q");
  }
  // The request carries 2n floats: stiffness first, then damping.
  s.Send(zenoh_msgs::vyr_op::kSetJointImpedance, GroupRequest(group, K_q, damping));
}

void Robot::Impl::SetMaxContactTorque(JointGroup group, const std::vector<double>& max_torques) {
  const Setting s(*this, "SetMaxContactTorque");
  s.RequireSingleArmOrExtAxis(group);
  // Here the mode is checked before the DoF lookup.
  s.RequireMode(kJointImpedanceModes);
  const auto n = static_cast<std::size_t>(info_.DoF.at(group));
  s.RequireSize(max_torques, n, "max_torques");
  const auto& tau_max = info_.tau_max.at(group);
  for (std::size_t i = 0; i < n; ++i) {
    // Each limit lies between 0 and that joint's tau_max, inclusive, so a limit of 0 passes.
    s.RequireElement(max_torques[i], 0.0, tau_max.at(i), "max_torques");
  }
  s.Send(zenoh_msgs::vyr_op::kSetMaxContactTorque, GroupRequest(group, max_torques));
}

void Robot::Impl::SetJointInertiaScale(JointGroup group,
                                       const std::vector<double>& inertia_scales) {
  const Setting s(*this, "SetJointInertiaScale");
  s.RequireSingleArmOrExtAxis(group);
  s.RequireMode(kJointImpedanceModes);
  s.RequireSize(inertia_scales, static_cast<std::size_t>(info_.DoF.at(group)), "inertia_scales");
  // Every scale must lie in [0.75, 1.0]: 0.8 passes and 0.7 fails.
  for (const double v : inertia_scales) s.RequireElement(v, 0.75, 1.0, "inertia_scales");
  s.Send(zenoh_msgs::vyr_op::kSetJointInertiaScale, GroupRequest(group, inertia_scales));
}

void Robot::Impl::SetCartesianImpedance(JointGroup group, const std::array<double, kCartDoF>& K_x,
                                        const std::array<double, kCartDoF>& Z_x) {
  const Setting s(*this, "SetCartesianImpedance");
  // Only a single-arm group is accepted here; the joint settings above also accept an
  // external-axis group. The arrays have the fixed size kCartDoF, so no size check is needed.
  s.RequireSingleArm(group);
  s.RequireMode(kCartesianModes);
  // K_x_nom.at throws std::out_of_range for a group absent from the info.
  const auto& nominal = info_.K_x_nom.at(group);
  for (std::size_t i = 0; i < kCartDoF; ++i) {
    s.RequireElement(K_x[i], 0.0, nominal[i], "K_x");
    s.RequireElement(Z_x[i], kMinDamping, kMaxDamping, "Z_x");
  }
  // Sends 2 * kCartDoF floats: K_x first, then Z_x.
  s.Send(zenoh_msgs::vyr_op::kSetCartesianImpedance, GroupRequest(group, K_x, Z_x));
}

void Robot::Impl::SetMaxContactWrench(JointGroup group,
                                      const std::array<double, kCartDoF>& max_wrench) {
  const Setting s(*this, "SetMaxContactWrench");
  s.RequireSingleArm(group);
  s.RequireMode(kCartesianModes);
  for (const double v : max_wrench) {
    // Only a lower bound applies: any non-negative value passes, with no upper limit. The negated
    // comparison also rejects NaN.
    if (!(v >= 0.0)) s.Invalid(" Input parameter [max_wrench] contains negative value");
  }
  s.Send(zenoh_msgs::vyr_op::kSetMaxContactWrench, GroupRequest(group, max_wrench));
}

void Robot::Impl::SetNullSpacePosture(JointGroup group, const std::vector<double>& ref_positions) {
  const Setting s(*this, "SetNullSpacePosture");
  // Unlike the other Cartesian-mode settings, this one also accepts an external-axis group.
  s.RequireSingleArmOrExtAxis(group);
  s.RequireMode(kCartesianModes);
  const auto n = static_cast<std::size_t>(info_.DoF.at(group));
  s.RequireSize(ref_positions, n, "ref_positions");
  const auto& q_min = info_.q_min.at(group);
  const auto& q_max = info_.q_max.at(group);
  for (std::size_t i = 0; i < n; ++i) {
    // Each reference must lie within that joint's position limits, both inclusive.
    s.RequireElement(ref_positions[i], q_min.at(i), q_max.at(i), "ref_positions");
  }
  s.Send(zenoh_msgs::vyr_op::kSetNullSpacePosture, GroupRequest(group, ref_positions));
}

void Robot::Impl::SetNullSpaceObjectives(JointGroup group, double linear_manipulability,
                                         double angular_manipulability,
                                         double ref_positions_tracking) {
  const Setting s(*this, "SetNullSpaceObjectives");
  s.RequireSingleArm(group);
  s.RequireMode(kCartesianModes);
  s.RequireScalar(linear_manipulability, 0.0, 1.0, "linear_manipulability");
  s.RequireScalar(angular_manipulability, 0.0, 1.0, "angular_manipulability");
  // The tracking weight has a floor of 0.1, while either manipulability weight may be 0.
  s.RequireScalar(ref_positions_tracking, 0.1, 1.0, "ref_positions_tracking");
  // Sends three floats in argument order.
  s.Send(zenoh_msgs::vyr_op::kSetNullSpaceObjectives,
         GroupRequest(group, std::array<double, 3>{linear_manipulability, angular_manipulability,
                                                   ref_positions_tracking}));
}

void Robot::Impl::SetForceControlAxis(JointGroup group,
                                      const std::array<bool, kCartDoF>& enabled_axes,
                                      const std::array<double, 3>& max_linear_vel) {
  const Setting s(*this, "SetForceControlAxis");
  s.RequireSingleArm(group);
  s.RequireMode(kCartesianModes);
  // Each of the three linear velocity limits must lie in [0.005, 2.0].
  for (const double v : max_linear_vel) s.RequireElement(v, 0.005, 2.0, "max_linear_vel");
  auto args = GroupRequest(group, max_linear_vel);
  // The floats hold the three velocities; the ints then get one 1 or 0 per Cartesian axis, in the
  // order of enabled_axes.
  for (const bool enabled : enabled_axes) args.ints.push_back(enabled ? 1 : 0);
  s.Send(zenoh_msgs::vyr_op::kSetForceControlAxis, args);
}

void Robot::Impl::SetForceControlFrame(JointGroup group, CoordType root_coord,
                                       const std::array<double, kPoseSize>& T_in_root) {
  const Setting s(*this, "SetForceControlFrame");
  s.RequireSingleArm(group);
  s.RequireMode(kCartesianModes);
  // Only WORLD and TCP are accepted; any other CoordType throws before anything is sent.
  if (root_coord != CoordType::WORLD && root_coord != CoordType::TCP) {
    s.Invalid(" Input parameter [root_coord] is invalid");
  }
  // The pose floats are sent as given, with no range check.
  auto args = GroupRequest(group, T_in_root);
  // The frame travels as its name in strings, not as a number.
  args.strings = {root_coord == CoordType::WORLD ? "WORLD" : "TCP"};
  s.Send(zenoh_msgs::vyr_op::kSetForceControlFrame, args);
}

void Robot::Impl::SetPassiveForceControl(JointGroup group, bool is_enabled) {
  const Setting s(*this, "SetPassiveForceControl");
  // No mode list applies here: the robot must be exactly in IDLE, read at this moment through
  // mode().
  s.RequireSingleArm(group);
  // A lite instance whose mode request fails reads UNKNOWN here, and is refused too.
  if (mode() != Mode::IDLE) throw std::logic_error(s.prefix() + " Robot is not in IDLE mode");
  vyr_impl::OperationArgs args;
  args.joint_groups = {group};
  // The request has no floats, only one int for the switch.
  args.ints = {is_enabled ? 1 : 0};
  s.Send(zenoh_msgs::vyr_op::kSetPassiveForceControl, args);
}

void Robot::Impl::SetDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs) {
  // There is no group or mode check, so outputs can be set in any mode.
  const Setting s(*this, "SetDigitalOutputs");
  // -1 leaves a port as it is on the robot.
  vyr_impl::OperationArgs args;
  // One int per port, kIOPorts in all; ports absent from the map keep -1.
  args.ints.assign(kIOPorts, -1);
  for (const auto& [port, high] : digital_outputs) {
    // Port is unsigned, so only the upper bound needs a check, and a port equal to kIOPorts is
    // rejected. A bad port throws before anything is sent, even if earlier ports were already
    // written into args.
    if (port >= kIOPorts) s.Invalid(" Input map contains port index outside the valid range");
    // For example, the map {2: true, 5: false} gives 1 at index 2, 0 at index 5 and -1 everywhere
    // else.
    args.ints[port] = high ? 1 : 0;
  }
  s.Send(zenoh_msgs::vyr_op::kSetDigitalOutputs, args);
}

}  // namespace korvo::vyr
