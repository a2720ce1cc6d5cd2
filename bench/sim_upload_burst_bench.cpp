// korvo-sim's resident memory through a burst of large uploads from many peers, each with a
// zenoh session of its own, as hostile peers would send them: every round, each peer uploads a
// file of SIZE MiB three times at once with the others (half of them under one shared name, the
// other half each under its own with a wrong CRC, so that one file is stored). Printed: korvo-sim's
// memory before, at its peak, and 2 s and 17 s after the peers left.
//
//   sim_upload_burst_bench [peers] [rounds] [MiB] [path to korvo-sim]    (default 16 3 64)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "common/crc32.hpp"
#include "loopback.hpp"
#include "middleware/rpc_client.hpp"
#include "middleware/zenoh.hpp"
#include "msgs/vyr_msg.hpp"

namespace {

using namespace std::chrono_literals;
namespace vyr_msg = korvo::zenoh_msgs::vyr_msg;
using Rpc = korvo::zenoh_mdw::RpcClient<vyr_msg::RPCRequest, vyr_msg::RPCReply>;
constexpr char kSerial[] = "Olvar-L-000001";
constexpr std::uint16_t kUploadTraj = 61;

}  // namespace

int main(int argc, char** argv) {
  const int peers = argc > 1 ? std::stoi(argv[1]) : 16;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::size_t mib = argc > 3 ? std::stoul(argv[3]) : 64;
  const std::string sim = korvo::bench::SimulatorPath(argc > 4 ? argv[4] : "");
  const int port = korvo::test::FreeTcpPort();
  korvo::test::TempFile listener(korvo::test::ListenerConfig(port));
  korvo::bench::ChildProcess child(
      {sim, "--model", "Olvar-L", "--serial", kSerial, "--config", listener.path(), "--ready"});
  const std::string key = std::string("korvo/vyr/") + kSerial + "/rpc";

  std::vector<std::shared_ptr<zenoh::Session>> sessions;
  for (int i = 0; i < peers; ++i) {
    sessions.push_back(std::make_shared<zenoh::Session>(
        zenoh::Config::from_str(korvo::test::ConnectorConfig(port))));
  }
  // Until the robot answers.
  {
    Rpc probe(sessions[0], key);
    vyr_msg::RPCRequest version;
    version.op_code = 3;
    vyr_msg::RPCReply reply;
    while (!probe.SendRequestAndGetReply(version, reply, 1.0)) std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  const double before = korvo::bench::ResidentMiB(child.pid());

  std::vector<std::uint8_t> content(mib << 20);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
  const auto crc = static_cast<std::int32_t>(korvo::vyr_impl::Crc32(content));
  std::atomic<bool> running{true};
  std::atomic<int> accepted{0}, refused{0};
  double peak = before;
  std::thread watcher([&] {
    while (running) {
      peak = std::max(peak, korvo::bench::ResidentMiB(child.pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::thread> uploads;
    for (int p = 0; p < peers; ++p) {
      for (int copy = 0; copy < 3; ++copy) {
        uploads.emplace_back([&, p] {
          Rpc rpc(sessions[static_cast<std::size_t>(p)], key);
          vyr_msg::RPCRequest request;
          request.op_code = kUploadTraj;
          // Half share one name; the other half each have their own and a wrong CRC.
          const bool shared = p % 2 == 0;
          request.string_container = {shared ? std::string("Shared.traj")
                                             : "Peer" + std::to_string(p) + ".traj"};
          request.int_container = {shared ? crc : ~crc};
          request.byte_container = content;
          vyr_msg::RPCReply reply;
          if (rpc.SendRequestAndGetReply(request, reply, 120.0))
            ++(reply.success ? accepted : refused);
        });
      }
    }
    for (auto& t : uploads) t.join();
  }
  sessions.clear();  // the peers leave
  std::this_thread::sleep_for(2s);
  running = false;
  watcher.join();
  const double after = korvo::bench::ResidentMiB(child.pid());
  std::this_thread::sleep_for(15s);  // beyond zenoh's lease of a link that went silent
  const double later = korvo::bench::ResidentMiB(child.pid());
  std::printf(
      "%d peers x 3 uploads of %zu MiB at once, %d rounds (%d accepted, %d refused, the rest "
      "unanswered): korvo-sim resident %.0f MiB before, %.0f MiB at the peak, %.0f MiB 2 s after "
      "the peers left, %.0f MiB 17 s after\n",
      peers, mib, rounds, accepted.load(), refused.load(), before, peak, after, later);
  return 0;
}
