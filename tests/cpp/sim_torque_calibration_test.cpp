// The simulated robot's torque-sensor calibration as pure logic: the calibration primitive holding
// the arm still and busy for its scaled wait, operation 110 saving only what completed in the
// current mode, and the controls that interrupt primitives or stall motion.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/services/torque_calibration.hpp"

namespace korvo::sim {
namespace {

using test::PrintTo;

using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;

// Wire codes of ARM_1 and ARM_2 in a request's joint_groups.
constexpr std::uint16_t kArm1 = 3, kArm2 = 4;
// A wait of 5 s, which the fixture's time scale of 720 stretches to 3600 s of simulated time.
const std::string kCalibrate = "caliJointStaticTorqueChannelOffset(waitTime = 5)";
// MoveJ far from the home posture: 7 arm joints in degrees, then 6 external axes.
const std::string kMoveFar = "MoveJ(target = 60 -40 30 -60 20 40 10 0 0 0 0 0 0 )";

// Only the op code and ints are set; the save request relies on every other container being empty.
vyr_msg::RPCRequest Request(std::uint16_t op_code, std::vector<std::int32_t> ints = {}) {
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.int_container = std::move(ints);
  return r;
}

// Op 8 carries the target mode as its single int.
vyr_msg::RPCRequest SwitchMode(Mode mode) { return Request(8, {static_cast<std::int32_t>(mode)}); }

// Op 21 with one true bool, one int 0 and one primitive text per group, the texts matching the
// groups by index.
vyr_msg::RPCRequest Primitives(std::vector<std::uint16_t> groups, std::vector<std::string> texts) {
  vyr_msg::RPCRequest r;
  r.op_code = 21;
  r.bool_container.assign(groups.size(), true);
  r.int_container.assign(groups.size(), 0);
  r.joint_groups = std::move(groups);
  r.string_container = std::move(texts);
  return r;
}

// Op 110 with every container empty; the WithA… cases show that any added field gets it refused.
vyr_msg::RPCRequest Save() { return Request(110); }

// The primitive states the robot reports for `group` ("primitiveName", "reachedTarget", ...).
std::map<std::string, std::string> States(SimRobot& robot, std::uint16_t group) {
  // Qel op 3 answers a flat list of "key = value" texts in which each "jointGroup = N" starts the
  // block for group N.
  zenoh_msgs::qel_msg::RPCRequest request;
  request.op_code = 3;
  const auto texts = robot.HandleQel(request).string_container;
  std::map<std::string, std::string> states;
  bool ours = false;
  for (const auto& text : texts) {
    const auto eq = text.find(" = ");
    // Texts without " = " belong to no key and are skipped.
    if (eq == std::string::npos) continue;
    const std::string key = text.substr(0, eq), value = text.substr(eq + 3);
    // Keys after a jointGroup line belong to that group until the next one; a group that is never
    // listed gives an empty map.
    if (key == "jointGroup") {
      ours = value == std::to_string(group);
    } else if (ours) {
      states[key] = value;
    }
  }
  return states;
}

// Moves the robot's time `seconds` ahead of now: one big step, which moves no joint.
void Later(SimRobot& robot, double seconds) {
  // The double seconds are cast to the clock's duration, so one step covers the whole gap.
  robot.Step(SimRobot::Clock::now() + std::chrono::duration_cast<SimRobot::Clock::duration>(
                                          std::chrono::duration<double>(seconds)));
}

// Runs the control loop for `seconds` in 1 ms cycles from now.
void RunCycles(SimRobot& robot, double seconds) {
  const auto start = SimRobot::Clock::now();
  // Steps at start + 0, 1, …, N ms inclusive, so 0.2 s gives 201 cycles.
  for (long i = 0; i <= std::lround(seconds * 1000); ++i) {
    robot.Step(start + std::chrono::milliseconds(i));
  }
}

double Distance(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  // The largest absolute difference over the joints of a.
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Seconds as a double here, for Later and the interrupt delays.
constexpr double kHour = 3600.0;

void Calibrate(SimRobot& robot, std::uint16_t arm = kArm1) {
  ASSERT_TRUE(robot.HandleVyr(Primitives({arm}, {kCalibrate})).success);
}

// Runs a calibration to its end.
void Complete(SimRobot& robot) {
  Calibrate(robot);
  // An hour plus a second passes the scaled wait of kCalibrate in one step.
  Later(robot, kHour + 1.0);
  ASSERT_EQ(States(robot, kArm1)["reachedTarget"], "1");
}

// Recovers from a stop and executes primitives again.
void BackToPrimitives(SimRobot& robot) {
  ASSERT_TRUE(robot.HandleVyr(Request(2)).success);  // clear the fault
  // Order matters: the fault is cleared and the e-stop released before MakeReady, and only then
  // can the mode switch back to primitive execution.
  robot.PressEstop(false);
  robot.MakeReady();
  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION)).success);
}

