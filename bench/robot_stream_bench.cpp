// The cost of one StreamJointTorque call (checks, conversion, encoding, publication) for one and
// two arms against korvo-sim in another process, next to a bare bridge put of the same bytes on
// the same key (a lent buffer: zenoh's own cost), with the heap allocations each makes per call
// on the calling thread; then the late commands the robot counted during a long 1 kHz loop.
//
//   robot_stream_bench [--loop-seconds=N] [--sim=PATH] [benchmark flags]
//
// Each case runs five times in random order unless the flags say otherwise; the table after
// Google Benchmark's gives the medians and the ratios ours / bare.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.hpp"
#include "child_process.hpp"
#include "korvo/vyr/robot.hpp"
#include "loopback.hpp"
#include "measure.hpp"
#include "middleware/serialization.hpp"
#include "middleware/subscriber.hpp"
#include "msgs/vyr_msg.hpp"

namespace {

using korvo::vyr::JointGroup;
using korvo::vyr::Mode;
using korvo::vyr::RtJointTorqueCmd;
namespace vyr_msg = korvo::zenoh_msgs::vyr_msg;

constexpr char kSerial[] = "Olvar-LL-000001";

struct Setup {
  std::unique_ptr<korvo::bench::ChildProcess> sim;
  std::unique_ptr<korvo::test::TempFile> listener;
  std::unique_ptr<korvo::test::TempFile> connector;
  std::unique_ptr<korvo::test::ScopedEnv> env;
  std::unique_ptr<korvo::vyr::Robot> robot;
  std::shared_ptr<zenoh::Session> session;  // the bare publisher's and the states reader's
  vyr_msg::RealtimeStates states;
  std::atomic<std::uint64_t> late_commands{0};
  std::unique_ptr<korvo::zenoh_mdw::Subscriber<vyr_msg::RealtimeStates>> states_sub;
};
std::optional<Setup> g;

// Zero torque: the twin holds its posture however long the benchmark streams.
std::map<JointGroup, RtJointTorqueCmd> Commands(int arms) {
  std::map<JointGroup, RtJointTorqueCmd> cmds;
  cmds[JointGroup::ARM_1] = RtJointTorqueCmd(std::vector<double>(7, 0.0));
  if (arms == 2) cmds[JointGroup::ARM_2] = RtJointTorqueCmd(std::vector<double>(7, 0.0));
  return cmds;
}

// The message StreamJointTorque publishes for Commands(arms).
vyr_msg::MotionCommands Message(int arms) {
  vyr_msg::MotionCommands m;
  m.stamp = 1;
  for (int i = 0; i < arms; ++i) {
    vyr_msg::JointCommand c;
    c.tau_d.assign(7, 0.0f);
    c.disable_gravity_comp = false;
    c.disable_soft_limits = false;
    m.joint_commands.push_back(c);
    m.joint_groups.push_back(
        static_cast<std::uint16_t>(i == 0 ? JointGroup::ARM_1 : JointGroup::ARM_2));
  }
  return m;
}

// Runs `call` in the benchmark's loop and reports the allocations per call after the first.
// Calls go in bursts with a pause between them, untimed: back to back without end they would
// outrun the robot's reading, fill the link, and starve the heartbeat behind the real-time
// traffic, which a 1 kHz loop never does.
template <typename Call>
void Measure(benchmark::State& state, Call&& call) {
  constexpr std::int64_t kBurst = 1024;
  call();  // warms up what the first call may allocate once
  const std::uint64_t before = korvo::bench::ThreadAllocations();
  std::int64_t in_burst = 0;
  for (auto _ : state) {
    call();
    if (++in_burst == kBurst) {
      in_burst = 0;
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      state.ResumeTiming();
    }
  }
  const std::uint64_t after = korvo::bench::ThreadAllocations();
  state.counters["allocs/call"] =
      static_cast<double>(after - before) / static_cast<double>(state.iterations());
}

void BM_StreamJointTorque(benchmark::State& state) {
  const auto cmds = Commands(static_cast<int>(state.range(0)));
  Measure(state, [&] { g->robot->StreamJointTorque(cmds); });
}

void BM_BarePut(benchmark::State& state) {
  const std::string key = std::string("korvo/vyr/") + kSerial + "/commands";
  ::korvo_keyexpr_t* keyexpr = nullptr;
  ::korvo_keyexpr_from_substr_autocanonize(&keyexpr, key.data(), key.size());
  ::korvo_publisher_options_t options;
  ::korvo_publisher_options_default(&options);
  options.congestion_control = KORVO_CONGESTION_CONTROL_DROP;
  options.priority = KORVO_PRIORITY_REAL_TIME;
  options.reliability = KORVO_RELIABILITY_BEST_EFFORT;
  options.is_express = false;
  options.encoding = "zenoh/serialized";
  ::korvo_publisher_t* publisher = nullptr;
  if (::korvo_declare_publisher(g->session->c_handle(), &publisher, keyexpr, &options) != 0) {
    state.SkipWithError("declare failed");
  }
  const auto bytes = korvo::zenoh_mdw::Encode(Message(static_cast<int>(state.range(0))));
  Measure(state, [&] {
    // The bytes outlive the publisher: nothing to release. The encoding is the publisher's.
    ::korvo_publisher_put_lent(publisher, {bytes.data(), bytes.size(), nullptr, nullptr}, nullptr);
  });
  ::korvo_publisher_drop(publisher);
  ::korvo_keyexpr_drop(keyexpr);
}

// Bare and ours alternate, so that a slow spell of the machine falls on both.
BENCHMARK(BM_BarePut)->Arg(1)->ArgName("arms");
BENCHMARK(BM_StreamJointTorque)->Arg(1)->ArgName("arms");
BENCHMARK(BM_BarePut)->Arg(2)->ArgName("arms");
BENCHMARK(BM_StreamJointTorque)->Arg(2)->ArgName("arms");

// Keeps every repetition's times, to print medians and ratios after Google Benchmark's table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto& f = figures_[run.benchmark_name()];
      f.real.push_back(run.GetAdjustedRealTime());
      f.cpu.push_back(run.GetAdjustedCPUTime());
      const auto allocs = run.counters.find("allocs/call");
      if (allocs != run.counters.end()) f.allocs.push_back(allocs->second.value);
    }
  }

  void PrintRatios() const {
    std::printf("\n%-10s %14s %14s %14s %14s %16s %16s\n", "arms", "ours real ns", "bare real ns",
                "ratio real", "ratio cpu", "ours allocs/call", "bare allocs/call");
    for (const char* arms : {"1", "2"}) {
      const auto ours = figures_.find(std::string("BM_StreamJointTorque/arms:") + arms);
      const auto bare = figures_.find(std::string("BM_BarePut/arms:") + arms);
      if (ours == figures_.end() || bare == figures_.end()) continue;
      const auto median = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : korvo::bench::Median(v);
      };
      std::printf("%-10s %14.0f %14.0f %14.2f %14.2f %16.2f %16.2f\n", arms,
                  median(ours->second.real), median(bare->second.real),
                  median(ours->second.real) / median(bare->second.real),
                  median(ours->second.cpu) / median(bare->second.cpu), median(ours->second.allocs),
                  median(bare->second.allocs));
    }
  }

 private:
  struct Figures {
    std::vector<double> real, cpu, allocs;
  };
  std::map<std::string, Figures> figures_;
};

