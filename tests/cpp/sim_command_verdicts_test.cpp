// What the robot says it did with a motion-commands message: executed when it set a target of
// the mode it is in, ignored otherwise (another mode's command, a value that is not finite,
// sizes that do not fit, a group it lacks), oversized for sizes no client sends; and in which
// mode it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sim/core/sim_robot.hpp"

namespace korvo::sim {
namespace {

using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;

// Group numbers used in the messages; the one-arm robot of the parameterised cases accepts kArm1,
// and kArm2 is the group it lacks in the AGroupTheRobotLacks case.
constexpr std::uint16_t kArm1 = 3, kArm2 = 4;
// A quiet NaN used as a target that is not finite; a single one anywhere in a command is enough
// for the robot to refuse it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a message with exactly one group and one joint command, so the two lists match in length;
// the callback fills the command's vectors, and whatever it leaves out stays empty.
vyr_msg::MotionCommands Joint(std::uint16_t group,
                              const std::function<void(vyr_msg::JointCommand&)>& fill) {
  vyr_msg::MotionCommands m;
  m.stamp = 1;
  m.joint_groups = {group};
  m.joint_commands.resize(1);
  fill(m.joint_commands[0]);
  return m;
}

// Fills all three vectors with n entries, positions at q and velocities and torques at zero; n = 7
// matches the arm, while n = 6 gives sizes that do not fit.
vyr_msg::MotionCommands Positions(std::size_t n, float q = 0.1f) {
  return Joint(kArm1, [&](vyr_msg::JointCommand& c) {
    c.q_d.assign(n, q);
    c.dq_d.assign(n, 0.0f);
    c.tau_d.assign(n, 0.0f);
  });
}

// Only tau_d is filled; q_d and dq_d stay empty, and that is what the torque mode expects.
vyr_msg::MotionCommands Torques(std::size_t n) {
  return Joint(kArm1, [&](vyr_msg::JointCommand& c) { c.tau_d.assign(n, 0.5f); });
}

// One cartesian command with a seven-value pose and no joint commands, so the only modes that can
// execute it are the cartesian ones.
vyr_msg::MotionCommands Pose() {
  vyr_msg::MotionCommands m;
  m.stamp = 1;
  m.joint_groups = {kArm1};
  vyr_msg::CartesianCommand c;
  c.pose_d = {0.4f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f};
  m.cartesian_commands = {c};
  return m;
}

// One row of the table: the mode set before sending, the message to send, and the verdict and
// ignored-count the robot must report.
struct VerdictCase {
  const char* name;
  Mode mode;
  std::function<vyr_msg::MotionCommands()> commands;
  CommandVerdict verdict;
  std::uint64_t counted_as_ignored;  // by the robot's counter of thrown-away input
};

class CommandVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CommandVerdictTest, SaysWhatTheRobotDidAndInWhichMode) {
  // A fresh one-arm robot for each case, so the ignored counter starts at zero and earlier cases
  // cannot leave a mode behind.
  SimRobot robot("SN-verdicts", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  robot.MakeReady();
  // IDLE cases send no request; the test then expects the robot to report IDLE after MakeReady
  // alone. Every other case asks for its mode with op code 8 and the mode's number, and stops if
  // that is refused.
  if (GetParam().mode != Mode::IDLE) {
    vyr_msg::RPCRequest request;
    request.op_code = 8;
    request.int_container = {static_cast<std::int32_t>(GetParam().mode)};
    ASSERT_TRUE(robot.HandleVyr(request).success);
  }
  // The commands are handed straight to the streams with the current time, bypassing any
  // transport; the outcome carries both the verdict and the mode the robot was in.
  const auto outcome =
      robot.streams()->OnCommands(GetParam().commands(), std::chrono::steady_clock::now());
  EXPECT_EQ(outcome.verdict, GetParam().verdict);
  EXPECT_EQ(outcome.mode, GetParam().mode);
  // Only the NaN and oversized cases raise the counter; a wrong mode, sizes that do not fit and a
  // missing group are ignored without being counted.
  EXPECT_EQ(robot.streams()->ignored_commands(), GetParam().counted_as_ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandVerdictTest,
    ::testing::Values(VerdictCase{"PositionsInIdle", Mode::IDLE, [] { return Positions(7); },
                                  CommandVerdict::kIgnored, 0},
                      VerdictCase{"PositionsInRtPosition", Mode::RT_JOINT_POSITION,
                                  [] { return Positions(7); }, CommandVerdict::kExecuted, 0},
                      VerdictCase{"PositionsInRtImpedance", Mode::RT_JOINT_IMPEDANCE,
                                  [] { return Positions(7); }, CommandVerdict::kExecuted, 0},
                      VerdictCase{"NotANumberInRtPosition", Mode::RT_JOINT_POSITION,
                                  [] { return Positions(7, kNaN); }, CommandVerdict::kIgnored, 1},
                      VerdictCase{"SixPositionsForSevenJoints", Mode::RT_JOINT_POSITION,
                                  [] { return Positions(6); }, CommandVerdict::kIgnored, 0},
                      VerdictCase{"AGroupTheRobotLacks", Mode::RT_JOINT_POSITION,
                                  [] {
                                    // The command itself stays valid; only its group changes to
                                    // one the one-arm robot does not have.
                                    auto m = Positions(7);
                                    m.joint_groups = {kArm2};
                                    return m;
                                  },
                                  CommandVerdict::kIgnored, 0},
                      VerdictCase{"APoseInRtPosition", Mode::RT_JOINT_POSITION,
                                  [] { return Pose(); }, CommandVerdict::kIgnored, 0},
                      VerdictCase{"TorquesInRtTorque", Mode::RT_JOINT_TORQUE,
                                  [] { return Torques(7); }, CommandVerdict::kExecuted, 0},
                      VerdictCase{"PositionsOnlyInRtTorque", Mode::RT_JOINT_TORQUE,
                                  [] {
                                    // Positions alone with no torques: torque mode ignores this
                                    // rather than treating the missing torques as zero.
                                    return Joint(kArm1, [](vyr_msg::JointCommand& c) {
                                      c.q_d.assign(7, 0.1f);
                                    });
                                  },
                                  CommandVerdict::kIgnored, 0},
                      VerdictCase{"ATargetInNrtPosition", Mode::NRT_JOINT_POSITION,
                                  [] { return Positions(7); }, CommandVerdict::kExecuted, 0},
                      VerdictCase{"APoseInNrtCartesian", Mode::NRT_CARTESIAN_MOTION_FORCE,
                                  [] { return Pose(); }, CommandVerdict::kExecuted, 0},
                      VerdictCase{"PositionsInPlanExecution", Mode::NRT_PLAN_EXECUTION,
                                  [] { return Positions(7); }, CommandVerdict::kIgnored, 0},
                      VerdictCase{"MoreGroupsThanAnyRobotHas", Mode::RT_JOINT_POSITION,
                                  [] {
                                    // 33 group entries against one joint command; the robot
                                    // reports kOversized rather than a size mismatch, and counts
                                    // the message as thrown away.
                                    auto m = Positions(7);
                                    m.joint_groups.assign(33, kArm1);
                                    return m;
                                  },
                                  CommandVerdict::kOversized, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// On the two-arm model, one group's command is bad and the other's is good; the message counts as
// executed as long as one group takes its target.
TEST(CommandVerdict, OneGroupTakenOfTwoIsExecuted) {
  SimRobot robot("SN-verdicts", MakeRobotModel(vyr::ProductModel::Olvar_LL, 0));
  robot.MakeReady();
  vyr_msg::RPCRequest request;
  request.op_code = 8;
  request.int_container = {static_cast<std::int32_t>(Mode::RT_JOINT_POSITION)};
  ASSERT_TRUE(robot.HandleVyr(request).success);
  auto m = Positions(7);
  m.joint_groups = {kArm1, kArm2};
  // The command is copied for the second group before the first one is changed, so only the first
  // holds the NaN.
  m.joint_commands.push_back(m.joint_commands[0]);
  m.joint_commands[0].q_d[2] = kNaN;
  const auto outcome = robot.streams()->OnCommands(m, std::chrono::steady_clock::now());
  EXPECT_EQ(outcome.verdict, CommandVerdict::kExecuted);
  // The counter rises by one for the refused group, although the message as a whole was executed.
  EXPECT_EQ(robot.streams()->ignored_commands(), 1u);
  // The joint vector holds every group one after another; the second arm's joints start at this
  // index, so start + 2 is the entry the second command set to 0.1.
  const auto start = robot.model().groups().at(vyr::JointGroup::ARM_2).first;
  EXPECT_FLOAT_EQ(static_cast<float>(robot.state()->q_d.at(start + 2)), 0.1f);  // the second arm's
}

}  // namespace
}  // namespace korvo::sim
