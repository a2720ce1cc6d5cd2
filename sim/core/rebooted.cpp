#include "sim/core/rebooted.hpp"

#include <algorithm>
#include <vector>

namespace korvo::sim {

std::shared_ptr<SimRobot> Rebooted(SimRobot& before) {
  auto robot = std::make_shared<SimRobot>(before.serial(), before.model());
  {
    // Simulated time goes on across the reboot, as wall-clock time would.
    const auto state = before.state();
    if (state->lockstep) {
      robot->RunInLockstep(state->now, state->cycle);
    } else if (state->simulated_time) {
      robot->RunOnSimulatedTime(state->now, state->cycle);
    }
  }
  robot->files().KeepFilesOf(before.files());
  std::vector<double> q = before.state()->q;
  const bool physical = before.twin()->on();
  {
    auto state = robot->state();
    for (std::size_t j = 0; j < q.size(); ++j) {
      q[j] = std::clamp(q[j], state->q_min[j], state->q_max[j]);
    }
  }
  robot->motion()->SetJointPositions(q);
  // A twin starts where the joints are.
  if (physical) robot->twin()->Enable(true);
  return robot;
}

}  // namespace korvo::sim
