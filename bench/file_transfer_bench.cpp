// Large files through FileIO against korvo-sim, next to a bare zenoh query/reply of the same bytes
// between the same two processes, and the client's peak memory per kind of transfer.
//
//   file_transfer_bench [sizes in MB ...]        (default: 10 50)
//
// The process starts itself as the robot side (korvo-sim's simulator and a bare queryable on its
// session), then once per size and kind of transfer as the client, whose peak resident memory the
// parent reads when it ends, less that of a client that only connects. The file to upload is
// written by the parent, so that no client holds it but the one that sends it. Both sides lend
// their buffers to zenoh, as the library does: the bare figures are zenoh's own cost.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvo/vyr/file_io.hpp"
#include "korvo/vyr/robot.hpp"
#include "loopback.hpp"
#include "measure.hpp"
#include "middleware/zenoh.hpp"
#include "sim/host/simulator.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr char kSerial[] = "Olvar-L-100001";
constexpr char kRawKey[] = "bench/raw";
constexpr int kRounds = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- the robot side ---------------------------------------------------------------------------

int Serve(int port) {
  korvo::sim::Simulator simulator(zenoh::Config::from_str(korvo::test::ListenerConfig(port)));
  simulator.AddRobot(korvo::vyr::ProductModel::Olvar_L, kSerial);
  // "n=N": reply with N bytes, lent from one buffer per size; a query carrying bytes gets one
  // byte back.
  std::mutex mutex;
  std::map<std::size_t, std::shared_ptr<const std::vector<std::uint8_t>>> replies;
  auto raw = simulator.session()->declare_queryable(
      zenoh::KeyExpr(kRawKey),
      [&](zenoh::Query& query) {
        const std::string_view params = query.get_parameters();
        std::size_t n = 1;
        if (params.rfind("n=", 0) == 0) n = std::stoul(std::string(params.substr(2)));
        std::shared_ptr<const std::vector<std::uint8_t>> reply;
        {
          std::lock_guard lock(mutex);
          auto& slot = replies[n];
          if (!slot) slot = std::make_shared<const std::vector<std::uint8_t>>(n, 0x5A);
          reply = slot;
        }
        query.reply(std::move(reply));
      },
      [] {});
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);  // until the parent closes our input
  return 0;
}

// ---- the client -------------------------------------------------------------------------------

// One bare query; true when a reply of `expect` bytes arrived.
bool RawQuery(zenoh::Session& session, std::shared_ptr<const std::vector<std::uint8_t>> send,
              std::size_t expect) {
  bool ok = false;
  zenoh::GetOptions options;
  const bool sends = send != nullptr;
  options.shared_payload = std::move(send);
  options.timeout_ms = 60000;
  korvo::bench::GetAndWait(
      session, zenoh::KeyExpr(kRawKey), sends ? "" : "n=" + std::to_string(expect),
      [&](const zenoh::Reply& reply) {
        if (reply.is_ok() && reply.get_ok().payload().size() == expect) ok = true;
      },
      std::move(options));
  return ok;
}

// Runs `transfer` once to warm up, then kRounds times; the median seconds, or a negative value
// when one failed.
double Time(const std::function<bool()>& transfer) {
  if (!transfer()) return -1.0;
  std::vector<double> seconds;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    if (!transfer()) return -1.0;
    seconds.push_back(Seconds(Clock::now() - start));
  }
  return korvo::bench::Median(seconds);
}

std::string FileName(std::size_t bytes) { return "bench" + std::to_string(bytes) + ".traj"; }

bool Attempt(const std::function<void()>& call) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  %s\n", e.what());
    return false;
  }
}

