// Inputs given to a robot in-process, as a client's would arrive (mode switches and motion
// commands), and the replay of a recording.
#include "bind_sim.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korvo/vyr/name_tables.hpp"
#include "msgs/operations.hpp"
#include "robot_handle.hpp"
#include "sim/record/replay.hpp"

namespace korvo::sim::python {

namespace {

namespace vyr_msg = zenoh_msgs::vyr_msg;

// None passes through unchecked. Otherwise the length must be the full DoF, then every value must
// be finite, so NaN or inf in any joint raises. The optional is returned as a copy.
std::optional<std::vector<double>> Checked(const PyRobot& self,
                                           const std::optional<std::vector<double>>& values,
                                           const char* what) {
  if (!values) return std::nullopt;
  self.CheckFullDof(*values, what);
  for (const double v : *values) {
    if (!std::isfinite(v)) throw py::value_error(std::string(what) + " must be finite");
  }
  return values;
}

bool Command(const PyRobot& self, const std::optional<std::vector<double>>& tau_d,
             const std::optional<std::vector<double>>& q_d,
             const std::optional<std::vector<double>>& dq_d, bool disable_gravity_comp,
             bool disable_soft_limits, double friction_comp_scale) {
  // The three vectors are checked in this order, then the friction scale, so the first failing
  // argument is the one reported.
  const auto tau = Checked(self, tau_d, "tau_d");
  const auto q = Checked(self, q_d, "q_d");
  const auto dq = Checked(self, dq_d, "dq_d");
  // isfinite comes first because NaN fails both comparisons (NaN < 0 and NaN > 100 are false), so
  // NaN would otherwise pass the range test.
  if (!std::isfinite(friction_comp_scale) || friction_comp_scale < 0.0 ||
      friction_comp_scale > 100.0) {
    throw py::value_error("friction_comp_scale must be from 0 to 100");
  }
  vyr_msg::MotionCommands commands;
  // One JointCommand is built per joint group, in the order groups() iterates, with the same
  // options for every group.
  for (const auto& [group, layout] : self.model().groups()) {
    // `layout` is (first full-DoF index, joint count). For a group at start 7 with n = 7, the
    // slice takes indices 7 to 13 of the 14-value vector, narrowed to float. An absent vector
    // gives an empty slice.
    const auto [start, n] = layout;
    const auto slice = [&](const std::optional<std::vector<double>>& values) {
      std::vector<float> out;
      if (!values) return out;
      for (unsigned j = 0; j < n; ++j) out.push_back(static_cast<float>((*values)[start + j]));
      return out;
    };
    vyr_msg::JointCommand c;
    c.tau_d = slice(tau);
    c.q_d = slice(q);
    c.dq_d = slice(dq);
    c.disable_gravity_comp = disable_gravity_comp;
    c.disable_soft_limits = disable_soft_limits;
    c.friction_comp_scale = static_cast<float>(friction_comp_scale);
    // The group and its command are pushed together, so joint_groups[i] always names the group of
    // joint_commands[i].
    commands.joint_groups.push_back(static_cast<std::uint16_t>(group));
    commands.joint_commands.push_back(std::move(c));
  }
  // Only the sending is done under the lock. Any verdict other than kExecuted gives False.
  return self.Host([&](RobotHost& host) {
    return host.Command(std::move(commands)).verdict == CommandVerdict::kExecuted;
  });
}

bool SwitchMode(const PyRobot& self, const std::string& name) {
  // The lookup pairs are built from kModeNames on each call, as (name, mode), for FromName to
  // search by text.
  std::vector<std::pair<const char*, vyr::Mode>> names;
  for (const auto& [mode, text] : vyr::kModeNames) names.emplace_back(text.c_str(), mode);
  const auto mode = FromName(names, name, "mode");
  vyr_msg::RPCRequest request;
  request.op_code = zenoh_msgs::vyr_op::kSetMode;
  // The mode goes as the single int of the request's int container, under the set-mode op code, as
  // a client request would.
  request.int_container = {static_cast<std::int32_t>(mode)};
  return self.Host([&](RobotHost& host) { return host.CallVyr(std::move(request)).success; });
}

py::dict ReplayFile(const std::string& path, const std::optional<std::string>& record) {
  ReplayReport report;
  {
    // The GIL is released for the whole replay, which builds and runs its own robot and uses no
    // Python objects. It is taken back at the end of this block, before any dict is built. The
    // report is declared outside so it survives the block.
    py::gil_scoped_release release;
    // A missing `record` is passed to Replay as an empty string.
    report = Replay(path, record.value_or(""));
  }
  py::dict out;
  out["pacing"] = report.pacing;
  out["cycles"] = report.cycles;
  out["inputs"] = report.inputs;
  out["inputs_dropped"] = report.inputs_dropped;
  out["events"] = report.events;
  out["events_identical"] = report.events_identical;
  out["state_mismatches"] = report.state_mismatches;
  py::dict largest;
  // Only the first pair names std::pair; the rest are deduced from it, so this is one initializer
  // list of (column, value) pairs.
  for (const auto& [name, value] : {std::pair{"q", report.q},
                                    {"dq", report.dq},
                                    {"tau", report.tau},
                                    {"q_d", report.q_d},
                                    {"dq_d", report.dq_d},
                                    {"tau_d", report.tau_d},
                                    {"tcp_wrench", report.tcp_wrench}}) {
    largest[name] = value;
  }
  out["largest_difference"] = largest;
  out["worst_q_cycle"] = report.worst_q_cycle;
  out["identical"] = report.identical;
  out["summary"] = Describe(report);
  return out;
}

}  // namespace

void BindRobotInputs(py::class_<PyRobot>& cls) {
  // The three vectors may be passed by position; the torque-mode options after py::kw_only() must
  // be named.
  cls.def("command", &Command, py::arg("tau_d") = py::none(), py::arg("q_d") = py::none(),
          py::arg("dq_d") = py::none(), py::kw_only(), py::arg("disable_gravity_comp") = false,
          py::arg("disable_soft_limits") = false, py::arg("friction_comp_scale") = 0.0,
          "Gives the robot one motion-commands message, as a client's would arrive: for every "
          "joint group, the slices of the full-DoF `tau_d`, `q_d` and `dq_d` given, with the "
          "torque mode's options. Counted, recorded and read back like a client's; in lockstep it "
          "takes no cycle (step() does). True when the robot executed it (its mode takes such "
          "commands). ValueError for a length other than the full DoF or values not finite.")
      .def("switch_mode", &SwitchMode, py::arg("mode"),
           "Asks the robot to switch to control mode `mode` (a name of korvovyr.Mode, e.g. "
           "'RT_JOINT_TORQUE'), as a client's request would: True when it did. ValueError for "
           "an unknown name.")
      .def_property_readonly(
          "cycle",
          [](const PyRobot& self) {
            // The cycle count is read under the lock, so it is one consistent value even while the
            // loop steps the robot.
            return self.Sim([](SimRobot& r) { return r.state()->cycle; });
          },
          "Control cycles the robot has stepped since it was added (in lockstep, each one 1 ms of "
          "its time).");
}

void BindReplay(py::module_& m) {
  // replay is a module function, not a Robot method: it needs no simulator or lock.
  m.def("replay", &ReplayFile, py::arg("path"), py::arg("record") = py::none(),
        "Replays a recording, as korvo-sim --replay does: a robot made as the recorded one was "
        "when the recording started is given the recorded inputs again (motion commands, "
        "requests, heartbeats) at the cycles they took effect, and what it publishes is compared "
        "with the recording. Returns a dict: 'pacing', 'cycles', 'inputs', 'inputs_dropped' (lost "
        "by the recording), 'events', 'events_identical', 'state_mismatches' (cycles whose mode, "
        "system or safety state or late commands differ), 'largest_difference' (by column: 'q', "
        "'dq', 'tau', 'q_d', 'dq_d', 'tau_d', 'tcp_wrench'), 'worst_q_cycle', 'identical' (every "
        "value and event bit for bit) and 'summary'. `record` names a file to record the replay "
        "to. RuntimeError for a file that is not a recording, or one without inputs.");
}

}  // namespace korvo::sim::python
