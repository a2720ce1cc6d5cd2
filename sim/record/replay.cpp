/*
 * Replays a .npz recording made by the Recorder: it reads and cross-checks every column, rebuilds
 * the robot as it stood when the recording started, feeds it the recorded inputs in cycle order,
 * steps it to each recorded row and compares what it publishes with what was recorded. Read turns
 * the file into a Recording whose counts and orders are already checked. The Replayer builds a
 * fresh SimRobot from that Recording, and a Recorder when the replay is itself to be recorded. It
 * keeps only a reference to the Recording, so the Recording must outlive it. Replay ties the two
 * together and prefixes any error with the path, and Describe turns the resulting report into one
 * line.
 */
#include "sim/record/replay.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "middleware/serialization.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/host/input_limits.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/record/npz_reader.hpp"
#include "sim/record/recorder.hpp"

namespace korvo::sim {
namespace {

namespace vyr_msg = zenoh_msgs::vyr_msg;
namespace qel_msg = zenoh_msgs::qel_msg;
using Clock = std::chrono::steady_clock;

// An upper bound, in bytes, on one array that npz.Read will accept: 2 << 30 is 2147483648 bytes.
constexpr std::size_t kMaxArray = std::size_t{2} << 30;  // bytes of one recorded array
// A larger ext_axes is refused before any robot model is made from it.
constexpr unsigned kMaxExtAxes = 6;

// The recording, checked column by column against each other.
struct Recording {
  // The per-joint float columns hold rows * dof values, row after row. wrench holds rows * arms *
  // 6 values.
  std::string pacing, model, serial;
  unsigned ext_axes = 0;
  bool physics = false, ready = false;
  std::uint64_t start_cycle = 0;
  std::vector<double> start_q;
  std::size_t rows = 0, dof = 0, arms = 0;
  std::vector<double> time;
  std::vector<std::uint64_t> cycle, late;
  std::vector<std::uint16_t> mode, system_state;
  std::vector<std::int16_t> safety_state;
  std::vector<float> q, dq, tau, q_d, dq_d, tau_d, wrench;
  std::vector<double> event_time;
  std::vector<std::int32_t> event_id;
  std::vector<std::uint16_t> event_level;
  std::vector<std::string> event_description;
  // input_end holds running end offsets into input_bytes, so input i spans input_end[i-1] (or 0)
  // up to input_end[i].
  std::vector<std::uint64_t> input_cycle, input_end;
  std::vector<double> input_time;
  std::vector<std::uint8_t> input_kind, input_bytes;
  std::uint64_t inputs_dropped = 0;
};

// Reads an array of exactly one little-endian uint64, capped at 64 bytes. An empty or longer array
// throws.
std::uint64_t Scalar(const NpzReader& npz, const std::string& name) {
  const auto values = npz.Read(name, 64).As<std::uint64_t>("<u8");
  if (values.size() != 1) throw std::runtime_error("the array " + name + ": not one number");
  return values[0];
}

// Reads exactly one text, capped at 4096 bytes.
std::string Text(const NpzReader& npz, const std::string& name) {
  const auto texts = npz.Read(name, 4096).Texts();
  if (texts.size() != 1) throw std::runtime_error("the array " + name + ": not one text");
  return texts[0];
}

// Reads a typed array that must hold exactly rows * per_row values. For example, 1000 rows of 7
// joints must hold 7000 floats.
template <typename T>
std::vector<T> Column(const NpzReader& npz, const std::string& name, const char* descr,
                      std::size_t rows, std::size_t per_row) {
  auto values = npz.Read(name, kMaxArray).As<T>(descr);
  if (values.size() != rows * per_row) {
    throw std::runtime_error("the array " + name + " does not have one row per cycle");
  }
  return values;
}

// Throws at the first inconsistency found. Once it returns, every column the Replayer indexes by
// row, event or input has a matching length.
Recording Read(const std::filesystem::path& path) {
  NpzReader npz(path);
  // A recording without these three arrays cannot be replayed, so the file is refused before
  // anything else is read.
  if (!npz.Has("input_bytes") || !npz.Has("cycle") || !npz.Has("start_q")) {
    throw std::runtime_error("it holds no inputs to replay (recorded by an older korvo-sim)");
  }
  Recording r;
  r.pacing = Text(npz, "pacing");
  if (r.pacing != "lockstep" && r.pacing != "real time") {
    throw std::runtime_error("unknown pacing '" + r.pacing + "'");
  }
  r.model = Text(npz, "model");
  try {
    r.serial = Text(npz, "serial");
  } catch (const std::runtime_error&) {
    r.serial = "replay";  // a serial number beyond ASCII: it plays no part in the replay
  }
  const std::uint64_t ext_axes = Scalar(npz, "ext_axes");
  if (ext_axes > kMaxExtAxes) throw std::runtime_error("too many external axes");
  r.ext_axes = static_cast<unsigned>(ext_axes);
  r.physics = Scalar(npz, "physics") != 0;
  r.ready = Scalar(npz, "start_ready") != 0;
  r.start_cycle = Scalar(npz, "start_cycle");
  r.inputs_dropped = Scalar(npz, "inputs_dropped");
  r.start_q = npz.Read("start_q", 1 << 16).As<double>("<f8");
  r.dof = r.start_q.size();
  // joint_names is only counted here, against the dof taken from start_q.
  if (npz.Read("joint_names", 1 << 20).count() != r.dof) {
    throw std::runtime_error("start_q does not hold one position per joint");
  }
  r.cycle = npz.Read("cycle", kMaxArray).As<std::uint64_t>("<u8");
  r.rows = r.cycle.size();
  // Row cycles must strictly increase, and the first must come after start_cycle. With start_cycle
  // 100, the first row's cycle must be at least 101.
  for (std::size_t k = 1; k < r.rows; ++k) {
    if (r.cycle[k] <= r.cycle[k - 1]) throw std::runtime_error("cycles out of order");
  }
  if (r.rows > 0 && r.cycle[0] <= r.start_cycle) throw std::runtime_error("cycles out of order");
  r.time = Column<double>(npz, "time", "<f8", r.rows, 1);
  r.mode = Column<std::uint16_t>(npz, "mode", "<u2", r.rows, 1);
  r.system_state = Column<std::uint16_t>(npz, "system_state", "<u2", r.rows, 1);
  r.safety_state = Column<std::int16_t>(npz, "safety_state", "<i2", r.rows, 1);
  r.late = Column<std::uint64_t>(npz, "late_commands", "<u8", r.rows, 1);
  for (auto [column, name] : {std::pair{&r.q, "q"},
                              {&r.dq, "dq"},
                              {&r.tau, "tau"},
                              {&r.q_d, "q_d"},
                              {&r.dq_d, "dq_d"},
                              {&r.tau_d, "tau_d"}}) {
    *column = Column<float>(npz, name, "<f4", r.rows, r.dof);
  }
  // tcp_wrench must be three-dimensional: rows by arms by 6. The arm count is taken from its
  // middle dimension.
  const auto wrench = npz.Read("tcp_wrench", kMaxArray);
  if (wrench.shape.size() != 3 || wrench.shape[0] != r.rows || wrench.shape[2] != 6) {
    throw std::runtime_error("the array tcp_wrench does not have one row per cycle");
  }
  r.arms = wrench.shape[1];
  r.wrench = wrench.As<float>("<f4");
  // The number of events comes from event_time, and the other three event columns must match it.
  r.event_time = npz.Read("event_time", kMaxArray).As<double>("<f8");
  const std::size_t events = r.event_time.size();
  r.event_id = Column<std::int32_t>(npz, "event_id", "<i4", events, 1);
  r.event_level = Column<std::uint16_t>(npz, "event_level", "<u2", events, 1);
  r.event_description = npz.Read("event_description", kMaxArray).Texts();
  if (r.event_description.size() != events) throw std::runtime_error("events of unequal counts");
  r.input_cycle = npz.Read("input_cycle", kMaxArray).As<std::uint64_t>("<u8");
  const std::size_t inputs = r.input_cycle.size();
  r.input_time = Column<double>(npz, "input_time", "<f8", inputs, 1);
  r.input_kind = Column<std::uint8_t>(npz, "input_kind", "|u1", inputs, 1);
  r.input_end = Column<std::uint64_t>(npz, "input_end", "<u8", inputs, 1);
  r.input_bytes = npz.Read("input_bytes", kMaxArray).As<std::uint8_t>("|u1");
  // The end offsets must never decrease and never pass the byte count, so each slice taken in Take
  // stays inside input_bytes. Equal ends give an empty input.
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < inputs; ++i) {
    if (r.input_end[i] < end || r.input_end[i] > r.input_bytes.size()) {
      throw std::runtime_error("inputs out of bounds");
    }
    end = r.input_end[i];
    // Input cycles may repeat, since one cycle can take several inputs, but they must never go
    // back.
    if (i > 0 && r.input_cycle[i] < r.input_cycle[i - 1]) {
      throw std::runtime_error("inputs out of order");
    }
    if (!std::isfinite(r.input_time[i])) throw std::runtime_error("an input time not finite");
  }
  // Each row time must be finite and within 1e9 seconds, since At converts it into a time point of
  // the robot's clock.
  for (const double t : r.time) {
    if (!std::isfinite(t) || std::abs(t) > 1e9) throw std::runtime_error("a time not finite");
  }
  return r;
}

// Converts seconds after start into a time point, truncating to the clock's tick.
Clock::time_point At(Clock::time_point start, double seconds) {
  return start +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Bit-identical, or the largest difference so far raised to this one.
void Compare(const std::vector<float>& replayed, const float* recorded, std::size_t n,
             double& largest, bool& identical, bool* worse = nullptr) {
  // Values past the end of replayed count as NaN, so a missing value matches only a recorded NaN.
  // Two NaNs match whatever their bits. A mismatch involving a non-finite value counts as an
  // infinite difference. +0 against -0 clears identical while leaving largest unchanged. worse is
  // set only when largest grows.
  for (std::size_t j = 0; j < n; ++j) {
    const float a = j < replayed.size() ? replayed[j] : std::numeric_limits<float>::quiet_NaN();
    const float b = recorded[j];
    if (std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b)) continue;
    if (std::isnan(a) && std::isnan(b)) continue;
    identical = false;
    const double d = std::isfinite(a) && std::isfinite(b)
                         ? std::abs(static_cast<double>(a) - static_cast<double>(b))
                         : std::numeric_limits<double>::infinity();
    if (d > largest) {
      largest = d;
      if (worse) *worse = true;
    }
  }
}

// Holds the Recording by reference and a robot of its own. Construct it, then call Run once.
class Replayer {
 public:
  // The order matters: the model and its dof are checked first, then the robot is started at the
  // recorded cycle. Positions, physics and readiness are restored after that, and setup events are
  // discarded before any recording begins.
  Replayer(const Recording& r, const std::filesystem::path& record) : r_(r) {
    const auto product = ProductModelFromName(r.model);
    if (!product) throw std::runtime_error("unknown product model '" + r.model + "'");
    robot_ = std::make_shared<SimRobot>(r.serial, MakeRobotModel(*product, r.ext_axes));
    if (robot_->model().full_dof() != r.dof) {
      throw std::runtime_error("its joints are not those of " + r.model);
    }
    for (const double v : r.start_q) {
      if (!std::isfinite(v)) throw std::runtime_error("a joint position not finite");
    }
    lockstep_ = r.pacing == "lockstep";
    // Where the recorded robot's time stood when the recording started.
    start_ = RobotState::kLockstepStart + std::chrono::milliseconds(r.start_cycle);
    if (lockstep_) {
      robot_->RunInLockstep(start_, r.start_cycle);
    } else {
      robot_->RunOnSimulatedTime(start_, r.start_cycle);
    }
    // Joint positions are set only when they differ from the ones the robot starts with.
    if (robot_->state()->q != r.start_q) robot_->motion()->SetJointPositions(r.start_q);
    if (r.physics) robot_->twin()->Enable(true);
    if (r.ready) robot_->MakeReady();
    // Drops the events raised by this setup, so that they are neither compared with the recorded
    // events nor recorded again.
    robot_->TakeEvents();
    // With an empty record path there is no Recorder, and sink_ stays null.
    if (!record.empty()) {
      recorder_ = std::make_unique<Recorder>(record, Recorded(*robot_));
      sink_ = recorder_.get();
    }
  }

