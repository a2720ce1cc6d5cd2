// One connection through the link proxy: the accepted socket (the client's side), the socket to
// the robot, and a pipe for each direction. Driven by the proxy's thread alone: it asks which
// poll events each socket waits for, hands it what poll reported, and lets it write what is due.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "sim/link/link_pipe.hpp"
#include "sim/link/token_bucket.hpp"
#include "sim/link/unique_fd.hpp"

namespace korvo::sim::link {

using Clock = std::chrono::steady_clock;

// Directions and sides share their numbers: direction d reads from side d and writes to the
// other side.
constexpr int kToRobot = 0;   // from the client's side
constexpr int kToClient = 1;  // from the robot's side
constexpr int kClientSide = 0;
constexpr int kRobotSide = 1;

// What the faults in force ask of one direction.
struct DirectionPolicy {
  bool stalled = false;
  std::chrono::microseconds delay{0};
  std::chrono::microseconds jitter{0};
  TokenBucket* bucket = nullptr;  // none: unlimited
};

struct LinkPolicy {
  std::array<DirectionPolicy, 2> directions;
  bool black_hole = false;
  std::mt19937_64* random = nullptr;
};

// The proxy's counters, read by other threads.
struct LinkCounters {
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> open{0};
  std::atomic<std::uint64_t> reset{0};
  std::array<std::atomic<std::uint64_t>, 2> forwarded{};
  std::array<std::atomic<std::uint64_t>, 2> discarded{};
  std::array<std::atomic<std::uint64_t>, 2> held{};
};

class LinkConnection {
 public:
  // `robot` is connecting (non-blocking) when `connecting`; an invalid `robot` is a connection
  // accepted in a black hole, which never reaches the robot and is tainted from the start.
  LinkConnection(UniqueFd client, UniqueFd robot, bool connecting, std::size_t capacity);

  int fd(int side) const { return sockets_[side].get(); }
  // The poll events `side` waits for under `policy`; 0 when none.
  short Events(int side, const LinkPolicy& policy) const;
  // What poll reported for `side`: completes the robot's connect, reads, notes writability.
  void OnEvents(int side, short revents, const LinkPolicy& policy, Clock::time_point now,
                LinkCounters& counters);
  // Writes what is due at `now` (a black hole drops it instead); returns when something next
  // falls due for writing, Clock::time_point::max() when nothing does.
  Clock::time_point Pump(const LinkPolicy& policy, Clock::time_point now, LinkCounters& counters);

  // Brings what `direction` holds forward to be due by `latest` at the latest.
  void Hasten(int direction, Clock::time_point latest) { pipes_[direction].Hasten(latest); }

  // Whether it lost data to a black hole (or was accepted in one).
  bool tainted() const { return tainted_; }
  // Whether it is over: both directions ended, or it was reset.
  bool finished() const { return finished_; }
  // Resets both sides; what was queued is counted as discarded.
  void Abort(LinkCounters& counters);

 private:
  bool CanRead(int direction, const LinkPolicy& policy) const;
  void Read(int direction, const LinkPolicy& policy, Clock::time_point now, LinkCounters& counters);
  Clock::time_point Write(int direction, const DirectionPolicy& policy, Clock::time_point now,
                          LinkCounters& counters);
  void Drop(int direction, LinkCounters& counters);
  void Finish();

  std::array<UniqueFd, 2> sockets_;
  std::array<LinkPipe, 2> pipes_;
  std::array<bool, 2> eof_{};       // direction's source gave its end of stream
  std::array<bool, 2> shut_{};      // that end was passed on to the direction's destination
  std::array<bool, 2> want_out_{};  // the destination's buffer was full at the last write
  bool connecting_ = false;
  bool tainted_ = false;
  bool finished_ = false;
};

}  // namespace korvo::sim::link
