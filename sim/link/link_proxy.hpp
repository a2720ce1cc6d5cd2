// korvo-link's engine: a TCP proxy between a client's zenoh session and a robot's endpoint that
// injects the faults of a misbehaving link (delay and jitter, stalls, resets, a black hole, a
// bandwidth limit) in user space, on one thread of its own.
//
// Each accepted connection gets a connection of its own to the robot; bytes pass both ways in
// order. Faults apply at once to open and future connections; a fault given a duration clears
// itself when it ends, one given 0 stays until it is cleared.
//
// A black hole swallows what is read both ways: the peers' writes succeed and nothing arrives;
// new connections are accepted (the robot sees none of them) and their data swallowed too. A TCP
// byte stream with bytes taken out of it cannot go on, so when the black hole ends, every
// connection that lost data (and every connection accepted meanwhile) is reset; the others
// continue, and new connections pass again.
//
// Memory is bounded: each connection holds at most kMaxHeldBytes of read-but-unforwarded data
// per direction (beyond it the proxy stops reading that side, so its sender blocks as behind a
// real link's full buffers), and at most kMaxConnections are open: more are reset at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvo::sim {

class LinkProxy {
 public:
  // kToRobot: from the accepted connection (the client) to the target (the robot).
  enum class Direction { kToRobot, kToClient, kBoth };

  // Counters since the proxy started. A connection is reset when the proxy closes it abruptly:
  // by Reset(), at the end of a black hole, on a peer's error, or when the robot cannot be
  // reached. Bytes are counted as read from one side: forwarded once written to the other,
  // discarded when a black hole or a reset threw them away, held while neither.
  struct Stats {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;  // beyond kMaxConnections
    std::uint64_t open = 0;
    std::uint64_t reset = 0;
    std::uint64_t forwarded_to_robot = 0;
    std::uint64_t forwarded_to_client = 0;
    std::uint64_t discarded_to_robot = 0;
    std::uint64_t discarded_to_client = 0;
    std::uint64_t held_to_robot = 0;
    std::uint64_t held_to_client = 0;
  };

  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::size_t kMaxHeldBytes = std::size_t{4} << 20;
  // The longest delay, jitter or fault duration taken: a day.
  static constexpr std::chrono::milliseconds kMaxTime{86'400'000};

  // Listens on listen_host:listen_port (0: a free port, see port()) at once and forwards each
  // connection to target_host:target_port. Hosts are IPv4 addresses or "localhost". Throws
  // std::invalid_argument for a host that is not one, std::runtime_error "cannot listen on
  // HOST:PORT: REASON".
  LinkProxy(std::string target_host, std::uint16_t target_port,
            std::string listen_host = "127.0.0.1", std::uint16_t listen_port = 0);
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;
  // Stops the thread and closes every connection.
  ~LinkProxy();

  // The port it listens on.
  std::uint16_t port() const;

  // Every fault below is in force when the call returns (the proxy's thread has taken it), may be
  // called from any thread, and throws std::invalid_argument for a negative time or one beyond
  // kMaxTime, std::runtime_error if the proxy's thread has failed.

  // Forwards each chunk read at its read time + delay + a uniform random time in [-jitter,
  // +jitter], never before the chunk read before it in the same direction. A longer delay applies
  // to what is read from then on; a shorter one (or none: a delay of 0 with a jitter of 0 clears
  // it) brings what is queued forward to be due within it from now.
  void SetDelay(std::chrono::milliseconds delay, std::chrono::milliseconds jitter = {},
                Direction direction = Direction::kBoth, std::chrono::milliseconds duration = {});
  // Seeds the jitter's random numbers, for runs that repeat.
  void Seed(std::uint64_t seed);
  // Stops reading from the sending side of `direction` and writing what is queued for it, so that
  // the kernel's buffers fill and the sender blocks, as when a peer stops reading. Nothing is
  // lost: it flows again when the stall ends.
  void Stall(Direction direction = Direction::kBoth, std::chrono::milliseconds duration = {});
  // Ends the stall of `direction`.
  void Resume(Direction direction = Direction::kBoth);
  // Resets every open connection, both sides (the peers see ECONNRESET); new ones pass as usual.
  void Reset();
  // Swallows everything, both ways, for `duration` (0: until Heal()); see the top of this file.
  void BlackHole(std::chrono::milliseconds duration = {});
  // Writes at most `bytes_per_second` in `direction`, all connections together (a token bucket
  // of 20 ms of traffic); 0 lifts the limit.
  void LimitBandwidth(std::uint64_t bytes_per_second, Direction direction = Direction::kBoth,
                      std::chrono::milliseconds duration = {});
  // Clears every fault: delay, stall, black hole (resetting the connections that lost data) and
  // bandwidth limit.
  void Heal();

  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvo::sim
