// The robot's core: its state and modes, servo-on, brakes, faults and the E-stop, the dispatch
// of the operation codes to the services, and the simulation step.
#include "sim/sim_robot.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include "korvo/vyr/name_tables.hpp"
#include "sim/manipulability.hpp"
#include "sim/stl_mesh.hpp"

#include "msgs/operations.hpp"
#include "sim/sim_robot_support.hpp"

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;
namespace qel_op = zenoh_msgs::qel_op;

using namespace robot_support;

namespace {

// Servo-on puts the brakes' release this far ahead of the call; Step ends the release once its
// time point has passed.
constexpr auto kServoOnTime = std::chrono::milliseconds(500);
// A real-time mode gets this long after it is entered before a heartbeat is needed, and from then
// on no gap between heartbeats may exceed it: a mode entered at t with its last heartbeat at t +
// 50 ms falls back to IDLE at the first step after t + 250 ms.
constexpr auto kHeartbeatLimit = std::chrono::milliseconds(200);
// Step divides a late cycle into steps no longer than this, so dt = 0.0035 s becomes four steps of
// 0.000875 s.
constexpr double kCycle = 0.001;  // s, the control cycle the joints are stepped by

}  // namespace

// The members are built in their declared order, so serial_ and model_ are ready before devices_,
// tools_, safety_settings_ and files_ read them.
SimRobot::SimRobot(std::string serial, RobotModel model)
    : serial_(std::move(serial)),
      model_(std::move(model)),
      devices_(model_.arms()),
      tools_(model_.arms()),
      safety_settings_(model_),
      files_(serial_ + ".urdf", model_.urdf(), CollisionMeshes(model_.tree())) {
  // Limits and home positions are taken joint by joint in the model's order; the reduced velocity
  // limit of each joint is kReducedVelocityRatio times its normal one.
  const unsigned n = model_.full_dof();
  for (const auto& j : model_.joints()) {
    q_min_.push_back(j.q_min);
    q_max_.push_back(j.q_max);
    dq_max_.push_back(j.dq_max);
    dq_max_reduced_.push_back(kReducedVelocityRatio * j.dq_max);
    tau_max_.push_back(j.tau_max);
    q_.push_back(j.home);
  }
  dq_.assign(n, 0.0);
  ddq_.assign(n, 0.0);
  tau_.assign(n, 0.0);
  // The desired positions and the discrete target start at the home posture with zero velocity and
  // torque, so a fresh robot holds still at home.
  q_d_ = q_;
  dq_d_.assign(n, 0.0);
  tau_d_.assign(n, 0.0);
  target_ = q_;
  target_dq_max_ = dq_max_;
  for (const auto& j : model_.joints()) target_ddq_max_.push_back(j.ddq_max);
  plans_ = {"PLAN-PickAndPlace", "PLAN-Inspection", "PLAN-ToolDynCaliWithTool-VYR",
            "PLAN-ToolDynCaliNoTool-VYR"};
  // Every safety input reads true until a test sets them.
  safety_inputs_.fill(true);
}

bool SimRobot::GroupExists(std::uint16_t group) const {
  // Callers check this before Layout, whose map lookup with at throws std::out_of_range for a
  // group the model lacks.
  return model_.groups().count(static_cast<JointGroup>(group)) > 0;
}

std::pair<int, unsigned> SimRobot::Layout(std::uint16_t group) const {
  return model_.groups().at(static_cast<JointGroup>(group));
}

// Only the joint count can be overridden; the start index always stays the model's.
std::pair<int, unsigned> SimRobot::ReportedLayout(std::uint16_t group) const {
  auto layout = Layout(group);
  const auto reported = reported_dof_.find(group);
  if (reported != reported_dof_.end()) layout.second = reported->second;
  return layout;
}

bool SimRobot::IsRealtime(Mode m) const {
  return m == Mode::RT_JOINT_TORQUE || m == Mode::RT_JOINT_IMPEDANCE ||
         m == Mode::RT_JOINT_POSITION || m == Mode::RT_CARTESIAN_MOTION_FORCE;
}

