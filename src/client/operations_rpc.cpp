/*
 * Implements the client side of the robot's request-reply operations. Each operation builds an
 * RPCRequest, and Exchange encodes it once and hands it to SendWithRetries for up to three timed
 * calls. Exchange accepts the reply only when it reports success and echoes the request's op code.
 * Each operation then checks the reply's container sizes before reading them. The helpers in the
 * unnamed namespace map joint groups to their 16-bit wire form and convert between the message's
 * floats and the public doubles. Init must run before the member operations, or every one of them
 * faults.
 */
#include "client/operations_rpc.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "client/topics.hpp"
#include "common/crc32.hpp"
#include "common/local_files.hpp"
#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"

namespace korvo::vyr_impl {
namespace {

using vyr::JointGroup;
using zenoh_msgs::vyr_msg::RPCReply;
using zenoh_msgs::vyr_msg::RPCRequest;
using zenoh_msgs::vyr_msg::ToolInfo;

// Passed as each call's timeout, so with three calls a silent robot is waited on for up to about 6
// s before the operation faults.
constexpr double kReplyTimeoutSeconds = 2.0;
constexpr int kCallsPerRequest = 3;

// Operation codes with a fixed purpose; the others are chosen by the callers.

// The highest mode code the robot may report; anything above reads as UNKNOWN.
constexpr std::uint32_t kHighestModeCode = 12;

KroState Ok() { return MakeKroState(kKroOk); }
KroState Fault() { return MakeKroState(kKroFault); }

// The same test Exchange applies. GetDeviceParams uses it on its own so that one refused value is
// skipped rather than fatal.
bool Accepted(const RPCRequest& request, const RPCReply& reply) {
  return reply.success && reply.op_code == request.op_code;
}

std::uint16_t ToWire(JointGroup group) { return static_cast<std::uint16_t>(group); }
JointGroup FromWire(std::uint16_t group) {
  return static_cast<JointGroup>(static_cast<std::int32_t>(group));
}

// Copies a slice of a float row into doubles; SyncJointLimits cuts each row into blocks with it.
std::vector<double> Widen(std::vector<float>::const_iterator first,
                          std::vector<float>::const_iterator last) {
  return std::vector<double>(first, last);
}

template <std::size_t N>
std::array<double, N> Widen(const std::array<float, N>& values) {
  std::array<double, N> widened{};
  std::copy(values.begin(), values.end(), widened.begin());
  return widened;
}

// Each double is rounded to the nearest float, so precision beyond a float's is lost on the way to
// the robot.
template <std::size_t N>
std::array<float, N> Narrow(const std::array<double, N>& values) {
  std::array<float, N> narrowed{};
  std::transform(values.begin(), values.end(), narrowed.begin(),
                 [](double v) { return static_cast<float>(v); });
  return narrowed;
}

// Groups missing from the table get UNKNOWN's name; if UNKNOWN is missing too, at() throws
// std::out_of_range.
const std::string& GroupName(JointGroup group) {
  const auto it = vyr::kJointGroupNames.find(group);
  return it != vyr::kJointGroupNames.end() ? it->second
                                           : vyr::kJointGroupNames.at(JointGroup::UNKNOWN);
}

// Operations read some reply positions unconditionally; a reply without them counts as a failed
// call rather than an out-of-range read.
bool HasValues(std::size_t size, std::size_t needed, const char* container) {
  if (size >= needed) return true;
  spdlog::debug("Reply lacks {}[{}]", container, size);
  return false;
}

ToolInfo MakeToolInfo(const std::string& name, const vyr::ToolParams& params) {
  ToolInfo tool;
  tool.name = name;
  tool.mass = static_cast<float>(params.mass);
  tool.CoM = Narrow(params.CoM);
  tool.inertia = Narrow(params.inertia);
  tool.tcp_location = Narrow(params.tcp_location);
  return tool;
}

// Copies only mass, CoM and inertia; ReadToolParams adds tcp_location on top.
void ReadMassProperties(const ToolInfo& tool, vyr::ToolParams& params) {
  params.mass = tool.mass;
  params.CoM = Widen(tool.CoM);
  params.inertia = Widen(tool.inertia);
}

void ReadToolParams(const ToolInfo& tool, vyr::ToolParams& params) {
  ReadMassProperties(tool, params);
  params.tcp_location = Widen(tool.tcp_location);
}

}  // namespace

KroState OperationsRPC::Init(const std::shared_ptr<zenoh::Session>& session,
                             const std::string& sn) {
  const std::string topic = std::string(kVyrPrefix) + sn + kRpcSuffix;
  spdlog::debug("[korvo::vyr::Robot] Creating RPC client on topic: {}", topic);
  // Assigning releases this object's hold on any previous client.
  rpc_client_ = std::make_shared<RpcClient>(session, topic);
  return Ok();
}

template <typename AnyReply>
bool OperationsRPC::SendWithRetries(const std::shared_ptr<const std::vector<std::uint8_t>>& payload,
                                    AnyReply& reply) {
  if (!rpc_client_) return false;
  // The same reply object is reused across calls. Only a false return from SendAndGetReply,
  // meaning no reply, triggers another call; a refused reply still returns true here.
  for (int call = 0; call < kCallsPerRequest; ++call) {
    if (rpc_client_->SendAndGetReply(payload, reply, kReplyTimeoutSeconds)) return true;
  }
  return false;
}

template <typename AnyReply>
KroState OperationsRPC::Exchange(std::uint16_t op_code,
                                 const std::shared_ptr<const std::vector<std::uint8_t>>& payload,
                                 AnyReply& reply) {
  if (!SendWithRetries(payload, reply)) {
    spdlog::debug("Failed to send remote call or server reply timeout");
    return Fault();
  }
  // A transport failure and a refusal both yield Fault; only the debug log tells them apart.
  if (!(reply.success && reply.op_code == op_code)) {
    spdlog::debug("Remote procedure failed");
    return Fault();
  }
  return Ok();
}

template <typename AnyReply>
KroState OperationsRPC::Exchange(const Request& request, AnyReply& reply) {
  return Exchange(request.op_code, Encoded(request), reply);
}

// Groups are converted in the order given and the four containers are copied as they are.
KroState OperationsRPC::CallOperation(std::uint16_t op_code, const OperationArgs& args) {
  Request request;
  request.op_code = op_code;
  request.joint_groups.reserve(args.joint_groups.size());
  for (const auto group : args.joint_groups) request.joint_groups.push_back(ToWire(group));
  request.bool_container = args.bools;
  request.int_container = args.ints;
  request.float_container = args.floats;
  request.string_container = args.strings;
  Reply reply;
  return Exchange(request, reply);
}

KroState OperationsRPC::GetMode(vyr::Mode& mode) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kGetMode;
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  if (!HasValues(reply.int_container.size(), 1, "int_container")) return Fault();
  const std::int32_t code = reply.int_container[0];
  // The cast to unsigned also catches negative codes: -1 becomes 4294967295, which is above 12, so
  // it reads as UNKNOWN, while code 5 becomes Mode 5.
  mode = static_cast<std::uint32_t>(code) > kHighestModeCode ? vyr::Mode::UNKNOWN
                                                             : static_cast<vyr::Mode>(code);
  return Ok();
}

