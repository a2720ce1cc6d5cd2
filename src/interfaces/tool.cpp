/*
 * Manages the robot's tool list and active tools over the operations RPC, and runs the payload
 * calibration. Each query asks the robot afresh; exist fetches the whole list and searches it, and
 * the setters call it before sending. Add, Switch, Update and Remove require IDLE, send one tool
 * operation and then wait kSettle. CalibratePayloadParams switches to plan execution, runs one of
 * two plans chosen by tool_mounted, polls busy while watching the connection, checks the end state
 * and reads the result from the robot.
 */
#include "korvo/vyr/tool.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "msgs/operations.hpp"
#include "robot/robot_access.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The one tool Remove refuses to delete.
constexpr char kFlange[] = "Flange";
constexpr char kPlanWithTool[] = "PLAN-ToolDynCaliWithTool-VYR";
constexpr char kPlanNoTool[] = "PLAN-ToolDynCaliNoTool-VYR";
// The robot applies a tool change within this time after accepting it.
constexpr auto kSettle = 100ms;
constexpr auto kCalibrationPoll = 1s;

std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::Tool::") + operation + "] ";
}

}  // namespace

class Tool::Impl {
 public:
  explicit Impl(Robot& robot)
      : link(vyr_impl::RobotAccess::Link(robot, "Tool")),
        single_arm_groups(link.Robot().info().single_arm_groups) {}
  virtual ~Impl() = default;

  // Every request of this file goes through the link's client.
  vyr_impl::OperationsRPC& rpc() const { return link.client->operations_rpc(); }

  void RequireSingleArm(const char* operation, JointGroup group) const {
    vyr_impl::RequireSingleArm(single_arm_groups, group, Prefix(operation));
  }

  void RequireIdle(const char* operation) const { vyr_impl::RequireIdle(link, Prefix(operation)); }

  // The robot's tool names, with the "No reply" error of `operation`.
  std::vector<std::string> Names(const char* operation) const {
    std::vector<std::string> names;
    // A failed list request becomes a "No reply" error of the calling operation.
    if (!rpc().GetStringList(zenoh_msgs::vyr_op::kListTools, names).ok()) {
      throw std::runtime_error(Prefix(operation) + "No reply from the robot");
    }
    return names;
  }

  // Sends a tool operation, then waits until the robot has applied it.
  void Change(const char* operation, std::uint16_t op_code, const std::string& name,
              const ToolParams& params, JointGroup group = JointGroup::UNKNOWN) {
    if (!rpc().ToolOperation(op_code, name, params, group).ok()) {
      throw std::runtime_error(Prefix(operation) + "Failed to deliver the request");
    }
    // Returns only after kSettle, so a query right after the call sees the change.
    std::this_thread::sleep_until(Clock::now() + kSettle);
  }

  vyr_impl::RobotLink link;
  // The robot's information does not change after its construction.
  std::map<JointGroup, std::string> single_arm_groups;
};

Tool::Tool(Robot& robot) : pimpl_(std::make_unique<Impl>(robot)) {}

Tool::~Tool() = default;

std::vector<std::string> Tool::list() const { return pimpl_->Names("list"); }

// name and params(group) make the same request and each returns a different one of its outputs.
std::string Tool::name(JointGroup group) const {
  pimpl_->RequireSingleArm("name", group);
  std::string active;
  ToolParams params;
  if (!pimpl_->rpc().GetActiveToolParams(group, active, params).ok()) {
    throw std::runtime_error(Prefix("name") + "No reply from the robot");
  }
  return active;
}

bool Tool::exist(const std::string& name) const {
  const auto names = pimpl_->Names("exist");
  // Exact string match against a freshly fetched list; each call is one round trip.
  return std::find(names.begin(), names.end(), name) != names.end();
}

ToolParams Tool::params(JointGroup group) const {
  pimpl_->RequireSingleArm("params", group);
  std::string active;
  ToolParams params;
  if (!pimpl_->rpc().GetActiveToolParams(group, active, params).ok()) {
    throw std::runtime_error(Prefix("params") + "No reply from the robot");
  }
  return params;
}

