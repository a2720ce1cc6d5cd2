/*
 * Records a simulated robot's run as an .npz archive, one column per quantity. Producers call
 * OnCycle, OnInput, OnEvent and OnCommand under mutex_, appending fixed-size rows to each column's
 * pending buffer within a shared byte budget and counting what they drop. A writer thread runs
 * Flush each period: it swaps the pending buffers out, appends them to per-column .npy files in a
 * folder beside the target, then rewrites each fixed-size header with the new row count. Small
 * arrays such as names and drop counts are saved whole through WriteSmall. Close stops the
 * producers, joins the writer, flushes the rest and packs every file into the archive with
 * WriteArchive.
 */
#include "sim/record/recorder.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

#include <spdlog/spdlog.h>

#include "common/local_files.hpp"
#include "korvo/vyr/name_tables.hpp"
#include "middleware/serialization.hpp"
#include "sim/record/npy.hpp"

namespace korvo::sim {
namespace {

// How long the writer thread sleeps between flushes unless Close wakes it.
constexpr auto kFlushPeriod = std::chrono::milliseconds(250);

// Copies the value's bytes as laid out in memory.
template <typename T>
void Append(std::vector<std::uint8_t>& out, T value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// `values` as `count` floats: missing ones are NaN, extra ones dropped.
void AppendFloats(std::vector<std::uint8_t>& out, const std::vector<float>& values,
                  std::size_t count) {
  // Always exactly count values, so every row keeps its size; Flush counts rows by dividing bytes
  // by row_bytes.
  for (std::size_t i = 0; i < count; ++i) {
    Append(out, i < values.size() ? values[i] : std::numeric_limits<float>::quiet_NaN());
  }
}

// Retries partial writes and EINTR. With a negative offset it writes at the file position and
// advances it; otherwise pwrite writes at the offset and leaves the position alone, which lets
// headers be rewritten at 0 while rows keep appending. Returns false with errno set.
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

// A whole .npy file of one unsigned 64-bit number.
std::vector<std::uint8_t> Scalar(std::uint64_t value) {
  // An empty shape makes a scalar, "()".
  auto file = npy::Header("<u8", {});
  Append(file, value);
  return file;
}

// A whole .npy file of doubles.
std::vector<std::uint8_t> Doubles(const std::vector<double>& values) {
  auto file = npy::Header("<f8", {values.size()});
  for (const double v : values) Append(file, v);
  return file;
}

// The shape of a column of `rows` rows of shape `inner`.
std::vector<std::size_t> Shape(std::uint64_t rows, const std::vector<std::size_t>& inner) {
  // 5 rows of inner shape {2, 6} give {5, 2, 6}.
  std::vector<std::size_t> shape{static_cast<std::size_t>(rows)};
  shape.insert(shape.end(), inner.begin(), inner.end());
  return shape;
}

}  // namespace

// The robot's identity and state at the start; start becomes time zero for every recorded time,
// and ready is true only with brakes released and the state operational.
RecordedRobot Recorded(const SimRobot& robot) {
  const auto& model = robot.model();
  RecordedRobot recorded;
  recorded.serial = robot.serial();
  recorded.model = model.product_name();
  for (const auto& joint : model.joints()) recorded.joint_names.push_back(joint.name);
  recorded.arms = static_cast<unsigned>(model.arms().size());
  recorded.ext_axes = model.ext_axes();
  recorded.physics = robot.twin()->on();
  const auto state = robot.state();
  recorded.lockstep = state->lockstep;
  recorded.ready = !state->brakes_engaged && state->Operational();
  recorded.mode = static_cast<std::uint16_t>(state->mode);
  recorded.start = state->Now();
  recorded.start_cycle = state->cycle;
  recorded.start_q = state->q;
  return recorded;
}

Recorder::Recorder(std::filesystem::path path, RecordedRobot robot)
    : path_(std::move(path)),
      robot_(std::move(robot)),
      start_(robot_.start),
      last_cycle_time_(robot_.start) {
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
  cycle_ = AddColumn("cycle", "<u8", {}, 8);
  // Sums the 14 per-cycle columns above: with 7 joints and one arm, 14 + 6 × 28 + 24 + 18 = 224
  // bytes a cycle.
  for (const auto& column : columns_) cycle_bytes_ += column.row_bytes;
  // Rows of their own count: command arrivals and events.
  command_time_ = AddColumn("command_time", "<f8", {}, 8);
  event_time_ = AddColumn("event_time", "<f8", {}, 8);
  event_id_ = AddColumn("event_id", "<i4", {}, 4);
  event_level_ = AddColumn("event_level", "<u2", {}, 2);
  event_description_ =
      AddColumn("event_description", "<U" + std::to_string(kMaxEventText), {}, 4 * kMaxEventText);
  for (const auto i : {event_time_, event_id_, event_level_, event_description_}) {
    // The four event columns together make one event's row.
    event_bytes_ += columns_[i].row_bytes;
  }
  // The inputs, each a message as the robot's link carries it, end to end in "input_bytes".
  input_cycle_ = AddColumn("input_cycle", "<u8", {}, 8);
  input_time_ = AddColumn("input_time", "<f8", {}, 8);
  input_kind_ = AddColumn("input_kind", "|u1", {}, 1);
  input_end_ = AddColumn("input_end", "<u8", {}, 8);
  // Its row is one byte, so its row count is the byte count; input_end marks where each message
  // ends.
  input_bytes_ = AddColumn("input_bytes", "|u1", {}, 1);

  // The target is written at the end: refuse now what would be refused then.
  const auto fail = [&](const std::string& reason) {
    throw std::runtime_error("cannot record to " + path_.string() + ": " + reason);
  };
  std::error_code ec;
  if (std::filesystem::is_directory(path_, ec)) fail(std::strerror(EISDIR));
  if (std::filesystem::exists(path_, ec) && ::access(path_.c_str(), W_OK) != 0) {
    fail(std::strerror(errno));
  }
  // A folder of its own beside the target: a name no other run uses, on the same file system.
  const auto folder =
      path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  std::string pattern = (folder / (path_.filename().string() + ".parts-XXXXXX")).string();
  // mkdtemp replaces the X's and creates the folder, failing rather than reusing one that exists.
  if (::mkdtemp(pattern.data()) == nullptr) fail(std::strerror(errno));
  parts_ = pattern;
  for (auto& column : columns_) {
    const auto file = parts_ / (column.name + ".npy");
    // Each column file starts with a zero-row header, so appended rows land right behind
    // kHeaderBytes.
    column.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto header = npy::Header(column.descr, Shape(0, column.inner));
    if (column.fd < 0 || !WriteAll(column.fd, header.data(), header.size())) {
      const std::string reason = std::strerror(errno);
      // Every opened file is closed and the folder removed before throwing.
      for (auto& c : columns_) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
      }
      std::filesystem::remove_all(parts_, ec);
      fail(reason);
    }
  }
  // What the rows are of, beside them from the start.
  std::vector<std::string> mode_names;
  // Indexed by numeric mode code; codes without a name stay empty strings.
  for (const auto& [mode, name] : vyr::kModeNames) {
    const auto code = static_cast<std::size_t>(mode);
    if (mode_names.size() <= code) mode_names.resize(code + 1);
    mode_names[code] = name;
  }
  if (!WriteSmall("serial", npy::TextArray({robot_.serial}, true)) ||
      !WriteSmall("model", npy::TextArray({robot_.model}, true)) ||
      !WriteSmall("joint_names", npy::TextArray(robot_.joint_names)) ||
      !WriteSmall("mode_names", npy::TextArray(mode_names)) ||
      !WriteSmall("events_dropped", Scalar(std::uint64_t{0})) ||
      !WriteSmall("command_times_dropped", Scalar(std::uint64_t{0})) ||
      !WriteSmall("inputs_dropped", Scalar(std::uint64_t{0})) ||
      !WriteSmall("pacing", npy::TextArray({robot_.lockstep ? "lockstep" : "real time"}, true)) ||
      !WriteSmall("ext_axes", Scalar(robot_.ext_axes)) ||
      !WriteSmall("physics", Scalar(robot_.physics ? 1 : 0)) ||
      !WriteSmall("start_ready", Scalar(robot_.ready ? 1 : 0)) ||
      !WriteSmall("start_mode", Scalar(robot_.mode)) ||
      !WriteSmall("start_cycle", Scalar(robot_.start_cycle)) ||
      !WriteSmall("start_q", Doubles(robot_.start_q))) {
    const std::string reason = std::strerror(errno);
    for (auto& c : columns_) {
      ::close(c.fd);
      c.fd = -1;
    }
    std::filesystem::remove_all(parts_, ec);
    fail(reason);
  }
  // Started last, once every file exists, since WriterLoop flushes into them.
  writer_ = std::thread([this] {
    // Never at the control loop's priority (korvo-sim --realtime): the disk can wait.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    WriterLoop();
  });
}

Recorder::~Recorder() {
  try {
    // Close may throw; a destructor must not, so the error is logged.
    Close();
  } catch (const std::exception& e) {
    spdlog::error("korvo-sim: {}", e.what());
  }
  // Close leaves the descriptors open; they are closed here.
  for (auto& column : columns_) {
    if (column.fd >= 0) ::close(column.fd);
  }
}

// row_bytes is the element size times the inner dimensions: a wrench of 2 arms is 4 × 2 × 6 = 48.
// Returns the column's index.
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

double Recorder::Seconds(std::chrono::steady_clock::time_point time) const {
  return std::chrono::duration<double>(time - start_).count();
}

void Recorder::OnCycle(const CycleFrame& frame) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // A whole cycle is dropped, never part of it, so the per-cycle columns keep equal row counts.
  if (failed_ || pending_bytes_ + cycle_bytes_ > kMaxPendingBytes) {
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
  // Saturates: 70000 commands are stored as 65535.
  Append(columns_[commands_].pending,
         static_cast<std::uint16_t>(std::min<std::uint32_t>(frame.commands, 0xFFFF)));
  Append(columns_[late_].pending, frame.late_commands);
  Append(columns_[cycle_].pending, frame.cycle);
  pending_bytes_ += cycle_bytes_;
  ++cycles_;
  // The per-cycle allowances of OnCommand and OnInput restart here, and OnInput measures its
  // window from this cycle's time.
  command_times_this_cycle_ = 0;
  inputs_this_cycle_ = 0;
  last_cycle_time_ = frame.time;
}

void Recorder::OnInput(const RobotInput& input) {
  // Encoded before the lock is taken, so producers are not held up by it.
  std::vector<std::uint8_t> bytes;
  if (input.vyr && input.vyr->byte_container.size() > kMaxInputBytes) {
    bytes.resize(kMaxInputBytes + 1);  // an upload too large to keep: not encoded for nothing
  } else if (input.commands) {
    bytes = zenoh_mdw::Encode(*input.commands);
  } else if (input.vyr) {
    bytes = zenoh_mdw::Encode(*input.vyr);
  } else if (input.qel) {
    bytes = zenoh_mdw::Encode(*input.qel);
  }
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // Three 8-byte fields, one kind byte and the message itself, matching the five input columns.
  const std::size_t row = 8 + 8 + 1 + 8 + bytes.size();
  // A second at most: the allowance of a cycle the machine took very late stays bounded.
  const auto since_cycle =
      std::chrono::duration_cast<std::chrono::milliseconds>(input.time - last_cycle_time_).count();
  // An input 3 ms after the last cycle gives clamp(4) = 4 milliseconds' worth; one stamped before
  // that cycle still gets one.
  const auto allowed = kMaxInputsPerMillisecond *
                       static_cast<std::size_t>(std::clamp<std::int64_t>(since_cycle + 1, 1, 1000));
  if (bytes.size() > kMaxInputBytes || inputs_this_cycle_ >= allowed || failed_ ||
      pending_bytes_ + row > kMaxPendingBytes) {
    ++inputs_dropped_;
    return;
  }
  ++inputs_this_cycle_;
  input_bytes_kept_ += bytes.size();
  // Inputs are recorded in the order they reach the recorder. The cycle of a request is read
  // after it was served, and a step may come between that and a command served before it: the
  // cycles never go back, so that a replay takes the inputs in this order.
  last_input_cycle_ = std::max(last_input_cycle_, input.cycle);
  Append(columns_[input_cycle_].pending, last_input_cycle_);
  Append(columns_[input_time_].pending, Seconds(input.time));
  Append(columns_[input_kind_].pending, static_cast<std::uint8_t>(input.kind));
  // A running total: messages of 10 and 5 bytes give 10 and 15, message i spanning the previous
  // end to its own.
  Append(columns_[input_end_].pending, input_bytes_kept_);
  auto& out = columns_[input_bytes_].pending;
  out.insert(out.end(), bytes.begin(), bytes.end());
  pending_bytes_ += row;
}

void Recorder::OnEvent(std::chrono::steady_clock::time_point time,
                       const zenoh_msgs::qel_msg::EventLog& event) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  const std::size_t bytes = event_bytes_;
  // Unlike the other rows, events are capped over the whole recording, not per cycle.
  if (events_ >= kMaxEvents || failed_ || pending_bytes_ + bytes > kMaxPendingBytes) {
    ++events_dropped_;
    return;
  }
  Append(columns_[event_time_].pending, Seconds(time));
  Append(columns_[event_id_].pending, event.id);
  Append(columns_[event_level_].pending, event.level);
  // Cut or padded to kMaxEventText code points, so every row has the same size.
  npy::AppendText(columns_[event_description_].pending, event.description, kMaxEventText);
  pending_bytes_ += bytes;
  ++events_;
}

