// One simulated robot: a small core (modes, servo-on and brakes, faults and the E-stop, the
// dispatch of the VYR and QEL operations, the 1 kHz step) that owns typed parts, each with its
// own state: the motion, the physical twin, the streams and the robot-side services. Pure logic
// without any network: RobotHost connects it to zenoh.
//
// Thread-safe: requests, commands and heartbeats arrive on zenoh's threads, Step runs on the
// simulator's loop thread and test controls on the caller's. One lock guards the state and the
// parts; a part is reached under it through its accessor (`robot.motion()->Stall(true)`). The
// file store and the global variables lock themselves and are reached without it, so that a
// transfer never holds the robot's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvo/vyr/enums.hpp"
#include "msgs/qel_msg.hpp"
#include "msgs/vyr_msg.hpp"
#include "sim/core/locked.hpp"
#include "sim/core/robot_state.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/motion/motion.hpp"
#include "sim/physics/twin.hpp"
#include "sim/services/file_store.hpp"
#include "sim/services/global_variables.hpp"
#include "sim/services/services.hpp"
#include "sim/streams/streams.hpp"

namespace korvo::sim {

class SimRobot {
 public:
  using Clock = std::chrono::steady_clock;

  SimRobot(std::string serial, RobotModel model);

  const std::string& serial() const { return serial_; }
  const RobotModel& model() const { return model_; }

  // ---- the robot side of the protocol (commands and heartbeats arrive through streams()) ----
  zenoh_msgs::vyr_msg::RPCReply HandleVyr(const zenoh_msgs::vyr_msg::RPCRequest& request);
  // The same for a request held in shared ownership: an uploaded file shares its bytes.
  zenoh_msgs::vyr_msg::RPCReply HandleVyr(
      const std::shared_ptr<const zenoh_msgs::vyr_msg::RPCRequest>& request);
  zenoh_msgs::qel_msg::RPCReply HandleQel(const zenoh_msgs::qel_msg::RPCRequest& request);
  // Advances the simulation to `now` (called every millisecond).
  void Step(Clock::time_point now);
  // From now on the robot runs in lockstep: its time is simulated, starting at `start`, after
  // `cycle` steps taken, and advances only by StepCycle. Called before the robot is first stepped.
  void RunInLockstep(Clock::time_point start = RobotState::kLockstepStart, std::uint64_t cycle = 0);
  // From now on the robot's clock is simulated, starting at `start`, after `cycle` steps taken:
  // it advances by Step only, by whatever Step is given (a replay of a run in real time).
  void RunOnSimulatedTime(Clock::time_point start, std::uint64_t cycle);
  // In lockstep: one control cycle, exactly 1 ms of simulated time. std::logic_error otherwise.
  void StepCycle();
  // Events raised since the last call, oldest first.
  std::vector<zenoh_msgs::qel_msg::EventLog> TakeEvents();

  // ---- test controls of the core ----
  void SetSafetyState(std::int16_t state);
  void SetSystemState(std::uint16_t state);
  void PressEstop(bool pressed);
  // A minor fault (cleared by ClearFault) or a critical one; `clearable` false keeps it active.
  void RaiseFault(bool critical, bool clearable = true);
  // Skips servo-on: brakes released, safety NORMAL, ready to operate.
  void MakeReady();
  // Full-DoF vectors; std::invalid_argument for another length. The reduced-state velocity limits
  // follow at 0.6 times dq_max.
  void SetJointLimits(const std::vector<double>& q_min, const std::vector<double>& q_max,
                      const std::vector<double>& dq_max, const std::vector<double>& tau_max);
  // Operations 6 and 10 report `dof` joints for `group` from its start from now on, as a robot
  // with another arm would (joints beyond the model's with the limits of its last joint, as a
  // robot that lies about its size would); motion keeps the model's layout. std::invalid_argument
  // for a group the robot does not have or more than kMaxReportedDoF joints.
  static constexpr unsigned kMaxReportedDoF = 1 << 16;
  void ReportGroupDoF(vyr::JointGroup group, unsigned dof);
  // Applies every pending safety limit (operation 6 reports them from now on), forgets them and
  // returns to IDLE. The robot stays hosted and connected.
  void Reboot();
  // Leaves the recovery state a joint position limit put the robot in, as the robot's
  // programming environment does: joints at or beyond a limit move half a degree back inside,
  // safety NORMAL. Nothing happens outside the recovery state.
  void Recover();

  // ---- the parts, under the robot's lock while the handle lives ----
  Locked<RobotState> state() { return {mutex_, state_}; }
  Locked<const RobotState> state() const { return {mutex_, state_}; }
  Locked<Motion> motion() { return {mutex_, motion_}; }
  Locked<const Motion> motion() const { return {mutex_, motion_}; }
  Locked<Twin> twin() { return {mutex_, twin_}; }
  Locked<const Twin> twin() const { return {mutex_, twin_}; }
  Locked<Streams> streams() { return {mutex_, streams_}; }
  Locked<const Streams> streams() const { return {mutex_, streams_}; }
  Locked<Services> services() { return {mutex_, services_}; }
  Locked<const Services> services() const { return {mutex_, services_}; }
  // These lock themselves: never reached under the robot's lock.
  FileStore& files() { return files_; }
  const FileStore& files() const { return files_; }
  GlobalVariables& globals() { return globals_; }
  const GlobalVariables& globals() const { return globals_; }

 private:
  using VyrReply = zenoh_msgs::vyr_msg::RPCReply;
  using VyrRequest = zenoh_msgs::vyr_msg::RPCRequest;

  // Leaves every mode for IDLE: plans stop, unfinished primitives are aborted.
  void EnterIdle(const std::string& why);
  void EnterFault(bool critical, bool clearable);
  void EnterFault(bool critical, bool clearable, std::int32_t id, const std::string& description,
                  const std::string& causes);
  // A joint reached its position limit: IDLE in the recovery state, which servo-on cannot leave.
  void EnterRecovery(const std::string& joint);
  void EnterEstop();

  bool ServoOn();
  bool ClearFault();
  bool SetMode(std::int32_t mode);
  bool Brake(bool engage);
  bool JointLimits(const VyrRequest& request, VyrReply& reply) const;
  bool DigitalOutputs(const VyrRequest& request);
  // Called without the lock: takes it to check the request and copy the state, solves outside.
  bool Reachability(const VyrRequest& request, VyrReply& reply) const;
  // One step of the joints, guarded: a step that leaves any joint value not finite is undone (the
  // joints stay where they were, at rest, the twin starts afresh) and raises a fault, so that no
  // value a peer sends can make the robot publish or keep a state that is not a number.
  void StepJoints(double dt);
  void AdvanceJoints(double dt);
  bool GroupExists(std::uint16_t group) const;
  std::pair<int, unsigned> Layout(std::uint16_t group) const;
  // The layout operations 6 and 10 report: the model's, or what ReportGroupDoF set.
  std::pair<int, unsigned> ReportedLayout(std::uint16_t group) const;

  const std::string serial_;
  const RobotModel model_;

  mutable std::recursive_mutex mutex_;  // recursive: see Locked
  RobotState state_;
  Services services_;
  Motion motion_;
  Twin twin_;
  Streams streams_;
  std::map<std::uint16_t, unsigned> reported_dof_;
  std::vector<double> q_before_step_;  // where the joints were before the step being taken
  GlobalVariables globals_;            // locks itself
  FileStore files_;                    // locks itself; never touched under mutex_
};

}  // namespace korvo::sim