// The kinds of transfer, each timed in a client of its own: "up" (which also leaves the file on
// the robot for the others), "down" (into memory), "file" (into a file), "raw_up", "raw_down";
// "none" only connects.
int Client(int port, std::size_t bytes, const std::string& kind, const fs::path& dir) {
  const std::string name = FileName(bytes);
  double seconds = 0.0;
  if (kind == "raw_up" || kind == "raw_down") {
    zenoh::Session raw(zenoh::Config::from_str(korvo::test::ConnectorConfig(port)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // routes settle
    if (kind == "raw_up") {
      auto content = std::make_shared<std::vector<std::uint8_t>>(bytes);
      std::ifstream(dir / name, std::ios::binary)
          .read(reinterpret_cast<char*>(content->data()), static_cast<std::streamsize>(bytes));
      std::shared_ptr<const std::vector<std::uint8_t>> shared = std::move(content);
      seconds = Time([&] { return RawQuery(raw, shared, 1); });
    } else {
      seconds = Time([&] { return RawQuery(raw, nullptr, bytes); });
    }
    raw.close();
  } else {
    korvo::vyr::Robot robot(kSerial, false);
    korvo::vyr::FileIO files(robot);
    if (kind == "up") {
      seconds = Time([&] { return Attempt([&] { files.UploadTrajFile(dir, name); }); });
    } else if (kind == "down") {
      seconds = Time([&] { return Attempt([&] { files.DownloadTrajFile(name); }); });
    } else if (kind == "file") {
      seconds = Time([&] { return Attempt([&] { files.DownloadTrajFile(name, dir / "out"); }); });
    }
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

// ---- the driver -------------------------------------------------------------------------------

struct Child {
  pid_t pid = 0;
  FILE* out = nullptr;  // its standard output
  FILE* in = nullptr;   // its standard input
};

Child Start(const std::vector<std::string>& args) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  child.in = ::fdopen(to_child[1], "w");
  child.out = ::fdopen(from_child[0], "r");
  return child;
}

std::string ReadLine(FILE* f) {
  char buffer[512] = {};
  return std::fgets(buffer, sizeof buffer, f) ? buffer : "";
}

// Runs a client; its seconds and its peak resident memory in bytes.
std::pair<double, double> RunClient(int port, std::size_t bytes, const std::string& kind,
                                    const fs::path& dir) {
  Child child = Start({"file_transfer_bench", "--client", std::to_string(port),
                       std::to_string(bytes), kind, dir.string()});
  double seconds = -1.0;
  std::istringstream(ReadLine(child.out)) >> seconds;
  std::fclose(child.in);
  std::fclose(child.out);
  int status = 0;
  rusage usage{};
  ::wait4(child.pid, &status, 0, &usage);
  return {seconds, usage.ru_maxrss * 1024.0};
}

// Writes the file the clients upload, a piece at a time.
void WriteFile(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> piece(std::size_t{1} << 20);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(piece.size(), bytes - done);
    for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>((done + i) * 131);
    out.write(piece.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return Serve(std::atoi(argv[2]));
  if (argc == 6 && std::string(argv[1]) == "--client") {
    return Client(std::atoi(argv[2]), std::stoull(argv[3]), argv[4], argv[5]);
  }
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]) * 1000 * 1000);
  if (sizes.empty()) sizes = {10'000'000, 50'000'000};
  const int port = korvo::test::FreeTcpPort();
  korvo::test::TempFile config(korvo::test::ConnectorConfig(port));
  ::setenv("ZENOH_CONFIG", config.path().c_str(), 1);
  const fs::path dir = fs::temp_directory_path() / ("korvo-transfer-" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  Child server = Start({"file_transfer_bench", "--serve", std::to_string(port)});
  if (ReadLine(server.out).rfind("ready", 0) != 0) return 1;

  const double baseline = RunClient(port, 0, "none", dir).second;
  std::printf("client baseline peak memory: %.1f MB\n", baseline / 1e6);
  // Speeds in MB/s; peaks as multiples of the file's size, the bare query's too (zenoh's own).
  std::printf("%7s %8s %8s %8s %8s %8s %7s %7s %8s %8s %8s %8s %8s\n", "size MB", "up", "down",
              "to file", "raw up", "raw down", "up/raw", "dn/raw", "peak up", "peak dn",
              "peak file", "raw up", "raw dn");
  for (const std::size_t bytes : sizes) {
    WriteFile(dir / FileName(bytes), bytes);
    std::map<std::string, std::pair<double, double>> runs;
    bool failed = false;
    for (const char* kind : {"up", "down", "file", "raw_up", "raw_down"}) {
      runs[kind] = RunClient(port, bytes, kind, dir);
      failed = failed || runs[kind].first <= 0.0;
    }
    fs::remove(dir / FileName(bytes));
    fs::remove(dir / "out" / FileName(bytes));
    const double mb = bytes / 1e6;
    if (failed) {
      std::printf("%7.0f  a transfer failed\n", mb);
      continue;
    }
    const auto speed = [&](const char* kind) { return mb / runs[kind].first; };
    const auto peak = [&](const char* kind) { return (runs[kind].second - baseline) / bytes; };
    std::printf("%7.0f %8.1f %8.1f %8.1f %8.1f %8.1f %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
                mb, speed("up"), speed("down"), speed("file"), speed("raw_up"), speed("raw_down"),
                speed("up") / speed("raw_up"), speed("down") / speed("raw_down"), peak("up"),
                peak("down"), peak("file"), peak("raw_up"), peak("raw_down"));
  }
  std::fclose(server.in);
  std::fclose(server.out);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  fs::remove_all(dir);
  return 0;
}
