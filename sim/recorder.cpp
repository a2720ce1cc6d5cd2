/*
 * Records a robot's cycles, command arrivals and events into a zip of .npy arrays at `path`. The
 * constructor makes a private folder beside the target, opens one .npy part per column with a
 * zero-row header, and starts a writer thread. The On* callbacks append to per-column pending
 * buffers under `mutex_`. Every flush period the writer swaps those buffers out, appends them to
 * the part files and rewrites each header with the new row count. Close stops the thread, flushes
 * what is left, packs the parts with the robot description, mode names and events into the
 * archive, and then removes the folder.
 */
#include "sim/recorder.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "korvo/vyr/name_tables.hpp"
#include "sim/npy.hpp"

namespace korvo::sim {
namespace {

// How long the writer thread sleeps between flushes; Close wakes it early through `wake_`.
constexpr auto kFlushPeriod = std::chrono::milliseconds(250);

// Copies the raw bytes of `value` in the machine's byte order, so the argument's type decides how
// many bytes land and must match the column's element size.
template <typename T>
void Append(std::vector<std::uint8_t>& out, T value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// `values` as `count` floats: missing ones are NaN, extra ones dropped.
void AppendFloats(std::vector<std::uint8_t>& out, const std::vector<float>& values,
                  std::size_t count) {
  // Always writes exactly `count` floats, so every row keeps its row_bytes; for example, dof 7
  // with 5 values gives 5 values then 2 NaN.
  for (std::size_t i = 0; i < count; ++i) {
    Append(out, i < values.size() ? values[i] : std::numeric_limits<float>::quiet_NaN());
  }
}

// Loops because write and pwrite may take fewer bytes than asked, and retries on EINTR; any other
// error returns false with errno left set. With an offset it uses pwrite, which leaves the file
// position alone, so rewriting the header at 0 does not move where the next rows are appended.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset = -1) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

// Steps back from `max_bytes` past continuation bytes (10xxxxxx) to the start of a character; for
// example, "é" (0xC3 0xA9) with max_bytes 1 yields the empty string. `text[end]` is in range
// because the text is longer than `max_bytes`.
std::string Utf8Prefix(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Do not cut a character in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// The AddColumn calls fix the column order and store each index in a member. Scalar columns have
// an empty inner shape, and tcp_wrench is arms × 6.
Recorder::Recorder(std::filesystem::path path, RecordedRobot robot)
    : path_(std::move(path)), robot_(std::move(robot)), start_(std::chrono::steady_clock::now()) {
  const std::size_t dof = robot_.joint_names.size();
  time_ = AddColumn("time", "<f8", {}, 8);
  mode_ = AddColumn("mode", "<u2", {}, 2);
  system_state_ = AddColumn("system_state", "<u2", {}, 2);
  safety_state_ = AddColumn("safety_state", "<i2", {}, 2);
  q_ = AddColumn("q", "<f4", {dof}, 4);
  dq_ = AddColumn("dq", "<f4", {dof}, 4);
  tau_ = AddColumn("tau", "<f4", {dof}, 4);
  q_d_ = AddColumn("q_d", "<f4", {dof}, 4);
  dq_d_ = AddColumn("dq_d", "<f4", {dof}, 4);
  tau_d_ = AddColumn("tau_d", "<f4", {dof}, 4);
  wrench_ = AddColumn("tcp_wrench", "<f4", {robot_.arms, 6}, 4);
  commands_ = AddColumn("commands", "<u2", {}, 2);
  late_ = AddColumn("late_commands", "<u8", {}, 8);
  command_time_ = AddColumn("command_time", "<f8", {}, 8);

  // A folder of its own beside the target: a name no other run uses, on the same file system.
  const auto folder =
      path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  // mkdtemp fills in the six X in the buffer of `pattern`, so `pattern` then holds the created
  // folder's name, which parts_ keeps.
  std::string pattern = (folder / (path_.filename().string() + ".parts-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot record to " + path_.string() + ": " + std::strerror(errno));
  }
  parts_ = pattern;
  for (auto& column : columns_) {
    const auto file = parts_ / (column.name + ".npy");
    column.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Every part starts as a well-formed array of zero rows, with shape {0, inner...}, until the
    // first flush counts its rows.
    const auto header = npy::Header(column.descr, [&] {
      std::vector<std::size_t> shape{0};
      shape.insert(shape.end(), column.inner.begin(), column.inner.end());
      return shape;
    }());
    if (column.fd < 0 || !WriteAll(column.fd, header.data(), header.size())) {
      // errno is read before close and remove_all can overwrite it. Every part opened so far is
      // closed and the folder removed, because a throwing constructor never runs the destructor.
      const std::string reason = std::strerror(errno);
      for (auto& c : columns_) {
        if (c.fd >= 0) ::close(c.fd);
      }
      std::error_code ignored;
      std::filesystem::remove_all(parts_, ignored);
      throw std::runtime_error("cannot record to " + path_.string() + ": " + reason);
    }
  }
  // Started only after every part is open: had a throw above come after this, destroying a
  // joinable std::thread would call std::terminate.
  writer_ = std::thread([this] { WriterLoop(); });
}

Recorder::~Recorder() {
  // Close can throw (a failed write or archive), and a throw out of a destructor terminates, so
  // the error is logged instead. A second Close returns at once through `closed_`.
  try {
    Close();
  } catch (const std::exception& e) {
    spdlog::error("korvo-sim: {}", e.what());
  }
  for (auto& column : columns_) {
    if (column.fd >= 0) ::close(column.fd);
  }
}

// row_bytes is the element size times every inner dimension; for example, tcp_wrench with 2 arms
// gives 4 × 2 × 6 = 48 bytes.
std::size_t Recorder::AddColumn(std::string name, std::string descr, std::vector<std::size_t> inner,
                                std::size_t element_bytes) {
  Column column;
  column.name = std::move(name);
  column.descr = std::move(descr);
  column.row_bytes = element_bytes;
  for (const auto n : inner) column.row_bytes *= n;
  column.inner = std::move(inner);
  columns_.push_back(std::move(column));
  return columns_.size() - 1;
}

// Seconds since construction, so recorded times start near zero.
double Recorder::Seconds(std::chrono::steady_clock::time_point time) const {
  return std::chrono::duration<double>(time - start_).count();
}

void Recorder::OnCycle(const CycleFrame& frame) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // command_time is left out because it grows only through OnCommand, not once per cycle. Either
  // every other column gets the whole row or none does, so they keep equal row counts. For dof 7
  // and one arm a row is 14 + 6×28 + 24 + 2 + 8 = 216 bytes. While the pending bytes are full, or
  // after a failed write, cycles are only counted in dropped_.
  std::size_t row_bytes = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i != command_time_) row_bytes += columns_[i].row_bytes;
  }
  if (failed_ || pending_bytes_ + row_bytes > kMaxPendingBytes) {
    ++dropped_;
    return;
  }
  const std::size_t dof = robot_.joint_names.size();
  Append(columns_[time_].pending, Seconds(frame.time));
  Append(columns_[mode_].pending, frame.mode);
  Append(columns_[system_state_].pending, frame.system_state);
  Append(columns_[safety_state_].pending, frame.safety_state);
  AppendFloats(columns_[q_].pending, frame.q, dof);
  AppendFloats(columns_[dq_].pending, frame.dq, dof);
  AppendFloats(columns_[tau_].pending, frame.tau, dof);
  AppendFloats(columns_[q_d_].pending, frame.q_d, dof);
  AppendFloats(columns_[dq_d_].pending, frame.dq_d, dof);
  AppendFloats(columns_[tau_d_].pending, frame.tau_d, dof);
  auto& wrench = columns_[wrench_].pending;
  for (std::size_t arm = 0; arm < robot_.arms; ++arm) {
    for (std::size_t k = 0; k < 6; ++k) {
      Append(wrench, arm < frame.tcp_wrench.size() ? frame.tcp_wrench[arm][k]
                                                   : std::numeric_limits<float>::quiet_NaN());
    }
  }
  // Clamped to fit the u16 column: 70000 commands are recorded as 65535.
  Append(columns_[commands_].pending,
         static_cast<std::uint16_t>(std::min<std::uint32_t>(frame.commands, 0xFFFF)));
  Append(columns_[late_].pending, frame.late_commands);
  pending_bytes_ += row_bytes;
  ++cycles_;
}

void Recorder::OnEvent(std::chrono::steady_clock::time_point time,
                       const zenoh_msgs::qel_msg::EventLog& event) {
  std::lock_guard lock(mutex_);
  // Once kMaxEvents are held, later events are ignored without being counted. Descriptions are cut
  // to kMaxEventText bytes at a character boundary.
  if (stopping_ || events_.size() >= kMaxEvents) return;
  events_.push_back(
      Event{Seconds(time), event.id, event.level, Utf8Prefix(event.description, kMaxEventText)});
}

void Recorder::OnCommand(std::chrono::steady_clock::time_point arrival) {
  std::lock_guard lock(mutex_);
  // One f8 per command arrival, independent of cycles; an arrival that does not fit is skipped
  // without being counted.
  if (stopping_ || failed_ || pending_bytes_ + 8 > kMaxPendingBytes) return;
  Append(columns_[command_time_].pending, Seconds(arrival));
  pending_bytes_ += 8;
}

std::uint64_t Recorder::cycles() const {
  std::lock_guard lock(mutex_);
  return cycles_;
}

std::uint64_t Recorder::dropped_cycles() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void Recorder::WriterLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // `mutex_` is released around Flush, both because Flush takes it itself and so that disk
    // writes never block the callbacks. The loop ends without a last flush; Close does that one.
    wake_.wait_for(lock, kFlushPeriod, [this] { return stopping_; });
    lock.unlock();
    Flush();
    lock.lock();
  }
}

