// korvosim: the simulator for Python. A `Simulator` owns one zenoh session and hosts robots; a
// `Robot` is a handle on one of them by serial number, with every test control and read-back of
// the simulated robot and its host.
//
// Locking: every handle shares one state with its simulator. Its mutex is taken either with the
// GIL held (short calls) or after the GIL was released (closing, adding and removing robots,
// which wait for zenoh and the loop thread); nothing ever takes the GIL while holding it.
// Simulators still open when the interpreter exits are closed by an atexit hook, before zenoh's
// runtime goes away.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "middleware/zenoh.hpp"
#include "msgs/qel_msg.hpp"
#include "msgs/vyr_msg.hpp"
#include "sim/device_records.hpp"
#include "sim/file_store.hpp"
#include "sim/loopback.hpp"
#include "sim/recorder.hpp"
#include "sim/robot_host.hpp"
#include "sim/robot_model.hpp"
#include "sim/sim_robot.hpp"
#include "sim/sim_types.hpp"
#include "sim/simulator.hpp"
#include "sim/tools.hpp"
#include "sim/view/view_assets.hpp"
#include "sim/view/view_server.hpp"

namespace korvo::sim::python {
namespace {

namespace py = pybind11;
namespace vyr_msg = zenoh_msgs::vyr_msg;
namespace qel_msg = zenoh_msgs::qel_msg;

// ---- records as dicts ---------------------------------------------------------------------------

double Seconds(std::chrono::system_clock::time_point time) {
  // The time becomes fractional seconds since the system clock's epoch, as a double.
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The keys mirror the message's tool fields one for one, so Python sees the tool as it was sent.
py::dict ToolDict(const vyr_msg::ToolInfo& tool) {
  py::dict d;
  d["name"] = tool.name;
  d["mass"] = tool.mass;
  d["CoM"] = tool.CoM;
  d["inertia"] = tool.inertia;
  d["tcp_location"] = tool.tcp_location;
  return d;
}

// The containers go through pybind11's STL casters into lists. The byte container instead becomes
// a bytes object.
py::dict RequestDict(const vyr_msg::RPCRequest& r) {
  py::dict d;
  d["op_code"] = r.op_code;
  d["joint_groups"] = r.joint_groups;
  d["bool_container"] = r.bool_container;
  d["int_container"] = r.int_container;
  d["float_container"] = r.float_container;
  d["string_container"] = r.string_container;
  // py::bytes takes a char pointer and an explicit size, so zero bytes inside the payload are
  // kept.
  d["byte_container"] =
      py::bytes(reinterpret_cast<const char*>(r.byte_container.data()), r.byte_container.size());
  d["float2d_container"] = r.float2d_container;
  d["tool"] = ToolDict(r.tool);
  return d;
}

// A QEL request is shown only by its op code and joint groups. No other field of it is copied.
py::dict RequestDict(const qel_msg::RPCRequest& r) {
  py::dict d;
  d["op_code"] = r.op_code;
  d["joint_groups"] = r.joint_groups;
  return d;
}

// One dict per joint command, with the message's field names as keys.
py::dict JointCommandDict(const vyr_msg::JointCommand& c) {
  py::dict d;
  d["tau_d"] = c.tau_d;
  d["q_d"] = c.q_d;
  d["dq_d"] = c.dq_d;
  d["ddq_d"] = c.ddq_d;
  d["dq_max"] = c.dq_max;
  d["ddq_max"] = c.ddq_max;
  d["friction_comp_scale"] = c.friction_comp_scale;
  d["disable_gravity_comp"] = c.disable_gravity_comp;
  d["disable_soft_limits"] = c.disable_soft_limits;
  return d;
}

// The Cartesian target, its limits and its feed-forward terms, each under its field name.
py::dict CartesianCommandDict(const vyr_msg::CartesianCommand& c) {
  py::dict d;
  d["pose_d"] = c.pose_d;
  d["wrench_d"] = c.wrench_d;
  d["twist_d"] = c.twist_d;
  d["acc_d"] = c.acc_d;
  d["max_linear_vel"] = c.max_linear_vel;
  d["max_angular_vel"] = c.max_angular_vel;
  d["max_linear_acc"] = c.max_linear_acc;
  d["max_angular_acc"] = c.max_angular_acc;
  return d;
}

py::list CartesianCommandList(const std::vector<vyr_msg::CartesianCommand>& commands) {
  py::list list;
  for (const auto& c : commands) list.append(CartesianCommandDict(c));
  return list;
}

// Joint and Cartesian commands become flat lists of dicts. Waypoints become a list of lists, one
// inner list per element of `waypoint_commands`.
py::dict CommandsDict(const vyr_msg::MotionCommands& m) {
  py::dict d;
  d["stamp"] = m.stamp;
  d["joint_groups"] = m.joint_groups;
  py::list joint;
  for (const auto& c : m.joint_commands) joint.append(JointCommandDict(c));
  d["joint_commands"] = joint;
  d["cartesian_commands"] = CartesianCommandList(m.cartesian_commands);
  py::list waypoints;
  for (const auto& group : m.waypoint_commands) waypoints.append(CartesianCommandList(group));
  d["waypoint_commands"] = waypoints;
  return d;
}

// One dict per record, oldest first, each with the time it arrived ('time', seconds since the
// epoch).
template <typename Message>
py::list Records(const std::vector<Received<Message>>& records,
                 py::dict (*to_dict)(const Message&)) {
  // The records keep the order they are stored in. 'time' is added after the message's own fields.
  py::list list;
  for (const auto& record : records) {
    py::dict d = to_dict(*record.request);
    d["time"] = Seconds(record.time);
    list.append(d);
  }
  return list;
}

// ---- names of the test controls -----------------------------------------------------------------

template <typename T>
T FromName(const std::vector<std::pair<const char*, T>>& names, const std::string& name,
           const char* what) {
  // A linear scan over the pairs. The quoted list of known names is only used when nothing
  // matches: "x" against vyr and qel raises "Unknown server 'x'; expected one of 'vyr', 'qel'".
  std::string known;
  for (const auto& [text, value] : names) {
    if (name == text) return value;
    known += known.empty() ? "" : ", ";
    known += std::string("'") + text + "'";
  }
  throw py::value_error(std::string("Unknown ") + what + " '" + name + "'; expected one of " +
                        known);
}

// The only server names accepted; each maps to its Server value.
Server ServerFromName(const std::string& name) {
  return FromName<Server>({{"vyr", Server::kVyr}, {"qel", Server::kQel}}, name, "server");
}

// Python's names for each ReplyAction, passed to the robot host's reply rules.
ReplyAction ActionFromName(const std::string& name) {
  return FromName<ReplyAction>({{"normal", ReplyAction::kNormal},
                                {"refuse", ReplyAction::kRefuse},
                                {"drop", ReplyAction::kDrop},
                                {"delay", ReplyAction::kDelay},
                                {"corrupt", ReplyAction::kCorrupt},
                                {"wrong_op_code", ReplyAction::kWrongOpCode}},
                               name, "reply action");
}

// The three stream names pause_stream accepts.
Stream StreamFromName(const std::string& name) {
  return FromName<Stream>(
      {{"states", Stream::kStates}, {"basic", Stream::kBasic}, {"extra", Stream::kExtra}}, name,
      "stream");
}

vyr::ProductModel ModelFromName(const std::string& name) {
  // The error text lists the accepted names by hand, so it must be kept in step with
  // ProductModelFromName.
  if (const auto product = ProductModelFromName(name)) return *product;
  throw py::value_error("Unknown product model '" + name +
                        "'; expected one of 'Olvar-L', 'Olvar-LL', 'TAVU-Core', 'TAVU-Plus', "
                        "'TAVU-Ultra'");
}

template <typename T>
T InRange(long long value, long long low, long long high, const char* what) {
  // The check runs on the long long before the cast, so a value never wraps.
  // InRange<std::uint16_t>(70000, 0, 65535, ...) raises ValueError instead of yielding 4464.
  if (value < low || value > high) {
    throw py::value_error(std::string(what) + " must be in [" + std::to_string(low) + ", " +
                          std::to_string(high) + "], not " + std::to_string(value));
  }
  return static_cast<T>(value);
}

// ---- device parameters and commands
// --------------------------------------------------------------

// What the robot reports for a parameter given as a Python value: int or bool one int, float one
// float, str one string, a list of ints several ints, of numbers (one a float at least) floats, of
// strs strings, an empty list nothing at all, None a refusal (a type the robot cannot report).
DeviceParam ParamFromPython(const std::string& name, const py::handle& value) {
  // The message string is a temporary whose c_str() stays valid until the end of the full
  // expression, which covers the InRange call.
  const auto to_int = [&](const py::handle& v) {
    return InRange<std::int32_t>(v.cast<long long>(), INT32_MIN, INT32_MAX,
                                 ("parameter '" + name + "'").c_str());
  };
  // None is tested first; it makes the robot refuse the parameter request.
  if (value.is_none()) return DeviceParam::Refused();
  // Python's bool is an int subclass, so True passes this test and becomes Int(1) rather than
  // anything boolean.
  if (py::isinstance<py::int_>(value)) return DeviceParam::Int(to_int(value));
  if (py::isinstance<py::float_>(value)) {
    // Floats are narrowed to 32 bits, so 0.1 comes back as the nearest float, not the exact
    // double.
    return DeviceParam::Float(static_cast<float>(value.cast<double>()));
  }
  if (py::isinstance<py::str>(value)) return DeviceParam::Text(value.cast<std::string>());
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    // An empty list or tuple means a reply with every container empty, not a refusal.
    if (py::len(value) == 0) return DeviceParam::Nothing();
    // The first pass only classifies. `strings` holds if every item is a str, `ints` if every item
    // is an int, and `numbers` if every item is an int or a float. [1, 2.5] is numbers only, and
    // [1, "a"] is none of them.
    bool strings = true, ints = true, numbers = true;
    for (const py::handle item : value) {
      const bool is_int = py::isinstance<py::int_>(item);
      strings = strings && py::isinstance<py::str>(item);
      ints = ints && is_int;
      numbers = numbers && (is_int || py::isinstance<py::float_>(item));
    }
    DeviceParam param;
    // The second pass fills one container, chosen by priority: strings, then ints, then floats.
    // [1, 2.5] therefore gives floats [1.0, 2.5].
    for (const py::handle item : value) {
      if (strings) {
        param.strings.push_back(item.cast<std::string>());
      } else if (ints) {
        param.ints.push_back(to_int(item));
      } else if (numbers) {
        param.floats.push_back(static_cast<float>(item.cast<double>()));
      }
    }
    // A mixed list matches no kind and falls through to the TypeError below, with nothing stored.
    if (strings || ints || numbers) return param;
  }
  // Anything not handled above ends here: a dict, bytes, or a mixed list or tuple.
  throw py::type_error("Parameter '" + name +
                       "' must be an int, float, str, a list of one of them, or None");
}

DeviceParams ParamsFromPython(const py::dict& params) {
  DeviceParams out;
  for (const auto& [key, value] : params) {
    // Non-str keys are refused before any value is converted. A dict cannot repeat a key, so each
    // name appears once.
    if (!py::isinstance<py::str>(key)) throw py::type_error("Parameter names are strs");
    const auto name = key.cast<std::string>();
    out[name] = ParamFromPython(name, value);
  }
  return out;
}

// One accepted command list becomes {name: value}. If a name appears twice in a list, the later
// value wins.
py::dict DeviceCommandsDict(const std::vector<DeviceCommand>& commands) {
  py::dict d;
  for (const auto& c : commands) {
    switch (c.type) {
      case CommandType::kBool:
        // The value is kept as a double. A bool command is true for any nonzero value, and an int
        // command is truncated toward zero, so 2.9 gives 2.
        d[py::str(c.name)] = py::bool_(c.value != 0.0);
        break;
      case CommandType::kInt:
        d[py::str(c.name)] = py::int_(static_cast<long long>(c.value));
        break;
      case CommandType::kDouble:
        d[py::str(c.name)] = py::float_(c.value);
        break;
    }
  }
  return d;
}

// ---- simulator and robot handles ----------------------------------------------------------------

// What a simulator and the handles of its robots share; `simulator` is empty once closed. The
// view and the recordings go before the simulator they watch.
struct SimulatorState {
  // Guards every field here and every call into the simulator, its robots and the view.
  std::mutex mutex;
  // Declared before `view` and `recordings`. Members are destroyed in reverse order, so those two
  // go first even when the struct itself is destroyed.
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<ViewServer> view;
  // Keyed by serial, so a robot has at most one recording at a time.
  std::map<std::string, std::shared_ptr<Recorder>> recordings;  // by serial number
};

// Completes the recording of robot `serial`, if one runs; the number of cycles it holds. Called
// with the state's lock held.
std::optional<std::uint64_t> StopRecording(SimulatorState& state, const std::string& serial) {
  // With no recording for `serial`, nothing happens and the result is empty. Close relies on this
  // to be repeatable.
  const auto it = state.recordings.find(serial);
  if (it == state.recordings.end()) return std::nullopt;
  // The recorder is taken out of the map before anything that can throw. A failing Close therefore
  // still leaves it unlisted, and Close's loop moves on.
  const auto recorder = std::move(it->second);
  state.recordings.erase(it);
  try {
    // `robot()` throws std::out_of_range once the robot is gone. The sink is then detached
    // already, and the recording is still completed.
    state.simulator->robot(serial).RemoveSink(recorder.get());
  } catch (const std::out_of_range&) {
    // Removed already.
  }
  // Close writes the archive and may throw. That exception reaches the caller after the entry is
  // gone.
  recorder->Close();
  return recorder->cycles();
}

// Every simulator opened here, for the atexit hook.
std::mutex& OpenedMutex() {
  // Function-local statics are built on first use, so the registry exists whenever a simulator is
  // opened or the atexit hook runs.
  static std::mutex mutex;
  return mutex;
}
std::vector<std::weak_ptr<SimulatorState>>& Opened() {
  // Weak pointers, so the registry never keeps a collected simulator's state alive.
  static std::vector<std::weak_ptr<SimulatorState>> opened;
  return opened;
}

Simulator& OpenSimulator(SimulatorState& state) {
  // After close the pointer is empty. The std::runtime_error reaches Python as RuntimeError.
  if (!state.simulator) throw std::runtime_error("Simulator is closed");
  return *state.simulator;
}

// Stops the loop, removes every robot and closes the session, even when a recording cannot be
// completed; returns why each such recording failed (its rows stay in its parts folder). Called
// with the GIL held; waits without it.
std::vector<std::string> Close(SimulatorState& state) {
  // The GIL is released for the whole function, so nothing below may touch a Python object.
  // Failures are kept as std::strings for that reason.
  py::gil_scoped_release release;
  std::vector<std::string> failures;
  std::unique_ptr<Simulator> simulator;
  {
    std::lock_guard lock(state.mutex);
    // The view goes first, before any recording is completed or the simulator destroyed.
    state.view.reset();
    // Each StopRecording removes its entry even when it throws, so the loop always ends. The
    // `simulator` test keeps a second Close from reaching a simulator that is gone.
    while (!state.recordings.empty() && state.simulator) {
      try {
        StopRecording(state, state.recordings.begin()->first);
      } catch (const std::exception& e) {
        failures.emplace_back(e.what());
      }
    }
    // The simulator is moved out under the lock and destroyed after it is released. Handles that
    // call meanwhile see the state closed rather than wait on the mutex. A second Close finds it
    // empty and does nothing.
    simulator = std::move(state.simulator);
  }
  simulator.reset();
  return failures;
}

// Where nobody can be told by an exception (a simulator collected, the interpreter exiting).
void LogFailures(const std::vector<std::string>& failures) {
  // Each failure becomes one error log line; nothing is raised.
  for (const auto& failure : failures) spdlog::error("korvo-sim: {}", failure);
}

void CloseAll() {
  // Live states are collected and the registry cleared under the registry lock. Each Close then
  // runs outside that lock, so the registry lock never wraps the state mutex or the release of the
  // GIL.
  std::vector<std::shared_ptr<SimulatorState>> alive;
  {
    std::lock_guard lock(OpenedMutex());
    for (auto& weak : Opened()) {
      if (auto state = weak.lock()) alive.push_back(std::move(state));
    }
    Opened().clear();
  }
  // Failures are logged, because the atexit hook has no caller to raise to.
  for (auto& state : alive) LogFailures(Close(*state));
}

class PyRobot {
 public:
  // A handle holds only the shared state and a serial number. It keeps neither the robot hosted
  // nor the simulator open.
  PyRobot(std::shared_ptr<SimulatorState> state, std::string serial)
      : state_(std::move(state)), serial_(std::move(serial)) {}