bool SimRobot::Operational() const {
  return (safety_ == safety::kNormal || safety_ == safety::kReduced) && !fault_active_ &&
         (system_ == system_state::kStoppedExternalAuto ||
          system_ == system_state::kWorkingExternalAuto);
}

// True when no joint is faster than 0.017 in magnitude; a robot without joints counts as stopped,
// since all_of holds on an empty range.
bool SimRobot::AllStopped() const {
  return std::all_of(dq_.begin(), dq_.end(), [](double v) { return std::abs(v) <= 0.017; });
}

void SimRobot::Event(std::uint16_t level, std::int32_t id, const std::string& description,
                     const std::string& consequences, const std::string& causes,
                     const std::string& actions) {
  events_.push_back(EventLog{level, id, description, consequences, causes, actions});
}

// The mode-switch event is logged only on a real change, but the clean-up below runs every time,
// so calling this while already in IDLE still drops plans, targets and queued waypoints.
void SimRobot::EnterIdle(const std::string& why) {
  if (mode_ != Mode::IDLE) {
    Event(kInfo, 1100, "Control mode switched to [IDLE]", why);
  }
  mode_ = Mode::IDLE;
  plan_.reset();
  // Finished and already aborted primitives are skipped, so each primitive is aborted and logged
  // at most once; the entries stay in the map (SetMode clears them).
  for (auto& [g, run] : primitives_) {
    if (run.reached || run.aborted) continue;
    run.aborted = true;
    Event(kWarning, 1402, "Primitive [" + run.name + "] aborted", why);
  }
  torque_calibration_.Forget();
  has_target_ = false;
  waypoint_queue_.clear();
  rt_mode_entered_.reset();
  last_rt_command_.reset();
  std::fill(tau_d_.begin(), tau_d_.end(), 0.0);
  // Only a working robot becomes stopped; fault and recovery system states are kept.
  if (system_ == system_state::kWorkingExternalAuto) system_ = system_state::kStoppedExternalAuto;
}

std::array<double, 7> SimRobot::TcpPose(std::uint16_t arm, const std::vector<double>& q) const {
  return ComposeTcp(model_.FlangePose(static_cast<JointGroup>(arm), q), tools_.active_tcp(arm));
}

// The aliasing constructor with an empty owner makes a shared_ptr that does not keep the request
// alive, so it is valid only while this call runs.
vyr_msg::RPCReply SimRobot::HandleVyr(const vyr_msg::RPCRequest& request) {
  // Borrowed: a pointer without an owner.
  return HandleVyr(std::shared_ptr<const vyr_msg::RPCRequest>(
      std::shared_ptr<const vyr_msg::RPCRequest>(), &request));
}

