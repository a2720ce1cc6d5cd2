/*
 * Runs the fault-injecting proxy on a thread of its own. Control calls change a shared Faults
 * record under the mutex, wake the thread through an eventfd and block until the loop acknowledges
 * them. Each turn takes the faults, expiring those whose time is up, and builds a LinkPolicy from
 * them. It then aborts or hastens connections as the changes demand and pumps every connection.
 * Finally it drops finished ones, acknowledges the callers and polls the wake descriptor, the
 * listener and every connection side. A failure in the loop is recorded and rethrown by every
 * later control call.
 */
#include "sim/link/link_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "sim/link/link_connection.hpp"
#include "sim/link/token_bucket.hpp"
#include "sim/link/unique_fd.hpp"

namespace korvo::sim {

using link::Clock;
using TimePoint = Clock::time_point;

namespace {

// Serves both as "no expiry" for a fault and as "no deadline" for Wait, which then blocks without
// a timeout.
constexpr auto kForever = TimePoint::max();
// Connections taken from the listen queue in one turn of the loop.
constexpr int kAcceptsPerTurn = 16;
// Out of descriptors, the proxy stops accepting for a while instead of spinning on the queue.
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string ErrorText(int error) { return std::strerror(error); }

sockaddr_in Address(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only "localhost" is translated, so any other name fails inet_pton and throws.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: '" + host + "'");
  }
  return address;
}

// Returns microseconds, the unit the faults store; e.g. 1500 ms passes as 1500000 µs, while -1 ms
// or more than kMaxTime throws before anything changes.
std::chrono::microseconds Checked(std::chrono::milliseconds time, const char* what) {
  if (time.count() < 0 || time > LinkProxy::kMaxTime) {
    throw std::invalid_argument(std::string(what) + " must be from 0 to " +
                                std::to_string(LinkProxy::kMaxTime.count()) + " ms, not " +
                                std::to_string(time.count()) + " ms");
  }
  return time;
}

// A duration of 0 keeps the fault until it is cleared; e.g. 200 ms gives now + 200 ms.
TimePoint Until(std::chrono::milliseconds duration, TimePoint now) {
  return duration.count() == 0 ? kForever : now + duration;
}

// kBoth falls out of the switch to both indexes.
std::vector<int> Indexes(LinkProxy::Direction direction) {
  switch (direction) {
    case LinkProxy::Direction::kToRobot:
      return {link::kToRobot};
    case LinkProxy::Direction::kToClient:
      return {link::kToClient};
    case LinkProxy::Direction::kBoth:
      break;
  }
  return {link::kToRobot, link::kToClient};
}

// Without Nagle's algorithm the kernel does not hold small writes back on top of the delay the
// proxy adds.
void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// The faults in force, each until its time (kForever: until cleared).
struct Faults {
  // Each fault has its own expiry, so a stall can end while a delay goes on.
  struct PerDirection {
    std::chrono::microseconds delay{0};
    std::chrono::microseconds jitter{0};
    TimePoint delay_until = kForever;
    bool stalled = false;
    TimePoint stall_until = kForever;
    std::uint64_t bandwidth = 0;
    TimePoint bandwidth_until = kForever;
  };
  std::array<PerDirection, 2> directions;
  bool black_hole = false;
  TimePoint black_hole_until = kForever;

  // Clears what has run out by `now`; returns when the next one does.
  TimePoint Expire(TimePoint now) {
    // E.g. with a delay until 5 s and a stall until 3 s at now = 4 s, the stall clears and 5 s is
    // returned.
    TimePoint next = kForever;
    const auto expire = [&](TimePoint& until, auto clear) {
      if (until <= now) {
        clear();
        until = kForever;
      }
      next = std::min(next, until);
    };
    for (auto& d : directions) {
      // Delay and jitter share one expiry, as SetDelay sets them together.
      expire(d.delay_until, [&] { d.delay = d.jitter = {}; });
      expire(d.stall_until, [&] { d.stalled = false; });
      expire(d.bandwidth_until, [&] { d.bandwidth = 0; });
    }
    expire(black_hole_until, [&] { black_hole = false; });
    return next;
  }
};

}  // namespace

