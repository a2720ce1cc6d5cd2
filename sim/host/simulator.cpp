#include "sim/host/simulator.hpp"

#include <time.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "sim/core/rebooted.hpp"
#include "sim/model/robot_model.hpp"

namespace korvo::sim {
namespace {

constexpr long kCycleNs = 1'000'000;  // 1 kHz

void AddNs(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000L) {
    t.tv_nsec -= 1'000'000'000L;
    ++t.tv_sec;
  }
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

Simulator::Simulator(ConfigSource config, Pacing pacing)
    : config_(std::move(config)),
      pacing_(pacing),
      session_(std::make_shared<zenoh::Session>(config_())),
      loop_([this] { Loop(); }) {}

Simulator::Simulator(zenoh::Config config, Pacing pacing)
    : pacing_(pacing),
      session_(std::make_shared<zenoh::Session>(std::move(config))),
      loop_([this] { Loop(); }) {}

Simulator::~Simulator() {
  stop_ = true;
  loop_.join();
  std::lock_guard lock(mutex_);
  hosts_.clear();
}

RobotHost& Simulator::AddRobot(vyr::ProductModel model, const std::string& serial,
                               unsigned ext_axes) {
  auto robot = std::make_shared<SimRobot>(serial, MakeRobotModel(model, ext_axes));
  if (pacing_ == Pacing::kLockstep) robot->RunInLockstep();
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    if (hosts_.count(serial) != 0) {
      throw std::invalid_argument("A robot with serial number [" + serial + "] is already hosted");
    }
  }
  if (!session_) {
    throw std::runtime_error("The simulator's robots are down: its session did not open again");
  }
  // Declared before the loop sees it: the loop publishes from the host's first cycle on.
  auto host = std::make_unique<RobotHost>(session_, std::move(robot), delayed_);
  auto& ref = *host;
  std::lock_guard lock(mutex_);
  hosts_.emplace(serial, std::move(host));
  return ref;
}

RobotHost& Simulator::robot(const std::string& serial) {
  std::lock_guard lock(mutex_);
  const auto it = hosts_.find(serial);
  if (it == hosts_.end()) {
    throw std::out_of_range("No robot with serial number [" + serial + "] is hosted");
  }
  return *it->second;
}

std::vector<std::string> Simulator::serials() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> serials;
  serials.reserve(hosts_.size());
  for (const auto& [serial, host] : hosts_) serials.push_back(serial);
  return serials;
}

void Simulator::RemoveRobot(const std::string& serial) {
  std::lock_guard lifecycle(lifecycle_);
  std::unique_ptr<RobotHost> host;
  {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(serial);
    if (it == hosts_.end()) return;
    host = std::move(it->second);
    hosts_.erase(it);
  }
}

void Simulator::Restart(std::chrono::milliseconds downtime) {
  if (!config_) {
    throw std::logic_error(
        "The simulator cannot restart: it was opened with a configuration it cannot make again");
  }
  if (downtime.count() < 0) {
    throw std::invalid_argument("A restart's downtime cannot be negative, not " +
                                std::to_string(downtime.count()) + " ms");
  }
  std::lock_guard lifecycle(lifecycle_);
  std::shared_ptr<zenoh::Session> closing;
  {
    // The loop is between cycles here, and steps no robot from now on. Hosts are neither added
    // nor removed while the lifecycle lock is held, so they are walked below without this lock.
    std::lock_guard lock(mutex_);
    down_ = true;
    closing = std::move(session_);
  }
  if (closing) {
    // Every callback returns before its host's link goes; then the links of the clients drop.
    for (auto& [serial, host] : hosts_) host->GoDown();
    closing->close();
    closing.reset();
    delayed_.Clear();  // what the robots held back goes unanswered: the link is gone
  }
  std::this_thread::sleep_for(downtime);
  auto session = std::make_shared<zenoh::Session>(config_());
  std::lock_guard lock(mutex_);
  try {
    for (auto& [serial, host] : hosts_) host->ComeUp(session, Rebooted(host->robot()));
  } catch (...) {
    // All down again; the session closes as it goes.
    for (auto& [serial, host] : hosts_) host->GoDown();
    throw;
  }
  session_ = std::move(session);
  down_ = false;
}

std::shared_ptr<zenoh::Session> Simulator::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void Simulator::Step(std::uint64_t cycles) {
  if (pacing_ != Pacing::kLockstep) {
    throw std::logic_error("The simulator runs in real time: its robots step on their own");
  }
  for (std::uint64_t i = 0; i < cycles; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (!down_) {
        for (auto& [serial, host] : hosts_) host->Cycle();
      }
    }
    cycles_.fetch_add(1);
  }
}

void Simulator::Loop() {
  // Absolute deadlines on the monotonic clock: the rate does not drift with the work done.
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stop_) {
    AddNs(next, kCycleNs);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    const auto now = SimRobot::Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (!down_ && pacing_ == Pacing::kLockstep) {
        for (auto& [serial, host] : hosts_) host->KeepAlive();
      } else if (!down_) {
        for (auto& [serial, host] : hosts_) {
          host->robot().Step(now);
          host->Publish();
        }
      }
    }
    if (pacing_ == Pacing::kRealTime) cycles_.fetch_add(1);
    // After a stall, skip the missed cycles instead of running them in a burst.
    timespec current{};
    clock_gettime(CLOCK_MONOTONIC, &current);
    timespec limit = next;
    AddNs(limit, 10 * kCycleNs);
    if (Before(limit, current)) next = current;
  }
}

}  // namespace korvo::sim
