// The simulated robot's tools, work coordinates and payload calibration as pure logic: the
// operations 30 to 37 and 50 to 54 answered from built requests (and what they refuse), the TCP
// composed from the active tool, and calibration plans that store a result only when they finish.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/services/payload_calibration.hpp"
#include "sim/services/tools.hpp"
#include "sim/services/work_coords.hpp"

namespace korvo::sim {
namespace {

using test::PrintTo;

using vyr::JointGroup;
using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;
using Pose = std::array<double, 7>;

// Float constants, because tool masses, TCPs and coordinate values travel as floats in the
// requests; they build the non-finite inputs that every table must refuse.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// cos 45° = sin 45°, so {.., kHalfSqrt2, 0, 0, kHalfSqrt2} in the qw, qx, qy, qz layout (identity
// {0,0,0,1,0,0,0}) is a 90-degree turn about z.
constexpr double kHalfSqrt2 = 0.70710678118654752;
// Wire codes of ARM_1 and ARM_2 in a request's joint_groups: a table built for ARM_1 lists its
// active tool under key 3, and the codes 0 and 2 are refused wherever one arm is required.
constexpr std::uint16_t kArm1 = 3, kArm2 = 4;

// Compares all seven values one by one with an absolute tolerance, so q and -q count as different
// even though they are the same rotation; this is why the expected results below fix the sign of
// qw.
void ExpectPoseNear(const Pose& actual, const Pose& expected, double tolerance) {
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "pose value " << i;
  }
}

// ---- TCP composition ----------------------------------------------------------------------------

struct ComposeCase {
  // Used as the test name's suffix through the naming lambda of the instantiation.
  const char* name;
  Pose flange;
  // The tool's TCP as position and quaternion in the flange's own frame, as stored in a tool's
  // tcp_location.
  Pose tcp_location;
  Pose expected;
};

class ComposeTcpCases : public ::testing::TestWithParam<ComposeCase> {};

// ComposeTcp adds the flange-rotated offset to the flange position and multiplies flange by tool
// orientation. In OffsetAlongToolX, Rz(90) turns (0.1, 0, 0) into (0, 0.1, 0), giving (1, 2.1, 3)
// with the flange orientation unchanged.
TEST_P(ComposeTcpCases, RotatesTheOffsetByTheFlangeAndMultipliesTheOrientations) {
  const ComposeCase& c = GetParam();
  // A tolerance of 1e-12 is enough because every input is an exact constant or the same rounded
  // kHalfSqrt2.
  ExpectPoseNear(ComposeTcp(c.flange, c.tcp_location), c.expected, 1e-12);
}

// Flange turned 90 degrees about z at (1, 2, 3).
constexpr Pose kTurnedFlange{1, 2, 3, kHalfSqrt2, 0, 0, kHalfSqrt2};

// Besides plain composition, these cases fix the quaternion handling: an all-zero tool quaternion
// acts as the identity, (0,0,0,2) comes back normalized to (0,0,0,1), and the raw product
// (-1,0,0,0) of two 180-degree z turns is flipped to (1,0,0,0).
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeTcpCases,
    ::testing::Values(ComposeCase{"FlangeToolLeavesTheFlange",
                                  kTurnedFlange,
                                  {0, 0, 0, 1, 0, 0, 0},
                                  kTurnedFlange},
                      // The tool's x axis points along the world's y axis.
                      ComposeCase{"OffsetAlongToolX",
                                  kTurnedFlange,
                                  {0.1, 0, 0, 1, 0, 0, 0},
                                  {1, 2.1, 3, kHalfSqrt2, 0, 0, kHalfSqrt2}},
                      // Rz(90) * Rx(90) = (0.5, 0.5, 0.5, 0.5).
                      ComposeCase{"ToolTurnedAboutX",
                                  kTurnedFlange,
                                  {0, 0, 0.2, kHalfSqrt2, kHalfSqrt2, 0, 0},
                                  {1, 2, 3.2, 0.5, 0.5, 0.5, 0.5}},
                      ComposeCase{"ZeroQuaternionIsTheIdentity",
                                  kTurnedFlange,
                                  {0.1, 0, 0, 0, 0, 0, 0},
                                  {1, 2.1, 3, kHalfSqrt2, 0, 0, kHalfSqrt2}},
                      ComposeCase{"LongQuaternionIsNormalized",
                                  {0, 0, 0, 1, 0, 0, 0},
                                  {0, 0, 0, 0, 0, 0, 2},
                                  {0, 0, 0, 0, 0, 0, 1}},
                      // Rz(180) * Rz(180) is the identity, reported with qw >= 0.
                      ComposeCase{"ResultKeepsQwNonNegative",
                                  {0, 0, 0, 0, 0, 0, 1},
                                  {0, 0, 0, 0, 0, 0, 1},
                                  {0, 0, 0, 1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the tool table -----------------------------------------------------------------------------

vyr_msg::ToolInfo Tool(const std::string& name, float mass = 0.5f,
                       std::array<float, 7> tcp = {0, 0, 0.1f, 1, 0, 0, 0}) {
  // CoM and inertia are fixed for every tool built here, so only the name, the mass (default 0.5)
  // and the TCP (default 0.1 along z) vary between cases.
  return {name, mass, {0.0f, 0.0f, 0.04f}, {0.001f, 0.001f, 0.002f, 0, 0, 0}, tcp};
}

// Only the op code, tool and joint groups are filled; the string, float and int containers stay
// empty. The default tool has an empty name, which queries such as op 34 and 36 do not read.
vyr_msg::RPCRequest ToolRequest(std::uint16_t op_code, vyr_msg::ToolInfo tool = {},
                                std::vector<std::uint16_t> groups = {}) {
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.tool = std::move(tool);
  r.joint_groups = std::move(groups);
  return r;
}

// Pairs the boolean that Handle returns with the reply it wrote, so a test can check both from one
// call.
struct Answer {
  bool ok;
  vyr_msg::RPCReply reply;
};

// The reply starts default-constructed, so any field Handle does not set stays empty. Refusal
// cases pass idle = false to show that changes need an idle robot.
Answer Call(Tools& tools, const vyr_msg::RPCRequest& request, bool idle = true) {
  Answer answer{false, {}};
  answer.ok = tools.Handle(request, answer.reply, idle);
  return answer;
}

// Keeps the order in which tools() yields its (name, params) pairs, which the tests below show to
// be insertion order with Flange first.
std::vector<std::string> Names(const Tools& tools) {
  std::vector<std::string> names;
  for (const auto& [name, params] : tools.tools()) names.push_back(name);
  return names;
}

TEST(ToolTable, StartsWithTheFlangeActiveOnEverySingleArm) {
  Tools two_arms({JointGroup::ARM_1, JointGroup::ARM_2});
  // Op 36 lists the tool names; a new table holds just the built-in Flange, whatever the number of
  // arms.
  EXPECT_EQ(Call(two_arms, ToolRequest(36)).reply.string_container,
            std::vector<std::string>{"Flange"});
  for (const std::uint16_t arm : {kArm1, kArm2}) {
    // Op 34 with exactly one arm code answers that arm's active tool; the Flange has zero mass,
    // CoM and inertia and an identity TCP.
    const auto answer = Call(two_arms, ToolRequest(34, {}, {arm}));
    ASSERT_TRUE(answer.ok) << arm;
    EXPECT_EQ(answer.reply.tool.name, "Flange");
    EXPECT_EQ(answer.reply.tool.mass, 0.0f);
    EXPECT_EQ(answer.reply.tool.CoM, (std::array<float, 3>{}));
    EXPECT_EQ(answer.reply.tool.inertia, (std::array<float, 6>{}));
    EXPECT_EQ(answer.reply.tool.tcp_location, (std::array<float, 7>{0, 0, 0, 1, 0, 0, 0}));
  }
  Tools one_arm({JointGroup::ARM_1});
  // A table made for ARM_1 alone keeps an active entry only for ARM_1, so asking about ARM_2
  // fails.
  EXPECT_EQ(one_arm.active(), (std::map<std::uint16_t, std::string>{{kArm1, "Flange"}}));
  EXPECT_FALSE(Call(one_arm, ToolRequest(34, {}, {kArm2})).ok);
}

TEST(ToolTable, AddsUpdatesSwitchesAndRemovesTools) {
  Tools tools({JointGroup::ARM_1, JointGroup::ARM_2});
  // Op 30 adds a tool; later additions append after the existing names.
  ASSERT_TRUE(Call(tools, ToolRequest(30, Tool("Welder"))).ok);
  ASSERT_TRUE(Call(tools, ToolRequest(30, Tool("Camera", 0.2f))).ok);
  EXPECT_EQ(Call(tools, ToolRequest(36)).reply.string_container,
            (std::vector<std::string>{"Flange", "Welder", "Camera"}));

  // The name sent with op 35 is the only field read; the rest of the request may hold anything.
  auto query = ToolRequest(35, Tool("Camera", 99.0f));
  // Op 35 answers the stored parameters, so the mass is the 0.2 given when the camera was added
  // and not the 99 sent with the query.
  const auto camera = Call(tools, query);
  ASSERT_TRUE(camera.ok);
  EXPECT_EQ(camera.reply.tool.mass, 0.2f);
  EXPECT_EQ(camera.reply.tool.CoM, Tool("Camera").CoM);
  EXPECT_EQ(camera.reply.tool.inertia, Tool("Camera").inertia);
  EXPECT_EQ(camera.reply.tool.tcp_location, Tool("Camera").tcp_location);

  // Op 31 replaces every stored field of an existing tool; the quaternion (0,0,0,1) is a
  // 180-degree turn about z.
  const auto heavier = Tool("Welder", 2.5f, {0.01f, 0, 0.2f, 0, 0, 0, 1});
  ASSERT_TRUE(Call(tools, ToolRequest(31, heavier)).ok);
  // Op 33 makes the named tool active on the single given arm; the mass of 0 shows that only the
  // name is read.
  ASSERT_TRUE(Call(tools, ToolRequest(33, Tool("Welder", 0), {kArm2})).ok);
  const auto active = Call(tools, ToolRequest(34, {}, {kArm2}));
  ASSERT_TRUE(active.ok);
  EXPECT_EQ(active.reply.tool.name, "Welder");
  EXPECT_EQ(active.reply.tool.mass, 2.5f);
  EXPECT_EQ(active.reply.tool.tcp_location, heavier.tcp_location);
  // active_tcp widens the stored floats to doubles exactly, so building the expected Pose from the
  // same float literals allows an exact comparison.
  EXPECT_EQ(tools.active_tcp(kArm2), (Pose{0.01f, 0, 0.2f, 0, 0, 0, 1}));
  // Switching ARM_2 left ARM_1 on its own active tool.
  EXPECT_EQ(Call(tools, ToolRequest(34, {}, {kArm1})).reply.tool.name, "Flange");

  // Welder must leave ARM_2 first, since op 32 refuses to remove a tool active on an arm; removal
  // keeps the order of the remaining names.
  ASSERT_TRUE(Call(tools, ToolRequest(33, Tool("Flange", 0), {kArm2})).ok);
  ASSERT_TRUE(Call(tools, ToolRequest(32, Tool("Welder", 0))).ok);
  EXPECT_EQ(Names(tools), (std::vector<std::string>{"Flange", "Camera"}));
  // A removed name can be added again, at the end of the list.
  ASSERT_TRUE(Call(tools, ToolRequest(30, Tool("Welder"))).ok);
  EXPECT_EQ(Names(tools), (std::vector<std::string>{"Flange", "Camera", "Welder"}));
}

// One refused request: the request itself, whether the robot is idle, and a step that alters the
// fixture's table before the snapshot is taken.
struct ToolRefusal {
  const char* name;
  vyr_msg::RPCRequest request;
  bool idle = true;
  // Most cases need no extra state, so the default step does nothing.
  std::function<void(Tools&)> prepare = [](Tools&) {};
};

// The table holds "Mounted" (active on ARM_1) and "Spare" when a case's request arrives.
class ToolRefusals : public ::testing::TestWithParam<ToolRefusal> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Call(tools_, ToolRequest(30, Tool("Mounted"))).ok);
    ASSERT_TRUE(Call(tools_, ToolRequest(30, Tool("Spare"))).ok);
    // Mounted is made active on ARM_1 so that removing it can be refused; Spare stays inactive so
    // that the other refusals come from the request and not from its state.
    ASSERT_TRUE(Call(tools_, ToolRequest(33, Tool("Mounted", 0), {kArm1})).ok);
  }
  // gtest builds a new fixture for each case, so every case starts from the same three-tool table.
  Tools tools_{{JointGroup::ARM_1, JointGroup::ARM_2}};
};

TEST_P(ToolRefusals, IsRefusedAndChangesNothing) {
  const ToolRefusal& c = GetParam();
  c.prepare(tools_);
  // The snapshot follows prepare, so tools added to fill the table do not count as a change made
  // by the refused request.
  const auto tools_before = tools_.tools();
  const auto active_before = tools_.active();
  const auto answer = Call(tools_, c.request, c.idle);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(tools_.tools(), tools_before);
  EXPECT_EQ(tools_.active(), active_before);
}

// Sets only x and qw, so a single non-finite value can be placed in either the position or the
// quaternion of an otherwise valid TCP.
std::array<float, 7> Tcp(float x, float qw) { return {x, 0, 0, qw, 0, 0, 0}; }

// Adding is refused for an empty name, a name one byte over kMaxNameBytes, an existing or the
// reserved Flange name, a robot that is not idle, a NaN or negative mass, a non-finite TCP value,
// and a full table.
INSTANTIATE_TEST_SUITE_P(
    Add, ToolRefusals,
    ::testing::Values(ToolRefusal{"EmptyName", ToolRequest(30, Tool(""))},
                      ToolRefusal{
                          "OverlongName",
                          ToolRequest(30, Tool(std::string(Tools::kMaxNameBytes + 1, 't')))},
                      ToolRefusal{"ExistingName", ToolRequest(30, Tool("Spare"))},
                      ToolRefusal{"Flange", ToolRequest(30, Tool("Flange"))},
                      ToolRefusal{"NotIdle", ToolRequest(30, Tool("New")), false},
                      ToolRefusal{"NaNMass", ToolRequest(30, Tool("New", kNaN))},
                      ToolRefusal{"NegativeMass", ToolRequest(30, Tool("New", -0.1f))},
                      ToolRefusal{"InfiniteTcp", ToolRequest(30, Tool("New", 1.0f, Tcp(kInf, 1)))},
                      ToolRefusal{"NaNQuaternion",
                                  ToolRequest(30, Tool("New", 1.0f, Tcp(0, kNaN)))},
                      ToolRefusal{"TableFull", ToolRequest(30, Tool("New")), true,
                                  [](Tools& tools) {
                                    // Starts at the current size (Flange, Mounted and Spare make
                                    // 3) and adds T3, T4, … until the size reaches kMaxTools, so
                                    // the limit counts the Flange too.
                                    for (std::size_t i = tools.tools().size(); i < Tools::kMaxTools;
                                         ++i) {
                                      ASSERT_TRUE(
                                          Call(tools, ToolRequest(30, Tool(std::string("T").append(
                                                                          std::to_string(i)))))
                                              .ok);
                                    }
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Updating is refused for unknown names and for the Flange, when not idle, and for an infinite or
// negative mass or a NaN TCP, whether or not the tool is active.
INSTANTIATE_TEST_SUITE_P(
    Update, ToolRefusals,
    ::testing::Values(ToolRefusal{"Unknown", ToolRequest(31, Tool("Other"))},
                      ToolRefusal{"Flange", ToolRequest(31, Tool("Flange"))},
                      ToolRefusal{"NotIdle", ToolRequest(31, Tool("Spare", 3.0f)), false},
                      ToolRefusal{"InfiniteMass", ToolRequest(31, Tool("Spare", kInf))},
                      ToolRefusal{"NegativeMass", ToolRequest(31, Tool("Mounted", -1.0f))},
                      ToolRefusal{"NaNTcp", ToolRequest(31, Tool("Mounted", 1.0f, Tcp(kNaN, 1)))}),
    [](const auto& info) { return std::string(info.param.name); });

// Removing Mounted is refused because the fixture made it active on ARM_1.
INSTANTIATE_TEST_SUITE_P(
    Remove, ToolRefusals,
    ::testing::Values(ToolRefusal{"Unknown", ToolRequest(32, Tool("Other", 0))},
                      ToolRefusal{"Flange", ToolRequest(32, Tool("Flange", 0))},
                      ToolRefusal{"NotIdle", ToolRequest(32, Tool("Spare", 0)), false},
                      ToolRefusal{"ActiveOnAnArm", ToolRequest(32, Tool("Mounted", 0))}),
    [](const auto& info) { return std::string(info.param.name); });

// Switching needs exactly one arm code: group codes 0 and 2, an empty list and two arms are all
// refused, as are unknown tools and a robot that is not idle.
INSTANTIATE_TEST_SUITE_P(
    Switch, ToolRefusals,
    ::testing::Values(ToolRefusal{"UnknownTool", ToolRequest(33, Tool("Other", 0), {kArm2})},
                      ToolRefusal{"NotIdle", ToolRequest(33, Tool("Spare", 0), {kArm2}), false},
                      ToolRefusal{"GroupAll", ToolRequest(33, Tool("Spare", 0), {0})},
                      ToolRefusal{"GroupArms", ToolRequest(33, Tool("Spare", 0), {2})},
                      ToolRefusal{"NoGroup", ToolRequest(33, Tool("Spare", 0))},
                      ToolRefusal{"TwoGroups", ToolRequest(33, Tool("Spare", 0), {kArm1, kArm2})}),
    [](const auto& info) { return std::string(info.param.name); });

// Queries change nothing even when they succeed; these are the ones that fail: op 35 for an
// unknown name, and op 34 unless exactly one arm code is given.
INSTANTIATE_TEST_SUITE_P(
    Queries, ToolRefusals,
    ::testing::Values(ToolRefusal{"ParamsOfUnknownTool", ToolRequest(35, Tool("Other"))},
                      ToolRefusal{"ActiveToolOfGroupAll", ToolRequest(34, {}, {0})},
                      ToolRefusal{"ActiveToolOfNoGroup", ToolRequest(34)},
                      ToolRefusal{"ActiveToolOfTwoGroups", ToolRequest(34, {}, {kArm1, kArm2})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- work coordinates ---------------------------------------------------------------------------

vyr_msg::RPCRequest CoordRequest(std::uint16_t op_code, std::vector<std::string> names = {},
                                 std::vector<float> values = {}) {
  // The coordinate name goes in string_container and the pose values in float_container, unlike
  // the tool requests, which carry a ToolInfo.
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.string_container = std::move(names);
  r.float_container = std::move(values);
  return r;
}

// Same as the tool overload, for the work-coordinate table.
Answer Call(WorkCoords& coords, const vyr_msg::RPCRequest& request, bool idle = true) {
  Answer answer{false, {}};
  answer.ok = coords.Handle(request, answer.reply, idle);
  return answer;
}

// Matches the values of the built-in WorkTable entry, as the first query below checks.
const std::vector<float> kWorkTable{0.6f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f};
// Its quaternion has length 2 and is stored and reported unchanged, as the op 53 check shows.
const std::vector<float> kJig{0.4f, -0.2f, 0.05f, 0.0f, 0.0f, 0.0f, 2.0f};  // not normalized

TEST(WorkCoordTable, AddsUpdatesAndRemovesInInsertionOrder) {
  WorkCoords coords;
  // A new table holds one entry, WorkTable; op 54 lists names and op 53 answers one entry's
  // values.
  EXPECT_EQ(Call(coords, CoordRequest(54)).reply.string_container,
            std::vector<std::string>{"WorkTable"});
  EXPECT_EQ(Call(coords, CoordRequest(53, {"WorkTable"})).reply.float_container, kWorkTable);

  // Op 50 adds and appends; op 51 replaces the values; op 52 removes, even the built-in WorkTable,
  // after which op 53 for it fails.
  ASSERT_TRUE(Call(coords, CoordRequest(50, {"Jig"}, kJig)).ok);
  ASSERT_TRUE(Call(coords, CoordRequest(50, {"Aisle"}, kWorkTable)).ok);
  EXPECT_EQ(Call(coords, CoordRequest(54)).reply.string_container,
            (std::vector<std::string>{"WorkTable", "Jig", "Aisle"}));
  EXPECT_EQ(Call(coords, CoordRequest(53, {"Jig"})).reply.float_container, kJig);

  ASSERT_TRUE(Call(coords, CoordRequest(51, {"Jig"}, kWorkTable)).ok);
  EXPECT_EQ(Call(coords, CoordRequest(53, {"Jig"})).reply.float_container, kWorkTable);
  ASSERT_TRUE(Call(coords, CoordRequest(52, {"WorkTable"})).ok);
  EXPECT_EQ(Call(coords, CoordRequest(54)).reply.string_container,
            (std::vector<std::string>{"Jig", "Aisle"}));
  EXPECT_FALSE(Call(coords, CoordRequest(53, {"WorkTable"})).ok);
}

TEST(WorkCoordTable, StoredValuesOfAnyLengthAreReportedAsTheyAre) {
  WorkCoords coords;
  // SetValues stores without the checks a request goes through: six values, or an empty list
  // replacing WorkTable's values, are kept and reported as given.
  coords.SetValues("Short", {1, 2, 3, 4, 5, 6});
  coords.SetValues("WorkTable", {});
  EXPECT_EQ(Call(coords, CoordRequest(53, {"Short"})).reply.float_container,
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
  const auto empty = Call(coords, CoordRequest(53, {"WorkTable"}));
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.reply.float_container.empty());
}

struct CoordRefusal {
  const char* name;
  vyr_msg::RPCRequest request;
  bool idle = true;
};

class WorkCoordRefusals : public ::testing::TestWithParam<CoordRefusal> {};

TEST_P(WorkCoordRefusals, IsRefusedAndChangesNothing) {
  const CoordRefusal& c = GetParam();
  // Each case starts from a new table holding only WorkTable, so "Jig" is unknown to update,
  // remove and pose queries.
  WorkCoords coords;
  const auto before = coords.entries();
  EXPECT_FALSE(Call(coords, c.request, c.idle).ok);
  EXPECT_EQ(coords.entries(), before);
}

// A copy of kJig with one value replaced, so the request fails only on the injected value.
std::vector<float> With(std::size_t index, float value) {
  auto pose = kJig;
  pose[index] = value;
  return pose;
}

// Add needs exactly seven finite values, exactly one non-empty name of at most kMaxNameBytes, a
// new name and an idle robot; update needs a known name with the same value rules; remove needs a
// known name and idle; op 53 needs a known name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkCoordRefusals,
    ::testing::Values(
        CoordRefusal{"AddSixValues", CoordRequest(50, {"Jig"}, {0, 0, 0, 1, 0, 0})},
        CoordRefusal{"AddEightValues", CoordRequest(50, {"Jig"}, {0, 0, 0, 1, 0, 0, 0, 0})},
        CoordRefusal{"AddNoName", CoordRequest(50, {}, kJig)},
        CoordRefusal{"AddTwoNames", CoordRequest(50, {"Jig", "Jig2"}, kJig)},
        CoordRefusal{"AddEmptyName", CoordRequest(50, {""}, kJig)},
        CoordRefusal{"AddOverlongName",
                     CoordRequest(50, {std::string(WorkCoords::kMaxNameBytes + 1, 'w')}, kJig)},
        CoordRefusal{"AddExisting", CoordRequest(50, {"WorkTable"}, kJig)},
        CoordRefusal{"AddNotIdle", CoordRequest(50, {"Jig"}, kJig), false},
        CoordRefusal{"AddNaN", CoordRequest(50, {"Jig"}, With(4, kNaN))},
        CoordRefusal{"AddInfinity", CoordRequest(50, {"Jig"}, With(0, -kInf))},
        CoordRefusal{"UpdateUnknown", CoordRequest(51, {"Jig"}, kJig)},
        CoordRefusal{"UpdateSixValues", CoordRequest(51, {"WorkTable"}, {0, 0, 0, 1, 0, 0})},
        CoordRefusal{"UpdateNotIdle", CoordRequest(51, {"WorkTable"}, kJig), false},
        CoordRefusal{"UpdateNaN", CoordRequest(51, {"WorkTable"}, With(2, kNaN))},
        CoordRefusal{"RemoveUnknown", CoordRequest(52, {"Jig"})},
        CoordRefusal{"RemoveNotIdle", CoordRequest(52, {"WorkTable"}), false},
        CoordRefusal{"PoseOfUnknown", CoordRequest(53, {"Jig"})},
        CoordRefusal{"PoseOfNoName", CoordRequest(53)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkCoordTable, RefusesEntriesBeyondTheLimit) {
  WorkCoords coords;
  // Starts at the size of the new table (1, WorkTable), so the limit includes the built-in entry;
  // names C1, C2, … are all distinct.
  for (std::size_t i = coords.entries().size(); i < WorkCoords::kMaxEntries; ++i) {
    ASSERT_TRUE(
        Call(coords, CoordRequest(50, {std::string("C").append(std::to_string(i))}, kJig)).ok);
  }
  EXPECT_FALSE(Call(coords, CoordRequest(50, {"OneTooMany"}, kJig)).ok);
  // The refused addition leaves the table at exactly the limit.
  EXPECT_EQ(coords.entries().size(), WorkCoords::kMaxEntries);
}

// ---- inside the simulated robot -----------------------------------------------------------------

vyr_msg::RPCRequest Request(std::uint16_t op_code, std::vector<std::int32_t> ints = {},
                            std::vector<std::string> strings = {}) {
  // Generic request for the robot-level tests; joint groups and other containers stay empty.
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.int_container = std::move(ints);
  r.string_container = std::move(strings);
  return r;
}

// Op 8 carries the target mode as its single int.
vyr_msg::RPCRequest SwitchMode(Mode mode) { return Request(8, {static_cast<std::int32_t>(mode)}); }

// Every float is exactly representable as a double, so the widened pose holds the same values.
Pose Widen(const std::array<float, 7>& v) {
  Pose out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// The stream's TCP pose of `arm`.
Pose StreamTcp(const SimRobot& robot, std::uint16_t arm) {
  // joint_groups and cartesian_data are parallel by index; the pose is taken from the index whose
  // code matches the arm.
  const auto data = robot.streams()->BasicStreamData();
  for (std::size_t i = 0; i < data.joint_groups.size(); ++i) {
    if (data.joint_groups[i] == arm) return Widen(data.cartesian_data[i].tcp_pose);
  }
  // A missing arm fails the test and returns an all-zero pose, so the calling test goes on and
  // reports its own mismatches.
  ADD_FAILURE() << "no Cartesian data for group " << arm;
  return {};
}

TEST(SimRobotTools, ChangesNeedIdleAndQueriesDoNot) {
  SimRobot robot("SN-tools-idle", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  robot.MakeReady();
  // In plan execution, op 30 and op 50 are refused while the queries op 34 and op 53 still
  // succeed.
  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::NRT_PLAN_EXECUTION)).success);
  EXPECT_FALSE(robot.HandleVyr(ToolRequest(30, Tool("Welder"))).success);
  EXPECT_FALSE(robot.HandleVyr(CoordRequest(50, {"Jig"}, kJig)).success);
  EXPECT_TRUE(robot.HandleVyr(ToolRequest(34, {}, {kArm1})).success);
  EXPECT_TRUE(robot.HandleVyr(CoordRequest(53, {"WorkTable"})).success);

  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::IDLE)).success);
  const auto added = robot.HandleVyr(ToolRequest(30, Tool("Welder")));
  EXPECT_TRUE(added.success);
  // The reply echoes the request's op code.
  EXPECT_EQ(added.op_code, 30);
  EXPECT_TRUE(robot.HandleVyr(CoordRequest(50, {"Jig"}, kJig)).success);
  ASSERT_EQ(robot.services()->tools.tools().size(), 2u);
  // Index 1 because the Flange stays at index 0.
  EXPECT_EQ(robot.services()->tools.tools()[1].first, "Welder");
  EXPECT_EQ(robot.services()->tools.tools()[1].second.mass, 0.5f);
  EXPECT_EQ(robot.services()->work_coords.entries().back(), (std::pair{std::string("Jig"), kJig}));
}

TEST(SimRobotTools, StreamReportsTheFlangeMovedByTheActiveTool) {
  SimRobot robot("SN-tools-tcp", MakeRobotModel(vyr::ProductModel::Olvar_LL, 0));
  const Pose flange = robot.model().FlangePose(JointGroup::ARM_2, robot.state()->q);
  // With only the Flange active, the streamed TCP is the model's forward-kinematics flange pose at
  // the current joints.
  ExpectPoseNear(StreamTcp(robot, kArm2), flange, 1e-6);

  ASSERT_TRUE(
      robot.HandleVyr(ToolRequest(30, Tool("Probe", 0.3f, {0, 0, 0.15f, 1, 0, 0, 0}))).success);
  ASSERT_TRUE(robot.HandleVyr(ToolRequest(33, Tool("Probe", 0), {kArm2})).success);
  EXPECT_EQ(robot.services()->tools.active(),
            (std::map<std::uint16_t, std::string>{{kArm1, "Flange"}, {kArm2, "Probe"}}));

  // 0.15 m along the flange's z axis, the third column of its rotation matrix.
  const double w = flange[3], x = flange[4], y = flange[5], z = flange[6];
  // The tool's quaternion is the identity, so the orientation stays the flange's w, x, y, z and
  // only the position moves.
  const Pose expected{flange[0] + 0.15 * 2 * (x * z + w * y),
                      flange[1] + 0.15 * 2 * (y * z - w * x),
                      flange[2] + 0.15 * (1 - 2 * (x * x + y * y)),
                      w,
                      x,
                      y,
                      z};
  ExpectPoseNear(StreamTcp(robot, kArm2), expected, 1e-6);
  const auto extra = robot.streams()->ExtraStreamData();
  // Both arms are listed in code order, so index 1 holds ARM_2; its desired TCP also includes the
  // tool.
  ASSERT_EQ(extra.joint_groups, (std::vector<std::uint16_t>{kArm1, kArm2}));
  ExpectPoseNear(Widen(extra.cartesian_data[1].tcp_pose_d), expected, 1e-6);
  // Active tools are per arm: ARM_1 still reports its bare flange.
  ExpectPoseNear(StreamTcp(robot, kArm1),
                 robot.model().FlangePose(JointGroup::ARM_1, robot.state()->q), 1e-6);
}

TEST(SimRobotTools, ReachabilitySolvesForTheToolCentrePoint) {
  SimRobot robot("SN-tools-ik", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  ASSERT_TRUE(
      robot.HandleVyr(ToolRequest(30, Tool("Probe", 0.3f, {0.05f, 0, 0.2f, 1, 0, 0, 0}))).success);
  ASSERT_TRUE(robot.HandleVyr(ToolRequest(33, Tool("Probe", 0), {kArm1})).success);
  // start is ARM_1's first index in the full joint vector q and n its joint count.
  const auto [start, n] = robot.model().groups().at(JointGroup::ARM_1);
  // Taking the current tool pose as the target makes it reachable by the present joints.
  const Pose target = StreamTcp(robot, kArm1);

  // Op 11 with one group and one float2d row: seven target pose values followed by one value per
  // arm joint, each 0.1 away from the current position.
  vyr_msg::RPCRequest reach;
  reach.op_code = 11;
  reach.joint_groups = {kArm1};
  reach.int_container = {0};
  std::vector<float> row(target.begin(), target.end());
  for (unsigned j = 0; j < n; ++j)
    row.push_back(static_cast<float>(robot.state()->q[start + j] + 0.1));
  reach.float2d_container = {row};
  const auto reply = robot.HandleVyr(reach);
  ASSERT_TRUE(reply.success);
  // One int and one row of joint values come back for the one row sent, and the int must be 1.
  ASSERT_EQ(reply.int_container, std::vector<std::int32_t>{1});
  ASSERT_EQ(reply.float2d_container.size(), 1u);

  // The solution puts the TCP, not the flange, where it was asked.
  auto q = robot.state()->q;
  // The first n values of the row are the joint solution; writing them into q and setting the
  // joints lets the stream report where the tool ends up.
  for (unsigned j = 0; j < n; ++j) q[start + j] = reply.float2d_container[0][j];
  robot.motion()->SetJointPositions(q);
  // 1e-4 allows for the float precision of the request and of the reply.
  ExpectPoseNear(StreamTcp(robot, kArm1), target, 1e-4);
}

// ---- payload calibration ------------------------------------------------------------------------

vyr_msg::RPCRequest RunPlan(const std::string& plan) { return Request(22, {0}, {plan}); }

// A robot ready to run plans, whose calibrations take an hour of simulated time.
class CalibrationTest : public ::testing::Test {
 protected:
  // robot_ is built before this body runs; the duration of 3600 s is set before any plan starts.
  CalibrationTest() {
    robot_.MakeReady();
    robot_.services()->calibration.SetDuration(3600.0);
  }
  SimRobot robot_{"SN-calibration", MakeRobotModel(vyr::ProductModel::Olvar_L, 0)};
};

// A chrono duration here, for offsets added to Clock::now().
const auto kHour = std::chrono::hours(1);

TEST_F(CalibrationTest, BusyForItsDurationThenStoresTheIdentifiedPayload) {
  SimRobot& robot = robot_;
  // Sets what the next calibration will identify; nothing is stored until a plan finishes.
  robot.services()->calibration.SetPayload(2.0, {0.01, -0.02, 0.07},
                                           {0.003, 0.004, 0.005, 0.0001, 0.0002, 0.0003});
  EXPECT_FALSE(robot.HandleVyr(Request(37)).success);  // nothing calibrated yet
  // result() is empty until a calibration completes.
  EXPECT_FALSE(robot.services()->calibration.result());

  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::NRT_PLAN_EXECUTION)).success);
  ASSERT_TRUE(robot.HandleVyr(RunPlan(PayloadCalibration::kWithToolPlan)).success);
  const auto q_before = robot.state()->q;
  // Two steps 50 ms apart start the plan; it stays busy in plan execution and op 37 still has no
  // result to answer.
  robot.Step(SimRobot::Clock::now());
  robot.Step(SimRobot::Clock::now() + std::chrono::milliseconds(50));
  EXPECT_TRUE(robot.motion()->busy());
  EXPECT_EQ(robot.state()->mode, Mode::NRT_PLAN_EXECUTION);
  EXPECT_FALSE(robot.HandleVyr(Request(37)).success);

  // Each step time is read from Clock::now() anew, so the extra second keeps the step past the
  // hour despite the real time spent between calls.
  robot.Step(SimRobot::Clock::now() + kHour + std::chrono::seconds(1));
  EXPECT_FALSE(robot.motion()->busy());
  EXPECT_EQ(robot.state()->q, q_before);  // the arm held still
  // Op 37 answers the identified payload as a tool with an empty name and an all-zero TCP; the
  // double result keeps the mass of 2.0.
  const auto with_tool = robot.HandleVyr(Request(37)).tool;
  EXPECT_EQ(with_tool.name, "");
  EXPECT_EQ(with_tool.mass, 2.0f);
  EXPECT_EQ(with_tool.CoM, (std::array<float, 3>{0.01f, -0.02f, 0.07f}));
  EXPECT_EQ(with_tool.inertia,
            (std::array<float, 6>{0.003f, 0.004f, 0.005f, 0.0001f, 0.0002f, 0.0003f}));
  EXPECT_EQ(with_tool.tcp_location, (std::array<float, 7>{}));
  ASSERT_TRUE(robot.services()->calibration.result());
  EXPECT_EQ(robot.services()->calibration.result()->mass, 2.0);

  // Without the tool the robot identifies nothing but the flange: all zeros.
  ASSERT_TRUE(robot.HandleVyr(RunPlan(PayloadCalibration::kNoToolPlan)).success);
  robot.Step(SimRobot::Clock::now());
  EXPECT_TRUE(robot.motion()->busy());
  EXPECT_TRUE(robot.HandleVyr(Request(37)).success);  // the previous result until it ends
  // The earlier payload stays readable while the new plan runs.
  EXPECT_EQ(robot.HandleVyr(Request(37)).tool.mass, 2.0f);
  robot.Step(SimRobot::Clock::now() + kHour + std::chrono::seconds(1));
  EXPECT_FALSE(robot.motion()->busy());
  const auto no_tool = robot.HandleVyr(Request(37));
  ASSERT_TRUE(no_tool.success);
  EXPECT_EQ(no_tool.tool.mass, 0.0f);
  EXPECT_EQ(no_tool.tool.CoM, (std::array<float, 3>{}));
  EXPECT_EQ(no_tool.tool.inertia, (std::array<float, 6>{}));
  // The no-tool plan stores an all-zero result instead of clearing it, so op 37 keeps succeeding.
  EXPECT_EQ(robot.services()->calibration.result(), ToolParams{});
}

TEST_F(CalibrationTest, APausedCalibrationWaitsForItsResume) {
  SimRobot& robot = robot_;
  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::NRT_PLAN_EXECUTION)).success);
  ASSERT_TRUE(robot.HandleVyr(RunPlan(PayloadCalibration::kWithToolPlan)).success);
  // Request 24 is sent while the plan runs; a step past the hour then leaves it busy with no
  // stored result.
  ASSERT_TRUE(robot.HandleVyr(Request(24)).success);
  robot.Step(SimRobot::Clock::now() + kHour + std::chrono::seconds(1));
  EXPECT_TRUE(robot.motion()->busy());
  EXPECT_FALSE(robot.services()->calibration.result());
  // After request 25 one more step finishes the plan and stores a result.
  ASSERT_TRUE(robot.HandleVyr(Request(25)).success);
  robot.Step(SimRobot::Clock::now() + kHour + std::chrono::seconds(2));
  EXPECT_FALSE(robot.motion()->busy());
  EXPECT_TRUE(robot.services()->calibration.result());
}

