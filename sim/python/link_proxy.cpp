// The class LinkProxy: korvo-link's fault injector in front of a simulator (or a robot), for tests
// in Python. Times are seconds; directions are "to-robot", "to-client" or "both".
#include "bind_sim.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/link/link_proxy.hpp"

namespace korvo::sim::python {

namespace {

using Direction = LinkProxy::Direction;

// Maps the three direction names of the Python API onto LinkProxy::Direction, handing FromName the
// table, the name and the label "direction" for its error text.
Direction DirectionFromName(const std::string& name) {
  return FromName<Direction>({{"to-robot", Direction::kToRobot},
                              {"to-client", Direction::kToClient},
                              {"both", Direction::kBoth}},
                             name, "direction");
}

// Converts a time in seconds from Python into whole milliseconds, rounded to nearest: 1.2345 s
// gives 1234.5, which std::llround rounds half away from zero to 1235 ms. The upper bound is
// LinkProxy::kMaxTime read in seconds, so every accepted value fits the result.
std::chrono::milliseconds Milliseconds(double seconds, const char* what) {
  const double limit = std::chrono::duration<double>(LinkProxy::kMaxTime).count();
  // NaN fails both comparisons, so only the isfinite test rejects it; positive infinity would also
  // be caught by the limit and negative infinity by the sign test.
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > limit) {
    std::ostringstream text;
    text << what << " must be a time from 0 to " << limit << " s, not " << seconds;
    // pybind11 raises py::value_error as Python ValueError, naming the argument, the allowed range
    // and the value given.
    throw py::value_error(text.str());
  }
  return std::chrono::milliseconds(std::llround(seconds * 1e3));
}

// Owns the LinkProxy behind the Python object. A null proxy_ means closed, and mutex_ guards it
// against close() from another thread. The port and both endpoint texts are fixed at construction,
// so port() and repr() still answer after close.
class PyLinkProxy {
 public:
  PyLinkProxy(int robot_port, const std::string& robot_host, int listen_port,
              const std::string& listen_host)
      : robot_(robot_host + ":" + std::to_string(robot_port)) {
    const auto target = InRange<std::uint16_t>(robot_port, 1, 65535, "robot_port");
    const auto listen = InRange<std::uint16_t>(listen_port, 0, 65535, "listen_port");
    proxy_ = std::make_unique<LinkProxy>(robot_host, target, listen_host, listen);
    listen_ = listen_host + ":" + std::to_string(proxy_->port());
    port_ = proxy_->port();
  }

  std::uint16_t port() const { return port_; }

  // Locks because close() may reset proxy_ on another thread.
  bool closed() {
    std::lock_guard lock(mutex_);
    return !proxy_;
  }

  // Stops its thread and closes every connection. Idempotent.
  void close() {
    // The GIL is released before the mutex is taken, so the guards unwind in reverse and mutex_ is
    // freed before the GIL is taken back. No thread ever holds mutex_ while waiting for the GIL.
    // Otherwise it would deadlock against closed() and repr(), which wait for mutex_ while holding
    // the GIL.
    py::gil_scoped_release release;
    std::lock_guard lock(mutex_);
    // Destroying the LinkProxy is all that stops it; a second call finds proxy_ null, and reset
    // does nothing.
    proxy_.reset();
  }

  // Runs `call` on the open proxy without the GIL: each call waits for the proxy's thread.
  template <typename Call>
  auto With(Call call) {
    // Same order as close(): the lock is freed before the GIL is reacquired, and a call blocked on
    // the proxy's thread lets other Python threads run.
    py::gil_scoped_release release;
    std::lock_guard lock(mutex_);
    // Thrown with the GIL released; pybind11 translates it to RuntimeError once the guards have
    // unwound.
    if (!proxy_) throw std::runtime_error("LinkProxy is closed");
    // The return type follows the call: void for the fault setters, Stats for stats().
    return call(*proxy_);
  }

