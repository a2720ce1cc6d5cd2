#include "common/local_files.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvo::vyr_impl {

namespace fs = std::filesystem;

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string Extension(const std::string& file_name) {
  if (file_name == "." || file_name == "..") return "";
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return file_name.substr(dot);
}

FileReader::FileReader(const fs::path& path) : path_(path.string()) {
  std::error_code ec;
  struct stat st {};
  if (fs::is_regular_file(path, ec)) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    spdlog::debug("Failed to open file [{}]", path_);
    return;
  }
  size_ = static_cast<std::size_t>(st.st_size);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::ReadAll(std::span<std::uint8_t> into,
                         const std::function<void(std::span<const std::uint8_t>)>& on_read) {
  // Pieces small enough to be checked while they are still in the cache.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::size_t done = 0;
  bool ok = fd_ >= 0 && into.size() == size_;
  while (ok && done < into.size()) {
    const ssize_t n = ::read(fd_, into.data() + done, std::min(kPiece, into.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    if (on_read) on_read(into.subspan(done, static_cast<std::size_t>(n)));
    done += static_cast<std::size_t>(n);
  }
  // The file must end where it ended when opened.
  std::uint8_t extra = 0;
  ssize_t n = 0;
  while (ok && (n = ::read(fd_, &extra, 1)) < 0 && errno == EINTR) {
  }
  if (!ok || n != 0) {
    spdlog::debug("Failed to read file [{}] into raw bytes", path_);
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> ReadFile(const fs::path& path) {
  FileReader file(path);
  if (!file.ok()) return std::nullopt;
  std::vector<std::uint8_t> bytes(file.size());
  if (!file.ReadAll(bytes, nullptr)) return std::nullopt;
  return bytes;
}

namespace {

// Writes all of `pieces` to `fd`, in order, retrying short writes and interruptions.
bool WriteAll(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
  for (const auto bytes : pieces) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

// Creates a new file beside `path` for writing, named after it; the process's umask applies to
// its mode as to any new file. -1 when none can be created.
int CreateTemporary(const fs::path& path, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    // Part of a long name only, so that the temporary name stays within the file-name limit.
    name += path.filename().string().substr(0, 128);
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(counter++);
    name += ".tmp";
    temp = (dir / name).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The file a save replaces: a symbolic link's target, so that a link stays a link.
fs::path Target(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path target = fs::canonical(path, error);
  return error ? path : target;
}

}  // namespace

bool SaveFile(const fs::path& requested, const std::vector<std::uint8_t>& bytes) {
  const std::span<const std::uint8_t> whole(bytes);
  return SaveFilePieces(requested, std::span<const std::span<const std::uint8_t>>(&whole, 1));
}

bool SaveFilePieces(const fs::path& requested,
                    std::span<const std::span<const std::uint8_t>> pieces) {
  const auto fail = [&] {
    spdlog::debug("Failed to save raw bytes to file [{}]", requested.string());
    return false;
  };
  const fs::path path = Target(requested);
  std::string temp;
  const int fd = CreateTemporary(path, temp);
  if (fd < 0) return fail();
  struct stat old {};
  bool ok = ::stat(path.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, pieces);
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return fail();
  }
  return true;
}

FileSystemError::FileSystemError(const std::string& text, const fs::filesystem_error& cause)
    : fs::filesystem_error(text, cause.path1(), cause.path2(), cause.code()),
      text_(text + cause.what()) {}

}  // namespace korvo::vyr_impl
