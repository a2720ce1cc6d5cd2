// A robot back from a reboot: fresh state and settings, with what a robot keeps over a reboot
// (its stored files, the posture its brakes held) and what the simulator simulates (the twin).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgs/operations.hpp"
#include "sim/core/rebooted.hpp"
#include "sim/core/sim_robot.hpp"

namespace korvo::sim {
namespace {

using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;

// Builds a VYR RPC request from an operation code and its int and string payloads, both empty
// unless given, so a mode switch passes only ints and a URDF download only a file name.
vyr_msg::RPCRequest Request(std::uint16_t op_code, std::vector<std::int32_t> ints = {},
                            std::vector<std::string> texts = {}) {
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.int_container = std::move(ints);
  r.string_container = std::move(texts);
  return r;
}

// The robot's URDF as operation 5 hands it out.
std::vector<std::uint8_t> ServedUrdf(SimRobot& robot) {
  // The file asked for is the serial with ".urdf" appended, so "SN-rebooted" asks for
  // "SN-rebooted.urdf" and a rebooted robot with the same serial asks for the same name.
  const auto reply =
      robot.HandleVyr(Request(zenoh_msgs::vyr_op::kDownloadUrdf, {}, {robot.serial() + ".urdf"}));
  // EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on a failed reply the
  // bytes are still returned and the later comparison fails too.
  EXPECT_TRUE(reply.success);
  return reply.byte_container;
}

class RebootedTest : public ::testing::Test {
 protected:
  // Each test gets a fresh Olvar_L with one external axis, and the URDF it serves is recorded
  // before the test can change what is served.
  RebootedTest() : before_("SN-rebooted", MakeRobotModel(vyr::ProductModel::Olvar_L, 1)) {
    original_urdf_ = ServedUrdf(before_);
  }

  SimRobot before_;
  std::vector<std::uint8_t> original_urdf_;
};

TEST_F(RebootedTest, ComesBackFreshWithItsFilesPostureAndTwin) {
  before_.MakeReady();
  ASSERT_TRUE(before_.HandleVyr(Request(8, {static_cast<int>(Mode::NRT_JOINT_POSITION)})).success);
  before_.twin()->Enable(true);
  before_.files().Set(FileKind::kTraj, "kept.traj", {1, 2, 3});
  // Serving a different URDF before the reboot shows the served URDF is not kept, unlike the
  // stored trajectory file: the rebooted robot serves the recorded original.
  before_.files().ServeUrdf("<robot name=\"served\"/>");
  before_.globals().Define("set_by_a_test", VariableType::kInt, "7");
  std::vector<double> q;
  // Each joint sits 30% into its range, e.g. a range of -2 to 2 gives -2 + 0.3 * 4 = -0.8, well
  // inside the limits, so the posture is expected back exactly.
  for (const auto& j : before_.model().joints()) q.push_back(j.q_min + 0.3 * (j.q_max - j.q_min));
  before_.motion()->SetJointPositions(q);

  // Rebooted hands back a robot of its own, not before_; the checks split what carries over
  // (serial, model, stored files, posture, twin on) from what resets (mode, brakes, safety, fault,
  // velocities, served URDF, globals).
  const auto robot = Rebooted(before_);
  ASSERT_NE(robot.get(), &before_);
  EXPECT_EQ(robot->serial(), "SN-rebooted");
  EXPECT_EQ(robot->model().product(), vyr::ProductModel::Olvar_L);
  EXPECT_EQ(robot->model().ext_axes(), 1u);
  {
    const auto state = robot->state();
    EXPECT_EQ(state->mode, Mode::IDLE);
    EXPECT_TRUE(state->brakes_engaged);
    EXPECT_EQ(state->safety, safety::kCat1Stop);
    EXPECT_FALSE(state->fault_active);
    EXPECT_EQ(state->q, q);
    EXPECT_EQ(state->dq, std::vector<double>(q.size(), 0.0));
  }
  EXPECT_TRUE(robot->twin()->on());
  EXPECT_EQ(robot->files().files(FileKind::kTraj).at("kept.traj"),
            (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ServedUrdf(*robot), original_urdf_);
  EXPECT_FALSE(robot->globals().Value("set_by_a_test").has_value());
  // The robot before is left as it was.
  EXPECT_EQ(before_.state()->mode, Mode::NRT_JOINT_POSITION);
}

TEST_F(RebootedTest, AKinematicRobotStaysKinematic) {
  // The twin was never enabled here, so it is off before the reboot and must stay off after it.
  EXPECT_FALSE(Rebooted(before_)->twin()->on());
}

TEST_F(RebootedTest, APostureBeyondTheModelsLimitsComesBackWithinThem) {
  // The limits are widened by 1 at both ends on before_ only, so a posture up to 1 beyond the
  // model's limits is accepted before the reboot.
  const auto& joints = before_.model().joints();
  std::vector<double> q_min, q_max, dq_max, tau_max, q;
  for (const auto& j : joints) {
    q_min.push_back(j.q_min - 1.0);
    q_max.push_back(j.q_max + 1.0);
    dq_max.push_back(j.dq_max);
    tau_max.push_back(j.tau_max);
    q.push_back(j.home);
  }
  before_.SetJointLimits(q_min, q_max, dq_max, tau_max);
  q.front() = joints.front().q_max + 0.5;
  q.back() = joints.back().q_min - 0.5;
  before_.motion()->SetJointPositions(q);

  // After the reboot the limits are the model's again, and each joint beyond them is clamped to
  // the nearest one: q_max + 0.5 comes back as q_max, q_min - 0.5 as q_min, and a joint at home
  // keeps home.
  const auto robot = Rebooted(before_);
  const auto state = robot->state();
  EXPECT_EQ(state->q_max, [&] {
    std::vector<double> model_max;
    for (const auto& j : joints) model_max.push_back(j.q_max);
    return model_max;
  }());
  EXPECT_EQ(state->q.front(), joints.front().q_max);
  EXPECT_EQ(state->q.back(), joints.back().q_min);
  EXPECT_EQ(state->q[1], joints[1].home);
}

}  // namespace
}  // namespace korvo::sim
