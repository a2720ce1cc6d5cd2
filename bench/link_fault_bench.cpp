// Link faults against the library, with korvo-sim behind the link-fault injector, in one process:
// for each fault of the table, a client streams joint torques at 1 kHz on one thread while
// another makes a blocking request after another, and a third watches connected(). The fault
// starts after a healthy spell and ends on its own; the streaming thread then recovers as a
// user's program would (servo on when the robot is not operational, then switch to the
// real-time mode again), on the same Robot. Prints one Markdown row per fault: when
// connected() turned false and back, the longest streaming call and request, what they raised,
// whether streaming resumed, and whether the robot executed any command older than its
// heartbeat limit (200 ms) — a stale command.
//
//   link_fault_bench                 the whole table
//   link_fault_bench soak SECONDS [KIND]   one client, a random fault every few seconds (KIND:
//                                          one left out, e.g. bandwidth; only-KIND: that one)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "child_process.hpp"
#include "korvo/vyr/vyr.hpp"
#include "loopback.hpp"
#include "measure.hpp"
#include "sim/host/simulator.hpp"
#include "sim/link/link_proxy.hpp"

namespace {

using namespace std::chrono_literals;
using korvo::sim::LinkProxy;
using korvo::vyr::JointGroup;
using korvo::vyr::Mode;
using Clock = std::chrono::steady_clock;
using Direction = LinkProxy::Direction;

const std::string kSerial = "Olvar-L-000391";
// A command the robot executes this long after it was sent is stale: the robot's own limit for
// a silent client.
constexpr auto kStale = 200ms;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// The simulator, the injector in front of it and the client, for one fault.
struct Rig {
  int port = korvo::test::FreeTcpPort();
  std::unique_ptr<korvo::sim::Simulator> sim;
  std::unique_ptr<LinkProxy> proxy;
  std::unique_ptr<korvo::test::TempFile> connector;
  std::unique_ptr<korvo::test::ScopedEnv> env;
  std::unique_ptr<korvo::vyr::Robot> robot;

