/*
 * Keeps the simulated robot's trajectory, project and mesh files in three name-ordered in-memory
 * tables, each file an immutable shared buffer paired with the CRC-32 computed when it was stored.
 * Handle sends listings to the tables and transfers to Upload or Download. Both compute CRCs or
 * copy bytes outside the mutex, so the lock covers only table lookups and updates. stored_bytes_
 * counts trajectory and project bytes: Put and Remove keep it current, and Upload refuses anything
 * that would push it past the cap. Test controls arm one-shot download faults, override the served
 * URDF and copy another store's tables.
 */
#include "sim/services/file_store.hpp"

#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/crc32.hpp"
#include "msgs/operations.hpp"

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;
namespace {

constexpr std::string_view kProjectExt = ".proj";
constexpr std::string_view kPlanExt = ".plan";

FileStore::Bytes Text(std::string_view text) { return {text.begin(), text.end()}; }

// One plain file name: no directory part, nothing a file system reads specially.
bool PlainFileName(const std::string& name) {
  // The view is built with an explicit length of 3 so that it holds the NUL character; built from
  // the literal alone, it would end at the NUL and the check would never see it.
  return !name.empty() && name.size() <= FileStore::kMaxNameBytes && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// "N.proj" or "N.plan" with a non-empty N.
bool ProjectFileName(std::string_view name) {
  for (const auto ext : {kProjectExt, kPlanExt}) {
    // The size must exceed the extension's, so ".proj" alone is refused and every accepted name
    // has a non-empty stem.
    if (name.size() > ext.size() && name.ends_with(ext)) return true;
  }
  return false;
}

}  // namespace

FileStore::FileStore(std::string urdf_name, const std::string& urdf,
                     std::map<std::string, Bytes> meshes)
    : urdf_name_(std::move(urdf_name)), model_urdf_(MakeFile(Text(urdf))) {
  Set(FileKind::kTraj, "PolishSpiral.traj",
      Text("# korvo trajectory\nframe ARM_1 base\nspiral radius=0.12 pitch=0.01 turns=6\n"
           "speed 0.05\n"));
  Set(FileKind::kTraj, "Wipe.traj",
      Text("# korvo trajectory\nframe ARM_1 base\nline length=0.40 passes=4 offset=0.05\n"
           "speed 0.10\n"));
  // Both halves of "PolishTable" go into the project table, so ProjectNames lists the project from
  // the start.
  Set(FileKind::kProject, "PolishTable.proj",
      Text("# korvo project\nname PolishTable\nplan PolishTable.plan\ntraj PolishSpiral.traj\n"));
  Set(FileKind::kProject, "PolishTable.plan",
      Text("# korvo plan\nstep approach\nstep polish PolishSpiral.traj\nstep retreat\n"));
  // Mesh files go through Put like the others but are never counted in stored_bytes_.
  for (auto& [path, bytes] : meshes) Set(FileKind::kMesh, path, std::move(bytes));
}

FileStore::File FileStore::MakeFile(Bytes content) {
  File file;
  file.crc = vyr_impl::Crc32(content);
  file.bytes = std::make_shared<const Bytes>(std::move(content));
  return file;
}

FileStore::Table& FileStore::TableOf(FileKind kind) {
  switch (kind) {
    case FileKind::kTraj:
      return traj_;
    case FileKind::kProject:
      return project_;
    case FileKind::kMesh:
      break;
  }
  // kMesh, and any value outside the three cases, selects the mesh table.
  return mesh_;
}

const FileStore::Table& FileStore::TableOf(FileKind kind) const {
  return const_cast<FileStore*>(this)->TableOf(kind);
}

void FileStore::Put(Table& table, const std::string& name, File file) {
  const bool counted = &table != &mesh_;
  // try_emplace inserts an empty File only for a new name, and `added` tells whether an old size
  // must be taken off.
  auto [it, added] = table.try_emplace(name);
  // The difference is computed in size_t, so a smaller replacement wraps around, and the unsigned
  // sum still comes out right: stored 100, old 30, new 10 gives 100 + (10 - 30) = 80.
  if (counted) stored_bytes_ += file.bytes->size() - (added ? 0 : it->second.bytes->size());
  it->second = std::move(file);
}

bool FileStore::Handle(const std::shared_ptr<const Request>& shared, Reply& reply, bool idle) {
  const Request& request = *shared;
  switch (request.op_code) {
    case vyr_op::kListTrajFiles: {
      std::lock_guard lock(mutex_);
      for (const auto& [name, file] : traj_) reply.string_container.push_back(name);
      return true;
    }
    case vyr_op::kListProjects: {
      std::lock_guard lock(mutex_);
      reply.string_container = ProjectNames();
      return true;
    }
    case vyr_op::kUploadTrajFile:
      return Upload(shared, FileKind::kTraj);
    case vyr_op::kUploadProject:
      // IDLE is tested first, so a refused project upload never computes a CRC.
      return idle && Upload(shared, FileKind::kProject);
    case vyr_op::kDownloadTrajFile:
      return Download(request, reply, FileKind::kTraj);
    case vyr_op::kDownloadProject:
      return Download(request, reply, FileKind::kProject);
    case vyr_op::kDownloadUrdf:
    case vyr_op::kDownloadMesh:
      // The URDF shares this path; Download recognises it by op_code and never looks in the mesh
      // table for it.
      return Download(request, reply, FileKind::kMesh);
    default:
      return false;
  }
}

std::vector<std::string> FileStore::ProjectNames() const {
  std::set<std::string> names;
  for (const auto& [name, file] : project_) {
    // A project is listed by its ".proj" name when a ".plan" with the same stem exists. A lone
    // "X.plan" lists nothing, and the set sorts the names.
    if (name.size() <= kProjectExt.size() || !name.ends_with(kProjectExt)) continue;
    std::string stem = name.substr(0, name.size() - kProjectExt.size());
    if (project_.contains(stem + std::string(kPlanExt))) names.insert(std::move(stem));
  }
  return {names.begin(), names.end()};
}

bool FileStore::Upload(const std::shared_ptr<const Request>& shared, FileKind kind) {
  const Request& request = *shared;
  if (request.string_container.size() != 1 || request.int_container.size() != 1) return false;
  const std::string& name = request.string_container[0];
  if (!PlainFileName(name) || (kind == FileKind::kProject && !ProjectFileName(name))) return false;
  if (request.byte_container.size() > kMaxFileBytes) return false;
  // One pass over the bytes, outside the lock; then the file is the request's bytes themselves
  // when the request is owned, and a copy only when it is borrowed.
  File file;
  file.crc = vyr_impl::Crc32(request.byte_container);
  // The client sends the CRC as an int32; its bit pattern is compared as a uint32.
  if (file.crc != static_cast<std::uint32_t>(request.int_container[0])) return false;
  // The aliasing constructor shares ownership of the whole request while pointing at its byte
  // vector, so the request stays alive as long as the stored file does.
  file.bytes = shared.use_count() > 0
                   ? std::shared_ptr<const Bytes>(shared, &request.byte_container)
                   : std::make_shared<const Bytes>(request.byte_container);

  std::lock_guard lock(mutex_);
  Table& table = TableOf(kind);
  const auto it = table.find(name);
  const std::size_t replaced = it == table.end() ? 0 : it->second.bytes->size();
  // The count limit applies only to new names, so a full table still accepts replacements.
  if (it == table.end() && table.size() >= kMaxFiles) return false;
  // The replaced file's size is taken off before the cap is applied. With 250 MiB stored,
  // replacing a 10 MiB file with 15 MiB gives 255 MiB, which is accepted.
  if (stored_bytes_ - replaced + file.bytes->size() > kMaxStoredBytes) return false;
  Put(table, name, std::move(file));
  return true;
}

bool FileStore::Download(const Request& request, Reply& reply, FileKind kind) {
  if (request.string_container.size() != 1) return false;
  const std::string& name = request.string_container[0];
  File file;
  bool bad_crc = false, bad_name = false;
  {
    std::lock_guard lock(mutex_);
    if (request.op_code == vyr_op::kDownloadUrdf) {
      if (name != urdf_name_) return false;
      // A URDF set by ServeUrdf takes precedence over the model's.
      file = served_urdf_.value_or(model_urdf_);
    } else {
      const Table& table = TableOf(kind);
      const auto it = table.find(name);
      if (it == table.end()) return false;
      file = it->second;
    }
    // The faults are consumed only here, after the file was found, so refused downloads leave them
    // armed, and faults armed together hit the same reply.
    bad_crc = std::exchange(corrupt_crc_, false);
    bad_name = std::exchange(corrupt_name_, false);
  }
  // The bytes are copied outside the lock: the buffer is shared and never changes.
  reply.string_container = {bad_name ? name + "~" : name};
  // Flipping every bit gives a CRC that can never equal the true one.
  reply.int_container = {static_cast<std::int32_t>(bad_crc ? ~file.crc : file.crc)};
  reply.byte_container = *file.bytes;
  return true;
}

void FileStore::Set(FileKind kind, const std::string& name, Bytes content) {
  File file = MakeFile(std::move(content));
  std::lock_guard lock(mutex_);
  Put(TableOf(kind), name, std::move(file));
}

void FileStore::Remove(FileKind kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  Table& table = TableOf(kind);
  const auto it = table.find(name);
  if (it == table.end()) throw std::invalid_argument("No such file on the robot: " + name);
  // Only trajectory and project bytes are in the count, mirroring Put.
  if (kind != FileKind::kMesh) stored_bytes_ -= it->second.bytes->size();
  table.erase(it);
}

void FileStore::ServeUrdf(std::optional<std::string> text) {
  std::optional<File> file;
  // The CRC is computed before the lock is taken.
  if (text) file = MakeFile(Text(*text));
  std::lock_guard lock(mutex_);
  served_urdf_ = std::move(file);
}

std::shared_ptr<const FileStore::Bytes> FileStore::urdf() const {
  std::lock_guard lock(mutex_);
  return served_urdf_.value_or(model_urdf_).bytes;
}

void FileStore::CorruptNextDownload(DownloadFault fault) {
  std::lock_guard lock(mutex_);
  (fault == DownloadFault::kCrc ? corrupt_crc_ : corrupt_name_) = true;
}

void FileStore::KeepFilesOf(const FileStore& other) {
  // Locking the same mutex twice through scoped_lock would be undefined, so copying from itself
  // returns early.
  if (&other == this) return;
  std::scoped_lock lock(mutex_, other.mutex_);
  // Copying the maps copies each File's shared_ptr, so both stores share the same byte buffers.
  traj_ = other.traj_;
  project_ = other.project_;
  mesh_ = other.mesh_;
  stored_bytes_ = other.stored_bytes_;
}

std::map<std::string, FileStore::Bytes> FileStore::files(FileKind kind) const {
  std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>> shared;
  {
    std::lock_guard lock(mutex_);
    // Under the lock only the pointers are collected; the bytes are copied after it is released.
    for (const auto& [name, file] : TableOf(kind)) shared.emplace_back(name, file.bytes);
  }
  std::map<std::string, Bytes> out;
  for (auto& [name, bytes] : shared) out.emplace(std::move(name), *bytes);
  return out;
}

}  // namespace korvo::sim
