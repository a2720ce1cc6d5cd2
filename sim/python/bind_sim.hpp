// Shared by every binding source of the korvosim module. pybind11's type casters must be the same
// in every translation unit, so each binding source includes this header before anything else of
// pybind11.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace korvo::sim::python {

namespace py = pybind11;

class PyRobot;

// Names and numbers of the test controls, checked before they reach the robot.

template <typename T>
T FromName(const std::vector<std::pair<const char*, T>>& names, const std::string& name,
           const char* what) {
  std::string known;
  for (const auto& [text, value] : names) {
    if (name == text) return value;
    known += known.empty() ? "" : ", ";
    known += std::string("'") + text + "'";
  }
  throw py::value_error(std::string("Unknown ") + what + " '" + name + "'; expected one of " +
                        known);
}

template <typename T>
T InRange(long long value, long long low, long long high, const char* what) {
  if (value < low || value > high) {
    throw py::value_error(std::string(what) + " must be in [" + std::to_string(low) + ", " +
                          std::to_string(high) + "], not " + std::to_string(value));
  }
  return static_cast<T>(value);
}

// Each function registers one family of the module, in the order module.cpp calls them: the
// module's functions, the classes, then the Robot class's attributes family by family.
void BindLoopback(py::module_& m);
void BindSimulator(py::module_& m);
void BindLinkProxy(py::module_& m);
void BindRobotModel(py::class_<PyRobot>& cls);
void BindRobotControls(py::class_<PyRobot>& cls);
void BindRobotRepliesAndStreams(py::class_<PyRobot>& cls);
void BindRobotReadBacks(py::class_<PyRobot>& cls);
void BindRobotDevices(py::class_<PyRobot>& cls);
void BindRobotTools(py::class_<PyRobot>& cls);
void BindRobotSafety(py::class_<PyRobot>& cls);
void BindRobotFiles(py::class_<PyRobot>& cls);
void BindRobotRecording(py::class_<PyRobot>& cls);
void BindRobotInputs(py::class_<PyRobot>& cls);
void BindReplay(py::module_& m);

// The physics twin's controls, registered by BindRobotSafety at their place among its own.
void DefRobotPhysics(py::class_<PyRobot>& cls);

}  // namespace korvo::sim::python
