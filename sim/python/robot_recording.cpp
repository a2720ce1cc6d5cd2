// Recording a robot to a NumPy archive, as korvo-sim --record does.
#include "bind_sim.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "robot_handle.hpp"
#include "sim/host/robot_host.hpp"
#include "sim/record/recorder.hpp"

namespace korvo::sim::python {

// Takes the recorder out of the table and erases its entry before closing it, so a Close that
// throws still leaves the robot unrecorded. Callers that loop until the table is empty rely on
// this for the loop to end. Returns nullopt when `serial` has no recording.
std::optional<std::uint64_t> StopRecording(SimulatorState& state, const std::string& serial) {
  const auto it = state.recordings.find(serial);
  if (it == state.recordings.end()) return std::nullopt;
  const auto recorder = std::move(it->second);
  state.recordings.erase(it);
  try {
    // The robot may be gone already, removed before its recording stopped. Its out_of_range is
    // swallowed so that the archive is still closed.
    state.simulator->robot(serial).RemoveSink(recorder.get());
  } catch (const std::out_of_range&) {
    // Removed already.
  }
  recorder->Close();
  // The cycle count is read after Close, so it includes every cycle written.
  return recorder->cycles();
}

void PyRobot::Record(const std::string& path) {
  Host([&](RobotHost& host) {
    // A second record() on the same robot raises and names the file already being written, instead
    // of opening a second recorder.
    if (const auto it = state_->recordings.find(serial_); it != state_->recordings.end()) {
      throw std::runtime_error("Robot [" + serial_ + "] is recorded already, to " +
                               it->second->path().string());
    }
    auto recorder = std::make_shared<Recorder>(path, Recorded(host.robot()));
    // The recorder is attached as a sink before it enters the table, so if AddSink throws, no
    // table entry is left behind.
    host.AddSink(recorder);
    state_->recordings.emplace(serial_, std::move(recorder));
    return 0;
  });
}

std::optional<std::uint64_t> PyRobot::StopRecording() {
  // The GIL is released before the state lock is taken, so other Python threads keep running while
  // this waits.
  py::gil_scoped_release release;
  std::lock_guard lock(state_->mutex);
  // On a closed simulator this raises 'Simulator is closed' instead of returning None.
  OpenSimulator(*state_);
  return python::StopRecording(*state_, serial_);
}

void BindRobotRecording(py::class_<PyRobot>& cls) {
  cls.def("record", &PyRobot::Record, py::arg("path"),
          "Records what the robot does, every cycle, to the NumPy archive `path`, as korvo-sim "
          "--record does; the file is complete once stop_recording() is called, the robot is "
          "removed or the simulator closes. RuntimeError when the file cannot be made or the "
          "robot is recorded already.")
      .def("stop_recording", &PyRobot::StopRecording,
           "Completes the recording and returns the number of cycles it holds; None when the "
           "robot was not being recorded. RuntimeError when the archive cannot be written.");
}

}  // namespace korvo::sim::python
