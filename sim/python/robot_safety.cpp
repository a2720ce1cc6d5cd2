// The safety of a robot: safety inputs, reboot and pending limits, recovery from a limit, torque
// sensor calibration, and the interruptions a test arms (a stalled motion, a fault or E-stop in a
// primitive).
#include "bind_sim.hpp"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/core/sim_types.hpp"

namespace korvo::sim::python {

namespace {

// Only 'fault' and 'estop' are accepted as kinds of interruption.
Interruption InterruptionFromName(const std::string& name) {
  return FromName<Interruption>({{"fault", Interruption::kFault}, {"estop", Interruption::kEstop}},
                                name, "interruption");
}

// Turns a per-group limit map into {int: [values]}. Group keys become plain ints, and groups
// missing from the map are missing from the dict.
py::dict GroupMap(const std::map<vyr::JointGroup, std::vector<double>>& limits) {
  py::dict d;
  for (const auto& [group, values] : limits) d[py::int_(static_cast<int>(group))] = values;
  return d;
}

}  // namespace

void BindRobotSafety(py::class_<PyRobot>& cls) {
  cls.def(
         "set_safety_inputs",
         [](const PyRobot& self, const std::array<bool, 8>& inputs) {
           // The std::array parameter converts only from a sequence of exactly 8 booleans, so a
           // list of another length fails at the call. The whole array replaces the previous
           // inputs.
           self.Sim([&](SimRobot& r) { r.state()->safety_inputs = inputs; });
         },
         py::arg("inputs"), "Sets what the 8 safety input ports read (all high at start).")
      .def(
          "reboot", [](const PyRobot& self) { self.Sim([](SimRobot& r) { r.Reboot(); }); },
          "Applies every pending safety limit (joint limits report them from now on), forgets "
          "them and returns to IDLE. The robot stays hosted and connected; a client reconnects to "
          "read the new limits.");
  // The physics bindings are attached to the same class here, splitting the chain between reboot
  // and recover.
  DefRobotPhysics(cls);
  cls.def(
         "recover", [](const PyRobot& self) { self.Sim([](SimRobot& r) { r.Recover(); }); },
         "Leaves the recovery state a joint position limit put the robot in, as the robot's "
         "programming environment does: joints at or beyond a limit move half a degree back "
         "inside, safety NORMAL. Nothing happens outside the recovery state.")
      .def(
          "stall_motion",
          [](const PyRobot& self, bool stalled) {
            self.Sim([&](SimRobot& r) { r.motion()->Stall(stalled); });
          },
          py::arg("stalled") = true,
          "While stalled, discrete targets (primitives such as MoveJ and Home, plans, "
          "non-real-time joint commands) are not approached: the joints hold still.")
      .def(
          "set_torque_calibration_time_scale",
          [](const PyRobot& self, double scale) {
            // The scale goes to the torque calibration service unchanged; the checks listed in the
            // docstring are made there.
            self.Sim([&](SimRobot& r) { r.services()->torque_calibration.SetTimeScale(scale); });
          },
          py::arg("scale"),
          "How many times its waitTime a torque-sensor calibration primitive runs (1.0 at start; "
          "0 ends it at the next cycle). ValueError for a negative or non-finite scale or one "
          "above 1000.")
      .def(
          "interrupt_next_primitive",
          [](const PyRobot& self, const std::string& name, double after_s,
             const std::string& kind) {
            // The kind is parsed before the robot is touched, so a wrong kind raises without
            // replacing an interruption that is already armed.
            const Interruption k = InterruptionFromName(kind);
            // The name and after_s are passed on unchecked here; the motion part decides whether
            // they are accepted.
            self.Sim([&](SimRobot& r) { r.motion()->InterruptNextPrimitive(name, after_s, k); });
          },
          py::arg("name"), py::arg("after_s"), py::arg("kind"),
          "Armed once: `after_s` seconds after the next primitive `name` starts, the simulator "
          "raises a minor, clearable fault (kind 'fault') or presses the E-stop ('estop'), even "
          "while a client call blocks. Replaces an interruption armed before. ValueError for "
          "another kind or a negative or non-finite time.")
      .def_property_readonly(
          "pending_safety_limits",
          [](const PyRobot& self) {
            // All four pending maps come from a single read of the safety settings and are
            // converted to dicts afterwards.
            const auto limits =
                self.Sim([](SimRobot& r) { return r.services()->safety_settings.pending(); });
            py::dict d;
            d["q_min"] = GroupMap(limits.q_min);
            d["q_max"] = GroupMap(limits.q_max);
            d["dq_max_normal"] = GroupMap(limits.dq_max_normal);
            d["dq_max_reduced"] = GroupMap(limits.dq_max_reduced);
            return d;
          },
          "Safety limits accepted and waiting for a reboot: {'q_min', 'q_max', 'dq_max_normal', "
          "'dq_max_reduced'}, each {group: [values]} with the groups that have some pending.")
      .def_property_readonly(
          "torque_regulator",
          [](const PyRobot& self) {
            const auto regulator =
                self.Sim([](SimRobot& r) { return r.services()->safety_settings.regulator(); });
            // Returned as a 2-tuple, with the limiting factor first and the error threshold
            // second.
            return py::make_tuple(regulator.limiting_factor, regulator.error_threshold);
          },
          "(limiting_factor, error_threshold) of the joint output torque regulator; (1.3, 50) at "
          "start.")
      .def_property_readonly(
          "torque_calibrations_saved",
          [](const PyRobot& self) {
            // Counts saved calibrations only; the time scale set above does not change this
            // number.
            return self.Sim([](SimRobot& r) { return r.services()->torque_calibration.saved(); });
          },
          "How many torque-sensor calibrations the robot saved.")
      .def_property_readonly(
          "reduced_velocity_limits",
          [](const PyRobot& self) {
            // These are the limits now in force, read from the state, unlike the pending
            // dq_max_reduced values above that wait for a reboot.
            return self.Sim([](SimRobot& r) { return r.state()->dq_max_reduced; });
          },
          "The full-DoF joint velocity limits of the reduced safety state.");
}

}  // namespace korvo::sim::python
