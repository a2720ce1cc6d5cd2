// Controller settings and digital outputs: group classes, mode sets, the order of the checks and
// their messages, and what the simulated robot receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "korvo/vyr/robot.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

using test::Eventually;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns the next representable double above `v`, so a bound can be tested one step past itself;
// Above(1.0) is about 1.0000000000000002.
double Above(double v) { return std::nextafter(v, kInf); }
// Returns the next representable double below `v`; Below(0.0) is the smallest negative subnormal,
// about -4.9e-324, so a minimum of zero is tested against the nearest value that is still
// negative.
double Below(double v) { return std::nextafter(v, -kInf); }

// All eleven modes, in the order IsAcceptedInItsModesOnly switches through them; it is also the
// mode set of the digital outputs, which are expected to be accepted in every one.
const std::vector<Mode> kAllModes = {
    Mode::IDLE,
    Mode::RT_JOINT_TORQUE,
    Mode::RT_JOINT_IMPEDANCE,
    Mode::NRT_JOINT_IMPEDANCE,
    Mode::RT_JOINT_POSITION,
    Mode::NRT_JOINT_POSITION,
    Mode::NRT_PLAN_EXECUTION,
    Mode::NRT_PRIMITIVE_EXECUTION,
    Mode::RT_CARTESIAN_MOTION_FORCE,
    Mode::NRT_CARTESIAN_MOTION_FORCE,
    Mode::NRT_SUPER_PRIMITIVE,
};
// Mode set of the three joint-space settings; its front, RT_JOINT_IMPEDANCE, is where Start places
// the robot for those operations.
const std::vector<Mode> kJointImpedance = {Mode::RT_JOINT_IMPEDANCE, Mode::NRT_JOINT_IMPEDANCE};
// Mode set of the Cartesian settings; its front, RT_CARTESIAN_MOTION_FORCE, is the starting mode
// for those operations in the group and refusal tests.
const std::vector<Mode> kCartesian = {Mode::RT_CARTESIAN_MOTION_FORCE,
                                      Mode::NRT_CARTESIAN_MOTION_FORCE, Mode::NRT_SUPER_PRIMITIVE};

using test::Accepted;
using test::Invalid;
using test::Logic;
using test::Outcome;
using test::OutcomeOf;
using test::Runtime;

// Every expected message begins with this bracketed qualified name; Prefix("SetJointImpedance")
// gives "[korvo::vyr::Robot::SetJointImpedance]".
std::string Prefix(const std::string& operation) {
  return "[korvo::vyr::Robot::" + operation + "]";
}
// Text of the Logic outcome for a call made outside its mode set; SetPassiveForceControl uses its
// own IDLE wording instead.
std::string NotInMode(const std::string& operation) {
  return Prefix(operation) + " Robot is not in an applicable control mode";
}
// Shared range message; SetMaxContactWrench and SetNullSpaceObjectives word theirs differently, so
// their cases spell the text out in full.
std::string OutsideRange(const std::string& operation, const std::string& argument) {
  return Prefix(operation) + " Input parameter [" + argument +
         "] contains value outside the valid range";
}
// Reported when a vector argument's length differs from the group's DoF, naming the argument that
// failed first.
std::string SizeMismatch(const std::string& operation, const std::string& argument) {
  return Prefix(operation) + " Size of input vector [" + argument +
         "] does not match joint group DoF";
}
// Message for operations that take only a single arm; EXT_AXIS gets this message too.
std::string NotSingleArm(const std::string& operation, const std::string& group) {
  return Prefix(operation) + " The specified joint group [" + group +
         "] is not an existing single-arm joint group in the connected robot";
}
// Message for operations that also accept the external axis; the group name is the text the test
// passes, not one derived from the enum.
std::string NotSingleArmOrExtAxis(const std::string& operation, const std::string& group) {
  return Prefix(operation) + " The specified joint group [" + group +
         "] is not an existing single-arm or external axis joint group in the connected robot";
}

// `n` copies of `v`; with n taken from Dof the vector matches the group's size.
std::vector<double> Values(std::size_t n, double v) { return std::vector<double>(n, v); }
// `values` with `v` at `index`.
template <typename Sequence>
Sequence With(Sequence values, std::size_t index, double v) {
  // `values` arrives by copy, so the caller's vector is untouched; `index` must be below
  // values.size(), since operator[] does no bounds check.
  values[index] = v;
  return values;
}

// Reads the group's DoF from a copy of info(); a group absent from the map yields 7, so calls for
// groups the robot lacks still get a seven-element vector and fail on the group check rather than
// on size.
std::size_t Dof(const Robot& robot, JointGroup group) {
  const auto dof = robot.info().DoF;
  const auto it = dof.find(group);
  return it == dof.end() ? 7 : it->second;
}

// Positions halfway between the joint limits of `group` (zeros for a group without limits).
std::vector<double> MidPositions(const Robot& robot, JointGroup group) {
  const auto info = robot.info();
  // Groups without joint limits get zeros sized by Dof, which keeps the call well-formed for the
  // group tests.
  if (info.q_min.count(group) == 0) return Values(Dof(robot, group), 0.0);
  std::vector<double> q;
  // Iterates over q_min's length and averages with q_max at each index, so q_max must hold the
  // group with at least as many entries; limits of -2 and 3 give 0.5.
  for (std::size_t i = 0; i < info.q_min.at(group).size(); ++i) {
    q.push_back((info.q_min.at(group)[i] + info.q_max.at(group)[i]) / 2);
  }
  return q;
}

