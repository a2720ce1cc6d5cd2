/*
 * Moves files between the client's disk and the robot through the operations RPC: trajectory
 * files, projects made of a .proj and a .plan file, and the collision meshes named by the robot's
 * URDF. Impl holds the robot link and the serial number read once at construction. Downloads check
 * the name against the robot's list and, when the name becomes a local path, that it is a plain
 * file name. Multi-file operations gather every file before sending or saving any of them.
 */
#include "korvo/vyr/file_io.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string_view>

#include "common/local_files.hpp"
#include "common/urdf_reader.hpp"
#include "korvo/vyr/robot.hpp"
#include "msgs/operations.hpp"
#include "robot/robot_access.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Holds 10 characters. `sizeof kPackage - 1` drops the terminator when the prefix is stripped.
constexpr char kPackage[] = "package://";
// Every project is these two files, handled in this order.
const char* const kProjectExtensions[] = {".proj", ".plan"};

std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::FileIO::") + operation + "] ";
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Creates `dir` with its parents, or raises the operation's file-system error.
void CreateDirectories(const char* operation, const fs::path& dir) {
  try {
    fs::create_directories(dir);
  } catch (const fs::filesystem_error& e) {
    throw vyr_impl::FileSystemError(
        Prefix(operation) + "Failed to create directory [" + dir.string() + "]: ", e);
  }
}

using FileReply = zenoh_msgs::vyr_msg::RPCFileReply;

// Saves a downloaded file straight from the pieces it arrived in.
void Save(const char* operation, const fs::path& path, const FileReply& file) {
  // A false result from SaveFilePieces becomes a runtime_error that names the path.
  if (!vyr_impl::SaveFilePieces(path, file.byte_container.chunks)) {
    throw std::runtime_error(Prefix(operation) + "Failed to save file [" + path.string() + "]");
  }
}

// The link name -> mesh path map of a URDF, in link-name order: the first collision mesh of each
// link, without "package://". Link names become local file names, so each must be one plain file
// name, with the mesh's extension too.
std::map<std::string, std::string> CollisionMeshes(const Bytes& urdf) {
  // Reads with kLinkFiles, so repeated link names and unreadable inertials do not stop the mesh
  // download.
  constexpr char kOperation[] = "DownloadCollisionMesh";
  vyr_impl::UrdfDescription description;
  try {
    description = vyr_impl::ReadUrdf(
        std::string_view(reinterpret_cast<const char*>(urdf.data()), urdf.size()),
        vyr_impl::UrdfScope::kLinkFiles);
  } catch (const vyr_impl::UrdfError& e) {
    spdlog::debug("[korvo::vyr::FileIO::DownloadCollisionMesh] {}", e.what());
    // The switch covers all three kinds; only kContent falls through to the generic message below.
    switch (e.kind()) {
      case vyr_impl::UrdfError::Kind::kNotXml:
        throw std::runtime_error(Prefix(kOperation) +
                                 "Failed to parse the URDF obtained from server");
      case vyr_impl::UrdfError::Kind::kNoRobot:
        throw std::runtime_error(Prefix(kOperation) + "Failed to find <robot> field in URDF");
      case vyr_impl::UrdfError::Kind::kContent:
        break;  // a link without a name
    }
    throw std::runtime_error(Prefix(kOperation) + "Invalid link contained in URDF");
  }
  std::map<std::string, std::string> meshes;
  for (const auto& link : description.links) {
    // Every link name is checked, including those of links without a mesh, because names become
    // local file names.
    if (!vyr_impl::IsPlainFileName(link.name)) {
      throw std::runtime_error(Prefix(kOperation) + "Invalid link contained in URDF");
    }
    if (!link.collision_mesh) continue;
    std::string path = *link.collision_mesh;
    if (path.rfind(kPackage, 0) == 0) path.erase(0, sizeof kPackage - 1);
    // The local file is named after the link, with whatever Extension gives for the mesh's own
    // file name appended.
    const std::string local = link.name + vyr_impl::Extension(fs::path(path).filename().string());
    if (!vyr_impl::IsPlainFileName(local)) {
      throw std::runtime_error(Prefix(kOperation) + "Invalid link contained in URDF");
    }
    // emplace keeps the first entry, so when a link name repeats, the first of those links
    // supplies the mesh.
    meshes.emplace(link.name, std::move(path));
  }
  return meshes;
}

}  // namespace

