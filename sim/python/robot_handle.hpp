// What a korvosim Simulator and the handles of its robots share, and the Robot handle.
//
// Locking: every handle shares one state with its simulator. Its mutex is taken either with the
// GIL held (short calls) or after the GIL was released (closing, adding and removing robots,
// which wait for zenoh and the loop thread); nothing ever takes the GIL while holding it.
#pragma once

#include "bind_sim.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/sim_robot.hpp"
#include "sim/host/robot_host.hpp"
#include "sim/host/simulator.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/record/recorder.hpp"
#include "sim/view/view_server.hpp"

namespace korvo::sim::python {

// What a simulator and the handles of its robots share; `simulator` is empty once closed. The
// view and the recordings go before the simulator they watch.
struct SimulatorState {
  std::mutex mutex;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<ViewServer> view;
  std::map<std::string, std::shared_ptr<Recorder>> recordings;  // by serial number
};

// The simulator of `state`; RuntimeError once it is closed.
Simulator& OpenSimulator(SimulatorState& state);

// Completes the recording of robot `serial`, if one runs; the number of cycles it holds. Called
// with the state's lock held.
std::optional<std::uint64_t> StopRecording(SimulatorState& state, const std::string& serial);

// Closes every simulator of this module that is still open: the atexit hook.
void CloseAll();

class PyRobot {
 public:
  PyRobot(std::shared_ptr<SimulatorState> state, std::string serial)
      : state_(std::move(state)), serial_(std::move(serial)) {}

  const std::string& serial() const { return serial_; }

  // Runs `f` on the hosted robot under the state's lock; the GIL stays held (the calls are short).
  template <typename F>
  auto Host(F&& f) const {
    std::lock_guard lock(state_->mutex);
    RobotHost* host = nullptr;
    try {
      host = &OpenSimulator(*state_).robot(serial_);
    } catch (const std::out_of_range& e) {
      throw py::key_error(e.what());
    }
    return f(*host);
  }

  template <typename F>
  auto Sim(F&& f) const {
    return Host([&](RobotHost& host) { return f(host.robot()); });
  }

  // The model never changes once the robot is hosted, not even when a restart replaces the robot
  // with a fresh one of the same model; the robot is kept for it.
  const RobotModel& model() const {
    if (!robot_) robot_ = Host([](RobotHost& h) { return h.shared_robot(); });
    return robot_->model();
  }

  // Starts recording this robot to `path`, as korvo-sim --record does.
  void Record(const std::string& path);

  // Completes the recording; the cycles it holds, None when none was running.
  std::optional<std::uint64_t> StopRecording();

  void CheckFullDof(const std::vector<double>& values, const char* what) const {
    if (values.size() != model().full_dof()) {
      throw py::value_error(std::string(what) + " needs " + std::to_string(model().full_dof()) +
                            " values (the robot's full DoF), not " + std::to_string(values.size()));
    }
  }

 private:
  std::shared_ptr<SimulatorState> state_;
  std::string serial_;
  mutable std::shared_ptr<const SimRobot> robot_;  // for the model only
};

}  // namespace korvo::sim::python
