// The class Simulator: one zenoh session hosting robots, its live view, and the closing of every
// simulator still open when the interpreter exits.
#include "bind_sim.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "middleware/zenoh.hpp"
#include "robot_handle.hpp"
#include "sim/host/simulator.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/view/view_assets.hpp"
#include "sim/view/view_server.hpp"

namespace korvo::sim::python {

namespace {

// A name is accepted only when ProductModelFromName knows it; any other name raises ValueError
// listing the known ones.
vyr::ProductModel ModelFromName(const std::string& name) {
  if (const auto product = ProductModelFromName(name)) return *product;
  throw py::value_error("Unknown product model '" + name +
                        "'; expected one of 'Olvar-L', 'Olvar-LL', 'TAVU-Core', 'TAVU-Plus', "
                        "'TAVU-Ultra'");
}

// Every simulator opened here, for the atexit hook.
std::mutex& OpenedMutex() {
  // Function-local statics are built on first use, so the registry exists whenever a simulator
  // opens or CloseAll runs.
  static std::mutex mutex;
  return mutex;
}
std::vector<std::weak_ptr<SimulatorState>>& Opened() {
  // Weak pointers keep the registry from holding a simulator's state alive; a state freed with its
  // last owner simply expires.
  static std::vector<std::weak_ptr<SimulatorState>> opened;
  return opened;
}

// Stops the loop, removes every robot and closes the session, even when a recording cannot be
// completed; returns why each such recording failed (its rows stay in its parts folder). Called
// with the GIL held; waits without it.
std::vector<std::string> Close(SimulatorState& state) {
  // The GIL is given up before the state lock is taken, the same order the other locked calls here
  // use.
  py::gil_scoped_release release;
  std::vector<std::string> failures;
  std::unique_ptr<Simulator> simulator;
  {
    std::lock_guard lock(state.mutex);
    // The live view is dropped first, before any recording is stopped.
    state.view.reset();
    // Each StopRecording erases its entry before anything can throw, so every pass shrinks the
    // table and the loop ends even if every recording fails. It is skipped once the simulator is
    // gone, so a second Close does nothing and returns no failures.
    while (!state.recordings.empty() && state.simulator) {
      try {
        StopRecording(state, state.recordings.begin()->first);
      } catch (const std::exception& e) {
        failures.emplace_back(e.what());
      }
    }
    // The simulator leaves the state while the lock is held, so from here every call through
    // OpenSimulator raises 'Simulator is closed'.
    simulator = std::move(state.simulator);
  }
  // The simulator is destroyed after the lock is released, so callers waiting on the lock do not
  // wait for its teardown.
  simulator.reset();
  return failures;
}

// Where nobody can be told by an exception (a simulator collected, the interpreter exiting).
void LogFailures(const std::vector<std::string>& failures) {
  for (const auto& failure : failures) spdlog::error("korvo-sim: {}", failure);
}

// The address uses the port the server reports, so when port 0 asks for a free port, the port
// actually chosen is returned.
std::string ViewUrl(const ViewServer& view) {
  return "http://127.0.0.1:" + std::to_string(view.port()) + "/";
}

// Shares its state with every PyRobot handle through a shared_ptr. Handles that outlive the
// simulator still hold the state, but after Close its simulator is null.
class PySimulator {
 public:
  PySimulator(const std::string& config_json5, bool lockstep)
      : state_(std::make_shared<SimulatorState>()) {
    {
      // The Simulator is built without the GIL. Its factory makes the zenoh config from its own
      // copy of the JSON5 text, so the caller's string need not outlive it.
      py::gil_scoped_release release;
      // The text is kept: a restart opens the session again from it.
      state_->simulator = std::make_unique<Simulator>(
          [config_json5] { return zenoh::Config::from_str(config_json5); },
          lockstep ? Simulator::Pacing::kLockstep : Simulator::Pacing::kRealTime);
    }
    // Registration happens after the GIL is taken back, under the registry's own lock.
    std::lock_guard lock(OpenedMutex());
    // Expired entries are pruned on each open, so the registry does not grow with simulators that
    // were dropped.
    std::erase_if(Opened(), [](const auto& weak) { return weak.expired(); });
    Opened().push_back(state_);
  }
  PySimulator(const PySimulator&) = delete;
  PySimulator& operator=(const PySimulator&) = delete;
  // A simulator that goes away closes, even while handles of its robots remain.
  ~PySimulator() {
    // A destructor cannot raise, so any recording failures are logged instead.
    if (!closed()) LogFailures(Close(*state_));
  }

  void close() {
    const auto failures = Close(*state_);
    if (failures.empty()) return;
    // Failures after the first are logged, and the first becomes the RuntimeError: with three
    // failures, two are logged and one is raised. The simulator is closed either way.
    LogFailures({failures.begin() + 1, failures.end()});
    throw std::runtime_error(failures.front());
  }

  bool closed() {
    std::lock_guard lock(state_->mutex);
    return !state_->simulator;
  }

