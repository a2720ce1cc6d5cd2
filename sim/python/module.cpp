// korvosim: the simulator for Python. A `Simulator` owns one zenoh session and hosts robots; a
// `Robot` is a handle on one of them by serial number, with every test control and read-back of
// the simulated robot and its host, bound family by family in the sources beside this one.
// Simulators still open when the interpreter exits are closed by an atexit hook, before zenoh's
// runtime goes away.
#include "bind_sim.hpp"

#include "middleware/zenoh.hpp"
#include "robot_handle.hpp"

namespace korvo::sim::python {

namespace {

void RegisterModule(py::module_& m) {
  m.doc() =
      "korvo-sim: simulated Korvo robots over zenoh, with test controls and read-backs, and a "
      "faulty link to put in front of them";
  py::register_local_exception<zenoh::ZException>(m, "ZException", PyExc_RuntimeError);

  BindLoopback(m);
  // Robot is registered before Simulator so that Simulator's signatures name it korvosim.Robot.
  py::class_<PyRobot> robot(m, "Robot",
                            "A robot hosted by a Simulator, by serial number. Its calls raise "
                            "KeyError once it is removed and RuntimeError once the simulator "
                            "is closed.");
  BindSimulator(m);
  BindRobotModel(robot);
  BindRobotControls(robot);
  BindRobotRepliesAndStreams(robot);
  BindRobotReadBacks(robot);
  BindRobotDevices(robot);
  BindRobotTools(robot);
  BindRobotSafety(robot);
  BindRobotFiles(robot);
  BindRobotRecording(robot);
  BindRobotInputs(robot);
  BindLinkProxy(m);
  BindReplay(m);

  m.def("close_all", &CloseAll, "Closes every simulator of this module that is still open.");
  py::module_::import("atexit").attr("register")(m.attr("close_all"));
}

}  // namespace
}  // namespace korvo::sim::python

PYBIND11_MODULE(korvosim, m) { korvo::sim::python::RegisterModule(m); }
