/*
 * Read-only queries of the connected robot, each forwarding to the client's realtime states
 * subscription, data stream, event log or operations RPC, with a few deriving a verdict from those
 * values. On a lite instance the mode comes from an RPC; otherwise it comes from the realtime
 * states subscription. stopped and all_stopped build on states, and operational and
 * NotOperationalText build on operational_status. Nothing is cached, so every call reads the
 * client again.
 */
#include <cmath>

#include "common/operational_status.hpp"
#include "korvo/vyr/name_tables.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

// A joint moves when its motor-side velocity exceeds this, rad/s.
constexpr double kStoppedThreshold = 0.017;

}  // namespace

bool Robot::Impl::connected() const { return client->connected(); }

Mode Robot::Impl::mode() const {
  if (lite_) {
    Mode mode = Mode::UNKNOWN;
    // A failed request gives UNKNOWN rather than throwing, so a caller that compares against a
    // mode only sees a mismatch.
    if (!client->operations_rpc().GetMode(mode).ok()) return Mode::UNKNOWN;
    return mode;
  }
  return static_cast<Mode>(client->realtime_states_sub().mode());
}

std::map<JointGroup, RobotStates> Robot::Impl::states() const {
  return client->qel_data_stream().states(info_.all_groups, start_ids, info_.DoF);
}

std::map<JointGroup, RobotActions> Robot::Impl::actions() const {
  return client->qel_data_stream().actions(info_.all_groups, start_ids, info_.DoF);
}

// A group counts as stopped only when every joint's |dtheta| is at most 0.017 rad/s: one joint at
// 0.02 marks the whole group as moving. A group with no dtheta values counts as stopped.
std::map<JointGroup, bool> Robot::Impl::stopped() const {
  std::map<JointGroup, bool> result;
  for (const auto& [g, s] : states()) {
    result[g] = true;
    for (const double v : s.dtheta) {
      if (std::abs(v) > kStoppedThreshold) result[g] = false;
    }
  }
  return result;
}

// Returns true when no group moves, which includes the case where states() reports no groups at
// all.
bool Robot::Impl::all_stopped() const {
  for (const auto& [g, still] : stopped()) {
    if (!still) return false;
  }
  return true;
}

OperationalStatus Robot::Impl::operational_status() const {
  const auto status = client->qel_data_stream().safety_status();
  return vyr_impl::OperationalStatusOf(status.safety_state, status.system_state,
                                       status.estop_released);
}

bool Robot::Impl::operational() const {
  const auto status = operational_status();
  // READY and IN_REDUCED_STATE both count as operational; every other status does not.
  return status == OperationalStatus::READY || status == OperationalStatus::IN_REDUCED_STATE;
}

std::string Robot::Impl::NotOperationalText() const {
  // kOpStatusNames.at throws std::out_of_range for a status that has no name in the table.
  return "Robot is not operational: " + kOpStatusNames.at(operational_status());
}

bool Robot::Impl::busy() const { return client->realtime_states_sub().busy(); }

bool Robot::Impl::fault() const {
  const auto s = client->qel_data_stream().system_state();
  return s == 13 || s == 14 || s == 15;
}

bool Robot::Impl::reduced() const { return client->qel_data_stream().safety_state() == 10; }
bool Robot::Impl::recovery() const { return client->qel_data_stream().safety_state() == 9; }
bool Robot::Impl::estop_released() const { return client->qel_data_stream().estop_released(); }
bool Robot::Impl::enabling_device_on() const {
  return client->qel_data_stream().enabling_device_on();
}
bool Robot::Impl::reached_timeliness_failure_limit() const { return client->timeliness_failed(); }
std::vector<RobotEvent> Robot::Impl::event_log() const { return client->qel_log_event().events(); }
std::array<bool, kIOPorts> Robot::Impl::digital_inputs() const {
  return client->qel_data_stream().digital_inputs();
}
std::array<bool, kIOPorts> Robot::Impl::digital_outputs() const {
  return client->qel_data_stream().digital_outputs();
}

}  // namespace korvo::vyr
