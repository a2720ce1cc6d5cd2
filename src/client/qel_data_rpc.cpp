/*
 * Fetches plan, version, primitive and per-group kinematic data from the robot through one
 * request-reply client. Init builds that client, and every query then goes through Exchange.
 * Exchange accepts a reply only when it arrives in time, reports success and echoes the request's
 * op code. The text queries share GetStringList and then check the list's length or parse its
 * entries. The group queries check that the reply's parallel containers have matching lengths
 * before they fill caller maps keyed by joint group.
 */
#include "client/qel_data_rpc.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <utility>

#include "client/topics.hpp"
#include "msgs/operations.hpp"

namespace korvo::vyr_impl {
namespace {

using vyr::JointGroup;

// Passed with each request as the wait limit, so a silent server costs a caller at most about two
// seconds per query.
constexpr double kReplyTimeoutSeconds = 2.0;

// GetPlanInfo accepts exactly this many texts, one per plan field, in the order it reads them.
constexpr std::size_t kPlanInfoTexts = 8;
// A manipulability row: two leading values the client does not use, then six values.
constexpr std::size_t kManipulabilityRow = 8;
// Number of leading values in each row that GetManipulability steps over before copying.
constexpr std::size_t kManipulabilitySkipped = 2;

KroState Ok() { return MakeKroState(kKroOk); }
KroState Fault() { return MakeKroState(kKroFault); }

// Carries a wire group code into the enum through a signed 32-bit value, e.g. code 3 becomes
// JointGroup 3; no range check is made here.
JointGroup FromWire(std::uint16_t group) {
  return static_cast<JointGroup>(static_cast<std::int32_t>(group));
}

// A DoF travels as a float and is truncated toward zero. Values that are no count at all (negative,
// not finite, too large) are not converted, since their conversion would be undefined.
bool IsCount(float dof) {
  // These bounds keep the float-to-int cast defined: -0.5 passes and truncates to 0, 3.7 truncates
  // to 3, while -1.0, NaN or infinity are refused.
  return std::isfinite(dof) && dof > -1.0f &&
         dof < static_cast<float>(std::numeric_limits<int>::max());
}

}  // namespace

KroState QELDataRpc::Init(const std::shared_ptr<zenoh::Session>& session, const std::string& sn) {
  const std::string topic = std::string(kQelPrefix) + sn + kRpcSuffix;
  spdlog::debug("[korvo::vyr::Robot] Creating RPC client on topic: {}", topic);
  // Replaces any earlier client; this step itself always reports success, and construction errors
  // leave as exceptions.
  rpc_client_ = std::make_shared<RpcClient>(session, topic);
  return Ok();
}

KroState QELDataRpc::Exchange(const Request& request, Reply& reply) {
  // A missing client (Init never run), a send failure and a timeout all count as transport faults.
  if (!rpc_client_ || !rpc_client_->SendRequestAndGetReply(request, reply, kReplyTimeoutSeconds)) {
    spdlog::debug("Failed to send remote call or server reply timeout");
    return Fault();
  }
  // An op code that differs from the request's means the reply answers some other call, so it is
  // refused like a reported failure.
  if (!reply.success || reply.op_code != request.op_code) {
    spdlog::debug("Remote procedure failed");
    return Fault();
  }
  return Ok();
}

KroState QELDataRpc::GetStringList(std::uint16_t op_code, std::vector<std::string>& strings) {
  Request request;
  request.op_code = op_code;
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  // The strings are moved out of the local reply rather than copied.
  strings = std::move(reply.string_container);
  return Ok();
}

KroState QELDataRpc::SyncServerVersion(std::string& version) {
  std::vector<std::string> list;
  if (const auto state = GetStringList(zenoh_msgs::qel_op::kSyncServerVersion, list); !state.ok())
    return state;
  // Only the first entry is the version; any further entries are ignored.
  if (list.empty()) {
    spdlog::debug("Reply lacks string_container[0]");
    return Fault();
  }
  version = list[0];
  spdlog::debug("Received QEL server version = {}", version);
  return Ok();
}

KroState QELDataRpc::GetPrimitiveStates(std::vector<std::string>& entries) {
  return GetStringList(zenoh_msgs::qel_op::kGetPrimitiveStates, entries);
}

KroState QELDataRpc::GetPlanInfo(vyr::PlanInfo& info) {
  std::vector<std::string> list;
  if (const auto state = GetStringList(zenoh_msgs::qel_op::kGetPlanInfo, list); !state.ok())
    return state;
  // A shorter or longer list is refused before any field of info is written, so info keeps its old
  // values on this fault.
  if (list.size() != kPlanInfoTexts) {
    spdlog::error("[korvo::vyr::Robot] Size of plan info container is incorrect");
    return Fault();
  }
  info.pt_name = list[0];
  info.node_name = list[1];
  info.node_path = list[2];
  info.node_path_time_period = list[3];
  info.node_path_number = list[4];
  info.assigned_plan_name = list[5];
  // std::stod and std::stoi throw on text that starts with no number, so such an entry leaves as
  // an exception, not a fault state, with the earlier fields already set.
  info.velocity_scale = std::stod(list[6]);
  // Any nonzero integer means waiting, so "2" reads as true and "0" as false.
  info.waiting_for_step = std::stoi(list[7]) != 0;
  return Ok();
}

KroState QELDataRpc::GetManipulability(
    std::map<JointGroup, std::array<double, vyr::kCartDoF>>& values) {
  Request request;
  request.op_code = zenoh_msgs::qel_op::kGetManipulability;
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  // Each group pairs with the row at the same index, so the two lists must be the same length.
  if (reply.joint_groups.size() != reply.float2d_container.size()) {
    spdlog::error(
        "Malformed manipulability reply: size mismatch between joint_groups and float2d_container");
    return Fault();
  }
  // Cleared only after the length check, so a mismatch leaves the caller's map untouched.
  values.clear();
  for (std::size_t i = 0; i < reply.joint_groups.size(); ++i) {
    const auto& row = reply.float2d_container[i];
    if (row.size() < kManipulabilityRow) {
      spdlog::error(
          "Malformed manipulability reply: packed vector size [{}], expecting at least [{}]",
          row.size(), kManipulabilityRow);
      return Fault();
    }
    std::array<double, vyr::kCartDoF> entry{};
    // Copies from index 2 on: for a row a0..a7, entry becomes a2..a7.
    for (std::size_t k = 0; k < entry.size(); ++k) entry[k] = row[kManipulabilitySkipped + k];
    // A group listed twice keeps the row of its last occurrence.
    values[FromWire(reply.joint_groups[i])] = entry;
  }
  return Ok();
}

KroState QELDataRpc::GetStartIdsAndDoF(const std::vector<JointGroup>& groups,
                                       std::map<JointGroup, std::int32_t>& start_ids,
                                       std::map<JointGroup, int>& DoF) {
  Request request;
  request.op_code = zenoh_msgs::qel_op::kGetStartIdsAndDoF;
  // The requested groups travel as 16-bit codes; the reply lists the groups it actually answers.
  for (const auto group : groups) request.joint_groups.push_back(static_cast<std::uint16_t>(group));
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  if (reply.joint_groups.size() != reply.int_container.size() ||
      reply.joint_groups.size() != reply.float_container.size()) {
    spdlog::error(
        "Malformed start ID reply: size mismatch between joint_groups, int_container, and "
        "float_container");
    return Fault();
  }
  // All DoF values are checked before either map is cleared, so a bad value leaves both outputs as
  // they were.
  for (const float dof : reply.float_container) {
    if (!IsCount(dof)) {
      spdlog::error("Malformed start ID reply: DoF [{}] is not a count", dof);
      return Fault();
    }
  }
  start_ids.clear();
  DoF.clear();
  for (std::size_t i = 0; i < reply.joint_groups.size(); ++i) {
    const JointGroup group = FromWire(reply.joint_groups[i]);
    start_ids[group] = reply.int_container[i];
    // Truncates toward zero, e.g. 6.9 gives 6; the IsCount check above keeps this cast defined.
    DoF[group] = static_cast<int>(reply.float_container[i]);
  }
  return Ok();
}

}  // namespace korvo::vyr_impl
