// korvo-sim rebooting, and misbehaving on its states stream, as a connected client sees it: the
// link drops and returns without the client being rebuilt, the robot comes back reset, and the
// records of what the robot received carry on across the reboot.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "korvo/vyr/robot.hpp"
#include "loopback.hpp"
#include "middleware/rpc_client.hpp"
#include "middleware/subscriber.hpp"
#include "msgs/vyr_msg.hpp"
#include "sim/host/simulator.hpp"
#include "sim/host/telemetry.hpp"

namespace korvo::sim {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;
using VyrRpc = zenoh_mdw::RpcClient<vyr_msg::RPCRequest, vyr_msg::RPCReply>;

// Generous: a client reconnects on zenoh's retry periods, which grow up to 4 s.
constexpr auto kLong = 60s;
constexpr std::uint16_t kSwitchMode = 8;

// Counts the cycles it is shown.
class CycleCount : public TelemetrySink {
 public:
  void OnCycle(const CycleFrame&) override { ++cycles; }
  void OnEvent(std::chrono::steady_clock::time_point,
               const zenoh_msgs::qel_msg::EventLog&) override {}
  void OnCommand(std::chrono::steady_clock::time_point) override {}
  std::atomic<std::uint64_t> cycles{0};
};

// A simulator of the test's own, which it may restart, and the client library pointed at it.
class SimRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::FreeTcpPort();
    const std::string listener = test::ListenerConfig(port_);
    simulator_ =
        std::make_unique<Simulator>([listener] { return zenoh::Config::from_str(listener); });
    connector_ = std::make_unique<test::TempFile>(test::ConnectorConfig(port_));
    env_ = std::make_unique<test::ScopedEnv>("ZENOH_CONFIG", connector_->path());
  }
  void TearDown() override {
    robot_.reset();
    env_.reset();
    connector_.reset();
    simulator_.reset();
  }

  // A ready Olvar-L hosted under `serial`, and a client connected to it once it is operational.
  vyr::Robot& Connect(const std::string& serial) {
    host_ = &simulator_->AddRobot(vyr::ProductModel::Olvar_L, serial);
    host_->robot().MakeReady();
    robot_ = std::make_unique<vyr::Robot>(serial, false);
    EXPECT_TRUE(Eventually([&] { return robot_->operational(); }, kLong));
    return *robot_;
  }

  // The restart, on a thread of its own: the test watches the client meanwhile.
  std::future<void> RestartLater(std::chrono::milliseconds downtime) {
    return std::async(std::launch::async, [this, downtime] { simulator_->Restart(downtime); });
  }

  // The mode switches the robot received, as the modes asked for.
  std::vector<std::int32_t> Switches() const {
    std::vector<std::int32_t> modes;
    for (const auto& r : host_->vyr_requests()) {
      if (r.request->op_code == kSwitchMode && !r.request->int_container.empty()) {
        modes.push_back(r.request->int_container[0]);
      }
    }
    return modes;
  }

  int port_ = 0;
  std::unique_ptr<Simulator> simulator_;
  std::unique_ptr<test::TempFile> connector_;
  std::unique_ptr<test::ScopedEnv> env_;
  RobotHost* host_ = nullptr;
  std::unique_ptr<vyr::Robot> robot_;
};

TEST_F(SimRestartTest, AClientSeesTheLinkDropAndReturnAndTheRobotComeBackReset) {
  vyr::Robot& robot = Connect("Olvar-L-restarted");
  robot.SwitchMode(Mode::NRT_JOINT_POSITION);
  ASSERT_TRUE(Eventually([&] { return robot.mode() == Mode::NRT_JOINT_POSITION; }));
  host_->robot().files().Set(FileKind::kTraj, "kept.traj", {1, 2, 3});
  const auto sink = std::make_shared<CycleCount>();
  host_->AddSink(sink);
  // Test set-up of the link that the reboot ends: a refused mode switch, a paused stream.
  host_->SetReplyRule(Server::kVyr, kSwitchMode, ReplyRule{ReplyAction::kRefuse});
  host_->PauseStream(Stream::kBasic, true);

  auto restart = RestartLater(3s);
  EXPECT_TRUE(Eventually([&] { return !robot.connected(); }, kLong));
  EXPECT_TRUE(Eventually([&] { return robot.connected(); }, kLong));
  restart.get();

  {
    const auto state = host_->robot().state();
    EXPECT_EQ(state->mode, Mode::IDLE);
    EXPECT_TRUE(state->brakes_engaged);
    EXPECT_EQ(state->safety, safety::kCat1Stop);  // servo off
    EXPECT_FALSE(state->fault_active);
  }
  // The client learns it from the streams, which flow again.
  EXPECT_TRUE(
      Eventually([&] { return robot.mode() == Mode::IDLE && !robot.operational(); }, kLong));
  EXPECT_EQ(host_->robot().files().files(FileKind::kTraj).count("kept.traj"), 1u);
  const auto cycles = sink->cycles.load();
  EXPECT_TRUE(Eventually([&] { return sink->cycles.load() > cycles; }));

  // The same client works the rebooted robot: the refusal ended with the reboot.
  robot.ServoOn();
  ASSERT_TRUE(Eventually([&] { return robot.operational(); }, kLong));
  robot.SwitchMode(Mode::NRT_JOINT_POSITION);
  EXPECT_TRUE(Eventually([&] { return robot.mode() == Mode::NRT_JOINT_POSITION; }));
  // The records hold the switch from before the reboot and the one after.
  const int nrt = static_cast<int>(Mode::NRT_JOINT_POSITION);
  EXPECT_EQ(Switches(), (std::vector<std::int32_t>{nrt, nrt}));
  host_->RemoveSink(sink.get());
}