  const std::string& serial() const { return serial_; }

  // Runs `f` on the hosted robot under the state's lock; the GIL stays held (the calls are short).
  template <typename F>
  auto Host(F&& f) const {
    // `f` runs with the state mutex held, and std::mutex is not recursive. A callback that calls
    // Host, Sim or model() on any handle of the same simulator would deadlock.
    std::lock_guard lock(state_->mutex);
    RobotHost* host = nullptr;
    try {
      host = &OpenSimulator(*state_).robot(serial_);
    } catch (const std::out_of_range& e) {
      // A removed or unknown serial becomes KeyError. A closed simulator already raised
      // RuntimeError in OpenSimulator.
      throw py::key_error(e.what());
    }
    return f(*host);
  }

  template <typename F>
  auto Sim(F&& f) const {
    // Same lookup and lock as Host, but `f` gets the simulated robot instead of its host.
    return Host([&](RobotHost& host) { return f(host.robot()); });
  }

  // The model never changes once the robot is hosted; the robot is kept for it.
  const RobotModel& model() const {
    // The first call takes a shared pointer to the robot under the lock. Later calls read the
    // model without the lock, even after the robot is removed or the simulator closed.
    if (!robot_) robot_ = Host([](RobotHost& h) { return h.shared_robot(); });
    return robot_->model();
  }