// A ready two-arm robot executing primitives, whose calibrations last an hour of simulated time
// (waitTime 5 s scaled by 720).
class TorqueCalibrationTest : public ::testing::Test {
 protected:
  TorqueCalibrationTest() {
    robot_.MakeReady();
    // The scale is set before any calibration starts, so kCalibrate's 5 s becomes 3600 s.
    robot_.services()->torque_calibration.SetTimeScale(720.0);
    EXPECT_TRUE(robot_.HandleVyr(SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION)).success);
  }

  SimRobot robot_{"SN-torque-calibration", MakeRobotModel(vyr::ProductModel::Olvar_LL, 0)};
};

TEST_F(TorqueCalibrationTest, BusyForTheScaledWaitThenReachedAndSaved) {
  SimRobot& robot = robot_;
  Calibrate(robot);
  // After one second the arm is still calibrating: it is busy, reports kPrimitive, has not reached
  // its target, and op 110 is refused.
  Later(robot, 1.0);
  EXPECT_TRUE(robot.motion()->busy());
  EXPECT_EQ(States(robot, kArm1)["primitiveName"], std::string(TorqueCalibration::kPrimitive));
  EXPECT_EQ(States(robot, kArm1)["reachedTarget"], "0");
  EXPECT_FALSE(robot.HandleVyr(Save()).success);  // not finished

  Later(robot, kHour + 1.0);
  EXPECT_FALSE(robot.motion()->busy());
  EXPECT_EQ(States(robot, kArm1)["reachedTarget"], "1");
  // Op 110 succeeds only after the calibration reached its target, and the reply echoes the op
  // code.
  const auto saved = robot.HandleVyr(Save());
  EXPECT_TRUE(saved.success);
  EXPECT_EQ(saved.op_code, 110);
  EXPECT_EQ(robot.services()->torque_calibration.saved(), 1u);
  // Saving does not use up the completed calibration: a second save succeeds and the count becomes
  // 2.
  EXPECT_TRUE(robot.HandleVyr(Save()).success);  // every save is counted
  EXPECT_EQ(robot.services()->torque_calibration.saved(), 2u);
}

TEST_F(TorqueCalibrationTest, TheArmHoldsStillWhileCalibrating) {
  SimRobot& robot = robot_;
  const auto home = robot.state()->q;
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm1}, {kMoveFar})).success);
  // 201 cycles of the MoveJ move the arm more than 0.01 from home before the calibration arrives.
  RunCycles(robot, 0.2);
  ASSERT_GT(Distance(robot.state()->q, home), 0.01);  // on its way
  Calibrate(robot);                                   // replaces the MoveJ
  // Two seconds let the arm come to rest; the next second must leave every joint exactly where it
  // settled.
  RunCycles(robot, 2.0);
  const auto settled = robot.state()->q;
  RunCycles(robot, 1.0);
  EXPECT_EQ(robot.state()->q, settled);
  // Staying within 0.5 of home shows the arm stopped instead of finishing the MoveJ, while the
  // hour-long calibration is still busy.
  EXPECT_LT(Distance(settled, home), 0.5);  // stopped long before the MoveJ target
  EXPECT_TRUE(robot.motion()->busy());
}