// Fields from the mutex to `failure` are shared under the lock; those after `failure` are used by
// the thread alone.
struct LinkProxy::Impl {
  sockaddr_in target{};
  std::string target_text;
  link::UniqueFd listener;
  // One read in Serve empties the eventfd's count, so several wakes between two polls cost a
  // single turn.
  link::UniqueFd wake;
  std::uint16_t port = 0;
  link::LinkCounters counters;

  // Shared with the calling threads.
  std::mutex mutex;
  std::condition_variable taken;
  Faults faults;
  std::uint64_t calls = 0;        // control calls made
  std::uint64_t calls_taken = 0;  // of which the thread took
  std::uint64_t resets = 0;       // Reset() calls
  // Taken and cleared by the thread at its next turn, so only the thread touches the generator.
  std::optional<std::uint64_t> seed;
  bool stopping = false;
  std::string failure;  // why the thread stopped, if it failed

  // The thread's own.
  std::vector<std::unique_ptr<link::LinkConnection>> connections;
  std::array<link::TokenBucket, 2> buckets;
  // Has a fixed default seed, so jitter repeats from run to run even without Seed().
  std::mt19937_64 random{0x6b6f72766f};
  // Any difference from `resets` aborts every open connection once, however many Reset() calls it
  // covers.
  std::uint64_t resets_done = 0;
  // The black hole as of the last turn, kept so that its end can be noticed.
  bool black_hole = false;
  std::array<std::chrono::microseconds, 2> longest_delay{};  // delay + jitter in force
  // Until this time the listener is left out of the poll set.
  TimePoint accept_paused_until{};

