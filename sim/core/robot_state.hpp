// The state every part of the simulated robot reads: versions, modes, safety and system states,
// brakes, faults and the E-stop, the I/O ports, the joints with their limits, and the events
// raised. Plain data: the robot's lock guards it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvo/vyr/enums.hpp"
#include "msgs/qel_msg.hpp"
#include "sim/core/sim_types.hpp"

namespace korvo::sim {

struct RobotState {
  using Clock = std::chrono::steady_clock;

  std::string vyr_version = "v2.1";
  std::string qel_version = "v2.1";
  std::string software_version = "v2.1.0-sim";

  vyr::Mode mode = vyr::Mode::IDLE;
  std::int16_t safety = safety::kCat1Stop;
  std::uint16_t system = system_state::kStoppedExternalAuto;
  bool estop_released = true;
  bool brakes_engaged = true;
  bool fault_active = false;
  bool fault_critical = false;
  bool fault_clearable = true;
  std::optional<Clock::time_point> brakes_released_at;  // servo-on in progress
  std::array<bool, 20> digital_outputs{};
  std::array<bool, 20> digital_inputs{};
  bool enabling_device_on = false;
  std::array<bool, 8> safety_inputs{};
  Clock::time_point now{};  // of the last step
  // On simulated time the robot's clock is the time of its last step: it advances only when the
  // robot is stepped. In lockstep, by exactly one control cycle per step, so that the same inputs
  // give the same states bit for bit.
  bool simulated_time = false;
  bool lockstep = false;
  std::uint64_t cycle = 0;  // steps taken
  // Where simulated time starts: any time but the zero that marks a robot never stepped.
  static constexpr Clock::time_point kLockstepStart{std::chrono::hours(1)};

  // The robot's time: the wall clock, or on simulated time the time of the last step.
  Clock::time_point Now() const { return simulated_time ? now : Clock::now(); }

  // Full-DoF joint limits; the velocity limits of the reduced safety state beside the normal ones.
  std::vector<double> q_min, q_max, dq_max, dq_max_reduced, tau_max;
  std::vector<double> q, dq, ddq, tau;   // measured
  std::vector<double> q_d, dq_d, tau_d;  // desired

  std::vector<zenoh_msgs::qel_msg::EventLog> events;  // raised since they were last taken

  void Event(std::uint16_t level, std::int32_t id, const std::string& description,
             const std::string& consequences = "", const std::string& causes = "",
             const std::string& actions = "") {
    events.push_back({level, id, description, consequences, causes, actions});
  }
  // Safety NORMAL or REDUCED, no fault, and a system state that lets the robot work.
  bool Operational() const {
    return (safety == safety::kNormal || safety == safety::kReduced) && !fault_active &&
           (system == system_state::kStoppedExternalAuto ||
            system == system_state::kWorkingExternalAuto);
  }
  bool AllStopped() const {
    return std::all_of(dq.begin(), dq.end(), [](double v) { return std::abs(v) <= 0.017; });
  }
  // The modes whose joints track streamed positions (with the velocities streamed with them).
  static bool TracksStreamedPositions(vyr::Mode m) {
    return m == vyr::Mode::RT_JOINT_POSITION || m == vyr::Mode::RT_JOINT_IMPEDANCE ||
           m == vyr::Mode::RT_CARTESIAN_MOTION_FORCE;
  }
  static bool IsRealtime(vyr::Mode m) {
    return m == vyr::Mode::RT_JOINT_TORQUE || m == vyr::Mode::RT_JOINT_IMPEDANCE ||
           m == vyr::Mode::RT_JOINT_POSITION || m == vyr::Mode::RT_CARTESIAN_MOTION_FORCE;
  }
};

}  // namespace korvo::sim