  ReplayReport Run() {
    report_.pacing = r_.pacing;
    report_.inputs_dropped = r_.inputs_dropped;
    report_.events = r_.event_time.size();
    for (std::size_t k = 0; k < r_.rows; ++k) {
      // The inputs taken after each cycle before this row's; a row the recording lost gets the
      // recorded time of the row after it, and the robot's catch-up does the rest.
      for (;;) {
        const std::uint64_t cycle = robot_->state()->cycle;
        TakeInputs(cycle);
        // Stops once the next step reaches row k. Take a robot at cycle 10 and a row at cycle 13:
        // inputs up to cycle 10 are taken, then a step to 11; up to 11, then a step to 12; up to
        // 12, then the loop stops. The step after the loop reaches 13, which is compared.
        if (cycle + 1 >= r_.cycle[k]) break;
        StepTo(k);
      }
      StepTo(k);
      CompareRow(k);
    }
    // Inputs recorded after the last row are still given to the robot, and counted.
    TakeInputs(std::numeric_limits<std::uint64_t>::max());
    report_.cycles = r_.rows;
    // Events count as identical only when every recorded event was matched and none is left over.
    report_.events_identical = events_identical_ && next_event_ == r_.event_time.size();
    // A recording that lost inputs is never reported identical, however close the replay came.
    report_.identical = identical_ && report_.events_identical && report_.state_mismatches == 0 &&
                        r_.inputs_dropped == 0;
    if (recorder_) recorder_->Close();
    return report_;
  }