vyr_msg::RPCReply SimRobot::HandleVyr(const std::shared_ptr<const vyr_msg::RPCRequest>& shared) {
  const vyr_msg::RPCRequest& request = *shared;
  VyrReply reply;
  // Every reply echoes the request's operation code, whichever path answers it.
  reply.op_code = request.op_code;
  // Three groups are answered before the robot's lock is taken: the file store, reachability and
  // the global variables; their order here decides which handler wins for a code.
  if (FileStore::Handles(request.op_code)) {
    // The file store locks itself: a transfer never holds the robot's lock.
    const bool idle = mode() == Mode::IDLE;
    reply.success = files_.Handle(shared, reply, idle);
    return reply;
  }
  if (request.op_code == vyr_op::kRequestReachability) {
    // Takes the lock only to read what it solves for.
    reply.success = Reachability(request, reply);
    return reply;
  }
  if (request.op_code == vyr_op::kListGlobalVariables ||
      request.op_code == vyr_op::kSetGlobalVariables) {
    // The global variables lock themselves, and read a peer's values outside their lock.
    if (request.op_code == vyr_op::kListGlobalVariables) {
      reply.string_container = globals_.Texts();
      reply.success = true;
    } else {
      // Exactly one assignment text is required; with any other count Assign is not called at all.
      reply.success =
          request.string_container.size() == 1 && globals_.Assign(request.string_container[0]);
    }
    return reply;
  }
  // Everything below runs under the robot's lock for the whole operation.
  std::lock_guard lock(mutex_);
  const auto& ints = request.int_container;
  bool ok = false;
  switch (request.op_code) {
    case vyr_op::kServoOn:
      ok = ServoOn();
      break;
    case vyr_op::kClearFault:
      ok = ClearFault();
      break;
    case vyr_op::kSyncServerVersion:
      reply.string_container = {vyr_version_};
      ok = true;
      break;
    case vyr_op::kSyncJointLimits:
      ok = JointLimits(request, reply);
      break;
    case vyr_op::kGetMode:
      reply.int_container = {static_cast<std::int32_t>(mode_)};
      ok = true;
      break;
    case vyr_op::kSetMode:
      // The size is checked first, so ints[0] is read only when it exists; the same pattern guards
      // kBrake and the other integer arguments.
      ok = ints.size() == 1 && SetMode(ints[0]);
      break;
    case vyr_op::kSetDigitalOutputs:
      ok = DigitalOutputs(request);
      break;
    case vyr_op::kBrake:
      ok = ints.size() == 1 && Brake(ints[0] != 0);
      break;
    case vyr_op::kSetVelocityScale:
      // A scale is taken only while a plan or primitives run, in the range 0 to 100 inclusive; a
      // refused value leaves the old scale.
      ok = (mode_ == Mode::NRT_PLAN_EXECUTION || mode_ == Mode::NRT_PRIMITIVE_EXECUTION) &&
           ints.size() == 1 && ints[0] >= 0 && ints[0] <= 100;
      if (ok) velocity_scale_ = static_cast<unsigned>(ints[0]);
      break;
    case vyr_op::kExecutePrimitives:
      ok = ExecutePrimitives(request);
      break;
    case vyr_op::kExecutePlan:
      ok = ExecutePlan(request);
      break;
    case vyr_op::kListPlans:
      reply.string_container = plans_;
      ok = true;
      break;
    case vyr_op::kPausePlan:
    case vyr_op::kResumePlan:
      ok = mode_ == Mode::NRT_PLAN_EXECUTION && plan_.has_value();
      // Pause and resume share one test; resume simply stores false.
      if (ok) plan_->paused = request.op_code == vyr_op::kPausePlan;
      break;
    case vyr_op::kStopPlan:
      // Stopping succeeds in plan mode even when no plan is running, and then changes nothing.
      ok = mode_ == Mode::NRT_PLAN_EXECUTION;
      if (ok && plan_) {
        plan_.reset();
        has_target_ = false;
        system_ = system_state::kStoppedExternalAuto;
        Event(kInfo, 1301, "Plan stopped");
      }
      break;
    case vyr_op::kSetBreakpointMode:
      ok = mode_ == Mode::NRT_PLAN_EXECUTION && ints.size() == 1;
      if (ok) breakpoint_mode_ = ints[0] != 0;
      break;
    case vyr_op::kStepBreakpoint:
      ok = mode_ == Mode::NRT_PLAN_EXECUTION;
      if (ok && plan_) plan_->waiting_for_step = false;
      break;
    case vyr_op::kAddTool:
    case vyr_op::kUpdateTool:
    case vyr_op::kRemoveTool:
    case vyr_op::kSwitchTool:
    case vyr_op::kGetActiveToolParams:
    case vyr_op::kGetToolParams:
    case vyr_op::kListTools:
      ok = tools_.Handle(request, reply, mode_ == Mode::IDLE);
      // Set for every tool operation, reads and refused requests included, so the physics TCPs are
      // rebuilt on the next use.
      physics_tools_stale_ = true;
      break;
    case vyr_op::kGetPayloadParams:
      ok = calibration_.Handle(request, reply);
      break;
    case vyr_op::kListDevices:
    case vyr_op::kEnableDevice:
    case vyr_op::kDeviceCommands:
    case vyr_op::kDeviceParamNames:
    case vyr_op::kDeviceParamValue:
    case vyr_op::kGetDeviceStatus:
    case vyr_op::kSyncGripperMap:
      ok = devices_.Handle(request, reply);
      break;
    case vyr_op::kAddWorkCoord:
    case vyr_op::kUpdateWorkCoord:
    case vyr_op::kRemoveWorkCoord:
    case vyr_op::kGetWorkCoordPose:
    case vyr_op::kListWorkCoords:
      // Work coordinate changes need IDLE; the handler decides which of the five operations are
      // changes.
      ok = work_coords_.Handle(request, reply, mode_ == Mode::IDLE);
      break;
    case vyr_op::kSetCartesianImpedance:
    case vyr_op::kSetJointImpedance:
    case vyr_op::kSetMaxContactWrench:
    case vyr_op::kSetNullSpacePosture:
    case vyr_op::kSetNullSpaceObjectives:
    case vyr_op::kSetJointInertiaScale:
    case vyr_op::kSetMaxContactTorque:
    case vyr_op::kSetForceControlAxis:
    case vyr_op::kSetForceControlFrame:
    case vyr_op::kSetPassiveForceControl:
      ok = Setting(request);
      break;
    case vyr_op::kPositionLimits:
    case vyr_op::kVelocityNormalLimits:
    case vyr_op::kVelocityReducedLimits:
    case vyr_op::kTorqueRegulator:
      // Safety limits are changed only in IDLE; they are kept pending until Reboot applies them.
      ok = safety_settings_.Handle(request, mode_ == Mode::IDLE);
      break;
    case vyr_op::kSaveCalibration:
      // A torque-sensor calibration is saved only during primitive execution on an operational
      // robot.
      ok = torque_calibration_.Save(request,
                                    mode_ == Mode::NRT_PRIMITIVE_EXECUTION && Operational());
      break;
    default:
      // An unknown operation code fails with an otherwise empty reply.
      ok = false;
  }
  reply.success = ok;
  return reply;
}

