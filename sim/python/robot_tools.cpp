// The tools, payload calibration and work coordinates of a robot.
#include "bind_sim.hpp"

#include <array>
#include <string>
#include <vector>

#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/services/tools.hpp"

namespace korvo::sim::python {

namespace {

// The tool's name is left out because the tools read-back uses it as the dict key.
py::dict ToolParamsDict(const ToolParams& p) {
  py::dict d;
  d["mass"] = p.mass;
  d["CoM"] = p.CoM;
  d["inertia"] = p.inertia;
  d["tcp_location"] = p.tcp_location;
  return d;
}

}  // namespace

void BindRobotTools(py::class_<PyRobot>& cls) {
  cls.def(
         "set_payload",
         [](const PyRobot& self, double mass, const std::array<double, 3>& CoM,
            const std::array<double, 6>& inertia) {
           // The casters take exactly 3 values for CoM and 6 for inertia; other lengths fail to
           // convert before SetPayload is reached.
           self.Sim([&](SimRobot& r) { r.services()->calibration.SetPayload(mass, CoM, inertia); });
         },
         py::arg("mass"), py::arg("CoM"), py::arg("inertia"),
         "What a payload calibration with the tool mounted identifies: mass [kg], CoM (3 values) "
         "and inertia (6 values). ValueError for a non-finite value or a negative mass.")
      .def(
          "set_calibration_duration",
          [](const PyRobot& self, double seconds) {
            // The duration goes to the calibration service as given; the service rejects the
            // values listed in the docstring.
            self.Sim([&](SimRobot& r) { r.services()->calibration.SetDuration(seconds); });
          },
          py::arg("seconds"),
          "How long a payload calibration plan keeps the robot busy (3 s at start). ValueError for "
          "a negative or non-finite time.")
      .def(
          "set_work_coord_values",
          [](const PyRobot& self, const std::string& name, const std::vector<double>& values) {
            // Narrowed before entering Sim and then moved in, so each value becomes the nearest
            // float: 0.1 is stored as about 0.100000001.
            std::vector<float> narrowed(values.begin(), values.end());
            self.Sim([&](SimRobot& r) {
              r.services()->work_coords.SetValues(name, std::move(narrowed));
            });
          },
          py::arg("name"), py::arg("values"),
          "Stores `values` (any length, narrowed to 32-bit floats) under work coordinate `name`, "
          "adding or replacing it without the checks a request passes.")
      .def_property_readonly(
          "tools",
          [](const PyRobot& self) {
            py::dict d;
            for (const auto& [name, params] :
                 self.Sim([](SimRobot& r) { return r.services()->tools.tools(); })) {
              // A Python dict keeps insertion order, so Python sees the tools in the order tools()
              // yields them.
              d[py::str(name)] = ToolParamsDict(params);
            }
            return d;
          },
          "{name: {'mass', 'CoM', 'inertia', 'tcp_location'}} of the tool table, in the order the "
          "robot lists it ('Flange' first).")
      .def_property_readonly(
          "active_tools",
          [](const PyRobot& self) {
            py::dict d;
            for (const auto& [group, name] :
                 self.Sim([](SimRobot& r) { return r.services()->tools.active(); })) {
              // Group keys become Python ints, each mapped to the name of its active tool.
              d[py::int_(group)] = name;
            }
            return d;
          },
          "{single-arm group: name of its active tool}.")
      .def_property_readonly(
          "work_coords",
          [](const PyRobot& self) {
            py::dict d;
            for (const auto& [name, values] :
                 self.Sim([](SimRobot& r) { return r.services()->work_coords.entries(); })) {
              // The stored floats are widened back to double for Python; the rounding from
              // set_work_coord_values remains, so 0.1 reads back as about 0.100000001.
              d[py::str(name)] = std::vector<double>(values.begin(), values.end());
            }
            return d;
          },
          "{name: stored values} of the work coordinates, in the order they were added.")
      .def_property_readonly(
          "payload_result",
          [](const PyRobot& self) -> py::object {
            const auto result =
                self.Sim([](SimRobot& r) { return r.services()->calibration.result(); });
            // An empty result, before any payload calibration has completed, reads as None rather
            // than a dict.
            if (!result) return py::none();
            py::dict d;
            d["mass"] = result->mass;
            d["CoM"] = result->CoM;
            d["inertia"] = result->inertia;
            return d;
          },
          "{'mass', 'CoM', 'inertia'} of the last completed payload calibration, or None.");
}

}  // namespace korvo::sim::python
