// Tool and WorkCoord against the simulated robot: the tool table and work coordinates, the order
// of the checks and their messages, the requests the robot receives, the pause after a tool
// change, and the payload calibration with its failure paths.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvo/vyr/robot.hpp"
#include "korvo/vyr/tool.hpp"
#include "korvo/vyr/work_coord.hpp"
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
using zenoh_msgs::vyr_msg::RPCRequest;

// Every message from CalibratePayloadParams starts with this prefix, so the calibration cases
// append only the part after it.
constexpr char kCalibrate[] = "[korvo::vyr::Tool::CalibratePayloadParams] ";
// Used only by the AddANaNPose case. That case shows WorkCoord::Add does not refuse a NaN locally:
// it sends the request, and the robot's refusal surfaces as a delivery failure.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Narrows to float and widens back, giving the value a field has after a round trip through the
// robot's float messages. For example, F(0.1) is 0.10000000149011612, the same number the work
// coordinate test reads back for 0.1.
double F(double v) { return static_cast<float>(v); }

// Most of these values are not exact in float, so the narrowing on the way to the robot shows in
// the comparisons. The mass, 0.75, is exact in float.
ToolParams Gauge() {
  ToolParams p;
  p.mass = 0.75;
  p.CoM = {0.01, -0.02, 0.1};
  p.inertia = {0.003, 0.004, 0.005, 0.0001, 0.0002, 0.0003};
  p.tcp_location = {0.0, 0.0, 0.15, 1.0, 0.0, 0.0, 0.0};
  return p;
}

// Each test calls Start itself, so the robot that Host adds is named after that test.
class ToolTest : public test::SimulatorSuite {
 protected:
  // A ready robot in IDLE with a Tool and a WorkCoord of its own.
  void Start(ProductModel model = ProductModel::Olvar_L) {
    // Host sets serial_, and the Robot below connects by that serial, so Host has to run first.
    host_ = &Host(model);
    sim().MakeReady();
    robot_ = std::make_unique<Robot>(serial_, false);
    // The Tool and the WorkCoord are built only after the Robot reports operational.
    ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
    tool_ = std::make_unique<Tool>(*robot_);
    work_ = std::make_unique<WorkCoord>(*robot_);
    // Drops the requests made while connecting. The `sent` lists of the check tables can then
    // expect {} for checks that fail before anything is sent.
    host_->ClearRecords();
  }
  // Releases the interfaces in the reverse order of their creation in Start. The base class then
  // removes the hosted robot, after every client of it is gone.
  void TearDown() override {
    work_.reset();
    tool_.reset();
    robot_.reset();
    SimulatorSuite::TearDown();
  }
  // The requests with this op code received since the last ClearRecords, oldest first.
  std::vector<RPCRequest> Requests(std::uint16_t op_code) const {
    return test::VyrRequestsOf(*host_, op_code);
  }
  std::vector<std::uint16_t> OpCodes() const { return test::VyrOpCodesOf(*host_); }
  // The requests of the mode switch itself are cleared, so they never count towards a check's
  // expected `sent` list.
  void Switch(Mode mode) {
    robot_->SwitchMode(mode);
    host_->ClearRecords();
  }
  // The simulated robot behind host_, used to drive its state and its services directly.
  sim::SimRobot& sim() { return host_->robot(); }

  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<Tool> tool_;
  std::unique_ptr<WorkCoord> work_;
};

// ---- the tool table -----------------------------------------------------------------------------

TEST_F(ToolTest, ListsTheTableAndTheActiveFlange) {
  // Olvar_LL has a second arm, so name(ARM_2) succeeds here. With the default Olvar_L, the
  // ParamsOfAMissingArm case refuses ARM_2.
  Start(ProductModel::Olvar_LL);
  EXPECT_EQ(tool_->list(), std::vector<std::string>{"Flange"});
  EXPECT_TRUE(tool_->exist("Flange"));
  // Tool names are matched with case.
  EXPECT_FALSE(tool_->exist("flange"));
  EXPECT_EQ(tool_->name(JointGroup::ARM_2), "Flange");
  const auto flange = tool_->params(JointGroup::ARM_1);
  EXPECT_EQ(flange.mass, 0.0);
  EXPECT_EQ(flange.tcp_location, (std::array<double, 7>{0, 0, 0, 1, 0, 0, 0}));
  // Three requests: one for list and one for each of the two exist calls.
  EXPECT_EQ(Requests(36).size(), 3u);  // list and each exist ask the robot
  // name and params each ask once. ARM_2 is sent as group 4 and ARM_1 as group 3.
  const auto active = Requests(34);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].joint_groups, std::vector<std::uint16_t>{4});
  EXPECT_EQ(active[1].joint_groups, std::vector<std::uint16_t>{3});
}

