// korvo-link: a link-fault injector in front of a robot or korvo-sim. It forwards TCP connections
// from its listening port to the robot's endpoint and takes fault commands on its standard input,
// one per line, answering each with "ok" or "error: ...".
//
//   korvo-link --robot HOST:PORT [--listen HOST:PORT] [--delay MS] [--jitter MS]
//              [--bandwidth BYTES_PER_S] [--seed N]
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/link/link_command.hpp"
#include "sim/link/link_proxy.hpp"
#include "sim/link/unique_fd.hpp"

namespace {

using korvo::sim::LinkCommand;
using korvo::sim::LinkProxy;

// The same text is printed on --help, after every argument error by Fail, and when the proxy
// rejects its setup with std::invalid_argument. It has to list the same options Parse accepts and
// the same commands ParseLinkCommand accepts.
constexpr const char* kUsage =
    "usage: korvo-link --robot HOST:PORT [--listen HOST:PORT] [--delay MS] [--jitter MS]\n"
    "                  [--bandwidth BYTES_PER_S] [--seed N]\n"
    "  --robot HOST:PORT   where the robot (or korvo-sim) listens, e.g. 127.0.0.1:7447\n"
    "  --listen HOST:PORT  where clients connect instead (default 127.0.0.1:0, a free port)\n"
    "  --delay MS, --jitter MS  forward each chunk MS later, give or take up to the jitter\n"
    "  --bandwidth BYTES_PER_S  at most that many bytes a second each way (0: unlimited)\n"
    "  --seed N    seed of the jitter's random numbers\n"
    "Then one command a line on standard input, each answered \"ok\" or \"error: ...\":\n"
    "  delay MS [JITTER_MS] [DIR]   stall [DIR] [SECONDS]   resume [DIR]   reset\n"
    "  blackhole SECONDS   bandwidth BYTES_PER_S [DIR]   heal   stats   sleep SECONDS   quit\n"
    "  DIR is to-robot, to-client or both (the default); a time of 0 lasts until cleared.\n"
    "It stops at the end of its input, on quit, or on SIGINT or SIGTERM.\n";

// Longer input lines are refused unread.
constexpr std::size_t kMaxLine = 1024;

// A parsed HOST:PORT. The host is kept as text and handed to LinkProxy unresolved. Port 0 is only
// let through for --listen.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Defaults that main leaves untouched. A delay and jitter of 0, a bandwidth of 0, or no seed means
// the matching LinkProxy setter is never called. robot is optional so that Parse can tell that it
// was never given.
struct Options {
  std::optional<Endpoint> robot;
  Endpoint listen{"127.0.0.1", 0};
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds jitter{0};
  std::uint64_t bandwidth = 0;
  std::optional<std::uint64_t> seed;
};

// Usage errors exit with status 2. main uses 1 for failures at run time, so a script can tell the
// two apart.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "korvo-link: " << message << "\n" << kUsage;
  std::exit(2);
}

// Splits at the last colon so that a host containing colons keeps them. For example, "::1:7447"
// gives host "::1" and port 7447. colon == 0 refuses an empty host such as ":7447". Text with no
// colon has no port and fails.
Endpoint ParseEndpoint(const std::string& option, const std::string& text, bool port_zero_ok) {
  const auto colon = text.rfind(':');
  const auto port = colon == std::string::npos
                        ? std::nullopt
                        : korvo::sim::ParseWholeNumber(std::string_view(text).substr(colon + 1));
  // The range is checked before the narrowing cast below. For example, "h:70000" fails here
  // instead of wrapping around to 4464.
  if (colon == 0 || !port || *port > 65535 || (*port == 0 && !port_zero_ok)) {
    Fail(option + " takes HOST:PORT with a port from " + (port_zero_ok ? "0" : "1") +
         " to 65535, not '" + text + "'");
  }
  return {text.substr(0, colon), static_cast<std::uint16_t>(*port)};
}

// Each lambda's value() advances i past the argument it consumes, so "--delay 5" uses up two argv
// entries. An option given twice keeps its last value. A missing value, such as "--seed" as the
// last argument, ends the program through Fail.
Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + arg);
      return argv[++i];
    };
    const auto milliseconds = [&]() {
      const std::string text = value();
      const auto parsed = korvo::sim::ParseMilliseconds(text);
      if (!parsed) {
        Fail(arg + " takes a number of milliseconds from 0 to " +
             std::to_string(LinkProxy::kMaxTime.count()) + ", not '" + text + "'");
      }
      return *parsed;
    };
    const auto whole = [&]() {
      const std::string text = value();
      const auto parsed = korvo::sim::ParseWholeNumber(text);
      if (!parsed) Fail(arg + " takes a whole number, not '" + text + "'");
      return *parsed;
    };
    if (arg == "--robot") {
      options.robot = ParseEndpoint(arg, value(), false);
    } else if (arg == "--listen") {
      options.listen = ParseEndpoint(arg, value(), true);
    } else if (arg == "--delay") {
      options.delay = milliseconds();
    } else if (arg == "--jitter") {
      options.jitter = milliseconds();
    } else if (arg == "--bandwidth") {
      options.bandwidth = whole();
    } else if (arg == "--seed") {
      options.seed = whole();
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      Fail("unknown argument " + arg);
    }
  }
  // Checked after the loop, so --robot may appear anywhere on the command line.
  if (!options.robot) Fail("--robot is required");
  return options;
}

