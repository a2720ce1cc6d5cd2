// The class FileIO.

#include <memory>
#include <string>

#include "bind_data.hpp"
#include "korvo/vyr/file_io.hpp"
#include "korvo/vyr/robot.hpp"
#include "live_objects.hpp"
#include "robot_text.hpp"

namespace korvo::vyr_py {

using vyr::FileIO;

namespace {

// Every bound member except the text download goes through this wrapper, so each reaches
// LiveMethod under the label "FileIO", the same label DownloadTrajText passes to Live.
template <typename Op>
auto Method(Op op) {
  return LiveMethod("FileIO", op);
}

// A file's bytes as text: UTF-8 where they are, other bytes kept as lone surrogates, so that the
// content of any file arrives and `text.encode("utf-8", "surrogateescape")` gives the bytes back.
py::str DownloadTrajText(FileIO* self, const std::string& file_name) {
  // Returning py::str here avoids pybind11's default std::string-to-str conversion, which decodes
  // strictly as UTF-8 and would raise on a trajectory file with any non-UTF-8 byte.
  return RobotStr(Live(*self, "FileIO").DownloadTrajFile(file_name));
}

}  // namespace

// Registers the class on module m. pybind11 refuses to register the same C++ type twice, so this
// runs once per module.
void BindFileIO(py::module_& m) {
  // Python objects own their FileIO through std::shared_ptr, the holder pybind11 expects the
  // factory below to fit.
  py::class_<FileIO, std::shared_ptr<FileIO>> cls(
      m, "FileIO",
      "Interface to exchange files with the robot. Only certain types of file can be "
      "transferred.");
  // The C++ constructor's std::runtime_error for a robot without a connection reaches Python as
  // RuntimeError through pybind11's standard exception translation.
  cls.def(py::init(&MakeFromRobot<FileIO>),
          "[Non-blocking] Instantiate the file exchange interface.\n\n"
          "Args:\n"
          "    robot: Reference to the instance of korvo::vyr::Robot.\n\n"
          "Raises:\n"
          "    RuntimeError: if the initialization sequence failed.",
          py::arg("robot"));
  // Any std::runtime_error from the blocking request surfaces as RuntimeError; there is no retry.
  cls.def("traj_files_list", Method(&FileIO::traj_files_list),
          "[Blocking] Get a list of all trajectory files stored in the robot.\n\n"
          "Returns:\n"
          "    Names of the trajectory files.\n\n"
          "Raises:\n"
          "    RuntimeError: if the robot does not reply.");
  cls.def("projects_list", Method(&FileIO::projects_list),
          "[Blocking] Get a list of all user projects stored in the robot.\n\n"
          "Returns:\n"
          "    Names of the projects.\n\n"
          "Raises:\n"
          "    RuntimeError: if the robot does not reply.");
  // pybind11 maps std::invalid_argument to ValueError, which is how an unreadable local file is
  // reported.
  cls.def("UploadTrajFile", Method(&FileIO::UploadTrajFile),
          "[Blocking] Upload a trajectory file (.traj) to the robot.\n\n"
          "Args:\n"
          "    file_dir: Directory of the local file.\n"
          "    file_name: Name of the file, which is also its name on the robot.\n\n"
          "Raises:\n"
          "    ValueError: if the file cannot be found or loaded.\n"
          "    RuntimeError: if the upload fails.",
          py::arg("file_dir"), py::arg("file_name"));
  // pybind11 tries overloads of one name in registration order. A call with only file_name matches
  // this one and returns the text, while a call that also gives save_dir falls through to the next
  // one.
  cls.def("DownloadTrajFile", &DownloadTrajText,
          "[Blocking] Download a trajectory file from the robot and return its content.\n\n"
          "Args:\n"
          "    file_name: Name of the file on the robot.\n\n"
          "Returns:\n"
          "    The content as a string. Bytes that are not UTF-8 arrive as lone surrogates "
          "(errors=\"surrogateescape\"); content.encode(\"utf-8\", \"surrogateescape\") gives "
          "the file's bytes.\n\n"
          "Raises:\n"
          "    ValueError: if the file does not exist on the robot.\n"
          "    RuntimeError: if the download fails.",
          py::arg("file_name"));
  // The static_cast is needed because &FileIO::DownloadTrajFile alone is ambiguous between the two
  // overloads. This one returns None.
  cls.def("DownloadTrajFile",
          Method(static_cast<void (FileIO::*)(const std::string&, const std::string&)>(
              &FileIO::DownloadTrajFile)),
          "[Blocking] Download a trajectory file from the robot and save it into a local "
          "directory.\n\n"
          "Args:\n"
          "    file_name: Name of the file on the robot, which is also the local file's name.\n"
          "    save_dir: Directory to save into; created if needed.\n\n"
          "Raises:\n"
          "    ValueError: if the file does not exist on the robot, or its name is not a plain "
          "file name.\n"
          "    RuntimeError: if the directory cannot be created, or the download or the save "
          "fails. A failed save leaves any previous file in place.",
          py::arg("file_name"), py::arg("save_dir"));
  // The C++ method throws std::logic_error outside IDLE. pybind11 has no dedicated mapping for
  // std::logic_error, so it falls back to RuntimeError, as the docstring says.
  cls.def("UploadProject", Method(&FileIO::UploadProject),
          "[Blocking] Upload a local project to the robot: the directory holds a .proj and a "
          ".plan file named after it.\n\n"
          "Args:\n"
          "    project_dir: Directory of the project.\n\n"
          "Raises:\n"
          "    ValueError: if a project file cannot be found or loaded.\n"
          "    RuntimeError: if the robot is not in IDLE mode, or an upload fails.\n\n"
          "Note:\n"
          "    Both files are read before either is sent. A project made by a different robot "
          "software version may need conversion before it runs.",
          py::arg("project_dir"));
  // std::filesystem::filesystem_error derives from std::runtime_error, so a directory that cannot
  // be created also arrives as RuntimeError.
  cls.def("DownloadProject", Method(&FileIO::DownloadProject),
          "[Blocking] Download a project from the robot and save it into a local directory, as "
          "save_dir/project_name with its .proj, .plan and .project marker files.\n\n"
          "Args:\n"
          "    project_name: Name of the project on the robot.\n"
          "    save_dir: Directory to save into; created if needed.\n\n"
          "Raises:\n"
          "    ValueError: if the project does not exist on the robot.\n"
          "    RuntimeError: if the directory cannot be created, or a download or a save fails. "
          "The marker is written last: a folder without it holds no complete project.",
          py::arg("project_name"), py::arg("save_dir"));
  // Every failure the C++ method reports is a std::runtime_error or a filesystem_error, so
  // RuntimeError is the only Python exception listed.
  cls.def("DownloadCollisionMesh", Method(&FileIO::DownloadCollisionMesh),
          "[Blocking] Download the collision mesh files of all links of the robot into a local "
          "directory, one file per link named after it.\n\n"
          "Args:\n"
          "    save_dir: Directory to save into; created if needed.\n\n"
          "Raises:\n"
          "    RuntimeError: if the robot's URDF cannot be obtained or is malformed, the "
          "directory cannot be created, or a download or a save fails.",
          py::arg("save_dir"));
  // The representation is a fixed string and never reads the instance.
  cls.def("__repr__", [](const FileIO*) { return "<korvovyr.FileIO>"; });
  ReleaseAtExit<FileIO>();
}

}  // namespace korvo::vyr_py
