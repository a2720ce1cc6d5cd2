// Maintenance against the simulated robot: the torque-sensor calibration's input checks and their
// order, the sequence of requests of a calibration, and the ways it ends early: a fault or an
// E-stop during the motion or the calibration, a lost link and a refused save.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "korvo/vyr/maintenance.hpp"
#include "korvo/vyr/robot.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::Invalid;
using test::Logic;
using test::Outcome;
using test::OutcomeOf;
using test::Runtime;

// Every error message from the calibration starts with this prefix, and Message builds the
// expected texts from it.
constexpr char kPrefix[] = "[korvo::vyr::Maintenance::CalibrateJointTorqueSensors] ";
// This is the calibration primitive's name as it appears in the command strings sent to the robot.
constexpr char kCalibration[] = "caliJointStaticTorqueChannelOffset";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Message(const std::string& text) { return kPrefix + text; }

// The fixture gives each test its own simulated host, a connected Robot and a Maintenance built on
// that robot.
class MaintenanceTest : public test::SimulatorSuite {
 protected:
  // A ready robot in IDLE with a Maintenance of its own; the robot's calibration takes a tenth
  // of its time.
  void Start(ProductModel model = ProductModel::Olvar_L) {
    host_ = &Host(model);
    sim().MakeReady();
    sim().services()->torque_calibration.SetTimeScale(0.1);
    robot_ = std::make_unique<Robot>(serial_, false);
    // The Maintenance is built only once the robot reports operational.
    ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
    maintenance_ = std::make_unique<Maintenance>(*robot_);
    // Requests made while connecting are dropped here, so later checks see only what the
    // calibration sent.
    host_->ClearRecords();
  }
  // maintenance_ was built from *robot_, so it is released first and the robot second, before the
  // simulator goes.
  void TearDown() override {
    maintenance_.reset();
    robot_.reset();
    SimulatorSuite::TearDown();
  }
  // OutcomeOf turns a thrown exception into a comparable Outcome. An empty posture asks for the
  // default posture.
  Outcome Calibrate(JointGroup group, const std::vector<double>& posture = {}) {
    return OutcomeOf([&] { maintenance_->CalibrateJointTorqueSensors(group, posture); });
  }
  std::vector<std::uint16_t> OpCodes() const { return test::VyrOpCodesOf(*host_); }
  // This collects the command strings of every op-21 request in the order they were sent, which
  // shows the sequence of primitives.
  std::vector<std::string> Primitives() const {
    std::vector<std::string> texts;
    for (const auto& r : test::VyrRequestsOf(*host_, 21)) {
      texts.insert(texts.end(), r.string_container.begin(), r.string_container.end());
    }
    return texts;
  }
  sim::SimRobot& sim() { return host_->robot(); }

  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<Maintenance> maintenance_;
};

TEST_F(MaintenanceTest, InputsAreCheckedInOrderBeforeTheRobotIsTouched) {
  Start(ProductModel::Olvar_LL);
  const auto q_max = robot_->info().q_max.at(JointGroup::ARM_2);
  const auto q_min = robot_->info().q_min.at(JointGroup::ARM_2);
  // Each bad posture breaks exactly one bound, by 1e-3 rad: joint 3 above its maximum, joint 0
  // below its minimum, or joint 6 set to NaN.
  auto above = q_max;
  above[3] += 1e-3;
  auto below = q_min;
  below[0] -= 1e-3;
  auto nan = q_max;
  nan[6] = kNaN;
  const auto range =
      Invalid(Message("Input parameter [cali_posture] contains value outside the "
                      "valid range"));
  struct Case {
    JointGroup group;
    std::vector<double> posture;
    Outcome outcome;
  };
  // The order of the cases shows the order of the checks. The group is checked first: even with a
  // one-element posture, an unknown group value (42) is reported as UNKNOWN. Size comes next, with
  // 6 and 8 both refused for the 7-joint arm. Range comes last, and NaN counts as out of range.
  const std::vector<Case> cases = {
      {JointGroup::ARMS,
       {},
       Invalid(Message("The specified joint group [ARMS] is not an existing "
                       "single-arm joint group in the connected robot"))},
      {static_cast<JointGroup>(42),
       {1.0},
       Invalid(Message("The specified joint group [UNKNOWN] is not an existing single-arm joint "
                       "group in the connected robot"))},
      {JointGroup::ARM_2, std::vector<double>(6, 0.0),
       Invalid(Message("Size of input vector [cali_posture] does not match robot DoF"))},
      {JointGroup::ARM_2, std::vector<double>(8, 0.0),
       Invalid(Message("Size of input vector [cali_posture] does not match robot DoF"))},
      {JointGroup::ARM_2, above, range},
      {JointGroup::ARM_2, below, range},
      {JointGroup::ARM_2, nan, range},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Calibrate(c.group, c.posture), c.outcome);
  }
  // None of the refused inputs may reach the robot as a request.
  EXPECT_TRUE(host_->vyr_requests().empty());

  // Outside IDLE the mode is the first complaint about a valid group, whatever the posture.
  robot_->SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION);
  host_->ClearRecords();
  // The posture {1.0} has the wrong size, yet the mode error wins. The mode is therefore checked
  // before the posture.
  EXPECT_EQ(Calibrate(JointGroup::ARM_1, {1.0}), Logic(Message("Robot is not in IDLE mode")));
  EXPECT_TRUE(host_->vyr_requests().empty());
}