KroState OperationsRPC::SetMode(vyr::Mode mode) {
  OperationArgs args;
  args.ints = {static_cast<std::int32_t>(mode)};
  return CallOperation(zenoh_msgs::vyr_op::kSetMode, args);
}

KroState OperationsRPC::GetStringList(std::uint16_t op_code, std::vector<std::string>& strings) {
  Request request;
  request.op_code = op_code;
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  // An empty reply list is still a success and leaves `strings` empty.
  strings = std::move(reply.string_container);
  return Ok();
}

KroState OperationsRPC::SyncServerVersion(std::string& version) {
  std::vector<std::string> list;
  if (const auto state = GetStringList(zenoh_msgs::vyr_op::kSyncServerVersion, list); !state.ok())
    return state;
  // Unlike GetStringList, an empty list here is a fault.
  if (!HasValues(list.size(), 1, "string_container")) return Fault();
  version = list[0];
  spdlog::debug("Received VYR server version = {}", version);
  return Ok();
}

KroState OperationsRPC::SyncJointLimits(const std::vector<JointGroup>& groups,
                                        vyr::RobotInfo& info) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kSyncJointLimits;
  for (const auto group : groups) request.joint_groups.push_back(ToWire(group));
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;

  if (!HasValues(reply.string_container.size(), 1, "string_container")) return Fault();
  // Written before the size checks below, so a later fault still leaves the new version in `info`.
  info.software_ver = reply.string_container[0];
  if (reply.float2d_container.size() != reply.joint_groups.size()) {
    spdlog::error("[korvo::vyr::Robot] float2d_container size mismatch with joint_groups");
    return Fault();
  }
  // The reply's groups drive the loop, not the requested ones; a group the robot adds is stored if
  // `info.DoF` knows it.
  for (std::size_t j = 0; j < reply.joint_groups.size(); ++j) {
    const JointGroup group = FromWire(reply.joint_groups[j]);
    const auto dof = info.DoF.find(group);
    if (dof == info.DoF.end()) {
      spdlog::error("[korvo::vyr::Robot] Joint group DoF is missing for this group");
      return Fault();
    }
    const auto& row = reply.float2d_container[j];
    const int n = dof->second;
    // With 7 degrees of freedom the row must hold 28 floats; block(2) then takes row[14..21) as
    // the velocity limits.
    if (n < 0 || row.size() != 4 * static_cast<std::size_t>(n)) {
      spdlog::error("[korvo::vyr::Robot] Joint limits vector has invalid size for a group");
      return Fault();
    }
    // Blocks of n values: upper position limits first, then lower, velocity and torque limits.
    const auto block = [&row, n](int k) {
      return Widen(row.begin() + k * n, row.begin() + (k + 1) * n);
    };
    info.q_max[group] = block(0);
    info.q_min[group] = block(1);
    info.dq_max[group] = block(2);
    info.tau_max[group] = block(3);
    const std::string& name = GroupName(group);
    info.all_groups[group] = name;
    // Only the two arm groups also count as single-arm groups.
    if (group == JointGroup::ARM_1 || group == JointGroup::ARM_2) {
      info.single_arm_groups[group] = name;
    }
  }
  return Ok();
}