// Streams at 1 kHz on absolute deadlines for `seconds` and reports the robot's late-command count
// (as its real-time states carry it).
void LoopAndCountLateCommands(double seconds) {
  const auto cmds = Commands(2);
  const auto before = g->late_commands.load();
  const long cycles = static_cast<long>(seconds * 1000.0);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long i = 0; i < cycles; ++i) {
    g->robot->StreamJointTorque(cmds);
    korvo::bench::AddMillisecond(next);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last states arrive
  const auto late = g->late_commands.load() - before;
  std::printf(
      "1 kHz loop of %.0f s (%ld commands, two arms): %llu late commands counted by the "
      "robot\n",
      seconds, cycles, static_cast<unsigned long long>(late));
}

}  // namespace

int main(int argc, char** argv) {
  double loop_seconds = 60.0;
  std::string sim_path;
  std::vector<char*> args;
  bool repetitions = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--loop-seconds=", 15) == 0) {
      loop_seconds = std::stod(argv[i] + 15);
    } else if (std::strncmp(argv[i], "--sim=", 6) == 0) {
      sim_path = argv[i] + 6;
    } else {
      if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions = true;
      args.push_back(argv[i]);
    }
  }
  std::string reps = "--benchmark_repetitions=5",
              shuffle = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.push_back(reps.data());
    args.push_back(shuffle.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  const int port = korvo::test::FreeTcpPort();
  g.emplace();
  g->listener = std::make_unique<korvo::test::TempFile>(korvo::test::ListenerConfig(port));
  g->connector = std::make_unique<korvo::test::TempFile>(korvo::test::ConnectorConfig(port));
  g->sim = std::make_unique<korvo::bench::ChildProcess>(
      std::vector<std::string>{korvo::bench::SimulatorPath(sim_path), "--model", "Olvar-LL",
                               "--serial", kSerial, "--config", g->listener->path(), "--ready"});
  g->env = std::make_unique<korvo::test::ScopedEnv>("ZENOH_CONFIG", g->connector->path());
  g->session =
      std::make_shared<zenoh::Session>(zenoh::Config::from_str(korvo::test::ConnectorConfig(port)));
  g->states_sub = std::make_unique<korvo::zenoh_mdw::Subscriber<vyr_msg::RealtimeStates>>(
      g->session, [] { g->late_commands = g->states.timeliness_failure_count; }, g->states,
      std::string("korvo/vyr/") + kSerial + "/states");
  // korvo-sim takes a moment to come up: the Robot's construction waits for its reply.
  for (int attempt = 0; !g->robot; ++attempt) {
    try {
      g->robot = std::make_unique<korvo::vyr::Robot>(kSerial, false);
    } catch (const std::exception& e) {
      if (attempt == 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  while (!g->robot->operational()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g->robot->SwitchMode(Mode::RT_JOINT_TORQUE);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  if (loop_seconds > 0) LoopAndCountLateCommands(loop_seconds);

  g->robot->Stop();
  g->robot.reset();
  g->states_sub.reset();
  g->session->close();
  g.reset();
  benchmark::Shutdown();
  return 0;
}
