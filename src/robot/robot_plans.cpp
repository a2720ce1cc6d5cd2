// Plans, primitives and global variables: blocking exchanges with the robot's VYR server and, for
// plan information and primitive states, with its QEL server. Values travel as text.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "robot/param_value_text.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

using namespace std::chrono_literals;

// How long a started plan or primitive takes to load and start.
constexpr auto kStartWait = 300ms;
// Interval between primitive state polls while Home waits for every group to reach its target.
constexpr auto kHomePoll = 1s;
// Requests of primitive states until one arrives without an empty entry.
constexpr int kPrimitiveStateRequests = 6;
// Upper bound for SetVelocityScale; the input is unsigned, so only this bound is tested.
constexpr unsigned int kMaxVelocityScale = 100;
// Names matched in the reported primitive state text: the group marker, the primitive name and the
// flag Home waits on.
constexpr char kMarker[] = "jointGroup";
constexpr char kPrimitiveName[] = "primitiveName";
constexpr char kReachedTarget[] = "reachedTarget";

// The operational test of the commands that start motions; a lite instance sees no status.
void RequireOperational(const Robot::Impl& robot, const std::string& prefix) {
  // Throws std::runtime_error, unlike the std::logic_error that RequireMode throws for a wrong
  // mode.
  if (!robot.lite() && !robot.operational()) {
    throw std::runtime_error(prefix + " " + robot.NotOperationalText());
  }
}

std::string NotSingleArm(const char* operation, JointGroup g) {
  return std::string("[korvo::vyr::Robot::") + operation + "] The specified joint group [" +
         Robot::Impl::GroupName(g) +
         "] is not an existing single-arm joint group in the connected robot";
}

void Deliver(vyr_impl::OperationsRPC& rpc, std::uint16_t op_code,
             const vyr_impl::OperationArgs& args, const std::string& failure) {
  // Turns a failed delivery into std::runtime_error carrying the caller's message.
  if (!rpc.CallOperation(op_code, args).ok()) throw std::runtime_error(failure);
}

vyr_impl::OperationArgs Ints(std::int32_t value) {
  vyr_impl::OperationArgs args;
  args.ints = {value};
  return args;
}

// The text after the first '=' of "name = value", and the name: the text before it without its
// last character (the blank). Nothing when the entry has no name.
std::optional<std::pair<std::string, std::string>> SplitAssignment(const std::string& entry) {
  // Example: "speed = 5" has '=' at 6, giving the name "speed" and the value " 5" with its leading
  // blank. The character before '=' is dropped whatever it is, so "a=1" yields an empty name. An
  // entry starting with '=' or lacking one returns nothing.
  const auto pos = entry.find('=');
  if (pos == std::string::npos || pos == 0) return std::nullopt;
  return std::pair{entry.substr(0, pos - 1), entry.substr(pos + 1)};
}

[[noreturn]] void PrimitiveStatesError(const std::string& what) {
  throw std::runtime_error("[korvo::vyr::Robot::primitive_states] " + what);
}

}  // namespace

// ---- plans ----

void Robot::Impl::ExecutePlan(unsigned int index, bool continue_exec, bool block_until_started) {
  // Fetches the plan list from the robot on each call, so the index refers to the list at that
  // moment; plan_list throws if the robot does not reply.
  const auto plans = plan_list();
  if (index >= plans.size()) {
    throw std::invalid_argument(
        "[korvo::vyr::Robot::ExecutePlan] Input parameter [index] is outside the valid range");
  }
  ExecutePlan(plans[index], continue_exec, block_until_started);
}

void Robot::Impl::ExecutePlan(const std::string& name, bool continue_exec,
                              bool block_until_started) {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::ExecutePlan]";
  RequireOperational(*this, kPrefix);
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION});
  // The int carries continue_exec as 1 or 0, the string the plan name.
  vyr_impl::OperationArgs args = Ints(continue_exec ? 1 : 0);
  args.strings = {name};
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kExecutePlan, args,
          std::string(kPrefix) + " Failed to deliver the request");
  // A fixed wait, not a confirmation: the call returns after 300 ms whether or not the plan
  // started.
  if (block_until_started) std::this_thread::sleep_for(kStartWait);
}

