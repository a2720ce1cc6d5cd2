// The simulated robot's safety settings as pure logic: the operations 100 to 103 answered from
// built requests (and what they refuse), new limits held pending until a reboot, operation 6
// reporting the limits applied and the velocity limits of the safety state, and the safety input
// ports of the basic stream.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "common/safety_defaults.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/services/safety_settings.hpp"

namespace korvo::sim {
namespace {

using test::PrintTo;

using vyr::JointGroup;
using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Group codes as sent in joint_groups; the accepted-limits test shows code 3 filling the ARM_1
// entry of the pending limits and code 4 the ARM_2 entry.
constexpr std::uint16_t kArm1 = 3, kArm2 = 4;
constexpr double kPi = 3.141592653589793;

double Radians(double degrees) { return degrees / 180.0 * kPi; }

// What a client sends for a double limit.
float Narrow(double v) { return static_cast<float>(v); }
// The next float below the narrowed value, so a request is off by exactly one float step; Above is
// the mirror step toward positive infinity.
float Below(double v) { return std::nextafter(Narrow(v), -kInf); }
float Above(double v) { return std::nextafter(Narrow(v), kInf); }

// Element-wise conversions: Narrow builds a request's float payload from double defaults, and
// Widen turns sent floats back into the doubles the pending limits are expected to hold.
std::vector<float> Narrow(const std::vector<double>& v) { return {v.begin(), v.end()}; }
std::vector<double> Widen(const std::vector<float>& v) { return {v.begin(), v.end()}; }

std::vector<float> Concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds an operation 100 to 102 request; for operation 100 the floats are all minimums followed
// by all maximums, so a 7-joint arm needs 14 values.
vyr_msg::RPCRequest Limits(std::uint16_t op_code, std::vector<std::uint16_t> groups,
                           std::vector<float> floats) {
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.joint_groups = std::move(groups);
  r.float_container = std::move(floats);
  return r;
}

// Operation 103 takes no group: the limiting factor travels alone in float_container and the error
// threshold alone in int_container, and the refused cases expect exactly one positive, finite
// value in each.
vyr_msg::RPCRequest Regulator(std::vector<float> limiting_factor,
                              std::vector<std::int32_t> error_threshold) {
  vyr_msg::RPCRequest r;
  r.op_code = 103;
  r.float_container = std::move(limiting_factor);
  r.int_container = std::move(error_threshold);
  return r;
}

// Operation 8 carries the target mode as the single int of int_container.
vyr_msg::RPCRequest SwitchMode(Mode mode) {
  vyr_msg::RPCRequest r;
  r.op_code = 8;
  r.int_container = {static_cast<std::int32_t>(mode)};
  return r;
}

// The defaults of one arm of every product model (both arms carry the same).
const vyr::SafetyLimits kDefaults = *vyr_impl::DefaultSafetyLimits(vyr::ProductModel::Olvar_LL);
// References into kDefaults; at() throws if the defaults have no ARM_1 entry, which would stop the
// test binary before any test runs.
const std::vector<double>& kQMin = kDefaults.q_min.at(JointGroup::ARM_1);
const std::vector<double>& kQMax = kDefaults.q_max.at(JointGroup::ARM_1);
const std::vector<double>& kDqNormal = kDefaults.dq_max_normal.at(JointGroup::ARM_1);

// Valid limits of a 7-joint arm: half the default ranges, and velocities between the lowest
// limit and the normal-state defaults.
std::vector<float> HalfMin() {
  std::vector<float> v;
  // Halving keeps each bound inside the default range: the first minimum, pinned below at -362.5
  // degrees, becomes about -181.25 degrees in radians.
  for (const double x : kQMin) v.push_back(Narrow(x / 2));
  return v;
}
std::vector<float> HalfMax() {
  std::vector<float> v;
  for (const double x : kQMax) v.push_back(Narrow(x / 2));
  return v;
}
std::vector<float> Velocities() { return std::vector<float>(7, 1.5f); }

// One row of operation 6's reply for `group`: q_max, q_min, dq_max and tau_max of its joints.
struct ReportedLimits {
  std::vector<float> q_max, q_min, dq_max, tau_max;
};

ReportedLimits Reported(SimRobot& robot, std::uint16_t group) {
  vyr_msg::RPCRequest r;
  r.op_code = 6;
  r.joint_groups = {group};
  const auto reply = robot.HandleVyr(r);
  EXPECT_TRUE(reply.success);
  // Guards the split below, so a reply without exactly one row, or with a row that does not divide
  // into four equal parts, records a failure and yields empty vectors instead of slicing out of
  // range.
  if (reply.float2d_container.size() != 1 || reply.float2d_container[0].size() % 4 != 0) {
    ADD_FAILURE() << "malformed joint limits";
    return {};
  }
  const auto& row = reply.float2d_container[0];
  // n is the joint count of the group; a 28-float row for a 7-joint arm gives n = 7, and the
  // quarters are [0,7), [7,14), [14,21) and [21,28).
  const auto n = static_cast<std::ptrdiff_t>(row.size() / 4);
  const auto part = [&](std::ptrdiff_t i) {
    return std::vector<float>(row.begin() + i * n, row.begin() + (i + 1) * n);
  };
  // The quarters are assigned in the order of the struct's fields, so the first quarter of the row
  // lands in q_max.
  return {part(0), part(1), part(2), part(3)};
}

// The model's limits of one arm, narrowed as operation 6 reports them.
std::vector<float> ModelLimits(const SimRobot& robot, JointGroup arm, double JointSpec::*field,
                               double scale = 1.0) {
  // groups() maps an arm to the index of its first joint and its joint count in joints(), so this
  // loop reads only that arm's slice.
  const auto [start, n] = robot.model().groups().at(arm);
  std::vector<float> v;
  for (unsigned j = 0; j < n; ++j) {
    // The field is chosen through the member pointer, and the scale is applied in double before
    // narrowing, so a reduced-state limit is compared after the same float rounding.
    v.push_back(Narrow(robot.model().joints()[start + j].*field * scale));
  }
  return v;
}

// ---- refused requests ---------------------------------------------------------------------------

struct RefusedCase {
  // Used as the parameterized test's name, so each value must be unique and a valid gtest name.
  const char* name;
  std::function<vyr_msg::RPCRequest()> request;
  // IDLE is the mode in which the accepted requests succeed; cases that test the mode check set a
  // different one.
  Mode mode = Mode::IDLE;
};

// A two-arm robot, ready, in the case's mode.
class RefusedSafetyRequest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSafetyRequest, RepliesFailureAndChangesNothing) {
  SimRobot robot("SN-safety-refused", MakeRobotModel(vyr::ProductModel::Olvar_LL, 0));
  robot.MakeReady();
  // Asserted, so a failed mode switch cannot pass as the refusal under test.
  ASSERT_TRUE(robot.HandleVyr(SwitchMode(GetParam().mode)).success);
  const auto request = GetParam().request();
  const auto reply = robot.HandleVyr(request);
  EXPECT_FALSE(reply.success);
  // Even a refused reply must echo the request's operation code.
  EXPECT_EQ(reply.op_code, request.op_code);
  // No refused case may leave anything pending for any group, and the torque regulator must still
  // equal a default-constructed TorqueRegulator, since operation 103 applies at once.
  const auto pending = robot.services()->safety_settings.pending();
  EXPECT_TRUE(pending.q_min.empty() && pending.q_max.empty() && pending.dq_max_normal.empty() &&
              pending.dq_max_reduced.empty());
  EXPECT_EQ(robot.services()->safety_settings.regulator(), TorqueRegulator{});
}

// A valid request with one change.
template <typename Change>
std::function<vyr_msg::RPCRequest()> Changed(vyr_msg::RPCRequest request, Change change) {
  // The lambda owns its copy of the request and applies the change to that copy on every call;
  // each test calls it once per case.
  return [request, change]() mutable {
    change(request);
    return request;
  };
}

// A valid position request for ARM_1: indices 0 to 6 are minimums and 7 to 13 the matching
// maximums, so minimum j sits at j and its maximum at j + 7.
const vyr_msg::RPCRequest kPositions = Limits(100, {kArm1}, Concat(HalfMin(), HalfMax()));
const vyr_msg::RPCRequest kNormal = Limits(101, {kArm2}, Velocities());
const vyr_msg::RPCRequest kReduced = Limits(102, {kArm1}, Velocities());
// A valid regulator request that the regulator cases modify.
const vyr_msg::RPCRequest kRegulator = Regulator({2.0f}, {10});

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSafetyRequest,
    ::testing::Values(
        // Positions.
        RefusedCase{"PositionsOutsideIdle", [] { return kPositions; },
                    Mode::NRT_PRIMITIVE_EXECUTION},
        RefusedCase{"PositionsWithoutGroup",
                    Changed(kPositions, [](auto& r) { r.joint_groups.clear(); })},
        RefusedCase{"PositionsForTwoGroups", Changed(kPositions,
                                                     [](auto& r) {
                                                       // Exactly one group is required; two arms in one
                                                       // request are refused, as are codes 0, 2 and unknown
                                                       // codes.
                                                       r.joint_groups = {kArm1, kArm2};
                                                     })},
        RefusedCase{"PositionsForAll", Changed(kPositions, [](auto& r) { r.joint_groups = {0}; })},
        RefusedCase{"PositionsForArms", Changed(kPositions, [](auto& r) { r.joint_groups = {2}; })},
        RefusedCase{"PositionsForUnknownGroup",
                    Changed(kPositions, [](auto& r) { r.joint_groups = {99}; })},
        RefusedCase{"PositionsOneShort",
                    Changed(kPositions, [](auto& r) { r.float_container.pop_back(); })},
        RefusedCase{"PositionsOneTooMany",
                    Changed(kPositions, [](auto& r) { r.float_container.push_back(0.0f); })},
        RefusedCase{"PositionsMinimumsOnly",
                    Changed(kPositions, [](auto& r) { r.float_container.resize(7); })},
        RefusedCase{"PositionNaN",
                    Changed(kPositions, [](auto& r) { r.float_container[3] = kNaN; })},
        RefusedCase{"PositionInfinite",
                    Changed(kPositions, [](auto& r) { r.float_container[10] = kInf; })},
        RefusedCase{"MinimumBelowDefault",
                    Changed(kPositions, [](auto& r) { r.float_container[0] = Below(kQMin[0]); })},
        RefusedCase{"MinimumAboveDefaultMaximum", Changed(kPositions,
                                                          [](auto& r) {
                                                            // The maximum of joint 1, at index 8, is raised with
                                                            // it, so this joint's minimum does not exceed its
                                                            // maximum.
                                                            r.float_container[1] = Above(kQMax[1]);
                                                            r.float_container[8] = Above(kQMax[1]);
                                                          })},
        RefusedCase{"MaximumAboveDefault",
                    Changed(kPositions, [](auto& r) { r.float_container[13] = Above(kQMax[6]); })},
        RefusedCase{"MaximumBelowDefaultMinimum", Changed(kPositions,
                                                          [](auto& r) {
                                                            // Joint 2's minimum stays exactly at the narrowed
                                                            // default, while its maximum at index 9 goes one
                                                            // float below it.
                                                            r.float_container[2] = Narrow(kQMin[2]);
                                                            r.float_container[9] = Below(kQMin[2]);
                                                          })},
        RefusedCase{"MinimumAboveMaximum", Changed(kPositions,
                                                   [](auto& r) {
                                                     // Joint 4's minimum at index 4 exceeds its maximum
                                                     // at index 11.
                                                     r.float_container[4] = 0.2f;
                                                     r.float_container[11] = 0.1f;
                                                   })},
        RefusedCase{"PositionsWithInts",
                    Changed(kPositions, [](auto& r) { r.int_container = {1}; })},
        RefusedCase{"PositionsWithStrings",
                    Changed(kPositions, [](auto& r) { r.string_container = {"ARM_1"}; })},
        RefusedCase{"PositionsWithFloat2d",
                    Changed(kPositions, [](auto& r) { r.float2d_container = {{1.0f}}; })},
        // Velocities.
        RefusedCase{"NormalOutsideIdle", [] { return kNormal; }, Mode::NRT_JOINT_POSITION},
        RefusedCase{"ReducedOutsideIdle", [] { return kReduced; }, Mode::NRT_PLAN_EXECUTION},
        RefusedCase{"NormalForExternalAxes",
                    Changed(kNormal, [](auto& r) { r.joint_groups = {5}; })},
        RefusedCase{"ReducedWithoutGroup",
                    Changed(kReduced, [](auto& r) { r.joint_groups.clear(); })},
        RefusedCase{"NormalOneShort",
                    Changed(kNormal, [](auto& r) { r.float_container.pop_back(); })},
        RefusedCase{"ReducedOneTooMany",
                    Changed(kReduced, [](auto& r) { r.float_container.push_back(1.5f); })},
        RefusedCase{"NormalBelowLowest",
                    Changed(kNormal, [](auto& r) { r.float_container[0] = 0.87f; })},
        RefusedCase{"ReducedJustBelowLowest", Changed(kReduced,
                                                      [](auto& r) {
                                                        // One float below the lowest velocity limit is
                                                        // enough to be refused, on the last of the seven
                                                        // joints.
                                                        r.float_container[6] = Below(
                                                            vyr_impl::kMinSafetyVelocityLimit);
                                                      })},
        RefusedCase{"NormalAboveDefault",
                    Changed(kNormal, [](auto& r) { r.float_container[4] = Above(kDqNormal[4]); })},
        RefusedCase{"ReducedAboveNormalDefault",
                    Changed(kReduced, [](auto& r) { r.float_container[0] = Above(kDqNormal[0]); })},
        RefusedCase{"NormalNaN", Changed(kNormal, [](auto& r) { r.float_container[2] = kNaN; })},
        RefusedCase{"ReducedInfinite",
                    Changed(kReduced, [](auto& r) { r.float_container[2] = kInf; })},
        RefusedCase{"ReducedNegative",
                    Changed(kReduced, [](auto& r) { r.float_container[5] = -1.5f; })},
        RefusedCase{"NormalWithBools",
                    Changed(kNormal, [](auto& r) { r.bool_container = {true}; })},
        RefusedCase{"ReducedWithBytes", Changed(kReduced, [](auto& r) { r.byte_container = {1}; })},
        // The torque regulator.
        RefusedCase{"RegulatorOutsideIdle", [] { return kRegulator; },
                    Mode::NRT_PRIMITIVE_EXECUTION},
        RefusedCase{"RegulatorZeroThreshold", [] { return Regulator({2.0f}, {0}); }},
        RefusedCase{"RegulatorNegativeThreshold", [] { return Regulator({2.0f}, {-5}); }},
        RefusedCase{"RegulatorZeroFactor", [] { return Regulator({0.0f}, {10}); }},
        RefusedCase{"RegulatorNegativeFactor", [] { return Regulator({-1.0f}, {10}); }},
        RefusedCase{"RegulatorNaNFactor", [] { return Regulator({kNaN}, {10}); }},
        RefusedCase{"RegulatorInfiniteFactor", [] { return Regulator({kInf}, {10}); }},
        RefusedCase{"RegulatorWithoutThreshold", [] { return Regulator({2.0f}, {}); }},
        RefusedCase{"RegulatorWithoutFactor", [] { return Regulator({}, {10}); }},
        RefusedCase{"RegulatorTwoFactors", [] { return Regulator({2.0f, 1.0f}, {10}); }},
        RefusedCase{"RegulatorTwoThresholds", [] { return Regulator({2.0f}, {10, 20}); }},
        RefusedCase{"RegulatorForAGroup",
                    Changed(kRegulator, [](auto& r) { r.joint_groups = {kArm1}; })},
        RefusedCase{"RegulatorWithStrings",
                    Changed(kRegulator, [](auto& r) { r.string_container = {""}; })}),
    [](const auto& info) { return std::string(info.param.name); });

