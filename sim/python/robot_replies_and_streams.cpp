// What the robot's host does on the link: rules for the replies to chosen operations (refuse,
// drop, delay, corrupt), and paused, stopped or bursting streams.
#include "bind_sim.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "robot_handle.hpp"
#include "sim/core/sim_types.hpp"
#include "sim/host/robot_host.hpp"
#include "sim/host/states_faults.hpp"

namespace korvo::sim::python {

namespace {

// Maps 'vyr' or 'qel' to a Server through the table given to FromName.
Server ServerFromName(const std::string& name) {
  return FromName<Server>({{"vyr", Server::kVyr}, {"qel", Server::kQel}}, name, "server");
}

// The six accepted spellings of a reply action, each mapped to its ReplyAction.
ReplyAction ActionFromName(const std::string& name) {
  return FromName<ReplyAction>({{"normal", ReplyAction::kNormal},
                                {"refuse", ReplyAction::kRefuse},
                                {"drop", ReplyAction::kDrop},
                                {"delay", ReplyAction::kDelay},
                                {"corrupt", ReplyAction::kCorrupt},
                                {"wrong_op_code", ReplyAction::kWrongOpCode}},
                               name, "reply action");
}

// Maps 'states', 'basic' or 'extra' to a Stream.
Stream StreamFromName(const std::string& name) {
  return FromName<Stream>(
      {{"states", Stream::kStates}, {"basic", Stream::kBasic}, {"extra", Stream::kExtra}}, name,
      "stream");
}

// `seconds` in whole milliseconds; ValueError beyond [0, `most`].
std::chrono::milliseconds Milliseconds(double seconds, double most, const char* what) {
  // NaN and infinities fail the isfinite test before the range is checked. The limit in the
  // message is cut to whole seconds, so a `most` of 60.0 prints as 60.
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > most) {
    throw py::value_error(std::string(what) + " must be from 0 to " +
                          std::to_string(static_cast<long long>(most)) + " seconds");
  }
  // Rounds to the nearest millisecond: 1.2344 s gives 1234 ms, and 0.0004 s gives 0 ms.
  return std::chrono::milliseconds(std::llround(seconds * 1e3));
}

}  // namespace

void BindRobotRepliesAndStreams(py::class_<PyRobot>& cls) {
  cls.def(
         "set_reply_rule",
         [](const PyRobot& self, const std::string& server, int op_code, const std::string& action,
            int delay_ms, int count) {
           // Every argument is parsed and range-checked before Host is called, so a bad one raises
           // without touching the robot's reply rules.
           const Server s = ServerFromName(server);
           // The op_code must fit in 16 bits, from 0 to 65535.
           const auto code = InRange<std::uint16_t>(op_code, 0, UINT16_MAX, "op_code");
           const ReplyRule rule{
               ActionFromName(action),
               std::chrono::milliseconds(InRange<int>(delay_ms, 0, INT32_MAX, "delay_ms")), count};
           self.Host([&](RobotHost& h) { h.SetReplyRule(s, code, rule); });
         },
         py::arg("server"), py::arg("op_code"), py::arg("action"), py::arg("delay_ms") = 0,
         py::arg("count") = -1,
         "What `server` ('vyr' or 'qel') does with the replies to `op_code`: 'normal', "
         "'refuse', 'drop' (carried out, never answered), 'delay' (by delay_ms), 'corrupt' or "
         "'wrong_op_code', for the next `count` requests (negative: until cleared).")
      .def("clear_reply_rules",
           [](const PyRobot& self) { self.Host([](RobotHost& h) { h.ClearReplyRules(); }); })
      .def(
          "pause_stream",
          [](const PyRobot& self, const std::string& stream, bool paused) {
            // The stream name is parsed before Host is called, so an unknown stream raises without
            // pausing anything.
            const Stream s = StreamFromName(stream);
            self.Host([&](RobotHost& h) { h.PauseStream(s, paused); });
          },
          py::arg("stream"), py::arg("paused") = true,
          "Pauses (or resumes) the 'states', 'basic' or 'extra' stream.")
      .def(
          "stop_states",
          [](const PyRobot& self, double seconds) {
            // The upper bound is StatesFaults::kMaxStop's count divided by 1e3, which gives the
            // most seconds the caller may pass.
            const auto duration = Milliseconds(
                seconds, static_cast<double>(StatesFaults::kMaxStop.count()) / 1e3, "seconds");
            self.Host([&](RobotHost& h) { h.StopStates(duration); });
          },
          py::arg("seconds"),
          "Publishes no real-time states for `seconds` from now (whole milliseconds, up to a "
          "day); they are dropped, not held. 0 ends it at once. Stopped for more than 1 s, the "
          "states make a client see the link drop until they return.")
      .def(
          "burst_states",
          [](const PyRobot& self, double hold_s) {
            // The bound for the hold is taken the same way, from StatesFaults::kMaxHold.
            const auto hold = Milliseconds(
                hold_s, static_cast<double>(StatesFaults::kMaxHold.count()) / 1e3, "hold_s");
            self.Host([&](RobotHost& h) { h.BurstStates(hold); });
          },
          py::arg("hold_s"),
          "From now on holds the real-time states and publishes them in bursts every `hold_s` "
          "seconds (whole milliseconds, up to 60), back to back and in order; at most one per "
          "millisecond of the hold is held, the oldest going beyond that. The robot steps as "
          "usual: only the publication is late. 0 ends the bursts and publishes what is held.");
}

}  // namespace korvo::sim::python