  Rig() {
    const int p = port;
    sim = std::make_unique<korvo::sim::Simulator>(
        [p] { return zenoh::Config::from_str(korvo::test::ListenerConfig(p)); });
    sim->AddRobot(korvo::vyr::ProductModel::Olvar_L, kSerial).robot().MakeReady();
    proxy = std::make_unique<LinkProxy>("127.0.0.1", static_cast<std::uint16_t>(port));
    connector =
        std::make_unique<korvo::test::TempFile>(korvo::test::ConnectorConfig(proxy->port()));
    env = std::make_unique<korvo::test::ScopedEnv>("ZENOH_CONFIG", connector->path());
    robot = std::make_unique<korvo::vyr::Robot>(kSerial, false);
  }
  ~Rig() {
    robot.reset();  // the client's session closes before the simulator's
    proxy.reset();
    sim.reset();
  }
};

struct Fault {
  std::string name;
  Clock::duration length;           // how long the fault lasts
  std::function<void(Rig&)> start;  // returns when the fault has ended, or starts a timed one
};

// What the threads saw, from the fault's start on.
struct Observed {
  std::mutex mutex;
  std::vector<double> healthy_calls_us;  // streaming calls before the fault
  double stream_worst_us = 0;
  std::vector<double> fault_calls_us;  // streaming calls from the fault's start on
  std::size_t calls_kept = 1'000'000;  // at most, in fault_calls_us
  double request_worst_s = 0;
  std::map<std::string, int> stream_errors, request_errors;
  std::vector<std::pair<std::uint64_t, std::chrono::system_clock::time_point>> sent;  // by stamp
  std::optional<double> disconnected_after, reconnected_after;  // s from start / from end
  std::optional<double> resumed_after;  // s from the end to the first executed command
};

// The phases of one run, on the steady clock.
struct Phases {
  std::atomic<bool> faulted{false}, ended{false}, stop{false};
  Clock::time_point start, end;
};

std::string Cut(const std::string& text) {
  const auto bracket = text.find("] ");
  return bracket == std::string::npos ? text : text.substr(bracket + 2);
}

void Recover(korvo::vyr::Robot& robot) {
  if (!robot.operational()) {
    robot.ServoOn();
    const auto until = Clock::now() + 10s;
    while (!robot.operational() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  robot.SwitchMode(Mode::RT_JOINT_TORQUE);
}

void Stream(Rig& rig, Observed& seen, Phases& phases) {
  // A control loop runs under SCHED_FIFO (the README's recipe), so that what is measured is
  // the library's call and not this shared machine's scheduler.
  sched_param param{};
  param.sched_priority = 80;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  const korvo::vyr::RtJointTorqueCmd cmd(std::vector<double>(7, 0.0));
  const std::map<JointGroup, korvo::vyr::RtJointTorqueCmd> cmds{{JointGroup::ARM_1, cmd}};
  std::uint64_t stamp = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!phases.stop) {
    korvo::bench::AddMillisecond(next);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    // Taken before the call: the robot, in this process, may have the command before it returns.
    const auto sent = std::chrono::system_clock::now();
    const auto before = Clock::now();
    std::string error;
    try {
      rig.robot->StreamJointTorque(cmds);
      ++stamp;
    } catch (const std::exception& e) {
      error = Cut(e.what());
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
    std::lock_guard lock(seen.mutex);
    if (error.empty()) seen.sent.emplace_back(stamp, sent);
    if (!phases.faulted) {
      seen.healthy_calls_us.push_back(us);
      continue;
    }
    seen.stream_worst_us = std::max(seen.stream_worst_us, us);
    if (seen.fault_calls_us.size() < seen.calls_kept) seen.fault_calls_us.push_back(us);
    if (error.empty()) continue;
    ++seen.stream_errors[error];
    // After the fault, recover as a program would once the robot is back.
    if (phases.ended && rig.robot->connected()) {
      seen.mutex.unlock();
      try {
        Recover(*rig.robot);
        stamp = 0;
      } catch (const std::exception&) {
      }
      seen.mutex.lock();
      clock_gettime(CLOCK_MONOTONIC, &next);
    }
  }
}

void Request(Rig& rig, Observed& seen, Phases& phases) {
  while (!phases.stop) {
    const auto before = Clock::now();
    std::string error;
    try {
      (void)rig.robot->global_variables();
    } catch (const std::exception& e) {
      error = Cut(e.what());
    }
    const double s = Seconds(Clock::now() - before);
    {
      std::lock_guard lock(seen.mutex);
      if (phases.faulted) {
        seen.request_worst_s = std::max(seen.request_worst_s, s);
        if (!error.empty()) ++seen.request_errors[error];
      }
    }
    std::this_thread::sleep_for(50ms);
  }
}

void Watch(Rig& rig, Observed& seen, Phases& phases) {
  while (!phases.stop) {
    const bool connected = rig.robot->connected();
    const auto now = Clock::now();
    {
      std::lock_guard lock(seen.mutex);
      if (phases.faulted && !connected && !seen.disconnected_after) {
        seen.disconnected_after = Seconds(now - phases.start);
      }
      if (phases.ended && connected && seen.disconnected_after && !seen.reconnected_after) {
        seen.reconnected_after = Seconds(now - phases.end);
      }
    }
    std::this_thread::sleep_for(1ms);
  }
}

std::string Errors(const std::map<std::string, int>& errors) {
  if (errors.empty()) return "none";
  std::string text;
  for (const auto& [message, count] : errors) {
    if (!text.empty()) text += "; ";
    text += "\"" + message + "\" ×" + std::to_string(count);
  }
  return text;
}

std::string Maybe(const std::optional<double>& s, const char* unit = " s") {
  if (!s) return "—";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%s", *s, unit);
  return text;
}

// Commands the robot executed after the fault began, matched to when the client sent them.
struct Staleness {
  int executed = 0, stale = 0;
  double oldest_ms = 0;
  std::vector<std::chrono::system_clock::time_point> stale_arrivals;
  std::optional<double> first_after_end_s;
};

Staleness Judge(Rig& rig, Observed& seen, const Phases& phases) {
  Staleness result;
  const auto records = rig.sim->robot(kSerial).commands();
  const auto fault_start = std::chrono::system_clock::now() - (Clock::now() - phases.start);
  const auto fault_end = std::chrono::system_clock::now() - (Clock::now() - phases.end);
  std::unordered_map<std::uint64_t, std::vector<std::chrono::system_clock::time_point>> sent_at;
  {
    std::lock_guard lock(seen.mutex);
    for (const auto& [stamp, at] : seen.sent) sent_at[stamp].push_back(at);
  }
  for (const auto& record : records) {
    if (!record.executed || record.time < fault_start) continue;
    ++result.executed;
    // The latest command of that stamp sent before it arrived.
    std::optional<std::chrono::system_clock::time_point> sent;
    if (const auto it = sent_at.find(record.request->stamp); it != sent_at.end()) {
      for (const auto& at : it->second) {
        if (at <= record.time) sent = at;
      }
    }
    if (!sent) continue;
    const auto age = record.time - *sent;
    result.oldest_ms =
        std::max(result.oldest_ms, std::chrono::duration<double, std::milli>(age).count());
    if (age > kStale) {
      ++result.stale;
      result.stale_arrivals.push_back(record.time);
    }
    if (record.time > fault_end && !result.first_after_end_s) {
      result.first_after_end_s = std::chrono::duration<double>(record.time - fault_end).count();
    }
  }
  return result;
}

// Bytes per second the healthy link carries each way, measured through the injector.
std::pair<double, double> HealthyRates(Rig& rig) {
  const auto a = rig.proxy->stats();
  std::this_thread::sleep_for(1s);
  const auto b = rig.proxy->stats();
  return {double(b.forwarded_to_robot - a.forwarded_to_robot),
          double(b.forwarded_to_client - a.forwarded_to_client)};
}

std::vector<double> healthy_all;

void Run(const Fault& fault) {
  Rig rig;
  rig.robot->SwitchMode(Mode::RT_JOINT_TORQUE);
  Observed seen;
  Phases phases;
  std::thread streamer([&] { Stream(rig, seen, phases); });
  std::thread requester([&] { Request(rig, seen, phases); });
  std::thread watcher([&] { Watch(rig, seen, phases); });
  std::this_thread::sleep_for(2s);
  phases.start = Clock::now();
  phases.faulted = true;
  fault.start(rig);
  const auto due = phases.start + fault.length;
  std::this_thread::sleep_until(due);
  phases.end = std::max(Clock::now(), due);
  phases.ended = true;
  // Long enough for zenoh to reconnect (its retries grow to 4 s) and streaming to resume.
  std::this_thread::sleep_for(8s);
  phases.stop = true;
  streamer.join();
  requester.join();
  watcher.join();
  const auto stale = Judge(rig, seen, phases);
  healthy_all.insert(healthy_all.end(), seen.healthy_calls_us.begin(), seen.healthy_calls_us.end());
  std::printf(
      "| %s | %s | %s | %.0f us / %.2f ms | %s | %.2f s | %s | %s | %d of %d (oldest %.0f ms) |\n",
      fault.name.c_str(), Maybe(seen.disconnected_after).c_str(),
      Maybe(seen.reconnected_after).c_str(), Percentile(seen.fault_calls_us, 0.999),
      seen.stream_worst_us / 1000.0, Errors(seen.stream_errors).c_str(), seen.request_worst_s,
      Errors(seen.request_errors).c_str(),
      stale.first_after_end_s ? ("yes, " + Maybe(stale.first_after_end_s) + " after").c_str()
                              : "no",
      stale.stale, stale.executed, stale.oldest_ms);
  std::fflush(stdout);
}

std::vector<Fault> Table() {
  const auto stall = [](std::chrono::milliseconds length) {
    return Fault{"link stall " + Maybe(std::chrono::duration<double>(length).count()), length,
                 [length](Rig& rig) { rig.proxy->Stall(Direction::kBoth, length); }};
  };
  return {
      stall(500ms),
      stall(3000ms),
      stall(30000ms),
      {"reset", 0ms, [](Rig& rig) { rig.proxy->Reset(); }},
      {"black hole 2 s", 2s, [](Rig& rig) { rig.proxy->BlackHole(2000ms); }},
      {"delay 50 ms ± 20 ms for 5 s", 5s,
       [](Rig& rig) { rig.proxy->SetDelay(50ms, 20ms, Direction::kBoth, 5000ms); }},
      {"10 % of bandwidth for 5 s", 5s,
       [](Rig& rig) {
         const auto [to_robot, to_client] = HealthyRates(rig);
         rig.proxy->LimitBandwidth(static_cast<std::uint64_t>(to_robot / 10), Direction::kToRobot,
                                   5000ms);
         rig.proxy->LimitBandwidth(static_cast<std::uint64_t>(to_client / 10), Direction::kToClient,
                                   5000ms);
       }},
      {"robot restart (3 s down)", 0ms, [](Rig& rig) { rig.sim->Restart(3000ms); }},
      {"states stopped 3 s", 3s, [](Rig& rig) { rig.sim->robot(kSerial).StopStates(3000ms); }},
  };
}

// One client for `seconds`, a fault drawn at random every 3 to 8 s, each followed by the same
// recovery. Each minute: resident memory, faults so far, and the commands the robot executed
// since the last report, with the stale ones.
// `without`: the name of a fault kind left out of the draw, or empty.
int Soak(double seconds, const std::string& without) {
  Rig rig;
  rig.robot->SwitchMode(Mode::RT_JOINT_TORQUE);
  Observed seen;
  seen.calls_kept = 0;  // nothing that grows with the run: its memory must stay flat
  Phases phases;
  phases.start = phases.end = Clock::now();
  phases.faulted = phases.ended = true;  // recovery is always allowed
  std::thread streamer([&] { Stream(rig, seen, phases); });
  std::thread requester([&] { Request(rig, seen, phases); });
  std::mt19937 random(391);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
  std::vector<std::pair<std::string, std::function<void()>>> faults{
      {"stall",
       [&] { rig.proxy->Stall(Direction::kBoth, std::chrono::milliseconds(pick(300, 3000))); }},
      {"reset", [&] { rig.proxy->Reset(); }},
      {"black-hole", [&] { rig.proxy->BlackHole(std::chrono::milliseconds(pick(500, 2000))); }},
      {"delay",
       [&] {
         rig.proxy->SetDelay(50ms, 20ms, Direction::kBoth,
                             std::chrono::milliseconds(pick(1000, 4000)));
       }},
      {"bandwidth", [&] { rig.proxy->LimitBandwidth(20000, Direction::kBoth, 2000ms); }},
      {"states-stopped",
       [&] { rig.sim->robot(kSerial).StopStates(std::chrono::milliseconds(pick(500, 2000))); }},
      {"restart", [&] { rig.sim->Restart(std::chrono::milliseconds(pick(0, 1500))); }},
  };
  // "only-KIND" keeps that kind alone.
  const bool only = without.rfind("only-", 0) == 0;
  std::erase_if(faults, [&](const auto& fault) {
    return only ? "only-" + fault.first != without : fault.first == without;
  });
  // Each fault drawn and when, to tell which one a stale command came after.
  std::vector<std::pair<std::chrono::system_clock::time_point, std::size_t>> drawn;
  std::map<std::string, int> stale_after;
  std::printf(
      "| minute | resident MiB | after malloc_trim | faults | executed | stale (oldest ms) | "
      "connected |\n|---|---|---|---|---|---|---|\n");
  const auto begin = Clock::now();
  auto report = begin + 60s;
  int injected = 0, stale_total = 0;
  while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(3000, 8000)));
    const auto kind = static_cast<std::size_t>(pick(0, static_cast<int>(faults.size()) - 1));
    drawn.emplace_back(std::chrono::system_clock::now(), kind);
    faults[kind].second();
    ++injected;
    if (Clock::now() >= report) {
      report += 60s;
      Phases window;
      window.start = window.end = Clock::now() - 70s;
      const auto stale = Judge(rig, seen, window);
      stale_total += stale.stale;
      for (const auto& arrival : stale.stale_arrivals) {
        const auto after =
            std::upper_bound(drawn.begin(), drawn.end(), arrival,
                             [](const auto& t, const auto& entry) { return t < entry.first; });
        if (after != drawn.begin()) ++stale_after[faults[std::prev(after)->second].first];
      }
      rig.sim->robot(kSerial).ClearRecords();
      {
        // Keep the send log to what the next report can still match.
        std::lock_guard lock(seen.mutex);
        if (seen.sent.size() > 120000) seen.sent.erase(seen.sent.begin(), seen.sent.end() - 120000);
      }
      // Resident memory as the allocator keeps it, and once it has handed back what is free:
      // growth in the first that the second does not share is freed memory kept, not a leak.
      const double resident = korvo::bench::ResidentMiB(getpid());
      malloc_trim(0);
      std::printf("| %.0f | %.1f | %.1f | %d | %d | %d (%.0f) | %s |\n",
                  Seconds(Clock::now() - begin) / 60, resident, korvo::bench::ResidentMiB(getpid()),
                  injected, stale.executed, stale.stale, stale.oldest_ms,
                  rig.robot->connected() ? "yes" : "no");
      std::fflush(stdout);
    }
  }
  // The last fault heals; the client must be connected and streaming again.
  rig.proxy->Heal();
  std::this_thread::sleep_for(10s);
  const bool connected = rig.robot->connected();
  const bool streaming = rig.robot->mode() == Mode::RT_JOINT_TORQUE;
  phases.stop = true;
  streamer.join();
  requester.join();
  std::printf(
      "\nAfter %d faults: connected %s, streaming %s, stale commands executed %d; "
      "streaming calls: longest %.2f ms; requests: longest %.2f s\n",
      injected, connected ? "yes" : "no", streaming ? "yes" : "no", stale_total,
      seen.stream_worst_us / 1000.0, seen.request_worst_s);
  for (const auto& [name, count] : stale_after) {
    std::printf("Stale commands executed after a %s fault: %d\n", name.c_str(), count);
  }
  return connected && streaming && stale_total == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "table";
  if (what == "soak") return Soak(argc > 2 ? std::stod(argv[2]) : 1800.0, argc > 3 ? argv[3] : "");
  if (what != "table") {
    std::fprintf(stderr, "usage: link_fault_bench [table | soak SECONDS [KIND]]\n");
    return 2;
  }
  std::printf(
      "| fault | connected() false after | true again after the end | streaming call p99.9 / "
      "longest | "
      "streaming calls raised | longest request | requests raised | streaming resumed on the "
      "same Robot | stale commands executed |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& fault : Table()) Run(fault);
  std::printf("\nHealthy streaming calls: p99.9 %.1f us, max %.1f us (%zu calls)\n",
              Percentile(healthy_all, 0.999), Percentile(healthy_all, 1.0), healthy_all.size());
  return 0;
}