  std::string repr() {
    std::lock_guard lock(mutex_);
    return "<korvosim.LinkProxy " + listen_ + " -> " + robot_ + (proxy_ ? "" : " (closed)") + ">";
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<LinkProxy> proxy_;
  std::uint16_t port_ = 0;
  std::string robot_;
  std::string listen_;
};

// Flattens the counters into name and value pairs for Python; std::map keeps them sorted by key
// rather than in the order written here.
std::map<std::string, std::uint64_t> StatsDict(const LinkProxy::Stats& stats) {
  return {{"accepted", stats.accepted},
          {"refused", stats.refused},
          {"open", stats.open},
          {"reset", stats.reset},
          {"forwarded_to_robot", stats.forwarded_to_robot},
          {"forwarded_to_client", stats.forwarded_to_client},
          {"discarded_to_robot", stats.discarded_to_robot},
          {"discarded_to_client", stats.discarded_to_client},
          {"held_to_robot", stats.held_to_robot},
          {"held_to_client", stats.held_to_client}};
}

}  // namespace

// Each binding below checks and converts all its arguments with the GIL held before With runs
// anything, so an argument that raises ValueError leaves the proxy's faults as they were.
void BindLinkProxy(py::module_& m) {
  py::class_<PyLinkProxy>(
      m, "LinkProxy",
      "A faulty link in front of a simulator or a robot: a TCP proxy on loopback that forwards "
      "each connection made to `port` to the robot's endpoint, and injects delay and jitter, "
      "stalls, resets, a black hole and a bandwidth limit on command. Point a client's "
      "connector configuration at `port` (korvosim.connector_config(proxy.port)). Each fault is "
      "in force when its call returns and applies to open and future connections; `seconds` of "
      "0 keeps it until it is cleared. At most 64 connections are open at once (more are "
      "reset), each holding at most 4 MiB per direction that it has read and not yet "
      "forwarded. Directions: 'to-robot', 'to-client', 'both'. Calls on a closed proxy raise "
      "RuntimeError; times beyond a day, negative or not finite raise ValueError.")
      .def(py::init<int, const std::string&, int, const std::string&>(), py::arg("robot_port"),
           py::arg("robot_host") = "127.0.0.1", py::arg("listen_port") = 0,
           py::arg("listen_host") = "127.0.0.1",
           "Listens on listen_host:listen_port (0: a free port) and forwards to "
           "robot_host:robot_port. Hosts are IPv4 addresses or 'localhost'. ValueError for a "
           "bad host or port, RuntimeError when it cannot listen.")
      .def_property_readonly("port", &PyLinkProxy::port, "The port clients connect to.")
      .def_property_readonly("closed", &PyLinkProxy::closed)
      .def(
          "set_delay",
          [](PyLinkProxy& self, double delay_s, double jitter_s, const std::string& direction,
             double seconds) {
            const auto delay = Milliseconds(delay_s, "delay_s");
            const auto jitter = Milliseconds(jitter_s, "jitter_s");
            const auto duration = Milliseconds(seconds, "seconds");
            const auto d = DirectionFromName(direction);
            // The lambda captures by reference, which holds because With calls it before
            // returning.
            self.With([&](LinkProxy& p) { p.SetDelay(delay, jitter, d, duration); });
          },
          py::arg("delay_s"), py::arg("jitter_s") = 0.0, py::arg("direction") = "both",
          py::arg("seconds") = 0.0,
          "Forwards each chunk read `delay_s` later, give or take a uniform random time of up "
          "to `jitter_s`, never before the chunk before it (the stream keeps its order), for "
          "`seconds`. set_delay(0) clears it; a shorter delay applies to what is queued too.")
      .def(
          "seed",
          [](PyLinkProxy& self, std::uint64_t n) { self.With([&](LinkProxy& p) { p.Seed(n); }); },
          py::arg("n"), "Seeds the jitter's random numbers, for runs that repeat.")
      .def(
          "stall",
          [](PyLinkProxy& self, const std::string& direction, double seconds) {
            const auto d = DirectionFromName(direction);
            const auto duration = Milliseconds(seconds, "seconds");
            self.With([&](LinkProxy& p) { p.Stall(d, duration); });
          },
          py::arg("direction") = "both", py::arg("seconds") = 0.0,
          "Stops reading from the sender and writing to the receiver of `direction`, as a peer "
          "that stops reading: the kernel's buffers fill and the sender blocks. Nothing is lost; "
          "it flows again after `seconds` or resume().")
      .def(
          "resume",
          [](PyLinkProxy& self, const std::string& direction) {
            const auto d = DirectionFromName(direction);
            self.With([&](LinkProxy& p) { p.Resume(d); });
          },
          py::arg("direction") = "both", "Ends the stall of `direction`.")
      .def(
          "reset", [](PyLinkProxy& self) { self.With([](LinkProxy& p) { p.Reset(); }); },
          "Resets every open connection, both sides (the peers see ECONNRESET); new "
          "connections pass as usual.")
      .def(
          "black_hole",
          [](PyLinkProxy& self, double seconds) {
            const auto duration = Milliseconds(seconds, "seconds");
            self.With([&](LinkProxy& p) { p.BlackHole(duration); });
          },
          py::arg("seconds"),
          "Swallows everything both ways for `seconds` (0: until heal()): the peers' writes "
          "succeed and nothing arrives; new connections are accepted and swallowed too. When "
          "it ends, the connections that lost data are reset (a byte stream with bytes taken "
          "out cannot go on) and new ones pass again.")
      .def(
          "limit_bandwidth",
          [](PyLinkProxy& self, std::uint64_t bytes_per_second, const std::string& direction,
             double seconds) {
            const auto d = DirectionFromName(direction);
            const auto duration = Milliseconds(seconds, "seconds");
            // bytes_per_second needs no check here: a negative Python int fails pybind11's
            // conversion to std::uint64_t with TypeError before the lambda runs.
            self.With([&](LinkProxy& p) { p.LimitBandwidth(bytes_per_second, d, duration); });
          },
          py::arg("bytes_per_second"), py::arg("direction") = "both", py::arg("seconds") = 0.0,
          "Forwards at most `bytes_per_second` in `direction`, all connections together, in "
          "bursts of 20 ms of traffic; 0 lifts the limit.")
      .def(
          "heal", [](PyLinkProxy& self) { self.With([](LinkProxy& p) { p.Heal(); }); },
          "Clears every fault: delay, stall, black hole (resetting the connections that lost "
          "data) and bandwidth limit.")
      .def(
          "stats",
          [](PyLinkProxy& self) {
            // The counters are read under the lock and without the GIL; the map is built after
            // With returns and the GIL is back.
            const auto stats = self.With([](LinkProxy& p) { return p.stats(); });
            return StatsDict(stats);
          },
          "Counters since the proxy started: connections 'accepted', 'refused' (beyond 64), "
          "'open' and 'reset' (closed abruptly by reset(), a black hole's end, a peer's error "
          "or a robot that cannot be reached); bytes 'forwarded_to_robot', "
          "'forwarded_to_client', 'discarded_to_robot', 'discarded_to_client' (swallowed "
          "by a black hole, or queued when their connection was reset), and "
          "'held_to_robot', 'held_to_client' (read and not yet forwarded).")
      .def("close", &PyLinkProxy::close, "Stops the proxy and closes every connection. Idempotent.")
      .def(
          "__enter__", [](PyLinkProxy& self) -> PyLinkProxy& { return self; },
          py::return_value_policy::reference)
      .def("__exit__", [](PyLinkProxy& self, const py::object&, const py::object&,
                          const py::object&) { self.close(); })
      .def("__repr__", &PyLinkProxy::repr);
}

}  // namespace korvo::sim::python
