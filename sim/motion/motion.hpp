// The robot's motion: discrete joint targets approached by the jerk-limited motion generator,
// primitives and plans with their states, the Cartesian targets commanded, and the interruption a
// test arms for a primitive. A part of SimRobot: it acts on the robot's state under the robot's
// lock and never locks itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "msgs/vyr_msg.hpp"
#include "sim/core/robot_state.hpp"
#include "sim/core/sim_types.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/motion/motion_generator.hpp"
#include "sim/services/services.hpp"

namespace korvo::sim {

class Motion {
 public:
  using Clock = std::chrono::steady_clock;
  using Request = zenoh_msgs::vyr_msg::RPCRequest;
  using Reply = zenoh_msgs::vyr_msg::RPCReply;

  Motion(RobotState& state, const RobotModel& model, Services& services);

  // The operations of plans and primitives (velocity scale, execution, listing, pause, resume,
  // stop, breakpoints).
  static bool Handles(std::uint16_t op_code);
  // Answers one of them into `reply`; false when the robot refuses it.
  bool Handle(const Request& request, Reply& reply);
  // The texts of the QEL primitive-state and plan-info operations.
  std::vector<std::string> PrimitiveStateTexts();
  std::vector<std::string> PlanInfoTexts() const;
  // A plan or an unfinished primitive is running.
  bool busy() const;

  // Entering a mode from IDLE: nothing is targeted, primitives are forgotten.
  void Enter();
  // Leaving every mode for IDLE: plans stop, unfinished primitives are aborted (with an event).
  void Stop(const std::string& why);
  // Primitives and plans advance to `now`: reached targets, finished calibrations and plans, the
  // next posture of a plan. `physical`: the twin moves the joints, and the motion generator's own
  // trajectory tells whether a target is reached.
  void StepTasks(Clock::time_point now, bool physical);
  // The kinematic motion of the joints in the robot's state: streamed positions taken as they
  // come, torque driving a damped unit inertia, discrete targets approached by the generator.
  void KinematicStep(double dt);
  // An armed interruption whose time has come, once.
  std::optional<Interruption> TakeDueInterruption(Clock::time_point now);

  // A discrete target for `group`'s joints (clamped to their limits) at `speed_scale` of their
  // velocity limits.
  void SetTarget(std::uint16_t group, const std::vector<double>& q, double speed_scale);
  // A streamed target's speed and acceleration limits for joint `j` (positive values only).
  void LimitTarget(std::size_t j, std::optional<double> dq_max, std::optional<double> ddq_max);
  // The posture that puts the TCP of `arm` at `pose` [x, y, z, qw, qx, qy, qz], solved from the
  // current one; none for a pose out of reach or not finite.
  std::optional<std::vector<double>> PostureFor(std::uint16_t arm,
                                                const std::array<double, 7>& pose) const;
  // The Cartesian commands last received per arm.
  std::map<std::uint16_t, zenoh_msgs::vyr_msg::CartesianCommand>& cartesian_targets() {
    return cartesian_d_;
  }
  const std::map<std::uint16_t, zenoh_msgs::vyr_msg::CartesianCommand>& cartesian_targets() const {
    return cartesian_d_;
  }
  // The motion generator's own trajectory, which the twin's controllers track.
  std::vector<double>& generator_q() { return generator_q_; }
  std::vector<double>& generator_dq() { return generator_dq_; }
  // The trajectory starts again from where the joints are.
  void RestartGenerator();
  // Everything targeted is where the joints are now (after the joints were moved or reset).
  void HoldHere();

  // ---- test controls ----
  // Full DoF, else std::invalid_argument.
  void SetJointPositions(const std::vector<double>& q);
  void SetPlans(const std::vector<std::string>& plans) { plans_ = plans; }
  // While stalled, discrete targets (primitives, plans, non-real-time joint commands) are not
  // approached: the joints hold still until released or interrupted.
  void Stall(bool stalled) { stalled_ = stalled; }
  // The next `count` primitive-state replies carry an empty entry, as a glitching robot does.
  void CorruptPrimitiveStates(int count) { corrupt_primitive_states_ = count; }
  // Primitive states report reachedTarget as `text` from now on (std::nullopt: as it is).
  void ReportReachedTargetAs(std::optional<std::string> text) {
    reached_target_text_ = std::move(text);
  }
  // Armed once: `after_seconds` after the next primitive `name` starts (whether or not it is still
  // running then), the robot raises a minor, clearable fault or presses the E-stop. Replaces an
  // interruption armed before. std::invalid_argument for a negative or non-finite time, or one
  // above a day.
  void InterruptNextPrimitive(const std::string& name, double after_seconds, Interruption kind);

 private:
  // A running plan: it walks through postures around the home posture.
  struct PlanRun {
    std::string name;
    std::vector<std::vector<double>> waypoints;  // full-DoF postures
    std::size_t next = 0;
    bool paused = false;
    bool waiting_for_step = false;
    Clock::time_point started;
    // Payload calibrations hold the arms still for the calibration time: whether the tool is
    // mounted, and when the calibration is done.
    std::optional<bool> calibration;
    Clock::time_point ends;
  };
  // A primitive running (or finished) on one single-arm group. Most end at their target; a
  // torque-sensor calibration ends at a time.
  struct PrimitiveRun {
    std::string name;
    Clock::time_point started;
    double time_period = 0.0;
    bool reached = false;
    bool aborted = false;  // cut short by IDLE: never reached, no longer busy
    std::optional<Clock::time_point> ends{};
  };
  // An interruption armed for the next start of primitive `name`.
  struct ArmedInterruption {
    std::string name;
    std::chrono::nanoseconds after;
    Interruption kind;
    std::optional<Clock::time_point> started;
  };

  bool ExecutePrimitives(const Request& request);
  bool ExecutePlan(const Request& request);
  bool AtTarget(bool physical) const;

  RobotState& state_;
  const RobotModel& model_;
  Services& services_;

  std::vector<double> target_;  // discrete joint target, full DoF
  std::vector<double> target_dq_max_, target_ddq_max_;
  bool has_target_ = false;
  bool stalled_ = false;
  std::map<std::uint16_t, zenoh_msgs::vyr_msg::CartesianCommand> cartesian_d_;
  std::vector<double> generator_q_, generator_dq_;  // the motion generator's own state
  MotionGenerator generator_;                       // jerk-limited approach of discrete targets
  std::vector<MotionLimits> limits_;

  unsigned velocity_scale_ = 100;
  bool breakpoint_mode_ = false;
  std::vector<std::string> plans_;
  std::optional<PlanRun> plan_;
  std::string last_plan_;
  std::map<std::uint16_t, PrimitiveRun> primitives_;
  int corrupt_primitive_states_ = 0;
  std::optional<std::string> reached_target_text_;
  std::optional<ArmedInterruption> interruption_;
};

}  // namespace korvo::sim