  // Starts recording this robot to `path`, as korvo-sim --record does.
  void Record(const std::string& path) {
    // The duplicate check, the recorder and its registration all happen under one lock. The
    // Recorder is built before AddSink, so a file that cannot be made leaves nothing attached.
    Host([&](RobotHost& host) {
      if (const auto it = state_->recordings.find(serial_); it != state_->recordings.end()) {
        throw std::runtime_error("Robot [" + serial_ + "] is recorded already, to " +
                                 it->second->path().string());
      }
      // Recorded(...) describes the recording from the serial and the robot's model.
      auto recorder = std::make_shared<Recorder>(path, Recorded(serial_, host.robot().model()));
      host.AddSink(recorder);
      state_->recordings.emplace(serial_, std::move(recorder));
      return 0;
    });
  }

  // Completes the recording; the cycles it holds, None when none was running.
  std::optional<std::uint64_t> StopRecording() {
    // The GIL is released before the mutex is taken, as the locking rule requires. Completing the
    // archive can take a while.
    py::gil_scoped_release release;
    std::lock_guard lock(state_->mutex);
    // A closed simulator raises RuntimeError here, even when no recording was running.
    OpenSimulator(*state_);
    return python::StopRecording(*state_, serial_);
  }

  void CheckFullDof(const std::vector<double>& values, const char* what) const {
    // The size is checked against the cached model before the robot is touched. A 6-element list
    // for a 7-DoF robot raises "q needs 7 values (the robot's full DoF), not 6".
    if (values.size() != model().full_dof()) {
      throw py::value_error(std::string(what) + " needs " + std::to_string(model().full_dof()) +
                            " values (the robot's full DoF), not " + std::to_string(values.size()));
    }
  }

 private:
  std::shared_ptr<SimulatorState> state_;
  std::string serial_;
  // Filled lazily by model(); mutable because model() is const.
  mutable std::shared_ptr<const SimRobot> robot_;  // for the model only
};

std::string ViewUrl(const ViewServer& view) {
  // The port is the one the view reports, so a request for port 0 returns the port actually bound.
  return "http://127.0.0.1:" + std::to_string(view.port()) + "/";
}

class PySimulator {
 public:
  // The configuration is parsed with the GIL held, so a ZException from a bad text reaches Python
  // directly. Only the simulator's construction runs without the GIL.
  explicit PySimulator(const std::string& config_json5)
      : state_(std::make_shared<SimulatorState>()) {
    auto config = zenoh::Config::from_str(config_json5);
    {
      py::gil_scoped_release release;
      state_->simulator = std::make_unique<Simulator>(std::move(config));
    }
    std::lock_guard lock(OpenedMutex());
    // Expired entries are pruned on each open, so the registry does not grow with simulators that
    // were collected.
    std::erase_if(Opened(), [](const auto& weak) { return weak.expired(); });
    Opened().push_back(state_);
  }
  PySimulator(const PySimulator&) = delete;
  PySimulator& operator=(const PySimulator&) = delete;
  // A simulator that goes away closes, even while handles of its robots remain.
  ~PySimulator() {
    // A destructor cannot raise, so a failed recording during this implicit close is only logged.
    if (!closed()) LogFailures(Close(*state_));
  }

  void close() {
    // The first failure is raised and the rest are logged. Three failed recordings give two log
    // lines and one RuntimeError, after everything is closed.
    const auto failures = Close(*state_);
    if (failures.empty()) return;
    LogFailures({failures.begin() + 1, failures.end()});
    throw std::runtime_error(failures.front());
  }

  bool closed() {
    // Read under the lock, because a concurrent Close moves the simulator out under it.
    std::lock_guard lock(state_->mutex);
    return !state_->simulator;
  }

  PyRobot AddRobot(const std::string& model, const std::string& serial, int ext_axes) {
    // Both checks run with the GIL held, before any waiting. A negative `ext_axes` is refused so
    // the cast to unsigned below cannot wrap.
    const auto product = ModelFromName(model);
    if (ext_axes < 0) throw py::value_error("ext_axes must not be negative");
    {
      py::gil_scoped_release release;
      std::lock_guard lock(state_->mutex);
      OpenSimulator(*state_).AddRobot(product, serial, static_cast<unsigned>(ext_axes));
    }
    // The handle is made after the lock is dropped and the GIL is back, since it is a
    // Python-facing object.
    return PyRobot(state_, serial);
  }

  PyRobot robot(const std::string& serial) {
    PyRobot handle(state_, serial);
    // The probe only does the lookup. Its result is ignored; an unknown serial raises KeyError
    // before any handle is returned.
    handle.Host([](RobotHost&) { return 0; });  // KeyError when there is none
    return handle;
  }

