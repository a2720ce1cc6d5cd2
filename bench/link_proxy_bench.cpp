// What korvo-link's proxy costs and how closely it keeps its faults, between loopback sockets:
// the throughput of one connection straight and through the proxy, the round trip of one byte
// straight, through the proxy and under a delay, and the rate it lets through under bandwidth
// limits. Every run is bounded in bytes and time.
//
//   link_proxy_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "sim/link/link_proxy.hpp"
#include "sim/link/unique_fd.hpp"

namespace {

using korvo::sim::LinkProxy;
using korvo::sim::link::UniqueFd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

void NoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// A listener on 127.0.0.1 that stands in for the robot, and its port.
struct Robot {
  UniqueFd listener{::socket(AF_INET, SOCK_STREAM, 0)};
  std::uint16_t port = 0;

  Robot() {
    auto address = Loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
  }

  UniqueFd Accept() const {
    UniqueFd fd(::accept(listener.get(), nullptr, nullptr));
    NoDelay(fd.get());
    return fd;
  }
};

UniqueFd Connect(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const auto address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot connect");
  }
  NoDelay(fd.get());
  return fd;
}

// Sends `bytes` (or what `limit` allows) while another thread reads at the robot, and returns the
// bytes a second that arrived, from the first write to the last byte read.
double Throughput(std::uint16_t port, const Robot& robot, std::uint64_t bytes,
                  std::chrono::milliseconds limit) {
  auto client = Connect(port);
  auto far = robot.Accept();
  std::uint64_t received = 0;
  Clock::time_point last{};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<char> buffer(256 * 1024);
    while (true) {
      const ssize_t n = ::recv(far.get(), buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received += static_cast<std::uint64_t>(n);
      last = Clock::now();
    }
    done = true;
  });
  const std::vector<char> chunk(64 * 1024, 'x');
  const auto start = Clock::now();
  std::uint64_t sent = 0;
  while (sent < bytes && Clock::now() - start < limit) {
    const ssize_t n = ::send(client.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::uint64_t>(n);
  }
  // The end of the stream follows the data through the proxy; past the limit, the reader stops.
  ::shutdown(client.get(), SHUT_WR);
  while (!done && Clock::now() - start < 2 * limit) std::this_thread::sleep_for(1ms);
  ::shutdown(far.get(), SHUT_RDWR);
  reader.join();
  const double seconds = std::chrono::duration<double>(last - start).count();
  return seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
}

// The median round trip of one byte, in milliseconds, over `rounds`.
double RoundTrip(std::uint16_t port, const Robot& robot, int rounds) {
  auto client = Connect(port);
  auto far = robot.Accept();
  std::vector<double> times;
  char byte = 'p';
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (::send(client.get(), &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(far.get(), &byte, 1, 0) != 1 ||
        ::send(far.get(), &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(client.get(), &byte, 1, 0) != 1) {
      throw std::runtime_error("the round trip broke off");
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return korvo::bench::Median(times);
}

}  // namespace

int main() {
  Robot robot;
  constexpr std::uint64_t kBulk = 512ull << 20;
  std::printf("%-40s %14s\n", "one connection, one way", "MB/s");
  std::printf("%-40s %14.0f\n", "straight", Throughput(robot.port, robot, kBulk, 3s) / 1e6);
  {
    LinkProxy proxy("127.0.0.1", robot.port);
    std::printf("%-40s %14.0f\n", "through the proxy",
                Throughput(proxy.port(), robot, kBulk, 3s) / 1e6);
  }

  std::printf("\n%-40s %14s\n", "round trip of one byte", "median ms");
  std::printf("%-40s %14.3f\n", "straight", RoundTrip(robot.port, robot, 2000));
  {
    LinkProxy proxy("127.0.0.1", robot.port);
    std::printf("%-40s %14.3f\n", "through the proxy", RoundTrip(proxy.port(), robot, 2000));
    proxy.SetDelay(5ms);
    std::printf("%-40s %14.3f\n", "delay 5 ms each way (10 ms expected)",
                RoundTrip(proxy.port(), robot, 100));
    proxy.SetDelay(5ms, 2ms);
    std::printf("%-40s %14.3f\n", "delay 5 ms, jitter 2 ms each way",
                RoundTrip(proxy.port(), robot, 100));
  }

  std::printf("\n%-40s %14s %10s\n", "bandwidth limit", "achieved B/s", "ratio");
  for (const std::uint64_t rate : {100'000ull, 1'000'000ull, 10'000'000ull, 100'000'000ull}) {
    LinkProxy proxy("127.0.0.1", robot.port);
    proxy.LimitBandwidth(rate);
    // About two seconds' worth; the first burst (20 ms) comes free.
    const double achieved = Throughput(proxy.port(), robot, rate * 2, 4s);
    std::printf("%-40llu %14.0f %10.3f\n", static_cast<unsigned long long>(rate), achieved,
                achieved / static_cast<double>(rate));
  }
  return 0;
}