TEST_F(TorqueCalibrationTest, AZeroTimeScaleEndsAtTheNextCycle) {
  // A scale of 0 makes the scaled wait zero, so the step at the current time finishes the
  // calibration.
  robot_.services()->torque_calibration.SetTimeScale(0.0);
  Calibrate(robot_, kArm2);
  Later(robot_, 0.0);
  EXPECT_FALSE(robot_.motion()->busy());
  EXPECT_EQ(States(robot_, kArm2)["reachedTarget"], "1");
  EXPECT_TRUE(robot_.HandleVyr(Save()).success);
}

// before brings the robot into the case's state; change edits the save request, leaving it
// unchanged by default.
struct SaveCase {
  const char* name;
  std::function<void(SimRobot&)> before;
  std::function<void(vyr_msg::RPCRequest&)> change = [](vyr_msg::RPCRequest&) {};
};

class RefusedSave : public TorqueCalibrationTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(RefusedSave, SavesNothing) {
  GetParam().before(robot_);
  auto request = Save();
  GetParam().change(request);
  EXPECT_FALSE(robot_.HandleVyr(request).success);
  // A refused save leaves the count at zero.
  EXPECT_EQ(robot_.services()->torque_calibration.saved(), 0u);
}

// A save needs a calibration that completed without a fault, e-stop or mode switch and that no
// other primitive replaced; leaving primitive mode, a fault (even once cleared), an e-stop or a
// safety stop after completion voids it, as does any extra field in the request.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSave,
    ::testing::Values(
        SaveCase{"NothingCalibrated", [](SimRobot&) {}},
        SaveCase{"StillCalibrating",
                 [](SimRobot& r) {
                   Calibrate(r);
                   Later(r, 1.0);
                 }},
        SaveCase{"FaultWhileCalibrating",
                 [](SimRobot& r) {
                   Calibrate(r);
                   r.RaiseFault(false);
                   BackToPrimitives(r);
                   Later(r, kHour + 1.0);
                 }},
        SaveCase{"EstopWhileCalibrating",
                 [](SimRobot& r) {
                   Calibrate(r);
                   r.PressEstop(true);
                   BackToPrimitives(r);
                   Later(r, kHour + 1.0);
                 }},
        SaveCase{"ModeSwitchedWhileCalibrating",
                 [](SimRobot& r) {
                   Calibrate(r);
                   ASSERT_TRUE(r.HandleVyr(SwitchMode(Mode::IDLE)).success);
                   BackToPrimitives(r);
                   Later(r, kHour + 1.0);
                 }},
        SaveCase{"AnotherPrimitiveReplacedIt",
                 [](SimRobot& r) {
                   Calibrate(r);
                   ASSERT_TRUE(r.HandleVyr(Primitives({kArm1}, {"ZeroFTSensor()"})).success);
                   Later(r, kHour + 1.0);
                 }},
        SaveCase{"InIdleAfterCompleting",
                 [](SimRobot& r) {
                   Complete(r);
                   ASSERT_TRUE(r.HandleVyr(SwitchMode(Mode::IDLE)).success);
                 }},
        SaveCase{"ModeSwitchedAfterCompleting",
                 [](SimRobot& r) {
                   Complete(r);
                   ASSERT_TRUE(r.HandleVyr(SwitchMode(Mode::IDLE)).success);
                   BackToPrimitives(r);
                 }},
        SaveCase{"FaultAfterCompleting",
                 [](SimRobot& r) {
                   Complete(r);
                   r.RaiseFault(false);
                 }},
        SaveCase{"FaultClearedAfterCompleting",
                 [](SimRobot& r) {
                   Complete(r);
                   r.RaiseFault(false);
                   BackToPrimitives(r);
                 }},
        SaveCase{"EstopAfterCompleting",
                 [](SimRobot& r) {
                   Complete(r);
                   r.PressEstop(true);
                 }},
        SaveCase{"SafetyStopAfterCompleting",
                 [](SimRobot& r) {
                   Complete(r);
                   r.SetSafetyState(safety::kCat2Stop);
                 }},
        SaveCase{"WithAGroup", Complete, [](vyr_msg::RPCRequest& r) { r.joint_groups = {kArm1}; }},
        SaveCase{"WithAnInt", Complete, [](vyr_msg::RPCRequest& r) { r.int_container = {1}; }},
        SaveCase{"WithAString", Complete,
                 [](vyr_msg::RPCRequest& r) { r.string_container = {"ARM_1"}; }},
        SaveCase{"WithAFloat", Complete,
                 [](vyr_msg::RPCRequest& r) { r.float_container = {1.0f}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TorqueCalibrationTest, RefusesCalibrationTextsARobotWouldNotTake) {
  // Refused: no waitTime, 0, 601 (above the 600 s bound) and nan; none of them starts anything, so
  // the arm lists no primitive states.
  for (const std::string text :
       {"caliJointStaticTorqueChannelOffset()", "caliJointStaticTorqueChannelOffset(waitTime = 0)",
        "caliJointStaticTorqueChannelOffset(waitTime = 601)",
        "caliJointStaticTorqueChannelOffset(waitTime = nan)"}) {
    EXPECT_FALSE(robot_.HandleVyr(Primitives({kArm1}, {text})).success) << text;
  }
  EXPECT_FALSE(robot_.motion()->busy());
  EXPECT_TRUE(States(robot_, kArm1).empty());
}

// ---- interruptions ------------------------------------------------------------------------------

struct InterruptCase {
  // A name for the test and the action that cuts the running primitives short.
  const char* name;
  std::function<void(SimRobot&)> interrupt;
};

class InterruptedPrimitives : public TorqueCalibrationTest,
                              public ::testing::WithParamInterface<InterruptCase> {};

// A stalled MoveJ on one arm and a calibration on the other, both cut short.
TEST_P(InterruptedPrimitives, AreAbortedUnreachedAndNoLongerBusy) {
  SimRobot& robot = robot_;
  // Stalling keeps the MoveJ from finishing, so it is still running when the interruption comes.
  robot.motion()->Stall(true);
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm1, kArm2}, {kMoveFar, kCalibrate})).success);
  RunCycles(robot, 0.1);
  ASSERT_TRUE(robot.motion()->busy());
  GetParam().interrupt(robot);
  // A single step at the current time is enough for the robot to fall to IDLE and drop both
  // primitives.
  Later(robot, 0.0);
  EXPECT_EQ(robot.state()->mode, Mode::IDLE);
  EXPECT_FALSE(robot.motion()->busy());
  robot.motion()->Stall(false);
  // After releasing the stall and passing the calibration's hour, nothing resumes: both arms still
  // list their primitives as unreached.
  Later(robot, kHour + 1.0);
  EXPECT_FALSE(robot.motion()->busy());
  for (const auto arm : {kArm1, kArm2}) {
    EXPECT_EQ(States(robot, arm)["reachedTarget"], "0") << arm;  // still listed
  }
  EXPECT_EQ(States(robot, kArm2)["primitiveName"], std::string(TorqueCalibration::kPrimitive));
}