TEST_F(ToolTest, AddSendsTheToolNarrowedToFloatsAndPausesAfterTheReply) {
  Start();
  const auto p = Gauge();
  tool_->Add("Gauge", p);
  // Taken right after Add returns, to measure the pause against the time the robot recorded.
  const auto returned = std::chrono::system_clock::now();

  // One Add request, sent with every field narrowed from double to float.
  const auto add = Requests(30);
  ASSERT_EQ(add.size(), 1u);
  const auto& t = add[0].tool;
  EXPECT_EQ(t.name, "Gauge");
  EXPECT_EQ(t.mass, static_cast<float>(p.mass));
  EXPECT_EQ(t.CoM, (std::array<float, 3>{0.01f, -0.02f, 0.1f}));
  EXPECT_EQ(t.inertia, (std::array<float, 6>{0.003f, 0.004f, 0.005f, 0.0001f, 0.0002f, 0.0003f}));
  EXPECT_EQ(t.tcp_location, (std::array<float, 7>{0, 0, 0.15f, 1, 0, 0, 0}));
  // Add carries no joint group; the tool only enters the table.
  EXPECT_TRUE(add[0].joint_groups.empty());
  // The call returns no sooner than 100 ms after the robot received (and answered) it.
  const auto records = host_->vyr_requests();
  // The last record is the Add request itself: the existence lookup that Add makes comes before
  // it, as the AddAnExistingName case shows.
  EXPECT_GE(returned - records.back().time, 100ms);

  // The lookup by name travels as op 35. The values come back as floats widened to double, hence
  // the F() on the expected values.
  const auto back = tool_->params("Gauge");
  EXPECT_EQ(back.mass, F(p.mass));
  EXPECT_EQ(back.CoM[2], F(0.1));
  EXPECT_EQ(back.tcp_location[2], F(0.15));
  const auto named = Requests(35);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].tool.name, "Gauge");
}

TEST_F(ToolTest, SwitchMovesTheTcpByTheToolAndRemoveRestoresTheTable) {
  Start();
  tool_->Add("Gauge", Gauge());
  host_->ClearRecords();
  // The records from Add were cleared above, so only the switch is counted.
  tool_->Switch(JointGroup::ARM_1, "Gauge");
  const auto sw = Requests(33);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0].tool.name, "Gauge");
  // The switch request carries only the tool's name: mass and tcp_location stay zero.
  EXPECT_EQ(sw[0].tool.mass, 0.0f);
  EXPECT_EQ(sw[0].tool.tcp_location, (std::array<float, 7>{}));
  EXPECT_EQ(sw[0].joint_groups, std::vector<std::uint16_t>{3});
  EXPECT_EQ(tool_->name(JointGroup::ARM_1), "Gauge");
  // The simulated tool service keys its active tools by the same group number 3 that the request
  // sent.
  EXPECT_EQ(sim().services()->tools.active().at(3), "Gauge");

  // The robot refuses to remove the active tool; after switching back it goes.
  EXPECT_EQ(OutcomeOf([&] { tool_->Remove("Gauge"); }),
            Runtime("[korvo::vyr::Tool::Remove] Failed to deliver the request"));
  // Flange is active again, so Gauge can be removed.
  tool_->Switch(JointGroup::ARM_1, "Flange");
  // Cleared so that Requests(32) sees only this Remove.
  host_->ClearRecords();
  tool_->Remove("Gauge");
  const auto removed = Requests(32);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].tool.name, "Gauge");
  EXPECT_EQ(removed[0].tool.mass, 0.0f);
  EXPECT_TRUE(removed[0].joint_groups.empty());
  // The table is back to what it was before the Add.
  EXPECT_EQ(tool_->list(), std::vector<std::string>{"Flange"});
}