// Fixture with a fresh simulated host and client per test; host_ and robot_ stay null until Start
// runs, so every test calls Start before anything else.
class SettingsTest : public test::SimulatorSuite {
 protected:
  // A ready Olvar-L with `ext_axes` external axes, of its own for every test, in `mode`.
  Robot& Start(Mode mode, unsigned ext_axes = 1) {
    // host_ keeps a non-owning pointer to what Host returns; the simulated robot is made ready
    // before the client is constructed.
    host_ = &Host(ProductModel::Olvar_L, ext_axes);
    host_->robot().MakeReady();
    robot_ = std::make_unique<Robot>(serial_, false);
    // EXPECT rather than ASSERT: a robot that never turns operational is reported, but the test
    // goes on and fails later on its own checks.
    EXPECT_TRUE(Eventually([&] { return robot_->operational(); }));
    Switch(mode);
    return *robot_;
  }
  void Switch(Mode mode) {
    // Waits until the client reports the new mode, then clears the host's records so the switching
    // traffic is not counted by Expect or RequestTest.
    robot_->SwitchMode(mode);
    EXPECT_TRUE(Eventually([&] { return robot_->mode() == mode; }));
    host_->ClearRecords();
  }
  void TearDown() override {
    // The client is destroyed first, while the base suite's teardown has not yet run.
    robot_.reset();
    SimulatorSuite::TearDown();
  }

  // Runs `call`, which must end as `expected`, and checks that the robot received one request
  // when it was accepted and none otherwise.
  void Expect(const std::function<void()>& call, const Outcome& expected) {
    // Clears again so only requests caused by `call` are counted, even after earlier calls in the
    // same test.
    host_->ClearRecords();
    EXPECT_EQ(OutcomeOf(call), expected);
    // One request on acceptance and none on any rejection shows that every check runs in the
    // client before anything is sent.
    EXPECT_EQ(host_->vyr_requests().size(), expected == Accepted() ? 1u : 0u);
  }

  // Set by Start; the fixture never deletes it.
  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
};

// ---- every operation: group class, mode set, refused requests ---------------------------------

enum class GroupClass { kNone, kSingleArm, kSingleArmOrExtAxis };

// One setter under test: its message name, the op code the simulated robot keys its settings and
// reply rules by, the class of group it accepts, and the modes it is accepted in.
struct Operation {
  // Used both in the expected messages and as the parameterized test's name suffix.
  const char* name;
  // Compared with the recorded request and used to look up the twin's settings and to install the
  // refusal rule.
  std::uint16_t op_code;
  GroupClass groups;
  // Accepting modes; front() is the mode the tests start in, so it must be an accepting one.
  std::vector<Mode> modes;
  // Valid arguments for `group`, sized for its DoF.
  std::function<void(Robot&, JointGroup)> call;
};

// The ten operations that take a joint group; only SetPassiveForceControl has a mode set outside
// kJointImpedance and kCartesian, namely IDLE alone.
const std::vector<Operation> kGroupOperations = {
    {"SetJointImpedance", 71, GroupClass::kSingleArmOrExtAxis, kJointImpedance,
     [](Robot& r, JointGroup g) { r.SetJointImpedance(g, Values(Dof(r, g), 100.0)); }},
    {"SetMaxContactTorque", 76, GroupClass::kSingleArmOrExtAxis, kJointImpedance,
     [](Robot& r, JointGroup g) { r.SetMaxContactTorque(g, Values(Dof(r, g), 1.0)); }},
    {"SetJointInertiaScale", 75, GroupClass::kSingleArmOrExtAxis, kJointImpedance,
     [](Robot& r, JointGroup g) { r.SetJointInertiaScale(g, Values(Dof(r, g), 0.9)); }},
    {"SetCartesianImpedance", 70, GroupClass::kSingleArm, kCartesian,
     [](Robot& r, JointGroup g) {
       // Cartesian arguments have six entries whatever the group, so for a wrong group only the
       // group check can reject them.
       r.SetCartesianImpedance(g, {100, 100, 100, 10, 10, 10});
     }},
    {"SetMaxContactWrench", 72, GroupClass::kSingleArm, kCartesian,
     [](Robot& r, JointGroup g) {
       r.SetMaxContactWrench(g, {10, 10, 10, 1, 1, 1});
     }},
    {"SetNullSpacePosture", 73, GroupClass::kSingleArmOrExtAxis, kCartesian,
     [](Robot& r, JointGroup g) { r.SetNullSpacePosture(g, MidPositions(r, g)); }},
    {"SetNullSpaceObjectives", 74, GroupClass::kSingleArm, kCartesian,
     [](Robot& r, JointGroup g) { r.SetNullSpaceObjectives(g); }},
    {"SetForceControlAxis", 80, GroupClass::kSingleArm, kCartesian,
     [](Robot& r, JointGroup g) {
       r.SetForceControlAxis(g, {false, false, true, false, false, false});
     }},
    {"SetForceControlFrame", 81, GroupClass::kSingleArm, kCartesian,
     [](Robot& r, JointGroup g) { r.SetForceControlFrame(g, CoordType::TCP); }},
    {"SetPassiveForceControl",
     82,
     GroupClass::kSingleArm,
     {Mode::IDLE},
     [](Robot& r, JointGroup g) { r.SetPassiveForceControl(g, true); }},
};

// Has no group, so the lambda ignores its group argument; it sets port 3 high and is expected to
// be accepted in every mode.
const Operation kDigitalOutputs = {"SetDigitalOutputs", 9, GroupClass::kNone, kAllModes,
                                   [](Robot& r, JointGroup) {
                                     r.SetDigitalOutputs({{3, true}});
                                   }};

// Copies the group operations and appends the digital outputs; only OperationTest uses this list,
// since GroupClassTest needs a group.
std::vector<Operation> AllOperations() {
  auto all = kGroupOperations;
  all.push_back(kDigitalOutputs);
  return all;
}

