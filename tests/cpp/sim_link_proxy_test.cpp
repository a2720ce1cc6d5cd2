// korvo-link's proxy between plain loopback TCP sockets of the test's own: the test holds both
// ends of each proxied connection, the client's and the robot's (accepted from a listener that
// stands in for the robot), and drives them from one thread with non-blocking I/O.
#include "sim/link/link_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "eventually.hpp"
#include "sim/link/unique_fd.hpp"

namespace korvo::sim {
namespace {

using namespace std::chrono_literals;
using link::UniqueFd;
using test::Eventually;
using test::PrintTo;
using Direction = LinkProxy::Direction;
using Clock = std::chrono::steady_clock;

// Only bounds a broken run: every wait ends as soon as its condition holds.
constexpr auto kDeadline = 30s;

// The byte at `offset` of every stream the tests send: a stream that arrives reordered, cut or
// doubled fails the check at the first wrong offset.
char PatternByte(std::uint64_t offset) {
  return static_cast<char>((offset * 131 + offset / 7919) & 0xff);
}

std::string Pattern(std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(offset + i);
  return bytes;
}

// The offset of the first byte of `bytes` (starting at `offset` of the stream) that is not the
// pattern's, or nothing.
std::optional<std::uint64_t> FirstWrong(const std::string& bytes, std::uint64_t offset = 0) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != PatternByte(offset + i)) return offset + i;
  }
  return std::nullopt;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A listener on 127.0.0.1 that stands in for the robot.
UniqueFd Listen() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  auto address = Loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return fd;
}

bool Readable(int fd, std::chrono::milliseconds timeout) {
  pollfd polled{fd, POLLIN, 0};
  return ::poll(&polled, 1, static_cast<int>(timeout.count())) > 0;
}

// A non-blocking connection to 127.0.0.1:port, connected (or refused) when it returns.
UniqueFd Connect(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const auto address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot connect to the proxy");
  }
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
  return fd;
}

// The next connection the robot's listener gets, or an invalid one when none comes in time.
UniqueFd Accept(int listener, std::chrono::milliseconds timeout = kDeadline) {
  if (!Readable(listener, timeout)) return UniqueFd();
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK));
}

// One connection through the proxy, both ends.
struct Pair {
  UniqueFd client;
  UniqueFd robot;
};

Pair Open(const LinkProxy& proxy, int listener) {
  Pair pair;
  pair.client = Connect(proxy.port());
  pair.robot = Accept(listener);
  if (!pair.robot.valid()) throw std::runtime_error("the proxy did not connect to the robot");
  return pair;
}

