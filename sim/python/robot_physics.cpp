// The physics twin of a robot: dynamics on or off, joint friction and rotor inertias, external
// wrenches, contact plane and box, and the contact forces they exert.
#include "bind_sim.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/physics/contact.hpp"

namespace korvo::sim::python {

namespace {

// The VectorXd's data is copied into a std::vector, so pybind11 returns a plain Python list.
std::vector<double> List(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

}  // namespace

void DefRobotPhysics(py::class_<PyRobot>& cls) {
  cls.def(
         "enable_physics",
         [](const PyRobot& self, bool on) { self.Sim([&](SimRobot& r) { r.twin()->Enable(on); }); },
         py::arg("on") = true,
         "With physics on, the joints move as the robot's dynamics under each control mode's "
         "controller make them: streamed torques drive the links (with gravity and friction "
         "compensation as the command asks), impedance modes track with the joint impedance "
         "set, and the other modes track the motion generator's trajectory. Off (the default), "
         "the joints follow their commands kinematically.")
      .def(
          "set_joint_friction",
          [](const PyRobot& self, const std::vector<double>& viscous,
             const std::vector<double>& coulomb) {
            // Unlike set_joint_limits, the sizes are not checked here; both vectors are passed to
            // the twin as given.
            self.Sim([&](SimRobot& r) { r.twin()->SetJointFriction(viscous, coulomb); });
          },
          py::arg("viscous"), py::arg("coulomb"),
          "The joints' friction from now on, kept while physics goes off and on: `viscous` "
          "[Nm s/rad or N s/m] and `coulomb` [Nm or N], full DoF. ValueError for another size "
          "or a value that is negative or not finite.")
      .def(
          "joint_friction",
          [](const PyRobot& self) {
            // The friction is copied out under the lock. The pair becomes a Python tuple of two
            // lists.
            const auto friction = self.Sim([](SimRobot& r) { return r.twin()->joint_friction(); });
            return std::make_pair(List(friction.viscous), List(friction.coulomb));
          },
          "(viscous, coulomb): the joints' friction, full DoF; the robot's own until "
          "set_joint_friction is called.")
      .def(
          "set_rotor_inertia",
          [](const PyRobot& self, const std::vector<double>& values) {
            // As with friction, the vector is passed to the twin without a size check here.
            self.Sim([&](SimRobot& r) { r.twin()->SetRotorInertia(values); });
          },
          py::arg("values"),
          "The rotor inertia each joint's drive adds [kg m^2 or kg], full DoF, from now on, kept "
          "while physics goes off and on. ValueError for another size or a value that is "
          "negative or not finite.")
      .def(
          "rotor_inertia",
          [](const PyRobot& self) {
            return List(self.Sim([](SimRobot& r) { return r.twin()->rotor_inertia(); }));
          },
          "The rotor inertia of each joint, full DoF; the robot's own until set_rotor_inertia "
          "is called.")
      .def(
          "apply_wrench",
          [](const PyRobot& self, const std::string& link, const std::array<double, 6>& wrench,
             double seconds) {
            // The link name, the six wrench values and the duration all go to the twin as given;
            // nothing is checked here.
            self.Sim([&](SimRobot& r) { r.twin()->ApplyWrench(link, wrench, seconds); });
          },
          py::arg("link"), py::arg("wrench"), py::arg("seconds"),
          "With physics on: a wrench (force [N] then torque [Nm], world axes) on the origin of "
          "link `link` for `seconds`, added to any other. ValueError for an unknown link, a "
          "value that is not finite or a time that is negative or beyond a day.")
      .def(
          "set_contact_plane",
          [](const PyRobot& self, std::optional<std::array<double, 3>> point,
             const std::array<double, 3>& normal, double stiffness, double damping) {
            // With `point` None the optional stays empty and `normal`, `stiffness` and `damping`
            // are ignored, which removes the plane.
            std::optional<ContactPlane> plane;
            if (point) {
              // The normal is copied as given; it is not normalised here.
              plane = ContactPlane{{(*point)[0], (*point)[1], (*point)[2]},
                                   {normal[0], normal[1], normal[2]},
                                   stiffness,
                                   damping};
            }
            self.Sim([&](SimRobot& r) { r.twin()->SetContactPlane(plane); });
          },
          py::arg("point"), py::arg("normal") = std::array<double, 3>{0.0, 0.0, 1.0},
          py::arg("stiffness") = 1e4, py::arg("damping") = 100.0,
          "With physics on: a plane through `point` with outward `normal` that the TCPs touch, "
          "a spring of `stiffness` [N/m] and damper of `damping` [N s/m] along the normal; "
          "`point` None removes it.")
      .def(
          "set_contact_box",
          [](const PyRobot& self, std::optional<std::array<double, 3>> center,
             const std::array<double, 3>& half_extents, double stiffness, double damping) {
            // With `center` None the box stays empty, which removes it; `half_extents`,
            // `stiffness` and `damping` then go unused.
            std::optional<ContactBox> box;
            if (center) {
              box = ContactBox{{(*center)[0], (*center)[1], (*center)[2]},
                               {half_extents[0], half_extents[1], half_extents[2]},
                               stiffness,
                               damping};
            }
            self.Sim([&](SimRobot& r) { r.twin()->SetContactBox(box); });
          },
          py::arg("center"), py::arg("half_extents") = std::array<double, 3>{0.1, 0.1, 0.1},
          py::arg("stiffness") = 1e4, py::arg("damping") = 100.0,
          "With physics on: a solid box with faces along the world axes, centred at `center` "
          "with half sizes `half_extents` [m], that the TCPs touch with a spring of `stiffness` "
          "[N/m] and a damper of `damping` [N s/m] along the face's normal; `center` None "
          "removes it.")
      .def_property_readonly(
          "contact_forces",
          [](const PyRobot& self) {
            // The forces are returned by value from under the lock and converted to Python after
            // it is released.
            return self.Sim([](SimRobot& r) { return r.twin()->contact_forces(); });
          },
          "The force the contact plane and box exert on each arm's TCP, by group, world axes.");
}

}  // namespace korvo::sim::python