KroState OperationsRPC::RequestReachability(
    const std::map<JointGroup, vyr::IKParams>& params_by_group, vyr::IKResult& result) {
  if (params_by_group.empty()) {
    spdlog::debug("No active joint groups specified for reachability request");
    return Fault();
  }
  // Checked before anything is built, so a bad group sends no request.
  for (const auto& entry : params_by_group) {
    const JointGroup group = entry.first;
    if (group != JointGroup::ARM_1 && group != JointGroup::ARM_2) {
      spdlog::debug("Invalid arm group [{}] in reachability request",
                    static_cast<std::int32_t>(group));
      return Fault();
    }
  }

  Request request;
  request.op_code = zenoh_msgs::vyr_op::kRequestReachability;
  // The map iterates in ascending group order, so joint_groups, the free-orientation flags in
  // int_container and the float rows stay aligned by index. Each row holds the pose followed by
  // the seed.
  for (const auto& [group, params] : params_by_group) {
    request.joint_groups.push_back(ToWire(group));
    request.int_container.push_back(params.free_orientation ? 1 : 0);
    std::vector<float> row;
    row.reserve(params.cartesian_pose.size() + params.seed_q.size());
    for (const double v : params.cartesian_pose) row.push_back(static_cast<float>(v));
    for (const double v : params.seed_q) row.push_back(static_cast<float>(v));
    request.float2d_container.push_back(std::move(row));
  }
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;

  // The robot returns one success flag for the whole request, not one per group.
  if (reply.int_container.size() != 1) {
    spdlog::debug("Size of int container is {}, expecting 1", reply.int_container.size());
    return Fault();
  }
  if (reply.joint_groups.size() != reply.float2d_container.size()) {
    spdlog::debug("Size mismatch between reply joint_groups [{}] and float2d_container [{}]",
                  reply.joint_groups.size(), reply.float2d_container.size());
    return Fault();
  }
  result.success = reply.int_container[0] != 0;
  // Cleared before the per-group checks, so a later fault leaves `result` with only the groups
  // already stored.
  result.solved_q.clear();
  for (std::size_t j = 0; j < reply.joint_groups.size(); ++j) {
    const JointGroup group = FromWire(reply.joint_groups[j]);
    const auto params = params_by_group.find(group);
    if (params == params_by_group.end()) {
      spdlog::debug("Reply contains unexpected group [{}]", reply.joint_groups[j]);
      return Fault();
    }
    const auto& row = reply.float2d_container[j];
    // The seed fixes the expected joint count: a 6-value seed needs a 6-value solution.
    if (row.size() != params->second.seed_q.size()) {
      spdlog::debug("Reply group [{}] solution size [{}] does not match expected [{}]",
                    reply.joint_groups[j], row.size(), params->second.seed_q.size());
      return Fault();
    }
    // A solution is joint positions to move to: one that is not a number is no solution.
    if (!std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); })) {
      spdlog::debug("Reply group [{}] solution holds a value that is not finite",
                    reply.joint_groups[j]);
      return Fault();
    }
    result.solved_q[group] = Widen(row.begin(), row.end());
  }
  return Ok();
}

