/*
 * Stores the named work coordinates in insertion order, starting with "WorkTable", and answers the
 * list, get, add, update and remove operations. Every operation except listing needs exactly one
 * non-empty name of bounded length. Changes also need the robot to be idle. Added and updated
 * poses must be seven finite floats. SetValues writes directly and skips all of these checks.
 */
#include "sim/services/work_coords.hpp"

#include <algorithm>
#include <cmath>

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;

WorkCoords::WorkCoords() {
  // The seven values use the pose order [x, y, z, qw, qx, qy, qz], and the seed carries an
  // identity orientation.
  entries_.emplace_back("WorkTable", std::vector<float>{0.6f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f});
}

std::vector<float>* WorkCoords::Find(const std::string& name) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& e) { return e.first == name; });
  return it == entries_.end() ? nullptr : &it->second;
}

const std::string* WorkCoords::Name(const Request& request) {
  if (request.string_container.size() != 1) return nullptr;
  const std::string& name = request.string_container[0];
  if (name.empty() || name.size() > kMaxNameBytes) return nullptr;
  return &name;
}

bool WorkCoords::ValidPose(const Request& request) {
  const auto& v = request.float_container;
  return v.size() == 7 && std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

bool WorkCoords::Handle(const Request& request, zenoh_msgs::vyr_msg::RPCReply& reply, bool idle) {
  // Listing ignores every container and works in any robot state.
  if (request.op_code == vyr_op::kListWorkCoords) {
    for (const auto& [name, values] : entries_) reply.string_container.push_back(name);
    return true;
  }
  const std::string* name = Name(request);
  if (!name) return false;
  // The lookup is done once and shared by all four operations. The pointer is used only before any
  // erase.
  std::vector<float>* stored = Find(*name);
  switch (request.op_code) {
    case vyr_op::kGetWorkCoordPose:
      if (!stored) return false;
      reply.float_container = *stored;
      return true;
    case vyr_op::kAddWorkCoord:
      // A duplicate name, a full table or an invalid pose is refused before anything is stored.
      if (!idle || stored || entries_.size() >= kMaxEntries || !ValidPose(request)) return false;
      entries_.emplace_back(*name, request.float_container);
      return true;
    case vyr_op::kUpdateWorkCoord:
      if (!idle || !stored || !ValidPose(request)) return false;
      *stored = request.float_container;
      return true;
    case vyr_op::kRemoveWorkCoord:
      if (!idle || !stored) return false;
      // Names are unique, so exactly the looked-up entry is removed.
      std::erase_if(entries_, [&](const auto& e) { return e.first == *name; });
      return true;
    default:
      return false;
  }
}

// The owner can set an entry of any length or add a new name here, beyond kMaxEntries and without
// the idle check.
void WorkCoords::SetValues(const std::string& name, std::vector<float> values) {
  if (std::vector<float>* stored = Find(name)) {
    *stored = std::move(values);
  } else {
    entries_.emplace_back(name, std::move(values));
  }
}

}  // namespace korvo::sim
