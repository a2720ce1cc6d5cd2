// korvo-sim: one zenoh session hosting any number of simulated robots, one per serial number,
// stepped and published at 1 kHz by a loop thread of its own. The session can be closed and
// opened again, as when the robot's computer reboots.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvo/vyr/enums.hpp"
#include "middleware/zenoh.hpp"
#include "sim/host/robot_host.hpp"

namespace korvo::sim {

class Simulator {
 public:
  // Makes the configuration of the simulator's session, each time the session opens.
  using ConfigSource = std::function<zenoh::Config()>;

  // How the robots' time advances.
  enum class Pacing {
    kRealTime,  // with the wall clock, one control cycle every millisecond
    // Only when told, and as fast as the machine allows: by Step, or one cycle per motion-commands
    // message a robot receives (its states published before the next cycle is taken). The robots
    // are deterministic: the same inputs give the same states bit for bit. Meanwhile their
    // streams are published again every millisecond unchanged, so that clients stay connected.
    kLockstep,
  };

  // Opens the simulator's session with the configuration `config` makes, again at every Restart.
  // Throws zenoh::ZException when it cannot, or what `config` throws.
  explicit Simulator(ConfigSource config, Pacing pacing = Pacing::kRealTime);
  // Opens the simulator's session with `config`, which it cannot make again: Restart throws.
  explicit Simulator(zenoh::Config config, Pacing pacing = Pacing::kRealTime);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  // Stops the loop, removes every robot and closes the session.
  ~Simulator();

  // Hosts a new robot under `serial` (as the client normalises it). Throws std::invalid_argument
  // for a serial number already hosted, an unknown model or too many external axes.
  RobotHost& AddRobot(vyr::ProductModel model, const std::string& serial, unsigned ext_axes = 0);
  // The robot hosted under `serial`; std::out_of_range when there is none. The reference stays
  // valid until the robot is removed.
  RobotHost& robot(const std::string& serial);
  void RemoveRobot(const std::string& serial);
  // The serial numbers of the hosted robots, in order.
  std::vector<std::string> serials() const;
  // Calls `f(host)` for the robot hosted under `serial`, with the robots held so that none is
  // removed meanwhile; false when there is none. `f` must be brief: the control loop waits.
  template <typename F>
  bool WithRobot(const std::string& serial, F&& f) {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(serial);
    if (it == hosts_.end()) return false;
    f(*it->second);
    return true;
  }

  // Reboots the robots: the session closes (every client's link drops), nothing answers for
  // `downtime`, then the session opens again, on the same endpoints, and every hosted robot comes
  // back as a robot does after its computer restarted (see Rebooted). The loop keeps running
  // and steps no robot meanwhile. The hosts stay: their read-back records and sinks carry on,
  // their test controls of the link end, and replies they held back are never sent. Blocks for
  // the downtime; robots are added and removed after it. References to a host's robot
  // (RobotHost::robot) must not be used while it runs, nor kept across it.
  // Throws std::logic_error when the simulator was opened with a zenoh::Config,
  // std::invalid_argument for a negative downtime, and zenoh::ZException (or what the
  // configuration source throws) when the session cannot open again: the robots then stay down
  // until a Restart succeeds.
  void Restart(std::chrono::milliseconds downtime);

  // In lockstep: steps every hosted robot `cycles` control cycles, back to back, each cycle's
  // streams published before the next is taken. Throws std::logic_error in real time.
  void Step(std::uint64_t cycles);
  Pacing pacing() const { return pacing_; }

  // Control cycles run so far (in lockstep, by Step).
  std::uint64_t cycles() const { return cycles_.load(); }
  // The session open now (none while the robots are down); a restart closes it and opens another.
  std::shared_ptr<zenoh::Session> session() const;

 private:
  void Loop();

  const ConfigSource config_;  // empty: the session cannot open again
  const Pacing pacing_;
  mutable std::mutex lifecycle_;  // restarts, and robots added and removed
  std::shared_ptr<zenoh::Session> session_;
  DelayedReplies delayed_;
  mutable std::mutex mutex_;  // the hosted robots, and whether they are down
  std::map<std::string, std::unique_ptr<RobotHost>> hosts_;
  bool down_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> cycles_{0};
  std::thread loop_;
};

}  // namespace korvo::sim