class OperationTest : public SettingsTest, public ::testing::WithParamInterface<Operation> {
 protected:
  // SetPassiveForceControl's only mode is IDLE and its message names that mode; all other
  // operations share NotInMode.
  std::string ModeMessage() const {
    const std::string name = GetParam().name;
    return name == "SetPassiveForceControl" ? Prefix(name) + " Robot is not in IDLE mode"
                                            : NotInMode(name);
  }
};

// Uses the operation name as the test-name suffix; gtest requires these to be unique and made of
// letters, digits and underscores.
std::string OperationName(const ::testing::TestParamInfo<Operation>& info) {
  return info.param.name;
}

// Checks one robot through all eleven modes in turn, expecting acceptance exactly where the mode
// is in op.modes and the mode message elsewhere.
TEST_P(OperationTest, IsAcceptedInItsModesOnly) {
  const Operation& op = GetParam();
  Robot& robot = Start(Mode::IDLE);
  for (const Mode mode : kAllModes) {
    // Traces the mode's integer value so a failure names the mode it happened in.
    SCOPED_TRACE(static_cast<int>(mode));
    Switch(mode);
    // Membership in op.modes decides the expected outcome; for the digital outputs that is every
    // mode.
    const bool applicable = std::find(op.modes.begin(), op.modes.end(), mode) != op.modes.end();
    Expect([&] { op.call(robot, JointGroup::ARM_1); },
           applicable ? Accepted() : Logic(ModeMessage()));
  }
}

// The operations with a joint group.
class GroupClassTest : public OperationTest {};

// For each group operation, checks which groups it takes and that a wrong group is reported even
// when the mode is wrong too.
TEST_P(GroupClassTest, AcceptsItsGroupClassOnlyAndChecksTheGroupBeforeTheMode) {
  const Operation& op = GetParam();
  Robot& robot = Start(op.modes.front());
  // Wide operations take the external axis as well as a single arm.
  const bool wide = op.groups == GroupClass::kSingleArmOrExtAxis;
  // Two entries carry the name "UNKNOWN": the enum member and the cast value 1, and both are
  // expected to be named UNKNOWN in the message.
  const std::pair<JointGroup, std::string> groups[] = {
      {JointGroup::ALL, "ALL"},           {JointGroup::ARMS, "ARMS"},
      {JointGroup::ARM_1, "ARM_1"},       {JointGroup::ARM_2, "ARM_2"},
      {JointGroup::EXT_AXIS, "EXT_AXIS"}, {static_cast<JointGroup>(1), "UNKNOWN"},
      {JointGroup::UNKNOWN, "UNKNOWN"}};
  // First in a mode of the operation, then in one that is not: a wrong group is reported first.
  for (const Mode mode : {op.modes.front(), Mode::NRT_PLAN_EXECUTION}) {
    Switch(mode);
    for (const auto& [group, name] : groups) {
      SCOPED_TRACE(name + " in mode " + std::to_string(static_cast<int>(mode)));
      // Only ARM_1, and EXT_AXIS for wide operations, count as members; Start's default of one
      // external axis makes EXT_AXIS exist.
      const bool member = group == JointGroup::ARM_1 || (wide && group == JointGroup::EXT_AXIS);
      Outcome expected = wide ? Invalid(NotSingleArmOrExtAxis(op.name, name))
                              : Invalid(NotSingleArm(op.name, name));
      // A member group is accepted only in the starting mode; in the second mode it fails on the
      // mode.
      if (member) expected = mode == op.modes.front() ? Accepted() : Logic(ModeMessage());
      Expect([&] { op.call(robot, group); }, expected);
      if (expected == Accepted()) {
        // An accepted call must leave exactly one entry in the twin's settings, keyed by op code
        // and the group's enum value narrowed to 16 bits.
        EXPECT_EQ(host_->robot().twin()->settings().count(
                      {op.op_code, static_cast<std::uint16_t>(group)}),
                  1u);
      }
    }
  }
}

// With the simulated robot refusing the op code, every operation, digital outputs included, is
// expected to end in a Runtime failure to deliver.
TEST_P(OperationTest, RefusedRequestFailsToDeliver) {
  const Operation& op = GetParam();
  Robot& robot = Start(op.modes.front());
  host_->SetReplyRule(sim::Server::kVyr, op.op_code, {sim::ReplyAction::kRefuse, {}, -1});
  EXPECT_EQ(OutcomeOf([&] { op.call(robot, JointGroup::ARM_1); }),
            Runtime(Prefix(op.name) + " Failed to deliver the request"));
}

// The mode and refusal tests run over all eleven operations; the group test runs over the ten that
// take a group.
INSTANTIATE_TEST_SUITE_P(All, OperationTest, ::testing::ValuesIn(AllOperations()), OperationName);
INSTANTIATE_TEST_SUITE_P(All, GroupClassTest, ::testing::ValuesIn(kGroupOperations), OperationName);

// ---- bounds: each accepted at its value, rejected just beyond it and for NaN -------------------

struct RangeCase {
  // Case label, also used as the test-name suffix.
  const char* name;
  Mode mode;
  // Lower bound read from the connected robot's info, so per-robot limits are tested rather than
  // fixed numbers.
  std::function<double(const RobotInfo&)> min;
  std::function<double(const RobotInfo&)> max;  // empty: no upper bound
  // Valid arguments but for `v`, placed at the last joint or axis, whose limits differ from the
  // first one's.
  std::function<void(Robot&, double v)> call;
  // Full expected text of the Invalid outcome for every rejected value in the case.
  std::string message;
};