  void RemoveRobot(const std::string& serial) {
    // GIL first, then the mutex, as for every call that waits on the simulator.
    py::gil_scoped_release release;
    std::lock_guard lock(state_->mutex);
    auto& simulator = OpenSimulator(*state_);
    // The robot goes even when its recording cannot be completed; then the failure is raised.
    try {
      // When completing the recording throws, the robot is still removed and the same exception is
      // rethrown. When there is no recording, StopRecording does nothing.
      StopRecording(*state_, serial);
    } catch (const std::exception&) {
      simulator.RemoveRobot(serial);
      throw;
    }
    simulator.RemoveRobot(serial);
  }

  std::string ServeView(int port, double page_silence, int max_connections) {
    // Every argument is checked before the lock. Port 0 lets the view pick a free port.
    if (port < 0 || port > 65535) throw py::value_error("port must be from 0 to 65535");
    if (!std::isfinite(page_silence) || page_silence <= 0.0 || page_silence > 86400.0) {
      throw py::value_error("page_silence must be a time within a day");
    }
    if (max_connections < 1 || max_connections > 4096) {
      throw py::value_error("max_connections must be from 1 to 4096");
    }
    ViewLimits limits;
    // Seconds become whole milliseconds by truncation: 30.0 gives 30000 ms, and 2.5 gives 2500 ms.
    limits.page_silence = std::chrono::milliseconds(static_cast<std::int64_t>(page_silence * 1e3));
    limits.connections = static_cast<std::size_t>(max_connections);
    // The page assets are embedded at build time. Without them there is nothing to serve, and this
    // is found before the lock is taken.
    if (view::ViewAssets().empty()) {
      throw std::runtime_error(
          "korvosim was built without the live view's page (npm was not "
          "found when it was built)");
    }
    py::gil_scoped_release release;
    std::lock_guard lock(state_->mutex);
    auto& simulator = OpenSimulator(*state_);
    // One view per simulator. A second call reports the address of the first.
    if (state_->view) {
      throw std::runtime_error("The view is served already at " + ViewUrl(*state_->view));
    }
    // The port was checked to be within 0 to 65535, so the narrowing to uint16 keeps its value.
    state_->view =
        std::make_unique<ViewServer>(simulator, static_cast<std::uint16_t>(port), limits);
    return ViewUrl(*state_->view);
  }

  std::uint64_t cycles() {
    // Read under the lock; RuntimeError once the simulator is closed.
    std::lock_guard lock(state_->mutex);
    return OpenSimulator(*state_).cycles();
  }

