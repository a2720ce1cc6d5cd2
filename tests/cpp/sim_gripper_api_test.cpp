// Gripper against the simulated robot: enabling and the enabled-gripper map,
// the order of the checks and their messages, clamping into the margin, Stop's
// command, the pairing of the gripper states with the map, and the fingers
// following the commands.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvo/vyr/device.hpp"
#include "korvo/vyr/gripper.hpp"
#include "korvo/vyr/robot.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

using test::Eventually;
using test::Invalid;
using test::Logic;
using test::Outcome;
using test::OutcomeOf;
using test::Runtime;
using zenoh_msgs::vyr_msg::RPCRequest;

// Infinity and NaN probe the range checks of Grasp and Move, and a non-finite maxVel probes
// Enable's parameter parsing.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The simulated gripper's ranges as the library reads them: reported as 32-bit
// floats.
double F(double v) { return static_cast<float>(v); }
// Each limit is rounded through float, so EXPECT_EQ against params() compares exactly. For
// example, 0.1 as a float is about 0.10000000149, not the double 0.1.
const double kMaxWidth = F(0.1), kMinWidth = F(0.0), kMaxForce = F(80.0), kMinForce = F(-80.0),
             kMaxVel = F(0.2), kMinVel = F(0.001);

// Builds the prefix that the operation errors below carry: Prefix("Grasp") gives
// "[korvo::vyr::Gripper::Grasp] ". The sync and states messages are written out in full because
// their prefixes differ.
std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::Gripper::") + operation + "] ";
}

// The fixture owns the Robot and the Gripper. host_ points at the simulator host that
// SimulatorSuite hands out for the chosen model.
class GripperTest : public test::SimulatorSuite {
 protected:
  // Connects a Robot to the simulator by serial_ and builds a Gripper on it. Then it clears the
  // host's records, so requests made while connecting never show up in Requests or LastCommand.
  Gripper& Start(ProductModel model = ProductModel::Olvar_L) {
    host_ = &Host(model);
    robot_ = std::make_unique<Robot>(serial_, false);
    gripper_ = std::make_unique<Gripper>(*robot_);
    host_->ClearRecords();
    return *gripper_;
  }
  // Starts with Gripper1 enabled for ARM_1.
  Gripper& StartEnabled() {
    // Two waits follow. The first is for the simulated robot's realtime stream to carry one
    // gripper state. The second is for states() to stop throwing, because states() refuses while
    // the reported count and the enabled count differ, as
    // StatesOfAnotherNumberOfGrippersThanEnabledAreRefused shows.
    auto& gripper = Start();
    gripper.Enable(JointGroup::ARM_1, "Gripper1");
    EXPECT_TRUE(Eventually(
        [&] { return host_->robot().streams()->RealtimeStates().gripper_states.size() == 1; }));
    EXPECT_TRUE(Eventually([&] { return OutcomeOf([&] { gripper.states(); }) == Outcome{}; }));
    // The records are cleared a second time so that a test sees only the requests it causes after
    // enabling.
    host_->ClearRecords();
    return gripper;
  }
  // The gripper, built from *robot_, is destroyed before the robot, and both before the suite's
  // own teardown.
  void TearDown() override {
    gripper_.reset();
    robot_.reset();
    SimulatorSuite::TearDown();
  }
  // Returns the vyr requests the host recorded since the last ClearRecords, filtered to one op
  // code.
  std::vector<RPCRequest> Requests(std::uint16_t op_code) const {
    return test::VyrRequestsOf(*host_, op_code);
  }
  // The one command request sent since the last ClearRecords.
  RPCRequest LastCommand() const {
    // Op code 42 carries the gripper commands, as the Init, Grasp, Move and Stop tests read it.
    // Any count other than one fails the check. An empty request is returned when nothing was
    // sent, so later field checks fail instead of indexing past the end.
    const auto sent = Requests(42);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? RPCRequest{} : sent.back();
  }
  sim::SimRobot& sim() { return host_->robot(); }

  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<Gripper> gripper_;
};

// ---- Enable
// -------------------------------------------------------------------------------------

