/*
 * Drives the grippers attached to single-arm joint groups of a Robot through a Device. Enable
 * turns a named device on, reads and parses its parameters into a GripperParams entry, stores it
 * under the group and sends the whole group-to-gripper map to the robot; Disable undoes these
 * steps. Init, Grasp, Move and Stop look up the group's entry, check their inputs against its
 * ranges and send device commands. states() pairs the realtime gripper states with the enabled
 * groups, so the enabled map is the state every operation shares.
 */
#include "korvo/vyr/gripper.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "interfaces/gripper_ranges.hpp"
#include "korvo/vyr/device.hpp"
#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "robot/robot_access.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

// Builds the text every error of this file starts with, e.g. Prefix("Grasp") gives
// "[korvo::vyr::Gripper::Grasp] ".
std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::Gripper::") + operation + "] ";
}

}  // namespace

// Holds the Device that carries commands, the robot link used for the map sync and realtime
// states, and the enabled entries keyed by joint group.
class Gripper::Impl {
 public:
  // The Device is built first, so a Robot without implementation or client is reported with the
  // Device's texts.
  explicit Impl(Robot& robot)
      : device(robot),
        link(vyr_impl::RobotAccess::Link(robot, "Gripper")),
        single_arm_groups(robot.info().single_arm_groups) {}
  virtual ~Impl() = default;

  // The entry of `group`; throws std::logic_error "No gripper enabled" for `operation` otherwise.
  const GripperParams& Enabled(const char* operation, JointGroup group) const {
    // A group with no entry throws here, so Disable, Init, Grasp, Move and Stop all fail before
    // anything is sent.
    const auto it = enabled.find(group);
    if (it == enabled.end()) {
      throw std::logic_error(Prefix(operation) + "No gripper enabled for joint group [" +
                             Robot::Impl::GroupName(group) + "]");
    }
    return it->second;
  }

  // Sends commands to the gripper of `entry`, with the errors of `operation`.
  void Send(const char* operation, const GripperParams& entry,
            const std::map<std::string, DeviceCommandValue>& commands) {
    // Device errors are rewritten by type: invalid_argument becomes an unknown-gripper error,
    // runtime_error a delivery error; any other exception passes through unchanged.
    try {
      device.Command(entry.name, commands);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(Prefix(operation) + "Gripper [" + entry.name +
                                  "] does not exist");
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Prefix(operation) + "Failed to deliver the request");
    }
  }

  // Tells the robot which gripper each joint group uses.
  void SyncMap() {
    // The full map is sent each time, not a change: joint_groups and strings are parallel lists in
    // ascending group order, so position k of each belongs together; an empty map sends two empty
    // lists.
    vyr_impl::OperationArgs args;
    for (const auto& [group, entry] : enabled) {
      args.joint_groups.push_back(group);
      args.strings.push_back(entry.name);
    }
    if (!link.client->operations_rpc()
             .CallOperation(zenoh_msgs::vyr_op::kSyncGripperMap, args)
             .ok()) {
      throw std::runtime_error("[korvo::vyr::Gripper] Failed to sync enabled gripper map");
    }
  }

  Device device;
  vyr_impl::RobotLink link;
  // The robot's information does not change after its construction; a copy keeps this object
  // usable after the Robot handle is gone.
  std::map<JointGroup, std::string> single_arm_groups;
  // At most one entry per joint group, since Enable skips a group that already has one.
  std::map<JointGroup, GripperParams> enabled;
};

Gripper::Gripper(Robot& robot) : pimpl_(std::make_unique<Impl>(robot)) {}

Gripper::~Gripper() = default;

void Gripper::Enable(JointGroup group, const std::string& name) {
  // The group is checked before the duplicate lookup, so a multi-arm group fails even when it has
  // an entry.
  vyr_impl::RequireSingleArm(pimpl_->single_arm_groups, group, Prefix("Enable"));
  // A second Enable for the group only warns and returns, even with a different name; that device
  // is not enabled.
  if (const auto it = pimpl_->enabled.find(group); it != pimpl_->enabled.end()) {
    spdlog::warn(
        "[korvo::vyr::Gripper::Enable] Joint group [{}] already has an enabled gripper [{}], "
        "skipping",
        Robot::Impl::GroupName(group), it->second.name);
    return;
  }
  // The steps run in order: enable the device, fetch its parameters, parse, store, sync. A failure
  // before the store leaves the enabled map as it was.
  try {
    pimpl_->device.Enable(name);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(Prefix("Enable") + "The specified gripper [" + name +
                                "] does not exist");
  } catch (const std::runtime_error&) {
    throw std::runtime_error(Prefix("Enable") + "Failed to deliver the request");
  }
  std::map<std::string, DeviceParamValue> params;
  try {
    params = pimpl_->device.params(name);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(Prefix("Enable") + "Failed to fetch gripper parameters");
  }
  // A thrown parse and an empty result both end in the same "Failed to parse" error.
  std::optional<GripperParams> entry;
  try {
    entry = vyr_impl::ParseGripperParams(name, params);
  } catch (const std::exception&) {
    // An allocation failure is a failed parse too.
  }
  if (!entry) throw std::runtime_error(Prefix("Enable") + "Failed to parse gripper parameters");
  // Stored before SyncMap because SyncMap reads the map to build its request.
  pimpl_->enabled.emplace(group, std::move(*entry));
  try {
    pimpl_->SyncMap();
  } catch (...) {
    // Without the sync the robot does not use this gripper: a retried Enable must sync again
    // instead of skipping. The device stays enabled on the robot.
    pimpl_->enabled.erase(group);
    throw;
  }
}