  PyRobot AddRobot(const std::string& model, const std::string& serial, int ext_axes) {
    // The model name and axis count are checked before the GIL is released and the lock taken.
    const auto product = ModelFromName(model);
    if (ext_axes < 0) throw py::value_error("ext_axes must not be negative");
    {
      py::gil_scoped_release release;
      std::lock_guard lock(state_->mutex);
      // The cast to unsigned comes after the negative check, so it cannot wrap.
      OpenSimulator(*state_).AddRobot(product, serial, static_cast<unsigned>(ext_axes));
    }
    // The handle is built after the lock is released; it names the robot by serial and shares the
    // state.
    return PyRobot(state_, serial);
  }

  PyRobot robot(const std::string& serial) {
    PyRobot handle(state_, serial);
    handle.Host([](RobotHost&) { return 0; });  // KeyError when there is none
    return handle;
  }

  void RemoveRobot(const std::string& serial) {
    py::gil_scoped_release release;
    std::lock_guard lock(state_->mutex);
    auto& simulator = OpenSimulator(*state_);
    // The robot goes even when its recording cannot be completed; then the failure is raised.
    try {
      // The recording is completed while the robot still exists, so its sink can still be removed.
      // A robot without a recording makes this return nullopt.
      StopRecording(*state_, serial);
    } catch (const std::exception&) {
      // On failure the robot is still removed, and then the exception is raised again.
      simulator.RemoveRobot(serial);
      throw;
    }
    simulator.RemoveRobot(serial);
  }

  std::string ServeView(int port, double page_silence, int max_connections) {
    // Every range check runs before the GIL is released or the state is touched.
    if (port < 0 || port > 65535) throw py::value_error("port must be from 0 to 65535");
    if (!std::isfinite(page_silence) || page_silence <= 0.0 || page_silence > 86400.0) {
      throw py::value_error("page_silence must be a time within a day");
    }
    if (max_connections < 1 || max_connections > 4096) {
      throw py::value_error("max_connections must be from 1 to 4096");
    }
    ViewLimits limits;
    // Converted to milliseconds by truncation: 30.0 gives 30000 ms and 2.5 gives 2500 ms.
    limits.page_silence = std::chrono::milliseconds(static_cast<std::int64_t>(page_silence * 1e3));
    limits.connections = static_cast<std::size_t>(max_connections);
    // The page assets are checked before the lock is taken, so a build without them fails before
    // any server starts.
    if (view::ViewAssets().empty()) {
      throw std::runtime_error(
          "korvosim was built without the live view's page (npm was not "
          "found when it was built)");
    }
    py::gil_scoped_release release;
    std::lock_guard lock(state_->mutex);
    auto& simulator = OpenSimulator(*state_);
    // There is at most one view per simulator; a second call reports the address of the first.
    if (state_->view) {
      throw std::runtime_error("The view is served already at " + ViewUrl(*state_->view));
    }
    state_->view =
        std::make_unique<ViewServer>(simulator, static_cast<std::uint16_t>(port), limits);
    return ViewUrl(*state_->view);
  }

  // Holds the handles' lock throughout: their calls wait until the robots are back.
  void Restart(double downtime_s) {
    if (!std::isfinite(downtime_s) || downtime_s < 0.0 || downtime_s > 3600.0) {
      throw py::value_error("downtime_s must be from 0 to 3600 seconds");
    }
    // Rounded to whole milliseconds: 1.2344 s gives 1234 ms.
    const auto downtime = std::chrono::milliseconds(std::llround(downtime_s * 1e3));
    py::gil_scoped_release release;
    // The lock stays held across the whole downtime, which is what keeps robot handles waiting.
    std::lock_guard lock(state_->mutex);
    OpenSimulator(*state_).Restart(downtime);
  }

  // Holds the handles' lock throughout: their calls wait for the cycles to be stepped.
  void Step(long long cycles) {
    // After this check, the cast to an unsigned count keeps the value.
    if (cycles < 0) throw py::value_error("cycles must not be negative");
    py::gil_scoped_release release;
    std::lock_guard lock(state_->mutex);
    auto& simulator = OpenSimulator(*state_);
    // Stepping by hand is refused unless the simulator was opened with lockstep pacing.
    if (simulator.pacing() != Simulator::Pacing::kLockstep) {
      throw std::runtime_error(
          "The simulator runs in real time: its robots step on their own (open it with "
          "lockstep=True)");
    }
    simulator.Step(static_cast<std::uint64_t>(cycles));
  }

  bool lockstep() {
    std::lock_guard lock(state_->mutex);
    return OpenSimulator(*state_).pacing() == Simulator::Pacing::kLockstep;
  }

  std::uint64_t cycles() {
    std::lock_guard lock(state_->mutex);
    return OpenSimulator(*state_).cycles();
  }