void Recorder::OnCommand(std::chrono::steady_clock::time_point arrival) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // Command times are capped per cycle; the cycle counter is reset in OnCycle.
  if (command_times_this_cycle_ >= kMaxCommandTimesPerCycle || failed_ ||
      pending_bytes_ + 8 > kMaxPendingBytes) {
    ++command_times_dropped_;
    return;
  }
  ++command_times_this_cycle_;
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
    // Returns early once stopping_ is set; the flush runs without mutex_ so producers are not
    // blocked, and after a stop one last flush runs before the loop ends.
    wake_.wait_for(lock, kFlushPeriod, [this] { return stopping_; });
    lock.unlock();
    Flush();
    lock.lock();
  }
}

bool Recorder::Flush() {
  // Keeps the writer thread's Flush and Close's from running at once.
  std::lock_guard flush_lock(flush_mutex_);
  std::uint64_t events_dropped = 0, command_times_dropped = 0, inputs_dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    // The pending rows move to writing and pending takes the emptied buffer, so producers refill
    // it while the disk work runs unlocked.
    for (auto& column : columns_) {
      column.writing.clear();
      column.writing.swap(column.pending);
    }
    pending_bytes_ = 0;
    events_dropped = events_dropped_;
    command_times_dropped = command_times_dropped_;
    inputs_dropped = inputs_dropped_;
  }
  // Every column's rows first, then the headers that count them: a reader never sees rows that
  // are not there, and the columns differ by one flush's rows at most (a kill between headers).
  bool written = true;
  for (auto& column : columns_) {
    written = written && WriteAll(column.fd, column.writing.data(), column.writing.size());
  }
  for (auto& column : columns_) {
    if (!written) break;
    // A column with no new rows keeps its header untouched.
    if (column.writing.empty()) continue;
    // "q" with 7 joints has 28-byte rows: 280 new bytes add 10 rows.
    const std::uint64_t rows = column.rows + column.writing.size() / column.row_bytes;
    const auto header = npy::Header(column.descr, Shape(rows, column.inner));
    written = WriteAll(column.fd, header.data(), header.size(), 0);
  }
  written = written && WriteDropCounts(events_dropped, command_times_dropped, inputs_dropped);
  if (!written) {
    const std::string reason = std::strerror(errno);
    spdlog::error("korvo-sim: recording to {} stopped: {}", path_.string(), reason);
    // Back to the rows counted before, so that every column keeps whole rows.
    for (auto& column : columns_) {
      // Cut back to the header and the rows already counted, and the position moved there, so a
      // partial flush leaves no stray bytes.
      const auto size = static_cast<off_t>(npy::kHeaderBytes + column.rows * column.row_bytes);
      if (::ftruncate(column.fd, size) == 0) ::lseek(column.fd, size, SEEK_SET);
      const auto header = npy::Header(column.descr, Shape(column.rows, column.inner));
      WriteAll(column.fd, header.data(), header.size(), 0);
    }
    std::lock_guard lock(mutex_);
    // From here producers drop everything and every later Flush returns false, so Close throws.
    failed_ = true;
    return false;
  }
  // Rows are counted only once every write succeeded.
  for (auto& column : columns_) column.rows += column.writing.size() / column.row_bytes;
  return true;
}