void Robot::Impl::PausePlan(bool toggle) {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::PausePlan]";
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION});
  // toggle true sends the pause operation, false the resume operation.
  Deliver(
      client->operations_rpc(),
      toggle ? zenoh_msgs::vyr_op::kPausePlan : zenoh_msgs::vyr_op::kResumePlan, {},
      std::string(kPrefix) + " Failed to execute " + (toggle ? "pause" : "resume") + " request");
}

void Robot::Impl::StopPlan() {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::StopPlan]";
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION});
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kStopPlan, {},
          std::string(kPrefix) + " Failed to deliver the request");
}

std::vector<std::string> Robot::Impl::plan_list() const {
  std::vector<std::string> plans;
  // Listing plans needs no mode and no operational robot.
  if (!client->operations_rpc().GetStringList(zenoh_msgs::vyr_op::kListPlans, plans).ok()) {
    throw std::runtime_error("[korvo::vyr::Robot::plan_list] No reply from the robot");
  }
  return plans;
}

PlanInfo Robot::Impl::plan_info() const {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::plan_info]";
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION});
  PlanInfo info;
  if (!client->qel_data_rpc().GetPlanInfo(info).ok()) {
    throw std::runtime_error(std::string(kPrefix) + " No reply from the robot");
  }
  return info;
}

void Robot::Impl::SetBreakpointMode(bool is_enabled) {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::SetBreakpointMode]";
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION});
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kSetBreakpointMode,
          Ints(is_enabled ? 1 : 0), std::string(kPrefix) + " Failed to deliver the request");
}

void Robot::Impl::StepBreakpoint() {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::StepBreakpoint]";
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION});
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kStepBreakpoint, {},
          std::string(kPrefix) + " Failed to deliver the request");
}

void Robot::Impl::SetVelocityScale(unsigned int velocity_scale) {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::SetVelocityScale]";
  RequireMode(kPrefix, {Mode::NRT_PLAN_EXECUTION, Mode::NRT_PRIMITIVE_EXECUTION});
  // The mode test comes first, so in a wrong mode even an out-of-range scale reports the mode
  // error.
  if (velocity_scale > kMaxVelocityScale) {
    throw std::invalid_argument(std::string(kPrefix) +
                                " Input parameter [velocity_scale] cannot exceed 100%");
  }
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kSetVelocityScale,
          Ints(static_cast<std::int32_t>(velocity_scale)),
          std::string(kPrefix) + " Failed to deliver the request");
}

// ---- primitives ----

void Robot::Impl::ExecutePrimitive(const std::map<JointGroup, PrimitiveArgs>& primitive_args,
                                   bool block_until_started) {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::ExecutePrimitive]";
  RequireOperational(*this, kPrefix);
  RequireMode(kPrefix, {Mode::NRT_PRIMITIVE_EXECUTION});
  // One entry per group in each of the four lists.
  vyr_impl::OperationArgs args;
  // The four lists are appended in the same step, so index k in each belongs to the same group, in
  // the map's key order.
  for (const auto& [g, primitive] : primitive_args) {
    if (!IsSingleArm(g)) throw std::invalid_argument(NotSingleArm("ExecutePrimitive", g));
    args.joint_groups.push_back(g);
    args.bools.push_back(primitive.external_axis_control);
    args.ints.push_back(static_cast<std::int32_t>(primitive.sync_motion_mode));
    // Each primitive travels as text: its name, then its parameters in parentheses as encoded by
    // EncodeAssignments.
    args.strings.push_back(primitive.pt_name + "(" +
                           vyr_impl::EncodeAssignments(primitive.input_params) + ")");
  }
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kExecutePrimitives, args,
          std::string(kPrefix) + " Failed to deliver the request");
  if (block_until_started) std::this_thread::sleep_for(kStartWait);
}

