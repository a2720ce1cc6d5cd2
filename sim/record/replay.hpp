// Replays a recording: a robot made as the recorded one was when the recording started is given
// the recorded inputs (motion commands, requests, heartbeats) at the cycles and times they took
// effect, and what it publishes is compared with what was recorded, cycle by cycle. A recording
// made in lockstep replays bit for bit; one made in real time replays on the recorded cycle times,
// with each input at the cycle it came in, and the differences say how far it strayed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace korvo::sim {

struct ReplayReport {
  std::string pacing;  // "lockstep" or "real time", as recorded
  std::uint64_t cycles = 0;
  std::uint64_t inputs = 0;
  std::uint64_t inputs_dropped = 0;  // not kept by the recording: the replay cannot follow it
  std::uint64_t events = 0;          // recorded
  bool events_identical = false;     // the same events, with the same times, in the same order
  // Cycles whose mode, system state, safety state or count of late commands differ.
  std::uint64_t state_mismatches = 0;
  // The largest differences of the published values from the recorded ones, over every cycle.
  double q = 0, dq = 0, tau = 0, q_d = 0, dq_d = 0, tau_d = 0, tcp_wrench = 0;
  std::uint64_t worst_q_cycle = 0;  // the row of the largest joint position difference
  // Every recorded value reproduced bit for bit, and every event.
  bool identical = false;
};

// Replays the recording at `path`, and records the replay to `record` unless it is empty.
// Throws std::runtime_error "cannot replay PATH: REASON" for a file that is not a recording, or
// one without its inputs (made by an older korvo-sim), and what Recorder throws.
ReplayReport Replay(const std::filesystem::path& path, const std::filesystem::path& record = {});

// One line that says how the replay went, as korvo-sim --replay prints it.
std::string Describe(const ReplayReport& report);

}  // namespace korvo::sim