  std::thread thread;

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof(one));
  }

  // Changes the faults under the lock and waits until the thread has taken them.
  template <typename Change>
  void Apply(Change change) {
    std::unique_lock lock(mutex);
    if (!failure.empty()) throw std::runtime_error(failure);
    // `change` gets the time from which the fault's duration starts.
    change(Clock::now());
    // The thread publishes the ticket it read only after enforcing that turn; e.g. callers holding
    // tickets 4 and 5 both return once a turn that read calls = 5 ends.
    const auto ticket = ++calls;
    Wake();
    taken.wait(lock, [&] { return calls_taken >= ticket || !failure.empty(); });
    // Woken by a failure, not an acknowledgement, so the change may never take effect.
    if (calls_taken < ticket) throw std::runtime_error(failure);
  }

  void Run() {
    try {
      Loop();
    } catch (const std::exception& e) {
      // Recording the failure and notifying wakes callers blocked in Apply, who would otherwise
      // wait forever.
      std::lock_guard lock(mutex);
      failure = "the link proxy to " + target_text + " stopped: " + e.what();
      spdlog::error("{}", failure);
      taken.notify_all();
    }
  }

  // What the callers asked for, taken at the start of a turn of the loop.
  struct Changes {
    Faults faults;
    std::uint64_t resets = 0;
    std::uint64_t ticket = 0;
    // When the earliest timed fault runs out, so that the poll wakes up to clear it.
    TimePoint next_expiry = kForever;
  };

  void Loop() {
    std::vector<pollfd> polled;
    while (true) {
      const auto now = Clock::now();
      const auto asked = Take(now);
      if (!asked) return;
      const link::LinkPolicy policy = Policy(asked->faults, now);
      // Enforce runs before Pump so that aborts and hastened queues count in this turn.
      Enforce(policy, asked->resets, now);
      auto next = asked->next_expiry;
      for (auto& connection : connections) {
        // The earliest time any connection returns, or any fault expiry, bounds the next poll.
        next = std::min(next, connection->Pump(policy, now, counters));
      }
      // Finished connections leave before the acknowledgement, so `open` is already lower when
      // Reset() returns.
      const auto gone = std::erase_if(connections, [](const auto& c) { return c->finished(); });
      counters.open -= gone;
      // The callers' changes are in force: resets done, the new faults ruling every read to come.
      {
        std::lock_guard lock(mutex);
        calls_taken = asked->ticket;
      }
      // Notifying after the lock is released lets woken callers take the mutex at once.
      taken.notify_all();
      Serve(polled, policy, next);
    }
  }

  // The faults in force now (clearing those that ran out) and the resets asked for; nothing
  // when the proxy stops.
  std::optional<Changes> Take(TimePoint now) {
    std::lock_guard lock(mutex);
    // Set by the destructor; returning ends the thread, which the destructor joins.
    if (stopping) return std::nullopt;
    Changes taken_now;
    taken_now.next_expiry = faults.Expire(now);
    taken_now.faults = faults;
    taken_now.resets = resets;
    taken_now.ticket = calls;
    // Exchange clears the seed so that later turns do not seed the generator again.
    if (seed) random.seed(*std::exchange(seed, std::nullopt));
    return taken_now;
  }

  // What changes of the faults do to the open connections.
  void Enforce(const link::LinkPolicy& policy, std::uint64_t resets_wanted, TimePoint now) {
    if (resets_wanted != resets_done) {
      resets_done = resets_wanted;
      for (auto& connection : connections) connection->Abort(counters);
    }
    // Only at the end of a black hole; tainted connections have gaps in their streams and cannot
    // go on.
    if (black_hole && !policy.black_hole) {
      for (auto& connection : connections) {
        if (connection->tainted()) connection->Abort(counters);
      }
    }
    black_hole = policy.black_hole;
    // A shorter delay (or none) applies to what is queued too: a link that heals delivers at once.
    for (const int d : {link::kToRobot, link::kToClient}) {
      // E.g. a delay of 200 ms with 50 ms of jitter gives 250 ms. Dropping to 100 ms with no
      // jitter makes everything queued due within 100 ms from now, while a longer one leaves the
      // queue as it is.
      const auto longest = policy.directions[d].delay + policy.directions[d].jitter;
      if (longest < longest_delay[d]) {
        for (auto& connection : connections) connection->Hasten(d, now + longest);
      }
      longest_delay[d] = longest;
    }
  }

  // Waits until a socket is ready, a caller wakes the thread, or `next`; then reads, notes what
  // became writable and accepts.
  void Serve(std::vector<pollfd>& polled, const link::LinkPolicy& policy, TimePoint next) {
    // Slot 0 is the eventfd, slot 1 the listener, then two slots per connection, client side
    // first. OnEvents walks the same order, which is why Accept runs only after it.
    polled.clear();
    polled.push_back({wake.get(), POLLIN, 0});
    const bool accepting = Clock::now() >= accept_paused_until;
    // An fd of -1 makes ppoll skip the slot while the indexes stay fixed.
    polled.push_back({accepting ? listener.get() : -1, POLLIN, 0});
    // While accepting is paused, the poll must still wake when the pause ends so the listener
    // returns to the set.
    if (!accepting) next = std::min(next, accept_paused_until);
    for (const auto& connection : connections) {
      for (const int side : {link::kClientSide, link::kRobotSide}) {
        const short events = connection->Events(side, policy);
        polled.push_back({events != 0 ? connection->fd(side) : -1, events, 0});
      }
    }
    Wait(polled, next);

    // Draining the eventfd keeps the next poll from returning at once.
    if (polled[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake.get(), &count, sizeof(count));
    }
    // A fresh time, as the poll may have slept.
    const auto now = Clock::now();
    std::size_t at = 2;
    for (auto& connection : connections) {
      for (const int side : {link::kClientSide, link::kRobotSide}) {
        connection->OnEvents(side, polled[at++].revents, policy, now, counters);
      }
    }
    if (polled[1].revents & POLLIN) Accept(policy.black_hole, now);
  }

  link::LinkPolicy Policy(const Faults& in_force, TimePoint now) {
    link::LinkPolicy policy;
    policy.black_hole = in_force.black_hole;
    policy.random = &random;
    for (const int d : {link::kToRobot, link::kToClient}) {
      const auto& fault = in_force.directions[d];
      auto& rule = policy.directions[d];
      rule.stalled = fault.stalled;
      rule.delay = fault.delay;
      rule.jitter = fault.jitter;
      // A bucket is reset, full, only when its rate changes, so an unchanged limit keeps its
      // tokens across turns.
      if (buckets[d].rate() != fault.bandwidth) buckets[d].SetRate(fault.bandwidth, now);
      // A null bucket means this direction has no bandwidth limit.
      rule.bucket = fault.bandwidth != 0 ? &buckets[d] : nullptr;
    }
    return policy;
  }

  // Polls until something happens or `until`.
  static void Wait(std::vector<pollfd>& polled, TimePoint until) {
    timespec timeout{};
    timespec* limit = nullptr;
    if (until != kForever) {
      // Clamped at zero so a deadline already past polls without blocking; e.g. 1.25 s left gives
      // 1 s and 250000000 ns.
      const auto left = std::max(until - Clock::now(), Clock::duration::zero());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timeout.tv_sec = static_cast<time_t>(seconds.count());
      timeout.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
      limit = &timeout;
    }
    // EINTR counts as an empty wakeup; any other error ends the loop through Run.
    if (::ppoll(polled.data(), polled.size(), limit, nullptr) < 0 && errno != EINTR) {
      throw std::runtime_error("poll: " + ErrorText(errno));
    }
  }

  void Accept(bool in_black_hole, TimePoint now) {
    // Bounded so that a burst of connections cannot hold up pumping the open ones.
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      link::UniqueFd client(
          ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client.valid()) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        // These errors concern one connection only, so accepting goes on.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        spdlog::warn("the link proxy on port {} cannot accept: {}", port, ErrorText(error));
        // Any other error, such as running out of descriptors, pauses accepting instead of polling
        // a listener that stays readable.
        accept_paused_until = now + kAcceptPause;
        return;
      }
      // Over kMaxConnections the client is reset and counted as refused, not accepted.
      if (connections.size() >= kMaxConnections) {
        client.Abort();
        ++counters.refused;
        continue;
      }
      ++counters.accepted;
      ++counters.open;
      SetNoDelay(client.get());
      link::UniqueFd robot;
      bool connecting = false;
      // In a black hole no robot connection is made, so the robot sees none.
      if (!in_black_hole) {
        robot = link::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // A non-blocking connect normally reports EINPROGRESS; only another error aborts the
        // client.
        const bool started =
            robot.valid() && (::connect(robot.get(), reinterpret_cast<const sockaddr*>(&target),
                                        sizeof(target)) == 0 ||
                              errno == EINPROGRESS);
        if (!started) {
          spdlog::debug("the link proxy cannot reach {}: {}", target_text, ErrorText(errno));
          client.Abort();
          ++counters.reset;
          // Undoes the open count taken above, since this client never becomes a connection.
          --counters.open;
          continue;
        }
        connecting = true;  // completion (or failure) shows as writable
        SetNoDelay(robot.get());
      }
      connections.push_back(std::make_unique<link::LinkConnection>(
          std::move(client), std::move(robot), connecting, kMaxHeldBytes));
    }
  }
};

