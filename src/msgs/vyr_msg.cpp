/*
 * Encodes and decodes the VYR messages through the middleware's SerializeFields and
 * DeserializeFields, writing each struct's fields in the order the header declares them. Each
 * Serialize here has a Deserialize that names the same fields in the same order. Adding or moving
 * a field therefore means changing both of them together. JointCommand's writer alone has a second
 * path that lays out its bytes by hand.
 */
#include "msgs/vyr_msg.hpp"

#include <array>
#include <cstring>

namespace korvo::zenoh_msgs::vyr_msg {

using zenoh_mdw::DeserializeFields;
using zenoh_mdw::SerializeFields;

bool Serialize(Serializer& s, const ToolInfo& m, ZResult* err) {
  return SerializeFields(s, err, m.name, m.mass, m.CoM, m.inertia, m.tcp_location);
}
bool Deserialize(Deserializer& d, ToolInfo& m, ZResult* err) {
  return DeserializeFields(d, err, m.name, m.mass, m.CoM, m.inertia, m.tcp_location);
}

// Unlike a reply, a request has no success flag: op_code comes first, then the containers, with
// the tool last.
bool Serialize(Serializer& s, const RPCRequest& m, ZResult* err) {
  return SerializeFields(s, err, m.op_code, m.joint_groups, m.bool_container, m.int_container,
                         m.float_container, m.string_container, m.byte_container,
                         m.float2d_container, m.tool);
}
bool Deserialize(Deserializer& d, RPCRequest& m, ZResult* err) {
  return DeserializeFields(d, err, m.op_code, m.joint_groups, m.bool_container, m.int_container,
                           m.float_container, m.string_container, m.byte_container,
                           m.float2d_container, m.tool);
}

bool Serialize(Serializer& s, const GripperStateEntry& m, ZResult* err) {
  return SerializeFields(s, err, m.width, m.force, m.is_moving);
}
bool Deserialize(Deserializer& d, GripperStateEntry& m, ZResult* err) {
  return DeserializeFields(d, err, m.width, m.force, m.is_moving);
}

bool Serialize(Serializer& s, const RealtimeStates& m, ZResult* err) {
  return SerializeFields(s, err, m.busy, m.timeliness_failure_count, m.mode, m.gripper_states);
}
bool Deserialize(Deserializer& d, RealtimeStates& m, ZResult* err) {
  return DeserializeFields(d, err, m.busy, m.timeliness_failure_count, m.mode, m.gripper_states);
}

bool Serialize(Serializer& s, const JointCommand& m, ZResult* err) {
  // Streamed at 1 kHz: when every list is shorter than 128 (a one-byte length), the command is
  // sized once and written in one piece; the same bytes as field by field.
  const std::array<const std::vector<float>*, 6> lists = {&m.tau_d, &m.q_d,    &m.dq_d,
                                                          &m.ddq_d, &m.dq_max, &m.ddq_max};
  // Four bytes for friction_comp_scale and one for each of the two flags, and each list adds a
  // length byte and its floats. With all six lists holding 7 joints: 6 × (1 + 28) + 6 = 180 bytes.
  std::size_t total = sizeof(float) + 2;
  bool short_lists = true;
  for (const auto* list : lists) {
    // A single list of 128 or more sends the whole command down the field-by-field path, which
    // writes longer lengths itself.
    short_lists = short_lists && list->size() < 128;
    total += 1 + sizeof(float) * list->size();
  }
  if (!short_lists) {
    return SerializeFields(s, err, m.tau_d, m.q_d, m.dq_d, m.ddq_d, m.dq_max, m.ddq_max,
                           m.friction_comp_scale, m.disable_gravity_comp, m.disable_soft_limits);
  }
  // append grows the buffer by total bytes and the writes below fill that room exactly, so total
  // must match them byte for byte.
  std::uint8_t* out = s.append(total).data();
  for (const auto* list : lists) {
    *out++ = static_cast<std::uint8_t>(list->size());
    // memcpy is skipped for an empty list, whose data() may be null.
    if (!list->empty()) std::memcpy(out, list->data(), sizeof(float) * list->size());
    out += sizeof(float) * list->size();
  }
  std::memcpy(out, &m.friction_comp_scale, sizeof(float));
  // Each flag goes as one byte, 0 or 1, after the four friction bytes.
  out[sizeof(float)] = m.disable_gravity_comp ? 1 : 0;
  out[sizeof(float) + 1] = m.disable_soft_limits ? 1 : 0;
  return true;
}
// Reading needs no fast path, because both writers produce the same bytes.
bool Deserialize(Deserializer& d, JointCommand& m, ZResult* err) {
  return DeserializeFields(d, err, m.tau_d, m.q_d, m.dq_d, m.ddq_d, m.dq_max, m.ddq_max,
                           m.friction_comp_scale, m.disable_gravity_comp, m.disable_soft_limits);
}

bool Serialize(Serializer& s, const CartesianCommand& m, ZResult* err) {
  return SerializeFields(s, err, m.pose_d, m.wrench_d, m.twist_d, m.acc_d, m.max_linear_vel,
                         m.max_angular_vel, m.max_linear_acc, m.max_angular_acc);
}
bool Deserialize(Deserializer& d, CartesianCommand& m, ZResult* err) {
  return DeserializeFields(d, err, m.pose_d, m.wrench_d, m.twist_d, m.acc_d, m.max_linear_vel,
                           m.max_angular_vel, m.max_linear_acc, m.max_angular_acc);
}

bool Serialize(Serializer& s, const MotionCommands& m, ZResult* err) {
  return SerializeFields(s, err, m.stamp, m.joint_groups, m.joint_commands, m.cartesian_commands,
                         m.waypoint_commands);
}
bool Deserialize(Deserializer& d, MotionCommands& m, ZResult* err) {
  return DeserializeFields(d, err, m.stamp, m.joint_groups, m.joint_commands, m.cartesian_commands,
                           m.waypoint_commands);
}

}  // namespace korvo::zenoh_msgs::vyr_msg
