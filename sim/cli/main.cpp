// korvo-sim: runs a simulated Korvo robot until interrupted.
//
//   korvo-sim --model MODEL --serial SN [--ext-axes N] [--config FILE] [--kinematic] [--ready]
//             [--realtime | --lockstep] [--view [PORT]] [--record NPZ] [--verbose]
//   korvo-sim --replay NPZ [--record NPZ]
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "middleware/zenoh.hpp"
#include "sim/host/simulator.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/record/recorder.hpp"
#include "sim/record/replay.hpp"
#include "sim/view/view_assets.hpp"
#include "sim/view/view_server.hpp"

namespace {

// Printed on --help and by Fail. The options it lists have to match those Parse accepts, including
// the rule that --replay takes only --record and --verbose.
constexpr const char* kUsage =
    "usage: korvo-sim --model MODEL --serial SN [--ext-axes N] [--config FILE] [--kinematic]\n"
    "                 [--ready] [--realtime | --lockstep] [--view [PORT]] [--record NPZ]\n"
    "                 [--verbose]\n"
    "       korvo-sim --replay NPZ [--record NPZ]\n"
    "  MODEL  one of Olvar-L, Olvar-LL, TAVU-Core, TAVU-Plus, TAVU-Ultra\n"
    "  SN     the robot's serial number, e.g. Olvar-L-000001\n"
    "  N      external axes, 0 to 6 (default 0)\n"
    "  FILE   zenoh configuration (.json5, .json or .yaml); default: ZENOH_CONFIG, else zenoh's "
    "default\n"
    "  --kinematic  the joints follow their commands kinematically instead of moving as the\n"
    "               robot's dynamics and controllers make them (the physical twin, the default)\n"
    "  --ready    start servoed on: brakes released, ready to operate\n"
    "  --realtime every thread under SCHED_FIFO (priority 80) and memory locked, so that the\n"
    "             simulator's receive and its 1 kHz loop never make a command late (needs root\n"
    "             or CAP_SYS_NICE and CAP_IPC_LOCK; without them, a warning and as usual)\n"
    "  --lockstep the robot's time advances one control cycle per motion-commands message it\n"
    "             receives, its states published before the next: a client's loop paces it, as\n"
    "             fast as the two can go, and the same inputs give the same states bit for bit\n"
    "             (servo-on, non-real-time motions and plans advance only while commands come)\n"
    "  --view [PORT]  show the robot live in a browser at http://127.0.0.1:PORT/ (default 8765;\n"
    "                 0 picks a free port); served on 127.0.0.1 only\n"
    "  --record NPZ   write what the robot does, every cycle, to the file NPZ (a NumPy .npz\n"
    "                 archive, completed when korvo-sim stops); draw it with korvo-plot NPZ -o "
    "PNG\n"
    "  --replay NPZ   give a robot made as the recorded one the recording's inputs again, compare\n"
    "                 what it does with what was recorded and say how far they differ (a\n"
    "                 recording made with --lockstep replays bit for bit); --record writes the\n"
    "                 replay\n";

// physics is true unless --kinematic is given. view_port is set only by --view, and replay is set
// only by --replay; whether it is set is what switches main into replay mode.
struct Options {
  std::string model;
  std::string serial;
  unsigned ext_axes = 0;
  std::optional<std::string> config;
  bool verbose = false;
  bool physics = true;
  bool ready = false;
  bool realtime = false;
  bool lockstep = false;
  std::optional<std::string> replay;
  std::optional<std::uint16_t> view_port;
  std::optional<std::string> record;
};

// Used when --view has no port after it.
constexpr std::uint16_t kDefaultViewPort = 8765;

// A port number: digits only, at most 65535.
std::optional<std::uint16_t> PortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Usage errors exit with status 2. main and Replay use 1 for failures at run time.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "korvo-sim: " << message << "\n" << kUsage;
  std::exit(2);
}