std::map<JointGroup, PrimitiveStates> Robot::Impl::primitive_states() const {
  // A reply with an empty entry is a glitch of the robot: ask again.
  std::vector<std::string> entries;
  // Up to six requests; a reply with no empty entry ends the loop, and a sixth reply that still
  // has one throws. A reply with no entries at all passes and yields an empty map.
  for (int request = 1;; ++request) {
    if (!client->qel_data_rpc().GetPrimitiveStates(entries).ok()) {
      PrimitiveStatesError("No reply from the robot");
    }
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.empty(); })) {
      break;
    }
    if (request == kPrimitiveStateRequests) {
      PrimitiveStatesError("Still received corrupted data after several attempts");
    }
  }

  // Each group's entries begin with its "jointGroup = g" marker.
  std::map<JointGroup, std::vector<std::string>> grouped;
  std::vector<std::string>* current = nullptr;
  for (const auto& entry : entries) {
    // An entry not starting with the marker belongs to the group opened last; one before any
    // marker throws.
    if (entry.rfind(kMarker, 0) != 0) {
      if (current == nullptr) {
        PrimitiveStatesError("Malformed primitive states: missing jointGroup marker");
      }
      current->push_back(entry);
      continue;
    }
    const auto pos = entry.find('=');
    if (pos == std::string::npos || pos == 0) {
      PrimitiveStatesError("Malformed primitive state entry");
    }
    // std::stoi reads the number after '=', skipping leading blanks; text that is not a number
    // makes it throw std::invalid_argument.
    const auto g = static_cast<JointGroup>(std::stoi(entry.substr(pos + 1)));
    if (info_.all_groups.count(g) == 0) {
      PrimitiveStatesError("Received primitive states for unknown joint group");
    }
    if (grouped.count(g) != 0) {
      PrimitiveStatesError("Duplicate primitive states for a joint group");
    }
    // Pointers into a std::map stay valid as other keys are added, so current can be kept across
    // iterations.
    current = &grouped[g];
    current->push_back(entry);
  }

  std::map<JointGroup, PrimitiveStates> result;
  for (const auto& [g, group_entries] : grouped) {
    std::map<std::string, ParamValue> values;
    for (const auto& entry : group_entries) {
      auto assignment = SplitAssignment(entry);
      if (!assignment) PrimitiveStatesError("Malformed primitive state entry");
      // Every entry of a group, the marker included, is split and parsed; a name repeated within a
      // group keeps its first value because emplace does not overwrite.
      values.emplace(std::move(assignment->first),
                     vyr_impl::ParseReportedValue(assignment->second));
    }
    const auto marker = values.find(kMarker);
    const auto name = values.find(kPrimitiveName);
    if (marker == values.end() || name == values.end()) {
      PrimitiveStatesError("Malformed primitive states: jointGroup or primitiveName missing");
    }
    // The marker must parse to an int equal to the group it opened, so both readings of the same
    // entry agree.
    const auto* marked = std::get_if<int>(&marker->second);
    if (marked == nullptr || *marked != static_cast<int>(g)) {
      PrimitiveStatesError("Inconsistent joint group in primitive states");
    }
    const auto* pt_name = std::get_if<std::string>(&name->second);
    if (pt_name == nullptr) {
      PrimitiveStatesError("Malformed primitive states: [" + std::string(kPrimitiveName) +
                           "] does not hold a single word");
    }
    PrimitiveStates states{*pt_name, {}};
    // Marker and name are removed, leaving only the primitive's own state values.
    values.erase(marker);
    values.erase(name);
    states.names_and_values = std::move(values);
    result.emplace(g, std::move(states));
  }
  return result;
}

// ---- global variables ----