TEST_F(GripperTest, EnableReadsTheRangesAndSyncsTheMap) {
  auto& gripper = Start();
  gripper.Enable(JointGroup::ARM_1, "Gripper1");

  // Enable makes three requests. The first is 41 with int 1 and the device name. The second is 43,
  // which fetches the parameters (a refused 43 gives "Failed to fetch gripper parameters" below).
  // The third is 46, which syncs the map.
  const auto enable = Requests(41);
  ASSERT_EQ(enable.size(), 1u);
  EXPECT_EQ(enable[0].int_container, std::vector<std::int32_t>{1});
  EXPECT_EQ(enable[0].string_container, std::vector<std::string>{"Gripper1"});
  EXPECT_EQ(Requests(43).size(), 1u);
  const auto sync = Requests(46);
  ASSERT_EQ(sync.size(), 1u);
  // The sync names ARM_1 as joint group 3 and sends only the group and name lists, with no ints or
  // floats.
  EXPECT_EQ(sync[0].joint_groups, std::vector<std::uint16_t>{3});
  EXPECT_EQ(sync[0].string_container, std::vector<std::string>{"Gripper1"});
  EXPECT_TRUE(sync[0].int_container.empty());
  EXPECT_TRUE(sync[0].float_container.empty());

  // The ranges in params() match the float-rounded constants, so they were read from the reported
  // parameters.
  const auto params = gripper.params();
  ASSERT_EQ(params.size(), 1u);
  const auto& p = params.at(JointGroup::ARM_1);
  EXPECT_EQ(p.name, "Gripper1");
  EXPECT_EQ(p.max_width, kMaxWidth);
  EXPECT_EQ(p.min_width, kMinWidth);
  EXPECT_EQ(p.max_force, kMaxForce);
  EXPECT_EQ(p.min_force, kMinForce);
  EXPECT_EQ(p.max_vel, kMaxVel);
  EXPECT_EQ(p.min_vel, kMinVel);
  // The enable and the sync both reach the simulated robot: the device is enabled and its gripper
  // map holds group 3.
  EXPECT_TRUE(sim().services()->devices.enabled("Gripper1"));
  EXPECT_EQ(sim().services()->devices.gripper_map(),
            (std::map<std::uint16_t, std::string>{{3, "Gripper1"}}));
}

// On the default Olvar_L, ARM_2 is refused along with the multi-arm groups, EXT_AXIS, and a value
// outside the enumerators, which prints as UNKNOWN.
TEST_F(GripperTest, EnableRefusesGroupsThatAreNotSingleArmsWithoutSendingAnything) {
  auto& gripper = Start();
  for (const auto& [group, name] :
       std::vector<std::pair<JointGroup, std::string>>{{JointGroup::ALL, "ALL"},
                                                       {JointGroup::ARMS, "ARMS"},
                                                       {JointGroup::ARM_2, "ARM_2"},
                                                       {JointGroup::EXT_AXIS, "EXT_AXIS"},
                                                       {static_cast<JointGroup>(42), "UNKNOWN"}}) {
    EXPECT_EQ(OutcomeOf([&] { gripper.Enable(group, "Gripper1"); }),
              Invalid(Prefix("Enable") + "The specified joint group [" + name +
                      "] is not an existing single-arm joint group in the "
                      "connected robot"));
  }
  // The group check comes before any request is made.
  EXPECT_TRUE(host_->vyr_requests().empty());
}

TEST_F(GripperTest, EnableOfAnUnknownGripperIsAnInvalidArgument) {
  auto& gripper = Start();
  // Names match case-sensitively: "gripper1" is refused where "Gripper1" is accepted.
  EXPECT_EQ(OutcomeOf([&] { gripper.Enable(JointGroup::ARM_1, "gripper1"); }),
            Invalid(Prefix("Enable") + "The specified gripper [gripper1] does not exist"));
  EXPECT_TRUE(host_->vyr_requests().empty());
}

// A second Enable on a group that already has a gripper neither errors nor sends anything, and the
// first name stays.
TEST_F(GripperTest, EnableTwiceKeepsTheFirstGripperAndSendsNothing) {
  auto& gripper = StartEnabled();
  gripper.Enable(JointGroup::ARM_1, "Conveyor0");
  EXPECT_TRUE(host_->vyr_requests().empty());
  EXPECT_EQ(gripper.params().at(JointGroup::ARM_1).name, "Gripper1");
}

