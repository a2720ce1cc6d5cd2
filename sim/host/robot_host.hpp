// Connects one simulated robot to zenoh: its two servers' queryables, its streams, and the
// client's commands and heartbeat; applies the tests' reply rules and stream faults and records
// what arrived. The host outlives a reboot of its robot (Simulator::Restart): its records and
// sinks stay, its link to zenoh and its robot are made anew.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "middleware/zenoh.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/core/sim_types.hpp"
#include "sim/host/delayed_replies.hpp"
#include "sim/host/states_faults.hpp"
#include "sim/host/telemetry.hpp"
#include "sim/record/record_ring.hpp"

namespace korvo::sim {

class RobotHost {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a dropped request's query is held: longer than the client's 2 s time-out.
  static constexpr std::chrono::milliseconds kDropHold{2500};
  // What the read-back records keep at most (the newest), in bytes: at 1 kHz, the commands of
  // about two minutes.
  static constexpr std::size_t kVyrRequestsKept = std::size_t{64} << 20;
  static constexpr std::size_t kQelRequestsKept = std::size_t{4} << 20;
  static constexpr std::size_t kCommandsKept = std::size_t{32} << 20;

  RobotHost(const std::shared_ptr<zenoh::Session>& session, std::shared_ptr<SimRobot> robot,
            DelayedReplies& delayed);
  RobotHost(const RobotHost&) = delete;
  RobotHost& operator=(const RobotHost&) = delete;
  ~RobotHost();

  // The robot hosted now; a restart of the simulator replaces it with a fresh one, so a reference
  // is not kept across Simulator::Restart.
  SimRobot& robot() { return *robot_; }
  const std::shared_ptr<SimRobot>& shared_robot() const { return robot_; }

  // One control cycle's publications: real-time states, basic and extra stream data, events.
  void Publish();

  // ---- lockstep (Simulator::Pacing::kLockstep) ----
  // One control cycle: the robot steps once, then its streams are published. Also taken for each
  // motion-commands message received.
  void Cycle();
  // The streams published again, the robot unchanged, unless a cycle published them since the
  // last call: a client that sends no commands stays connected. Events wait for the next cycle.
  void KeepAlive();

  // ---- inputs given in-process, taken as if they had arrived on the link ----
  // Takes no cycle, even in lockstep.
  CommandOutcome Command(zenoh_msgs::vyr_msg::MotionCommands commands);
  zenoh_msgs::vyr_msg::RPCReply CallVyr(zenoh_msgs::vyr_msg::RPCRequest request);

  // Observers of every cycle, command and event from now on (the live view, the recorder), of
  // this robot and of the robot that replaces it at a restart. A call already under way may still
  // reach a sink while it is removed; the sink stays alive until it returns.
  void AddSink(std::shared_ptr<TelemetrySink> sink);
  void RemoveSink(const TelemetrySink* sink);

  // ---- test controls of the link; a restart ends them all ----
  void SetReplyRule(Server server, std::uint16_t op_code, ReplyRule rule);
  void ClearReplyRules();
  // Stops or resumes a stream until told otherwise.
  void PauseStream(Stream stream, bool paused);
  // The real-time states are not published for `duration` from now (they are dropped, not held);
  // zero ends it at once. Throws std::invalid_argument for a negative duration or one beyond a
  // day.
  void StopStates(std::chrono::milliseconds duration);
  // From now on the real-time states are held and published in bursts every `hold`, back to back
  // and in order, at most one per millisecond of `hold` held (the oldest go beyond that); the
  // robot steps as usual meanwhile. Zero ends the bursts and publishes what is held with the next
  // cycle. Throws std::invalid_argument for a negative hold or one beyond a minute.
  void BurstStates(std::chrono::milliseconds hold);

  // ---- read-backs, kept across a restart ----
  std::vector<VyrRequestRecord> vyr_requests() const;
  std::vector<QelRequestRecord> qel_requests() const;
  // Every motion-commands message kept (sizes no client sends are not), with the mode the robot
  // was in and whether it executed the message.
  std::vector<CommandRecord> commands() const;
  // How many records went to keep the newest within their budgets, since the last clear.
  RecordsDropped records_dropped() const;
  void ClearRecords();

 private:
  friend class Simulator;
  struct Link;

  // The reboot, in the Simulator's hands. Down: off the network (every callback has returned), the
  // test controls of the link ended. Up: on `session` with `robot`, the robot now hosted.
  void GoDown();
  void ComeUp(const std::shared_ptr<zenoh::Session>& session, std::shared_ptr<SimRobot> robot);

  // What arrives on the link.
  void OnCommands(const zenoh::Sample& sample);
  void OnHeartbeat();
  CommandOutcome TakeCommands(std::shared_ptr<const zenoh_msgs::vyr_msg::MotionCommands> commands);
  // Hands an input the robot took to the sinks, timed by the robot's clock now.
  void Notify(RobotInput input);
  // The cycles the robot has stepped and its time (simulated in lockstep).
  std::pair<std::uint64_t, Clock::time_point> RobotClock() const;
  void OnVyr(zenoh::Query& query);
  void OnQel(zenoh::Query& query);
  // `handle` answers the decoded request, which it receives in shared ownership.
  template <typename Request, typename Handle>
  void Serve(Server server, zenoh::Query& query, const Handle& handle,
             RecordRing<Received<Request>>& records);
  std::optional<ReplyRule> TakeRule(Server server, std::uint16_t op_code);
  std::shared_ptr<const std::vector<std::shared_ptr<TelemetrySink>>> Sinks();
  void PublishStates(Clock::time_point now, zenoh_msgs::vyr_msg::RealtimeStates states);
  void FillFrame(std::chrono::steady_clock::time_point now, std::uint64_t cycle,
                 const zenoh_msgs::vyr_msg::RealtimeStates& states,
                 const zenoh_msgs::qel_msg::AllBasicStreamData& basic,
                 const zenoh_msgs::qel_msg::AllExtraStreamData& extra);

  std::shared_ptr<SimRobot> robot_;
  DelayedReplies& delayed_;
  const bool lockstep_;

  // In lockstep, cycles are taken on the thread of whoever steps (Simulator::Step, or zenoh's for
  // a command received) and streams published again on the loop's: one at a time.
  std::mutex cycle_mutex_;
  std::atomic<bool> cycled_{false};  // a cycle published since the last KeepAlive

  mutable std::mutex mutex_;  // rules and records
  std::map<std::pair<Server, std::uint16_t>, ReplyRule> rules_;
  RecordRing<VyrRequestRecord> vyr_requests_{kVyrRequestsKept};
  RecordRing<QelRequestRecord> qel_requests_{kQelRequestsKept};
  RecordRing<CommandRecord> commands_{kCommandsKept};

  // The sinks, copied on change so that the loop reads them without holding a lock while it
  // calls them.
  std::mutex sinks_mutex_;
  std::shared_ptr<const std::vector<std::shared_ptr<TelemetrySink>>> sinks_;
  std::atomic<std::uint32_t> commands_since_cycle_{0};
  CycleFrame frame_;  // the loop's own, reused

  std::atomic<bool> states_paused_{false};
  std::atomic<bool> basic_paused_{false};
  std::atomic<bool> extra_paused_{false};
  StatesFaults states_faults_;

  // The robot's publishers and the callbacks of what it receives; none while the robot is down.
  // Reset before the members its callbacks use go.
  std::unique_ptr<Link> link_;
};

}  // namespace korvo::sim
