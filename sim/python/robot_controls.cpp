// The test controls of a robot's state: safety and system states, E-stop, faults, versions, joint
// limits and positions, stream contents, events, plans and inputs.
#include "bind_sim.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "msgs/qel_msg.hpp"
#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"

namespace korvo::sim::python {

namespace qel_msg = zenoh_msgs::qel_msg;

// Each control goes through PyRobot::Sim. Sim takes the state's lock, finds this serial's robot in
// the open simulator and runs the lambda on its SimRobot. An unknown serial becomes a KeyError.
// Arguments are checked before Sim, so a bad value raises before the lock is taken and before the
// robot changes.
void BindRobotControls(py::class_<PyRobot>& cls) {
  cls.def(
         "set_safety_state",
         [](const PyRobot& self, int state) {
           // InRange checks the Python int against the int16 bounds before it is narrowed, so a
           // value such as 40000 goes to the check instead of wrapping into a negative state; the
           // label names the argument.
           const auto s = InRange<std::int16_t>(state, INT16_MIN, INT16_MAX, "safety state");
           self.Sim([&](SimRobot& r) { r.SetSafetyState(s); });
         },
         py::arg("state"))
      .def(
          "set_system_state",
          [](const PyRobot& self, int state) {
            // The system state is unsigned, so the check covers 0 to 65535: -1 is not allowed to
            // wrap to 65535.
            const auto s = InRange<std::uint16_t>(state, 0, UINT16_MAX, "system state");
            self.Sim([&](SimRobot& r) { r.SetSystemState(s); });
          },
          py::arg("state"))
      .def(
          "press_estop",
          [](const PyRobot& self, bool pressed) {
            // With no argument, `pressed` is True, so press_estop() alone presses it;
            // press_estop(False) is the only way to release it.
            self.Sim([&](SimRobot& r) { r.PressEstop(pressed); });
          },
          py::arg("pressed") = true, "Presses (True) or releases (False) the E-stop.")
      .def(
          "raise_fault",
          [](const PyRobot& self, bool critical, bool clearable) {
            // Both flags go straight to the robot; the defaults give a clearable minor fault.
            self.Sim([&](SimRobot& r) { r.RaiseFault(critical, clearable); });
          },
          py::arg("critical") = false, py::arg("clearable") = true,
          "A minor (CAT 2) or critical (CAT 0) fault; `clearable` False keeps it active.")
      .def(
          "make_ready", [](const PyRobot& self) { self.Sim([](SimRobot& r) { r.MakeReady(); }); },
          "Skips servo-on: brakes released, safety NORMAL, no fault.")
      .def(
          "set_server_versions",
          [](const PyRobot& self, const std::string& vyr, const std::string& qel) {
            self.Sim([&](SimRobot& r) {
              // state() hands out something written through in place, so both version strings
              // change under one lock hold and are never seen half set.
              const auto state = r.state();
              state->vyr_version = vyr;
              state->qel_version = qel;
            });
          },
          py::arg("vyr"), py::arg("qel"))
      .def(
          "set_joint_limits",
          [](const PyRobot& self, const std::vector<double>& q_min,
             const std::vector<double>& q_max, const std::vector<double>& dq_max,
             const std::vector<double>& tau_max) {
            // The sizes are checked here, outside Sim, for two reasons. CheckFullDof calls
            // model(), which takes the same non-recursive std::mutex on a handle's first use, so
            // checking inside the lambda could deadlock. Checking all four first also means one
            // wrong size leaves every limit as it was.
            self.CheckFullDof(q_min, "q_min");
            self.CheckFullDof(q_max, "q_max");
            self.CheckFullDof(dq_max, "dq_max");
            self.CheckFullDof(tau_max, "tau_max");
            self.Sim([&](SimRobot& r) { r.SetJointLimits(q_min, q_max, dq_max, tau_max); });
          },
          py::arg("q_min"), py::arg("q_max"), py::arg("dq_max"), py::arg("tau_max"),
          "Full-DoF limits that joint-limit requests report from now on.")
      .def(
          "set_joint_positions",
          [](const PyRobot& self, const std::vector<double>& q) {
            self.CheckFullDof(q, "q");
            // The length check runs outside the lock for the same reason as for the limits. The
            // positions then go to the motion part of the robot.
            self.Sim([&](SimRobot& r) { r.motion()->SetJointPositions(q); });
          },
          py::arg("q"), "Places the joints at rest at the full-DoF positions `q`.")
      .def(
          "set_multi_contact",
          [](const PyRobot& self, std::vector<std::array<double, 3>> forces,
             std::vector<std::array<double, 3>> positions) {
            // The vectors are taken by value so they can be moved into the streams. The lambda
            // captures them by reference, which holds because Sim runs it before this call
            // returns.
            self.Sim([&](SimRobot& r) {
              r.streams()->SetMultiContact(std::move(forces), std::move(positions));
            });
          },
          py::arg("forces"), py::arg("positions"),
          "Multi-contact forces [N] and positions [m] the basic stream data carry from now on, "
          "each a list of 3-sequences published as given (narrowed to float), of any length: "
          "fewer than the full DoF make the client find no values per joint group.")
      .def(
          "reset_multi_contact",
          [](const PyRobot& self) {
            self.Sim([](SimRobot& r) { r.streams()->ResetMultiContact(); });
          },
          "Restores the default multi-contact values: zeros, one 3-vector per joint of the full "
          "DoF.")
      .def(
          "add_timeliness_failures",
          [](const PyRobot& self, long long count) {
            // The bound is INT64_MAX, not UINT64_MAX, because Python's count arrives as a long
            // long. A negative count is caught here instead of becoming a huge unsigned number.
            const auto n = InRange<std::uint64_t>(count, 0, INT64_MAX, "count");
            self.Sim([&](SimRobot& r) { r.streams()->AddTimelinessFailures(n); });
          },
          py::arg("count"))
      .def(
          "corrupt_primitive_states",
          [](const PyRobot& self, int count) {
            // `count` is passed on as the Python int arrives, with no range check here.
            self.Sim([&](SimRobot& r) { r.motion()->CorruptPrimitiveStates(count); });
          },
          py::arg("count"), "The next `count` primitive-state replies carry an empty entry first.")
      .def(
          "emit_event",
          [](const PyRobot& self, int level, int id, const std::string& description,
             const std::string& consequences, const std::string& probable_causes,
             const std::string& recommended_actions) {
            // The event is built before the lock. Only `level` is narrowed (to uint16, 0..65535).
            // The id and the four texts are stored as given.
            const qel_msg::EventLog event{InRange<std::uint16_t>(level, 0, UINT16_MAX, "level"),
                                          id,
                                          description,
                                          consequences,
                                          probable_causes,
                                          recommended_actions};
            // Appending to the state's event list is all that is done here; the docstring says it
            // is published on the next cycle.
            self.Sim([&](SimRobot& r) { r.state()->events.push_back(event); });
          },
          py::arg("level"), py::arg("id"), py::arg("description"), py::arg("consequences") = "",
          py::arg("probable_causes") = "", py::arg("recommended_actions") = "",
          "Publishes one event on the event log in the next cycle.")
      .def(
          "set_plans",
          [](const PyRobot& self, const std::vector<std::string>& plans) {
            self.Sim([&](SimRobot& r) { r.motion()->SetPlans(plans); });
          },
          py::arg("plans"))
      .def(
          "set_digital_inputs",
          [](const PyRobot& self, const std::array<bool, 20>& inputs) {
            // pybind11 converts only a sequence of exactly 20 bools into this array, so a list of
            // another length fails the call's conversion before any code here runs.
            self.Sim([&](SimRobot& r) { r.state()->digital_inputs = inputs; });
          },
          py::arg("inputs"), "Sets what the 20 digital input ports read.")
      .def(
          "set_enabling_device",
          [](const PyRobot& self, bool on) {
            // A plain flag on the robot's state, set under the lock like the other fields.
            self.Sim([&](SimRobot& r) { r.state()->enabling_device_on = on; });
          },
          py::arg("on"), "Holds (True) or lets go of (False) the 3-position enabling device.");
}

}  // namespace korvo::sim::python