// A failing step of Enable: its message, and whether the gripper ends up in the
// map.
struct EnableFailure {
  const char* name;
  // Prepares the host before Enable runs, for example by refusing one op code or changing the
  // reported parameters.
  std::function<void(sim::RobotHost&)> arrange;
  Outcome expected;
};

class EnableFailureTest : public GripperTest,
                          public ::testing::WithParamInterface<EnableFailure> {};

// Whichever step fails, params() stays empty afterwards, including when only the final sync fails.
TEST_P(EnableFailureTest, LeavesNoEntryBehind) {
  auto& gripper = Start();
  GetParam().arrange(*host_);
  EXPECT_EQ(OutcomeOf([&] { gripper.Enable(JointGroup::ARM_1, "Gripper1"); }), GetParam().expected);
  EXPECT_TRUE(gripper.params().empty());
}

// Builds the six float parameters that match the k* constants above. It then replaces key with
// value, or removes key when value is empty. For example, ("minVel", nullopt) leaves five entries.
std::map<std::string, sim::DeviceParam> GripperParamsWith(const std::string& key,
                                                          std::optional<sim::DeviceParam> value) {
  std::map<std::string, sim::DeviceParam> params = {
      {"maxWidth", sim::DeviceParam::Float(0.1)},  {"minWidth", sim::DeviceParam::Float(0.0)},
      {"maxForce", sim::DeviceParam::Float(80.0)}, {"minForce", sim::DeviceParam::Float(-80.0)},
      {"maxVel", sim::DeviceParam::Float(0.2)},    {"minVel", sim::DeviceParam::Float(0.001)}};
  if (value) {
    params[key] = *value;
  } else {
    params.erase(key);
  }
  return params;
}

// Returns an arrange step that makes the simulator report those parameters for Gripper1.
std::function<void(sim::RobotHost&)> Report(const std::string& key,
                                            std::optional<sim::DeviceParam> value) {
  return [=](sim::RobotHost& h) {
    h.robot().services()->devices.SetParams("Gripper1", GripperParamsWith(key, value));
  };
}

// Returns an arrange step that makes the vyr server refuse requests with the given op code.
std::function<void(sim::RobotHost&)> Refuse(std::uint16_t op_code) {
  return [=](sim::RobotHost& h) {
    h.SetReplyRule(sim::Server::kVyr, op_code, {sim::ReplyAction::kRefuse, {}, 1});
  };
}

// A missing parameter, a non-float, a list and a non-finite float all give this one message.
const Outcome kParseFailure = Runtime(Prefix("Enable") + "Failed to parse gripper parameters");

// Each case is named after its name field, so a failure points at the failing step.
INSTANTIATE_TEST_SUITE_P(
    Steps, EnableFailureTest,
    ::testing::Values(
        EnableFailure{"EnableRefused", Refuse(41),
                      Runtime(Prefix("Enable") + "Failed to deliver the request")},
        EnableFailure{"ParamsRefused", Refuse(43),
                      Runtime(Prefix("Enable") + "Failed to fetch gripper parameters")},
        EnableFailure{"MinVelMissing", Report("minVel", std::nullopt), kParseFailure},
        EnableFailure{"MinVelAnInteger", Report("minVel", sim::DeviceParam::Int(0)), kParseFailure},
        EnableFailure{"MaxWidthAString", Report("maxWidth", sim::DeviceParam::Text("0.1")),
                      kParseFailure},
        EnableFailure{"MaxForceAList", Report("maxForce", sim::DeviceParam::Floats({80, 90})),
                      kParseFailure},
        EnableFailure{"MaxVelNotFinite", Report("maxVel", sim::DeviceParam::Float(kInf)),
                      kParseFailure},
        EnableFailure{"SyncRefused", Refuse(46),
                      Runtime("[korvo::vyr::Gripper] Failed to sync enabled gripper map")}),
    [](const auto& info) { return std::string(info.param.name); });

