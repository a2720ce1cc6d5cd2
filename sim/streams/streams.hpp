// The robot's streams: the motion commands and heartbeats it receives (with their timeliness),
// and the real-time states and the basic and extra stream data it publishes. A part of SimRobot:
// it acts on the robot's state under the robot's lock and never locks itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgs/qel_msg.hpp"
#include "msgs/vyr_msg.hpp"
#include "sim/core/robot_state.hpp"
#include "sim/core/sim_types.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/motion/motion.hpp"
#include "sim/physics/twin.hpp"
#include "sim/services/services.hpp"

namespace korvo::sim {

class Streams {
 public:
  using Clock = std::chrono::steady_clock;

  Streams(RobotState& state, const RobotModel& model, Services& services, Motion& motion,
          Twin& twin);

  // The commands of the mode the robot is in move its joints; those of other modes are ignored.
  // Says which, and in which mode: kOversized for commands of sizes no client sends (ignored and
  // counted, like those that are not finite, but not worth keeping either).
  CommandOutcome OnCommands(const zenoh_msgs::vyr_msg::MotionCommands& commands,
                            Clock::time_point now);
  void OnHeartbeat(Clock::time_point now);
  // A request of sizes beyond the robot's limits, refused unserved: counted, with an event.
  void RefuseOversized(const std::string& server, std::uint16_t op_code);

  zenoh_msgs::vyr_msg::RealtimeStates RealtimeStates() const;
  zenoh_msgs::qel_msg::AllBasicStreamData BasicStreamData() const;
  zenoh_msgs::qel_msg::AllExtraStreamData ExtraStreamData() const;

  // A mode was entered from IDLE, or IDLE was: real-time motion starts (or stops) waiting for
  // commands and heartbeats.
  void Enter(vyr::Mode mode);
  void Stop();
  // Real-time motion needs a live client: true when the heartbeat has been silent too long.
  bool HeartbeatLost(Clock::time_point now) const;

  // ---- test controls and read-backs ----
  // The multi-contact forces [N] and positions [m] the basic stream data carry from now on, as
  // given (narrowed to float): any number of 3-vectors each, fewer than the full DoF too, as a
  // robot without multi-contact estimation sends. ResetMultiContact restores the default, zeros
  // for every joint of the full DoF.
  void SetMultiContact(std::vector<std::array<double, 3>> forces,
                       std::vector<std::array<double, 3>> positions);
  void ResetMultiContact() { multi_contact_.reset(); }
  void AddTimelinessFailures(std::uint64_t count) { timeliness_failures_ += count; }
  std::uint64_t timeliness_failure_count() const { return timeliness_failures_; }
  std::uint64_t heartbeat_count() const { return heartbeats_; }
  // Motion commands ignored for values that are not finite or sizes beyond the robot's limits,
  // and requests refused for their sizes.
  std::uint64_t ignored_commands() const { return ignored_commands_; }
  std::uint64_t refused_requests() const { return refused_requests_; }

 private:
  // Multi-contact values the basic stream carries instead of the default zeros.
  struct MultiContact {
    std::vector<std::array<double, 3>> forces, positions;
  };

  RobotState& state_;
  const RobotModel& model_;
  Services& services_;
  Motion& motion_;
  Twin& twin_;

  std::uint64_t timeliness_failures_ = 0;
  std::uint64_t ignored_commands_ = 0;
  std::uint64_t refused_requests_ = 0;
  std::optional<Clock::time_point> rt_mode_entered_;
  std::optional<Clock::time_point> last_rt_command_;
  std::optional<Clock::time_point> last_heartbeat_;
  std::uint64_t heartbeats_ = 0;
  std::optional<MultiContact> multi_contact_;  // none: zeros, one per joint
};

}  // namespace korvo::sim