// Faults of either kind, the e-stop, a Cat1 safety stop, a switch to IDLE, request 10 with int 1
// and a reboot all end both primitives.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedPrimitives,
    ::testing::Values(
        InterruptCase{"Fault", [](SimRobot& r) { r.RaiseFault(false); }},
        InterruptCase{"CriticalFault", [](SimRobot& r) { r.RaiseFault(true); }},
        InterruptCase{"Estop", [](SimRobot& r) { r.PressEstop(true); }},
        InterruptCase{"SafetyStop", [](SimRobot& r) { r.SetSafetyState(safety::kCat1Stop); }},
        InterruptCase{
            "SwitchToIdle",
            [](SimRobot& r) { ASSERT_TRUE(r.HandleVyr(SwitchMode(Mode::IDLE)).success); }},
        InterruptCase{"BrakesEngaged",
                      [](SimRobot& r) { ASSERT_TRUE(r.HandleVyr(Request(10, {1})).success); }},
        InterruptCase{"Reboot", [](SimRobot& r) { r.Reboot(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TorqueCalibrationTest, AStalledMoveNeverReachesItsTargetUntilReleased) {
  SimRobot& robot = robot_;
  robot.motion()->Stall(true);
  const auto before = robot.state()->q;
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm1}, {kMoveFar})).success);
  RunCycles(robot, 1.0);
  // While stalled, a full second of cycles leaves every joint exactly where it was and the move
  // unfinished.
  EXPECT_EQ(robot.state()->q, before);
  EXPECT_TRUE(robot.motion()->busy());
  EXPECT_EQ(States(robot, kArm1)["reachedTarget"], "0");

  robot.motion()->Stall(false);
  const auto start = SimRobot::Clock::now();
  // Up to 60 s of 1 ms cycles, stopping as soon as the motion is no longer busy.
  for (int i = 1; i <= 60000 && robot.motion()->busy(); ++i)
    robot.Step(start + std::chrono::milliseconds(i));
  EXPECT_FALSE(robot.motion()->busy());
  EXPECT_EQ(States(robot, kArm1)["reachedTarget"], "1");
  const auto [first, n] = robot.model().groups().at(vyr::JointGroup::ARM_1);
  // The MoveJ target is in degrees: 60° is about 1.0472 rad on ARM_1's first joint.
  EXPECT_NEAR(robot.state()->q[first], 60.0 / 180.0 * 3.141592653589793, 1e-4);
}