// After a refused sync, the robot still has the device enabled, but the library kept no entry. A
// second Enable therefore goes through the full sequence instead of the enable-twice path, and it
// succeeds with the device already enabled.
TEST_F(GripperTest, EnableAfterAFailedSyncSyncsAgain) {
  auto& gripper = Start();
  host_->SetReplyRule(sim::Server::kVyr, 46, {sim::ReplyAction::kRefuse, {}, 1});
  EXPECT_THROW(gripper.Enable(JointGroup::ARM_1, "Gripper1"), std::runtime_error);
  EXPECT_TRUE(sim().services()->devices.enabled("Gripper1"));  // the robot keeps the device enabled
  EXPECT_TRUE(sim().services()->devices.gripper_map().empty());
  gripper.Enable(JointGroup::ARM_1, "Gripper1");
  // One sync comes from the failed attempt and one from the retry.
  EXPECT_EQ(Requests(46).size(), 2u);
  EXPECT_EQ(sim().services()->devices.gripper_map(),
            (std::map<std::uint16_t, std::string>{{3, "Gripper1"}}));
  EXPECT_EQ(gripper.params().size(), 1u);
}

// ---- Disable
// ------------------------------------------------------------------------------------

TEST_F(GripperTest, DisableDisablesTheDeviceThenSyncsTheSmallerMap) {
  auto& gripper = StartEnabled();
  // Disable sends 41 with int 0 and the name, then a sync. The sync's lists are empty because no
  // gripper remains enabled.
  gripper.Disable(JointGroup::ARM_1);
  const auto requests = host_->vyr_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request->op_code, 41);
  EXPECT_EQ(requests[0].request->int_container, std::vector<std::int32_t>{0});
  EXPECT_EQ(requests[0].request->string_container, std::vector<std::string>{"Gripper1"});
  EXPECT_EQ(requests[1].request->op_code, 46);
  EXPECT_TRUE(requests[1].request->joint_groups.empty());
  EXPECT_TRUE(requests[1].request->string_container.empty());
  EXPECT_TRUE(gripper.params().empty());
  EXPECT_FALSE(sim().services()->devices.enabled("Gripper1"));
  EXPECT_TRUE(sim().services()->devices.gripper_map().empty());
}

// When the robot refuses the disable, the library keeps its entry and never sends the sync.
TEST_F(GripperTest, AFailedDisableKeepsTheEntry) {
  auto& gripper = StartEnabled();
  host_->SetReplyRule(sim::Server::kVyr, 41, {sim::ReplyAction::kRefuse, {}, 1});
  EXPECT_EQ(OutcomeOf([&] { gripper.Disable(JointGroup::ARM_1); }),
            Runtime(Prefix("Disable") + "Failed to deliver the request"));
  EXPECT_EQ(gripper.params().size(), 1u);
  EXPECT_TRUE(Requests(46).empty());
}

// ---- operations without an enabled gripper
// ------------------------------------------------------

