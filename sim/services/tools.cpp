/*
 * Stores the tool table and each arm's active tool, and serves operations 30 to 36. Handle answers
 * reads in any state and forwards changes to Add, Update, Remove and Switch only when the robot is
 * idle. Names are unique because Add refuses duplicates. Every name in active_ exists in tools_:
 * Switch checks it, Remove refuses active tools, and "Flange" can be neither updated nor removed.
 * This is why active_tcp and Handle dereference Find without a null check. ComposeTcp turns the
 * active tool's offset into a TCP pose.
 */
#include "sim/services/tools.hpp"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;
namespace {

namespace vyr_msg = zenoh_msgs::vyr_msg;

// Quaternions shorter than this carry no orientation.
constexpr double kZeroNorm = 1e-9;

template <std::size_t N>
std::array<double, N> Widen(const std::array<float, N>& v) {
  std::array<double, N> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

template <std::size_t N>
std::array<float, N> Narrow(const std::array<double, N>& v) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(v[i]);
  return out;
}

template <std::size_t N>
bool Finite(const std::array<float, N>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

double Distance(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// The parameters a request's `tool` carries, when a robot would take them: finite, a mass that is
// not negative, and nothing beyond what a tool can weigh or reach (a tool of 1e5 kg, or one whose
// TCP lies 1e38 m away, would drive the twin's dynamics and the reported TCP out of the numbers).
std::optional<ToolParams> ParamsOf(const vyr_msg::ToolInfo& tool) {
  // The float inputs are checked for finiteness before widening. The magnitude limits are then
  // applied to the double values.
  if (!std::isfinite(tool.mass) || tool.mass < 0.0f || !Finite(tool.CoM) || !Finite(tool.inertia) ||
      !Finite(tool.tcp_location)) {
    return std::nullopt;
  }
  const ToolParams p{tool.mass, Widen(tool.CoM), Widen(tool.inertia), Widen(tool.tcp_location)};
  const auto& c = p.CoM;
  const auto& t = p.tcp_location;
  // The CoM and TCP limits bound the Euclidean distance from the flange. For example, a TCP at
  // (1.5, 1.5, 0) lies 2.12 m away and is refused.
  if (p.mass > Tools::kMaxMass || Distance(c[0], c[1], c[2]) > Tools::kMaxReach ||
      Distance(t[0], t[1], t[2]) > Tools::kMaxReach ||
      std::any_of(p.inertia.begin(), p.inertia.end(),
                  [](double v) { return std::abs(v) > Tools::kMaxInertia; })) {
    return std::nullopt;
  }
  return p;
}

vyr_msg::ToolInfo Info(const std::string& name, const ToolParams& p) {
  return {name, static_cast<float>(p.mass), Narrow(p.CoM), Narrow(p.inertia),
          Narrow(p.tcp_location)};
}

}  // namespace

std::array<double, 7> ComposeTcp(const std::array<double, 7>& flange,
                                 const std::array<double, 7>& tcp_location) {
  // The flange quaternion is used as given. Only the tool's quaternion is normalized or replaced
  // by the identity.
  const Eigen::Quaterniond q_flange(flange[3], flange[4], flange[5], flange[6]);
  Eigen::Quaterniond q_tool(tcp_location[3], tcp_location[4], tcp_location[5], tcp_location[6]);
  q_tool = q_tool.norm() < kZeroNorm ? Eigen::Quaterniond::Identity() : q_tool.normalized();
  // The tool offset is expressed in the flange frame. For example, a flange at (0, 0, 0.5) with
  // identity orientation and an offset of (0, 0, 0.1) gives (0, 0, 0.6, 1, 0, 0, 0).
  const Eigen::Vector3d p =
      Eigen::Vector3d(flange[0], flange[1], flange[2]) +
      q_flange * Eigen::Vector3d(tcp_location[0], tcp_location[1], tcp_location[2]);
  Eigen::Quaterniond q = q_flange * q_tool;
  // q and -q are the same rotation; flipping the sign keeps qw non-negative.
  if (q.w() < 0.0) q.coeffs() = -q.coeffs();
  return {p.x(), p.y(), p.z(), q.w(), q.x(), q.y(), q.z()};
}

Tools::Tools(const std::vector<vyr::JointGroup>& arms) {
  // "Flange" has zero mass and an identity TCP, so an arm without a tool reports the flange pose
  // itself.
  tools_.emplace_back(kFlange, ToolParams{0.0, {}, {}, {0, 0, 0, 1, 0, 0, 0}});
  for (const auto arm : arms) active_[static_cast<std::uint16_t>(arm)] = kFlange;
}

const ToolParams* Tools::Find(const std::string& name) const {
  const auto it =
      std::find_if(tools_.begin(), tools_.end(), [&](const auto& t) { return t.first == name; });
  return it == tools_.end() ? nullptr : &it->second;
}

ToolParams* Tools::Find(const std::string& name) {
  // The const lookup is reused, and the constness removed from its result is that of *this, which
  // is non-const here.
  return const_cast<ToolParams*>(std::as_const(*this).Find(name));
}

int Tools::Arm(const Request& request) const {
  if (request.joint_groups.size() != 1) return -1;
  const auto g = request.joint_groups[0];
  // The group number is returned only if it is a known arm, so callers can index active_ with it.
  return active_.count(g) ? g : -1;
}

std::array<double, 7> Tools::active_tcp(std::uint16_t arm) const {
  const auto it = active_.find(arm);
  if (it == active_.end()) return {0, 0, 0, 1, 0, 0, 0};
  return Find(it->second)->tcp_location;
}

bool Tools::Handle(const Request& request, Reply& reply, bool idle) {
  // This name length check applies to every operation, including the list operations that ignore
  // the name.
  if (request.tool.name.size() > kMaxNameBytes) return false;
  switch (request.op_code) {
    case vyr_op::kListTools:
      for (const auto& [name, params] : tools_) reply.string_container.push_back(name);
      return true;
    case vyr_op::kGetActiveToolParams: {
      const int arm = Arm(request);
      if (arm < 0) return false;
      const auto& name = active_.at(static_cast<std::uint16_t>(arm));
      reply.tool = Info(name, *Find(name));
      return true;
    }
    case vyr_op::kGetToolParams: {
      const ToolParams* params = Find(request.tool.name);
      if (!params) return false;
      reply.tool = Info(request.tool.name, *params);
      return true;
    }
    case vyr_op::kAddTool:
      return idle && Add(request);
    case vyr_op::kUpdateTool:
      return idle && Update(request);
    case vyr_op::kRemoveTool:
      return idle && Remove(request);
    case vyr_op::kSwitchTool:
      return idle && Switch(request);
    default:
      return false;
  }
}

bool Tools::Add(const Request& request) {
  const std::string& name = request.tool.name;
  // The table is limited to kMaxTools entries including "Flange", so at most 63 tools can be
  // added.
  if (name.empty() || Find(name) || tools_.size() >= kMaxTools) return false;
  const auto params = ParamsOf(request.tool);
  if (!params) return false;
  tools_.emplace_back(name, *params);
  return true;
}

bool Tools::Update(const Request& request) {
  const std::string& name = request.tool.name;
  // An update replaces all four parameters at once; the name stays the same.
  if (name == kFlange || !Find(name)) return false;
  const auto params = ParamsOf(request.tool);
  if (!params) return false;
  *Find(name) = *params;
  return true;
}

bool Tools::Remove(const Request& request) {
  const std::string& name = request.tool.name;
  if (name == kFlange || !Find(name)) return false;
  // A mounted tool stays in the table until its arm switches to another one.
  for (const auto& [arm, active] : active_) {
    if (active == name) return false;
  }
  // Names are unique, so this erases exactly one entry and keeps the order of the rest.
  std::erase_if(tools_, [&](const auto& t) { return t.first == name; });
  return true;
}

bool Tools::Switch(const Request& request) {
  const int arm = Arm(request);
  // Any tool in the table can be switched to, including "Flange".
  if (arm < 0 || !Find(request.tool.name)) return false;
  active_[static_cast<std::uint16_t>(arm)] = request.tool.name;
  return true;
}

}  // namespace korvo::sim
