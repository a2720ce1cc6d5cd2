// The library against link faults and a robot that restarts: korvo-sim behind the link-fault
// injector, one simulator, injector and client per test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "korvo/vyr/vyr.hpp"
#include "loopback.hpp"
#include "sim/host/simulator.hpp"
#include "sim/link/link_proxy.hpp"

namespace korvo::test {
namespace {

using namespace std::chrono_literals;
using sim::LinkProxy;
using vyr::JointGroup;
using vyr::Mode;
using Direction = LinkProxy::Direction;

// zenoh gives a link up when a peer is silent for its lease (10 s), or when a publication has
// waited 5 s for room in a full queue. A test that must tell a second from those waits lengthens
// both, on either side.
std::string Patient(std::string config) {
  config.pop_back();
  return config +
         R"(, transport: { link: { tx: { lease: 120000, queue: { congestion_control: { block: {
         wait_before_close: 120000000 } } } } } } })";
}

const std::map<JointGroup, vyr::RtJointTorqueCmd> kZeroTorque{
    {JointGroup::ARM_1, vyr::RtJointTorqueCmd(std::vector<double>(7, 0.0))}};

class LinkFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = port_;
    simulator_ = std::make_unique<sim::Simulator>(
        [port] { return zenoh::Config::from_str(Patient(ListenerConfig(port))); });
    simulator_->AddRobot(vyr::ProductModel::Olvar_L, serial_).robot().MakeReady();
    proxy_ = std::make_unique<LinkProxy>("127.0.0.1", static_cast<std::uint16_t>(port));
    connector_ = std::make_unique<TempFile>(Patient(ConnectorConfig(proxy_->port())));
    env_ = std::make_unique<ScopedEnv>("ZENOH_CONFIG", connector_->path());
    robot_ = std::make_unique<vyr::Robot>(serial_, false);
  }
  void TearDown() override {
    proxy_->Heal();
    robot_.reset();
    env_.reset();
    proxy_.reset();
    simulator_.reset();
  }
  sim::RobotHost& host() { return simulator_->robot(serial_); }

  // Streams zero torques at about 1 kHz on a thread of its own until the object goes.
  class Streamer {
   public:
    explicit Streamer(vyr::Robot& robot)
        : thread_([this, &robot] {
            while (!stop_) {
              try {
                robot.StreamJointTorque(kZeroTorque);
                sent_.fetch_add(1);
              } catch (const std::exception&) {
                refused_.fetch_add(1);
              }
              std::this_thread::sleep_for(1ms);
            }
          }) {}
    ~Streamer() {
      stop_ = true;
      thread_.join();
    }
    std::uint64_t sent() const { return sent_.load(); }
    std::uint64_t refused() const { return refused_.load(); }

   private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0}, refused_{0};
    std::thread thread_;
  };

  const std::string serial_ = "Olvar-L-000393";
  const int port_ = FreeTcpPort();
  std::unique_ptr<sim::Simulator> simulator_;
  std::unique_ptr<LinkProxy> proxy_;
  std::unique_ptr<TempFile> connector_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<vyr::Robot> robot_;
};

// A large request fills the stalled link's queue, so the heartbeat's publication waits until the
// link moves again (zenoh, made patient here, does not give it up first); the verdict on the
// connection must not wait with it.
TEST_F(LinkFaultsTest, AStalledLinkDisconnectsWhileAHeartbeatWaitsBehindALargeRequest) {
  const auto folder = std::filesystem::temp_directory_path() / ("korvo-link-" + serial_);
  std::filesystem::create_directories(folder);
  {
    std::ofstream file(folder / "large.traj", std::ios::binary);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 24; ++i) file << block;
  }
  vyr::FileIO files(*robot_);
  proxy_->Stall(Direction::kBoth);
  std::atomic<bool> upload_returned{false};
  std::thread upload([&] {
    try {
      files.UploadTrajFile(folder.string(), "large.traj");
    } catch (const std::exception&) {
    }
    upload_returned = true;
  });
  EXPECT_TRUE(Eventually([&] { return !robot_->connected() || upload_returned; }, 60s));
  EXPECT_FALSE(robot_->connected());
  // The states stopped while the upload still waited on the link.
  EXPECT_FALSE(upload_returned.load());
  proxy_->Heal();
  upload.join();
  EXPECT_TRUE(Eventually([&] { return robot_->connected(); }, 30s));
  std::filesystem::remove_all(folder);
}