// An option given twice keeps its last value. --physics and --kinematic are applied in order, so
// the later one wins.
Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--model") {
      options.model = value();
    } else if (arg == "--serial") {
      options.serial = value();
    } else if (arg == "--ext-axes") {
      const std::string text = value();
      // Exactly one digit from 0 to 6. "07" is refused by its length, and "-1" is refused by its
      // first character.
      if (text.empty() || text.size() > 1 || text[0] < '0' || text[0] > '6') {
        Fail("--ext-axes takes a number from 0 to 6");
      }
      options.ext_axes = static_cast<unsigned>(text[0] - '0');
    } else if (arg == "--config") {
      options.config = value();
    } else if (arg == "--physics") {
      options.physics = true;  // the default; accepted as before
    } else if (arg == "--kinematic") {
      options.physics = false;
    } else if (arg == "--ready") {
      options.ready = true;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--lockstep") {
      options.lockstep = true;
    } else if (arg == "--replay") {
      options.replay = value();
      if (options.replay->empty()) Fail("--replay takes a file name");
    } else if (arg == "--view") {
      options.view_port = kDefaultViewPort;
      // The port after --view is optional. The next argument is taken as the port only when it
      // does not start with '-'. So "--view --record x" keeps 8765, "--view 0" asks for a free
      // port, and "--view abc" fails.
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        const auto port = PortNumber(argv[i + 1]);
        if (!port) Fail("--view takes a port number from 0 to 65535");
        options.view_port = *port;
        ++i;
      }
    } else if (arg == "--record") {
      options.record = value();
      if (options.record->empty()) Fail("--record takes a file name");
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      Fail("unknown argument " + arg);
    }
  }
  // A replay rebuilds its robot from the recording, so options that describe a robot or how it is
  // served are refused. It returns before the model and serial checks below.
  if (options.replay) {
    if (!options.model.empty() || !options.serial.empty() || options.view_port ||
        options.lockstep || options.realtime || options.config || options.ready ||
        options.ext_axes != 0) {
      Fail("--replay takes no other option than --record and --verbose");
    }
    return options;
  }
  // Lockstep paces the robot by incoming messages, while --realtime serves a wall-clock loop.
  if (options.realtime && options.lockstep) Fail("--realtime and --lockstep exclude each other");
  if (options.model.empty()) Fail("--model is required");
  if (options.serial.empty()) Fail("--serial is required");
  return options;
}

// Where the session listens, as its configuration file says.
std::string ListenEndpoints(const std::optional<std::string>& path) {
  if (!path) return "zenoh's default configuration";
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  static const std::regex kListen(R"(listen\s*:\s*\{[^}]*endpoints\s*:\s*\[([^\]]*)\])");
  std::smatch m;
  const std::string content = text.str();
  if (!std::regex_search(content, m, kListen)) return "the endpoints of " + *path;
  static const std::regex kEndpoint(R"(["']([^"']+)["'])");
  std::string endpoints;
  const std::string list = m[1];
  for (auto it = std::sregex_iterator(list.begin(), list.end(), kEndpoint);
       it != std::sregex_iterator(); ++it) {
    if (!endpoints.empty()) endpoints += ", ";
    endpoints += (*it)[1].str();
  }
  return endpoints.empty() ? "no endpoint (connects only)" : endpoints;
}

// Locks memory and puts the calling thread, and every thread it starts afterwards (the
// simulator's loop and zenoh's), under SCHED_FIFO. A refusal is a warning: the simulator runs
// as usual.
void EnterRealtime() {
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    std::cerr << "korvo-sim: warning: memory not locked (" << std::strerror(errno) << ")\n";
  }
  sched_param param{};
  param.sched_priority = 80;
  if (const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); error != 0) {
    std::cerr << "korvo-sim: warning: no real-time priority (" << std::strerror(error)
              << "; needs root or CAP_SYS_NICE): other programs may delay commands\n";
  }
}

// Memory freed inside glibc's per-thread arenas stays with the process: after 16 peers each
// uploaded 64 MiB three times at once (zenoh reassembles each upload from thousands of fragments
// on its own threads), over a gigabyte stayed resident with nothing live in it. Given back when
// there is much of it; malloc_trim walks every arena, so not for a few megabytes.
void ReleaseFreeMemory() {
  // 32 << 20 is 33554432 bytes, which is 32 MiB. fordblks is the total free space malloc holds in
  // its arenas.
  constexpr std::size_t kWorthReleasing = std::size_t{32} << 20;
  if (mallinfo2().fordblks > kWorthReleasing) malloc_trim(0);
}

}  // namespace