TEST_F(GripperTest, OperationsOnAGroupWithoutGripperAreLogicErrors) {
  // Each of the five operations looks up the group before sending anything, and reports a logic
  // error under its own prefix.
  auto& gripper = Start();
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Disable", [&] { gripper.Disable(JointGroup::ARM_1); }},
      {"Init", [&] { gripper.Init(JointGroup::ARM_1); }},
      {"Grasp", [&] { gripper.Grasp(JointGroup::ARM_1, 10.0); }},
      {"Move", [&] { gripper.Move(JointGroup::ARM_1, 0.05, 0.1, 10.0); }},
      {"Stop", [&] { gripper.Stop(JointGroup::ARM_1); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(OutcomeOf(call), Logic(Prefix(name) + "No gripper enabled for joint group [ARM_1]"));
  }
  EXPECT_TRUE(host_->vyr_requests().empty());
  EXPECT_TRUE(gripper.params().empty());
  // With no gripper enabled and none reported, states() returns empty instead of throwing a count
  // mismatch.
  EXPECT_TRUE(gripper.states().empty());
}

// ---- commands
// -----------------------------------------------------------------------------------

TEST_F(GripperTest, InitSendsIsInit) {
  auto& gripper = StartEnabled();
  gripper.Init(JointGroup::ARM_1);
  const auto sent = LastCommand();
  // Init writes the variable "isInit<bool>" with int 1 and float 0. The device name follows the
  // variable names in string_container.
  EXPECT_EQ(sent.int_container, std::vector<std::int32_t>{1});
  EXPECT_EQ(sent.float_container, std::vector<float>{0.0f});
  EXPECT_EQ(sent.string_container, (std::vector<std::string>{"isInit<bool>", "Gripper1"}));
  EXPECT_TRUE(
      Eventually([&] { return sim().services()->devices.gripper_state("Gripper1").initialized; }));
}

struct GraspCase {
  const char* name;
  double force;
  // The float the command should carry, after clamping.
  std::optional<double> sent;  // nothing: out of range
};

class GraspTest : public GripperTest, public ::testing::WithParamInterface<GraspCase> {};

TEST_P(GraspTest, ChecksTheRangeAndClampsIntoTheMargin) {
  auto& gripper = StartEnabled();
  const auto& c = GetParam();
  if (!c.sent) {
    // An out-of-range force is an invalid argument and sends nothing.
    EXPECT_EQ(OutcomeOf([&] { gripper.Grasp(JointGroup::ARM_1, c.force); }),
              Invalid(Prefix("Grasp") + "Input parameter [force] is outside the valid range"));
    EXPECT_TRUE(host_->vyr_requests().empty());
    return;
  }
  gripper.Grasp(JointGroup::ARM_1, c.force);
  const auto sent = LastCommand();
  // A grasp writes only targetForce, with int 0 and the clamped force as its float.
  EXPECT_EQ(sent.string_container, (std::vector<std::string>{"targetForce<double>", "Gripper1"}));
  EXPECT_EQ(sent.int_container, std::vector<std::int32_t>{0});
  EXPECT_EQ(sent.float_container, std::vector<float>{static_cast<float>(*c.sent)});
}

// The range is inclusive, and in-range values at an end are pulled 1e-4 inside. For example, a
// force of 80 is sent as 79.9999 and -80 as -79.9999. The next representable double beyond either
// end, NaN and infinity are all refused.
INSTANTIATE_TEST_SUITE_P(
    Forces, GraspTest,
    ::testing::Values(GraspCase{"AtMaximum", kMaxForce, kMaxForce - 1e-4},
                      GraspCase{"AtMinimum", kMinForce, kMinForce + 1e-4},
                      GraspCase{"Inside", 25.0, 25.0},
                      GraspCase{"AboveMaximum", std::nextafter(kMaxForce, kInf), std::nullopt},
                      GraspCase{"BelowMinimum", std::nextafter(kMinForce, -kInf), std::nullopt},
                      GraspCase{"NaN", kNaN, std::nullopt},
                      GraspCase{"Infinite", kInf, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With minForce and maxForce both 20, a grasp at 20 sends exactly 20.0, not a value pulled 1e-4
// off it.
TEST_F(GripperTest, GraspWithinARangeOfOneValueSendsThatValue) {
  auto& gripper = Start();
  auto params = GripperParamsWith("minForce", sim::DeviceParam::Float(20.0));
  params["maxForce"] = sim::DeviceParam::Float(20.0);
  sim().services()->devices.SetParams("Gripper1", params);
  gripper.Enable(JointGroup::ARM_1, "Gripper1");
  host_->ClearRecords();
  gripper.Grasp(JointGroup::ARM_1, 20.0);
  EXPECT_EQ(LastCommand().float_container, std::vector<float>{20.0f});
}

struct MoveCase {
  const char* name;
  double width, velocity, force_limit;
  // The parameter name the error message should quote.
  const char* failing;  // the argument reported, or nullptr
};

class MoveCheckTest : public GripperTest, public ::testing::WithParamInterface<MoveCase> {};

// Move checks width, then velocity, then force_limit. It reports only the first failure and sends
// nothing.
TEST_P(MoveCheckTest, ReportsTheFirstArgumentOutsideItsRange) {
  auto& gripper = StartEnabled();
  const auto& c = GetParam();
  EXPECT_EQ(
      OutcomeOf([&] { gripper.Move(JointGroup::ARM_1, c.width, c.velocity, c.force_limit); }),
      Invalid(Prefix("Move") + "Input parameter [" + c.failing + "] is outside the valid range"));
  EXPECT_TRUE(host_->vyr_requests().empty());
}

// In AllOutside, all three arguments are out of range and width is reported. In VelocityAndForce,
// a velocity of 0 is below the 0.001 minimum and a force of 100 is above 80, so velocity is
// reported. A force limit of -80.5 falls below -80.
INSTANTIATE_TEST_SUITE_P(
    Arguments, MoveCheckTest,
    ::testing::Values(MoveCase{"AllOutside", 1.0, 1.0, 100.0, "width"},
                      MoveCase{"WidthNegative", -0.01, 0.1, 10.0, "width"},
                      MoveCase{"WidthNaN", kNaN, 0.1, 10.0, "width"},
                      MoveCase{"VelocityAndForce", 0.05, 0.0, 100.0, "velocity"},
                      MoveCase{"VelocityNaN", 0.05, kNaN, 10.0, "velocity"},
                      MoveCase{"ForceLimit", 0.05, 0.1, -80.5, "force_limit"},
                      MoveCase{"ForceLimitInfinite", 0.05, 0.1, -kInf, "force_limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GripperTest, MoveSendsTheThreeTargetsClampedAtBothEnds) {
  auto& gripper = StartEnabled();
  // Width at its maximum and velocity at its minimum test the clamping at both ends. The force of
  // 12 lies inside its range and goes out unchanged.
  gripper.Move(JointGroup::ARM_1, kMaxWidth, kMinVel, 12.0);
  const auto sent = LastCommand();
  // The targets come in the order force, velocity, width, each with int 0 and followed by the
  // device name.
  EXPECT_EQ(sent.string_container,
            (std::vector<std::string>{"targetForce<double>", "targetVel<double>",
                                      "targetWidth<double>", "Gripper1"}));
  EXPECT_EQ(sent.int_container, (std::vector<std::int32_t>{0, 0, 0}));
  // Velocity 0.001 is sent as 0.0011 and width 0.1 as 0.0999.
  EXPECT_EQ(sent.float_container, (std::vector<float>{12.0f, static_cast<float>(kMinVel + 1e-4),
                                                      static_cast<float>(kMaxWidth - 1e-4)}));
}

TEST_F(GripperTest, StopHoldsTheMeasuredWidthAtTheSlowestVelocity) {
  auto& gripper = StartEnabled();
  gripper.Move(JointGroup::ARM_1, 0.02, 0.05, 10.0);
  // The fingers must be seen moving before Stop, so that the width Stop sends is a measured one
  // mid-travel.
  ASSERT_TRUE(Eventually([&] { return gripper.states().at(JointGroup::ARM_1).is_moving; }));
  host_->ClearRecords();
  gripper.Stop(JointGroup::ARM_1);
  const auto sent = LastCommand();
  // Stop writes no force, only targetVel at the minimum plus the 1e-4 margin, and targetWidth.
  EXPECT_EQ(sent.string_container,
            (std::vector<std::string>{"targetVel<double>", "targetWidth<double>", "Gripper1"}));
  ASSERT_EQ(sent.float_container.size(), 2u);
  EXPECT_EQ(sent.float_container[0], static_cast<float>(kMinVel + 1e-4));
  // The measured width lies between where the fingers were and where they were
  // going.
  EXPECT_LT(sent.float_container[1], static_cast<float>(kMaxWidth));
  EXPECT_GE(sent.float_container[1], 0.02f);
}

TEST_F(GripperTest, CommandsToADeviceTheRobotDisabledAreDeliveryFailures) {
  auto& gripper = StartEnabled();
  // A separate Device disables Gripper1 on the robot while the Gripper's map still holds it. The
  // map check passes, and the robot refuses each command, which shows up as a delivery failure.
  Device other(*robot_);
  other.Disable("Gripper1");
  EXPECT_EQ(OutcomeOf([&] { gripper.Init(JointGroup::ARM_1); }),
            Runtime(Prefix("Init") + "Failed to deliver the request"));
  EXPECT_EQ(OutcomeOf([&] { gripper.Grasp(JointGroup::ARM_1, 1.0); }),
            Runtime(Prefix("Grasp") + "Failed to deliver the request"));
  EXPECT_EQ(OutcomeOf([&] { gripper.Move(JointGroup::ARM_1, 0.05, 0.1, 1.0); }),
            Runtime(Prefix("Move") + "Failed to deliver the request"));
  EXPECT_EQ(OutcomeOf([&] { gripper.Stop(JointGroup::ARM_1); }),
            Runtime(Prefix("Stop") + "Failed to deliver the request"));
}

// ---- states
// -------------------------------------------------------------------------------------

TEST_F(GripperTest, StatesPairTheRobotsListWithTheMapInGroupOrder) {
  // Olvar_LL has an ARM_2. Enabling ARM_2 before ARM_1 shows that the synced lists follow group
  // number (3, 4), not the order of enabling.
  auto& gripper = Start(ProductModel::Olvar_LL);
  gripper.Enable(JointGroup::ARM_2, "Gripper2");
  gripper.Enable(JointGroup::ARM_1, "Gripper1");
  const auto sync = Requests(46);
  ASSERT_EQ(sync.size(), 2u);
  EXPECT_EQ(sync[1].joint_groups, (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(sync[1].string_container, (std::vector<std::string>{"Gripper1", "Gripper2"}));

  // Both states must be available before the move, so the later lookups by group do not throw.
  ASSERT_TRUE(Eventually([&] {
    return OutcomeOf([&] { gripper.states(); }) == Outcome{} && gripper.states().size() == 2;
  }));
  // Only ARM_2 is moved to 0.03. ARM_1 staying at the maximum width shows that each state is
  // paired with its own group.
  gripper.Move(JointGroup::ARM_2, 0.03, kMaxVel, 10.0);
  ASSERT_TRUE(Eventually([&] {
    const auto s = gripper.states();
    return std::abs(s.at(JointGroup::ARM_2).width - 0.03) < 1e-4 &&
           !s.at(JointGroup::ARM_2).is_moving;
  }));
  EXPECT_NEAR(gripper.states().at(JointGroup::ARM_1).width, kMaxWidth, 1e-6);
}

TEST_F(GripperTest, StatesOfAnotherNumberOfGrippersThanEnabledAreRefused) {
  StartEnabled();
  // The fresh Gripper's map is empty while the robot reports one state. So states() throws,
  // quoting both counts, while params() reads only the local map and succeeds.
  Gripper fresh(*robot_);  // enables nothing, while the robot reports Gripper1
  EXPECT_EQ(OutcomeOf([&] { fresh.states(); }),
            Runtime("[korvo::vyr::Gripper::states] Size of gripper states "
                    "container [1] does not "
                    "match number of enabled grippers [0]"));
  EXPECT_EQ(OutcomeOf([&] { fresh.params(); }), Outcome{});
}

TEST_F(GripperTest, FingersCloseOnAnObjectWithTheCommandedForce) {
  auto& gripper = StartEnabled();
  // The simulator places an object 0.04 wide between the fingers. The grasp stops on it and
  // reports the commanded 30 N.
  sim().services()->devices.SetObjectWidth("Gripper1", 0.04);
  gripper.Grasp(JointGroup::ARM_1, 30.0);
  ASSERT_TRUE(Eventually([&] {
    const auto s = gripper.states().at(JointGroup::ARM_1);
    return !s.is_moving && std::abs(s.width - 0.04) < 1e-6;
  }));
  EXPECT_FLOAT_EQ(gripper.states().at(JointGroup::ARM_1).force, 30.0f);
  // Opening releases the object.
  gripper.Move(JointGroup::ARM_1, 0.08, kMaxVel, 10.0);
  ASSERT_TRUE(Eventually([&] {
    const auto s = gripper.states().at(JointGroup::ARM_1);
    return !s.is_moving && std::abs(s.width - 0.08) < 1e-4;
  }));
  // After opening to 0.08 the fingers no longer touch the object, so the force reads 0.
  EXPECT_EQ(gripper.states().at(JointGroup::ARM_1).force, 0.0);
}

}  // namespace
}  // namespace korvo::vyr