class FileIO::Impl {
 public:
  // The serial number is read here once and later names the URDF to download.
  explicit Impl(Robot& robot)
      : link(vyr_impl::RobotAccess::Link(robot, "FileIO")),
        serial_num(link.Robot().info().serial_num) {}
  virtual ~Impl() = default;

  vyr_impl::OperationsRPC& rpc() const { return link.client->operations_rpc(); }

  // Makes one RPC and turns a missing reply into a runtime_error whose prefix names `operation`.
  std::vector<std::string> List(const char* operation, std::uint16_t op_code) const {
    std::vector<std::string> names;
    if (!rpc().GetStringList(op_code, names).ok()) {
      throw std::runtime_error(Prefix(operation) + "No reply from the robot");
    }
    return names;
  }

  // A trajectory file the robot lists.
  FileReply DownloadTraj(const std::string& file_name, bool saved) const {
    constexpr char kOperation[] = "DownloadTrajFile";
    if (!Contains(List("traj_files_list", zenoh_msgs::vyr_op::kListTrajFiles), file_name)) {
      throw std::invalid_argument(Prefix(kOperation) + "The specified trajectory file [" +
                                  file_name + "] does not exist");
    }
    if (saved && !vyr_impl::IsPlainFileName(file_name)) {
      throw std::invalid_argument(Prefix(kOperation) + "The trajectory file name [" + file_name +
                                  "] is not a plain file name");
    }
    FileReply file;
    if (!rpc().DownloadFile(zenoh_msgs::vyr_op::kDownloadTrajFile, file_name, file).ok()) {
      throw std::runtime_error(Prefix(kOperation) + "Failed to download trajectory file [" +
                               file_name + "]");
    }
    return file;
  }

  // Sends an upload request from EncodeFileUpload; `send_failure` is raised when the robot does
  // not take it.
  void Upload(std::uint16_t op_code, std::shared_ptr<const Bytes> payload,
              const std::string& send_failure) const {
    if (!rpc().UploadEncoded(op_code, std::move(payload)).ok()) {
      throw std::runtime_error(send_failure);
    }
  }

  vyr_impl::RobotLink link;
  // The robot's information does not change after its construction.
  std::string serial_num;
};

FileIO::FileIO(Robot& robot) : pimpl_(std::make_unique<Impl>(robot)) {}

FileIO::~FileIO() = default;

std::vector<std::string> FileIO::traj_files_list() const {
  return pimpl_->List("traj_files_list", zenoh_msgs::vyr_op::kListTrajFiles);
}

std::vector<std::string> FileIO::projects_list() const {
  return pimpl_->List("projects_list", zenoh_msgs::vyr_op::kListProjects);
}

// The remote name is file_name alone, while the local file is read from file_dir/file_name. A null
// payload means the file could not be loaded.
void FileIO::UploadTrajFile(const std::string& file_dir, const std::string& file_name) {
  constexpr char kOperation[] = "UploadTrajFile";
  const fs::path path = fs::path(file_dir) / file_name;
  auto payload = vyr_impl::EncodeFileUpload(zenoh_msgs::vyr_op::kUploadTrajFile, file_name, path);
  if (!payload) {
    throw std::invalid_argument(Prefix(kOperation) + "Failed to load trajectory file [" +
                                path.string() + "]");
  }
  pimpl_->Upload(zenoh_msgs::vyr_op::kUploadTrajFile, std::move(payload),
                 Prefix(kOperation) + "Failed to upload trajectory file [" + path.string() + "]");
}

std::string FileIO::DownloadTrajFile(const std::string& file_name) {
  // Passes saved as false, so no plain-name check is made. The pieces are joined into one string
  // and nothing is written to disk.
  return zenoh_mdw::Joined<std::string>(pimpl_->DownloadTraj(file_name, false).byte_container);
}

void FileIO::DownloadTrajFile(const std::string& file_name, const std::string& save_dir) {
  constexpr char kOperation[] = "DownloadTrajFile";
  // The download happens before the directory is created, so a failed download leaves no new
  // directory behind.
  const auto file = pimpl_->DownloadTraj(file_name, true);
  CreateDirectories(kOperation, save_dir);
  Save(kOperation, fs::path(save_dir) / file_name, file);
}