// The interruption to arm, and the safety state and e-stop release flag the stream must show once
// it fires.
struct ArmedCase {
  const char* name;
  Interruption kind;
  std::int16_t safety_state;
  bool estop_released;
};

class ArmedInterruption : public TorqueCalibrationTest,
                          public ::testing::WithParamInterface<ArmedCase> {};

TEST_P(ArmedInterruption, FiresOnceWhenTheNextNamedPrimitiveHasRunItsTime) {
  SimRobot& robot = robot_;
  robot.motion()->Stall(true);
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm1}, {kMoveFar})).success);
  // Only a MoveJ started after arming counts, and no other primitive.
  robot.motion()->InterruptNextPrimitive("MoveJ", kHour, GetParam().kind);
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm2}, {"Home()"})).success);
  Later(robot, 2 * kHour);
  ASSERT_EQ(robot.state()->mode, Mode::NRT_PRIMITIVE_EXECUTION);

  // A new MoveJ replaces the stalled one; the stall keeps it running, so the armed interruption
  // fires only after its hour, not after one second.
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm1}, {kMoveFar})).success);
  Later(robot, 1.0);
  EXPECT_EQ(robot.state()->mode, Mode::NRT_PRIMITIVE_EXECUTION);
  Later(robot, kHour + 1.0);
  EXPECT_EQ(robot.state()->mode, Mode::IDLE);
  EXPECT_EQ(robot.state()->safety, GetParam().safety_state);
  EXPECT_EQ(robot.streams()->BasicStreamData().estop_released, GetParam().estop_released);
  EXPECT_FALSE(robot.motion()->busy());
  EXPECT_EQ(States(robot, kArm1)["reachedTarget"], "0");

  // After recovery, another MoveJ runs two hours without interruption, so the armed interruption
  // fired only once.
  BackToPrimitives(robot);
  ASSERT_TRUE(robot.HandleVyr(Primitives({kArm1}, {kMoveFar})).success);
  Later(robot, 2 * kHour);
  EXPECT_EQ(robot.state()->mode, Mode::NRT_PRIMITIVE_EXECUTION);  // disarmed
}