class RangeTest : public SettingsTest, public ::testing::WithParamInterface<RangeCase> {};

// Each bound must be accepted, the adjacent double beyond it rejected, and NaN rejected; for
// InertiaScale, 0.75 and 1.0 pass while Below(0.75) and Above(1.0) fail.
TEST_P(RangeTest, BoundsAreAcceptedAndValuesJustBeyondOrNaNRejected) {
  const RangeCase& c = GetParam();
  Robot& robot = Start(c.mode);
  // Copied once so min and max come from the same snapshot the call's limits are checked against.
  const RobotInfo info = robot.info();
  const auto check = [&](double v, const Outcome& expected) {
    SCOPED_TRACE(v);
    Expect([&] { c.call(robot, v); }, expected);
  };
  const double min = c.min(info);
  check(min, Accepted());
  check(Below(min), Invalid(c.message));
  // Cases with an empty max have no upper bound to test.
  if (c.max) {
    const double max = c.max(info);
    check(max, Accepted());
    check(Above(max), Invalid(c.message));
  }
  // NaN is rejected in every case, whichever comparison the bounds use.
  check(kNaN, Invalid(c.message));
}

// Bounds that do not depend on the robot; Constant captures `v` by value.
const auto kZero = [](const RobotInfo&) { return 0.0; };
std::function<double(const RobotInfo&)> Constant(double v) {
  return [v](const RobotInfo&) { return v; };
}

// Range, check and request cases all act on ARM_1.
constexpr auto kArm = JointGroup::ARM_1;