 private:
  std::shared_ptr<SimulatorState> state_;
};

// ---- module -------------------------------------------------------------------------------------

std::string WriteConfig(const std::string& text, const std::string& path) {
  // The suffix runs from the last dot. "zenoh.json5" gives ".json5", while a name without a dot,
  // or "cfg.d/zenoh", gives a suffix that is refused.
  const auto dot = path.rfind('.');
  const std::string suffix = dot == std::string::npos ? "" : path.substr(dot);
  if (suffix != ".json5" && suffix != ".json" && suffix != ".yaml") {
    throw py::value_error("A zenoh configuration file name ends in .json5, .json or .yaml: " +
                          path);
  }
  // Binary mode with truncation, so an existing file is replaced byte for byte.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // The stream state is checked after close, so a failure to open, write or flush is caught. The
  // Python OSError is set directly and error_already_set hands it to pybind11 unchanged.
  if (!out) {
    PyErr_SetString(PyExc_OSError, ("Cannot write the configuration file " + path).c_str());
    throw py::error_already_set();
  }
  return path;
}

void BindLoopback(py::module_& m) {
  // The free functions are bound directly; pybind11 converts their ports and strings.
  m.def("free_port", &FreeTcpPort,
        "A TCP port on 127.0.0.1 that was free when asked (the kernel picks it).");
  m.def("loopback_endpoint", &LoopbackEndpoint, py::arg("port"), "'tcp/127.0.0.1:PORT'.");
  m.def("listener_config", &ListenerConfig, py::arg("port"),
        "JSON5 zenoh configuration listening on tcp/127.0.0.1:PORT only, multicast scouting and "
        "gossip off: the simulator's side of a loopback pair.");
  m.def("connector_config", &ConnectorConfig, py::arg("port"),
        "JSON5 zenoh configuration connecting to tcp/127.0.0.1:PORT and listening nowhere, "
        "multicast scouting and gossip off: a client's side of a loopback pair.");
  m.def("write_config", &WriteConfig, py::arg("text"), py::arg("path"),
        "Writes a configuration text to `path` (ending in .json5, .json or .yaml, as zenoh "
        "requires) and returns the path, for ZENOH_CONFIG.");
}

void BindSimulator(py::module_& m) {
  // The Simulator class, with context-manager support and the simulator's calls.
  py::class_<PySimulator>(m, "Simulator",
                          "One zenoh session hosting simulated robots, one per serial number, "
                          "stepped and published at 1 kHz.")
      .def(py::init<const std::string&>(), py::arg("config_json5"),
           "Opens the simulator's session with a JSON5 zenoh configuration; raises ZException "
           "when it cannot.")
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
      .def_property_readonly("cycles", &PySimulator::cycles, "Control cycles run so far.");
}

void BindRobotControls(py::class_<PyRobot>& cls) {
  cls.def(
         "set_safety_state",
         [](const PyRobot& self, int state) {
           // Checked within int16 before the narrowing cast.
           const auto s = InRange<std::int16_t>(state, INT16_MIN, INT16_MAX, "safety state");
           self.Sim([&](SimRobot& r) { r.SetSafetyState(s); });
         },
         py::arg("state"))
      .def(
          "set_system_state",
          [](const PyRobot& self, int state) {
            // System states are unsigned 16-bit, so a negative value raises ValueError.
            const auto s = InRange<std::uint16_t>(state, 0, UINT16_MAX, "system state");
            self.Sim([&](SimRobot& r) { r.SetSystemState(s); });
          },
          py::arg("state"))
      .def(
          "press_estop",
          [](const PyRobot& self, bool pressed) {
            self.Sim([&](SimRobot& r) { r.PressEstop(pressed); });
          },
          py::arg("pressed") = true, "Presses (True) or releases (False) the E-stop.")
      .def(
          "raise_fault",
          [](const PyRobot& self, bool critical, bool clearable) {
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
            self.Sim([&](SimRobot& r) { r.SetServerVersions(vyr, qel); });
          },
          py::arg("vyr"), py::arg("qel"))
      .def(
          "set_joint_limits",
          [](const PyRobot& self, const std::vector<double>& q_min,
             const std::vector<double>& q_max, const std::vector<double>& dq_max,
             const std::vector<double>& tau_max) {
            // Each vector is checked in argument order, and the first wrong size is named. The
            // robot sees no limit until all four pass.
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
            self.Sim([&](SimRobot& r) { r.SetJointPositions(q); });
          },
          py::arg("q"), "Places the joints at rest at the full-DoF positions `q`.")
      .def(
          "set_multi_contact",
          [](const PyRobot& self, std::vector<std::array<double, 3>> forces,
             std::vector<std::array<double, 3>> positions) {
            // The lists are moved into the robot without any size check. Their length is the
            // caller's choice, as the docstring explains.
            self.Sim(
                [&](SimRobot& r) { r.SetMultiContact(std::move(forces), std::move(positions)); });
          },
          py::arg("forces"), py::arg("positions"),
          "Multi-contact forces [N] and positions [m] the basic stream data carry from now on, "
          "each a list of 3-sequences published as given (narrowed to float), of any length: "
          "fewer than the full DoF make the client find no values per joint group.")
      .def(
          "reset_multi_contact",
          [](const PyRobot& self) { self.Sim([](SimRobot& r) { r.ResetMultiContact(); }); },
          "Restores the default multi-contact values: zeros, one 3-vector per joint of the full "
          "DoF.")
      .def(
          "add_timeliness_failures",
          [](const PyRobot& self, long long count) {
            // The upper bound is INT64_MAX, so a negative count is refused before the cast to
            // uint64 could make it huge.
            const auto n = InRange<std::uint64_t>(count, 0, INT64_MAX, "count");
            self.Sim([&](SimRobot& r) { r.AddTimelinessFailures(n); });
          },
          py::arg("count"))
      .def(
          "corrupt_primitive_states",
          [](const PyRobot& self, int count) {
            self.Sim([&](SimRobot& r) { r.CorruptPrimitiveStates(count); });
          },
          py::arg("count"), "The next `count` primitive-state replies carry an empty entry first.")
      .def(
          "emit_event",
          [](const PyRobot& self, int level, int id, const std::string& description,
             const std::string& consequences, const std::string& probable_causes,
             const std::string& recommended_actions) {
            // The level is range-checked as a 16-bit unsigned value; the id goes through as an
            // int.
            const qel_msg::EventLog event{InRange<std::uint16_t>(level, 0, UINT16_MAX, "level"),
                                          id,
                                          description,
                                          consequences,
                                          probable_causes,
                                          recommended_actions};
            self.Sim([&](SimRobot& r) { r.EmitEvent(event); });
          },
          py::arg("level"), py::arg("id"), py::arg("description"), py::arg("consequences") = "",
          py::arg("probable_causes") = "", py::arg("recommended_actions") = "",
          "Publishes one event on the event log in the next cycle.")
      .def(
          "set_plans",
          [](const PyRobot& self, const std::vector<std::string>& plans) {
            self.Sim([&](SimRobot& r) { r.SetPlans(plans); });
          },
          py::arg("plans"))
      .def(
          "set_digital_inputs",
          [](const PyRobot& self, const std::array<bool, 20>& inputs) {
            self.Sim([&](SimRobot& r) { r.SetDigitalInputs(inputs); });
          },
          py::arg("inputs"), "Sets what the 20 digital input ports read.")
      .def(
          "set_enabling_device",
          [](const PyRobot& self, bool on) {
            self.Sim([&](SimRobot& r) { r.SetEnablingDevice(on); });
          },
          py::arg("on"), "Holds (True) or lets go of (False) the 3-position enabling device.")
      .def(
          "set_reply_rule",
          [](const PyRobot& self, const std::string& server, int op_code, const std::string& action,
             int delay_ms, int count) {
            // Names and numbers are converted before the lock. A bad server, action or delay
            // raises without touching the host.
            const Server s = ServerFromName(server);
            const auto code = InRange<std::uint16_t>(op_code, 0, UINT16_MAX, "op_code");
            // `count` goes through unchanged; the docstring gives negative as "until cleared".
            const ReplyRule rule{
                ActionFromName(action),
                std::chrono::milliseconds(InRange<int>(delay_ms, 0, INT32_MAX, "delay_ms")), count};
            // Reply rules belong to the host, not the simulated robot, hence Host rather than Sim.
            self.Host([&](RobotHost& h) { h.SetReplyRule(s, code, rule); });
          },
          py::arg("server"), py::arg("op_code"), py::arg("action"), py::arg("delay_ms") = 0,
          py::arg("count") = -1,
          "What `server` ('vyr' or 'qel') does with the replies to `op_code`: 'normal', "
          "'refuse', 'drop' (carried out, never answered), 'delay' (by delay_ms), 'corrupt' or "
          "'wrong_op_code', for the next `count` requests (negative: until cleared).")
      .def("clear_reply_rules",
           [](const PyRobot& self) { self.Host([](RobotHost& h) { h.ClearReplyRules(); }); })
      .def(
          "pause_stream",
          [](const PyRobot& self, const std::string& stream, bool paused) {
            // The stream name is checked before the host is touched.
            const Stream s = StreamFromName(stream);
            self.Host([&](RobotHost& h) { h.PauseStream(s, paused); });
          },
          py::arg("stream"), py::arg("paused") = true,
          "Pauses (or resumes) the 'states', 'basic' or 'extra' stream.");
}

void BindRobotReadBacks(py::class_<PyRobot>& cls) {
  cls.def_property_readonly(
         "mode",
         [](const PyRobot& self) {
           // The mode enum is handed to Python as its integer value.
           return static_cast<int>(self.Sim([](SimRobot& r) { return r.mode(); }));
         })
      .def_property_readonly(
          "q", [](const PyRobot& self) { return self.Sim([](SimRobot& r) { return r.q(); }); })
      .def_property_readonly(
          "dq", [](const PyRobot& self) { return self.Sim([](SimRobot& r) { return r.dq(); }); })
      .def_property_readonly("safety_state",
                             [](const PyRobot& self) {
                               return self.Sim([](SimRobot& r) { return r.safety_state(); });
                             })
      .def_property_readonly("system_state",
                             [](const PyRobot& self) {
                               return self.Sim([](SimRobot& r) { return r.system_state(); });
                             })
      .def_property_readonly(
          "busy",
          [](const PyRobot& self) { return self.Sim([](SimRobot& r) { return r.busy(); }); })
      .def_property_readonly("digital_outputs",
                             [](const PyRobot& self) {
                               return self.Sim([](SimRobot& r) { return r.digital_outputs(); });
                             })
      .def_property_readonly(
          "timeliness_failure_count",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.timeliness_failure_count(); });
          })
      .def_property_readonly("heartbeat_count",
                             [](const PyRobot& self) {
                               return self.Sim([](SimRobot& r) { return r.heartbeat_count(); });
                             })
      .def_property_readonly(
          "ignored_commands",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.ignored_commands(); });
          },
          "Motion commands ignored for a value that is not finite or sizes beyond the robot's "
          "limits.")
      .def_property_readonly(
          "refused_requests",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.refused_requests(); });
          },
          "Requests refused unserved for sizes beyond the robot's limits.")
      .def_property_readonly(
          "settings",
          [](const PyRobot& self) {
            py::dict d;
            // The lambda returns the map by value, so it is copied under the lock. The dict is
            // built after the lock is released, keyed by (op_code, group) tuples.
            for (const auto& [key, request] : self.Sim([](SimRobot& r) { return r.settings(); })) {
              d[py::make_tuple(key.first, key.second)] = RequestDict(request);
            }
            return d;
          },
          "The last accepted request of every setting operation, keyed by (op_code, group).")
      .def(
          "global_variable",
          [](const PyRobot& self, const std::string& name) {
            // The optional result becomes None when the variable does not exist.
            return self.Sim([&](SimRobot& r) { return r.global_variable(name); });
          },
          py::arg("name"), "The value text of a global variable, or None.")
      .def(
          "vyr_requests",
          [](const PyRobot& self) {
            // `Message` is deduced from the records, which selects the matching RequestDict
            // overload. The records are copied out under the lock and converted after it.
            return Records(self.Host([](RobotHost& h) { return h.vyr_requests(); }), &RequestDict);
          },
          "The VYR requests received (the newest, within 64 MiB), oldest first, as dicts with the "
          "arrival 'time'.")
      .def(
          "qel_requests",
          [](const PyRobot& self) {
            // Same conversion; each QEL request dict carries only op code, joint groups and time.
            return Records(self.Host([](RobotHost& h) { return h.qel_requests(); }), &RequestDict);
          },
          "The QEL requests received (the newest, within 4 MiB), oldest first, as dicts with the "
          "arrival 'time'.")
      .def(
          "commands",
          [](const PyRobot& self) {
            // Each command record becomes a nested dict through CommandsDict, with its arrival
            // time added.
            return Records(self.Host([](RobotHost& h) { return h.commands(); }), &CommandsDict);
          },
          "The motion commands received (the newest, within 32 MiB: about two minutes at 1 kHz), "
          "oldest first, as dicts with the arrival 'time'.")
      .def(
          "records_dropped",
          [](const PyRobot& self) {
            // The three counters are copied under the lock and turned into a dict afterwards.
            const auto dropped = self.Host([](RobotHost& h) { return h.records_dropped(); });
            py::dict d;
            d["vyr_requests"] = dropped.vyr_requests;
            d["qel_requests"] = dropped.qel_requests;
            d["commands"] = dropped.commands;
            return d;
          },
          "How many of the oldest records went to keep the newest within their budgets, per "
          "kind, since the last clear.")
      .def(
          "clear_records",
          [](const PyRobot& self) { self.Host([](RobotHost& h) { h.ClearRecords(); }); },
          "Forgets the requests and commands received so far.");
}

