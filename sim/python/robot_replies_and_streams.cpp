// What the robot's host does on the link: rules for the replies to chosen operations (refuse,
// drop, delay, corrupt), and paused streams.
#include "bind_sim.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "robot_handle.hpp"
#include "sim/core/sim_types.hpp"
#include "sim/host/robot_host.hpp"

namespace korvo::sim::python {

namespace {

Server ServerFromName(const std::string& name) {
  return FromName<Server>({{"vyr", Server::kVyr}, {"qel", Server::kQel}}, name, "server");
}

ReplyAction ActionFromName(const std::string& name) {
  return FromName<ReplyAction>({{"normal", ReplyAction::kNormal},
                                {"refuse", ReplyAction::kRefuse},
                                {"drop", ReplyAction::kDrop},
                                {"delay", ReplyAction::kDelay},
                                {"corrupt", ReplyAction::kCorrupt},
                                {"wrong_op_code", ReplyAction::kWrongOpCode}},
                               name, "reply action");
}

Stream StreamFromName(const std::string& name) {
  return FromName<Stream>(
      {{"states", Stream::kStates}, {"basic", Stream::kBasic}, {"extra", Stream::kExtra}}, name,
      "stream");
}

}  // namespace

void BindRobotRepliesAndStreams(py::class_<PyRobot>& cls) {
  cls.def(
         "set_reply_rule",
         [](const PyRobot& self, const std::string& server, int op_code, const std::string& action,
            int delay_ms, int count) {
           const Server s = ServerFromName(server);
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
            const Stream s = StreamFromName(stream);
            self.Host([&](RobotHost& h) { h.PauseStream(s, paused); });
          },
          py::arg("stream"), py::arg("paused") = true,
          "Pauses (or resumes) the 'states', 'basic' or 'extra' stream.");
}

}  // namespace korvo::sim::python
