/*
 * Manages the robot's named work coordinates through the operations RPC reached from the robot's
 * link. Reads fetch the name list or one pose from the robot on every call, with nothing cached.
 * Add, Update and Remove share one path: check that the robot is idle, check the name against a
 * fresh list, then send an operation carrying the name and, except for removal, the pose. Every
 * failure throws, and its message starts with the operation's prefix.
 */
#include "korvo/vyr/work_coord.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "msgs/operations.hpp"
#include "robot/robot_access.hpp"

namespace korvo::vyr {
namespace {

// For example, Prefix("Add") yields "[korvo::vyr::WorkCoord::Add] ".
std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::WorkCoord::") + operation + "] ";
}

}  // namespace

class WorkCoord::Impl {
 public:
  // The link is taken once here, and both rpc() and RequireIdle go through it for the object's
  // whole life.
  explicit Impl(Robot& robot) : link(vyr_impl::RobotAccess::Link(robot, "WorkCoord")) {}
  virtual ~Impl() = default;

  vyr_impl::OperationsRPC& rpc() const { return link.client->operations_rpc(); }

  void RequireIdle(const char* operation) const { vyr_impl::RequireIdle(link, Prefix(operation)); }

  // The robot's work coordinate names, with the "No reply" error of `operation`.
  std::vector<std::string> Names(const char* operation) const {
    std::vector<std::string> names;
    if (!rpc().GetStringList(zenoh_msgs::vyr_op::kListWorkCoords, names).ok()) {
      throw std::runtime_error(Prefix(operation) + "No reply from the robot");
    }
    return names;
  }

  // Sends `op_code` with the name and, unless it is a removal, the pose narrowed to floats.
  void Change(const char* operation, std::uint16_t op_code, const std::string& name,
              const std::array<double, kPoseSize>* pose) {
    vyr_impl::OperationArgs args;
    if (pose) args.floats.assign(pose->begin(), pose->end());
    args.strings = {name};
    // Only a failed delivery is reported, because the call's ok() status is the only thing
    // checked.
    if (!rpc().CallOperation(op_code, args).ok()) {
      throw std::runtime_error(Prefix(operation) + "Failed to deliver the request");
    }
  }

  vyr_impl::RobotLink link;
};

WorkCoord::WorkCoord(Robot& robot) : pimpl_(std::make_unique<Impl>(robot)) {}

WorkCoord::~WorkCoord() = default;

std::vector<std::string> WorkCoord::list() const { return pimpl_->Names("list"); }

bool WorkCoord::exist(const std::string& name) const {
  // Each call asks the robot for the whole list again, so every Add, Update and Remove makes a
  // separate round trip for it.
  const auto names = pimpl_->Names("exist");
  // The name must match an entry exactly, character for character.
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::array<double, kPoseSize> WorkCoord::pose(const std::string& name) const {
  std::array<double, kPoseSize> pose{};
  if (!pimpl_->rpc().GetPose(name, pose).ok()) {
    throw std::runtime_error(Prefix("pose") + "No reply from the robot");
  }
  return pose;
}

void WorkCoord::Add(const std::string& name, const std::array<double, kPoseSize>& pose) {
  // The idle check runs before the name check, so a busy robot reports that error even when the
  // name is also wrong.
  pimpl_->RequireIdle("Add");
  if (exist(name)) {
    throw std::invalid_argument(Prefix("Add") + "The specified work coordinate [" + name +
                                "] already exists");
  }
  pimpl_->Change("Add", zenoh_msgs::vyr_op::kAddWorkCoord, name, &pose);
}

void WorkCoord::Update(const std::string& name, const std::array<double, kPoseSize>& pose) {
  pimpl_->RequireIdle("Update");
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Update") + "The specified work coordinate [" + name +
                                "] does not exist");
  }
  pimpl_->Change("Update", zenoh_msgs::vyr_op::kUpdateWorkCoord, name, &pose);
}

void WorkCoord::Remove(const std::string& name) {
  pimpl_->RequireIdle("Remove");
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Remove") + "The specified work coordinate [" + name +
                                "] does not exist");
  }
  // Passing nullptr leaves args.floats empty, so only the name is sent.
  pimpl_->Change("Remove", zenoh_msgs::vyr_op::kRemoveWorkCoord, name, nullptr);
}

}  // namespace korvo::vyr
