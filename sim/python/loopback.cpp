// The module's functions for loopback zenoh configurations: free ports, endpoints, configuration
// texts and files.
#include "bind_sim.hpp"

#include <fstream>
#include <string>

#include "sim/host/loopback.hpp"

namespace korvo::sim::python {

namespace {

// Takes the suffix from the last dot in the whole path and compares it case-sensitively.
// "cfg.json5" passes, while "cfg.JSON5" and "/tmp/v.d/cfg" (whose last dot gives ".d/cfg") raise
// ValueError before any file is touched.
std::string WriteConfig(const std::string& text, const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string suffix = dot == std::string::npos ? "" : path.substr(dot);
  if (suffix != ".json5" && suffix != ".json" && suffix != ".yaml") {
    throw py::value_error("A zenoh configuration file name ends in .json5, .json or .yaml: " +
                          path);
  }
  // Binary mode writes the text byte for byte, and trunc replaces any file already there.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so testing the stream afterwards catches a failure to open, to
  // write or to flush.
  out.close();
  if (!out) {
    // Setting the Python error and throwing error_already_set raises OSError with this message.
    PyErr_SetString(PyExc_OSError, ("Cannot write the configuration file " + path).c_str());
    throw py::error_already_set();
  }
  return path;
}

}  // namespace

void BindLoopback(py::module_& m) {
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

}  // namespace korvo::sim::python