// The last joint's index is 6 and the last Cartesian axis's is 5, so each case varies the final
// entry while the others stay valid.
INSTANTIATE_TEST_SUITE_P(
    All, RangeTest,
    ::testing::Values(
        RangeCase{"JointStiffness", Mode::NRT_JOINT_IMPEDANCE, kZero,
                  [](const RobotInfo& i) { return i.K_q_nom.at(kArm)[6]; },
                  [](Robot& r, double v) {
                    // Starts from the nominal stiffness, so every other joint is valid and the
                    // upper bound is K_q_nom[6] itself.
                    r.SetJointImpedance(kArm, With(r.info().K_q_nom.at(kArm), 6, v));
                  },
                  OutsideRange("SetJointImpedance", "K_q")},
        RangeCase{"JointDamping", Mode::RT_JOINT_IMPEDANCE, Constant(0.3), Constant(0.8),
                  [](Robot& r, double v) {
                    // Stiffness is fixed at 100 so only the damping entry can fail; damping must
                    // lie in [0.3, 0.8].
                    r.SetJointImpedance(kArm, Values(7, 100.0), With(Values(7, 0.5), 6, v));
                  },
                  OutsideRange("SetJointImpedance", "Z_q")},
        RangeCase{
            "MaxContactTorque", Mode::NRT_JOINT_IMPEDANCE, kZero,
            [](const RobotInfo& i) { return i.tau_max.at(kArm)[6]; },
            [](Robot& r, double v) { r.SetMaxContactTorque(kArm, With(Values(7, 1.0), 6, v)); },
            OutsideRange("SetMaxContactTorque", "max_torques")},
        RangeCase{
            "InertiaScale", Mode::RT_JOINT_IMPEDANCE, Constant(0.75), Constant(1.0),
            [](Robot& r, double v) { r.SetJointInertiaScale(kArm, With(Values(7, 0.9), 6, v)); },
            OutsideRange("SetJointInertiaScale", "inertia_scales")},
        RangeCase{"CartesianStiffness", Mode::NRT_CARTESIAN_MOTION_FORCE, kZero,
                  [](const RobotInfo& i) { return i.K_x_nom.at(kArm)[5]; },
                  [](Robot& r, double v) {
                    // The Cartesian stiffness bound is K_x_nom[5], taken from the same nominal
                    // vector the call starts from.
                    r.SetCartesianImpedance(kArm, With(r.info().K_x_nom.at(kArm), 5, v));
                  },
                  OutsideRange("SetCartesianImpedance", "K_x")},
        RangeCase{"CartesianDamping", Mode::RT_CARTESIAN_MOTION_FORCE, Constant(0.3), Constant(0.8),
                  [](Robot& r, double v) {
                    // Damping in [0.3, 0.8] is varied on the sixth axis with unit stiffness
                    // elsewhere.
                    r.SetCartesianImpedance(kArm, {1, 1, 1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5, 0.5, v});
                  },
                  OutsideRange("SetCartesianImpedance", "Z_x")},
        RangeCase{"MaxContactWrench",
                  Mode::NRT_SUPER_PRIMITIVE,
                  kZero,
                  {},
                  [](Robot& r, double v) {
                    // Only a lower bound of zero; its message speaks of a negative value rather
                    // than a range.
                    r.SetMaxContactWrench(kArm, {1, 1, 1, 1, 1, v});
                  },
                  "[korvo::vyr::Robot::SetMaxContactWrench] Input parameter [max_wrench] contains "
                  "negative value"},
        RangeCase{"NullSpacePosture", Mode::NRT_CARTESIAN_MOTION_FORCE,
                  [](const RobotInfo& i) { return i.q_min.at(kArm)[6]; },
                  [](const RobotInfo& i) { return i.q_max.at(kArm)[6]; },
                  [](Robot& r, double v) {
                    // Mid positions keep the other joints inside their limits while the last joint
                    // steps across q_min[6] and q_max[6].
                    r.SetNullSpacePosture(kArm, With(MidPositions(r, kArm), 6, v));
                  },
                  OutsideRange("SetNullSpacePosture", "ref_positions")},
        RangeCase{"LinearManipulability", Mode::NRT_SUPER_PRIMITIVE, kZero, Constant(1.0),
                  [](Robot& r, double v) { r.SetNullSpaceObjectives(kArm, v, 0.5, 0.5); },
                  "[korvo::vyr::Robot::SetNullSpaceObjectives] Input parameter "
                  "[linear_manipulability] is outside the valid range"},
        RangeCase{"AngularManipulability", Mode::NRT_SUPER_PRIMITIVE, kZero, Constant(1.0),
                  [](Robot& r, double v) { r.SetNullSpaceObjectives(kArm, 0.5, v, 0.5); },
                  "[korvo::vyr::Robot::SetNullSpaceObjectives] Input parameter "
                  "[angular_manipulability] is outside the valid range"},
        RangeCase{"RefPositionsTracking", Mode::RT_CARTESIAN_MOTION_FORCE, Constant(0.1),
                  Constant(1.0),
                  [](Robot& r, double v) { r.SetNullSpaceObjectives(kArm, 0.5, 0.5, v); },
                  "[korvo::vyr::Robot::SetNullSpaceObjectives] Input parameter "
                  "[ref_positions_tracking] is outside the valid range"},
        RangeCase{
            "ForceControlVelocity", Mode::NRT_CARTESIAN_MOTION_FORCE, Constant(0.005),
            Constant(2.0),
            [](Robot& r, double v) {
              // With three linear velocity limits given, the third one is varied within [0.005,
              // 2.0].
              r.SetForceControlAxis(kArm, {true, true, true, false, false, false}, {1.0, 1.0, v});
            },
            OutsideRange("SetForceControlAxis", "max_linear_vel")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the order of the checks, and edges of single operations ----------------------------------

struct CheckCase {
  // Label and test-name suffix.
  const char* name;
  Mode mode;
  // External axes given to Start; zero builds a robot without one.
  unsigned ext_axes;
  std::function<void(Robot&)> call;
  // Outcome the single call must end as; Expect also checks for one request when it is Accepted
  // and none otherwise.
  Outcome expected;
};

class CheckTest : public SettingsTest, public ::testing::WithParamInterface<CheckCase> {};

// Starts the robot in the case's mode, then makes one call.
TEST_P(CheckTest, EndsAsExpected) {
  Robot& robot = Start(GetParam().mode, GetParam().ext_axes);
  Expect([&] { GetParam().call(robot); }, GetParam().expected);
}

// These cases fix the order of the checks: mode before size, every size before any range, and
// ranges joint by joint with stiffness before damping; an external axis stiffness of 1e9 is
// accepted and a robot with no external axis rejects the group.
INSTANTIATE_TEST_SUITE_P(
    JointSettings, CheckTest,
    ::testing::Values(
        CheckCase{"SizeIsCheckedAfterTheMode", Mode::IDLE, 1,
                  [](Robot& r) { r.SetJointImpedance(kArm, Values(6, 100.0)); },
                  Logic(NotInMode("SetJointImpedance"))},
        CheckCase{"StiffnessSizeBeforeDampingSize", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetJointImpedance(kArm, Values(6, 100.0), Values(6, 0.5)); },
                  Invalid(SizeMismatch("SetJointImpedance", "K_q"))},
        CheckCase{"DampingSize", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetJointImpedance(kArm, Values(7, 100.0), Values(8, 0.5)); },
                  Invalid(SizeMismatch("SetJointImpedance", "Z_q"))},
        CheckCase{"SizesBeforeRanges", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetJointImpedance(kArm, Values(7, -1.0), Values(6, 0.5)); },
                  Invalid(SizeMismatch("SetJointImpedance", "Z_q"))},
        CheckCase{"StiffnessBeforeDampingOfTheSameJoint", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) {
                    // Joint 2 is bad in both vectors, so stiffness is reported because it is
                    // tested first within a joint.
                    r.SetJointImpedance(kArm, With(Values(7, 100.0), 2, -1.0),
                                        With(Values(7, 0.5), 2, 0.9));
                  },
                  Invalid(OutsideRange("SetJointImpedance", "K_q"))},
        CheckCase{"DampingOfAnEarlierJointBeforeStiffness", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) {
                    // Damping fails at joint 1 and stiffness only at joint 2, so the earlier
                    // joint's damping is reported.
                    r.SetJointImpedance(kArm, With(Values(7, 100.0), 2, -1.0),
                                        With(Values(7, 0.5), 1, 0.9));
                  },
                  Invalid(OutsideRange("SetJointImpedance", "Z_q"))},
        CheckCase{"ExternalAxisHasUnboundedStiffness", Mode::RT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetJointImpedance(JointGroup::EXT_AXIS, {1e9}); }, Accepted()},
        CheckCase{"NoExternalAxisOnARobotWithoutOne", Mode::RT_JOINT_IMPEDANCE, 0,
                  [](Robot& r) { r.SetJointImpedance(JointGroup::EXT_AXIS, {100.0}); },
                  Invalid(NotSingleArmOrExtAxis("SetJointImpedance", "EXT_AXIS"))},
        CheckCase{"ExternalAxisSize", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetMaxContactTorque(JointGroup::EXT_AXIS, Values(7, 1.0)); },
                  Invalid(SizeMismatch("SetMaxContactTorque", "max_torques"))},
        CheckCase{"InertiaScaleSize", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetJointInertiaScale(kArm, Values(8, 1.0)); },
                  Invalid(SizeMismatch("SetJointInertiaScale", "inertia_scales"))}),
    [](const auto& info) { return std::string(info.param.name); });