qel_msg::RPCReply SimRobot::HandleQel(const qel_msg::RPCRequest& request) {
  qel_msg::RPCReply reply;
  reply.op_code = request.op_code;
  // Every QEL operation is answered under the robot's lock.
  std::lock_guard lock(mutex_);
  switch (request.op_code) {
    case qel_op::kSyncServerVersion:
      reply.string_container = {qel_version_};
      reply.success = true;
      break;
    case qel_op::kGetPrimitiveStates:
      reply.string_container = PrimitiveStateTexts();
      reply.success = true;
      break;
    case qel_op::kGetPlanInfo:
      reply.string_container = PlanInfoTexts();
      reply.success = true;
      break;
    // Each row is [group, 0, six values]; an arm in group 1 yields {1, 0, m0, ..., m5}. The
    // Jacobian is taken at the active TCP's position only: its orientation values are not used.
    case qel_op::kGetManipulability:
      // Per arm: its group and a value the client skips, then the six values at the TCP.
      for (const auto arm : model_.arms()) {
        const auto g = static_cast<std::uint16_t>(arm);
        const auto tcp = tools_.active_tcp(g);
        const auto values =
            Manipulability(model_.ArmJacobian(arm, q_, Eigen::Vector3d(tcp[0], tcp[1], tcp[2])));
        std::vector<float> row = {static_cast<float>(g), 0.0f};
        for (const double v : values) row.push_back(static_cast<float>(v));
        reply.joint_groups.push_back(g);
        reply.float2d_container.push_back(std::move(row));
      }
      reply.success = true;
      break;
    // Groups the robot lacks are skipped, not refused; the reply still succeeds, possibly empty,
    // and each joint count travels as a float.
    case qel_op::kGetStartIdsAndDoF:
      for (const auto g : request.joint_groups) {
        if (!GroupExists(g)) continue;
        const auto [start, n] = ReportedLayout(g);
        reply.joint_groups.push_back(g);
        reply.int_container.push_back(start);
        reply.float_container.push_back(static_cast<float>(n));
      }
      reply.success = true;
      break;
    default:
      reply.success = false;
  }
  return reply;
}

bool SimRobot::ServoOn() {
  // Servo-on is refused while the E-stop is pressed, a fault is active or the robot is in
  // recovery.
  if (!estop_released_ || fault_active_ || safety_ == safety::kRecovery) return false;
  if (safety_ == safety::kNormal || safety_ == safety::kReduced) return true;
  // A release already under way keeps its original time point instead of being restarted.
  if (brakes_released_at_) return true;  // already on its way
  safety_ = safety::kReleaseBrake;
  brakes_released_at_ = Clock::now() + kServoOnTime;
  Event(kInfo, 1001, "Servo on", "Brakes are being released");
  return true;
}