void FileIO::UploadProject(const std::string& project_dir) {
  constexpr char kOperation[] = "UploadProject";
  // This check runs before any project file is read.
  vyr_impl::RequireIdle(pimpl_->link, Prefix(kOperation));
  // "dir/" names the project "dir", as "dir" does.
  fs::path dir(project_dir);
  while (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();
  const std::string name = dir.filename().string();
  // Both files are read before either is sent: the robot never gets half a project.
  std::vector<std::pair<fs::path, std::shared_ptr<const Bytes>>> requests;
  for (const char* ext : kProjectExtensions) {
    const fs::path path = dir / (name + ext);
    // A name that is not a plain file name is refused in the same way as an unreadable file,
    // without reading anything.
    auto payload =
        vyr_impl::IsPlainFileName(name)
            ? vyr_impl::EncodeFileUpload(zenoh_msgs::vyr_op::kUploadProject, name + ext, path)
            : nullptr;
    if (!payload) {
      throw std::invalid_argument(Prefix(kOperation) + "Failed to load project file [" +
                                  path.string() + "]");
    }
    requests.emplace_back(path, std::move(payload));
  }
  // The uploads are sent in extension order, one request per file.
  for (auto& [path, payload] : requests) {
    pimpl_->Upload(zenoh_msgs::vyr_op::kUploadProject, std::move(payload),
                   Prefix(kOperation) + "Failed to upload project file [" + path.string() + "]");
  }
}

void FileIO::DownloadProject(const std::string& project_name, const std::string& save_dir) {
  constexpr char kOperation[] = "DownloadProject";
  // Fetches the project list with one RPC on every call.
  if (!Contains(projects_list(), project_name)) {
    throw std::invalid_argument(Prefix(kOperation) + "The specified project [" + project_name +
                                "] does not exist");
  }
  if (!vyr_impl::IsPlainFileName(project_name)) {
    throw std::invalid_argument(Prefix(kOperation) + "The project name [" + project_name +
                                "] is not a plain file name");
  }
  // The project's files go into a folder named after it, below save_dir.
  const fs::path dir = fs::path(save_dir) / project_name;
  CreateDirectories(kOperation, dir);
  // Both files are downloaded before either is saved, and the marker that makes the folder a
  // complete project is removed first and written last.
  std::vector<std::pair<std::string, FileReply>> files;
  for (const char* ext : kProjectExtensions) {
    const std::string file_name = project_name + ext;
    FileReply file;
    if (!pimpl_->rpc().DownloadFile(zenoh_msgs::vyr_op::kDownloadProject, file_name, file).ok()) {
      throw std::runtime_error(Prefix(kOperation) + "Failed to download project file [" +
                               file_name + "]");
    }
    files.emplace_back(file_name, std::move(file));
  }
  const fs::path marker = dir / ".project";
  // The error_code overload ignores a marker that does not exist or cannot be removed.
  std::error_code ignored;
  fs::remove(marker, ignored);
  for (const auto& [file_name, file] : files) Save(kOperation, dir / file_name, file);
  // The marker is written empty, and it also counts as failed when it does not exist afterwards.
  if (!vyr_impl::SaveFile(marker, {}) || !fs::exists(marker)) {
    throw std::runtime_error(Prefix(kOperation) + "Failed to create marker file [" +
                             marker.string() + "]");
  }
}

// Asks for the URDF named "<serial>.urdf" and downloads and saves each link's mesh in turn.
void FileIO::DownloadCollisionMesh(const std::string& save_dir) {
  constexpr char kOperation[] = "DownloadCollisionMesh";
  Bytes urdf;
  if (!pimpl_->rpc()
           .DownloadFile(zenoh_msgs::vyr_op::kDownloadUrdf, pimpl_->serial_num + ".urdf", urdf)
           .ok()) {
    throw std::runtime_error(Prefix(kOperation) + "Failed to obtain URDF");
  }
  // The URDF is parsed and every name is checked before the directory is created, so a rejected
  // URDF creates nothing on disk.
  const auto meshes = CollisionMeshes(urdf);
  CreateDirectories(kOperation, save_dir);
  // Meshes are handled in link-name order. A failure partway through leaves the files already
  // saved in place.
  for (const auto& [link, mesh_path] : meshes) {
    FileReply file;
    if (!pimpl_->rpc().DownloadFile(zenoh_msgs::vyr_op::kDownloadMesh, mesh_path, file).ok()) {
      throw std::runtime_error(Prefix(kOperation) + "Failed to download mesh file [" + mesh_path +
                               "]");
    }
    const fs::path path =
        fs::path(save_dir) / (link + vyr_impl::Extension(fs::path(mesh_path).filename().string()));
    Save(kOperation, path, file);
    spdlog::debug("[korvo::vyr::FileIO::DownloadCollisionMesh] Saved file [{}]", path.string());
  }
}

}  // namespace korvo::vyr
