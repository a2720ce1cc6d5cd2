// The files a robot holds (trajectories, projects, meshes), the URDF it hands out, and faults in
// its download replies.
#include "bind_sim.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "robot_handle.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/services/file_store.hpp"

namespace korvo::sim::python {

namespace {

// The string_view spans the bytes object's full length, so embedded zero bytes are kept. The
// vector is a copy that outlives the Python object.
std::vector<std::uint8_t> BytesOf(const py::bytes& content) {
  const std::string_view view(content);
  return {view.begin(), view.end()};
}

// std::map iterates in name order, so the returned dict lists files sorted by name.
py::dict FilesDict(const std::map<std::string, std::vector<std::uint8_t>>& files) {
  py::dict d;
  for (const auto& [name, bytes] : files) {
    // The cast only reinterprets the uint8_t buffer as char for py::bytes, which copies exactly
    // bytes.size() bytes.
    d[py::str(name)] = py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return d;
}

// Matching is exact and case-sensitive: 'Traj' or 'meshes' raise ValueError.
FileKind KindFromName(const std::string& kind) {
  if (kind == "traj") return FileKind::kTraj;
  if (kind == "project") return FileKind::kProject;
  if (kind == "mesh") return FileKind::kMesh;
  throw py::value_error("A file kind is 'traj', 'project' or 'mesh', not '" + kind + "'");
}

}  // namespace

void BindRobotFiles(py::class_<PyRobot>& cls) {
  cls.def(
         "set_traj_file",
         [](const PyRobot& self, const std::string& name, const py::bytes& content) {
           // The bytes are copied before the lock and moved into the store, so the lock is held
           // only for the insert.
           auto bytes = BytesOf(content);
           self.Sim([&](SimRobot& r) { r.files().Set(FileKind::kTraj, name, std::move(bytes)); });
         },
         py::arg("name"), py::arg("content"),
         "Stores or replaces trajectory file `name` as given, without the checks an upload passes.")
      .def(
          "set_project_file",
          [](const PyRobot& self, const std::string& name, const py::bytes& content) {
            auto bytes = BytesOf(content);
            self.Sim(
                [&](SimRobot& r) { r.files().Set(FileKind::kProject, name, std::move(bytes)); });
          },
          py::arg("name"), py::arg("content"),
          "Stores or replaces project file `name` (with its extension, e.g. 'P.proj') as given; a "
          "project is listed once its '.proj' and '.plan' files are both stored.")
      .def(
          "set_mesh_file",
          [](const PyRobot& self, const std::string& path, const py::bytes& content) {
            auto bytes = BytesOf(content);
            self.Sim([&](SimRobot& r) { r.files().Set(FileKind::kMesh, path, std::move(bytes)); });
          },
          py::arg("path"), py::arg("content"),
          "Stores or replaces the collision mesh under `path` (without 'package://').")
      .def(
          "remove_file",
          [](const PyRobot& self, const std::string& kind, const std::string& name) {
            // The kind is parsed before the lock, so an unknown kind raises without touching the
            // store.
            const FileKind k = KindFromName(kind);
            self.Sim([&](SimRobot& r) { r.files().Remove(k, name); });
          },
          py::arg("kind"), py::arg("name"),
          "Removes a file of `kind` ('traj', 'project' or 'mesh'); ValueError for another kind or "
          "a file the robot does not hold.")
      .def(
          "serve_urdf",
          [](const PyRobot& self, std::optional<std::string> text) {
            // A Python None arrives as an empty optional and is passed on, which restores the
            // model's URDF; any string, even an empty one, is served as is.
            self.Sim([&](SimRobot& r) { r.files().ServeUrdf(std::move(text)); });
          },
          py::arg("text"),
          "The URDF text operation 5 hands out, and the live view serves, from now on (any "
          "text); None restores the model's.")
      .def(
          "corrupt_next_reply",
          [](const PyRobot& self, const std::string& what) {
            // Only 'crc' and 'name' are accepted. The check runs before the lock, so a bad value
            // changes nothing.
            DownloadFault fault;
            if (what == "crc") {
              fault = DownloadFault::kCrc;
            } else if (what == "name") {
              fault = DownloadFault::kName;
            } else {
              throw py::value_error("corrupt_next_reply takes 'crc' or 'name', not '" + what + "'");
            }
            // Only one fault is queued; it affects the next download reply.
            self.Sim([&](SimRobot& r) { r.files().CorruptNextDownload(fault); });
          },
          py::arg("what"),
          "The next download reply the robot grants (operations 62, 65, 66, 5) carries a wrong "
          "CRC ('crc') or echoes another file name ('name').")
      .def_property_readonly(
          "traj_files",
          [](const PyRobot& self) {
            // Each property copies the store's map under the lock and converts it to a dict of
            // bytes afterwards.
            return FilesDict(
                self.Sim([](SimRobot& r) { return r.files().files(FileKind::kTraj); }));
          },
          "{name: bytes} of the trajectory files.")
      .def_property_readonly(
          "project_files",
          [](const PyRobot& self) {
            return FilesDict(
                self.Sim([](SimRobot& r) { return r.files().files(FileKind::kProject); }));
          },
          "{name with extension: bytes} of the project files.")
      .def_property_readonly(
          "mesh_files",
          [](const PyRobot& self) {
            return FilesDict(
                self.Sim([](SimRobot& r) { return r.files().files(FileKind::kMesh); }));
          },
          "{path without 'package://': bytes} of the collision meshes.");
}

}  // namespace korvo::sim::python