 private:
  std::shared_ptr<SimulatorState> state_;
};

}  // namespace

// The callers in this file call this with the state lock held. After Close it raises
// RuntimeError('Simulator is closed').
Simulator& OpenSimulator(SimulatorState& state) {
  if (!state.simulator) throw std::runtime_error("Simulator is closed");
  return *state.simulator;
}

void CloseAll() {
  // Strong references are taken and the registry is cleared under its lock, so no state is freed
  // mid-close and each one is closed at most once here.
  std::vector<std::shared_ptr<SimulatorState>> alive;
  {
    std::lock_guard lock(OpenedMutex());
    for (auto& weak : Opened()) {
      if (auto state = weak.lock()) alive.push_back(std::move(state));
    }
    Opened().clear();
  }
  // Each close runs outside the registry lock. With no caller to raise to, failures are logged.
  for (auto& state : alive) LogFailures(Close(*state));
}

void BindSimulator(py::module_& m) {
  // __enter__ hands back the same object by reference, and __exit__ closes it whatever the
  // exception arguments are. It returns None, so an exception from the block still propagates, and
  // a recording failure raises from the exit.
  py::class_<PySimulator>(m, "Simulator",
                          "One zenoh session hosting simulated robots, one per serial number, "
                          "stepped and published at 1 kHz.")
      .def(py::init<const std::string&, bool>(), py::arg("config_json5"),
           py::arg("lockstep") = false,
           "Opens the simulator's session with a JSON5 zenoh configuration; raises ZException "
           "when it cannot. With `lockstep`, the robots' time advances only when told: by "
           "step(), or one control cycle per motion-commands message a robot receives from a "
           "client (its states published before the next cycle), as fast as the machine "
           "allows, and the same inputs give the same states bit for bit.")
      .def(
          "__enter__", [](PySimulator& self) -> PySimulator& { return self; },
          py::return_value_policy::reference)
      .def("__exit__", [](PySimulator& self, const py::object&, const py::object&,
                          const py::object&) { self.close(); })
      .def("close", &PySimulator::close,
           "Stops the simulator, removes its robots and closes its session. Idempotent. "
           "RuntimeError, once all is closed, when a recording cannot be completed.")
      .def_property_readonly("closed", &PySimulator::closed)
      .def("add_robot", &PySimulator::AddRobot, py::arg("model"), py::arg("serial"),
           py::arg("ext_axes") = 0,
           "Hosts a robot of product `model` ('Olvar-L', 'Olvar-LL', 'TAVU-Core', 'TAVU-Plus', "
           "'TAVU-Ultra') under `serial`. ValueError for an unknown model, a serial number "
           "already hosted or too many external axes.")
      .def("robot", &PySimulator::robot, py::arg("serial"),
           "The robot hosted under `serial`; KeyError when there is none.")
      .def("remove_robot", &PySimulator::RemoveRobot, py::arg("serial"),
           "Removes the robot hosted under `serial` (completing its recording); nothing when "
           "there is none. RuntimeError, once it is removed, when its recording cannot be "
           "completed.")
      .def("serve_view", &PySimulator::ServeView, py::arg("port") = 0,
           py::arg("page_silence") = 30.0, py::arg("max_connections") = 128,
           "Shows the hosted robots, now and later, live in a browser: serves the view on "
           "127.0.0.1:`port` (0: a free port) until the simulator closes, and returns its "
           "address, 'http://127.0.0.1:PORT/'. A page that says nothing for `page_silence` "
           "seconds is closed (the view's page speaks every 10 s); beyond `max_connections` "
           "(pages and HTTP requests), a new connection takes the place of the oldest one still "
           "waiting for its request. RuntimeError when the port cannot be had or the view is "
           "served already.")
      .def("restart", &PySimulator::Restart, py::arg("downtime_s") = 0.0,
           "Reboots the hosted robots: the session closes (every client's link drops), nothing "
           "answers for `downtime_s` seconds (0 to 3600, whole milliseconds), then the session "
           "opens again on the same endpoints and each robot comes back as after its computer "
           "restarted: IDLE, servo off, brakes engaged, no fault, default settings; its stored "
           "files, joint positions and physics on or off survive. Reply rules, paused, stopped "
           "and bursting streams end; the records of what the robots received are kept, and so "
           "are their recordings and the live view. Blocks for the downtime; calls on robot "
           "handles wait until the robots are back. Robot handles keep working. ValueError for a "
           "downtime out of range; ZException when the session cannot open again (the robots "
           "then stay down until a restart succeeds).")
      .def("step", &PySimulator::Step, py::arg("cycles") = 1,
           "In lockstep: steps every hosted robot `cycles` control cycles of 1 ms, back to back, "
           "publishing each cycle's streams before the next. RuntimeError in real time, "
           "ValueError for a negative count.")
      .def_property_readonly("lockstep", &PySimulator::lockstep,
                             "Whether the robots run in lockstep.")
      .def_property_readonly("cycles", &PySimulator::cycles,
                             "Control cycles run so far (in lockstep, by step()).");
}

}  // namespace korvo::sim::python