// 2.5 is exact in float, so the mass reads back equal without F().
TEST_F(ToolTest, UpdateChangesTheParametersTheRobotReports) {
  Start();
  tool_->Add("Gauge", Gauge());
  auto heavier = Gauge();
  heavier.mass = 2.5;
  tool_->Update("Gauge", heavier);
  EXPECT_EQ(Requests(31).size(), 1u);
  // The robot reports the updated mass.
  EXPECT_EQ(tool_->params("Gauge").mass, 2.5);
  // "Flange" exists, so the library sends the update; the robot refuses to redefine it.
  EXPECT_EQ(OutcomeOf([&] { tool_->Update("Flange", heavier); }),
            Runtime("[korvo::vyr::Tool::Update] Failed to deliver the request"));
}

// Checks and their order: each case starts from a ready robot in `mode`.
struct ToolCheck {
  // Names the test instance.
  const char* name;
  // Start puts the robot in IDLE; any other mode is switched to before the call.
  Mode mode;
  // The call under test.
  std::function<void(Tool&)> call;
  // The error the call is expected to raise.
  Outcome expected;
  // {} means the check failed locally before anything was sent. {36} means one table lookup, then
  // the failure.
  std::vector<std::uint16_t> sent;  // op codes the robot receives
};

// Each case gets its own robot through the inherited Start.
class ToolCheckTest : public ToolTest, public ::testing::WithParamInterface<ToolCheck> {};

TEST_P(ToolCheckTest, RaisesItsErrorBeforeSendingMore) {
  Start();
  // Switch clears the records, so OpCodes sees only what the call sends.
  if (GetParam().mode != Mode::IDLE) Switch(GetParam().mode);
  EXPECT_EQ(OutcomeOf([&] { GetParam().call(*tool_); }), GetParam().expected);
  EXPECT_EQ(OpCodes(), GetParam().sent);
}

// NotSingleArm("name", "ARMS") gives "[korvo::vyr::Tool::name] The specified joint group [ARMS] is
// not an existing single-arm joint group in the connected robot".
std::string NotSingleArm(const char* operation, const char* group) {
  return std::string("[korvo::vyr::Tool::") + operation + "] The specified joint group [" + group +
         "] is not an existing single-arm joint group in the connected robot";
}

