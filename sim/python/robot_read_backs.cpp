// The read-backs of a robot: its state, settings and global variables, and every request and
// motion command it received, as dicts.
#include "bind_sim.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "msgs/qel_msg.hpp"
#include "msgs/vyr_msg.hpp"
#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/core/sim_types.hpp"
#include "sim/host/robot_host.hpp"

namespace korvo::sim::python {

namespace {

namespace vyr_msg = zenoh_msgs::vyr_msg;
namespace qel_msg = zenoh_msgs::qel_msg;

// Converts an arrival time to seconds since the system clock's epoch as a double, keeping the
// fraction: a time 1500 ms after the epoch gives 1.5.
double Seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Copies the tool's five fields into a dict under the message's own field names; each value is
// converted by the pybind11 caster for its type.
py::dict ToolDict(const vyr_msg::ToolInfo& tool) {
  py::dict d;
  d["name"] = tool.name;
  d["mass"] = tool.mass;
  d["CoM"] = tool.CoM;
  d["inertia"] = tool.inertia;
  d["tcp_location"] = tool.tcp_location;
  return d;
}

// Turns every field of a VYR request into a dict entry. The tool becomes a nested dict, and the
// byte container becomes Python bytes rather than a list of ints.
py::dict RequestDict(const vyr_msg::RPCRequest& r) {
  py::dict d;
  d["op_code"] = r.op_code;
  d["joint_groups"] = r.joint_groups;
  d["bool_container"] = r.bool_container;
  d["int_container"] = r.int_container;
  d["float_container"] = r.float_container;
  d["string_container"] = r.string_container;
  // The bytes are viewed as chars only to build the py::bytes object, which copies them, so the
  // dict does not point into the request.
  d["byte_container"] =
      py::bytes(reinterpret_cast<const char*>(r.byte_container.data()), r.byte_container.size());
  d["float2d_container"] = r.float2d_container;
  d["tool"] = ToolDict(r.tool);
  return d;
}

// The QEL form carries only op_code and joint_groups. In Records the record type fixes Message,
// and that decides which overload &RequestDict names.
py::dict RequestDict(const qel_msg::RPCRequest& r) {
  py::dict d;
  d["op_code"] = r.op_code;
  d["joint_groups"] = r.joint_groups;
  return d;
}

// One dict per joint command: the desired torques, positions, velocities and accelerations, their
// limits, and the compensation and soft-limit flags, under the message's field names.
py::dict JointCommandDict(const vyr_msg::JointCommand& c) {
  py::dict d;
  d["tau_d"] = c.tau_d;
  d["q_d"] = c.q_d;
  d["dq_d"] = c.dq_d;
  d["ddq_d"] = c.ddq_d;
  d["dq_max"] = c.dq_max;
  d["ddq_max"] = c.ddq_max;
  d["friction_comp_scale"] = c.friction_comp_scale;
  d["disable_gravity_comp"] = c.disable_gravity_comp;
  d["disable_soft_limits"] = c.disable_soft_limits;
  return d;
}

// One dict per Cartesian command: the desired pose, wrench, twist and acceleration, and the four
// linear and angular limits.
py::dict CartesianCommandDict(const vyr_msg::CartesianCommand& c) {
  py::dict d;
  d["pose_d"] = c.pose_d;
  d["wrench_d"] = c.wrench_d;
  d["twist_d"] = c.twist_d;
  d["acc_d"] = c.acc_d;
  d["max_linear_vel"] = c.max_linear_vel;
  d["max_angular_vel"] = c.max_angular_vel;
  d["max_linear_acc"] = c.max_linear_acc;
  d["max_angular_acc"] = c.max_angular_acc;
  return d;
}

// Keeps the order of `commands`; an empty vector gives an empty list.
py::list CartesianCommandList(const std::vector<vyr_msg::CartesianCommand>& commands) {
  py::list list;
  for (const auto& c : commands) list.append(CartesianCommandDict(c));
  return list;
}

// Builds the nested form of a motion-commands message. Joint and Cartesian commands become lists
// of dicts, and waypoints become a list of such lists.
py::dict CommandsDict(const vyr_msg::MotionCommands& m) {
  py::dict d;
  d["stamp"] = m.stamp;
  d["joint_groups"] = m.joint_groups;
  py::list joint;
  for (const auto& c : m.joint_commands) joint.append(JointCommandDict(c));
  d["joint_commands"] = joint;
  d["cartesian_commands"] = CartesianCommandList(m.cartesian_commands);
  py::list waypoints;
  // Each waypoint group becomes its own list, so the message's grouping survives: two groups of
  // three commands give [[d, d, d], [d, d, d]].
  for (const auto& group : m.waypoint_commands) waypoints.append(CartesianCommandList(group));
  d["waypoint_commands"] = waypoints;
  return d;
}

// One dict per record, oldest first, each with the time it arrived ('time', seconds since the
// epoch).
template <typename Message>
py::list Records(const std::vector<Received<Message>>& records,
                 py::dict (*to_dict)(const Message&)) {
  py::list list;
  for (const auto& record : records) {
    // The record's request is dereferenced without a check, so every record must hold one.
    py::dict d = to_dict(*record.request);
    // The arrival time is added to the message's dict after its fields have been copied.
    d["time"] = Seconds(record.time);
    list.append(d);
  }
  return list;
}

// The command records as dicts, oldest first: the message's fields, the arrival 'time', the
// control 'mode' the robot was in and whether it 'executed' the message.
py::list CommandRecords(const std::vector<CommandRecord>& records) {
  py::list list;
  for (const auto& record : records) {
    // Command records are built the same way, but with two more keys than the plain request
    // records.
    py::dict d = CommandsDict(*record.request);
    d["time"] = Seconds(record.time);
    // The mode is an enum; Python receives its numeric value, the same int that the 'mode'
    // property returns.
    d["mode"] = static_cast<int>(record.mode);
    d["executed"] = record.executed;
    list.append(d);
  }
  return list;
}

}  // namespace

// Every read-back runs its lambda through the handle's Sim (on the SimRobot) or Host (on the
// RobotHost) and hands what the lambda returns to pybind11 for conversion.
void BindRobotReadBacks(py::class_<PyRobot>& cls) {
  cls.def_property_readonly(
         "mode",
         [](const PyRobot& self) {
           // The control mode reaches Python as an int, matching the 'mode' key of the command
           // records.
           return static_cast<int>(self.Sim([](SimRobot& r) { return r.state()->mode; }));
         })
      .def_property_readonly(
          "q",
          [](const PyRobot& self) { return self.Sim([](SimRobot& r) { return r.state()->q; }); })
      .def_property_readonly(
          "dq",
          [](const PyRobot& self) { return self.Sim([](SimRobot& r) { return r.state()->dq; }); })
      .def_property_readonly("safety_state",
                             [](const PyRobot& self) {
                               return self.Sim([](SimRobot& r) { return r.state()->safety; });
                             })
      .def_property_readonly("system_state",
                             [](const PyRobot& self) {
                               return self.Sim([](SimRobot& r) { return r.state()->system; });
                             })
      .def_property_readonly("busy",
                             [](const PyRobot& self) {
                               // Busy is asked of the robot's motion part, not read from its
                               // state.
                               return self.Sim([](SimRobot& r) { return r.motion()->busy(); });
                             })
      .def_property_readonly(
          "digital_outputs",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.state()->digital_outputs; });
          })
      .def_property_readonly(
          "timeliness_failure_count",
          [](const PyRobot& self) {
            // This counter and the next three are kept by the robot's streams part, not by its
            // state.
            return self.Sim([](SimRobot& r) { return r.streams()->timeliness_failure_count(); });
          })
      .def_property_readonly(
          "heartbeat_count",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.streams()->heartbeat_count(); });
          })
      .def_property_readonly(
          "ignored_commands",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.streams()->ignored_commands(); });
          },
          "Motion commands ignored for a value that is not finite or sizes beyond the robot's "
          "limits.")
      .def_property_readonly(
          "refused_requests",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.streams()->refused_requests(); });
          },
          "Requests refused unserved for sizes beyond the robot's limits.")
      .def_property_readonly(
          "settings",
          [](const PyRobot& self) {
            // Builds a dict keyed by tuples. Each settings key is a pair, which becomes (op_code,
            // group), so Python indexes it as d[(op_code, group)].
            py::dict d;
            for (const auto& [key, request] :
                 self.Sim([](SimRobot& r) { return r.twin()->settings(); })) {
              // The RequestDict overload used here is the one matching the type of request the
              // settings hold.
              d[py::make_tuple(key.first, key.second)] = RequestDict(request);
            }
            return d;
          },
          "The last accepted request of every setting operation, keyed by (op_code, group).")
      .def(
          "global_variable",
          [](const PyRobot& self, const std::string& name) {
            return self.Sim([&](SimRobot& r) { return r.globals().Value(name); });
          },
          py::arg("name"), "The value text of a global variable, or None.")
      .def(
          "vyr_requests",
          [](const PyRobot& self) {
            // The record type returned by vyr_requests() selects the VYR overload of RequestDict,
            // so every field of each request is included.
            return Records(self.Host([](RobotHost& h) { return h.vyr_requests(); }), &RequestDict);
          },
          "The VYR requests received (the newest, within 64 MiB), oldest first, as dicts with the "
          "arrival 'time'.")
      .def(
          "qel_requests",
          [](const PyRobot& self) {
            // Here the QEL overload is selected, so each dict holds only op_code, joint_groups and
            // time.
            return Records(self.Host([](RobotHost& h) { return h.qel_requests(); }), &RequestDict);
          },
          "The QEL requests received (the newest, within 4 MiB), oldest first, as dicts with the "
          "arrival 'time'.")
      .def(
          "commands",
          [](const PyRobot& self) {
            // Beyond the arrival time, command records add 'mode' and 'executed' to each dict.
            return CommandRecords(self.Host([](RobotHost& h) { return h.commands(); }));
          },
          "The motion commands received (the newest, within 32 MiB: about two minutes at 1 kHz), "
          "oldest first, as dicts with the arrival 'time' (seconds since the epoch), the control "
          "'mode' the robot was in (an int) and whether it 'executed' the command: True when it "
          "set a target of the mode the robot was in, False when the robot ignored it (another "
          "mode's command, a value that is not finite, sizes that do not fit). Kept across a "
          "restart.")
      .def(
          "records_dropped",
          [](const PyRobot& self) {
            // The three drop counters are copied into a dict, keyed by the names of the three
            // record methods above.
            const auto dropped = self.Host([](RobotHost& h) { return h.records_dropped(); });
            py::dict d;
            d["vyr_requests"] = dropped.vyr_requests;
            d["qel_requests"] = dropped.qel_requests;
            d["commands"] = dropped.commands;
            return d;
          },
          "How many of the oldest records went to keep the newest within their budgets, per "
          "kind, since the last clear.")
      .def(
          "clear_records",
          [](const PyRobot& self) { self.Host([](RobotHost& h) { h.ClearRecords(); }); },
          "Forgets the requests and commands received so far.");
}

}  // namespace korvo::sim::python