 private:
  // In lockstep each call advances one cycle. In real time the robot steps to row k's recorded
  // time and catches up on any cycles in between.
  void StepTo(std::size_t k) {
    if (lockstep_) {
      robot_->StepCycle();
    } else {
      robot_->Step(At(start_, r_.time[k]));
    }
  }

  // Takes, in recorded order, every input whose cycle is at most through_cycle. next_input_ only
  // moves forward, so each input is taken once.
  void TakeInputs(std::uint64_t through_cycle) {
    while (next_input_ < r_.input_cycle.size() && r_.input_cycle[next_input_] <= through_cycle) {
      Take(next_input_++);
    }
  }

  void Take(std::size_t i) {
    // Input i's bytes lie between the previous input's end (0 for the first) and its own end, as
    // Read checked.
    const std::size_t begin = i == 0 ? 0 : r_.input_end[i - 1];
    const std::size_t end = r_.input_end[i];
    const auto bytes =
        std::vector<std::uint8_t>(r_.input_bytes.begin() + begin, r_.input_bytes.begin() + end);
    auto time = At(start_, r_.input_time[i]);
    ++report_.inputs;
    RobotInput input;
    // A byte that names no kind reaches the default case and throws.
    input.kind = static_cast<RobotInput::Kind>(r_.input_kind[i]);
    try {
      switch (input.kind) {
        case RobotInput::Kind::kCommands:
          input.commands = std::make_shared<const vyr_msg::MotionCommands>(
              zenoh_mdw::Decode<vyr_msg::MotionCommands>(bytes));
          // Timed as the robot timed it: what its late commands are counted from.
          time = robot_->streams()->OnCommands(*input.commands, time).time;
          break;
        case RobotInput::Kind::kVyrRequest:
          input.vyr = std::make_shared<const vyr_msg::RPCRequest>(
              zenoh_mdw::Decode<vyr_msg::RPCRequest>(bytes));
          // The robot refuses such a request unserved, so no recording holds one; a file made to
          // hold one gets no further than the link would let it.
          if (!WithinLimits(*input.vyr)) throw std::runtime_error("beyond the robot's limits");
          robot_->HandleVyr(input.vyr);
          break;
        case RobotInput::Kind::kQelRequest:
          input.qel = std::make_shared<const qel_msg::RPCRequest>(
              zenoh_mdw::Decode<qel_msg::RPCRequest>(bytes));
          if (!WithinLimits(*input.qel)) throw std::runtime_error("beyond the robot's limits");
          robot_->HandleQel(*input.qel);
          break;
        case RobotInput::Kind::kHeartbeat:
          robot_->streams()->OnHeartbeat(time);
          break;
        default:
          throw std::runtime_error("unknown kind");
      }
    } catch (const std::exception& e) {
      // Any decode or handling failure is rethrown with the input's index, which ends the replay.
      throw std::runtime_error("input " + std::to_string(i) + " cannot be read: " + e.what());
    }
    // The replay's Recorder gets the replaying robot's cycle and time, with command times as
    // OnCommands returned them.
    if (sink_) {
      input.cycle = robot_->state()->cycle;
      input.time = time;
      sink_->OnInput(input);
      if (input.kind == RobotInput::Kind::kCommands) sink_->OnCommand(input.time);
    }
    // Counted here and reported in the next row's frame.
    if (input.kind == RobotInput::Kind::kCommands) ++commands_since_row_;
  }

