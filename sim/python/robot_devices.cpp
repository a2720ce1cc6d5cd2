// The devices and grippers of a robot: what they report, connect and hold, and the commands they
// accepted.
#include "bind_sim.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/services/device_records.hpp"

namespace korvo::sim::python {

namespace {

// What the robot reports for a parameter given as a Python value: int or bool one int, float one
// float, str one string, a list of ints several ints, of numbers (one a float at least) floats, of
// strs strings, an empty list nothing at all, None a refusal (a type the robot cannot report).
DeviceParam ParamFromPython(const std::string& name, const py::handle& value) {
  // Every integer is read as long long first and then range-checked to int32, with the parameter's
  // name in the label, so 2**31 is caught instead of being truncated.
  const auto to_int = [&](const py::handle& v) {
    return InRange<std::int32_t>(v.cast<long long>(), INT32_MIN, INT32_MAX,
                                 ("parameter '" + name + "'").c_str());
  };
  // None is tested first; it means the request is refused, not "no value".
  if (value.is_none()) return DeviceParam::Refused();
  // Python's bool is a subclass of int, so True and False pass this test too and are reported as
  // the ints 1 and 0.
  if (py::isinstance<py::int_>(value)) return DeviceParam::Int(to_int(value));
  if (py::isinstance<py::float_>(value)) {
    return DeviceParam::Float(static_cast<float>(value.cast<double>()));
  }
  if (py::isinstance<py::str>(value)) return DeviceParam::Text(value.cast<std::string>());
  // Lists and tuples are treated alike; any other container falls through to the TypeError below.
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    // An empty sequence is answered before the scan, where all three flags would stay true.
    if (py::len(value) == 0) return DeviceParam::Nothing();
    // Each flag stays true only while every item seen so far fits it. For example, [1, 2.5] leaves
    // only `numbers` true, so it becomes floats [1.0, 2.5]. [1, True] keeps `ints` true, because
    // bool counts as int. ["a", 1] clears all three flags.
    bool strings = true, ints = true, numbers = true;
    for (const py::handle item : value) {
      const bool is_int = py::isinstance<py::int_>(item);
      strings = strings && py::isinstance<py::str>(item);
      ints = ints && is_int;
      numbers = numbers && (is_int || py::isinstance<py::float_>(item));
    }
    DeviceParam param;
    // The second pass fills only one container, chosen by priority: strings, then ints, then
    // floats. A non-empty list cannot be both all strings and all ints, so the order matters only
    // for ints over floats.
    for (const py::handle item : value) {
      if (strings) {
        param.strings.push_back(item.cast<std::string>());
      } else if (ints) {
        param.ints.push_back(to_int(item));
      } else if (numbers) {
        param.floats.push_back(static_cast<float>(item.cast<double>()));
      }
    }
    // A mixed list, with all flags false, is not returned; it reaches the throw along with every
    // other unsupported type.
    if (strings || ints || numbers) return param;
  }
  throw py::type_error("Parameter '" + name +
                       "' must be an int, float, str, a list of one of them, or None");
}

// Every entry is converted before anything is applied. One bad key or value throws and leaves the
// device's parameters untouched, because the callers convert before entering Sim.
DeviceParams ParamsFromPython(const py::dict& params) {
  DeviceParams out;
  for (const auto& [key, value] : params) {
    // Python allows non-str dict keys, but a parameter name must be a str.
    if (!py::isinstance<py::str>(key)) throw py::type_error("Parameter names are strs");
    const auto name = key.cast<std::string>();
    out[name] = ParamFromPython(name, value);
  }
  return out;
}

// Turns one accepted command list into a dict keyed by command name. Each value is stored as a
// double and converted by the command's type. If a name occurs twice in one list, the later
// command's value replaces the earlier one.
py::dict DeviceCommandsDict(const std::vector<DeviceCommand>& commands) {
  py::dict d;
  for (const auto& c : commands) {
    switch (c.type) {
      case CommandType::kBool:
        // Any non-zero value reads as True, so 0.5 gives True.
        d[py::str(c.name)] = py::bool_(c.value != 0.0);
        break;
      case CommandType::kInt:
        // The cast truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
        d[py::str(c.name)] = py::int_(static_cast<long long>(c.value));
        break;
      case CommandType::kDouble:
        d[py::str(c.name)] = py::float_(c.value);
        break;
    }
  }
  return d;
}

}  // namespace