// Always succeeds, even without a fault or with one that cannot be cleared; then nothing changes.
bool SimRobot::ClearFault() {
  if (fault_active_ && fault_clearable_) {
    fault_active_ = false;
    system_ = system_state::kStoppedExternalAuto;
    // After a critical fault, or with the brakes on, the robot stays in a category 1 stop with
    // brakes engaged and needs servo-on; a minor fault with released brakes returns straight to
    // NORMAL.
    if (fault_critical_ || brakes_engaged_) {
      safety_ = safety::kCat1Stop;
      brakes_engaged_ = true;
    } else {
      safety_ = safety::kNormal;
    }
    Event(kInfo, 1201, "Fault cleared");
  }
  return true;
}

bool SimRobot::SetMode(std::int32_t mode) {
  // Only codes 1 to 11 are modes; IDLE is always accepted, and asking for the current mode
  // succeeds without any reset.
  if (mode < 1 || mode > 11) return false;
  const auto target = static_cast<Mode>(mode);
  if (target == Mode::IDLE) {
    EnterIdle("Requested by the client");
    return true;
  }
  if (target == mode_) return true;
  // Another mode is entered only from IDLE, and only while the robot can operate.
  if (mode_ != Mode::IDLE || !Operational()) return false;
  // The new mode starts from the current posture: target and desired positions are the measured
  // ones, so no motion is pending.
  mode_ = target;
  has_target_ = false;
  target_ = q_;
  q_d_ = q_;
  std::fill(dq_d_.begin(), dq_d_.end(), 0.0);
  std::fill(tau_d_.begin(), tau_d_.end(), 0.0);
  primitives_.clear();
  rt_mode_entered_.reset();
  // The heartbeat grace period counts from here, and only for real-time modes.
  if (IsRealtime(target)) rt_mode_entered_ = Clock::now();
  last_rt_command_.reset();
  Event(kInfo, 1100, "Control mode switched to [" + vyr::kModeNames.at(target) + "]");
  return true;
}

bool SimRobot::Brake(bool engage) {
  // Both engaging and releasing are refused while any joint still moves.
  if (!AllStopped()) return false;
  if (engage) {
    if (!brakes_engaged_) Event(kInfo, 1002, "Brakes engaged");
    brakes_engaged_ = true;
    brakes_released_at_.reset();
    EnterIdle("Brakes engaged");
    // A fault or recovery keeps its own safety state; otherwise engaging the brakes means a
    // category 1 stop.
    if (!fault_active_ && safety_ != safety::kRecovery) safety_ = safety::kCat1Stop;
    return true;
  }
  // Releasing the brakes is servo-on, with its checks and its delay.
  return ServoOn();
}

void SimRobot::EnterEstop() {
  // ServoOn refuses while this is false, so a pressed E-stop blocks the robot until it is
  // released.
  estop_released_ = false;
  safety_ = safety::kCat1Stop;
  brakes_engaged_ = true;
  brakes_released_at_.reset();
  EnterIdle("E-stop pressed");
  Event(kCritical, 2001, "E-stop pressed", "Robot stopped and brakes engaged",
        "An emergency stop button was pressed", "Release the E-stop, then servo on");
}

void SimRobot::EnterFault(bool critical, bool clearable) {
  // A test fault: id 3002 when critical, 3001 when minor.
  EnterFault(critical, clearable, critical ? 3002 : 3001,
             critical ? "Critical fault" : "Minor fault", "Raised by a test");
}

void SimRobot::EnterFault(bool critical, bool clearable, std::int32_t id,
                          const std::string& description, const std::string& causes) {
  fault_active_ = true;
  fault_critical_ = critical;
  fault_clearable_ = clearable;
  system_ = system_state::kFaultExternalAuto;
  // The safety state is set before EnterIdle, so Operational is already false while the robot
  // leaves its mode; critical faults are category 0 stops, minor ones category 2.
  safety_ = critical ? safety::kCat0Stop : safety::kCat2Stop;
  EnterIdle("Fault");
  Event(critical ? kCritical : kError, id, description, "Robot stopped", causes,
        "Call ClearFault()");
}