  // Compares each new event, in order, with the next recorded one. The time (seconds since start_)
  // must match exactly, and so must the id, the level, and the description cut to
  // Recorder::kMaxEventText bytes as the recording keeps it. Events beyond the recorded count mark
  // the events as differing.
  void TakeEvents() {
    const auto events = robot_->TakeEvents();
    if (events.empty()) return;
    const auto now = robot_->state()->Now();
    const double t = std::chrono::duration<double>(now - start_).count();
    for (const auto& event : events) {
      if (sink_) sink_->OnEvent(now, event);
      const std::size_t e = next_event_++;
      if (e >= r_.event_time.size() || r_.event_time[e] != t || r_.event_id[e] != event.id ||
          r_.event_level[e] != event.level ||
          r_.event_description[e] != event.description.substr(0, Recorder::kMaxEventText)) {
        events_identical_ = false;
      }
    }
  }

  // What the host publishes for row k: the streams, then the events raised since the last row.
  void CompareRow(std::size_t k) {
    const auto states = robot_->streams()->RealtimeStates();
    const auto basic = robot_->streams()->BasicStreamData();
    const auto extra = robot_->streams()->ExtraStreamData();
    const auto now = robot_->state()->Now();
    FillCycleFrame(frame_, now, robot_->state()->cycle, states, basic, extra);
    // A row counts once however many of these fields differ.
    if (frame_.cycle != r_.cycle[k] || frame_.mode != r_.mode[k] ||
        frame_.system_state != r_.system_state[k] || frame_.safety_state != r_.safety_state[k] ||
        frame_.late_commands != r_.late[k]) {
      ++report_.state_mismatches;
    }
    const std::size_t n = r_.dof;
    bool worse = false;
    // Row k's values start at k * dof, so with 7 joints row 3 starts at 21. worst_q_cycle follows
    // the row that raised the largest q difference.
    Compare(frame_.q, &r_.q[k * n], n, report_.q, identical_, &worse);
    if (worse) report_.worst_q_cycle = r_.cycle[k];
    Compare(frame_.dq, &r_.dq[k * n], n, report_.dq, identical_);
    Compare(frame_.tau, &r_.tau[k * n], n, report_.tau, identical_);
    Compare(frame_.q_d, &r_.q_d[k * n], n, report_.q_d, identical_);
    Compare(frame_.dq_d, &r_.dq_d[k * n], n, report_.dq_d, identical_);
    Compare(frame_.tau_d, &r_.tau_d[k * n], n, report_.tau_d, identical_);
    std::vector<float> wrench;
    // Flattened arm by arm to the recorded layout. With 2 arms a row holds 12 floats, and row 3
    // starts at 36.
    for (const auto& w : frame_.tcp_wrench) wrench.insert(wrench.end(), w.begin(), w.end());
    Compare(wrench, &r_.wrench[k * r_.arms * 6], r_.arms * 6, report_.tcp_wrench, identical_);
    if (sink_) {
      frame_.commands = commands_since_row_;
      sink_->OnCycle(frame_);
    }
    commands_since_row_ = 0;
    // Events raised during the step to row k are taken after the row, matching the host's order.
    TakeEvents();
  }