TEST_F(SimRestartTest, RepliesHeldBackAreNeverSentAndTheRulesEnd) {
  host_ = &simulator_->AddRobot(vyr::ProductModel::Olvar_L, "Olvar-L-held");
  const auto client =
      std::make_shared<zenoh::Session>(zenoh::Config::from_str(test::ConnectorConfig(port_)));
  VyrRpc rpc(client, "korvo/vyr/Olvar-L-held/rpc");
  const auto version = [&]() -> std::optional<vyr_msg::RPCReply> {
    vyr_msg::RPCRequest request;
    request.op_code = 3;
    vyr_msg::RPCReply reply;
    if (!rpc.SendRequestAndGetReply(request, reply, 2.0)) return std::nullopt;
    return reply;
  };
  ASSERT_TRUE(Eventually([&] { return version().has_value(); }, kLong));
  host_->SetReplyRule(Server::kVyr, 3, ReplyRule{ReplyAction::kDrop});
  const auto arrived = host_->vyr_requests().size();
  auto held = std::async(std::launch::async, version);
  ASSERT_TRUE(Eventually([&] { return host_->vyr_requests().size() > arrived; }));

  simulator_->Restart(0ms);
  EXPECT_FALSE(held.get().has_value());
  // Answered again once the client finds the robot back.
  EXPECT_TRUE(Eventually([&] { return version().has_value(); }, kLong));
}

TEST_F(SimRestartTest, RestartRefusesWhatItCannotDo) {
  try {
    simulator_->Restart(-1ms);
    FAIL() << "a negative downtime was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "A restart's downtime cannot be negative, not -1 ms");
  }
  Simulator once(zenoh::Config::from_str(test::ListenerConfig(test::FreeTcpPort())));
  try {
    once.Restart(0ms);
    FAIL() << "restarted from a configuration it had consumed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "The simulator cannot restart: it was opened with a configuration it cannot make "
                 "again");
  }
}

struct StopCase {
  const char* name;
  std::chrono::milliseconds duration;
  bool ended_by_the_test;  // with StopStates(0) once the client has seen the link drop
};

class SimStoppedStatesTest : public SimRestartTest,
                             public ::testing::WithParamInterface<StopCase> {};

TEST_P(SimStoppedStatesTest, DropTheLinkUntilTheStopEnds) {
  vyr::Robot& robot = Connect(std::string("Olvar-L-stopped") + GetParam().name);
  host_->StopStates(GetParam().duration);
  EXPECT_TRUE(Eventually([&] { return !robot.connected(); }, kLong));
  if (GetParam().ended_by_the_test) host_->StopStates(0ms);
  EXPECT_TRUE(Eventually([&] { return robot.connected(); }, kLong));
  // Only the stream stopped: the robot is as it was.
  EXPECT_TRUE(robot.operational());
}

INSTANTIATE_TEST_SUITE_P(Stops, SimStoppedStatesTest,
                         ::testing::Values(StopCase{"OnItsOwn", 2500ms, false},
                                           StopCase{"WhenToldTo", 3600s, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimRestartTest, StatesInBurstsKeepReachingTheClient) {
  vyr::Robot& robot = Connect("Olvar-L-bursts");
  const auto client =
      std::make_shared<zenoh::Session>(zenoh::Config::from_str(test::ConnectorConfig(port_)));
  std::atomic<std::uint64_t> received{0};
  vyr_msg::RealtimeStates incoming;
  zenoh_mdw::Subscriber<vyr_msg::RealtimeStates> states(
      client, [&] { ++received; }, incoming, "korvo/vyr/Olvar-L-bursts/states");
  ASSERT_TRUE(Eventually([&] { return received.load() > 0; }, kLong));

  host_->BurstStates(200ms);
  // Two seconds of states, every one of them published late.
  const auto before = received.load();
  EXPECT_TRUE(Eventually([&] { return received.load() >= before + 2000; }, kLong));
  host_->BurstStates(0ms);
  EXPECT_TRUE(robot.operational());
}

}  // namespace
}  // namespace korvo::sim