bool Recorder::WriteSmall(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Replaced whole: a reader finds the old array or the new one.
  if (!vyr_impl::SaveFile(parts_ / (name + ".npy"), bytes)) return false;
  // Each name is kept once so WriteArchive adds it.
  if (std::find(small_.begin(), small_.end(), name) == small_.end()) small_.push_back(name);
  return true;
}

bool Recorder::WriteDropCounts(std::uint64_t events_dropped, std::uint64_t command_times_dropped,
                               std::uint64_t inputs_dropped) {
  for (const auto& [name, count, written] :
       {std::tuple{"events_dropped", events_dropped, &events_dropped_written_},
        std::tuple{"command_times_dropped", command_times_dropped, &command_times_dropped_written_},
        std::tuple{"inputs_dropped", inputs_dropped, &inputs_dropped_written_}}) {
    // Only a changed count is rewritten, and it is remembered only after the write succeeds.
    if (count == *written) continue;
    if (!WriteSmall(name, Scalar(count))) return false;
    *written = count;
  }
  return true;
}

void Recorder::Close() {
  {
    std::lock_guard lock(mutex_);
    // Runs once; stopping_ makes producers return and ends the writer loop.
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  // This flush takes the rows that came after the writer's last pass; on failure the folder stays.
  if (!Flush()) {
    throw std::runtime_error("cannot record to " + path_.string() + ": a write failed; the rows " +
                             "written so far are in " + parts_.string());
  }
  WriteArchive();
  // The folder goes only after the archive is written; if WriteArchive throws it stays.
  std::error_code ignored;
  std::filesystem::remove_all(parts_, ignored);
}

void Recorder::WriteArchive() {
  std::vector<std::string> names;
  for (const auto& column : columns_) names.push_back(column.name);
  names.insert(names.end(), small_.begin(), small_.end());
  int error = 0;
  // ZIP_TRUNCATE drops whatever the target held.
  zip_t* archive = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t z;
    zip_error_init_with_code(&z, error);
    const std::string reason = zip_error_strerror(&z);
    zip_error_fini(&z);
    throw std::runtime_error("cannot record to " + path_.string() + ": " + reason +
                             "; the rows are in " + parts_.string());
  }
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot record to " + path_.string() + ": " + what + ": " + reason +
                             "; the rows are in " + parts_.string());
  };
  // When adding fails the archive has not taken the source, so it is freed here before fail
  // discards the archive.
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
  for (const auto& name : names) {
    const auto file = parts_ / (name + ".npy");
    // A length of -1 reads each file to its end; the reading happens in zip_close.
    add(name, zip_source_file(archive, file.c_str(), 0, -1));
  }
  // zip_close reads every source and writes the archive; on failure fail discards it.
  if (zip_close(archive) != 0) fail("writing the archive");
}

}  // namespace korvo::sim