KroState OperationsRPC::GetActiveToolParams(JointGroup group, std::string& name,
                                            vyr::ToolParams& params) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kGetActiveToolParams;
  request.joint_groups = {ToWire(group)};
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  name = reply.tool.name;
  ReadToolParams(reply.tool, params);
  return Ok();
}

KroState OperationsRPC::GetToolParams(const std::string& name, vyr::ToolParams& params) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kGetToolParams;
  request.tool.name = name;
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  ReadToolParams(reply.tool, params);
  return Ok();
}

KroState OperationsRPC::GetPayloadParams(vyr::ToolParams& params) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kGetPayloadParams;
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  ReadMassProperties(reply.tool, params);
  return Ok();
}

KroState OperationsRPC::ToolOperation(std::uint16_t op_code, const std::string& name,
                                      const vyr::ToolParams& params, JointGroup group) {
  Request request;
  request.op_code = op_code;
  request.tool = MakeToolInfo(name, params);
  // UNKNOWN means "no group", so the request then carries an empty joint_groups.
  if (group != JointGroup::UNKNOWN) request.joint_groups = {ToWire(group)};
  Reply reply;
  return Exchange(request, reply);
}

KroState OperationsRPC::GetDeviceStatus(const std::string& device, bool& enabled, bool& connected) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kGetDeviceStatus;
  request.string_container = {device};
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  if (!HasValues(reply.int_container.size(), 2, "int_container")) return Fault();
  // Any nonzero integer reads as true.
  enabled = reply.int_container[0] != 0;
  connected = reply.int_container[1] != 0;
  return Ok();
}

KroState OperationsRPC::GetPose(const std::string& name, std::array<double, vyr::kPoseSize>& pose) {
  Request request;
  request.op_code = zenoh_msgs::vyr_op::kGetWorkCoordPose;
  request.string_container = {name};
  Reply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  // Exactly one float per pose element is required, with no padding or truncation; std::copy then
  // widens each float to double.
  if (reply.float_container.size() != pose.size()) {
    spdlog::debug("Size mismatch between float_container and pose_output");
    return Fault();
  }
  std::copy(reply.float_container.begin(), reply.float_container.end(), pose.begin());
  return Ok();
}

KroState OperationsRPC::GetDeviceParams(const std::string& device,
                                        std::map<std::string, DeviceParamValue>& params) {
  Request names_request;
  names_request.op_code = zenoh_msgs::vyr_op::kDeviceParamNames;
  names_request.string_container = {device};
  Reply names;
  if (const auto state = Exchange(names_request, names); !state.ok()) return state;
  // Cleared before the count check, so a list that is too long leaves `params` empty.
  params.clear();
  if (names.string_container.size() > kMaxDeviceParams) {
    spdlog::debug("Device [{}] lists {} parameters, more than the {} a device is read for", device,
                  names.string_container.size(), kMaxDeviceParams);
    return Fault();
  }

  // Each name costs its own exchange of up to three calls, which is why the count is capped above.
  for (const auto& name : names.string_container) {
    Request request;
    request.op_code = zenoh_msgs::vyr_op::kDeviceParamValue;
    request.string_container = {device, name};
    Reply reply;
    // SendWithRetries is used directly rather than Exchange, so that a refusal can be skipped
    // below instead of ending the whole read.
    if (!SendWithRetries(Encoded(request), reply)) {
      spdlog::debug("Failed to send remote call or server reply timeout");
      return Fault();
    }
    // The robot refuses the parameters whose type it cannot report.
    if (!Accepted(request, reply)) {
      spdlog::warn(
          "[korvo::vyr::Device::params] Data type of parameter [{}] is not supported yet and will "
          "be omitted",
          name);
      continue;
    }
    // The first non-empty container carries the value.
    std::optional<DeviceParamValue> value;
    if (!reply.int_container.empty()) {
      // Several integers in one reply count as a fault, not a skip.
      if (reply.int_container.size() > 1) {
        spdlog::debug("int vector is not a supported variant");
        return Fault();
      }
      value.emplace(std::in_place_index<0>, reply.int_container[0]);
    } else if (reply.float_container.size() == 1) {
      value.emplace(std::in_place_index<1>, reply.float_container[0]);
    } else if (!reply.float_container.empty()) {
      value.emplace(std::in_place_index<3>,
                    Widen(reply.float_container.begin(), reply.float_container.end()));
    } else if (reply.string_container.size() == 1) {
      value.emplace(std::in_place_index<2>, std::move(reply.string_container[0]));
    } else if (!reply.string_container.empty()) {
      value.emplace(std::in_place_index<4>, std::move(reply.string_container));
    } else {
      // A reply with all containers empty is skipped without a warning.
      continue;
    }
    // If the robot lists a name twice, try_emplace keeps the first value read.
    params.try_emplace(name, std::move(*value));
  }
  return Ok();
}

