// The robot's core: its parts, and the dispatch of the VYR and QEL operation codes to them.
#include "sim/core/sim_robot.hpp"

#include "msgs/operations.hpp"
#include "sim/core/sim_robot_support.hpp"
#include "sim/model/stl_mesh.hpp"
#include "sim/physics/manipulability.hpp"

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;
namespace qel_op = zenoh_msgs::qel_op;

using namespace robot_support;

namespace {

// The state of a robot switched on: joints at home, at rest, within the model's limits.
RobotState InitialState(const RobotModel& model) {
  // The per-joint limits and home positions are taken from model.joints() in order; the measured
  // velocities, accelerations and torques and the desired velocities and torques are full_dof()
  // zeros, and the desired positions copy the home posture, so a fresh robot commands no motion.
  RobotState s;
  const unsigned n = model.full_dof();
  for (const auto& j : model.joints()) {
    s.q_min.push_back(j.q_min);
    s.q_max.push_back(j.q_max);
    s.dq_max.push_back(j.dq_max);
    // The reduced safety state's velocity limit is a fixed fraction of the normal one: with a
    // ratio of 0.6, a joint allowed 2.0 rad/s gets 1.2 rad/s in REDUCED.
    s.dq_max_reduced.push_back(kReducedVelocityRatio * j.dq_max);
    s.tau_max.push_back(j.tau_max);
    s.q.push_back(j.home);
  }
  s.dq.assign(n, 0.0);
  s.ddq.assign(n, 0.0);
  s.tau.assign(n, 0.0);
  s.q_d = s.q;
  s.dq_d.assign(n, 0.0);
  s.tau_d.assign(n, 0.0);
  s.safety_inputs.fill(true);
  return s;
}

}  // namespace

// Members are built in their declaration order, so model_ and state_ exist before the parts that
// take references to them, and each part receives only the ones declared before it; InitialState
// reads model_, not the moved-from parameter.
SimRobot::SimRobot(std::string serial, RobotModel model)
    : serial_(std::move(serial)),
      model_(std::move(model)),
      state_(InitialState(model_)),
      services_(model_),
      motion_(state_, model_, services_),
      twin_(state_, model_, services_, motion_),
      streams_(state_, model_, services_, motion_, twin_),
      files_(serial_ + ".urdf", model_.urdf(), CollisionMeshes(model_.description())) {}

bool SimRobot::GroupExists(std::uint16_t group) const {
  return model_.groups().count(static_cast<JointGroup>(group)) > 0;
}

// Returns (start index, joint count) in the full-DoF vectors; at() throws std::out_of_range for a
// group the model lacks, so callers check GroupExists first.
std::pair<int, unsigned> SimRobot::Layout(std::uint16_t group) const {
  return model_.groups().at(static_cast<JointGroup>(group));
}

// Only the count can be overridden; the start stays the model's, so a group reported with 9 joints
// starting at 7 covers indices 7 to 15.
std::pair<int, unsigned> SimRobot::ReportedLayout(std::uint16_t group) const {
  auto layout = Layout(group);
  const auto reported = reported_dof_.find(group);
  if (reported != reported_dof_.end()) layout.second = reported->second;
  return layout;
}

// The aliasing constructor with an empty owner yields a pointer that keeps nothing alive; it is
// valid only while the caller's request is.
vyr_msg::RPCReply SimRobot::HandleVyr(const vyr_msg::RPCRequest& request) {
  // Borrowed: a pointer without an owner.
  return HandleVyr(std::shared_ptr<const vyr_msg::RPCRequest>(
      std::shared_ptr<const vyr_msg::RPCRequest>(), &request));
}