TEST_F(LinkFaultsTest, CommandsHeldByAStalledLinkAreNotExecutedWhenItReturns) {
  robot_->SwitchMode(Mode::RT_JOINT_TORQUE);
  {
    Streamer streamer(*robot_);
    ASSERT_TRUE(Eventually([&] { return streamer.sent() > 200; }));
    proxy_->Stall(Direction::kBoth);
    const auto stalled = std::chrono::system_clock::now();
    // The client stops counting the robot as connected; the robot, without heartbeats, leaves
    // the real-time mode. The commands sent meanwhile wait in the link.
    ASSERT_TRUE(Eventually([&] { return !robot_->connected(); }));
    const auto sent_while_stalled = streamer.sent();
    ASSERT_TRUE(Eventually([&] { return streamer.sent() > sent_while_stalled + 500; }));
    proxy_->Heal();
    const auto healed = std::chrono::system_clock::now();
    ASSERT_TRUE(Eventually([&] { return robot_->connected(); }, 30s));
    EXPECT_TRUE(Eventually([&] { return robot_->mode() == Mode::IDLE; }));
    ASSERT_TRUE(Eventually([&] { return streamer.refused() > 0; }));
    int executed_before = 0, arrived_after = 0;
    for (const auto& record : host().commands()) {
      if (record.time < stalled && record.executed) ++executed_before;
      if (record.time > healed) {
        ++arrived_after;
        EXPECT_FALSE(record.executed) << "stamp " << record.request->stamp;
      }
    }
    EXPECT_GT(executed_before, 0);
    // The held commands did arrive, and the robot refused them.
    EXPECT_GT(arrived_after, 0);
  }
}

TEST_F(LinkFaultsTest, AResetLinkReconnectsAndServesRequestsOnTheSameRobot) {
  const auto before = robot_->global_variables();
  proxy_->Reset();
  EXPECT_TRUE(Eventually([&] { return proxy_->stats().accepted >= 2; }, 30s));
  EXPECT_TRUE(Eventually([&] { return robot_->connected(); }, 30s));
  std::map<std::string, vyr::ParamValue> after;
  EXPECT_TRUE(Eventually(
      [&] {
        try {
          after = robot_->global_variables();
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      30s));
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(LinkFaultsTest, ARestartedRobotIsFoundAgainAndKeepsNoStateFromBefore) {
  robot_->SwitchMode(Mode::RT_JOINT_TORQUE);
  // Late commands counted before the reboot, below the limit: the reboot starts the count at 0.
  host().robot().streams()->AddTimelinessFailures(15);
  ASSERT_TRUE(Eventually([&] { return robot_->mode() == Mode::RT_JOINT_TORQUE; }));
  std::this_thread::sleep_for(300ms);  // the client has seen the count
  simulator_->Restart(500ms);
  ASSERT_TRUE(Eventually([&] { return robot_->connected() && robot_->mode() == Mode::IDLE; }, 30s));
  // A count that went back to zero is no late command: the flag stays down while the samples
  // from before the reboot would still be in the window.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_FALSE(robot_->reached_timeliness_failure_limit());
    std::this_thread::sleep_for(5ms);
  }
  // Back to work on the same Robot: the rebooted robot is servo-off.
  EXPECT_FALSE(robot_->operational());
  robot_->ServoOn();
  ASSERT_TRUE(Eventually([&] { return robot_->operational(); }, 30s));
  robot_->SwitchMode(Mode::RT_JOINT_TORQUE);
  Streamer streamer(*robot_);
  EXPECT_TRUE(Eventually(
      [&] {
        for (const auto& record : host().commands()) {
          if (record.executed && record.mode == Mode::RT_JOINT_TORQUE) return true;
        }
        return false;
      },
      30s));
}

}  // namespace
}  // namespace korvo::test