void BindRobotDevices(py::class_<PyRobot>& cls) {
  cls.def(
         "set_device_params",
         [](const PyRobot& self, const std::string& name, const py::dict& params) {
           // Conversion happens before the lock, so a TypeError leaves the device as it was.
           auto converted = ParamsFromPython(params);
           self.Sim([&](SimRobot& r) { r.SetDeviceParams(name, std::move(converted)); });
         },
         py::arg("name"), py::arg("params"),
         "Replaces what device `name` reports as its parameters: {name: value} with an int or "
         "bool (one int), float (one float), str (one string), list of ints (several ints), list "
         "of numbers (floats), list of strs (strings), [] (a reply with every container empty) or "
         "None (the request is refused). A gripper's physical ranges stay as they are. ValueError "
         "for an unknown device, TypeError for another value.")
      .def(
          "set_object_width",
          [](const PyRobot& self, const std::string& name, std::optional<double> width) {
            // None takes the object away; a float places one of that width.
            self.Sim([&](SimRobot& r) { r.SetObjectWidth(name, width); });
          },
          py::arg("name"), py::arg("width") = py::none(),
          "Places an object `width` metres wide between the fingers of gripper `name`, or takes "
          "it away (None). ValueError for an unknown gripper or a negative width.")
      .def(
          "set_device_connected",
          [](const PyRobot& self, const std::string& name, bool connected) {
            self.Sim([&](SimRobot& r) { r.SetDeviceConnected(name, connected); });
          },
          py::arg("name"), py::arg("connected") = true,
          "Connects or disconnects device `name`; a disconnected device refuses commands.")
      .def(
          "add_device",
          [](const PyRobot& self, const std::string& name, const py::dict& params) {
            // Parameters are converted and checked the same way as for set_device_params, before
            // the device is added.
            auto converted = ParamsFromPython(params);
            self.Sim([&](SimRobot& r) { r.AddDevice(name, std::move(converted)); });
          },
          py::arg("name"), py::arg("params") = py::dict(),
          "Adds a device that accepts every well-formed command, reporting `params` (as for "
          "set_device_params). ValueError for a name that is taken, empty or too long.")
      .def_property_readonly(
          "devices",
          [](const PyRobot& self) { return self.Sim([](SimRobot& r) { return r.devices(); }); },
          "The device names in the order the robot lists them.")
      .def(
          "device_enabled",
          [](const PyRobot& self, const std::string& name) {
            return self.Sim([&](SimRobot& r) { return r.device_enabled(name); });
          },
          py::arg("name"))
      .def(
          "device_connected",
          [](const PyRobot& self, const std::string& name) {
            return self.Sim([&](SimRobot& r) { return r.device_connected(name); });
          },
          py::arg("name"))
      .def_property_readonly(
          "gripper_map",
          [](const PyRobot& self) {
            // Group numbers become int keys, mapping to the gripper name for each group.
            py::dict d;
            for (const auto& [group, name] :
                 self.Sim([](SimRobot& r) { return r.gripper_map(); })) {
              d[py::int_(group)] = name;
            }
            return d;
          },
          "{group: gripper name} of the enabled-gripper map the robot was last sent.")
      .def(
          "gripper_state",
          [](const PyRobot& self, const std::string& name) {
            // The gripper's finger state, copied under the lock and returned as a dict.
            const auto s = self.Sim([&](SimRobot& r) { return r.gripper_state(name); });
            py::dict d;
            d["width"] = s.width;
            d["force"] = s.force;
            d["is_moving"] = s.is_moving;
            d["initialized"] = s.initialized;
            return d;
          },
          py::arg("name"),
          "{'width', 'force', 'is_moving', 'initialized'} of gripper `name`'s fingers.")
      .def(
          "device_commands",
          [](const PyRobot& self, const std::string& name) {
            // One dict per accepted command list, oldest first, each built by DeviceCommandsDict.
            py::list list;
            for (const auto& commands :
                 self.Sim([&](SimRobot& r) { return r.device_commands(name); })) {
              list.append(DeviceCommandsDict(commands));
            }
            return list;
          },
          py::arg("name"),
          "The command lists device `name` accepted, oldest first, each as {command: value} "
          "with a bool, int or float value by the command's type.");
}

// Same keys as a tool dict except 'name', which becomes the key of the outer dict.
py::dict ToolParamsDict(const ToolParams& p) {
  py::dict d;
  d["mass"] = p.mass;
  d["CoM"] = p.CoM;
  d["inertia"] = p.inertia;
  d["tcp_location"] = p.tcp_location;
  return d;
}

void BindRobotTools(py::class_<PyRobot>& cls) {
  cls.def(
         "set_payload",
         [](const PyRobot& self, double mass, const std::array<double, 3>& CoM,
            const std::array<double, 6>& inertia) {
           // Values go to the robot unchecked here; the robot's own check raises ValueError for
           // bad ones.
           self.Sim([&](SimRobot& r) { r.SetPayload(mass, CoM, inertia); });
         },
         py::arg("mass"), py::arg("CoM"), py::arg("inertia"),
         "What a payload calibration with the tool mounted identifies: mass [kg], CoM (3 values) "
         "and inertia (6 values). ValueError for a non-finite value or a negative mass.")
      .def(
          "set_calibration_duration",
          [](const PyRobot& self, double seconds) {
            self.Sim([&](SimRobot& r) { r.SetCalibrationDuration(seconds); });
          },
          py::arg("seconds"),
          "How long a payload calibration plan keeps the robot busy (3 s at start). ValueError for "
          "a negative or non-finite time.")
      .def(
          "set_work_coord_values",
          [](const PyRobot& self, const std::string& name, const std::vector<double>& values) {
            self.Sim([&](SimRobot& r) { r.SetWorkCoordValues(name, values); });
          },
          py::arg("name"), py::arg("values"),
          "Stores `values` (any length, narrowed to 32-bit floats) under work coordinate `name`, "
          "adding or replacing it without the checks a request passes.")
      .def_property_readonly(
          "tools",
          [](const PyRobot& self) {
            py::dict d;
            // Python dicts keep insertion order, so the robot's listing order carries over to the
            // result.
            for (const auto& [name, params] : self.Sim([](SimRobot& r) { return r.tools(); })) {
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
                 self.Sim([](SimRobot& r) { return r.active_tools(); })) {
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
                 self.Sim([](SimRobot& r) { return r.work_coords(); })) {
              // Stored values are widened to doubles for Python. A value narrowed to float on
              // storing comes back with float precision.
              d[py::str(name)] = std::vector<double>(values.begin(), values.end());
            }
            return d;
          },
          "{name: stored values} of the work coordinates, in the order they were added.")
      .def_property_readonly(
          "payload_result",
          [](const PyRobot& self) -> py::object {
            // Without a completed calibration the result is empty and Python gets None.
            const auto result = self.Sim([](SimRobot& r) { return r.payload_result(); });
            if (!result) return py::none();
            py::dict d;
            d["mass"] = result->mass;
            d["CoM"] = result->CoM;
            d["inertia"] = result->inertia;
            return d;
          },
          "{'mass', 'CoM', 'inertia'} of the last completed payload calibration, or None.");
}