// A fault leaves a Cat2 stop with the e-stop released; an e-stop leaves a Cat1 stop with it
// pressed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArmedInterruption,
    ::testing::Values(ArmedCase{"Fault", Interruption::kFault, safety::kCat2Stop, true},
                      ArmedCase{"Estop", Interruption::kEstop, safety::kCat1Stop, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TorqueCalibrationTest, AnInterruptedCalibrationCannotBeSaved) {
  // Armed on the calibration primitive itself, the fault fires half an hour into the hour-long
  // wait.
  robot_.motion()->InterruptNextPrimitive(std::string(TorqueCalibration::kPrimitive), kHour / 2,
                                          Interruption::kFault);
  Calibrate(robot_);
  Later(robot_, kHour / 2 + 1.0);
  EXPECT_EQ(robot_.state()->mode, Mode::IDLE);
  // Even after recovery and another full hour, the interrupted calibration never completed, so op
  // 110 is refused.
  BackToPrimitives(robot_);
  Later(robot_, kHour + 1.0);
  EXPECT_FALSE(robot_.HandleVyr(Save()).success);
}

// ---- control arguments --------------------------------------------------------------------------

struct ControlCase {
  const char* name;
  std::function<void(SimRobot&)> control;
};

class RefusedControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(RefusedControl, ThrowsInvalidArgument) {
  SimRobot robot("SN-torque-controls", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  EXPECT_THROW(GetParam().control(robot), std::invalid_argument);
}

// Doubles here, since the controls take double arguments.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// SetTimeScale refuses negative, NaN, infinite and very large scales (1e6), while 720 and 0 are
// accepted above; InterruptNextPrimitive refuses a negative, NaN or infinite delay.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedControl,
    ::testing::Values(
        ControlCase{"NegativeScale",
                    [](SimRobot& r) { r.services()->torque_calibration.SetTimeScale(-0.1); }},
        ControlCase{"NaNScale",
                    [](SimRobot& r) { r.services()->torque_calibration.SetTimeScale(kNaN); }},
        ControlCase{"InfiniteScale",
                    [](SimRobot& r) { r.services()->torque_calibration.SetTimeScale(kInf); }},
        ControlCase{"HugeScale",
                    [](SimRobot& r) { r.services()->torque_calibration.SetTimeScale(1e6); }},
        ControlCase{"NegativeDelay",
                    [](SimRobot& r) {
                      r.motion()->InterruptNextPrimitive("MoveJ", -1.0, Interruption::kFault);
                    }},
        ControlCase{"NaNDelay",
                    [](SimRobot& r) {
                      r.motion()->InterruptNextPrimitive("MoveJ", kNaN, Interruption::kEstop);
                    }},
        ControlCase{"InfiniteDelay",
                    [](SimRobot& r) {
                      r.motion()->InterruptNextPrimitive("MoveJ", kInf, Interruption::kFault);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the wait time ------------------------------------------------------------------------------

struct WaitCase {
  const char* name;
  const char* arguments;
  // Empty for arguments that give no usable wait.
  std::optional<double> wait_time;
};

class WaitTime : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTime, IsFiniteAboveZeroAndAtMostTenMinutes) {
  // WaitTime parses a primitive's argument text directly, without a robot.
  EXPECT_EQ(TorqueCalibration::WaitTime(GetParam().arguments), GetParam().wait_time);
}

// waitTime must appear under exactly that case-sensitive name, possibly among other
// comma-separated arguments, with a single finite number in (0, 600] and no trailing text;
// decimals and exponents are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTime,
    ::testing::Values(WaitCase{"Integer", "waitTime = 5", 5.0},
                      WaitCase{"Decimal", "waitTime = 2.5", 2.5},
                      WaitCase{"Exponent", "waitTime = 1e-3", 1e-3},
                      WaitCase{"AtTheBound", "waitTime = 600", 600.0},
                      WaitCase{"AmongOthers", "a = 1, waitTime = 7, b = x y", 7.0},
                      WaitCase{"Missing", "", std::nullopt},
                      WaitCase{"OtherName", "waittime = 5", std::nullopt},
                      WaitCase{"Zero", "waitTime = 0", std::nullopt},
                      WaitCase{"Negative", "waitTime = -1", std::nullopt},
                      WaitCase{"AboveTheBound", "waitTime = 600.001", std::nullopt},
                      WaitCase{"NaN", "waitTime = nan", std::nullopt},
                      WaitCase{"Infinite", "waitTime = inf", std::nullopt},
                      WaitCase{"Text", "waitTime = soon", std::nullopt},
                      WaitCase{"TwoNumbers", "waitTime = 5 6", std::nullopt},
                      WaitCase{"Trailing", "waitTime = 5s", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::sim