  const Recording& r_;
  std::unique_ptr<Recorder> recorder_;
  TelemetrySink* sink_ = nullptr;
  std::uint32_t commands_since_row_ = 0;
  std::shared_ptr<SimRobot> robot_;
  bool lockstep_ = false;
  Clock::time_point start_;
  std::size_t next_input_ = 0, next_event_ = 0;
  bool identical_ = true, events_identical_ = true;
  CycleFrame frame_;
  ReplayReport report_;
};

}  // namespace

// recording is declared inside the try, so it outlives the temporary Replayer that refers to it.
// Every failure, from reading or replaying, becomes one runtime_error naming the path.
ReplayReport Replay(const std::filesystem::path& path, const std::filesystem::path& record) {
  try {
    const Recording recording = Read(path);
    return Replayer(recording, record).Run();
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot replay " + path.string() + ": " + e.what());
  }
}

std::string Describe(const ReplayReport& report) {
  std::ostringstream out;
  out << "replayed " << report.cycles << " cycles and " << report.inputs << " inputs of a "
      << report.pacing << " recording: ";
  if (report.identical) {
    out << "bit-identical, events included";
    return out.str();
  }
  // Differences are printed with three significant digits.
  out.precision(3);
  out << "largest differences q " << report.q << " (cycle " << report.worst_q_cycle << "), dq "
      << report.dq << ", tau " << report.tau << ", q_d " << report.q_d << ", tau_d " << report.tau_d
      << ", tcp_wrench " << report.tcp_wrench << "; cycles whose states differ "
      << report.state_mismatches << "; events "
      << (report.events_identical ? "identical" : "differ");
  if (report.inputs_dropped > 0) {
    out << "; the recording lost " << report.inputs_dropped << " inputs";
  }
  return out.str();
}

}  // namespace korvo::sim