// The one-arm model has no ARM_2, so group 4 is refused for both positions and velocities; the
// last line shows the same request shape succeeds for ARM_1, without MakeReady or a mode switch.
TEST(SafetySettings, ASingleArmRobotRefusesTheSecondArm) {
  SimRobot robot("SN-safety-one-arm", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  EXPECT_FALSE(robot.HandleVyr(Limits(100, {kArm2}, Concat(HalfMin(), HalfMax()))).success);
  EXPECT_FALSE(robot.HandleVyr(Limits(101, {kArm2}, Velocities())).success);
  EXPECT_TRUE(robot.HandleVyr(Limits(101, {kArm1}, Velocities())).success);
}

// ---- accepted requests --------------------------------------------------------------------------

TEST(SafetySettings, AcceptsLimitsExactlyAtTheNarrowedDefaults) {
  // A different product model from the one the defaults were read from; it carries the same
  // per-arm defaults.
  SimRobot robot("SN-safety-bounds", MakeRobotModel(vyr::ProductModel::TAVU_Core, 0));
  // The full default range, on the second arm.
  const auto low = Narrow(kQMin), high = Narrow(kQMax);
  // Pins the default this test relies on, so a changed default fails here and not as an
  // unexplained refusal.
  ASSERT_EQ(low[0], Narrow(Radians(-362.5)));
  // The bounds are inclusive: the narrowed default minimums and maximums themselves are accepted.
  ASSERT_TRUE(robot.HandleVyr(Limits(100, {kArm2}, Concat(low, high))).success);
  // The lowest velocity limit everywhere; the normal-state defaults also in the reduced state,
  // above its own defaults.
  const std::vector<float> lowest(7, Narrow(vyr_impl::kMinSafetyVelocityLimit));
  // The lowest limit itself is accepted, while Below of it is refused.
  ASSERT_TRUE(robot.HandleVyr(Limits(101, {kArm1}, lowest)).success);
  ASSERT_EQ(Narrow(kDqNormal)[0], Narrow(Radians(130)));
  // The reduced state may be set up to the normal-state defaults, above its own defaults.
  ASSERT_TRUE(robot.HandleVyr(Limits(102, {kArm1}, Narrow(kDqNormal))).success);

  const auto pending = robot.services()->safety_settings.pending();
  using Map = std::map<JointGroup, std::vector<double>>;
  // Pending values are the widened floats as received, not the original double defaults, so a
  // comparison with kQMin would differ by rounding.
  EXPECT_EQ(pending.q_min, (Map{{JointGroup::ARM_2, Widen(low)}}));
  EXPECT_EQ(pending.q_max, (Map{{JointGroup::ARM_2, Widen(high)}}));
  EXPECT_EQ(pending.dq_max_normal, (Map{{JointGroup::ARM_1, Widen(lowest)}}));
  EXPECT_EQ(pending.dq_max_reduced, (Map{{JointGroup::ARM_1, Widen(Narrow(kDqNormal))}}));
}

TEST(SafetySettings, AcceptsAMinimumEqualToItsMaximum) {
  SimRobot robot("SN-safety-equal", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  const std::vector<float> zeros(7, 0.0f);
  // A minimum equal to its maximum is accepted; seven zeros for both lie inside the default
  // ranges.
  ASSERT_TRUE(robot.HandleVyr(Limits(100, {kArm1}, Concat(zeros, zeros))).success);
  // vector<double>(7) is seven zeros, the widened minimums just sent.
  EXPECT_EQ(robot.services()->safety_settings.pending().q_min.at(JointGroup::ARM_1),
            std::vector<double>(7));
}

TEST(SafetySettings, ALaterRequestReplacesTheGroupsPendingLimits) {
  SimRobot robot("SN-safety-replace", MakeRobotModel(vyr::ProductModel::Olvar_LL, 0));
  ASSERT_TRUE(robot.HandleVyr(Limits(101, {kArm1}, Velocities())).success);
  const std::vector<float> faster(7, 2.0f);
  // Replaces rather than merges: the map keeps one entry for ARM_1, holding only the second
  // request's values.
  ASSERT_TRUE(robot.HandleVyr(Limits(101, {kArm1}, faster)).success);
  EXPECT_EQ(robot.services()->safety_settings.pending().dq_max_normal,
            (std::map<JointGroup, std::vector<double>>{{JointGroup::ARM_1, Widen(faster)}}));
}

TEST(SafetySettings, TheTorqueRegulatorTakesEffectAtOnce) {
  SimRobot robot("SN-safety-regulator", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  // The regulator starts at factor 1.3 and threshold 50 before any request.
  EXPECT_EQ(robot.services()->safety_settings.regulator(), (TorqueRegulator{1.3, 50}));
  const auto reply = robot.HandleVyr(Regulator({2.7f}, {120}));
  ASSERT_TRUE(reply.success);
  EXPECT_EQ(reply.op_code, 103);
  // 2.7f, not 2.7: the stored factor is the widened float that was sent, and the double 2.7
  // differs from it.
  EXPECT_EQ(robot.services()->safety_settings.regulator(), (TorqueRegulator{2.7f, 120}));
  // Nothing waits for a reboot.
  EXPECT_TRUE(robot.services()->safety_settings.pending().q_min.empty());
  // A reboot neither clears nor resets the regulator.
  robot.Reboot();
  EXPECT_EQ(robot.services()->safety_settings.regulator(), (TorqueRegulator{2.7f, 120}));
}

// ---- pending limits and the reboot -----------------------------------------------------------

TEST(SafetySettings, NewLimitsArePendingUntilARebootAppliesThem) {
  SimRobot robot("SN-safety-reboot", MakeRobotModel(vyr::ProductModel::Olvar_LL, 0));
  robot.MakeReady();
  // Snapshots of both arms before any change, to show later that only ARM_1 changes and only after
  // the reboot.
  const auto before = Reported(robot, kArm1);
  const auto arm2_before = Reported(robot, kArm2);
  const std::vector<float> normal(7, 1.25f), reduced(7, 0.9f);
  ASSERT_TRUE(robot.HandleVyr(Limits(100, {kArm1}, Concat(HalfMin(), HalfMax()))).success);
  ASSERT_TRUE(robot.HandleVyr(Limits(101, {kArm1}, normal)).success);
  ASSERT_TRUE(robot.HandleVyr(Limits(102, {kArm1}, reduced)).success);
  // Accepted limits stay pending; operation 6 still reports the old ones until the reboot.
  EXPECT_EQ(Reported(robot, kArm1).q_min, before.q_min);
  EXPECT_EQ(Reported(robot, kArm1).dq_max, before.dq_max);

  // Leaves IDLE first, so the mode check after the reboot shows the reboot itself returns the
  // robot to IDLE.
  ASSERT_TRUE(robot.HandleVyr(SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION)).success);
  robot.Reboot();
  EXPECT_EQ(robot.state()->mode, Mode::IDLE);
  // The reboot applies and then clears every pending map.
  const auto pending = robot.services()->safety_settings.pending();
  EXPECT_TRUE(pending.q_min.empty() && pending.q_max.empty() && pending.dq_max_normal.empty() &&
              pending.dq_max_reduced.empty());

  const auto after = Reported(robot, kArm1);
  EXPECT_EQ(after.q_min, HalfMin());
  EXPECT_EQ(after.q_max, HalfMax());
  EXPECT_EQ(after.dq_max, normal);
  // No operation here sets torque limits, so tau_max survives the reboot unchanged.
  EXPECT_EQ(after.tau_max, before.tau_max);
  // In the reduced safety state, operation 6 reports the applied reduced velocities in place of
  // the normal ones.
  robot.SetSafetyState(safety::kReduced);
  EXPECT_EQ(Reported(robot, kArm1).dq_max, reduced);
  // The other arm keeps its limits.
  robot.SetSafetyState(safety::kNormal);
  const auto arm2_after = Reported(robot, kArm2);
  EXPECT_EQ(arm2_after.q_min, arm2_before.q_min);
  EXPECT_EQ(arm2_after.q_max, arm2_before.q_max);
  EXPECT_EQ(arm2_after.dq_max, arm2_before.dq_max);

  // A second reboot with nothing pending changes nothing.
  robot.Reboot();
  // With nothing pending, the applied limits from the first reboot remain.
  EXPECT_EQ(Reported(robot, kArm1).q_min, HalfMin());
}

TEST(SafetySettings, OperationSixReportsTheVelocityLimitsOfTheSafetyState) {
  SimRobot robot("SN-safety-reduced", MakeRobotModel(vyr::ProductModel::TAVU_Plus, 0));
  robot.MakeReady();
  // Without a pending change, the reported normal velocities equal the model's dq_max narrowed to
  // float.
  const auto normal = ModelLimits(robot, JointGroup::ARM_2, &JointSpec::dq_max);
  EXPECT_EQ(Reported(robot, kArm2).dq_max, normal);
  robot.SetSafetyState(safety::kReduced);
  const auto reported = Reported(robot, kArm2);
  // The reduced limits are 0.6 times the model's velocity limit, while positions are reported
  // unchanged.
  EXPECT_EQ(reported.dq_max, ModelLimits(robot, JointGroup::ARM_2, &JointSpec::dq_max, 0.6));
  EXPECT_EQ(reported.q_max, ModelLimits(robot, JointGroup::ARM_2, &JointSpec::q_max));
  // Every joint has a reduced-state limit, not only the arms'.
  const auto model_joints = robot.model().joints();
  const auto reduced = robot.state()->dq_max_reduced;
  // dq_max_reduced holds one entry per joint of the whole model, not only those of the reported
  // arm.
  ASSERT_EQ(reduced.size(), model_joints.size());
  for (std::size_t j = 0; j < reduced.size(); ++j) {
    EXPECT_DOUBLE_EQ(reduced[j], 0.6 * model_joints[j].dq_max) << "joint " << j;
  }
  // Only the reduced state switches the report; in kCat2Stop operation 6 reports the normal
  // velocities again.
  robot.SetSafetyState(safety::kCat2Stop);
  EXPECT_EQ(Reported(robot, kArm2).dq_max, normal);
}

TEST(SafetySettings, SetJointLimitsCarriesTheReducedVelocitiesAlong) {
  SimRobot robot("SN-safety-set-limits", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  const auto n = robot.model().full_dof();
  // The arguments are the per-joint position minimums, position maximums, velocities and torques,
  // each of full_dof entries.
  robot.SetJointLimits(std::vector<double>(n, -1.0), std::vector<double>(n, 1.0),
                       std::vector<double>(n, 2.5), std::vector<double>(n, 50.0));
  // The reduced limits follow the new velocities: 0.6 × 2.5 = 1.5 for every joint.
  EXPECT_EQ(robot.state()->dq_max_reduced, std::vector<double>(n, 0.6 * 2.5));
}

// ---- safety inputs ------------------------------------------------------------------------------

TEST(SafetySettings, TheBasicStreamCarriesTheSafetyInputs) {
  SimRobot robot("SN-safety-inputs", MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  // Before any change all eight safety inputs read true.
  EXPECT_EQ(robot.streams()->BasicStreamData().safety_inputs,
            (std::array<bool, 8>{true, true, true, true, true, true, true, true}));
  const std::array<bool, 8> inputs{true, false, true, true, false, false, true, false};
  // The stream data reflects a direct write to the state on its next read, with no operation in
  // between.
  robot.state()->safety_inputs = inputs;
  EXPECT_EQ(robot.streams()->BasicStreamData().safety_inputs, inputs);
}

}  // namespace
}  // namespace korvo::sim