TEST_F(MaintenanceTest, ALiteInstanceCannotFollowACalibration) {
  Start();
  // The third argument makes this Robot a lite instance, which must refuse before sending
  // anything.
  Robot lite(serial_, false, true);
  Maintenance maintenance(lite);
  host_->ClearRecords();
  EXPECT_EQ(OutcomeOf([&] { maintenance.CalibrateJointTorqueSensors(JointGroup::ARM_1); }),
            Logic(Message("Torque sensor calibration is not available on a lite instance")));
  EXPECT_TRUE(host_->vyr_requests().empty());
}

TEST_F(MaintenanceTest, AnArmOfOtherThanSevenJointsIsRefusedBeforeTheRobotMoves) {
  // A robot reporting an arm of 8 joints (its external axis counted in): the posture would not
  // fit the 7 arm positions of the motion's target.
  host_ = &Host(ProductModel::Olvar_L, 1);
  sim().MakeReady();
  sim().ReportGroupDoF(JointGroup::ARM_1, 8);
  robot_ = std::make_unique<Robot>(serial_, false);
  ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
  maintenance_ = std::make_unique<Maintenance>(*robot_);
  host_->ClearRecords();
  const auto unsupported =
      Logic(Message("Calibration of joint group [ARM_1] with 8 joints is not "
                    "supported: the calibration posture holds 7"));
  // With the default posture or an 8-element one, the size matches the reported DoF and the
  // seven-joint limit refuses. A 7-element posture fails the size check first, before the limit is
  // reached.
  EXPECT_EQ(Calibrate(JointGroup::ARM_1), unsupported);
  EXPECT_EQ(Calibrate(JointGroup::ARM_1, std::vector<double>(8, 0.0)), unsupported);
  EXPECT_EQ(Calibrate(JointGroup::ARM_1, std::vector<double>(7, 0.0)),
            Invalid(Message("Size of input vector [cali_posture] does not match robot DoF")));
  EXPECT_TRUE(host_->vyr_requests().empty());
}

TEST_F(MaintenanceTest, CalibratesInTheUprightPostureSavesAndReturnsToIdle) {
  Start();
  // The default posture is all zeros, so the first 7 joints must end within 1e-3 rad of zero.
  EXPECT_EQ(Calibrate(JointGroup::ARM_1), Outcome{});
  EXPECT_EQ(sim().services()->torque_calibration.saved(), 1u);
  EXPECT_EQ(robot_->mode(), Mode::IDLE);
  const auto q = sim().state()->q;
  for (unsigned j = 0; j < 7; ++j) EXPECT_NEAR(q[j], 0.0, 1e-3) << j;

  const auto primitives = Primitives();
  // A calibration sends exactly two primitives: a MoveJ to the posture, then the calibration with
  // a wait time of 5.
  ASSERT_EQ(primitives.size(), 2u);
  // The target holds 13 zeros, and the 7 arm positions are among them.
  EXPECT_EQ(primitives[0], "MoveJ(target = 0 0 0 0 0 0 0 0 0 0 0 0 0 )");
  EXPECT_EQ(primitives[1], std::string(kCalibration) + "(waitTime = 5)");
  const auto moves = test::VyrRequestsOf(*host_, 21);
  EXPECT_EQ(moves[0].bool_container, std::vector<bool>{true});
  EXPECT_EQ(moves[0].int_container, std::vector<std::int32_t>{0});  // DISABLE
  // The save comes after both primitives, and the robot is left in IDLE.
  const auto codes = OpCodes();
  const auto save = std::find(codes.begin(), codes.end(), 110);
  ASSERT_NE(save, codes.end());
  // Op code 110 is the save. It must be sent exactly once, with no float values, and no primitive
  // (op 21) may follow it.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 110), 1);
  EXPECT_EQ(test::VyrRequestsOf(*host_, 110)[0].float_container.size(), 0u);
  EXPECT_EQ(std::count(save, codes.end(), 21), 0);
}

