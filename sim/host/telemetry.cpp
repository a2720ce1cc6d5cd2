/*
 * Copies one cycle's published states, basic and extra stream data into a CycleFrame, leaving the
 * commands count for the caller to set.
 */
#include "sim/host/telemetry.hpp"

namespace korvo::sim {

void FillCycleFrame(CycleFrame& frame, std::chrono::steady_clock::time_point time,
                    std::uint64_t cycle, const zenoh_msgs::vyr_msg::RealtimeStates& states,
                    const zenoh_msgs::qel_msg::AllBasicStreamData& basic,
                    const zenoh_msgs::qel_msg::AllExtraStreamData& extra) {
  frame.time = time;
  frame.cycle = cycle;
  frame.mode = states.mode;
  frame.system_state = basic.system_state;
  frame.safety_state = basic.safety_state;
  frame.estop_released = basic.estop_released;
  frame.q = basic.q;
  frame.dq = basic.dq;
  frame.tau = basic.tau;
  frame.q_d = extra.q_d;
  frame.dq_d = extra.dq_d;
  frame.tau_d = extra.tau_d;
  // Resizing lets the frame's storage be reused across cycles and gives one wrench per entry of
  // cartesian_data, so the frame follows the current number of arms.
  frame.tcp_wrench.resize(basic.cartesian_data.size());
  for (std::size_t i = 0; i < basic.cartesian_data.size(); ++i) {
    frame.tcp_wrench[i] = basic.cartesian_data[i].tcp_wrench_local;
  }
  frame.late_commands = states.timeliness_failure_count;
}

}  // namespace korvo::sim
