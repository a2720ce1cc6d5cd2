/*
 * Ties together every service a client needs for one robot and the threads that supervise the
 * link. Connect starts the services through StartServices. For a full client it also starts three
 * threads: one publishes a heartbeat every 50 ms, one turns the arrival of real-time state
 * messages into the connected flag, and one feeds the robot's late-command counter into the
 * timeliness window. The threads share flags through atomics, and all of them stop once the
 * destructor raises stop_requested_.
 */
#include "client/vyr_client.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>

#include "client/topics.hpp"
#include "middleware/session.hpp"

namespace korvo::vyr_impl {

using namespace std::chrono_literals;

VYRClient::VYRClient(bool verbose)
    : rpc_session_(zenoh_mdw::GetSharedSession()),
      stream_session_(zenoh_mdw::GetSharedSession()),
      verbose_(verbose) {}

VYRClient::~VYRClient() {
  // Each loop checks the flag only after its sleep and work, so a join waits up to one iteration:
  // about 50 ms for the connection and heartbeat threads, longer if a publication blocks.
  stop_requested_.exchange(true);
  if (connection_monitor_.joinable()) {
    connection_monitor_.join();
    spdlog::debug("Connection monitor thread exited");
  }
  // Joined in the destructor body, before members are destroyed, because the threads read
  // realtime_states_sub_ and heartbeat_publisher_.
  if (timeliness_monitor_.joinable()) {
    timeliness_monitor_.join();
    spdlog::debug("Timeliness monitor thread exited");
  }
  if (heartbeat_sender_.joinable()) {
    heartbeat_sender_.join();
    spdlog::debug("Heartbeat thread exited");
  }
  if (verbose_) spdlog::info(">>>>> Korvo VYR exited <<<<<");
}

KroState VYRClient::StartServices(const std::string& sn, bool lite) {
  spdlog::debug("[korvo::vyr::Robot] Middleware topic suffix: [{}]", sn);
  spdlog::debug("[korvo::vyr::Robot] Starting communication services ...");
  // Any code from kKroFault up counts as failure; StartServices returns the first such state and
  // leaves the services started before it in place.
  const auto failed = [](const KroState& s) { return s.code >= kKroFault; };
  // The heartbeat publisher and the two streaming services exist only for a full client;
  // SendHeartbeats relies on the publisher being set.
  if (!lite) {
    zenoh::PublisherOptions options;
    options.congestion_control = KORVO_CONGESTION_CONTROL_BLOCK;
    options.priority = KORVO_PRIORITY_DATA;
    options.is_express = false;
    options.reliability = KORVO_RELIABILITY_RELIABLE;
    heartbeat_publisher_ = std::make_shared<zenoh_mdw::Publisher<zenoh_msgs::std_msg::Bool>>(
        rpc_session_, std::string(kVyrPrefix) + sn + kHeartbeatSuffix, options);
    if (auto s = motion_commands_pub_.Init(stream_session_, sn); failed(s)) return s;
    if (auto s = realtime_states_sub_.Init(stream_session_, sn); failed(s)) return s;
  }
  if (auto s = operations_rpc_.Init(rpc_session_, sn); failed(s)) return s;
  if (!lite) {
    if (auto s = qel_data_stream_.Init(stream_session_, sn); failed(s)) return s;
    if (auto s = qel_log_event_.Initialize(rpc_session_, sn); failed(s)) return s;
  }
  if (auto s = qel_data_rpc_.Init(rpc_session_, sn); failed(s)) return s;
  spdlog::debug("[korvo::vyr::Robot] Communication services started");
  return MakeKroState(kKroOk);
}

void VYRClient::Connect(const std::string& sn, bool lite) {
  if (StartServices(sn, lite).code != kKroOk) {
    throw std::runtime_error("[korvo::vyr::Robot] Failed to start communication services");
  }
  // A lite client gets no threads and no wait, so connected_ stays false.
  if (lite) return;
  connection_monitor_ = std::thread([this] { MonitorConnection(); });
  pthread_setname_np(connection_monitor_.native_handle(), "korvo-connect");
  timeliness_monitor_ = std::thread([this] { MonitorTimeliness(); });
  pthread_setname_np(timeliness_monitor_.native_handle(), "korvo-timely");
  heartbeat_sender_ = std::thread([this] { SendHeartbeats(); });
  pthread_setname_np(heartbeat_sender_.native_handle(), "korvo-heartbeat");
  if (verbose_) spdlog::info("[korvo::vyr::Robot] Searching for [{}] ...", sn);
  // At most ten 200 ms sleeps, so the wait ends after about 2 s, or as soon as the connection
  // monitor reports the link.
  for (int sleeps = 0; !connected_.load() && sleeps < 10; ++sleeps) {
    std::this_thread::sleep_for(200ms);
  }
  if (!connected_.load()) {
    throw std::runtime_error(
        "[korvo::vyr::Robot] Failed to connect to [" + sn +
        "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) "
        "Ethernet connection with the target robot is established; c) The specified serial "
        "number of the target robot is correct; d) No firewall is active or this VYR program is "
        "whitelisted; e) VYR version is compatible with the target robot's software version");
  }
}

void VYRClient::MonitorConnection() {
  if (stop_requested_.load()) return;
  std::uint64_t last_count = 0;
  // Starting at the limit makes the first quiet tick read as disconnected instead of granting a
  // second of grace.
  int silence = 1000;
  bool was_connected = false;
  do {
    std::this_thread::sleep_for(50ms);
    const std::uint64_t count = realtime_states_sub_.received_count();
    if (count != last_count) {
      last_count = count;
      silence = 0;
    } else if (silence <= 1000) {
      silence += 50;
    }
    const bool now_connected = silence <= 1000;
    // Changes are logged only on a transition, and because was_connected starts false, the first
    // message logs a connection.
    if (now_connected != was_connected && verbose_) {
      if (now_connected) {
        spdlog::info("[korvo::vyr::Robot] Connected to the robot");
      } else {
        spdlog::warn(
            "[korvo::vyr::Robot] Disconnected from the robot, waiting for reconnection ...");
      }
    }
    was_connected = now_connected;
    connected_.exchange(now_connected);
  } while (!stop_requested_.load());
}

void VYRClient::SendHeartbeats() {
  if (stop_requested_.load()) return;
  do {
    std::this_thread::sleep_for(50ms);
    // Publishes false every 50 ms; a failed publication is only logged, and the loop keeps going.
    if (!heartbeat_publisher_->Publish(zenoh_msgs::std_msg::Bool{false}) && verbose_) {
      spdlog::warn("[korvo::vyr::Robot] Missed 1 heartbeat signal transmission");
    }
  } while (!stop_requested_.load());
}

void VYRClient::MonitorTimeliness() {
  if (stop_requested_.load()) return;
  do {
    // steady_clock gives monotonic nanoseconds, which the window's timestamps require.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // Only this thread touches the window, and the limit is read on each pass, so
    // set_timeliness_limit takes effect on the next sample. With the default of 2.0, the flag
    // rises when more than 20 late commands occur within one second.
    timeliness_failed_.exchange(UpdateTimeliness(timeliness_window_, now,
                                                 realtime_states_sub_.timeliness_failure_count(),
                                                 timeliness_limit_.load()));
    // Samples about once per millisecond.
    std::this_thread::sleep_for(1ms);
  } while (!stop_requested_.load());
}

}  // namespace korvo::vyr_impl