// Whether nothing can be read from `fd` now.
bool NothingToRead(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// Reads `size` bytes from `fd`, or what came before the deadline or the stream's end.
std::string Receive(int fd, std::size_t size) {
  std::string got;
  std::vector<char> buffer(64 * 1024);
  const auto deadline = Clock::now() + kDeadline;
  while (got.size() < size && Clock::now() < deadline) {
    if (!Readable(fd, 100ms)) continue;
    const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), size - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// Sends `size` bytes of the pattern from `from` while reading at `to`, until all arrived or the
// deadline; returns what arrived.
std::string Transfer(int from, int to, std::size_t size) {
  std::string got;
  std::size_t sent = 0;
  std::vector<char> buffer(64 * 1024);
  const auto deadline = Clock::now() + kDeadline;
  while (got.size() < size && Clock::now() < deadline) {
    if (sent < size) {
      const auto piece = Pattern(sent, std::min<std::size_t>(16 * 1024, size - sent));
      const ssize_t n = ::send(from, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (!Readable(to, sent < size ? 1ms : 100ms)) continue;
    const ssize_t n = ::recv(to, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) break;
    if (n > 0) got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// Writes the pattern to non-blocking `fd` until its buffers stay full: once a write would block,
// for half a second of no room at a time, or until `limit` is written. Returns the bytes written.
std::uint64_t FillUntilBlocked(int fd, std::uint64_t limit, bool* blocked) {
  std::uint64_t sent = 0;
  *blocked = false;
  while (sent < limit) {
    const auto piece = Pattern(sent, 64 * 1024);
    const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN) break;
    *blocked = true;
    pollfd polled{fd, POLLOUT, 0};
    if (::poll(&polled, 1, 500) == 0) break;  // still full
  }
  return sent;
}

// How a stream ended at `fd`: 0 for an orderly end, the error (ECONNRESET) for an abrupt one,
// -1 when it did not end before the deadline. What was still to read is discarded.
int EndOf(int fd) {
  char buffer[4096];
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    if (!Readable(fd, 100ms)) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0 && errno != EAGAIN) return errno;
  }
  return -1;
}

bool Closed(int fd) {
  const int end = EndOf(fd);
  return end == 0 || end == ECONNRESET;
}

// The socket ends of a direction: who sends and who receives.
int Sender(const Pair& pair, Direction direction) {
  return direction == Direction::kToRobot ? pair.client.get() : pair.robot.get();
}
int Receiver(const Pair& pair, Direction direction) {
  return direction == Direction::kToRobot ? pair.robot.get() : pair.client.get();
}
std::uint64_t Forwarded(const LinkProxy::Stats& stats, Direction direction) {
  return direction == Direction::kToRobot ? stats.forwarded_to_robot : stats.forwarded_to_client;
}

class LinkProxyTest : public ::testing::Test {
 protected:
  UniqueFd robot_ = Listen();
  LinkProxy proxy_{"127.0.0.1", PortOf(robot_.get())};
};

TEST_F(LinkProxyTest, BytesPassUnchangedBothWaysInOrder) {
  auto pair = Open(proxy_, robot_.get());
  constexpr std::size_t kSize = 3 << 20;
  const auto to_robot = Transfer(pair.client.get(), pair.robot.get(), kSize);
  ASSERT_EQ(to_robot.size(), kSize);
  EXPECT_EQ(FirstWrong(to_robot), std::nullopt);
  const auto to_client = Transfer(pair.robot.get(), pair.client.get(), kSize);
  ASSERT_EQ(to_client.size(), kSize);
  EXPECT_EQ(FirstWrong(to_client), std::nullopt);

  // The proxy counts a write after it returns: the bytes may arrive first.
  EXPECT_TRUE(Eventually([&] {
    const auto stats = proxy_.stats();
    return stats.forwarded_to_robot == kSize && stats.forwarded_to_client == kSize;
  }));
  const auto stats = proxy_.stats();
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(stats.open, 1u);
  EXPECT_EQ(stats.discarded_to_robot + stats.discarded_to_client + stats.reset, 0u);
}

struct DirectionCase {
  const char* name;
  Direction direction;
};

const DirectionCase kDirections[] = {
    {"to_robot", Direction::kToRobot},
    {"to_client", Direction::kToClient},
};

class LinkProxyDirectionTest : public LinkProxyTest,
                               public ::testing::WithParamInterface<DirectionCase> {};

INSTANTIATE_TEST_SUITE_P(Directions, LinkProxyDirectionTest, ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LinkProxyDirectionTest, DelayWithJitterKeepsTheStreamInOrder) {
  const auto direction = GetParam().direction;
  proxy_.Seed(7);
  proxy_.SetDelay(3ms, 3ms, direction);  // chunks drawn up to 3 ms apart: many would overtake
  auto pair = Open(proxy_, robot_.get());
  // Many small writes, so that the proxy reads many chunks and gives each its own time.
  std::string got;
  constexpr std::size_t kPieces = 300;
  constexpr std::size_t kPiece = 100;
  for (std::size_t i = 0; i < kPieces; ++i) {
    const auto piece = Pattern(i * kPiece, kPiece);
    ASSERT_EQ(::send(Sender(pair, direction), piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kPiece));
    std::this_thread::sleep_for(200us);
  }
  got = Receive(Receiver(pair, direction), kPieces * kPiece);
  ASSERT_EQ(got.size(), kPieces * kPiece);
  EXPECT_EQ(FirstWrong(got), std::nullopt);
}

TEST_P(LinkProxyDirectionTest, StallBlocksTheSenderAndLosesNothing) {
  const auto direction = GetParam().direction;
  auto pair = Open(proxy_, robot_.get());
  proxy_.Stall(direction);

  bool blocked = false;
  const auto sent = FillUntilBlocked(Sender(pair, direction), 256u << 20, &blocked);
  EXPECT_TRUE(blocked) << "the sender wrote " << sent << " bytes without ever blocking";
  EXPECT_TRUE(NothingToRead(Receiver(pair, direction)));
  EXPECT_EQ(Forwarded(proxy_.stats(), direction), 0u);

  // The other direction still flows.
  const auto other = direction == Direction::kToRobot ? Direction::kToClient : Direction::kToRobot;
  const auto reply = Transfer(Sender(pair, other), Receiver(pair, other), 1000);
  EXPECT_EQ(reply.size(), 1000u);

  proxy_.Resume(direction);
  const auto got = Receive(Receiver(pair, direction), sent);
  ASSERT_EQ(got.size(), sent);
  EXPECT_EQ(FirstWrong(got), std::nullopt);
  EXPECT_TRUE(NothingToRead(Receiver(pair, direction)));  // nothing more than was sent
}

TEST_P(LinkProxyDirectionTest, AReceiverThatDoesNotReadBlocksTheSenderWithinBoundedMemory) {
  const auto direction = GetParam().direction;
  auto pair = Open(proxy_, robot_.get());
  // The receiver reads nothing: the proxy holds at most kMaxHeldBytes beyond the kernel's
  // buffers (tens of MiB at most here), then stops reading.
  bool blocked = false;
  const auto sent = FillUntilBlocked(Sender(pair, direction), 256u << 20, &blocked);
  EXPECT_TRUE(blocked) << "the sender wrote " << sent << " bytes without ever blocking";
  EXPECT_LT(sent, 256u << 20);
  const auto stats = proxy_.stats();
  EXPECT_LE(direction == Direction::kToRobot ? stats.held_to_robot : stats.held_to_client,
            LinkProxy::kMaxHeldBytes);

  const auto got = Receive(Receiver(pair, direction), sent);
  ASSERT_EQ(got.size(), sent);
  EXPECT_EQ(FirstWrong(got), std::nullopt);
  EXPECT_TRUE(Eventually([&] { return Forwarded(proxy_.stats(), direction) == sent; }));
}

TEST_F(LinkProxyTest, ResetClosesBothSidesAndNewConnectionsPass) {
  auto pair = Open(proxy_, robot_.get());
  ASSERT_EQ(Transfer(pair.client.get(), pair.robot.get(), 1000).size(), 1000u);
  proxy_.Reset();
  EXPECT_EQ(EndOf(pair.client.get()), ECONNRESET);
  EXPECT_EQ(EndOf(pair.robot.get()), ECONNRESET);
  auto stats = proxy_.stats();
  EXPECT_EQ(stats.reset, 1u);
  EXPECT_EQ(stats.open, 0u);

  auto again = Open(proxy_, robot_.get());
  EXPECT_EQ(FirstWrong(Transfer(again.client.get(), again.robot.get(), 100'000)), std::nullopt);
  EXPECT_EQ(Transfer(again.robot.get(), again.client.get(), 100'000).size(), 100'000u);
  stats = proxy_.stats();
  EXPECT_EQ(stats.accepted, 2u);
  EXPECT_EQ(stats.open, 1u);
}

TEST_F(LinkProxyTest, BlackHoleSwallowsThenResetsWhatLostData) {
  auto lossy = Open(proxy_, robot_.get());
  auto idle = Open(proxy_, robot_.get());
  proxy_.BlackHole();

  const auto to_robot = Pattern(0, 1000);
  const auto to_client = Pattern(0, 700);
  ASSERT_EQ(::send(lossy.client.get(), to_robot.data(), to_robot.size(), MSG_NOSIGNAL), 1000);
  ASSERT_EQ(::send(lossy.robot.get(), to_client.data(), to_client.size(), MSG_NOSIGNAL), 700);
  // A connection made in the black hole is accepted, and swallowed: the robot never sees it.
  auto swallowed = Connect(proxy_.port());
  ASSERT_EQ(::send(swallowed.get(), to_robot.data(), 300, MSG_NOSIGNAL), 300);
  ASSERT_TRUE(Eventually([&] {
    const auto stats = proxy_.stats();
    return stats.discarded_to_robot == 1300 && stats.discarded_to_client == 700;
  }));
  EXPECT_TRUE(NothingToRead(lossy.robot.get()));
  EXPECT_TRUE(NothingToRead(lossy.client.get()));
  EXPECT_FALSE(Readable(robot_.get(), 0ms)) << "a connection made in the black hole reached "
                                               "the robot";
  EXPECT_EQ(proxy_.stats().accepted, 3u);

  proxy_.Heal();
  EXPECT_EQ(EndOf(lossy.client.get()), ECONNRESET);
  EXPECT_EQ(EndOf(lossy.robot.get()), ECONNRESET);
  EXPECT_EQ(EndOf(swallowed.get()), ECONNRESET);
  EXPECT_EQ(proxy_.stats().reset, 2u);
  // A connection that lost nothing goes on, and new ones pass.
  EXPECT_EQ(FirstWrong(Transfer(idle.client.get(), idle.robot.get(), 5000)), std::nullopt);
  EXPECT_EQ(Transfer(idle.robot.get(), idle.client.get(), 5000).size(), 5000u);
  auto after = Open(proxy_, robot_.get());
  EXPECT_EQ(Transfer(after.client.get(), after.robot.get(), 5000).size(), 5000u);
}

TEST_F(LinkProxyTest, BandwidthLimitForwardsEverythingAndCountsIt) {
  proxy_.LimitBandwidth(2'000'000);
  auto pair = Open(proxy_, robot_.get());
  constexpr std::size_t kSize = 300'000;
  const auto to_robot = Transfer(pair.client.get(), pair.robot.get(), kSize);
  const auto to_client = Transfer(pair.robot.get(), pair.client.get(), kSize);
  ASSERT_EQ(to_robot.size(), kSize);
  ASSERT_EQ(to_client.size(), kSize);
  EXPECT_EQ(FirstWrong(to_robot), std::nullopt);
  EXPECT_EQ(FirstWrong(to_client), std::nullopt);
  EXPECT_TRUE(Eventually([&] {
    const auto stats = proxy_.stats();
    return stats.forwarded_to_robot == kSize && stats.forwarded_to_client == kSize;
  }));
}

TEST_F(LinkProxyTest, HealingDeliversWhatADelayHeldBack) {
  auto pair = Open(proxy_, robot_.get());
  proxy_.SetDelay(1h);  // beyond the deadline of every wait here
  ASSERT_EQ(::send(pair.client.get(), "held", 4, MSG_NOSIGNAL), 4);
  ASSERT_EQ(::send(pair.robot.get(), "back", 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(Eventually([&] {
    const auto stats = proxy_.stats();
    return stats.held_to_robot == 4 && stats.held_to_client == 4;
  }));
  proxy_.SetDelay(2h);  // a longer delay is for what comes next
  proxy_.Heal();
  EXPECT_EQ(Receive(pair.robot.get(), 4), "held");
  EXPECT_EQ(Receive(pair.client.get(), 4), "back");
  EXPECT_TRUE(Eventually([&] {
    const auto stats = proxy_.stats();
    return stats.held_to_robot == 0 && stats.held_to_client == 0;
  }));
}

// Faults given a duration clear themselves: at 1 byte a second, or stalled for good, these
// transfers would outlast the deadline.
TEST_F(LinkProxyTest, FaultsWithADurationClearThemselves) {
  auto pair = Open(proxy_, robot_.get());
  proxy_.LimitBandwidth(1, Direction::kToRobot, 50ms);
  EXPECT_EQ(Transfer(pair.client.get(), pair.robot.get(), 20'000).size(), 20'000u);
  proxy_.Stall(Direction::kToClient, 50ms);
  EXPECT_EQ(Transfer(pair.robot.get(), pair.client.get(), 20'000).size(), 20'000u);
  proxy_.SetDelay(1h, 0ms, Direction::kBoth, 50ms);
  proxy_.BlackHole(50ms);
  // Each connection made in the black hole is reset when it ends; one after it passes.
  std::optional<Pair> passing;
  EXPECT_TRUE(Eventually(
      [&] {
        auto client = Connect(proxy_.port());
        auto robot = Accept(robot_.get(), 200ms);
        if (robot.valid()) passing = Pair{std::move(client), std::move(robot)};
        return passing.has_value();
      },
      kDeadline));
  ASSERT_TRUE(passing);
  EXPECT_EQ(Transfer(passing->client.get(), passing->robot.get(), 1000).size(), 1000u);
}

TEST_F(LinkProxyTest, EndOfStreamPassesOnAfterTheQueuedDataBothWays) {
  proxy_.SetDelay(20ms);  // the end arrives while data is still queued
  auto pair = Open(proxy_, robot_.get());
  const auto data = Pattern(0, 50'000);
  ASSERT_EQ(::send(pair.client.get(), data.data(), data.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(data.size()));
  ASSERT_EQ(::shutdown(pair.client.get(), SHUT_WR), 0);
  const auto got = Receive(pair.robot.get(), data.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(EndOf(pair.robot.get()), 0);
  // Half closed: the robot's side still answers, then ends too.
  ASSERT_EQ(::send(pair.robot.get(), data.data(), 1000, MSG_NOSIGNAL), 1000);
  ASSERT_EQ(::shutdown(pair.robot.get(), SHUT_WR), 0);
  EXPECT_EQ(Receive(pair.client.get(), 1000), data.substr(0, 1000));
  EXPECT_EQ(EndOf(pair.client.get()), 0);
  EXPECT_TRUE(Eventually([&] { return proxy_.stats().open == 0; }));
  EXPECT_EQ(proxy_.stats().reset, 0u);
}

TEST_F(LinkProxyTest, APeerResetResetsTheOtherSide) {
  auto pair = Open(proxy_, robot_.get());
  pair.robot.Abort();
  EXPECT_EQ(EndOf(pair.client.get()), ECONNRESET);
  EXPECT_TRUE(Eventually([&] { return proxy_.stats().open == 0; }));
  EXPECT_EQ(proxy_.stats().reset, 1u);
}

TEST(LinkProxy, AnUnreachableRobotResetsTheClient) {
  std::uint16_t closed_port = 0;
  {
    auto unused = Listen();
    closed_port = PortOf(unused.get());
  }
  LinkProxy proxy("127.0.0.1", closed_port);
  auto client = Connect(proxy.port());
  EXPECT_EQ(EndOf(client.get()), ECONNRESET);
  EXPECT_TRUE(Eventually([&] { return proxy.stats().reset == 1; }));
  EXPECT_EQ(proxy.stats().open, 0u);
}

TEST_F(LinkProxyTest, ConnectionsBeyondTheLimitAreRefused) {
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < LinkProxy::kMaxConnections; ++i) {
    pairs.push_back(Open(proxy_, robot_.get()));
  }
  auto refused = Connect(proxy_.port());
  EXPECT_TRUE(Closed(refused.get()));
  EXPECT_TRUE(Eventually([&] { return proxy_.stats().refused == 1; }));
  EXPECT_EQ(proxy_.stats().open, LinkProxy::kMaxConnections);
  // Every one of them still works, and a place freed is taken again.
  EXPECT_EQ(Transfer(pairs.back().client.get(), pairs.back().robot.get(), 100).size(), 100u);
  pairs.front().client.Abort();
  EXPECT_TRUE(Eventually([&] { return proxy_.stats().open == LinkProxy::kMaxConnections - 1; }));
  auto next = Open(proxy_, robot_.get());
  EXPECT_EQ(Transfer(next.client.get(), next.robot.get(), 100).size(), 100u);
}

TEST(LinkProxy, DestructionWithOpenConnectionsAndQueuedDataJoinsAndClosesThem) {
  auto robot = Listen();
  std::vector<Pair> pairs;
  {
    LinkProxy proxy("127.0.0.1", PortOf(robot.get()));
    for (int i = 0; i < 3; ++i) pairs.push_back(Open(proxy, robot.get()));
    proxy.SetDelay(1h);  // what is read stays queued
    const auto data = Pattern(0, 10'000);
    ASSERT_EQ(::send(pairs[0].client.get(), data.data(), data.size(), MSG_NOSIGNAL), 10'000);
    ASSERT_TRUE(Eventually([&] { return proxy.stats().held_to_robot == 10'000; }));
  }
  for (const auto& pair : pairs) {
    EXPECT_TRUE(Closed(pair.client.get()));
    EXPECT_TRUE(Closed(pair.robot.get()));
  }
}

struct RefusedArgumentCase {
  const char* name;
  void (*call)(LinkProxy&);
  const char* message;
};

const RefusedArgumentCase kRefusedArguments[] = {
    {"negative_delay", [](LinkProxy& p) { p.SetDelay(-1ms); },
     "the delay must be from 0 to 86400000 ms, not -1 ms"},
    {"jitter_beyond_a_day", [](LinkProxy& p) { p.SetDelay(0ms, 86'400'001ms); },
     "the jitter must be from 0 to 86400000 ms, not 86400001 ms"},
    {"negative_stall", [](LinkProxy& p) { p.Stall(Direction::kBoth, -5ms); },
     "the duration must be from 0 to 86400000 ms, not -5 ms"},
    {"black_hole_beyond_a_day", [](LinkProxy& p) { p.BlackHole(25h); },
     "the duration must be from 0 to 86400000 ms, not 90000000 ms"},
    {"negative_bandwidth_duration",
     [](LinkProxy& p) { p.LimitBandwidth(10, Direction::kToRobot, -1ms); },
     "the duration must be from 0 to 86400000 ms, not -1 ms"},
};

class LinkProxyRefusedArgumentTest : public ::testing::TestWithParam<RefusedArgumentCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, LinkProxyRefusedArgumentTest,
                         ::testing::ValuesIn(kRefusedArguments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LinkProxyRefusedArgumentTest, ThrowsInvalidArgumentWithItsText) {
  auto robot = Listen();
  LinkProxy proxy("127.0.0.1", PortOf(robot.get()));
  try {
    GetParam().call(proxy);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

TEST(LinkProxy, RefusesHostsThatAreNotIpv4AndPortsItCannotListenOn) {
  try {
    LinkProxy proxy("robot.example", 7447);
    FAIL() << "took a host name";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "not an IPv4 address: 'robot.example'");
  }
  auto taken = Listen();
  const auto port = PortOf(taken.get());
  try {
    LinkProxy proxy("127.0.0.1", 7447, "127.0.0.1", port);
    FAIL() << "listened on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                         ": bind: Address already in use");
  }
  LinkProxy on_localhost("127.0.0.1", 7447, "localhost");
  EXPECT_NE(on_localhost.port(), 0);
}

}  // namespace
}  // namespace korvo::sim
