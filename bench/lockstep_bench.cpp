// korvo-sim in lockstep: how much faster than real time a twin runs when it is stepped back to
// back. Three ways, each 10,000 cycles (10 s of robot time) of joint torques under the physical
// twin, medians of three runs:
//   in-process   a command and a step per cycle, straight on the simulator (as korvosim's step()
//                does, without Python)
//   over zenoh   a korvovyr::Robot's loop in this process: each StreamJointTorque makes the robot
//                take a cycle, and the loop waits for that cycle's states before the next command
// Prints a Markdown table: wall time per cycle and the multiple of real time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvo/vyr/vyr.hpp"
#include "loopback.hpp"
#include "measure.hpp"
#include "msgs/operations.hpp"
#include "sim/host/simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using korvo::sim::Simulator;
using korvo::vyr::ProductModel;
namespace vyr_msg = korvo::zenoh_msgs::vyr_msg;

constexpr int kCycles = 10'000;
constexpr int kRuns = 3;

std::unique_ptr<Simulator> LockstepSimulator(int port) {
  return std::make_unique<Simulator>(
      [port] { return zenoh::Config::from_str(korvo::test::ListenerConfig(port)); },
      Simulator::Pacing::kLockstep);
}

korvo::sim::RobotHost& TorqueRobot(Simulator& sim, ProductModel model, unsigned ext_axes,
                                   const std::string& serial) {
  auto& host = sim.AddRobot(model, serial, ext_axes);
  host.robot().twin()->Enable(true);
  host.robot().MakeReady();
  vyr_msg::RPCRequest mode;
  mode.op_code = korvo::zenoh_msgs::vyr_op::kSetMode;
  mode.int_container = {static_cast<std::int32_t>(korvo::vyr::Mode::RT_JOINT_TORQUE)};
  if (!host.CallVyr(mode).success) std::fprintf(stderr, "the robot refused the torque mode\n");
  return host;
}

// Seconds of wall time for kCycles cycles, each a command and a step.
double InProcess(ProductModel model, unsigned ext_axes) {
  auto sim = LockstepSimulator(korvo::test::FreeTcpPort());
  auto& host = TorqueRobot(*sim, model, ext_axes, "Bench-000001");
  vyr_msg::MotionCommands commands;
  for (const auto& [group, layout] : host.robot().model().groups()) {
    vyr_msg::JointCommand c;
    c.tau_d.assign(layout.second, 0.0f);
    commands.joint_groups.push_back(static_cast<std::uint16_t>(group));
    commands.joint_commands.push_back(c);
  }
  const auto start = Clock::now();
  for (int k = 0; k < kCycles; ++k) {
    for (auto& c : commands.joint_commands) {
      for (std::size_t j = 0; j < c.tau_d.size(); ++j) {
        c.tau_d[j] = static_cast<float>(2.0 * std::sin(0.002 * k * static_cast<double>(j + 1)));
      }
    }
    host.Command(commands);
    sim->Step(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of wall time for kCycles cycles paced by a client's loop over zenoh on loopback.
double OverZenoh() {
  const int port = korvo::test::FreeTcpPort();
  auto sim = LockstepSimulator(port);
  auto& host = TorqueRobot(*sim, ProductModel::Olvar_L, 0, "Olvar-L-000777");
  korvo::test::TempFile connector(korvo::test::ConnectorConfig(port));
  korvo::test::ScopedEnv env("ZENOH_CONFIG", connector.path());
  korvo::vyr::Robot robot("Olvar-L-000777", false);
  const auto stamp = [&] { return robot.states().at(korvo::vyr::JointGroup::ARM_1).timestamp; };
  // The robot is in the torque mode already: wait until the client sees it.
  while (robot.mode() != korvo::vyr::Mode::RT_JOINT_TORQUE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<korvo::vyr::JointGroup, korvo::vyr::RtJointTorqueCmd> cmds{
      {korvo::vyr::JointGroup::ARM_1, korvo::vyr::RtJointTorqueCmd(std::vector<double>(7, 0.0))}};
  const auto start = Clock::now();
  auto last = stamp();
  for (int k = 0; k < kCycles; ++k) {
    robot.StreamJointTorque(cmds);
    // The loop computes its next command from the states of the cycle its command caused.
    for (auto now = stamp(); now == last; now = stamp()) std::this_thread::yield();
    last = stamp();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (host.robot().state()->cycle != static_cast<std::uint64_t>(kCycles)) {
    std::fprintf(stderr, "the robot took %llu cycles for %d commands\n",
                 static_cast<unsigned long long>(host.robot().state()->cycle), kCycles);
  }
  return seconds;
}

void Row(const char* name, const std::function<double()>& run) {
  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) seconds.push_back(run());
  const double median = korvo::bench::Median(seconds);
  std::printf("| %s | %.1f us | %.1fx |\n", name, median / kCycles * 1e6, kCycles * 1e-3 / median);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::printf("| lockstep, %d cycles, physical twin | wall time per cycle | times real time |\n",
              kCycles);
  std::printf("|---|---|---|\n");
  Row("in-process, Olvar-L", [] { return InProcess(ProductModel::Olvar_L, 0); });
  Row("in-process, TAVU-Ultra with 6 external axes",
      [] { return InProcess(ProductModel::TAVU_Ultra, 6); });
  Row("over zenoh, Olvar-L, C++ client loop", [] { return OverZenoh(); });
  return 0;
}