void BindRobotDevices(py::class_<PyRobot>& cls) {
  cls.def(
         "set_device_params",
         [](const PyRobot& self, const std::string& name, const py::dict& params) {
           // The conversion happens outside the lock, so a TypeError leaves the device as it was.
           // The converted map is then moved into the device records.
           auto converted = ParamsFromPython(params);
           self.Sim(
               [&](SimRobot& r) { r.services()->devices.SetParams(name, std::move(converted)); });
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
            // A Python None arrives as an empty optional, which takes the object away.
            self.Sim([&](SimRobot& r) { r.services()->devices.SetObjectWidth(name, width); });
          },
          py::arg("name"), py::arg("width") = py::none(),
          "Places an object `width` metres wide between the fingers of gripper `name`, or takes "
          "it away (None). ValueError for an unknown gripper or a negative width.")
      .def(
          "set_device_connected",
          [](const PyRobot& self, const std::string& name, bool connected) {
            self.Sim([&](SimRobot& r) { r.services()->devices.SetConnected(name, connected); });
          },
          py::arg("name"), py::arg("connected") = true,
          "Connects or disconnects device `name`; a disconnected device refuses commands.")
      .def(
          "add_device",
          [](const PyRobot& self, const std::string& name, const py::dict& params) {
            // Converted before the lock, as for set_device_params; params defaults to an empty
            // dict, which gives a device reporting no parameters.
            auto converted = ParamsFromPython(params);
            self.Sim(
                [&](SimRobot& r) { r.services()->devices.AddDevice(name, std::move(converted)); });
          },
          py::arg("name"), py::arg("params") = py::dict(),
          "Adds a device that accepts every well-formed command, reporting `params` (as for "
          "set_device_params). ValueError for a name that is taken, empty or too long.")
      .def_property_readonly(
          "devices",
          [](const PyRobot& self) {
            // Sim returns the lambda's result, so the names are copied out while the lock is held
            // and returned after it is released.
            return self.Sim([](SimRobot& r) { return r.services()->devices.names(); });
          },
          "The device names in the order the robot lists them.")
      .def(
          "device_enabled",
          [](const PyRobot& self, const std::string& name) {
            return self.Sim([&](SimRobot& r) { return r.services()->devices.enabled(name); });
          },
          py::arg("name"))
      .def(
          "device_connected",
          [](const PyRobot& self, const std::string& name) {
            return self.Sim([&](SimRobot& r) { return r.services()->devices.connected(name); });
          },
          py::arg("name"))
      .def_property_readonly(
          "gripper_map",
          [](const PyRobot& self) {
            // The map is copied out by Sim. The dict is built after the lock is released, with
            // integer group keys.
            py::dict d;
            for (const auto& [group, name] :
                 self.Sim([](SimRobot& r) { return r.services()->devices.gripper_map(); })) {
              d[py::int_(group)] = name;
            }
            return d;
          },
          "{group: gripper name} of the enabled-gripper map the robot was last sent.")
      .def(
          "gripper_state",
          [](const PyRobot& self, const std::string& name) {
            // The gripper's state is copied out under the lock; the dict is filled from that copy
            // afterwards.
            const auto s =
                self.Sim([&](SimRobot& r) { return r.services()->devices.gripper_state(name); });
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
            // The temporary returned by Sim lives for the whole loop, because range-for extends
            // its lifetime. Each element is one accepted command list and becomes one dict.
            py::list list;
            for (const auto& commands : self.Sim(
                     [&](SimRobot& r) { return r.services()->devices.applied_commands(name); })) {
              list.append(DeviceCommandsDict(commands));
            }
            return list;
          },
          py::arg("name"),
          "The command lists device `name` accepted, oldest first, each as {command: value} "
          "with a bool, int or float value by the command's type.");
}

}  // namespace korvo::sim::python