LinkProxy::LinkProxy(std::string target_host, std::uint16_t target_port, std::string listen_host,
                     std::uint16_t listen_port)
    : impl_(std::make_unique<Impl>()) {
  // Both addresses are parsed before any socket exists, so a bad host throws with nothing to
  // close.
  impl_->target = Address(target_host, target_port);
  impl_->target_text = target_host + ":" + std::to_string(target_port);
  auto address = Address(listen_host, listen_port);
  const std::string where = listen_host + ":" + std::to_string(listen_port);
  const auto fail = [&](const char* call) {
    throw std::runtime_error("cannot listen on " + where + ": " + call + ": " + ErrorText(errno));
  };
  impl_->listener =
      link::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl_->listener.valid()) fail("socket");
  const int on = 1;
  ::setsockopt(impl_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    fail("bind");
  }
  if (::listen(impl_->listener.get(), static_cast<int>(kMaxConnections)) != 0) fail("listen");
  socklen_t length = sizeof(address);
  // With listen_port 0 the kernel chose the port; getsockname reads it back so port() is right
  // once the constructor returns.
  if (::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->wake = link::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl_->wake.valid()) fail("eventfd");
  // The thread holds a raw Impl pointer; impl_ outlives it because the destructor joins first.
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

LinkProxy::~LinkProxy() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock so that Take sees it; Wake then ends a blocking poll, and join returns
    // before Impl and its descriptors are destroyed.
    impl_->stopping = true;
  }
  impl_->Wake();
  impl_->thread.join();
}