// The same ordering as for the joint settings, applied axis by axis, plus checks of the group
// class, posture size and limits, the order of the null-space weights, the frame argument after
// the mode, and the IDLE-only passive force control.
INSTANTIATE_TEST_SUITE_P(
    CartesianSettings, CheckTest,
    ::testing::Values(
        CheckCase{
            "StiffnessBeforeDampingOfTheSameAxis", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
            [](Robot& r) {
              // Axis 3 is bad in both vectors, so K_x is reported.
              r.SetCartesianImpedance(kArm, {1, 1, 1, -1, 1, 1}, {0.5, 0.5, 0.5, 0.1, 0.5, 0.5});
            },
            Invalid(OutsideRange("SetCartesianImpedance", "K_x"))},
        CheckCase{
            "DampingOfAnEarlierAxisBeforeStiffness", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
            [](Robot& r) {
              // Damping fails at axis 2 and stiffness at axis 3, so Z_x wins.
              r.SetCartesianImpedance(kArm, {1, 1, 1, -1, 1, 1}, {0.5, 0.5, 0.9, 0.5, 0.5, 0.5});
            },
            Invalid(OutsideRange("SetCartesianImpedance", "Z_x"))},
        CheckCase{"CartesianImpedanceIsNotForTheExternalAxis", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) {
                    // Cartesian impedance is single-arm only, so the external axis is rejected
                    // even though it exists.
                    r.SetCartesianImpedance(JointGroup::EXT_AXIS, {1, 1, 1, 1, 1, 1});
                  },
                  Invalid(NotSingleArm("SetCartesianImpedance", "EXT_AXIS"))},
        CheckCase{"NullSpacePostureSize", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) { r.SetNullSpacePosture(kArm, Values(6, 0.0)); },
                  Invalid(SizeMismatch("SetNullSpacePosture", "ref_positions"))},
        CheckCase{"NullSpacePostureOfTheExternalAxis", Mode::NRT_SUPER_PRIMITIVE, 1,
                  [](Robot& r) {
                    // Unlike its unbounded stiffness, the external axis's posture is held to
                    // q_max, so one step above it is rejected.
                    const auto info = r.info();
                    // The external axis has one entry, and its posture vector holds that value
                    // alone.
                    r.SetNullSpacePosture(JointGroup::EXT_AXIS,
                                          {Above(info.q_max.at(JointGroup::EXT_AXIS)[0])});
                  },
                  Invalid(OutsideRange("SetNullSpacePosture", "ref_positions"))},
        CheckCase{"LinearWeightIsTestedFirst", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) { r.SetNullSpaceObjectives(kArm, -1.0, -1.0, 0.0); },
                  Invalid("[korvo::vyr::Robot::SetNullSpaceObjectives] Input parameter "
                          "[linear_manipulability] is outside the valid range")},
        CheckCase{"AngularWeightBeforeTracking", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) { r.SetNullSpaceObjectives(kArm, 1.0, 2.0, 0.0); },
                  Invalid("[korvo::vyr::Robot::SetNullSpaceObjectives] Input parameter "
                          "[angular_manipulability] is outside the valid range")},
        CheckCase{"TrackingBelowItsMinimum", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) { r.SetNullSpaceObjectives(kArm, 0.5, 0.5, 0.05); },
                  Invalid("[korvo::vyr::Robot::SetNullSpaceObjectives] Input parameter "
                          "[ref_positions_tracking] is outside the valid range")},
        CheckCase{"InvalidRootIsCheckedAfterTheMode", Mode::NRT_JOINT_IMPEDANCE, 1,
                  [](Robot& r) { r.SetForceControlFrame(kArm, static_cast<CoordType>(2)); },
                  Logic(NotInMode("SetForceControlFrame"))},
        CheckCase{"InvalidRoot", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) { r.SetForceControlFrame(kArm, static_cast<CoordType>(2)); },
                  Invalid("[korvo::vyr::Robot::SetForceControlFrame] Input parameter "
                          "[root_coord] is invalid")},
        CheckCase{"PassiveForceControlOutsideIdle", Mode::NRT_CARTESIAN_MOTION_FORCE, 1,
                  [](Robot& r) { r.SetPassiveForceControl(kArm, false); },
                  Logic("[korvo::vyr::Robot::SetPassiveForceControl] Robot is not in IDLE mode")}),
    [](const auto& info) { return std::string(info.param.name); });

