// The texts korvo-sim's live view sends to the page: JSON, written here without a parser since
// the view only ever writes it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "msgs/qel_msg.hpp"
#include "sim/host/telemetry.hpp"
#include "sim/model/robot_model.hpp"

namespace korvo::sim::view {

// `text` as a JSON string, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

struct RobotEntry {
  std::string serial;
  const RobotModel* model;
};

// {"robots":[{"serial":...,"model":...,"joints":[...],"arms":n}, ...]}
std::string RobotsJson(const std::vector<RobotEntry>& robots);

// {"type":"frame","serial":...,"t":...,"mode":...,"status":...,"operational":...,
//  "system_state":...,"safety_state":...,"q":[...],"q_d":[...],"tau":[...],"wrench":[[...]],
//  "late":n}; `t` in seconds since `epoch`. A value that is not finite is written as null.
std::string FrameJson(const std::string& serial, const CycleFrame& frame,
                      std::chrono::steady_clock::time_point epoch);

// {"type":"event","serial":...,"t":...,"level":n,"id":n,"description":...}
std::string EventJson(const std::string& serial, std::chrono::steady_clock::time_point time,
                      const zenoh_msgs::qel_msg::EventLog& event,
                      std::chrono::steady_clock::time_point epoch);

}  // namespace korvo::sim::view
