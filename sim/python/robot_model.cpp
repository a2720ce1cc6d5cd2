// What a Robot handle tells of its robot's model: serial number, product, joint groups and joints,
// URDF.
#include "bind_sim.hpp"

#include <string>

#include "robot_handle.hpp"
#include "sim/model/robot_model.hpp"

namespace korvo::sim::python {

// Every property but `serial` goes through model(). That takes the state's lock only on a handle's
// first call, to keep the robot; after that it reads the kept robot's model without locking.
void BindRobotModel(py::class_<PyRobot>& cls) {
  cls.def_property_readonly("serial", &PyRobot::serial)
      .def_property_readonly("product_name",
                             [](const PyRobot& self) { return self.model().product_name(); })
      .def_property_readonly("ext_axes",
                             [](const PyRobot& self) { return self.model().ext_axes(); })
      .def_property_readonly("full_dof",
                             [](const PyRobot& self) { return self.model().full_dof(); })
      .def_property_readonly(
          "groups",
          [](const PyRobot& self) {
            py::dict d;
            for (const auto& [group, layout] : self.model().groups()) {
              // Each group's layout becomes a (start ID, DoF) tuple, keyed by the group's integer
              // value.
              d[py::int_(static_cast<int>(group))] = py::make_tuple(layout.first, layout.second);
            }
            return d;
          },
          "{group: (start ID, DoF)} of every joint group the robot has.")
      .def_property_readonly(
          "joints",
          [](const PyRobot& self) {
            py::list list;
            // One dict per joint, in the order joints() gives them; the docstring calls it
            // full-DoF order.
            for (const auto& j : self.model().joints()) {
              py::dict d;
              d["name"] = j.name;
              d["q_min"] = j.q_min;
              d["q_max"] = j.q_max;
              d["dq_max"] = j.dq_max;
              d["ddq_max"] = j.ddq_max;
              d["tau_max"] = j.tau_max;
              d["home"] = j.home;
              d["prismatic"] = j.prismatic;
              list.append(d);
            }
            return list;
          },
          "The movable joints in full-DoF order with their model limits and home position.")
      .def_property_readonly("urdf", [](const PyRobot& self) { return self.model().urdf(); })
      .def("__repr__", [](const PyRobot& self) {
        // On a handle's first call, model() goes through the simulator, so repr raises the same
        // way the other calls do if that lookup fails.
        return "<korvosim.Robot " + self.model().product_name() + " [" + self.serial() + "]>";
      });
}

}  // namespace korvo::sim::python