TEST_F(MaintenanceTest, AGivenPostureTravelsInDegrees) {
  Start(ProductModel::Olvar_LL);
  const auto q_max = robot_->info().q_max.at(JointGroup::ARM_2);
  std::vector<double> posture(7, 0.0);
  // π/2 rad must go out as 90, because the target is written in degrees.
  posture[0] = 3.141592653589793 / 2;
  posture[1] = q_max[1];  // the limit itself is a valid posture
  EXPECT_EQ(Calibrate(JointGroup::ARM_2, posture), Outcome{});
  const auto moves = test::VyrRequestsOf(*host_, 21);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].joint_groups,
            std::vector<std::uint16_t>{static_cast<std::uint16_t>(JointGroup::ARM_2)});
  // rfind starting at position 0 returns 0 only when the string begins with the given text.
  EXPECT_EQ(moves[0].string_container[0].rfind("MoveJ(target = 90 ", 0), 0u)
      << moves[0].string_container[0];
  EXPECT_EQ(sim().services()->torque_calibration.saved(), 1u);
}

// A calibration cut short never saves and leaves the robot where it stopped.
struct Interruption {
  // The test name that the instantiation below gives to this case.
  const char* name;
  // The primitive to interrupt, either "MoveJ" or the calibration.
  const char* primitive;
  sim::Interruption kind;
  // The message expected after the common prefix.
  const char* message;
};

using test::PrintTo;

class MaintenanceInterruptionTest : public MaintenanceTest,
                                    public ::testing::WithParamInterface<Interruption> {};

TEST_P(MaintenanceInterruptionTest, EndsWithAnErrorAndNothingSaved) {
  Start();
  // Each parameter interrupts one primitive in one way, and the test checks the error it raises.
  const auto& c = GetParam();
  // A motion that never arrives ends only through the interruption.
  if (std::string(c.primitive) == "MoveJ") sim().motion()->Stall(true);
  // The next matching primitive is interrupted after 0.3 with a fault or an E-stop.
  sim().motion()->InterruptNextPrimitive(c.primitive, 0.3, c.kind);
  EXPECT_EQ(Calibrate(JointGroup::ARM_1), Runtime(Message(c.message)));
  // An interrupted calibration neither sends a save request nor saves a result on the simulator.
  EXPECT_TRUE(test::VyrRequestsOf(*host_, 110).empty());
  EXPECT_EQ(sim().services()->torque_calibration.saved(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaintenanceInterruptionTest,
    ::testing::Values(
        Interruption{"FaultDuringTheMotion", "MoveJ", sim::Interruption::kFault,
                     "Fault occurred during the calibration"},
        Interruption{"EstopDuringTheMotion", "MoveJ", sim::Interruption::kEstop,
                     "The calibration was interrupted: Robot is not operational: E-Stop not "
                     "released"},
        Interruption{"FaultDuringTheCalibration", kCalibration, sim::Interruption::kFault,
                     "Fault occurred during the calibration"},
        Interruption{"EstopDuringTheCalibration", kCalibration, sim::Interruption::kEstop,
                     "The calibration was interrupted: Robot is not operational: E-Stop not "
                     "released"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaintenanceTest, AReachedTargetStateThatIsNoIntegerEndsTheWaitWithOurMessage) {
  Start();
  // reachedTarget is reported as the text "yes", which cannot be read as an integer, so the wait
  // must end with this message.
  sim().motion()->ReportReachedTargetAs("yes");
  EXPECT_EQ(Calibrate(JointGroup::ARM_1),
            Runtime(Message("Primitive state [reachedTarget] does not hold an integer")));
  EXPECT_EQ(sim().services()->torque_calibration.saved(), 0u);
}

TEST_F(MaintenanceTest, ALostLinkEndsTheWait) {
  Start();
  sim().motion()->Stall(true);
  // The calibration runs on another thread, because a stalled motion never completes on its own.
  auto calibration = std::async(std::launch::async, [&] { return Calibrate(JointGroup::ARM_1); });
  // The link is removed only once the MoveJ has been sent, so the loss happens while the
  // calibration is waiting for it.
  ASSERT_TRUE(Eventually([&] { return !test::VyrRequestsOf(*host_, 21).empty(); }));
  simulator_->RemoveRobot(serial_);
  // get() returns only if the wait notices the lost robot and ends with this error.
  EXPECT_EQ(calibration.get(),
            Runtime(Message("Lost the connection to the robot during the calibration")));
}

TEST_F(MaintenanceTest, ARefusedSaveIsReportedAndTheModeKept) {
  Start();
  // Every save request (op 110) is refused by the simulated server.
  host_->SetReplyRule(sim::Server::kVyr, 110, {sim::ReplyAction::kRefuse});
  EXPECT_EQ(Calibrate(JointGroup::ARM_1),
            Runtime(Message("Failed to save the calibration result")));
  // After a refused save the robot is not switched back: it stays in primitive execution.
  EXPECT_EQ(robot_->mode(), Mode::NRT_PRIMITIVE_EXECUTION);
}

}  // namespace
}  // namespace korvo::vyr