ToolParams Tool::params(const std::string& name) const {
  // Existence is checked first, so an unknown name is invalid_argument rather than a failed fetch.
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("params") + "The specified tool [" + name +
                                "] does not exist");
  }
  ToolParams params;
  if (!pimpl_->rpc().GetToolParams(name, params).ok()) {
    throw std::runtime_error(Prefix("params") + "No reply from the robot");
  }
  return params;
}

void Tool::Add(const std::string& name, const ToolParams& params) {
  pimpl_->RequireIdle("Add");
  // Adding a name already present is refused.
  if (exist(name)) {
    throw std::invalid_argument(Prefix("Add") + "The specified tool [" + name + "] already exists");
  }
  pimpl_->Change("Add", zenoh_msgs::vyr_op::kAddTool, name, params);
}

void Tool::Switch(JointGroup group, const std::string& name) {
  pimpl_->RequireSingleArm("Switch", group);
  pimpl_->RequireIdle("Switch");
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Switch") + "The specified tool [" + name +
                                "] does not exist");
  }
  // Switch carries empty ToolParams; only the name and group matter.
  pimpl_->Change("Switch", zenoh_msgs::vyr_op::kSwitchTool, name, ToolParams{}, group);
}

void Tool::Update(const std::string& name, const ToolParams& params) {
  pimpl_->RequireIdle("Update");
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Update") + "The specified tool [" + name +
                                "] does not exist");
  }
  pimpl_->Change("Update", zenoh_msgs::vyr_op::kUpdateTool, name, params);
}

void Tool::Remove(const std::string& name) {
  pimpl_->RequireIdle("Remove");
  // Checked before existence, so removing the flange is always logic_error.
  if (name == kFlange) {
    throw std::logic_error(Prefix("Remove") + "Removing [" + kFlange + "] is not allowed");
  }
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Remove") + "The specified tool [" + name +
                                "] does not exist");
  }
  pimpl_->Change("Remove", zenoh_msgs::vyr_op::kRemoveTool, name, ToolParams{});
}

ToolParams Tool::CalibratePayloadParams(bool tool_mounted) {
  constexpr char kOperation[] = "CalibratePayloadParams";
  Robot::Impl& robot = pimpl_->link.Robot();
  // A lite instance receives no states: it could not tell when the plan ends or whether it
  // faulted, and would return whatever result the robot held before.
  if (robot.lite()) {
    throw std::logic_error(Prefix(kOperation) +
                           "Payload calibration is not available on a lite instance");
  }
  pimpl_->RequireIdle(kOperation);
  // The mode is set before the plan; the end check below requires it unchanged.
  robot.SwitchMode(Mode::NRT_PLAN_EXECUTION);
  robot.ExecutePlan(tool_mounted ? kPlanWithTool : kPlanNoTool, false, true);
  // Each pass reads busy, then the connection, then sleeps one second.
  while (robot.busy()) {
    // The last states received say busy for ever once the link is lost.
    if (!robot.connected()) {
      throw std::runtime_error(Prefix(kOperation) +
                               "Lost the connection to the robot during the calibration");
    }
    std::this_thread::sleep_until(Clock::now() + kCalibrationPoll);
  }
  // A plan cut short by a stop or an E-stop is no fault, yet its result is not a calibration.
  if (robot.fault() || !robot.operational() || robot.mode() != Mode::NRT_PLAN_EXECUTION) {
    throw std::runtime_error(Prefix(kOperation) + "Fault occurred during the calibration");
  }
  ToolParams result;
  // The result is read only after the end-state check; IDLE is restored only when it arrives.
  if (!pimpl_->rpc().GetPayloadParams(result).ok()) {
    throw std::runtime_error(Prefix(kOperation) + "Failed to get the calibration result");
  }
  robot.SwitchMode(Mode::IDLE);
  return result;
}

}  // namespace korvo::vyr