void SimRobot::EnterRecovery(const std::string& joint) {
  // Recovery blocks ServoOn, and ClearFault does not leave it.
  safety_ = safety::kRecovery;
  system_ = system_state::kRecoveryExternalAuto;
  EnterIdle("Joint position limit");
  Event(kError, 3101, "Joint [" + joint + "] reached its position limit",
        "Robot stopped in recovery state", "A joint was driven to the end of its range",
        "Move the joint back inside its range from the robot's programming environment");
}
void SimRobot::Step(Clock::time_point now) {
  std::unique_lock lock(mutex_);
  // The first call has no previous time and gets dt = 0, so it moves nothing.
  const double dt =
      now_ == Clock::time_point{} ? 0.0 : std::chrono::duration<double>(now - now_).count();
  now_ = now;

  if (brakes_released_at_ && now >= *brakes_released_at_) {
    brakes_released_at_.reset();
    // An expired release changes the safety state only if nothing has moved the robot out of
    // kReleaseBrake meanwhile.
    if (safety_ == safety::kReleaseBrake) {
      safety_ = safety::kNormal;
      brakes_engaged_ = false;
      Event(kInfo, 1003, "Brakes released, robot ready");
    }
  }
  if (interruption_ && interruption_->started &&
      now >= *interruption_->started + interruption_->after) {
    const Interruption kind = interruption_->kind;
    // Cleared before it fires, so an armed interruption acts exactly once.
    interruption_.reset();
    if (kind == Interruption::kFault) {
      EnterFault(false, true);
    } else {
      EnterEstop();
    }
  }
  // Real-time motion needs a live client: stop it when the heartbeat has been silent too long.
  if (IsRealtime(mode_) && rt_mode_entered_ && now - *rt_mode_entered_ > kHeartbeatLimit &&
      (!last_heartbeat_ || now - *last_heartbeat_ > kHeartbeatLimit)) {
    // A client that stays silent through the grace period after the mode was entered, or for
    // longer than the limit since its last heartbeat, ends the real-time motion.
    Event(kWarning, 1500, "Heartbeat of the client lost", "Real-time motion stopped",
          "The client stopped or the network failed", "Restart the client program");
    EnterIdle("Heartbeat lost");
  }
  // Any state that stops operation, such as a fault, an E-stop or a stop category, forces IDLE.
  if (!Operational() && mode_ != Mode::IDLE) EnterIdle("Robot not operational");
  // Tasks are stepped on every call, the first and stalled ones included.
  StepTasks(now);
  // The fingers catch up after a stalled cycle, but never jump further than 0.1 s would take.
  if (dt > 0.0) devices_.Step(std::min(dt, 0.1));
  // Joints do not move on the first call, with a time going backwards, or after a stall of 0.1 s
  // or more.
  if (dt <= 0.0 || dt >= 0.1) return;
  // A late cycle (the machine stalled) is caught up in steps of at most a millisecond: one long
  // step of the stiff joint controllers would throw the joints past their velocity limits. The
  // lock is let go between the steps, so that commands arriving meanwhile are taken (and timed)
  // as they come instead of waiting for the whole catch-up.
  const int steps = static_cast<int>(std::ceil(dt / kCycle - 1e-6));
  // The epsilon keeps rounding noise from adding a step: dt = 0.002 s gives 2 steps even if the
  // quotient comes out slightly above 2, while dt = 0.0035 s gives 4.
  for (int i = 0; i < steps; ++i) {
    // The lock is held from the function's start for the first step and taken again for each later
    // one; it is released after every step, so the function returns unlocked.
    if (i > 0) lock.lock();
    StepJoints(dt / steps);
    lock.unlock();
  }
}

std::vector<EventLog> SimRobot::TakeEvents() {
  std::lock_guard lock(mutex_);
  // The caller gets every event raised since the last call, and the robot keeps an empty list.
  return std::exchange(events_, {});
}

}  // namespace korvo::sim