bool Recorder::Flush() {
  // `flush_mutex_` keeps the writer thread and Close's final flush from touching `writing` and
  // `rows` at once. Under `mutex_` only the swap happens, so producers wait for the swap and never
  // for the disk.
  std::lock_guard flush_lock(flush_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    for (auto& column : columns_) {
      column.writing.clear();
      column.writing.swap(column.pending);
    }
    pending_bytes_ = 0;
  }
  for (auto& column : columns_) {
    if (column.writing.empty()) continue;
    // For example, a q column of dof 7 has 28-byte rows, so 280 bytes add 10 rows and the header
    // counts rows + 10.
    const std::uint64_t rows = column.writing.size() / column.row_bytes;
    std::vector<std::size_t> shape{static_cast<std::size_t>(column.rows + rows)};
    shape.insert(shape.end(), column.inner.begin(), column.inner.end());
    const auto header = npy::Header(column.descr, shape);
    // The rows first, then the header that counts them: a reader never sees rows that are not
    // there.
    if (!WriteAll(column.fd, column.writing.data(), column.writing.size()) ||
        !WriteAll(column.fd, header.data(), header.size(), 0)) {
      // Once failed_ is set, later flushes return false, OnCycle drops every cycle and Close
      // throws, naming the parts folder. A failed column's rows count is not advanced.
      const std::string reason = std::strerror(errno);
      spdlog::error("korvo-sim: recording to {} stopped: {}", path_.string(), reason);
      std::lock_guard lock(mutex_);
      failed_ = true;
      return false;
    }
    column.rows += rows;
  }
  return true;
}

