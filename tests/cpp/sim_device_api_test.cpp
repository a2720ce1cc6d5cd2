// Device against the simulated robot: the device list, status, parameters of
// every value type, enabling and typed commands, the order of the checks and
// their messages, and what the robot receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/operations_rpc.hpp"
#include "korvo/vyr/device.hpp"
#include "korvo/vyr/robot.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

using test::Invalid;
using test::Outcome;
using test::OutcomeOf;
using test::Runtime;
using zenoh_msgs::vyr_msg::RPCRequest;

// Rounds to a 32-bit float and widens it back, because float parameters arrive as 32-bit floats
// and come back as doubles holding exactly those values.
float F32(double v) { return static_cast<float>(v); }

class DeviceTest : public test::SimulatorSuite {
 protected:
  // Constructing the Device already fetches the device list; clearing the records afterwards
  // leaves each test seeing only the requests its own calls make.
  Device& Start(ProductModel model = ProductModel::Olvar_L) {
    host_ = &Host(model);
    robot_ = std::make_unique<Robot>(serial_, false);
    device_ = std::make_unique<Device>(*robot_);
    host_->ClearRecords();
    return *device_;
  }
  // The Device goes before the Robot it was built from, and both go before the suite tears down
  // the simulator.
  void TearDown() override {
    device_.reset();
    robot_.reset();
    SimulatorSuite::TearDown();
  }
  // The requests of operation `op_code` received since the last ClearRecords.
  std::vector<RPCRequest> Requests(std::uint16_t op_code) const {
    return test::VyrRequestsOf(*host_, op_code);
  }
  // The simulated robot behind the host, used to change devices behind the client's back.
  sim::SimRobot& sim() { return host_->robot(); }

  // Null until Start or a test picks a host.
  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<Device> device_;
};

TEST_F(DeviceTest, ListsTheRobotsDevicesOnceAndAnswersExistLocally) {
  // The two-arm model, so the list includes the second gripper.
  auto& device = Start(ProductModel::Olvar_LL);
  const auto names = device.list();
  // The list is the robot's own names in the robot's order.
  EXPECT_EQ(names, sim().services()->devices.names());
  EXPECT_NE(std::find(names.begin(), names.end(), "Gripper2"), names.end());
  EXPECT_TRUE(device.exist("Conveyor0"));
  EXPECT_FALSE(device.exist("conveyor0"));  // names are case-sensitive
  EXPECT_FALSE(device.exist(""));
  // A device configured later does not exist for this object.
  sim().services()->devices.AddDevice("Laser9", {});
  EXPECT_FALSE(device.exist("Laser9"));
  EXPECT_EQ(device.list(), names);
  // list and exist are answered from the list fetched at construction, so no request reaches the
  // robot after the records were cleared.
  EXPECT_TRUE(host_->vyr_requests().empty());
  // Enable checks the local list too, so a device the robot added later is refused as unknown.
  EXPECT_THROW(device.Enable("Laser9"), std::invalid_argument);
}

TEST_F(DeviceTest, ConstructionFailsWhenTheDeviceListIsRefused) {
  host_ = &Host();
  robot_ = std::make_unique<Robot>(serial_, false);
  // The list request (op 40) is refused once, so the Device constructor's only attempt fails.
  host_->SetReplyRule(sim::Server::kVyr, 40, {sim::ReplyAction::kRefuse, {}, 1});
  EXPECT_EQ(OutcomeOf([&] { Device device(*robot_); }),
            Runtime("[korvo::vyr::Device] Failed to initialize device list"));
}

// Every operation that names a device refuses an unknown one before sending
// anything.
struct NamedOperation {
  // The operation's name as it appears in the error message.
  const char* name;
  std::function<void(Device&, const std::string&)> call;
};

class UnknownDeviceTest : public DeviceTest,
                          public ::testing::WithParamInterface<NamedOperation> {};

