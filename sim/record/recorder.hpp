// korvo-sim --record: what one robot did, cycle by cycle, in a NumPy .npz file (one array per
// column) that NumPy and pandas load as it is.
//
// The rows go to .npy files in a folder beside the target while the robot runs, a quarter of a
// second at a time, each file's header rewritten with its row count, so that a simulator that is
// killed leaves arrays NumPy can still load (with the robot's description beside them). Events
// are rows too, appended as they come. Close() gathers them into the .npz.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/sim_robot.hpp"
#include "sim/host/telemetry.hpp"
#include "sim/model/robot_model.hpp"

namespace korvo::sim {

// The robot a recording is of, and how it was when the recording started: what a replay makes
// again before it gives the robot the recorded inputs.
struct RecordedRobot {
  std::string serial;
  std::string model;
  std::vector<std::string> joint_names;
  unsigned arms = 0;
  unsigned ext_axes = 0;
  bool physics = false;
  bool lockstep = false;
  bool ready = false;  // servoed on, brakes released, safety normal
  std::uint16_t mode = 0;
  std::chrono::steady_clock::time_point start;  // the robot's time
  std::uint64_t start_cycle = 0;                // steps the robot had taken
  std::vector<double> start_q;                  // full DoF
};

// The robot as its recordings describe it, now.
RecordedRobot Recorded(const SimRobot& robot);

class Recorder : public TelemetrySink {
 public:
  // What waits in memory for the writer at most; cycles beyond it are counted, not kept.
  static constexpr std::size_t kMaxPendingBytes = std::size_t{64} << 20;
  // Events kept at most (the later ones are counted in "events_dropped"), and the code points of
  // a description kept.
  static constexpr std::size_t kMaxEvents = 10'000;
  static constexpr std::size_t kMaxEventText = 500;
  // Arrival times of motion commands kept per control cycle, at most (the later ones are counted
  // in "command_times_dropped"): a peer flooding commands cannot make the recording grow faster
  // than 32 kB/s for them.
  static constexpr std::size_t kMaxCommandTimesPerCycle = 4;
  // The inputs kept (what a replay gives the robot again): at most this many per millisecond of
  // the robot's time (a cycle that a stalled machine took late allows for its whole length),
  // each at most this long encoded; the others are counted in "inputs_dropped".
  static constexpr std::size_t kMaxInputsPerMillisecond = 64;
  static constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;

  // Starts a recording of `robot` to `path`. Throws std::runtime_error "cannot record to PATH:
  // REASON" when the folder of its parts cannot be made.
  Recorder(std::filesystem::path path, RecordedRobot robot);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Closes the recording if Close() was not called; a failure is logged.
  ~Recorder() override;

  // Writes the .npz and removes the parts; calls arriving afterwards are ignored. Throws
  // std::runtime_error when the file cannot be written (the parts are then kept). Only the
  // first call does anything.
  void Close();

  void OnCycle(const CycleFrame& frame) override;
  void OnEvent(std::chrono::steady_clock::time_point time,
               const zenoh_msgs::qel_msg::EventLog& event) override;
  void OnCommand(std::chrono::steady_clock::time_point arrival) override;
  void OnInput(const RobotInput& input) override;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t cycles() const;          // rows recorded so far
  std::uint64_t dropped_cycles() const;  // cycles not kept (writer behind, or a write failed)

 private:
  struct Column {
    std::string name;
    std::string descr;               // NumPy type, "<f4", ...
    std::vector<std::size_t> inner;  // the shape of one row
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> writing;  // the writer's, outside the lock
    int fd = -1;
    std::uint64_t rows = 0;  // on disk
  };
  std::size_t AddColumn(std::string name, std::string descr, std::vector<std::size_t> inner,
                        std::size_t element_bytes);
  double Seconds(std::chrono::steady_clock::time_point time) const;
  void WriterLoop();
  // Moves the pending rows (and the counts of what was dropped, when they changed) to disk; false
  // after a write failed (logged): the columns keep the whole rows written before.
  bool Flush();
  // A small array of the parts, replaced whole; false with errno when it cannot be written.
  bool WriteSmall(const std::string& name, const std::vector<std::uint8_t>& bytes);
  // "events_dropped", "command_times_dropped" and "inputs_dropped", when they differ from what
  // the parts hold.
  bool WriteDropCounts(std::uint64_t events_dropped, std::uint64_t command_times_dropped,
                       std::uint64_t inputs_dropped);
  void WriteArchive();

  const std::filesystem::path path_;
  const RecordedRobot robot_;
  const std::chrono::steady_clock::time_point start_;
  std::filesystem::path parts_;
  std::vector<Column> columns_;
  std::size_t cycle_bytes_ = 0;     // the bytes of one cycle's row, over its columns
  std::size_t event_bytes_ = 0;     // the bytes of one event's row, over its columns
  std::vector<std::string> small_;  // the arrays written whole, by name; the writer's
  // Indices into columns_.
  std::size_t time_, mode_, system_state_, safety_state_, q_, dq_, tau_, q_d_, dq_d_, tau_d_,
      wrench_, commands_, late_, cycle_, command_time_, event_time_, event_id_, event_level_,
      event_description_, input_cycle_, input_time_, input_kind_, input_end_, input_bytes_;

  mutable std::mutex mutex_;  // pending rows, counts, state
  std::condition_variable wake_;
  std::uint64_t events_ = 0;  // kept
  std::uint64_t events_dropped_ = 0;
  std::size_t command_times_this_cycle_ = 0;
  std::uint64_t command_times_dropped_ = 0;
  std::size_t inputs_this_cycle_ = 0;
  std::chrono::steady_clock::time_point last_cycle_time_;  // the robot's, at the last row
  std::uint64_t inputs_dropped_ = 0;
  std::uint64_t input_bytes_kept_ = 0;
  std::uint64_t last_input_cycle_ = 0;
  // What the parts hold of the counts; the writer's.
  std::uint64_t events_dropped_written_ = 0, command_times_dropped_written_ = 0,
                inputs_dropped_written_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t dropped_ = 0;
  std::size_t pending_bytes_ = 0;
  bool stopping_ = false;
  bool closed_ = false;
  bool failed_ = false;

  std::mutex flush_mutex_;  // one flush at a time
  std::thread writer_;
};

}  // namespace korvo::sim