// Waits for SIGINT or SIGTERM (on `signals`, a signalfd) for `time`; true if one came.
bool SignalledWithin(int signals, std::chrono::milliseconds time) {
  // The deadline is on the steady clock, so changes to the wall clock do not stretch or cut a
  // sleep. ceil rounds a remaining 0.4 ms up to 1 ms; truncating would give 0 and end the sleep
  // early. Each poll waits at most 1000 ms and the time left is recomputed every round, so a
  // timeout or an interrupted poll just loops. The signal is not read from the signalfd here.
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd polled{signals, POLLIN, 0};
    const int ready =
        ::poll(&polled, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready > 0) return true;
  }
}

// Carries out one line; false when the program is to stop.
bool Run(LinkProxy& proxy, std::string_view line, int signals) {
  // An empty result gets no answer at all. A string alternative is a parse error and is answered
  // with "error: ".
  const auto parsed = korvo::sim::ParseLinkCommand(line);
  if (!parsed) return true;
  if (const auto* error = std::get_if<std::string>(&*parsed)) {
    std::cout << "error: " << *error << std::endl;
    return true;
  }
  const auto& command = std::get<LinkCommand>(*parsed);
  // quit is acknowledged before stopping, so a script waiting for an answer to every line still
  // gets one.
  if (command.kind == LinkCommand::Kind::kQuit) {
    std::cout << "ok" << std::endl;
    return false;
  }
  // sleep is handled here, not in ApplyLinkCommand, because it must also wake on SIGINT or
  // SIGTERM. A signal during a sleep stops the program without answering "ok".
  if (command.kind == LinkCommand::Kind::kSleep) {
    if (SignalledWithin(signals, command.time)) return false;
    std::cout << "ok" << std::endl;
    return true;
  }
  // Any exception from applying a command becomes an error line, and the loop carries on.
  // std::endl flushes each answer, so a program reading the pipe sees it at once.
  try {
    std::cout << korvo::sim::ApplyLinkCommand(proxy, command) << std::endl;
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
  }
  return true;
}

// Reads commands from standard input until its end, quit, or a signal.
void Serve(LinkProxy& proxy, int signals) {
  // pending holds the current line across reads, because a 4096-byte read can end in the middle of
  // a line.
  std::string pending;
  bool overlong = false;  // skipping the rest of a line that was too long
  char buffer[4096];
  while (true) {
    // Standard input and the signalfd are polled together with no timeout. The signal is checked
    // first, so a signal stops the program even while input is waiting.
    pollfd polled[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (polled[1].revents & POLLIN) return;
    // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error. Without them,
    // closed input would never be read and the loop would keep polling.
    if (!(polled[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error(std::string("reading standard input: ") + std::strerror(errno));
    }
    // At end of input, a final line without a newline still runs unless it was overlong. Its
    // result does not matter, because Serve returns anyway.
    if (got == 0) {
      if (!overlong && !pending.empty()) Run(proxy, pending, signals);
      return;
    }
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
      if (c == '\n') {
        // The newline of an overlong line only ends the skipping; no command runs for it.
        const bool go_on = overlong || Run(proxy, pending, signals);
        pending.clear();
        overlong = false;
        if (!go_on) return;
      } else if (!overlong) {
        pending.push_back(c);
        // For example, on the 1025th character of a line the error is printed once. Everything up
        // to the next newline is then dropped.
        if (pending.size() > kMaxLine) {
          std::cout << "error: a line is " << kMaxLine << " characters at most" << std::endl;
          pending.clear();
          overlong = true;
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);

  // Blocked before the proxy's thread starts, so that only the signalfd sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // If signalfd fails, main returns 1 before any proxy exists, because without this descriptor
  // nothing else would see SIGINT or SIGTERM.
  const korvo::sim::link::UniqueFd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
  if (!signals.valid()) {
    std::cerr << "korvo-link: signalfd: " << std::strerror(errno) << std::endl;
    return 1;
  }

  try {
    LinkProxy proxy(options.robot->host, options.robot->port, options.listen.host,
                    options.listen.port);
    if (options.seed) proxy.Seed(*options.seed);
    // Only nonzero settings are passed on, so a plain start leaves the proxy's own defaults in
    // place.
    if (options.delay.count() != 0 || options.jitter.count() != 0) {
      proxy.SetDelay(options.delay, options.jitter);
    }
    if (options.bandwidth != 0) proxy.LimitBandwidth(options.bandwidth);
    // Prints proxy.port() rather than options.listen.port, so with port 0 the line shows the port
    // actually bound. The line is flushed so that a script can read it to learn where to connect.
    std::cout << "korvo-link: forwarding " << options.listen.host << ":" << proxy.port() << " -> "
              << options.robot->host << ":" << options.robot->port << std::endl;
    Serve(proxy, signals.get());
  } catch (const std::invalid_argument& e) {
    std::cerr << "korvo-link: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "korvo-link: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