vyr_msg::RPCReply SimRobot::HandleVyr(const std::shared_ptr<const vyr_msg::RPCRequest>& shared) {
  const vyr_msg::RPCRequest& request = *shared;
  VyrReply reply;
  reply.op_code = request.op_code;
  // state() takes the lock only for this full expression, so it is released before files_.Handle
  // runs.
  if (FileStore::Handles(request.op_code)) {
    // The file store locks itself: a transfer never holds the robot's lock.
    const bool idle = state()->mode == Mode::IDLE;
    reply.success = files_.Handle(shared, reply, idle);
    return reply;
  }
  // Checked before the lock_guard below, which would otherwise be held for the whole solve.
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
      // Exactly one assignment text per request; zero or several fail without calling Assign.
      reply.success =
          request.string_container.size() == 1 && globals_.Assign(request.string_container[0]);
    }
    return reply;
  }
  // Everything past this point runs under the robot's lock until the reply is returned.
  std::lock_guard lock(mutex_);
  const auto& ints = request.int_container;
  // Read once, before dispatch, so every handler sees the mode the request arrived in.
  const bool idle = state_.mode == Mode::IDLE;
  bool ok = false;
  // The parts are asked in this order, and an operation code claimed by one of them never reaches
  // the switch below.
  if (Motion::Handles(request.op_code)) {
    ok = motion_.Handle(request, reply);
  } else if (Twin::Handles(request.op_code)) {
    ok = twin_.Setting(request);
  } else if (Devices::Handles(request.op_code)) {
    ok = services_.devices.Handle(request, reply);
  } else {
    switch (request.op_code) {
      case vyr_op::kServoOn:
        ok = ServoOn();
        break;
      case vyr_op::kClearFault:
        ok = ClearFault();
        break;
      case vyr_op::kSyncServerVersion:
        reply.string_container = {state_.vyr_version};
        ok = true;
        break;
      case vyr_op::kSyncJointLimits:
        ok = JointLimits(request, reply);
        break;
      case vyr_op::kGetMode:
        reply.int_container = {static_cast<std::int32_t>(state_.mode)};
        ok = true;
        break;
      case vyr_op::kSetMode:
        ok = ints.size() == 1 && SetMode(ints[0]);
        break;
      case vyr_op::kSetDigitalOutputs:
        ok = DigitalOutputs(request);
        break;
      case vyr_op::kBrake:
        ok = ints.size() == 1 && Brake(ints[0] != 0);
        break;
      case vyr_op::kAddTool:
      case vyr_op::kUpdateTool:
      case vyr_op::kRemoveTool:
      case vyr_op::kSwitchTool:
      case vyr_op::kGetActiveToolParams:
      case vyr_op::kGetToolParams:
      case vyr_op::kListTools:
        ok = services_.tools.Handle(request, reply, idle);
        // Called after every tool operation, including reads and failed ones.
        twin_.ToolsChanged();
        break;
      case vyr_op::kGetPayloadParams:
        ok = services_.calibration.Handle(request, reply);
        break;
      case vyr_op::kAddWorkCoord:
      case vyr_op::kUpdateWorkCoord:
      case vyr_op::kRemoveWorkCoord:
      case vyr_op::kGetWorkCoordPose:
      case vyr_op::kListWorkCoords:
        ok = services_.work_coords.Handle(request, reply, idle);
        break;
      case vyr_op::kPositionLimits:
      case vyr_op::kVelocityNormalLimits:
      case vyr_op::kVelocityReducedLimits:
      case vyr_op::kTorqueRegulator:
        ok = services_.safety_settings.Handle(request, idle);
        break;
      case vyr_op::kSaveCalibration:
        // Saving succeeds only while the robot is executing primitives and Operational() holds.
        ok = services_.torque_calibration.Save(
            request, state_.mode == Mode::NRT_PRIMITIVE_EXECUTION && state_.Operational());
        break;
      default:
        ok = false;
    }
  }
  reply.success = ok;
  return reply;
}

qel_msg::RPCReply SimRobot::HandleQel(const qel_msg::RPCRequest& request) {
  qel_msg::RPCReply reply;
  reply.op_code = request.op_code;
  std::lock_guard lock(mutex_);
  switch (request.op_code) {
    case qel_op::kSyncServerVersion:
      reply.string_container = {state_.qel_version};
      reply.success = true;
      break;
    case qel_op::kGetPrimitiveStates:
      reply.string_container = motion_.PrimitiveStateTexts();
      reply.success = true;
      break;
    case qel_op::kGetPlanInfo:
      reply.string_container = motion_.PlanInfoTexts();
      reply.success = true;
      break;
    case qel_op::kGetManipulability:
      // Per arm: its group and a value the client skips, then the six values at the TCP.
      for (const auto arm : model_.arms()) {
        const auto g = static_cast<std::uint16_t>(arm);
        const auto tcp = services_.tools.active_tcp(g);
        // The first three entries of the active TCP are passed as the point at which the Jacobian
        // is taken.
        const auto values = Manipulability(
            model_.ArmJacobian(arm, state_.q, Eigen::Vector3d(tcp[0], tcp[1], tcp[2])));
        // For group 1 the row starts {1.0f, 0.0f}, followed by each value Manipulability returns,
        // converted to float.
        std::vector<float> row = {static_cast<float>(g), 0.0f};
        for (const double v : values) row.push_back(static_cast<float>(v));
        reply.joint_groups.push_back(g);
        reply.float2d_container.push_back(std::move(row));
      }
      reply.success = true;
      break;
    case qel_op::kGetStartIdsAndDoF:
      // Groups the robot does not have are skipped without failing the reply, so an empty result
      // still reports success.
      for (const auto g : request.joint_groups) {
        if (!GroupExists(g)) continue;
        const auto [start, n] = ReportedLayout(g);
        reply.joint_groups.push_back(g);
        reply.int_container.push_back(start);
        // The joint count travels as a float beside the integer start index.
        reply.float_container.push_back(static_cast<float>(n));
      }
      reply.success = true;
      break;
    default:
      reply.success = false;
  }
  return reply;
}

std::vector<EventLog> SimRobot::TakeEvents() {
  std::lock_guard lock(mutex_);
  // Leaves the event list empty and returns the events in the order they were raised.
  return std::exchange(state_.events, {});
}

}  // namespace korvo::sim
