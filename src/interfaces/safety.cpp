/*
 * Reads and sets the robot's safety limits for single-arm joint groups, behind a password checked
 * at construction. Impl copies the robot information and the product model's default limits once;
 * the setters validate group, IDLE state, vector sizes and ranges against those defaults, then
 * send one operation carrying the group and the values. current_limits takes its group keys from
 * the defaults and its values from the robot information widened by margins, filling only the
 * normal or the reduced velocity set depending on the reported safety state. The torque regulator
 * setter checks IDLE and its two scalars only.
 */
#include "korvo/vyr/safety.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/safety_defaults.hpp"
#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "robot/robot_access.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

// The safety state the robot reports while its reduced limits apply.
constexpr std::int16_t kReducedSafetyState = 10;

// Set up once when the library is loaded; compared byte for byte, never logged.
const std::string kPassword = "KVsafe";

// Builds the text every operation error starts with, e.g.
// "[korvo::vyr::Safety::SetJointPositionLimits] ".
std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::Safety::") + operation + "] ";
}

std::string ProductModelName(ProductModel model) {
  const auto it = kProductModelNames.find(model);
  return it == kProductModelNames.end() ? "UNKNOWN" : it->second;
}

// Closed interval: both ends are valid, e.g. Within(2.0, 0.0, 2.0) is true.
bool Within(double value, double low, double high) { return low <= value && value <= high; }

// Every entry within [low[i], high[i]]; a NaN is not.
bool AllWithin(const std::vector<double>& values, const std::vector<double>& low,
               const std::vector<double>& high) {
  // Loops over values only, so low and high must hold at least as many entries; CheckRequest
  // ensures the sizes before any caller gets here.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!Within(values[i], low[i], high[i])) return false;
  }
  return true;
}

// `values` moved by `offset`, each.
std::vector<double> Offset(std::vector<double> values, double offset) {
  for (double& v : values) v += offset;
  return values;
}

SafetyLimits Defaults(ProductModel model) {
  auto defaults = vyr_impl::DefaultSafetyLimits(model);
  // A model without defaults makes the Safety constructor throw logic_error.
  if (!defaults) {
    throw std::logic_error("[korvo::vyr::Safety] Default safety limits of product model [" +
                           ProductModelName(model) + "] is not finalized");
  }
  return *defaults;
}

}  // namespace

class Safety::Impl {
 public:
  Impl(Robot& robot, const std::string& password)
      : link(vyr_impl::RobotAccess::Link(robot, "Safety")) {
    // The password is checked before the robot is read, so a wrong one fails construction with
    // invalid_argument.
    if (password.size() != kPassword.size() || password != kPassword) {
      throw std::invalid_argument("[korvo::vyr::Safety] The provided password is incorrect");
    }
    const Robot::Impl& impl = link.Robot();
    // Both are copied once; later checks and current_limits read these copies, not the robot.
    info = impl.info();
    defaults = Defaults(impl.product_model);
  }
  virtual ~Impl() = default;

  // The group, IDLE and size checks of the limit setters, then whether the defaults cover the
  // group's joints (the range checks read them by joint index). Returns the group's DoF.
  std::size_t CheckRequest(const char* operation, JointGroup group,
                           const std::vector<const std::vector<double>*>& inputs,
                           const std::vector<const char*>& names) const {
    // Checks run in order: single-arm group, IDLE, each input's size (names[k] labels inputs[k]),
    // then whether the defaults cover the group.
    const std::string prefix = Prefix(operation);
    vyr_impl::RequireSingleArm(info.single_arm_groups, group, prefix);
    vyr_impl::RequireIdle(link, prefix);
    const auto dof = static_cast<std::size_t>(info.DoF.at(group));
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      if (inputs[k]->size() != dof) {
        throw std::invalid_argument(prefix + "Size of input vector [" + names[k] +
                                    "] does not match joint group DoF");
      }
    }
    const auto covered = defaults.q_min.find(group);
    if (covered == defaults.q_min.end() || covered->second.size() != dof) {
      throw std::logic_error(prefix + "The default safety limits do not cover the " +
                             std::to_string(dof) + " joints of joint group [" +
                             Robot::Impl::GroupName(group) + "]");
    }
    return dof;
  }

  void Send(const char* operation, std::uint16_t op_code, vyr_impl::OperationArgs args) const {
    if (!link.client->operations_rpc().CallOperation(op_code, args).ok()) {
      throw std::runtime_error(Prefix(operation) + "Failed to deliver the request");
    }
  }

  void SetVelocityLimits(const char* operation, std::uint16_t op_code, JointGroup group,
                         const std::vector<double>& max_velocities) const {
    const auto dof = CheckRequest(operation, group, {&max_velocities}, {"max_velocities"});
    // The lower bound is kMinSafetyVelocityLimit for each joint, the upper the default normal
    // velocity; the reduced setter uses the same bounds.
    const std::vector<double> floor(dof, vyr_impl::kMinSafetyVelocityLimit);
    if (!AllWithin(max_velocities, floor, defaults.dq_max_normal.at(group))) {
      throw std::invalid_argument(Prefix(operation) +
                                  "Input parameter [max_velocities] contains value outside the "
                                  "valid range");
    }
    vyr_impl::OperationArgs args;
    args.joint_groups = {group};
    // One float per joint, in joint order.
    args.floats.assign(max_velocities.begin(), max_velocities.end());
    Send(operation, op_code, std::move(args));
  }

  vyr_impl::RobotLink link;
  RobotInfo info;
  SafetyLimits defaults;
};