TEST_P(UnknownDeviceTest, IsReportedBeforeAnythingIsSent) {
  auto& device = Start();
  // The trailing space is not trimmed, so the name does not match "Gripper1" and the message
  // quotes it as given.
  EXPECT_EQ(OutcomeOf([&] { GetParam().call(device, "Gripper1 "); }),
            Invalid(std::string("[korvo::vyr::Device::") + GetParam().name +
                    "] The specified device [Gripper1 ] does not exist"));
  // The check comes before any request, so the robot sees nothing.
  EXPECT_TRUE(host_->vyr_requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UnknownDeviceTest,
    ::testing::Values(
        NamedOperation{"enabled", [](Device& d, const std::string& n) { d.enabled(n); }},
        NamedOperation{"connected", [](Device& d, const std::string& n) { d.connected(n); }},
        NamedOperation{"params", [](Device& d, const std::string& n) { d.params(n); }},
        NamedOperation{"Enable", [](Device& d, const std::string& n) { d.Enable(n); }},
        NamedOperation{"Disable", [](Device& d, const std::string& n) { d.Disable(n); }},
        NamedOperation{"Command",
                       [](Device& d, const std::string& n) {
                         d.Command(n, {{"run", true}});
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused request surfaces as the operation's runtime error.
struct RefusedCase {
  // The operation's name and the exact message its runtime error must carry.
  const char* name;
  // The op code the host refuses; enabled and connected share op 45, and Enable and Disable share
  // op 41.
  std::uint16_t op_code;
  const char* message;
  std::function<void(Device&)> call;
};

class RefusedRequestTest : public DeviceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequestTest, RaisesTheOperationsRuntimeError) {
  auto& device = Start();
  // Only the first request with this op code is refused.
  host_->SetReplyRule(sim::Server::kVyr, GetParam().op_code, {sim::ReplyAction::kRefuse, {}, 1});
  EXPECT_EQ(
      OutcomeOf([&] { GetParam().call(device); }),
      Runtime(std::string("[korvo::vyr::Device::") + GetParam().name + "] " + GetParam().message));
  EXPECT_EQ(Requests(GetParam().op_code).size(),
            1u);  // a refusal is not retried
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedRequestTest,
    ::testing::Values(RefusedCase{"enabled", 45, "No reply from the robot",
                                  [](Device& d) { d.enabled("Conveyor0"); }},
                      RefusedCase{"connected", 45, "No reply from the robot",
                                  [](Device& d) { d.connected("Conveyor0"); }},
                      RefusedCase{"params", 43, "Failed to deliver the request",
                                  [](Device& d) { d.params("Conveyor0"); }},
                      RefusedCase{"Enable", 41, "Failed to deliver the request",
                                  [](Device& d) { d.Enable("Conveyor0"); }},
                      RefusedCase{"Disable", 41, "Failed to deliver the request",
                                  [](Device& d) { d.Disable("Conveyor0"); }},
                      RefusedCase{"Command", 42, "Failed to deliver the request",
                                  [](Device& d) { d.Command("Conveyor0", {}); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, EnabledAndConnectedFollowTheRobotEachWithItsOwnRequest) {
  auto& device = Start();
  EXPECT_FALSE(device.enabled("Conveyor0"));
  EXPECT_TRUE(device.connected("Conveyor0"));
  // Each call sends its own status request with only the device name; nothing is cached between
  // enabled and connected.
  const auto status = Requests(45);
  ASSERT_EQ(status.size(), 2u);
  for (const auto& r : status) EXPECT_EQ(r.string_container, std::vector<std::string>{"Conveyor0"});

  device.Enable("Conveyor0");
  // The connection is changed on the robot after enabling, and it is independent of the enabled
  // flag.
  sim().services()->devices.SetConnected("Conveyor0", false);
  EXPECT_TRUE(device.enabled("Conveyor0"));
  EXPECT_FALSE(device.connected("Conveyor0"));
  device.Disable("Conveyor0");
  EXPECT_FALSE(device.enabled("Conveyor0"));

  const auto toggles = Requests(41);
  ASSERT_EQ(toggles.size(), 2u);
  // Enable sends 1 and Disable sends 0 in the single int slot.
  EXPECT_EQ(toggles[0].int_container, std::vector<std::int32_t>{1});
  EXPECT_EQ(toggles[1].int_container, std::vector<std::int32_t>{0});
  for (const auto& r : toggles) {
    EXPECT_EQ(r.string_container, std::vector<std::string>{"Conveyor0"});
    EXPECT_TRUE(r.float_container.empty());
    EXPECT_TRUE(r.joint_groups.empty());
  }
}

TEST_F(DeviceTest, ParamsDecodesEveryValueTypeAndLeavesOutUnsupportedOnes) {
  auto& device = Start();
  // Conveyor0's parameters as the robot's defaults set them.
  const auto params = device.params("Conveyor0");
  // Float values are compared through F32 because they travel as 32-bit floats; "reversible" comes
  // back as the integer 1.
  const std::map<std::string, DeviceParamValue> expected = {
      {"absolutePosition", std::vector<double>{F32(0.7), F32(-0.4), F32(0.05)}},
      {"beltLength", 2.5},
      {"conveyorName", std::string("conveyor0")},
      {"maxSpeed", 6000},
      {"modes", std::vector<std::string>{"continuous", "step"}},
      {"reversible", 1},
  };
  EXPECT_EQ(params,
            expected);  // "calibration" is of a type the robot cannot report
  // One request lists the names (op 43); then each name is fetched on its own (op 44).
  const auto names = Requests(43);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].string_container, std::vector<std::string>{"Conveyor0"});
  const auto values = Requests(44);
  // The names include "calibration", so one more value request is made than there are values:
  // seven requests for six results.
  ASSERT_EQ(values.size(), expected.size() + 1);
  // A value request carries the device name first and the parameter name second.
  EXPECT_EQ(values[0].string_container.size(), 2u);
  EXPECT_EQ(values[0].string_container[0], "Conveyor0");
}

TEST_F(DeviceTest, ParamsFailsAsAWholeForAParameterOfSeveralIntegers) {
  auto& device = Start();
  // A value of two integers fails the whole params call, even though "maxSpeed" alone would
  // decode.
  sim().services()->devices.SetParams("Conveyor0", {{"limits", sim::DeviceParam::Ints({1, 2})},
                                                    {"maxSpeed", sim::DeviceParam::Int(6000)},
                                                    {"nothing", sim::DeviceParam::Nothing()}});
  EXPECT_EQ(OutcomeOf([&] { device.params("Conveyor0"); }),
            Runtime("[korvo::vyr::Device::params] Failed to deliver the request"));
  // With that parameter gone, the same call succeeds, and the value without content is left out
  // instead of failing.
  sim().services()->devices.SetParams("Conveyor0", {{"maxSpeed", sim::DeviceParam::Int(6000)},
                                                    {"nothing", sim::DeviceParam::Nothing()}});
  const std::map<std::string, DeviceParamValue> expected = {{"maxSpeed", 6000}};
  EXPECT_EQ(device.params("Conveyor0"),
            expected);  // a value without content is skipped
}

TEST_F(DeviceTest, ParamsFailsBeforeAskingWhenTheRobotListsMoreParametersThanADeviceHas) {
  // Each name costs a request: 200,000 of them took 83 s and logged a line each.
  auto& device = Start();
  sim::DeviceParams many;
  // The loop runs to the limit inclusively, so the robot lists one name more than the client
  // accepts.
  for (std::size_t i = 0; i <= vyr_impl::OperationsRPC::kMaxDeviceParams; ++i) {
    many.emplace("p" + std::to_string(i), sim::DeviceParam::Refused());
  }
  sim().services()->devices.SetParams("Conveyor0", many);
  // Clearing again drops anything sent before the parameters were replaced, so the counts below
  // are for this call only.
  host_->ClearRecords();
  EXPECT_EQ(OutcomeOf([&] { device.params("Conveyor0"); }),
            Runtime("[korvo::vyr::Device::params] Failed to deliver the request"));
  // Only the name list is requested; the client gives up on its length before asking for any
  // value.
  EXPECT_EQ(Requests(43).size(), 1u);
  EXPECT_TRUE(Requests(44).empty());
}

TEST_F(DeviceTest, CommandSendsTypedSlotsAndTheDeviceNameLast) {
  auto& device = Start();
  // The device is enabled first, because the robot refuses commands for a disabled device.
  device.Enable("Conveyor0");
  host_->ClearRecords();
  // The commands are given as setSpeed, openLaser, rampTime but are sent sorted by name, as the
  // expected string order shows.
  device.Command("Conveyor0", {{"setSpeed", 6000}, {"openLaser", true}, {"rampTime", 0.1}});
  const auto sent = Requests(42);
  ASSERT_EQ(sent.size(), 1u);
  // Each command fills one int and one float slot: openLaser true gives int 1 and float 0,
  // rampTime gives int 0 and float 0.1, and setSpeed gives int 6000 and float 0.
  EXPECT_EQ(sent[0].int_container, (std::vector<std::int32_t>{1, 0, 6000}));
  EXPECT_EQ(sent[0].float_container, (std::vector<float>{0.0f, 0.1f, 0.0f}));
  // Each name carries its type tag, and the device name follows as the last string.
  EXPECT_EQ(sent[0].string_container,
            (std::vector<std::string>{"openLaser<bool>", "rampTime<double>", "setSpeed<int>",
                                      "Conveyor0"}));
  EXPECT_TRUE(sent[0].joint_groups.empty());
  EXPECT_TRUE(sent[0].bool_container.empty());
}

TEST_F(DeviceTest, CommandsTheRobotRefusesSurfaceAsDeliveryFailures) {
  auto& device = Start();
  const auto refused = Runtime("[korvo::vyr::Device::Command] Failed to deliver the request");
  // Not enabled yet: the library does not check, the robot refuses.
  EXPECT_EQ(OutcomeOf([&] { device.Command("Conveyor0", {{"run", true}}); }), refused);
  device.Enable("Conveyor0");
  // Once enabled, a well-formed command succeeds with no error.
  EXPECT_EQ(OutcomeOf([&] { device.Command("Conveyor0", {{"run", true}}); }), Outcome{});
  // "fly" is a command the conveyor does not know, and "setSpeed" takes an int rather than a
  // double; both are sent and refused by the robot.
  EXPECT_EQ(OutcomeOf([&] { device.Command("Conveyor0", {{"fly", true}}); }), refused);
  EXPECT_EQ(OutcomeOf([&] { device.Command("Conveyor0", {{"setSpeed", 1.5}}); }), refused);
  // Values that are no numbers once they travel as 32-bit floats.
  for (const double v : {std::nan(""), 1e39}) {
    // NaN stays NaN, and 1e39 exceeds the largest float, so both arrive as values that are not
    // finite.
    EXPECT_EQ(OutcomeOf([&] { device.Command("Conveyor0", {{"rampTime", v}}); }), refused);
  }
  sim().services()->devices.SetConnected("Conveyor0", false);
  // A disconnected device refuses even a command that worked earlier while it was enabled.
  EXPECT_EQ(OutcomeOf([&] { device.Command("Conveyor0", {{"run", true}}); }), refused);
}

}  // namespace
}  // namespace korvo::vyr