// Digital output ports run from 0 to 19; a single bad port rejects the whole map.
INSTANTIATE_TEST_SUITE_P(
    DigitalOutputs, CheckTest,
    ::testing::Values(CheckCase{"LastPort", Mode::NRT_PLAN_EXECUTION, 1,
                                [](Robot& r) {
                                  // The highest valid port is accepted, here in a mode no group
                                  // operation takes.
                                  r.SetDigitalOutputs({{19, true}});
                                },
                                Accepted()},
                      CheckCase{"PortTwentyRejected", Mode::IDLE, 1,
                                [](Robot& r) {
                                  // Port 0 is valid, but port 20 rejects the whole call, so no
                                  // request is sent.
                                  r.SetDigitalOutputs({{0, true}, {20, false}});
                                },
                                Invalid("[korvo::vyr::Robot::SetDigitalOutputs] Input map "
                                        "contains port index outside the valid range")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the robot receives -----------------------------------------------------------------

struct RequestCase {
  // Label and test-name suffix.
  const char* name;
  Mode mode;
  std::function<void(Robot&)> call;
  // Op code the recorded request must carry.
  std::uint16_t op_code;
  // Expected group values; empty for the digital outputs, which take no group.
  std::vector<std::uint16_t> groups;
  // Flags and port states travel as integers, so bool_container stays empty.
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

class RequestTest : public SettingsTest, public ::testing::WithParamInterface<RequestCase> {};

// Expects exactly one request, with each container matching; doubles arrive narrowed to float.
TEST_P(RequestTest, CarriesTheNarrowedArguments) {
  const RequestCase& c = GetParam();
  Robot& robot = Start(c.mode);
  c.call(robot);
  // Start cleared the records, so only the call's request should be present.
  const auto requests = host_->vyr_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = *requests[0].request;
  EXPECT_EQ(r.op_code, c.op_code);
  EXPECT_EQ(r.joint_groups, c.groups);
  EXPECT_EQ(r.int_container, c.ints);
  EXPECT_EQ(r.float_container, c.floats);
  EXPECT_EQ(r.string_container, c.strings);
  // Every case expects booleans encoded in int_container instead.
  EXPECT_TRUE(r.bool_container.empty());
}

const std::vector<double> kSeven = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
// Float twins of kSeven; narrowing each double rounds to the nearest float, the same value each
// float literal gives, so exact equality holds.
const std::vector<float> kSevenF = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};

std::vector<float> Concat(std::vector<float> a, const std::vector<float>& b) {
  // Appends `b` to the copy of `a`; used to build stiffness followed by damping.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Port 0 high, port 19 low, the eighteen between unchanged.
std::vector<std::int32_t> FirstAndLastPort() {
  // Twenty entries, one per valid port 0..19; -1 marks a port the call leaves alone.
  std::vector<std::int32_t> ports(20, -1);
  ports[0] = 1;
  ports[19] = 0;
  return ports;
}

// Calls given only stiffness expect a damping of 0.7 per entry appended; an external axis gives
// two floats; null-space defaults give 0, 0 and 0.5.
INSTANTIATE_TEST_SUITE_P(All, RequestTest,
                         ::testing::Values(
                             RequestCase{
                                 "JointImpedanceWithDefaultDamping",
                                 Mode::NRT_JOINT_IMPEDANCE,
                                 [](Robot& r) {
                                   // Doubles such as 100.1 are compared with float literals of the
                                   // same decimal, which equal the narrowed values.
                                   r.SetJointImpedance(
                                       kArm, {100.1, 200.2, 300.3, 400.4, 500.5, 600.6, 700.7});
                                 },
                                 71,
                                 {3},
                                 {},
                                 Concat({100.1f, 200.2f, 300.3f, 400.4f, 500.5f, 600.6f, 700.7f},
                                        std::vector<float>(7, 0.7f)),
                                 {}},
                             RequestCase{"JointImpedanceWithDamping",
                                         Mode::RT_JOINT_IMPEDANCE,
                                         [](Robot& r) {
                                           // With damping given, the request carries seven
                                           // stiffness floats followed by seven damping floats.
                                           r.SetJointImpedance(
                                               kArm, Values(7, 1.1),
                                               {0.31, 0.32, 0.33, 0.34, 0.35, 0.36, 0.37});
                                         },
                                         71,
                                         {3},
                                         {},
                                         Concat(std::vector<float>(7, 1.1f),
                                                {0.31f, 0.32f, 0.33f, 0.34f, 0.35f, 0.36f, 0.37f}),
                                         {}},
                             RequestCase{"ExternalAxisJointImpedance",
                                         Mode::NRT_JOINT_IMPEDANCE,
                                         [](Robot& r) {
                                           // One stiffness value and the default damping 0.7 give
                                           // {1234.5f, 0.7f}.
                                           r.SetJointImpedance(JointGroup::EXT_AXIS, {1234.5});
                                         },
                                         71,
                                         {5},
                                         {},
                                         {1234.5f, 0.7f},
                                         {}},
                             RequestCase{"MaxContactTorque",
                                         Mode::NRT_JOINT_IMPEDANCE,
                                         [](Robot& r) { r.SetMaxContactTorque(kArm, kSeven); },
                                         76,
                                         {3},
                                         {},
                                         kSevenF,
                                         {}},
                             RequestCase{"JointInertiaScale",
                                         Mode::NRT_JOINT_IMPEDANCE,
                                         [](Robot& r) {
                                           // Inertia scales in the 0.75 to 1.0 range pass through
                                           // unchanged apart from narrowing.
                                           r.SetJointInertiaScale(
                                               kArm, {0.8, 0.85, 0.9, 0.95, 0.99, 1.0, 0.77});
                                         },
                                         75,
                                         {3},
                                         {},
                                         {0.8f, 0.85f, 0.9f, 0.95f, 0.99f, 1.0f, 0.77f},
                                         {}},
                             RequestCase{
                                 "CartesianImpedanceWithDefaultDamping",
                                 Mode::NRT_CARTESIAN_MOTION_FORCE,
                                 [](Robot& r) {
                                   // Six stiffness values then six default dampings of 0.7.
                                   r.SetCartesianImpedance(kArm, {1.1, 2.2, 3.3, 4.4, 5.5, 6.6});
                                 },
                                 70,
                                 {3},
                                 {},
                                 Concat({1.1f, 2.2f, 3.3f, 4.4f, 5.5f, 6.6f},
                                        std::vector<float>(6, 0.7f)),
                                 {}},
                             RequestCase{
                                 "MaxContactWrench",
                                 Mode::NRT_SUPER_PRIMITIVE,
                                 [](Robot& r) {
                                   // Zero is allowed since only negative wrench values are
                                   // rejected.
                                   r.SetMaxContactWrench(kArm, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5});
                                 },
                                 72,
                                 {3},
                                 {},
                                 {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
                                 {}},
                             RequestCase{"NullSpacePosture",
                                         Mode::RT_CARTESIAN_MOTION_FORCE,
                                         [](Robot& r) { r.SetNullSpacePosture(kArm, kSeven); },
                                         73,
                                         {3},
                                         {},
                                         kSevenF,
                                         {}},
                             RequestCase{"NullSpaceObjectivesDefaults",
                                         Mode::NRT_CARTESIAN_MOTION_FORCE,
                                         [](Robot& r) { r.SetNullSpaceObjectives(kArm); },
                                         74,
                                         {3},
                                         {},
                                         {0.0f, 0.0f, 0.5f},
                                         {}},
                             RequestCase{
                                 "NullSpaceObjectives",
                                 Mode::NRT_CARTESIAN_MOTION_FORCE,
                                 [](Robot& r) { r.SetNullSpaceObjectives(kArm, 0.3, 0.7, 0.9); },
                                 74,
                                 {3},
                                 {},
                                 {0.3f, 0.7f, 0.9f},
                                 {}},
                             RequestCase{"ForceControlAxis",
                                         Mode::NRT_CARTESIAN_MOTION_FORCE,
                                         [](Robot& r) {
                                           // The six axis flags become 1 and 0 in int_container
                                           // and the three velocity limits become floats.
                                           r.SetForceControlAxis(
                                               kArm, {true, false, true, false, false, true},
                                               {0.1, 0.2, 0.3});
                                         },
                                         80,
                                         {3},
                                         {1, 0, 1, 0, 0, 1},
                                         {0.1f, 0.2f, 0.3f},
                                         {}},
                             RequestCase{
                                 "ForceControlFrameIdentityInTheWorld",
                                 Mode::NRT_SUPER_PRIMITIVE,
                                 [](Robot& r) { r.SetForceControlFrame(kArm, CoordType::WORLD); },
                                 81,
                                 {3},
                                 {},
                                 {0, 0, 0, 1, 0, 0, 0},
                                 {"WORLD"}},
                             RequestCase{"ForceControlFrameAtTheTcp",
                                         Mode::NRT_SUPER_PRIMITIVE,
                                         [](Robot& r) {
                                           // The given pose goes as seven floats and the frame's
                                           // name as a string; the WORLD case above expects the
                                           // default pose it lists.
                                           r.SetForceControlFrame(
                                               kArm, CoordType::TCP,
                                               {0.1, 0.2, 0.3, 0.0, 1.0, 0.0, 0.0});
                                         },
                                         81,
                                         {3},
                                         {},
                                         {0.1f, 0.2f, 0.3f, 0.0f, 1.0f, 0.0f, 0.0f},
                                         {"TCP"}},
                             RequestCase{"PassiveForceControlOn",
                                         Mode::IDLE,
                                         [](Robot& r) { r.SetPassiveForceControl(kArm, true); },
                                         82,
                                         {3},
                                         {1},
                                         {},
                                         {}},
                             RequestCase{"PassiveForceControlOff",
                                         Mode::IDLE,
                                         [](Robot& r) { r.SetPassiveForceControl(kArm, false); },
                                         82,
                                         {3},
                                         {0},
                                         {},
                                         {}},
                             RequestCase{"DigitalOutputsFirstAndLastPort",
                                         Mode::IDLE,
                                         [](Robot& r) {
                                           // The pairs are given in descending port order, yet the
                                           // expected array is indexed by port.
                                           r.SetDigitalOutputs({{19, false}, {0, true}});
                                         },
                                         9,
                                         {},
                                         FirstAndLastPort(),
                                         {},
                                         {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second call must change only the ports it names: 5 stays high, 7 goes low, 0 goes high.
TEST_F(SettingsTest, DigitalOutputsKeepThePortsNotNamed) {
  Robot& robot = Start(Mode::IDLE);
  robot.SetDigitalOutputs({{5, true}, {7, true}});
  robot.SetDigitalOutputs({{0, true}, {7, false}});
  // Value-initialised, so every port starts false before 0 and 5 are set.
  std::array<bool, kIOPorts> expected{};
  expected[0] = expected[5] = true;
  // Read from the simulated robot at once, with no Eventually, so the setting is expected to be in
  // place when the call returns.
  EXPECT_EQ(host_->robot().state()->digital_outputs, expected);
  // The robot reports its outputs back through the stream data.
  EXPECT_TRUE(Eventually([&] { return robot.digital_outputs() == expected; }));
}

// A lite client asks the robot for its mode on each call, instead of using a mode it tracks.
TEST_F(SettingsTest, LiteInstanceAsksTheRobotForItsMode) {
  Start(Mode::IDLE);
  // A second client on the same serial; the third argument true makes it the lite one.
  Robot lite(serial_, false, true);
  host_->ClearRecords();
  lite.SetPassiveForceControl(kArm, true);
  auto requests = host_->vyr_requests();
  // One request with op code 7 precedes the setting itself, which carries 82.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request->op_code, 7);
  EXPECT_EQ(requests[1].request->op_code, 82);

  // A mode the robot does not report is no applicable mode.
  host_->SetReplyRule(sim::Server::kVyr, 7, {sim::ReplyAction::kRefuse, {}, -1});
  host_->ClearRecords();
  EXPECT_EQ(OutcomeOf([&] { lite.SetPassiveForceControl(kArm, true); }),
            Logic("[korvo::vyr::Robot::SetPassiveForceControl] Robot is not in IDLE mode"));
  // The same holds for an operation whose modes are not IDLE.
  EXPECT_EQ(OutcomeOf([&] { lite.SetJointInertiaScale(kArm, Values(7, 1.0)); }),
            Logic(NotInMode("SetJointInertiaScale")));
  requests = host_->vyr_requests();
  // Two failed calls leave two op 7 requests and no settings request.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_EQ(r.request->op_code, 7);
}

}  // namespace
}  // namespace korvo::vyr