KroState OperationsRPC::DownloadFile(std::uint16_t op_code, const std::string& file_name,
                                     zenoh_msgs::vyr_msg::RPCFileReply& file) {
  Request request;
  request.op_code = op_code;
  request.string_container = {file_name};
  zenoh_msgs::vyr_msg::RPCFileReply reply;
  if (const auto state = Exchange(request, reply); !state.ok()) return state;
  if (!HasValues(reply.string_container.size(), 1, "string_container")) return Fault();
  // The robot must echo the requested name; a reply for another file is rejected.
  if (reply.string_container[0] != file_name) {
    spdlog::debug("Wrong filename is returned");
    return Fault();
  }
  if (!HasValues(reply.int_container.size(), 1, "int_container")) return Fault();
  // Starts from the CRC of no bytes and folds in each chunk in order, so the result covers the
  // whole file without joining it first.
  std::uint32_t crc = Crc32({});
  for (const auto chunk : reply.byte_container.chunks) crc = Crc32(crc, chunk);
  // The CRC travels as a signed integer; the cast restores its unsigned bits, so a CRC above 2^31
  // that arrives negative still compares equal.
  if (crc != static_cast<std::uint32_t>(reply.int_container[0])) {
    spdlog::debug("CRC32 checksum mismatch");
    return Fault();
  }
  // Moved only after every check, so `file` is untouched on any fault.
  file = std::move(reply);
  return Ok();
}

KroState OperationsRPC::DownloadFile(std::uint16_t op_code, const std::string& file_name,
                                     std::vector<std::uint8_t>& bytes) {
  zenoh_msgs::vyr_msg::RPCFileReply file;
  if (const auto state = DownloadFile(op_code, file_name, file); !state.ok()) return state;
  // Joins the chunks into one contiguous copy; this costs memory in proportion to the file size.
  bytes = zenoh_mdw::Joined<std::vector<std::uint8_t>>(file.byte_container);
  return Ok();
}

KroState OperationsRPC::UploadEncoded(std::uint16_t op_code,
                                      std::shared_ptr<const std::vector<std::uint8_t>> payload) {
  Reply reply;
  // The payload is already encoded, so the op code to check the reply against has to be passed in
  // alongside it.
  return Exchange(op_code, payload, reply);
}

std::shared_ptr<const std::vector<std::uint8_t>> EncodeFileUpload(
    std::uint16_t op_code, const std::string& file_name, const std::filesystem::path& path) {
  FileReader file(path);
  // A file that cannot be opened yields null before any encoding starts.
  if (!file.ok()) return nullptr;
  zenoh_mdw::Serializer s;
  const bool read = zenoh_msgs::vyr_msg::SerializeUpload(
      s, op_code, file_name, file.size(),
      [&](std::span<std::uint8_t> room) -> std::optional<std::uint32_t> {
        std::uint32_t crc = Crc32({});
        if (!file.ReadAll(room,
                          [&](std::span<const std::uint8_t> piece) { crc = Crc32(crc, piece); })) {
          return std::nullopt;
        }
        return crc;
      });
  if (!read) return nullptr;
  // finish() hands over the serializer's buffer, which is moved rather than copied into the shared
  // vector.
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(s).finish());
}

}  // namespace korvo::vyr_impl
