// What a hosted robot did, cycle by cycle, for the observers of korvo-sim: the live view and the
// recorder. RobotHost hands every control cycle, command arrival and event to its sinks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "msgs/qel_msg.hpp"
#include "msgs/vyr_msg.hpp"

namespace korvo::sim {

// One control cycle of one robot, as its streams published it. Vectors are full DoF, one wrench
// per arm (at the TCP, in TCP axes).
struct CycleFrame {
  std::chrono::steady_clock::time_point time;
  std::uint16_t mode = 0;
  std::uint16_t system_state = 0;
  std::int16_t safety_state = 0;
  bool estop_released = false;
  std::vector<float> q, dq, tau;
  std::vector<float> q_d, dq_d, tau_d;
  std::vector<std::array<float, 6>> tcp_wrench;
  std::uint32_t commands = 0;  // commands received since the cycle before
  std::uint64_t late_commands = 0;
  std::uint64_t cycle = 0;  // steps the robot has taken
};

// `frame` filled with one cycle's published messages (all but the commands counted).
void FillCycleFrame(CycleFrame& frame, std::chrono::steady_clock::time_point time,
                    std::uint64_t cycle, const zenoh_msgs::vyr_msg::RealtimeStates& states,
                    const zenoh_msgs::qel_msg::AllBasicStreamData& basic,
                    const zenoh_msgs::qel_msg::AllExtraStreamData& extra);

// What reached the robot from outside and changed what it does, in the order it took effect:
// what a replay gives the robot again. One of the messages is set, after its kind.
struct RobotInput {
  enum class Kind : std::uint8_t {
    kCommands = 1,
    kVyrRequest = 2,
    kQelRequest = 3,
    kHeartbeat = 4
  };
  Kind kind = Kind::kCommands;
  std::uint64_t cycle = 0;                     // steps the robot had taken when it took effect
  std::chrono::steady_clock::time_point time;  // the robot's time then
  std::shared_ptr<const zenoh_msgs::vyr_msg::MotionCommands> commands;
  std::shared_ptr<const zenoh_msgs::vyr_msg::RPCRequest> vyr;
  std::shared_ptr<const zenoh_msgs::qel_msg::RPCRequest> qel;
};

// Called on the simulator's loop thread (OnCycle, OnEvent) and on zenoh's (OnCommand, OnInput):
// each call must return within a small part of a 1 kHz cycle, so sinks copy and leave the work to
// threads of their own.
class TelemetrySink {
 public:
  virtual ~TelemetrySink() = default;
  virtual void OnCycle(const CycleFrame& frame) = 0;
  virtual void OnEvent(std::chrono::steady_clock::time_point time,
                       const zenoh_msgs::qel_msg::EventLog& event) = 0;
  virtual void OnCommand(std::chrono::steady_clock::time_point arrival) = 0;
  virtual void OnInput(const RobotInput&) {}
};

}  // namespace korvo::sim