// The cases show the order of the checks. In SwitchGroupBeforeMode the robot is not in IDLE, yet
// the group error is raised, so the group is checked before the mode. The mode check comes before
// any lookup, and a group outside the enum (42) is named UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Operations, ToolCheckTest,
    ::testing::Values(
        ToolCheck{"NameOfArms",
                  Mode::IDLE,
                  [](Tool& t) { t.name(JointGroup::ARMS); },
                  Invalid(NotSingleArm("name", "ARMS")),
                  {}},
        ToolCheck{"ParamsOfAMissingArm",
                  Mode::IDLE,
                  [](Tool& t) { t.params(JointGroup::ARM_2); },
                  Invalid(NotSingleArm("params", "ARM_2")),
                  {}},
        ToolCheck{"ParamsOfAnUnnamedGroup",
                  Mode::IDLE,
                  [](Tool& t) { t.params(static_cast<JointGroup>(42)); },
                  Invalid(NotSingleArm("params", "UNKNOWN")),
                  {}},
        ToolCheck{"SwitchGroupBeforeMode",
                  Mode::NRT_JOINT_POSITION,
                  [](Tool& t) { t.Switch(JointGroup::EXT_AXIS, "Flange"); },
                  Invalid(NotSingleArm("Switch", "EXT_AXIS")),
                  {}},
        ToolCheck{"SwitchOutsideIdle",
                  Mode::NRT_JOINT_POSITION,
                  [](Tool& t) { t.Switch(JointGroup::ARM_1, "Flange"); },
                  Logic("[korvo::vyr::Tool::Switch] Robot is not in IDLE mode"),
                  {}},
        ToolCheck{"SwitchToAnUnknownTool",
                  Mode::IDLE,
                  [](Tool& t) { t.Switch(JointGroup::ARM_1, "Gauge"); },
                  Invalid("[korvo::vyr::Tool::Switch] The specified tool [Gauge] does not exist"),
                  {36}},
        ToolCheck{"AddOutsideIdle",
                  Mode::NRT_JOINT_POSITION,
                  [](Tool& t) { t.Add("Gauge", Gauge()); },
                  Logic("[korvo::vyr::Tool::Add] Robot is not in IDLE mode"),
                  {}},
        ToolCheck{"AddAnExistingName",
                  Mode::IDLE,
                  [](Tool& t) { t.Add("Flange", Gauge()); },
                  Invalid("[korvo::vyr::Tool::Add] The specified tool [Flange] already exists"),
                  {36}},
        ToolCheck{"UpdateOutsideIdle",
                  Mode::NRT_JOINT_POSITION,
                  [](Tool& t) { t.Update("Flange", Gauge()); },
                  Logic("[korvo::vyr::Tool::Update] Robot is not in IDLE mode"),
                  {}},
        ToolCheck{"UpdateAnUnknownTool",
                  Mode::IDLE,
                  [](Tool& t) { t.Update("Gauge", Gauge()); },
                  Invalid("[korvo::vyr::Tool::Update] The specified tool [Gauge] does not exist"),
                  {36}},
        ToolCheck{"RemoveFlangeOutsideIdle",
                  Mode::NRT_JOINT_POSITION,
                  [](Tool& t) { t.Remove("Flange"); },
                  Logic("[korvo::vyr::Tool::Remove] Robot is not in IDLE mode"),
                  {}},
        ToolCheck{"RemoveFlange",
                  Mode::IDLE,
                  [](Tool& t) { t.Remove("Flange"); },
                  Logic("[korvo::vyr::Tool::Remove] Removing [Flange] is not allowed"),
                  {}},
        ToolCheck{"RemoveAnUnknownTool",
                  Mode::IDLE,
                  [](Tool& t) { t.Remove("Gauge"); },
                  Invalid("[korvo::vyr::Tool::Remove] The specified tool [Gauge] does not exist"),
                  {36}},
        ToolCheck{"ParamsOfAnUnknownTool",
                  Mode::IDLE,
                  [](Tool& t) { t.params("Gauge"); },
                  Invalid("[korvo::vyr::Tool::params] The specified tool [Gauge] does not exist"),
                  {36}},
        ToolCheck{"CalibrateOutsideIdle",
                  Mode::NRT_JOINT_POSITION,
                  [](Tool& t) { t.CalibratePayloadParams(true); },
                  Logic(std::string(kCalibrate) + "Robot is not in IDLE mode"),
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused query surfaces as the operation's "No reply from the robot".
struct RefusedQuery {
  // The operation's name. It builds both the expected message prefix and the test name.
  const char* name;
  // The op code the robot is told to refuse.
  std::uint16_t op_code;
  // Calls the operation that sends that op code.
  std::function<void(Tool&)> call;
};

// A query refused by the robot surfaces as "No reply from the robot" in the called operation's
// message.
class RefusedToolQueryTest : public ToolTest, public ::testing::WithParamInterface<RefusedQuery> {};

// Each case starts its own robot.
TEST_P(RefusedToolQueryTest, IsNoReplyFromTheRobot) {
  Start();
  // Only this op code is refused; any other request is answered as usual.
  host_->SetReplyRule(sim::Server::kVyr, GetParam().op_code, {sim::ReplyAction::kRefuse, {}, 1});
  EXPECT_EQ(
      OutcomeOf([&] { GetParam().call(*tool_); }),
      Runtime(std::string("[korvo::vyr::Tool::") + GetParam().name + "] No reply from the robot"));
}

// params appears twice, with op 34 by group and op 35 by name.
INSTANTIATE_TEST_SUITE_P(
    Queries, RefusedToolQueryTest,
    ::testing::Values(RefusedQuery{"list", 36, [](Tool& t) { t.list(); }},
                      RefusedQuery{"exist", 36, [](Tool& t) { t.exist("Flange"); }},
                      RefusedQuery{"name", 34, [](Tool& t) { t.name(JointGroup::ARM_1); }},
                      RefusedQuery{"params", 34, [](Tool& t) { t.params(JointGroup::ARM_1); }},
                      RefusedQuery{"params", 35, [](Tool& t) { t.params("Flange"); }}),
    [](const auto& info) {
      // The op code is appended to keep the names unique, for example params34 and params35.
      return std::string(info.param.name) + std::to_string(info.param.op_code);
    });

// Only the Robot is released; the Tool and the WorkCoord built from it stay alive.
TEST_F(ToolTest, AnInterfaceOutlivesItsRobotButCannotUseIt) {
  // Start builds the Tool and the WorkCoord before the Robot is released.
  Start();
  // The Tool and the WorkCoord are still alive after this.
  robot_.reset();
  // Queries still get answers without the Robot.
  EXPECT_EQ(tool_->list(), std::vector<std::string>{"Flange"});  // the client lives on
  // Add needs the Robot and fails with an access error; WorkCoord::Remove below fails the same
  // way.
  EXPECT_EQ(OutcomeOf([&] { tool_->Add("Gauge", Gauge()); }),
            Runtime("[korvo::vyr::Tool] Failed to access Robot instance"));
  // The WorkCoord message uses its own class name, with no operation in the prefix.
  EXPECT_EQ(OutcomeOf([&] { work_->Remove("WorkTable"); }),
            Runtime("[korvo::vyr::WorkCoord] Failed to access Robot instance"));
}

// ---- payload calibration ------------------------------------------------------------------------

class CalibrationTest : public ToolTest {
 protected:
  // Every calibration test starts from a ready, idle robot. The plan is kept short, and the result
  // it will report is set in advance.
  void SetUp() override {
    Start();
    sim().services()->calibration.SetDuration(0.3);
    // These are the values that RunsThePlanReadsTheResultAndReturnsToIdle expects back, narrowed
    // to float.
    sim().services()->calibration.SetPayload(1.5, {0.0, 0.01, 0.06},
                                             {0.004, 0.005, 0.006, 0.0, 0.0, 0.0});
  }
  // Starts a calibration on another thread, waits until the robot reports the plan running, then
  // runs `interrupt`.
  Outcome CalibrateInterruptedBy(const std::function<void()>& interrupt) {
    // Overrides the short duration from SetUp, so the plan is still running when the interrupt
    // comes.
    sim().services()->calibration.SetDuration(
        10.0);  // long enough to be caught running on a slow machine
    // The calibration thread writes this, and the join below comes before it is read.
    Outcome outcome;
    // The calibration blocks, so it runs on its own thread while this thread waits and interrupts
    // it.
    std::thread calibration(
        [&] { outcome = OutcomeOf([&] { tool_->CalibratePayloadParams(true); }); });
    // The library must have seen the plan running, or a paused stream would hide it.
    const bool running = Eventually([&] { return robot_->busy(); });
    // If busy never showed, there is no interrupt: the join then waits for the whole plan, and the
    // expectation below fails.
    if (running) interrupt();
    // Joined before the outcome is read or returned.
    calibration.join();
    // Fails the test if the plan was never seen running.
    EXPECT_TRUE(running);
    // Read only after the join.
    return outcome;
  }
};

// Uses the short plan and the payload from SetUp.
TEST_F(CalibrationTest, RunsThePlanReadsTheResultAndReturnsToIdle) {
  // The whole calibration runs on this thread and blocks until the robot is back in IDLE.
  const auto result = tool_->CalibratePayloadParams(true);
  // Every field of the result went through float, hence F().
  EXPECT_EQ(result.mass, F(1.5));
  EXPECT_EQ(result.CoM, (std::array<double, 3>{0.0, F(0.01), F(0.06)}));
  EXPECT_EQ(result.inertia, (std::array<double, 6>{F(0.004), F(0.005), F(0.006), 0, 0, 0}));
  // The calibration leaves tcp_location all zero.
  EXPECT_EQ(result.tcp_location, (std::array<double, 7>{}));
  // The robot is back in IDLE after the plan.
  EXPECT_EQ(robot_->mode(), Mode::IDLE);

  // Switch to NRT_PLAN_EXECUTION, run the plan, read the result, back to IDLE.
  const auto switches = Requests(8);
  // Exactly two mode switches: one into the plan mode and one back.
  ASSERT_EQ(switches.size(), 2u);
  // The first switch request carries 7.
  EXPECT_EQ(switches[0].int_container, std::vector<std::int32_t>{7});
  // The second switch request carries 1.
  EXPECT_EQ(switches[1].int_container, std::vector<std::int32_t>{1});
  // One plan request starts the calibration.
  const auto plan = Requests(22);
  ASSERT_EQ(plan.size(), 1u);
  // With a tool, the plan named ToolDynCaliWithTool runs.
  EXPECT_EQ(plan[0].string_container, std::vector<std::string>{"PLAN-ToolDynCaliWithTool-VYR"});
  // The plan request carries a single 0.
  EXPECT_EQ(plan[0].int_container, std::vector<std::int32_t>{0});
  // Op 37 reads the result; refusing it is the failure tested below.
  EXPECT_EQ(Requests(37).size(), 1u);
  // All the requests since Start, in the order received.
  const auto codes = OpCodes();
  // The two mode switches bracket every other request.
  EXPECT_EQ(codes.front(), 8);
  EXPECT_EQ(codes.back(), 8);
}

// Only the plan differs from the run with a tool.
TEST_F(CalibrationTest, WithoutToolRunsTheOtherPlan) {
  // The payload from SetUp is set, yet the mass comes back 0.0.
  const auto result = tool_->CalibratePayloadParams(false);
  // The mass is 0.0.
  EXPECT_EQ(result.mass, 0.0);
  // The plan request is checked next.
  const auto plan = Requests(22);
  ASSERT_EQ(plan.size(), 1u);
  // Without a tool, the plan named ToolDynCaliNoTool runs.
  EXPECT_EQ(plan[0].string_container, std::vector<std::string>{"PLAN-ToolDynCaliNoTool-VYR"});
}

// If the result cannot be read, no switch back to IDLE follows, so the robot stays in the plan
// mode.
TEST_F(CalibrationTest, AMissingResultIsReportedAndTheRobotStaysInPlanMode) {
  // Only the result request is refused.
  host_->SetReplyRule(sim::Server::kVyr, 37, {sim::ReplyAction::kRefuse, {}, 1});
  // The failure is reported with the calibration prefix.
  EXPECT_EQ(OutcomeOf([&] { tool_->CalibratePayloadParams(true); }),
            Runtime(std::string(kCalibrate) + "Failed to get the calibration result"));
  // No switch back to IDLE happened.
  EXPECT_EQ(robot_->mode(), Mode::NRT_PLAN_EXECUTION);
}

// A fault and an estop both give the same message.
TEST_F(CalibrationTest, AFaultOrAStopDuringThePlanIsNoResult) {
  // Both interrupts are expected to give this outcome.
  const Outcome fault = Runtime(std::string(kCalibrate) + "Fault occurred during the calibration");
  // The first run is interrupted by a fault.
  EXPECT_EQ(CalibrateInterruptedBy([&] { sim().RaiseFault(false); }), fault);
  // Clears the fault so a second calibration can start.
  sim().MakeReady();
  // The library has to see the robot ready and without a fault before it can calibrate again.
  ASSERT_TRUE(Eventually([&] { return robot_->operational() && !robot_->fault(); }));
  // The mode after the fault is not fixed here, so the robot is switched back only if needed.
  if (robot_->mode() != Mode::IDLE) robot_->SwitchMode(Mode::IDLE);
  // The second run is interrupted by the estop.
  EXPECT_EQ(CalibrateInterruptedBy([&] { sim().PressEstop(true); }), fault);
  // An interrupted plan stores no result in the simulated service.
  EXPECT_FALSE(sim().services()->calibration.result().has_value());
}

// Pausing the states stream, not a fault, ends the wait with its own message.
TEST_F(CalibrationTest, ALostConnectionEndsTheWait) {
  // The interrupt pauses the states stream while the plan is running.
  EXPECT_EQ(
      CalibrateInterruptedBy([&] { host_->PauseStream(sim::Stream::kStates, true); }),
      Runtime(std::string(kCalibrate) + "Lost the connection to the robot during the calibration"));
  // Resumes the stream the interrupt paused.
  host_->PauseStream(sim::Stream::kStates, false);
}

// The lite instance is refused before any request is sent.
TEST_F(CalibrationTest, ALiteInstanceIsRefusedBeforeAnythingIsSent) {
  // The third argument makes this a lite instance. It shares the robot that SetUp already started.
  Robot lite(serial_, false, true);
  // Built from the lite Robot.
  Tool tool(lite);
  // Cleared after the lite Robot connects, so the check below covers only the calibration call.
  host_->ClearRecords();
  EXPECT_EQ(
      OutcomeOf([&] { tool.CalibratePayloadParams(true); }),
      Logic(std::string(kCalibrate) + "Payload calibration is not available on a lite instance"));
  // Nothing reached the robot.
  EXPECT_TRUE(host_->vyr_requests().empty());
}

// ---- work coordinates ---------------------------------------------------------------------------

using Pose = std::array<double, kPoseSize>;

// The simulated robot starts with one work coordinate, WorkTable.
TEST_F(ToolTest, WorkCoordinatesTravelAsFloatsAndComeBackWidened) {
  Start();
  // WorkTable is the only entry at the start.
  EXPECT_EQ(work_->list(), std::vector<std::string>{"WorkTable"});
  EXPECT_TRUE(work_->exist("WorkTable"));
  // Names are matched with case, as with tools.
  EXPECT_FALSE(work_->exist("worktable"));
  // 0.6 and 0.1 come back widened from float; 0.0 and 1.0 are exact.
  EXPECT_EQ(work_->pose("WorkTable"), (Pose{F(0.6), 0.0, F(0.1), 1.0, 0.0, 0.0, 0.0}));

  // Drops the queries above so the Add is counted alone.
  host_->ClearRecords();
  // 2.0 in the quaternion shows that no normalising happens on the way.
  const Pose pose = {0.1, -0.2, 0.3, 2.0, 0.0, 0.0, 0.0};  // the quaternion goes as given
  // Sent as op 50.
  work_->Add("Fixture", pose);
  // One Add request.
  const auto add = Requests(50);
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0].string_container, std::vector<std::string>{"Fixture"});
  // The pose travels as seven floats after the name.
  EXPECT_EQ(add[0].float_container, (std::vector<float>{0.1f, -0.2f, 0.3f, 2.0f, 0, 0, 0}));
  // 0.1 narrowed to float and widened back.
  EXPECT_EQ(work_->pose("Fixture")[0], 0.10000000149011612);
  // 2.0 is exact in float and comes back unchanged.
  EXPECT_EQ(work_->pose("Fixture")[3], 2.0);

  // Sent as op 51.
  work_->Update("Fixture", {1, 2, 3, 1, 0, 0, 0});
  const auto update = Requests(51);
  // One update request.
  ASSERT_EQ(update.size(), 1u);
  // These values are all exact in float.
  EXPECT_EQ(update[0].float_container, (std::vector<float>{1, 2, 3, 1, 0, 0, 0}));
  // Sent as op 52.
  work_->Remove("Fixture");
  const auto remove = Requests(52);
  // One remove request.
  ASSERT_EQ(remove.size(), 1u);
  EXPECT_EQ(remove[0].string_container, std::vector<std::string>{"Fixture"});
  // Remove sends only the name.
  EXPECT_TRUE(remove[0].float_container.empty());
  // The name is gone afterwards.
  EXPECT_FALSE(work_->exist("Fixture"));
}

