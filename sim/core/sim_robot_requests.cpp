// The operations the core answers itself: joint limits, digital outputs and reachability (the
// constrained IK).
#include <algorithm>
#include <cmath>

#include "sim/core/sim_robot.hpp"
#include "sim/core/sim_robot_support.hpp"

namespace korvo::sim {

using namespace robot_support;

namespace {

// Seeds spread over the joint ranges that a constrained IK tries after the client's own.
constexpr int kIkSpreadSeeds = 5;

}  // namespace

bool SimRobot::JointLimits(const VyrRequest& request, VyrReply& reply) const {
  const auto& s = state_;
  reply.string_container = {s.software_version};
  for (const auto g : request.joint_groups) {
    if (!GroupExists(g)) continue;
    const auto [start, n] = ReportedLayout(g);
    // The robot reports the velocity limits of the safety state it is in.
    const auto* dq_max = s.safety == safety::kReduced ? &s.dq_max_reduced : &s.dq_max;
    std::vector<float> row;
    for (const auto* limits : {&s.q_max, &s.q_min, dq_max, &s.tau_max}) {
      const auto part = Floats(*limits, start, n);
      row.insert(row.end(), part.begin(), part.end());
    }
    reply.joint_groups.push_back(g);
    reply.float2d_container.push_back(std::move(row));
  }
  return true;
}

bool SimRobot::DigitalOutputs(const VyrRequest& request) {
  auto& outputs = state_.digital_outputs;
  const auto& ints = request.int_container;
  if (ints.size() != outputs.size()) return false;
  for (const auto v : ints) {
    if (v < -1 || v > 1) return false;
  }
  for (std::size_t i = 0; i < ints.size(); ++i) {
    if (ints[i] >= 0) outputs[i] = ints[i] == 1;
  }
  return true;
}

bool SimRobot::Reachability(const VyrRequest& request, VyrReply& reply) const {
  // Solving may take milliseconds for a pose out of reach: the request is checked and what the
  // solver needs is copied under the lock, and the arms are solved outside it, so that the 1 kHz
  // loop never waits for a solver.
  struct Problem {
    std::uint16_t group;
    IkTarget target;
    std::array<double, 7> tcp;
    std::vector<double> seed;  // the client's
  };
  std::vector<Problem> problems;
  std::vector<double> q, q_min, q_max;
  {
    std::lock_guard lock(mutex_);
    const auto& groups = request.joint_groups;
    const auto& rows = request.float2d_container;
    if (groups.empty() || request.int_container.size() != groups.size() ||
        rows.size() != groups.size()) {
      return false;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const auto g = groups[i];
      if ((g != kArm1 && g != kArm2) || !GroupExists(g)) return false;
      if (std::find(groups.begin(), groups.begin() + i, g) != groups.begin() + i) return false;
      const auto free = request.int_container[i];
      if ((free != 0 && free != 1) || rows[i].size() != 7 + Layout(g).second) return false;
      if (!AllFinite(rows[i])) return false;
      std::array<double, 7> pose{};
      std::copy(rows[i].begin(), rows[i].begin() + 7, pose.begin());
      const auto target = TargetOf(pose, free == 1);
      if (!target) return false;
      problems.push_back(
          {g, *target, services_.tools.active_tcp(g), {rows[i].begin() + 7, rows[i].end()}});
    }
    q = state_.q;
    q_min = state_.q_min;
    q_max = state_.q_max;
  }
  bool all = true;
  for (const auto& p : problems) {
    const auto [start, n] = Layout(p.group);
    // The client's seed first; should it lead nowhere, the current posture, the home posture and
    // a few spread over the joint ranges.
    std::vector<std::vector<double>> seeds(3, q);
    for (unsigned j = 0; j < n; ++j) {
      seeds[0][start + j] = p.seed[j];
      seeds[2][start + j] = model_.joints()[start + j].home;
    }
    const IkArm arm{model_, static_cast<JointGroup>(p.group), p.tcp, q_min, q_max};
    auto spread = SpreadSeeds(arm, q, kIkSpreadSeeds);
    seeds.insert(seeds.end(), spread.begin(), spread.end());
    const IkSolution solution = SolveArmIk(arm, p.target, seeds);
    all = all && solution.reached;
    reply.joint_groups.push_back(p.group);
    reply.float2d_container.push_back(Floats(solution.q, start, n));
  }
  reply.int_container = {all ? 1 : 0};
  return true;
}

}  // namespace korvo::sim
