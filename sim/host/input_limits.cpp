/*
 * Checks the sizes of decoded requests and motion commands against InputLimits and estimates the
 * memory a kept message holds. Each container is bounded by entry count; texts and 2-D rows also
 * get a per-item limit and a limit on their total. The byte estimate sums sizeof of the message
 * and of each container header plus its element contents, counting size rather than allocated
 * capacity.
 */
#include "sim/host/input_limits.hpp"

#include <algorithm>

namespace korvo::sim {
namespace {

using L = InputLimits;

template <typename T>
std::size_t VectorBytes(const std::vector<T>& v) {
  return sizeof(v) + v.size() * sizeof(T);
}

// Bits are counted as packed eight to a byte, plus one: 20 values count 2 + 1 = 3 bytes besides
// the header.
std::size_t VectorBytes(const std::vector<bool>& v) { return sizeof(v) + v.size() / 8 + 1; }

// Each string counts its header plus its characters, whether or not they fit in the header.
std::size_t VectorBytes(const std::vector<std::string>& v) {
  std::size_t bytes = sizeof(v);
  for (const auto& s : v) bytes += sizeof(s) + s.size();
  return bytes;
}

std::size_t VectorBytes(const std::vector<std::vector<float>>& v) {
  std::size_t bytes = sizeof(v);
  for (const auto& row : v) bytes += VectorBytes(row);
  return bytes;
}

// At most 65536 texts, each at most 64 KiB and all together at most 1 MiB: twenty texts of 60 KiB
// pass one by one but fail on the total.
bool TextsWithinLimits(const std::vector<std::string>& texts) {
  if (texts.size() > L::kMaxValues) return false;
  std::size_t total = 0;
  for (const auto& t : texts) {
    if (t.size() > L::kMaxTextBytes) return false;
    total += t.size();
  }
  return total <= L::kMaxTextsBytes;
}

// At most 65536 rows of at most 1024 values each, and at most 65536 values over all rows: 64 full
// rows pass exactly, a 65th fails.
bool RowsWithinLimits(const std::vector<std::vector<float>>& rows) {
  if (rows.size() > L::kMaxValues) return false;
  std::size_t total = 0;
  for (const auto& row : rows) {
    if (row.size() > L::kMaxRowValues) return false;
    total += row.size();
  }
  return total <= L::kMaxValues;
}

bool JointCommandWithinLimits(const zenoh_msgs::vyr_msg::JointCommand& c) {
  return c.tau_d.size() <= L::kMaxJointValues && c.q_d.size() <= L::kMaxJointValues &&
         c.dq_d.size() <= L::kMaxJointValues && c.ddq_d.size() <= L::kMaxJointValues &&
         c.dq_max.size() <= L::kMaxJointValues && c.ddq_max.size() <= L::kMaxJointValues;
}

}  // namespace

// Every container of the request is bounded; the byte container may carry up to 64 MiB.
bool WithinLimits(const zenoh_msgs::vyr_msg::RPCRequest& r) {
  return r.joint_groups.size() <= L::kMaxGroups && r.bool_container.size() <= L::kMaxValues &&
         r.int_container.size() <= L::kMaxValues && r.float_container.size() <= L::kMaxValues &&
         TextsWithinLimits(r.string_container) && r.byte_container.size() <= L::kMaxBytes &&
         RowsWithinLimits(r.float2d_container) && r.tool.name.size() <= L::kMaxTextBytes;
}

// Only the joint groups are bounded for this request type.
bool WithinLimits(const zenoh_msgs::qel_msg::RPCRequest& r) {
  return r.joint_groups.size() <= L::kMaxGroups;
}

// Group counts are checked first, then each joint command's six vectors (at most 64 values each)
// and each waypoint list (at most 4096).
bool WithinLimits(const zenoh_msgs::vyr_msg::MotionCommands& c) {
  if (c.joint_groups.size() > L::kMaxGroups || c.joint_commands.size() > L::kMaxGroups ||
      c.cartesian_commands.size() > L::kMaxGroups || c.waypoint_commands.size() > L::kMaxGroups) {
    return false;
  }
  return std::all_of(c.joint_commands.begin(), c.joint_commands.end(), JointCommandWithinLimits) &&
         std::all_of(c.waypoint_commands.begin(), c.waypoint_commands.end(),
                     [](const auto& list) { return list.size() <= L::kMaxWaypoints; });
}

std::size_t HeldBytes(const zenoh_msgs::vyr_msg::RPCRequest& r) {
  return sizeof(r) + VectorBytes(r.joint_groups) + VectorBytes(r.bool_container) +
         VectorBytes(r.int_container) + VectorBytes(r.float_container) +
         VectorBytes(r.string_container) + VectorBytes(r.byte_container) +
         VectorBytes(r.float2d_container) + r.tool.name.size();
}

std::size_t HeldBytes(const zenoh_msgs::qel_msg::RPCRequest& r) {
  return sizeof(r) + VectorBytes(r.joint_groups);
}

std::size_t HeldBytes(const zenoh_msgs::vyr_msg::MotionCommands& c) {
  // Cartesian commands and waypoints count as their elements' sizeof only.
  std::size_t bytes = sizeof(c) + VectorBytes(c.joint_groups) + VectorBytes(c.cartesian_commands);
  for (const auto& j : c.joint_commands) {
    bytes += sizeof(j) + VectorBytes(j.tau_d) + VectorBytes(j.q_d) + VectorBytes(j.dq_d) +
             VectorBytes(j.ddq_d) + VectorBytes(j.dq_max) + VectorBytes(j.ddq_max);
  }
  for (const auto& list : c.waypoint_commands) bytes += VectorBytes(list);
  return bytes;
}

}  // namespace korvo::sim