Safety::Safety(Robot& robot, const std::string& password)
    : pimpl_(std::make_unique<Impl>(robot, password)) {}

Safety::~Safety() = default;

SafetyLimits Safety::default_limits() const { return pimpl_->defaults; }

SafetyLimits Safety::current_limits() const {
  const RobotInfo& info = pimpl_->info;
  SafetyLimits limits = pimpl_->defaults;
  // Positions are widened outward: each q_min lowered and each q_max raised by
  // kSafetyPositionMargin.
  for (auto& [g, values] : limits.q_min) {
    values = Offset(info.q_min.at(g), -vyr_impl::kSafetyPositionMargin);
  }
  for (auto& [g, values] : limits.q_max) {
    values = Offset(info.q_max.at(g), vyr_impl::kSafetyPositionMargin);
  }
  // In the reduced state the normal velocity entries become empty vectors and the reduced ones
  // hold the robot's dq_max plus kSafetyVelocityMargin; otherwise the reverse.
  const bool reduced = pimpl_->link.client->qel_data_stream().safety_state() == kReducedSafetyState;
  for (auto& [g, values] : limits.dq_max_normal) {
    values = reduced ? std::vector<double>{}
                     : Offset(info.dq_max.at(g), vyr_impl::kSafetyVelocityMargin);
  }
  for (auto& [g, values] : limits.dq_max_reduced) {
    values = reduced ? Offset(info.dq_max.at(g), vyr_impl::kSafetyVelocityMargin)
                     : std::vector<double>{};
  }
  return limits;
}

std::array<bool, kSafetyIOPorts> Safety::safety_inputs() const {
  return pimpl_->link.client->qel_data_stream().safety_inputs();
}

void Safety::SetJointPositionLimits(JointGroup group, const std::vector<double>& min_positions,
                                    const std::vector<double>& max_positions) {
  constexpr char kOperation[] = "SetJointPositionLimits";
  pimpl_->CheckRequest(kOperation, group, {&min_positions, &max_positions},
                       {"min_positions", "max_positions"});
  // Both position vectors are bounded by the default range of the group.
  const auto& low = pimpl_->defaults.q_min.at(group);
  const auto& high = pimpl_->defaults.q_max.at(group);
  if (!AllWithin(min_positions, low, high)) {
    throw std::invalid_argument(Prefix(kOperation) +
                                "Input parameter [min_positions] contains value outside the "
                                "valid range");
  }
  if (!AllWithin(max_positions, low, high)) {
    throw std::invalid_argument(Prefix(kOperation) +
                                "Input parameter [max_positions] contains value outside the "
                                "valid range");
  }
  // A minimum above its maximum would leave the joint no position to be in.
  if (!AllWithin(min_positions, low, max_positions)) {
    throw std::invalid_argument(Prefix(kOperation) +
                                "Input parameter [min_positions] contains value outside the "
                                "valid range");
  }
  // All minimums, then all maximums: a 7-joint group sends 14 floats.
  vyr_impl::OperationArgs args;
  args.joint_groups = {group};
  args.floats.assign(min_positions.begin(), min_positions.end());
  args.floats.insert(args.floats.end(), max_positions.begin(), max_positions.end());
  pimpl_->Send(kOperation, zenoh_msgs::vyr_op::kPositionLimits, std::move(args));
}

void Safety::SetJointVelocityNormalLimits(JointGroup group,
                                          const std::vector<double>& max_velocities) {
  // The normal and reduced setters differ only in operation name and op code.
  pimpl_->SetVelocityLimits("SetJointVelocityNormalLimits",
                            zenoh_msgs::vyr_op::kVelocityNormalLimits, group, max_velocities);
}

void Safety::SetJointVelocityReducedLimits(JointGroup group,
                                           const std::vector<double>& max_velocities) {
  pimpl_->SetVelocityLimits("SetJointVelocityReducedLimits",
                            zenoh_msgs::vyr_op::kVelocityReducedLimits, group, max_velocities);
}

void Safety::SetJointOutputTorqueRegulator(double limiting_factor, std::uint32_t error_threshold) {
  constexpr char kOperation[] = "SetJointOutputTorqueRegulator";
  // No group is involved, so only the IDLE check precedes the scalar checks.
  vyr_impl::RequireIdle(pimpl_->link, Prefix(kOperation));
  // The negated comparison rejects zero, negatives and NaN; isfinite rejects positive infinity.
  if (!(limiting_factor > 0.0) || !std::isfinite(limiting_factor)) {
    throw std::invalid_argument(Prefix(kOperation) +
                                "Input parameter [limiting_factor] is not positive");
  }
  if (error_threshold == 0) {
    throw std::invalid_argument(Prefix(kOperation) +
                                "Input parameter [error_threshold] is not positive");
  }
  // The robot reads the threshold as a signed 32-bit value.
  constexpr auto kMaxThreshold =
      static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  // E.g. 2147483647 is accepted and 2147483648 rejected.
  if (error_threshold > kMaxThreshold) {
    throw std::invalid_argument(Prefix(kOperation) +
                                "Input parameter [error_threshold] exceeds 2147483647");
  }
  vyr_impl::OperationArgs args;
  args.ints = {static_cast<std::int32_t>(error_threshold)};
  // The factor is narrowed to float for sending.
  args.floats = {static_cast<float>(limiting_factor)};
  pimpl_->Send(kOperation, zenoh_msgs::vyr_op::kTorqueRegulator, std::move(args));
}

}  // namespace korvo::vyr