// Same layout as ToolCheck.
struct WorkCoordCheck {
  // Names the test instance.
  const char* name;
  // Start puts the robot in IDLE; any other mode is switched to first.
  Mode mode;
  // The call under test.
  std::function<void(WorkCoord&)> call;
  // The error the call is expected to raise.
  Outcome expected;
  // Op codes the robot receives.
  std::vector<std::uint16_t> sent;
};

// Each case gets its own robot through the inherited Start.
class WorkCoordCheckTest : public ToolTest, public ::testing::WithParamInterface<WorkCoordCheck> {};

TEST_P(WorkCoordCheckTest, RaisesItsErrorBeforeSendingMore) {
  Start();
  // Gives the simulated service an entry of six values instead of seven, for the PoseOfSixValues
  // case.
  sim().services()->work_coords.SetValues("Skewed", {0.1f, 0.2f, 0.3f, 1.0f, 0.0f, 0.0f});
  if (GetParam().mode != Mode::IDLE) Switch(GetParam().mode);
  // Cleared again here because Switch clears the records only when the mode changes.
  host_->ClearRecords();
  EXPECT_EQ(OutcomeOf([&] { GetParam().call(*work_); }), GetParam().expected);
  // Only the requests sent by the call are compared.
  EXPECT_EQ(OpCodes(), GetParam().sent);
}