// ---- safety settings and torque-sensor calibration ----------------------------------------------

Interruption InterruptionFromName(const std::string& name) {
  // The two interruption kinds interrupt_next_primitive accepts.
  return FromName<Interruption>({{"fault", Interruption::kFault}, {"estop", Interruption::kEstop}},
                                name, "interruption");
}

py::dict GroupMap(const std::map<vyr::JointGroup, std::vector<double>>& limits) {
  py::dict d;
  // Only the groups present in the map appear; the enum keys become int keys.
  for (const auto& [group, values] : limits) d[py::int_(static_cast<int>(group))] = values;
  return d;
}

void BindRobotSafety(py::class_<PyRobot>& cls) {
  cls.def(
         "set_safety_inputs",
         [](const PyRobot& self, const std::array<bool, 8>& inputs) {
           // Replaces all 8 safety inputs at once.
           self.Sim([&](SimRobot& r) { r.SetSafetyInputs(inputs); });
         },
         py::arg("inputs"), "Sets what the 8 safety input ports read (all high at start).")
      .def(
          "reboot", [](const PyRobot& self) { self.Sim([](SimRobot& r) { r.Reboot(); }); },
          "Applies every pending safety limit (joint limits report them from now on), forgets "
          "them and returns to IDLE. The robot stays hosted and connected; a client reconnects to "
          "read the new limits.")
      .def(
          "enable_physics",
          [](const PyRobot& self, bool on) { self.Sim([&](SimRobot& r) { r.EnablePhysics(on); }); },
          py::arg("on") = true,
          "With physics on, the joints move as the robot's dynamics under each control mode's "
          "controller make them: streamed torques drive the links (with gravity and friction "
          "compensation as the command asks), impedance modes track with the joint impedance "
          "set, and the other modes track the motion generator's trajectory. Off (the default), "
          "the joints follow their commands kinematically.")
      .def(
          "apply_wrench",
          [](const PyRobot& self, const std::string& link, const std::array<double, 6>& wrench,
             double seconds) {
            // The link, the wrench values and the time are checked inside the twin. A
            // std::invalid_argument reaching pybind11 becomes ValueError under its standard
            // translation.
            self.Sim([&](SimRobot& r) { r.ApplyWrench(link, wrench, seconds); });
          },
          py::arg("link"), py::arg("wrench"), py::arg("seconds"),
          "With physics on: a wrench (force [N] then torque [Nm], world axes) on the origin of "
          "link `link` for `seconds`, added to any other. ValueError for an unknown link, a "
          "value that is not finite or a time that is negative or beyond a day.")
      .def(
          "set_contact_plane",
          [](const PyRobot& self, std::optional<std::array<double, 3>> point,
             const std::array<double, 3>& normal, double stiffness, double damping) {
            // A plane is built only when `point` is given. With None, `normal`, `stiffness` and
            // `damping` are ignored and the plane is removed.
            std::optional<ContactPlane> plane;
            if (point) {
              plane = ContactPlane{{(*point)[0], (*point)[1], (*point)[2]},
                                   {normal[0], normal[1], normal[2]},
                                   stiffness,
                                   damping};
            }
            self.Sim([&](SimRobot& r) { r.SetContactPlane(plane); });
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
            // As for the plane: None removes the box, and the other arguments are ignored.
            std::optional<ContactBox> box;
            if (center) {
              box = ContactBox{{(*center)[0], (*center)[1], (*center)[2]},
                               {half_extents[0], half_extents[1], half_extents[2]},
                               stiffness,
                               damping};
            }
            self.Sim([&](SimRobot& r) { r.SetContactBox(box); });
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
            // The map of group to force array is converted by the STL casters into {group: [x, y,
            // z]}.
            return self.Sim([](SimRobot& r) { return r.contact_forces(); });
          },
          "The force the contact plane and box exert on each arm's TCP, by group, world axes.")
      .def(
          "recover", [](const PyRobot& self) { self.Sim([](SimRobot& r) { r.Recover(); }); },
          "Leaves the recovery state a joint position limit put the robot in, as the robot's "
          "programming environment does: joints at or beyond a limit move half a degree back "
          "inside, safety NORMAL. Nothing happens outside the recovery state.")
      .def(
          "stall_motion",
          [](const PyRobot& self, bool stalled) {
            // True stalls the robot's motion and False resumes it.
            self.Sim([&](SimRobot& r) { r.StallMotion(stalled); });
          },
          py::arg("stalled") = true,
          "While stalled, discrete targets (primitives such as MoveJ and Home, plans, "
          "non-real-time joint commands) are not approached: the joints hold still.")
      .def(
          "set_torque_calibration_time_scale",
          [](const PyRobot& self, double scale) {
            // The scale goes to the robot unchecked here; the robot's own check raises ValueError
            // for bad ones.
            self.Sim([&](SimRobot& r) { r.SetTorqueCalibrationTimeScale(scale); });
          },
          py::arg("scale"),
          "How many times its waitTime a torque-sensor calibration primitive runs (1.0 at start; "
          "0 ends it at the next cycle). ValueError for a negative or non-finite scale or one "
          "above 1000.")
      .def(
          "interrupt_next_primitive",
          [](const PyRobot& self, const std::string& name, double after_s,
             const std::string& kind) {
            // The kind is checked before the lock, so a bad name does not disturb an armed
            // interruption.
            const Interruption k = InterruptionFromName(kind);
            self.Sim([&](SimRobot& r) { r.InterruptNextPrimitive(name, after_s, k); });
          },
          py::arg("name"), py::arg("after_s"), py::arg("kind"),
          "Armed once: `after_s` seconds after the next primitive `name` starts, the simulator "
          "raises a minor, clearable fault (kind 'fault') or presses the E-stop ('estop'), even "
          "while a client call blocks. Replaces an interruption armed before. ValueError for "
          "another kind or a negative or non-finite time.")
      .def_property_readonly(
          "pending_safety_limits",
          [](const PyRobot& self) {
            // The limits are copied under the lock. Each field becomes {group: values} via
            // GroupMap.
            const auto limits = self.Sim([](SimRobot& r) { return r.pending_safety_limits(); });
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
            const auto regulator = self.Sim([](SimRobot& r) { return r.torque_regulator(); });
            // The two regulator values are returned as a tuple, not a dict.
            return py::make_tuple(regulator.limiting_factor, regulator.error_threshold);
          },
          "(limiting_factor, error_threshold) of the joint output torque regulator; (1.3, 50) at "
          "start.")
      .def_property_readonly(
          "torque_calibrations_saved",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.torque_calibrations_saved(); });
          },
          "How many torque-sensor calibrations the robot saved.")
      .def_property_readonly(
          "reduced_velocity_limits",
          [](const PyRobot& self) {
            return self.Sim([](SimRobot& r) { return r.reduced_velocity_limits(); });
          },
          "The full-DoF joint velocity limits of the reduced safety state.");
}

// ---- files
// ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> BytesOf(const py::bytes& content) {
  // The view points into the bytes object's buffer and is valid only while `content` lives. The
  // vector copies it at once.
  const std::string_view view(content);
  return {view.begin(), view.end()};
}