// A name for the test and the action applied once the calibration plan is running.
struct Interruption {
  const char* name;
  std::function<void(SimRobot&)> interrupt;
};

// Reuses the ready robot with the hour-long calibration.
class InterruptedCalibration : public CalibrationTest,
                               public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedCalibration, StoresNothing) {
  SimRobot& robot = robot_;
  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::NRT_PLAN_EXECUTION)).success);
  ASSERT_TRUE(robot.HandleVyr(RunPlan(PayloadCalibration::kWithToolPlan)).success);
  // One step starts the plan so that the interruption hits a running calibration.
  robot.Step(SimRobot::Clock::now());
  ASSERT_TRUE(robot.motion()->busy());
  GetParam().interrupt(robot);
  // A 1 ms step lets the robot react to the interruption before time passes the calibration's end.
  robot.Step(SimRobot::Clock::now() + std::chrono::milliseconds(1));
  robot.Step(SimRobot::Clock::now() + kHour + std::chrono::seconds(1));
  EXPECT_FALSE(robot.motion()->busy());
  EXPECT_FALSE(robot.services()->calibration.result());
  EXPECT_FALSE(robot.HandleVyr(Request(37)).success);
}

// Request 26, a switch to IDLE, the e-stop, a non-critical fault and a Cat2 safety stop each end
// the plan without storing a result.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedCalibration,
    ::testing::Values(
        Interruption{"StopPlan",
                     [](SimRobot& r) { ASSERT_TRUE(r.HandleVyr(Request(26)).success); }},
        Interruption{"SwitchToIdle",
                     [](SimRobot& r) { ASSERT_TRUE(r.HandleVyr(SwitchMode(Mode::IDLE)).success); }},
        Interruption{"EstopPressed", [](SimRobot& r) { r.PressEstop(true); }},
        Interruption{"Fault", [](SimRobot& r) { r.RaiseFault(false); }},
        Interruption{"SafetyStop", [](SimRobot& r) { r.SetSafetyState(safety::kCat2Stop); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each parameter is a case name and a control call that must throw.
class SimRobotToolControl
    : public ::testing::TestWithParam<std::pair<const char*, std::function<void(SimRobot&)>>> {};

TEST_P(SimRobotToolControl, ThrowsInvalidArgument) {
  SimRobot robot("SN-tool-controls", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  // The robot is not made ready: the controls check their arguments when called.
  EXPECT_THROW(GetParam().second(robot), std::invalid_argument);
}

// Valid CoM and inertia, so each case fails on its one bad argument.
constexpr std::array<double, 3> kCoM{0, 0, 0.05};
constexpr std::array<double, 6> kInertia{0.002, 0.002, 0.001, 0, 0, 0};

// SetPayload refuses a negative or NaN mass and non-finite CoM or inertia values; SetDuration
// refuses negative and NaN durations.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimRobotToolControl,
    ::testing::Values(
        std::pair{"NegativeMass", std::function<void(SimRobot&)>([](SimRobot& r) {
                    r.services()->calibration.SetPayload(-1.0, kCoM, kInertia);
                  })},
        std::pair{"NaNMass", std::function<void(SimRobot&)>([](SimRobot& r) {
                    r.services()->calibration.SetPayload(std::nan(""), kCoM, kInertia);
                  })},
        std::pair{"InfiniteCoM", std::function<void(SimRobot&)>([](SimRobot& r) {
                    r.services()->calibration.SetPayload(
                        1.0, {0, 0, std::numeric_limits<double>::infinity()}, kInertia);
                  })},
        std::pair{"NaNInertia", std::function<void(SimRobot&)>([](SimRobot& r) {
                    r.services()->calibration.SetPayload(1.0, kCoM, {0, 0, 0, std::nan(""), 0, 0});
                  })},
        std::pair{"NegativeDuration", std::function<void(SimRobot&)>([](SimRobot& r) {
                    r.services()->calibration.SetDuration(-0.1);
                  })},
        std::pair{"NaNDuration", std::function<void(SimRobot&)>([](SimRobot& r) {
                    r.services()->calibration.SetDuration(std::nan(""));
                  })}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace korvo::sim
