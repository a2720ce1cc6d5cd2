/*
 * Switches and guards the robot's control modes and sends the one-shot servo, brake and
 * fault-clearing requests, each through the client's operations RPC. RequireMode is the shared
 * gate that the command and plan methods call before they act. SwitchMode leaves any non-IDLE mode
 * through IDLE, waits for the robot to stop, sets the target mode and waits for the robot to
 * report it. It then resets command_counter and the motion publisher, so streamed commands count
 * again from 1. Methods that block do so by sleeping on fixed schedules.
 */
#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// All four waits are fixed intervals; the stop wait polls all_stopped every 10 ms and counts
// elapsed time in 10 ms steps, so it makes at most 70 polls before giving up at 700 ms.
constexpr auto kDecelerationPoll = 10ms;
constexpr int kDecelerationLimitMs = 700;
constexpr auto kLiteStopWait = 100ms;
constexpr auto kFaultPoll = 1s;
constexpr auto kModeReportWait = 200ms;

}  // namespace

void Robot::Impl::RequireMode(const char* prefix, std::initializer_list<Mode> modes) const {
  // A failed request of a lite instance reads as UNKNOWN, which no operation accepts.
  const Mode current = mode();
  // An empty mode list never matches, so the call then always throws std::logic_error.
  for (const Mode m : modes) {
    if (current == m) return;
  }
  throw std::logic_error(std::string(prefix) + " Robot is not in an applicable control mode");
}

void Robot::Impl::ServoOn() {
  if (!connected()) throw std::logic_error("[korvo::vyr::Robot::ServoOn] Robot is not connected");
  if (!estop_released()) {
    throw std::logic_error("[korvo::vyr::Robot::ServoOn] E-stop is not released");
  }
  if (!client->operations_rpc().CallOperation(zenoh_msgs::vyr_op::kServoOn, {}).ok()) {
    throw std::runtime_error("[korvo::vyr::Robot::ServoOn] Failed to deliver the request");
  }
}

void Robot::Impl::Brake(bool engage) {
  // Only the listed product models accept the soft brake; every other model throws before any
  // request is sent.
  switch (product_model) {
    case ProductModel::Olvar_L:
    case ProductModel::Olvar_LL:
    case ProductModel::TAVU_Core:
    case ProductModel::TAVU_Plus:
    case ProductModel::TAVU_Ultra:
      break;
    default:
      throw std::logic_error(
          "[korvo::vyr::Robot::Brake] Soft brake is not supported on the current product model");
  }
  if (!all_stopped())
    throw std::logic_error("[korvo::vyr::Robot::Brake] Robot is not fully stopped");
  vyr_impl::OperationArgs args;
  // The brake operation takes one int: 1 engages, 0 releases.
  args.ints = {engage ? 1 : 0};
  if (!client->operations_rpc().CallOperation(zenoh_msgs::vyr_op::kBrake, args).ok()) {
    throw std::runtime_error(std::string("[korvo::vyr::Robot::Brake] Failed to ") +
                             (engage ? "engage" : "release") + " the robot brakes");
  }
}

void Robot::Impl::SwitchMode(Mode mode) {
  const int value = static_cast<int>(mode);
  // Only enum values from 1 to 11 are accepted; anything else throws before any request is sent.
  if (value < 1 || value > 11) {
    throw std::invalid_argument("[korvo::vyr::Robot::SwitchMode] Invalid control mode input");
  }
  // A lite instance skips the operational test but still needs a known current mode below.
  if (!lite_ && !operational()) {
    throw std::logic_error("[korvo::vyr::Robot::SwitchMode] " + NotOperationalText());
  }
  const Mode current = this->mode();
  if (current == Mode::UNKNOWN) {
    throw std::logic_error("[korvo::vyr::Robot::SwitchMode] Robot is in an unknown control mode");
  }
  auto& rpc = client->operations_rpc();
  // Any non-IDLE mode, the target mode included, is left through IDLE first, so switching to the
  // current mode still stops the robot.
  if (current != Mode::IDLE) {
    if (!rpc.SetMode(Mode::IDLE).ok()) {
      throw std::runtime_error(
          "[korvo::vyr::Robot::SwitchMode] Failed to switch control mode to IDLE");
    }
    if (lite_) {
      // A lite instance waits a fixed 100 ms instead of polling all_stopped.
      std::this_thread::sleep_for(kLiteStopWait);
    } else {
      int elapsed = 0;
      auto next = Clock::now();
      // As a do-while it sleeps at least 10 ms even when the robot has already stopped;
      // sleep_until on a fixed schedule keeps late wake-ups from adding up. If the robot has not
      // stopped after 700 ms, the switch goes on with no error.
      do {
        next += kDecelerationPoll;
        std::this_thread::sleep_until(next);
        elapsed += 10;
      } while (elapsed < kDecelerationLimitMs && !all_stopped());
      spdlog::debug("[korvo::vyr::Robot] Time taken to decelerate and stop the robot: {} ms",
                    elapsed);
    }
  }
  // IDLE was already requested when leaving another mode, so it is not requested twice.
  if (mode != Mode::IDLE && !rpc.SetMode(mode).ok()) {
    throw std::runtime_error("[korvo::vyr::Robot::SwitchMode] Failed to switch control mode to [" +
                             kModeNames.at(mode) + "]");
  }
  // The robot reports its new mode with its next real-time states, a millisecond or so later:
  // wait for it, so that a command right after the switch is checked against the new mode.
  if (!lite_) {
    // The wait ends after 200 ms without an error even if the reported mode never matches.
    const auto deadline = Clock::now() + kModeReportWait;
    while (this->mode() != mode && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  // Reset together with the publisher, so the first command in the new mode carries counter 1.
  command_counter = 0;
  client->motion_commands_pub().Reset();
  if (verbose_)
    spdlog::info("[korvo::vyr::Robot] Control mode switched to [{}]", kModeNames.at(mode));
}

bool Robot::Impl::ClearFault(unsigned int timeout_sec) {
  if (!client->operations_rpc().CallOperation(zenoh_msgs::vyr_op::kClearFault, {}).ok()) {
    throw std::runtime_error("[korvo::vyr::Robot::ClearFault] Failed to deliver the request");
  }
  auto next = Clock::now();
  // Polls fault once a second: timeout_sec 3 checks after 1, 2 and 3 s; timeout_sec 0 sends the
  // request and returns false without checking.
  for (unsigned int i = 1; i <= timeout_sec; ++i) {
    next += kFaultPoll;
    std::this_thread::sleep_until(next);
    if (!fault()) return true;
  }
  return false;
}

}  // namespace korvo::vyr
