// What the robot receives on its streams: motion commands, with their timeliness, and heartbeats.
#include <algorithm>
#include <cmath>

#include "sim/core/sim_robot_support.hpp"
#include "sim/host/input_limits.hpp"
#include "sim/streams/streams.hpp"

namespace korvo::sim {

using namespace robot_support;

namespace {

// A real-time command arriving later than this after the previous one counts as late.
constexpr auto kLateCommand = std::chrono::milliseconds(3);
// Real-time motion stops when the heartbeat has been silent this long.
constexpr auto kHeartbeatLimit = std::chrono::milliseconds(200);

}  // namespace

Streams::Streams(RobotState& state, const RobotModel& model, Services& services, Motion& motion,
                 Twin& twin)
    : state_(state), model_(model), services_(services), motion_(motion), twin_(twin) {}

void Streams::Enter(vyr::Mode mode) {
  rt_mode_entered_.reset();
  if (RobotState::IsRealtime(mode)) rt_mode_entered_ = state_.Now();
  last_rt_command_.reset();
}

void Streams::Stop() {
  rt_mode_entered_.reset();
  last_rt_command_.reset();
}

bool Streams::HeartbeatLost(Clock::time_point now) const {
  return RobotState::IsRealtime(state_.mode) && rt_mode_entered_ &&
         now - *rt_mode_entered_ > kHeartbeatLimit &&
         (!last_heartbeat_ || now - *last_heartbeat_ > kHeartbeatLimit);
}

void Streams::OnHeartbeat(Clock::time_point now) {
  ++heartbeats_;
  // In lockstep the commands are the client's sign of life (see OnCommands): heartbeats come at
  // wall-clock times, which would make the robot's states depend on the machine's timing.
  if (!state_.lockstep) last_heartbeat_ = now;
}

void Streams::RefuseOversized(const std::string& server, std::uint16_t op_code) {
  ++refused_requests_;
  state_.Event(kWarning, 1800,
               "Request refused: " + server + " operation [" + std::to_string(op_code) +
                   "] carries more than the robot accepts",
               "Operation not carried out",
               "A client sent containers or texts beyond the robot's limits", "Check the client");
}

void Streams::SetMultiContact(std::vector<std::array<double, 3>> forces,
                              std::vector<std::array<double, 3>> positions) {
  multi_contact_ = MultiContact{std::move(forces), std::move(positions)};
}

CommandOutcome Streams::OnCommands(const vyr_msg::MotionCommands& commands, Clock::time_point now) {
  auto& s = state_;
  // In lockstep a command takes effect at the robot's time, whenever it arrives; a replay gives
  // each its recorded time.
  if (s.lockstep) now = s.now;
  CommandOutcome outcome{CommandVerdict::kIgnored, s.mode, s.cycle, now};
  if (!WithinLimits(commands)) {
    ++ignored_commands_;
    outcome.verdict = CommandVerdict::kOversized;
    return outcome;
  }
  // Executed once any group's target is set.
  const auto executed = [&] { outcome.verdict = CommandVerdict::kExecuted; };
  // A group's command holding a value that is not a number moves nothing: it is ignored, and the
  // message counted once.
  bool counted = false;
  const auto ignore = [&] {
    if (!counted) ++ignored_commands_;
    counted = true;
  };
  // In lockstep commands are timed in simulated time, and each one shows that the client is
  // alive: time only runs while it sends them, or while a test steps the robot.
  if (s.lockstep) last_heartbeat_ = now;
  if (RobotState::IsRealtime(s.mode)) {
    if (last_rt_command_ && now - *last_rt_command_ > kLateCommand) ++timeliness_failures_;
    last_rt_command_ = now;
  }
  const auto& groups = commands.joint_groups;
  const auto exists = [&](std::uint16_t g) {
    return model_.groups().count(static_cast<JointGroup>(g)) > 0;
  };
  switch (s.mode) {
    case Mode::RT_JOINT_TORQUE:
    case Mode::RT_JOINT_POSITION:
    case Mode::RT_JOINT_IMPEDANCE:
    case Mode::NRT_JOINT_POSITION:
    case Mode::NRT_JOINT_IMPEDANCE:
      for (std::size_t i = 0; i < groups.size() && i < commands.joint_commands.size(); ++i) {
        if (!exists(groups[i])) continue;
        const auto [start, n] = model_.groups().at(static_cast<JointGroup>(groups[i]));
        const auto& c = commands.joint_commands[i];
        if (!AllFinite(c.tau_d) || !AllFinite(c.q_d) || !AllFinite(c.dq_d) ||
            !AllFinite(c.dq_max) || !AllFinite(c.ddq_max) ||
            !std::isfinite(c.friction_comp_scale)) {
          ignore();
          continue;
        }
        if (s.mode == Mode::RT_JOINT_TORQUE) {
          if (c.tau_d.size() != n) continue;
          for (unsigned j = 0; j < n; ++j) s.tau_d[start + j] = c.tau_d[j];
          twin_.SetTorqueOptions({!c.disable_gravity_comp, !c.disable_soft_limits,
                                  std::clamp<double>(c.friction_comp_scale, 0.0, 100.0)});
          executed();
        } else if (s.mode == Mode::RT_JOINT_POSITION || s.mode == Mode::RT_JOINT_IMPEDANCE) {
          if (c.q_d.size() != n) continue;
          for (unsigned j = 0; j < n; ++j) {
            s.q_d[start + j] = std::clamp<double>(c.q_d[j], s.q_min[start + j], s.q_max[start + j]);
            s.dq_d[start + j] = j < c.dq_d.size() ? c.dq_d[j] : 0.0;
          }
          executed();
        } else {
          if (c.q_d.size() != n) continue;
          std::vector<double> q = s.q;
          for (unsigned j = 0; j < n; ++j) q[start + j] = c.q_d[j];
          motion_.SetTarget(groups[i], q, 1.0);
          for (unsigned j = 0; j < n; ++j) {
            std::optional<double> dq_max, ddq_max;
            if (j < c.dq_max.size()) dq_max = c.dq_max[j];
            if (j < c.ddq_max.size()) ddq_max = c.ddq_max[j];
            motion_.LimitTarget(start + j, dq_max, ddq_max);
          }
          executed();
        }
      }
      break;
    case Mode::RT_CARTESIAN_MOTION_FORCE:
    case Mode::NRT_CARTESIAN_MOTION_FORCE:
    case Mode::NRT_SUPER_PRIMITIVE: {
      auto& targets = motion_.cartesian_targets();
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto g = groups[i];
        if ((g != kArm1 && g != kArm2) || !exists(g)) continue;
        std::array<double, 7> pose{};
        if (i < commands.cartesian_commands.size()) {
          const auto& c = commands.cartesian_commands[i];
          if (!AllFinite(c.pose_d) || !AllFinite(c.twist_d) || !AllFinite(c.wrench_d)) {
            ignore();
            continue;
          }
          std::copy(c.pose_d.begin(), c.pose_d.end(), pose.begin());
          targets[g] = c;
          executed();
        } else if (i < commands.waypoint_commands.size() &&
                   !commands.waypoint_commands[i].empty()) {
          // Multi-waypoint motion: stage 1 moves to the last waypoint.
          const auto& c = commands.waypoint_commands[i].back();
          if (!AllFinite(c.pose_d) || !AllFinite(c.twist_d) || !AllFinite(c.wrench_d)) {
            ignore();
            continue;
          }
          std::copy(c.pose_d.begin(), c.pose_d.end(), pose.begin());
          targets[g] = c;
          executed();
        } else {
          continue;
        }
        const auto solved = motion_.PostureFor(g, pose);
        if (!solved) continue;
        if (s.mode == Mode::RT_CARTESIAN_MOTION_FORCE) {
          s.q_d = *solved;
        } else {
          motion_.SetTarget(g, *solved, 1.0);
        }
      }
      break;
    }
    default:
      break;  // commands in other modes are ignored
  }
  return outcome;
}

}  // namespace korvo::sim