py::dict FilesDict(const std::map<std::string, std::vector<std::uint8_t>>& files) {
  py::dict d;
  for (const auto& [name, bytes] : files) {
    // Each file's bytes become a bytes object with an explicit size, so zero bytes inside are
    // kept.
    d[py::str(name)] = py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return d;
}

FileKind KindFromName(const std::string& kind) {
  // Exact, case-sensitive matches only.
  if (kind == "traj") return FileKind::kTraj;
  if (kind == "project") return FileKind::kProject;
  if (kind == "mesh") return FileKind::kMesh;
  throw py::value_error("A file kind is 'traj', 'project' or 'mesh', not '" + kind + "'");
}

void BindRobotFiles(py::class_<PyRobot>& cls) {
  cls.def(
         "set_traj_file",
         [](const PyRobot& self, const std::string& name, const py::bytes& content) {
           // The bytes are copied before the lock, so the lock is held only to hand them over.
           auto bytes = BytesOf(content);
           self.Sim([&](SimRobot& r) { r.SetTrajFile(name, std::move(bytes)); });
         },
         py::arg("name"), py::arg("content"),
         "Stores or replaces trajectory file `name` as given, without the checks an upload passes.")
      .def(
          "set_project_file",
          [](const PyRobot& self, const std::string& name, const py::bytes& content) {
            // The project file is copied out of Python before the lock, as for trajectory files.
            auto bytes = BytesOf(content);
            self.Sim([&](SimRobot& r) { r.SetProjectFile(name, std::move(bytes)); });
          },
          py::arg("name"), py::arg("content"),
          "Stores or replaces project file `name` (with its extension, e.g. 'P.proj') as given; a "
          "project is listed once its '.proj' and '.plan' files are both stored.")
      .def(
          "set_mesh_file",
          [](const PyRobot& self, const std::string& path, const py::bytes& content) {
            // The mesh bytes are copied before the lock.
            auto bytes = BytesOf(content);
            self.Sim([&](SimRobot& r) { r.SetMeshFile(path, std::move(bytes)); });
          },
          py::arg("path"), py::arg("content"),
          "Stores or replaces the collision mesh under `path` (without 'package://').")
      .def(
          "remove_file",
          [](const PyRobot& self, const std::string& kind, const std::string& name) {
            // The kind is checked before the lock; an unknown name raises ValueError without
            // touching the robot.
            const FileKind k = KindFromName(kind);
            self.Sim([&](SimRobot& r) { r.RemoveFile(k, name); });
          },
          py::arg("kind"), py::arg("name"),
          "Removes a file of `kind` ('traj', 'project' or 'mesh'); ValueError for another kind or "
          "a file the robot does not hold.")
      .def(
          "serve_urdf",
          [](const PyRobot& self, std::optional<std::string> text) {
            // A string replaces the URDF text and None restores the model's; moved into the robot.
            self.Sim([&](SimRobot& r) { r.ServeUrdf(std::move(text)); });
          },
          py::arg("text"),
          "The URDF text operation 5 hands out from now on (any text); None restores the model's.")
      .def(
          "corrupt_next_reply",
          [](const PyRobot& self, const std::string& what) {
            DownloadFault fault;
            // Only "crc" and "name" are known; anything else raises before the robot is touched.
            if (what == "crc") {
              fault = DownloadFault::kCrc;
            } else if (what == "name") {
              fault = DownloadFault::kName;
            } else {
              throw py::value_error("corrupt_next_reply takes 'crc' or 'name', not '" + what + "'");
            }
            self.Sim([&](SimRobot& r) { r.CorruptNextDownload(fault); });
          },
          py::arg("what"),
          "The next download reply the robot grants (operations 62, 65, 66, 5) carries a wrong "
          "CRC ('crc') or echoes another file name ('name').")
      .def_property_readonly(
          "traj_files",
          [](const PyRobot& self) {
            return FilesDict(self.Sim([](SimRobot& r) { return r.traj_files(); }));
          },
          "{name: bytes} of the trajectory files.")
      .def_property_readonly(
          "project_files",
          [](const PyRobot& self) {
            return FilesDict(self.Sim([](SimRobot& r) { return r.project_files(); }));
          },
          "{name with extension: bytes} of the project files.")
      .def_property_readonly(
          "mesh_files",
          [](const PyRobot& self) {
            return FilesDict(self.Sim([](SimRobot& r) { return r.mesh_files(); }));
          },
          "{path without 'package://': bytes} of the collision meshes.");
}

void BindRobotModel(py::class_<PyRobot>& cls) {
  // These properties go through model(), which caches the robot. Once one has been read, they keep
  // working after the robot is removed.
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
            // Each group maps to (start ID, DoF), the same pair Twin::Setting uses to size a
            // request.
            for (const auto& [group, layout] : self.model().groups()) {
              d[py::int_(static_cast<int>(group))] = py::make_tuple(layout.first, layout.second);
            }
            return d;
          },
          "{group: (start ID, DoF)} of every joint group the robot has.")
      .def_property_readonly(
          "joints",
          [](const PyRobot& self) {
            py::list list;
            // Joints are listed in full-DoF order, one dict of model limits and home position per
            // joint.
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
        // This uses the cached model too. Once the model has been read, repr works even after the
        // robot is removed; before that it raises like any call.
        return "<korvosim.Robot " + self.model().product_name() + " [" + self.serial() + "]>";
      });
}

void BindRobotRecording(py::class_<PyRobot>& cls) {
  // Recording is bound straight to the handle's own methods; the docstrings give their outcomes.
  cls.def("record", &PyRobot::Record, py::arg("path"),
          "Records what the robot does, every cycle, to the NumPy archive `path`, as korvo-sim "
          "--record does; the file is complete once stop_recording() is called, the robot is "
          "removed or the simulator closes. RuntimeError when the file cannot be made or the "
          "robot is recorded already.")
      .def("stop_recording", &PyRobot::StopRecording,
           "Completes the recording and returns the number of cycles it holds; None when the "
           "robot was not being recorded. RuntimeError when the archive cannot be written.");
}

void RegisterModule(py::module_& m) {
  m.doc() = "korvo-sim: simulated Korvo robots over zenoh, with test controls and read-backs";
  // A module-local registration derived from RuntimeError, so catching RuntimeError also catches
  // ZException, and other extension modules keep their own translation.
  py::register_local_exception<zenoh::ZException>(m, "ZException", PyExc_RuntimeError);

  BindLoopback(m);
  // Robot is registered before Simulator so that Simulator's signatures name it korvosim.Robot.
  py::class_<PyRobot> robot(m, "Robot",
                            "A robot hosted by a Simulator, by serial number. Its calls raise "
                            "KeyError once it is removed and RuntimeError once the simulator "
                            "is closed.");
  // Classes are registered before the Robot attributes, so every signature can name both classes.
  BindSimulator(m);
  BindRobotModel(robot);
  BindRobotControls(robot);
  BindRobotReadBacks(robot);
  BindRobotDevices(robot);
  BindRobotTools(robot);
  BindRobotSafety(robot);
  BindRobotFiles(robot);
  BindRobotRecording(robot);

  // Also callable by hand. Each still-open simulator is closed, and failures are logged rather
  // than raised.
  m.def("close_all", &CloseAll, "Closes every simulator of this module that is still open.");
  // Registered through the module's own attribute. At interpreter exit, close_all runs before
  // zenoh's runtime is torn down.
  py::module_::import("atexit").attr("register")(m.attr("close_all"));
}

}  // namespace
}  // namespace korvo::sim::python

// The name given here must match the built extension file's name, or Python cannot import it.
PYBIND11_MODULE(korvosim, m) { korvo::sim::python::RegisterModule(m); }