// Every value here is exact in float.
const Pose kPose = {0.5, 0.0, 0.2, 1.0, 0.0, 0.0, 0.0};

// 54 is the existence lookup that Add, Update and Remove make before acting. pose makes no lookup
// and sends 53 directly, so an unknown name and a six-value entry both end as no reply.
INSTANTIATE_TEST_SUITE_P(
    Operations, WorkCoordCheckTest,
    ::testing::Values(
        WorkCoordCheck{"AddOutsideIdle",
                       Mode::NRT_JOINT_POSITION,
                       [](WorkCoord& w) { w.Add("Fixture", kPose); },
                       Logic("[korvo::vyr::WorkCoord::Add] Robot is not in IDLE mode"),
                       {}},
        WorkCoordCheck{"AddAnExistingName",
                       Mode::IDLE,
                       [](WorkCoord& w) { w.Add("WorkTable", kPose); },
                       Invalid("[korvo::vyr::WorkCoord::Add] The specified work coordinate "
                               "[WorkTable] already exists"),
                       {54}},
        WorkCoordCheck{"AddANaNPose",
                       Mode::IDLE,
                       [](WorkCoord& w) {
                         // The NaN passes every local check, so both the lookup and the Add go
                         // out, and only then does the call fail.
                         w.Add("Fixture", {kNaN, 0, 0, 1, 0, 0, 0});
                       },
                       Runtime("[korvo::vyr::WorkCoord::Add] Failed to deliver the request"),
                       {54, 50}},
        WorkCoordCheck{"UpdateOutsideIdle",
                       Mode::NRT_JOINT_POSITION,
                       [](WorkCoord& w) { w.Update("WorkTable", kPose); },
                       Logic("[korvo::vyr::WorkCoord::Update] Robot is not in IDLE mode"),
                       {}},
        WorkCoordCheck{"UpdateAnUnknownName",
                       Mode::IDLE,
                       [](WorkCoord& w) { w.Update("Fixture", kPose); },
                       Invalid("[korvo::vyr::WorkCoord::Update] The specified work coordinate "
                               "[Fixture] does not exist"),
                       {54}},
        WorkCoordCheck{"RemoveOutsideIdle",
                       Mode::NRT_JOINT_POSITION,
                       [](WorkCoord& w) { w.Remove("WorkTable"); },
                       Logic("[korvo::vyr::WorkCoord::Remove] Robot is not in IDLE mode"),
                       {}},
        WorkCoordCheck{"RemoveAnUnknownName",
                       Mode::IDLE,
                       [](WorkCoord& w) { w.Remove("Fixture"); },
                       Invalid("[korvo::vyr::WorkCoord::Remove] The specified work coordinate "
                               "[Fixture] does not exist"),
                       {54}},
        WorkCoordCheck{"PoseOfAnUnknownNameIsAsked",
                       Mode::IDLE,
                       [](WorkCoord& w) { w.pose("Fixture"); },
                       Runtime("[korvo::vyr::WorkCoord::pose] No reply from the robot"),
                       {53}},
        WorkCoordCheck{"PoseOfSixValues",
                       Mode::IDLE,
                       [](WorkCoord& w) { w.pose("Skewed"); },
                       Runtime("[korvo::vyr::WorkCoord::pose] No reply from the robot"),
                       {53}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::vyr