void Robot::Impl::SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars) {
  constexpr char kPrefix[] = "[korvo::vyr::Robot::SetGlobalVariables]";
  if (global_vars.empty()) {
    throw std::length_error(std::string(kPrefix) + " Input map [global_vars] is empty");
  }
  // Asks the robot for its current variables first, so each name is checked against what it
  // reports now; one unknown name rejects the whole map before anything is sent.
  const auto existing = global_variables();
  for (const auto& [name, value] : global_vars) {
    if (existing.count(name) == 0) {
      throw std::invalid_argument(std::string(kPrefix) + " The specified global variable [" + name +
                                  "] does not exist");
    }
  }
  vyr_impl::OperationArgs args;
  // All assignments go out as one encoded string in a single request.
  args.strings = {vyr_impl::EncodeAssignments(global_vars)};
  Deliver(client->operations_rpc(), zenoh_msgs::vyr_op::kSetGlobalVariables, args,
          std::string(kPrefix) + " Failed to deliver the request");
}

std::map<std::string, ParamValue> Robot::Impl::global_variables() const {
  std::vector<std::string> texts;
  if (!client->operations_rpc()
           .GetStringList(zenoh_msgs::vyr_op::kListGlobalVariables, texts)
           .ok()) {
    throw std::runtime_error("[korvo::vyr::Robot::global_variables] No reply from the robot");
  }
  std::map<std::string, ParamValue> variables;
  for (const auto& text : texts) {
    auto assignment = SplitAssignment(text);
    // The robot writes "name = value"; a text without a name names no variable.
    if (!assignment) {
      spdlog::debug("[korvo::vyr::Robot::global_variables] Ignored a text without a name: [{}]",
                    text);
      continue;
    }
    // A name reported twice keeps its first value.
    if (variables.count(assignment->first) != 0) continue;
    variables.emplace(std::move(assignment->first),
                      vyr_impl::ParseReportedValue(assignment->second));
  }
  return variables;
}

// ---- home ----

void Robot::Impl::Home(const std::vector<JointGroup>& groups) {
  // Read before switching, so the mode can be restored after homing.
  const Mode previous = mode();
  std::vector<JointGroup> targets;
  if (groups.empty()) {
    for (const auto& [g, name] : info_.single_arm_groups) targets.push_back(g);
  } else {
    // All groups are checked before any mode switch, so invalid input leaves the mode unchanged.
    for (const JointGroup g : groups) {
      if (!IsSingleArm(g)) throw std::invalid_argument(NotSingleArm("Home", g));
    }
    targets = groups;
  }

  // SwitchMode passes through IDLE and resets the command counter even when the robot is already
  // in primitive execution.
  SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION);
  std::map<JointGroup, PrimitiveArgs> args;
  for (const JointGroup g : targets) {
    PrimitiveArgs home("Home", {});
    // Each group runs the primitive named Home with no parameters, external axis control on and
    // synchronised motion off.
    home.external_axis_control = true;
    home.sync_motion_mode = SyncMotionMode::DISABLE;
    args.emplace(g, std::move(home));
  }
  ExecutePrimitive(args, true);

  // A group counts as reached only when reachedTarget is present, parsed as an int and nonzero.
  const auto reached = [](const PrimitiveStates& states) {
    const auto it = states.names_and_values.find(kReachedTarget);
    if (it == states.names_and_values.end()) return false;
    const auto* flag = std::get_if<int>(&it->second);
    return flag != nullptr && *flag != 0;
  };
  for (;;) {
    const auto states = primitive_states();
    // all_of on an empty map is true, so if the robot reports no groups the wait ends at once.
    if (std::all_of(states.begin(), states.end(),
                    [&](const auto& entry) { return reached(entry.second); })) {
      break;
    }
    // A robot that stopped the primitive (a fault, an E-stop, a stop, a restart) reports it
    // unreached for ever: the wait ends with the mode it needs.
    if (mode() != Mode::NRT_PRIMITIVE_EXECUTION) {
      // Throwing here skips the final SwitchMode, so the robot stays in whatever mode it moved to.
      throw std::runtime_error(
          "[korvo::vyr::Robot::Home] Homing was interrupted: Robot left the control mode [" +
          kModeNames.at(Mode::NRT_PRIMITIVE_EXECUTION) + "]");
    }
    std::this_thread::sleep_for(kHomePoll);
  }
  // Restores the mode read at the start, passing through IDLE again.
  SwitchMode(previous);
}

}  // namespace korvo::vyr