void Gripper::Disable(JointGroup group) {
  // Throws logic_error when the group has no gripper; the entry is erased only after the device
  // was disabled, then the shorter map is synced.
  const std::string name = pimpl_->Enabled("Disable", group).name;
  try {
    pimpl_->device.Disable(name);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(Prefix("Disable") + "Gripper [" + name + "] does not exist");
  } catch (const std::runtime_error&) {
    throw std::runtime_error(Prefix("Disable") + "Failed to deliver the request");
  }
  pimpl_->enabled.erase(group);
  pimpl_->SyncMap();
}

void Gripper::Init(JointGroup group) {
  const auto& entry = pimpl_->Enabled("Init", group);
  // Init sends a single boolean command.
  pimpl_->Send("Init", entry, {{"isInit", true}});
}

void Gripper::Grasp(JointGroup group, double force) {
  const auto& entry = pimpl_->Enabled("Grasp", group);
  // Out-of-range input is rejected; an accepted value is still passed through ClampIntoMargin with
  // the same bounds before sending.
  if (!vyr_impl::WithinRange(force, entry.min_force, entry.max_force)) {
    throw std::invalid_argument(Prefix("Grasp") +
                                "Input parameter [force] is outside the valid range");
  }
  pimpl_->Send(
      "Grasp", entry,
      {{"targetForce", vyr_impl::ClampIntoMargin(force, entry.min_force, entry.max_force)}});
}

void Gripper::Move(JointGroup group, double width, double velocity, double force_limit) {
  const auto& entry = pimpl_->Enabled("Move", group);
  // Width, velocity and force limit are checked in that order; the first failure throws and
  // nothing is sent unless all three pass.
  if (!vyr_impl::WithinRange(width, entry.min_width, entry.max_width)) {
    throw std::invalid_argument(Prefix("Move") +
                                "Input parameter [width] is outside the valid range");
  }
  if (!vyr_impl::WithinRange(velocity, entry.min_vel, entry.max_vel)) {
    throw std::invalid_argument(Prefix("Move") +
                                "Input parameter [velocity] is outside the valid range");
  }
  if (!vyr_impl::WithinRange(force_limit, entry.min_force, entry.max_force)) {
    throw std::invalid_argument(Prefix("Move") +
                                "Input parameter [force_limit] is outside the valid range");
  }
  pimpl_->Send(
      "Move", entry,
      {{"targetWidth", vyr_impl::ClampIntoMargin(width, entry.min_width, entry.max_width)},
       {"targetVel", vyr_impl::ClampIntoMargin(velocity, entry.min_vel, entry.max_vel)},
       {"targetForce", vyr_impl::ClampIntoMargin(force_limit, entry.min_force, entry.max_force)}});
}

void Gripper::Stop(JointGroup group) {
  const auto& entry = pimpl_->Enabled("Stop", group);
  // states() can throw its own size-mismatch error before the group is looked up.
  const auto current = states();
  const auto it = current.find(group);
  // A width that is not a number is no place to hold the fingers at.
  if (it == current.end() || !std::isfinite(it->second.width)) {
    throw std::runtime_error(Prefix("Stop") +
                             "Failed to fetch current gripper state for joint group [" +
                             Robot::Impl::GroupName(group) + "]");
  }
  // Go where the fingers already are, at the slowest velocity.
  pimpl_->Send(
      "Stop", entry,
      {{"targetWidth", it->second.width}, {"targetVel", entry.min_vel + vyr_impl::kGripperMargin}});
}

// Returns a copy of the enabled map.
std::map<JointGroup, GripperParams> Gripper::params() const { return pimpl_->enabled; }

std::map<JointGroup, GripperStates> Gripper::states() const {
  const auto list = pimpl_->link.client->realtime_states_sub().gripper_states();
  const auto& enabled = pimpl_->enabled;
  // The pairing below needs exactly one state per enabled gripper.
  if (list.size() != enabled.size()) {
    throw std::runtime_error("[korvo::vyr::Gripper::states] Size of gripper states container [" +
                             std::to_string(list.size()) +
                             "] does not match number of enabled grippers [" +
                             std::to_string(enabled.size()) + "]");
  }
  std::map<JointGroup, GripperStates> out;
  auto state = list.begin();
  // Pairs by position: the k-th state goes to the k-th group in ascending key order, e.g. enabled
  // {A, B} with list [s0, s1] gives A→s0 and B→s1. Keys arrive sorted, so the end hint is exact.
  for (const auto& [group, entry] : enabled) out.emplace_hint(out.end(), group, *state++);
  return out;
}

}  // namespace korvo::vyr