std::uint16_t LinkProxy::port() const { return impl_->port; }

void LinkProxy::SetDelay(std::chrono::milliseconds delay, std::chrono::milliseconds jitter,
                         Direction direction, std::chrono::milliseconds duration) {
  // Every argument is checked before Apply, so an invalid call changes nothing.
  const auto checked_delay = Checked(delay, "the delay");
  const auto checked_jitter = Checked(jitter, "the jitter");
  Checked(duration, "the duration");
  impl_->Apply([&](TimePoint now) {
    for (const int d : Indexes(direction)) {
      auto& fault = impl_->faults.directions[d];
      fault.delay = checked_delay;
      fault.jitter = checked_jitter;
      fault.delay_until = Until(duration, now);
    }
  });
}

void LinkProxy::Seed(std::uint64_t seed) {
  impl_->Apply([&](TimePoint) { impl_->seed = seed; });
}

void LinkProxy::Stall(Direction direction, std::chrono::milliseconds duration) {
  Checked(duration, "the duration");
  impl_->Apply([&](TimePoint now) {
    for (const int d : Indexes(direction)) {
      impl_->faults.directions[d].stalled = true;
      impl_->faults.directions[d].stall_until = Until(duration, now);
    }
  });
}

void LinkProxy::Resume(Direction direction) {
  impl_->Apply([&](TimePoint) {
    for (const int d : Indexes(direction)) {
      impl_->faults.directions[d].stalled = false;
      // Clearing the expiry as well keeps a stall that was timed from expiring later.
      impl_->faults.directions[d].stall_until = kForever;
    }
  });
}

void LinkProxy::Reset() {
  // Only counts the call; the thread compares counts in Enforce and aborts.
  impl_->Apply([&](TimePoint) { ++impl_->resets; });
}

void LinkProxy::BlackHole(std::chrono::milliseconds duration) {
  Checked(duration, "the duration");
  impl_->Apply([&](TimePoint now) {
    impl_->faults.black_hole = true;
    impl_->faults.black_hole_until = Until(duration, now);
  });
}

void LinkProxy::LimitBandwidth(std::uint64_t bytes_per_second, Direction direction,
                               std::chrono::milliseconds duration) {
  Checked(duration, "the duration");
  impl_->Apply([&](TimePoint now) {
    for (const int d : Indexes(direction)) {
      impl_->faults.directions[d].bandwidth = bytes_per_second;
      // A rate of 0 needs no expiry, so Expire has nothing pending for it.
      impl_->faults.directions[d].bandwidth_until =
          bytes_per_second == 0 ? kForever : Until(duration, now);
    }
  });
}

void LinkProxy::Heal() {
  // Enforce then sees the black hole end and the delay shrink, so tainted connections are reset
  // and queued bytes come forward.
  impl_->Apply([&](TimePoint) { impl_->faults = Faults{}; });
}

LinkProxy::Stats LinkProxy::stats() const {
  // Per-direction counters are indexed by kToRobot and kToClient.
  const auto& c = impl_->counters;
  Stats stats;
  stats.accepted = c.accepted;
  stats.refused = c.refused;
  stats.open = c.open;
  stats.reset = c.reset;
  stats.forwarded_to_robot = c.forwarded[link::kToRobot];
  stats.forwarded_to_client = c.forwarded[link::kToClient];
  stats.discarded_to_robot = c.discarded[link::kToRobot];
  stats.discarded_to_client = c.discarded[link::kToClient];
  stats.held_to_robot = c.held[link::kToRobot];
  stats.held_to_client = c.held[link::kToClient];
  return stats;
}

}  // namespace korvo::sim