void Recorder::Close() {
  {
    // stopping_ makes every callback ignore further input; the final flush then drains what
    // arrived since the last one. If that flush or WriteArchive throws, the folder is kept so the
    // rows written so far stay on disk. It is removed only after the archive is written.
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (!Flush()) {
    throw std::runtime_error("cannot record to " + path_.string() + ": a write failed; the rows " +
                             "written so far are in " + parts_.string());
  }
  WriteArchive();
  std::error_code ignored;
  std::filesystem::remove_all(parts_, ignored);
}

void Recorder::WriteArchive() {
  // Small arrays written whole: the robot's description and the events.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> small;
  small.emplace_back("serial", npy::TextArray({robot_.serial}, true));
  small.emplace_back("model", npy::TextArray({robot_.model}, true));
  small.emplace_back("joint_names", npy::TextArray(robot_.joint_names));
  // Indexed by each mode's numeric code, so a value in the mode column picks its name; codes
  // without a name stay empty strings.
  std::vector<std::string> mode_names;
  for (const auto& [mode, name] : vyr::kModeNames) {
    const auto code = static_cast<std::size_t>(mode);
    if (mode_names.size() <= code) mode_names.resize(code + 1);
    mode_names[code] = name;
  }
  small.emplace_back("mode_names", npy::TextArray(mode_names));
  {
    std::lock_guard lock(mutex_);
    const std::size_t n = events_.size();
    // Each event array is an n-row header followed by the raw values appended below.
    auto times = npy::Header("<f8", {n});
    auto ids = npy::Header("<i4", {n});
    auto levels = npy::Header("<u2", {n});
    std::vector<std::string> descriptions;
    for (const auto& event : events_) {
      Append(times, event.time);
      Append(ids, event.id);
      Append(levels, event.level);
      descriptions.push_back(event.description);
    }
    small.emplace_back("event_time", std::move(times));
    small.emplace_back("event_id", std::move(ids));
    small.emplace_back("event_level", std::move(levels));
    small.emplace_back("event_description", npy::TextArray(descriptions));
  }

  int error = 0;
  zip_t* archive = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t z;
    zip_error_init_with_code(&z, error);
    const std::string reason = zip_error_strerror(&z);
    zip_error_fini(&z);
    throw std::runtime_error("cannot record to " + path_.string() + ": " + reason);
  }
  // zip_discard drops the archive without writing it, then the error is thrown with the parts
  // folder named.
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot record to " + path_.string() + ": " + what + ": " + reason +
                             "; the rows are in " + parts_.string());
  };
  // A source is freed here only when zip_file_add refuses it; on success the archive owns it.
  // libzip reads sources at zip_close, so the part files and the `small` buffers must still exist
  // until then.
  const auto add = [&](const std::string& name, zip_source_t* source) {
    if (source == nullptr) fail(name);
    const zip_int64_t index =
        zip_file_add(archive, (name + ".npy").c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail(name);
    }
    // Stored, not compressed: closing stays quick for long recordings.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  for (const auto& column : columns_) {
    const auto file = parts_ / (column.name + ".npy");
    add(column.name, zip_source_file(archive, file.c_str(), 0, -1));
  }
  for (const auto& [name, bytes] : small) {
    add(name, zip_source_buffer(archive, bytes.data(), bytes.size(), 0));
  }
  // The archive is actually written here; on failure it is discarded and the parts folder kept.
  if (zip_close(archive) != 0) fail("writing the archive");
}

}  // namespace korvo::sim
