/*
 * Builds one motion commands message over several calls and sends it on the robot's commands
 * topic. Init must run first: until it has created the publisher, Publish reports a fault. Each
 * Set method overwrites the stamp and the groups and swaps in one command list, so one message can
 * carry joint, Cartesian and waypoint commands together until Reset clears them.
 */
#include "client/motion_commands_pub.hpp"

#include <spdlog/spdlog.h>

#include "client/topics.hpp"

namespace korvo::vyr_impl {

KroState MotionCommandsPub::Init(const std::shared_ptr<zenoh::Session>& session,
                                 const std::string& sn) {
  // The topic is "korvo/vyr/" + sn + "/commands"; for sn "A1" it reads "korvo/vyr/A1/commands".
  const std::string topic = std::string(kVyrPrefix) + sn + kCommandsSuffix;
  spdlog::debug("[korvo::vyr::Robot] Creating publisher on topic: {}", topic);
  zenoh::PublisherOptions options;
  // Drop plus best effort: a message that cannot go out now is lost rather than queued or resent.
  options.congestion_control = KORVO_CONGESTION_CONTROL_DROP;
  options.priority = KORVO_PRIORITY_REAL_TIME;
  options.is_express = false;
  options.reliability = KORVO_RELIABILITY_BEST_EFFORT;
  publisher_ = std::make_shared<zenoh_mdw::Publisher<zenoh_msgs::vyr_msg::MotionCommands>>(
      session, topic, options);
  return MakeKroState(kKroOk);
}

void MotionCommandsPub::SetJointCommands(
    std::vector<zenoh_msgs::vyr_msg::JointCommand>& joint_commands,
    std::vector<std::uint16_t>& joint_groups, std::uint64_t stamp) {
  commands_.stamp = stamp;
  commands_.joint_groups.swap(joint_groups);
  commands_.joint_commands.swap(joint_commands);
}

void MotionCommandsPub::SetCartesianCommands(
    std::vector<zenoh_msgs::vyr_msg::CartesianCommand>& cartesian_commands,
    std::vector<std::uint16_t>& joint_groups, std::uint64_t stamp) {
  commands_.stamp = stamp;
  commands_.joint_groups.swap(joint_groups);
  commands_.cartesian_commands.swap(cartesian_commands);
}

void MotionCommandsPub::SetWaypointCommands(
    std::vector<std::vector<zenoh_msgs::vyr_msg::CartesianCommand>>& waypoint_commands,
    std::vector<std::uint16_t>& joint_groups, std::uint64_t stamp) {
  commands_.stamp = stamp;
  commands_.joint_groups.swap(joint_groups);
  commands_.waypoint_commands.swap(waypoint_commands);
}

void MotionCommandsPub::Reset() { commands_ = zenoh_msgs::vyr_msg::MotionCommands{}; }

KroState MotionCommandsPub::Publish() {
  // A null publisher (Init never called) falls through to the same error log and fault as a failed
  // send.
  if (publisher_ && publisher_->Publish(commands_)) return MakeKroState(kKroOk);
  spdlog::error("[korvo::vyr::Robot] Failed to publish motion commands message");
  return MakeKroState(kKroFault);
}

}  // namespace korvo::vyr_impl