// korvo-sim --replay: no network, as fast as the machine goes.
int Replay(const Options& options) {
  try {
    const auto report = korvo::sim::Replay(*options.replay, options.record.value_or(""));
    std::cout << "korvo-sim: " << korvo::sim::Describe(report) << std::endl;
    if (options.record) {
      std::cout << "korvo-sim: recorded the replay to " << *options.record << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "korvo-sim: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  // The log level is set before the replay branch, so --verbose also applies to replays.
  if (options.verbose) spdlog::set_level(spdlog::level::debug);
  if (options.replay) return Replay(options);
  // An unknown model name is a usage error, exit 2.
  const auto model = korvo::sim::ProductModelFromName(options.model);
  if (!model) Fail("unknown model " + options.model);
  // Checked before real-time mode and before any thread starts, so a build without the page fails
  // at once with status 2.
  if (options.view_port && korvo::sim::view::ViewAssets().empty()) {
    std::cerr << "korvo-sim: this korvo-sim was built without the live view's page (npm was not "
                 "found when it was built)\n";
    return 2;
  }
  // Entered before the signals are blocked and before the Simulator is built, so the loop's and
  // zenoh's threads start under SCHED_FIFO.
  if (options.realtime) EnterRealtime();

  // Every thread started from here on inherits the blocked signals; main waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // config_path falls back to ZENOH_CONFIG and feeds only the message that names the listen
  // endpoints. The factory given to the Simulator captures options.config.
  std::optional<std::string> config_path = options.config;
  if (!config_path) {
    if (const char* env = std::getenv("ZENOH_CONFIG"); env != nullptr && *env != '\0') {
      config_path = env;
    }
  }
  try {
    // The pacing is chosen once here. kLockstep advances one control cycle per motion-commands
    // message, and kRealTime runs on the clock.
    korvo::sim::Simulator simulator(
        [path = options.config] {
          return path ? zenoh::Config::from_file(*path) : zenoh::Config::create_default();
        },
        options.lockstep ? korvo::sim::Simulator::Pacing::kLockstep
                         : korvo::sim::Simulator::Pacing::kRealTime);
    auto& host = simulator.AddRobot(*model, options.serial, options.ext_axes);
    // Unless --kinematic is given, the twin is enabled, so the joints move under the simulated
    // dynamics and controllers.
    if (options.physics) host.robot().twin()->Enable(true);
    if (options.ready) host.robot().MakeReady();
    std::optional<korvo::sim::ViewServer> view;
    if (options.view_port) view.emplace(simulator, *options.view_port);
    std::shared_ptr<korvo::sim::Recorder> recorder;
    // The recorder is shared with the host as a sink. It is only closed after the host has dropped
    // it.
    if (options.record) {
      recorder = std::make_shared<korvo::sim::Recorder>(*options.record,
                                                        korvo::sim::Recorded(host.robot()));
      host.AddSink(recorder);
    }
    std::cout << "korvo-sim: hosting " << options.serial << " (" << options.model << ", "
              << host.robot().model().full_dof() << " joints) on " << ListenEndpoints(config_path)
              << (options.lockstep ? ", in lockstep" : "") << std::endl;
    if (view) {
      std::cout << "korvo-sim: live view at http://127.0.0.1:" << view->port() << "/" << std::endl;
    }
    if (recorder) std::cout << "korvo-sim: recording to " << *options.record << std::endl;

    // Until Ctrl-C (or SIGTERM); meanwhile, once a second, what a burst of large requests left
    // free goes back to the system.
    const timespec second{1, 0};
    while (sigtimedwait(&signals, nullptr, &second) < 0) ReleaseFreeMemory();
    // This is reached once sigtimedwait has taken a SIGINT or SIGTERM; each one-second timeout in
    // the loop above instead ran ReleaseFreeMemory. The view server is stopped first, before the
    // counts are read and the recording is closed.
    view.reset();
    // The message describes a late command as one arriving more than 3 ms after the one before.
    const auto late = host.robot().streams()->timeliness_failure_count();
    std::cout << "korvo-sim: stopping; late commands (more than 3 ms after the one before): "
              << late << std::endl;
    if (recorder) {
      // Removing the sink before Close means the host no longer feeds the recorder while the file
      // is being completed.
      host.RemoveSink(recorder.get());
      recorder->Close();
      std::cout << "korvo-sim: recorded " << recorder->cycles() << " cycles to " << *options.record;
      // Cycles the recorder could not keep are counted separately from those written, and are
      // reported only when there are any.
      if (recorder->dropped_cycles() != 0) {
        std::cout << " (" << recorder->dropped_cycles() << " cycles not kept: the disk was slow)";
      }
      std::cout << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "korvo-sim: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
