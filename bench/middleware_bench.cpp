// Costs of the communication core: encoding and decoding the largest messages, one publication,
// and one RPC round trip over loopback, each also done through the bare bridge with the same
// bytes so that the overhead of our layer shows as a ratio.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "loopback.hpp"
#include "middleware/publisher.hpp"
#include "middleware/rpc_client.hpp"
#include "msgs/qel_msg.hpp"
#include "msgs/vyr_msg.hpp"

namespace {

using korvo::zenoh_mdw::Decode;
using korvo::zenoh_mdw::Encode;
namespace vyr_msg = korvo::zenoh_msgs::vyr_msg;
namespace qel_msg = korvo::zenoh_msgs::qel_msg;
using Bytes = std::vector<std::uint8_t>;

// A two-arm joint torque command, as a 1 kHz loop sends it.
vyr_msg::MotionCommands TwoArmTorque() {
  vyr_msg::MotionCommands m;
  m.stamp = 123456;
  // Two group numbers here and, in the loop below, one command per group, so joint_groups and
  // joint_commands both hold two entries in the same order.
  m.joint_groups = {3, 4};
  for (int arm = 0; arm < 2; ++arm) {
    vyr_msg::JointCommand c;
    c.tau_d = {0.1f, -2.5f, 3.0f, 0.25f, -1.0f, 0.5f, 0.05f};
    c.friction_comp_scale = 100.0f;
    m.joint_commands.push_back(c);
  }
  return m;
}

// A basic stream sample of a 14-joint robot with two arms.
qel_msg::AllBasicStreamData FourteenJointStream() {
  qel_msg::AllBasicStreamData d;
  d.system_state = 5;
  d.safety_state = 12;
  d.estop_released = true;
  d.joint_groups = {3, 4};
  // The pointer list lets one assign fill all nine per-joint float vectors with 14 entries each,
  // one for every joint of the two arms.
  for (auto* v : {&d.q, &d.theta, &d.dq, &d.dtheta, &d.tau, &d.tau_dot, &d.tau_ext, &d.tau_interact,
                  &d.temperature}) {
    v->assign(14, 0.123f);
  }
  d.multi_contact_forces.assign(14, {1.0f, 2.0f, 3.0f});
  d.multi_contact_positions.assign(14, {0.1f, 0.2f, 0.3f});
  // Two default entries, one for each of the two groups above.
  d.cartesian_data.resize(2);
  d.timestamp_sec = 1765000000;
  return d;
}

void BM_EncodeMotionCommandsTwoArms(benchmark::State& state) {
  const auto m = TwoArmTorque();
  // DoNotOptimize keeps the returned bytes in use, so the Encode call cannot be dropped from the
  // timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(Encode(m));
}
BENCHMARK(BM_EncodeMotionCommandsTwoArms);

void BM_DecodeMotionCommandsTwoArms(benchmark::State& state) {
  // Encoded once, outside the loop, so that only Decode is timed.
  const Bytes bytes = Encode(TwoArmTorque());
  for (auto _ : state) benchmark::DoNotOptimize(Decode<vyr_msg::MotionCommands>(bytes));
}
BENCHMARK(BM_DecodeMotionCommandsTwoArms);

void BM_EncodeBasicStream14(benchmark::State& state) {
  const auto d = FourteenJointStream();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(d));
}
BENCHMARK(BM_EncodeBasicStream14);

void BM_DecodeBasicStream14(benchmark::State& state) {
  const Bytes bytes = Encode(FourteenJointStream());
  // Reports the encoded size of the 14-joint sample next to its timing.
  state.counters["bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(Decode<qel_msg::AllBasicStreamData>(bytes));
}
BENCHMARK(BM_DecodeBasicStream14);

// ---- over loopback -----------------------------------------------------------------------------

// A robot-side session that listens, and a client session connected to it.
struct Link {
  std::shared_ptr<zenoh::Session> robot;
  std::shared_ptr<zenoh::Session> client;
};
// Set in main before the benchmarks run and reset after them; the loopback benchmarks reach both
// sessions through it.
std::optional<Link> g_link;

const std::string kCommands = "korvo/vyr/bench/commands";
const std::string kRpc = "korvo/vyr/bench/rpc";

// Both publish benchmarks take these options, so the two put paths differ only in the layer above
// the bridge.
zenoh::PublisherOptions MotionCommandOptions() {
  zenoh::PublisherOptions options;
  options.congestion_control = KORVO_CONGESTION_CONTROL_DROP;
  options.priority = KORVO_PRIORITY_REAL_TIME;
  options.reliability = KORVO_RELIABILITY_BEST_EFFORT;
  options.is_express = false;
  return options;
}

void BM_PublishOurs(benchmark::State& state) {
  // Declared once per benchmark run, outside the timed loop.
  korvo::zenoh_mdw::Publisher<vyr_msg::MotionCommands> publisher(g_link->client, kCommands,
                                                                 MotionCommandOptions());
  const auto m = TwoArmTorque();
  for (auto _ : state) {
    if (!publisher.Publish(m)) state.SkipWithError("put failed");
  }
}
BENCHMARK(BM_PublishOurs);

void BM_PublishBareBridge(benchmark::State& state) {
  ::korvo_keyexpr_t* key = nullptr;
  ::korvo_keyexpr_from_substr_autocanonize(&key, kCommands.data(), kCommands.size());
  const auto options = MotionCommandOptions();
  ::korvo_publisher_options_t c_options;
  ::korvo_publisher_options_default(&c_options);
  // The same four options are copied into the C struct, and the payload is marked
  // zenoh/serialized.
  c_options.congestion_control = options.congestion_control;
  c_options.priority = options.priority;
  c_options.reliability = options.reliability;
  c_options.is_express = options.is_express;
  c_options.encoding = "zenoh/serialized";
  ::korvo_publisher_t* publisher = nullptr;
  // c_handle gives the bridge the client's own session, so both publish benchmarks go over the
  // same connection.
  if (::korvo_declare_publisher(g_link->client->c_handle(), &publisher, key, &c_options) != 0) {
    state.SkipWithError("declare failed");
  }
  // Encoded once, before the loop: the timed loop only puts these bytes.
  const Bytes bytes = Encode(TwoArmTorque());
  for (auto _ : state) {
    // A lent buffer that outlives the publisher, with the publisher's encoding: the cheapest put.
    if (::korvo_publisher_put_lent(publisher, {bytes.data(), bytes.size(), nullptr, nullptr},
                                   nullptr) != 0) {
      state.SkipWithError("put failed");
    }
  }
  ::korvo_publisher_drop(publisher);
  ::korvo_keyexpr_drop(key);
}
BENCHMARK(BM_PublishBareBridge);

void BM_RpcRoundTripOurs(benchmark::State& state) {
  // Built once; each timed call waits at most 2.0 for its reply.
  korvo::zenoh_mdw::RpcClient<vyr_msg::RPCRequest, vyr_msg::RPCReply> rpc(g_link->client, kRpc);
  vyr_msg::RPCRequest request;
  request.op_code = 7;
  vyr_msg::RPCReply reply;
  for (auto _ : state) {
    if (!rpc.SendRequestAndGetReply(request, reply, 2.0)) state.SkipWithError("no reply");
  }
}
// Wall time rather than CPU time, since the thread spends the round trip waiting for the reply.
BENCHMARK(BM_RpcRoundTripOurs)->UseRealTime();

// Waits for the end of one bare query and keeps its first good payload.
struct BareQuery {
  // Every field is read and written under this mutex, by the reply callback, the drop callback and
  // the waiting thread.
  std::mutex mutex;
  std::condition_variable cv;
  Bytes payload;
  bool done = false;
};

void BM_RpcRoundTripBareBridge(benchmark::State& state) {
  ::korvo_keyexpr_t* key = nullptr;
  ::korvo_keyexpr_from_substr_autocanonize(&key, kRpc.data(), kRpc.size());
  vyr_msg::RPCRequest request;
  request.op_code = 7;
  const Bytes bytes = Encode(request);
  for (auto _ : state) {
    // Fresh state per query, on the heap, so the address handed to the closure stays valid until
    // the wait below has finished.
    auto query = std::make_unique<BareQuery>();
    ::korvo_get_options_t options;
    ::korvo_get_options_default(&options);
    // Bounds each query to 2000 ms, after which it ends with or without a reply.
    options.timeout_ms = 2000;
    options.payload = bytes.data();
    options.payload_len = bytes.size();
    options.encoding = "zenoh/serialized";
    ::korvo_closure_reply_t closure{query.get(),
                                    [](const ::korvo_reply_view_t* reply, void* context) {
                                      auto* q = static_cast<BareQuery*>(context);
                                      std::lock_guard lock(q->mutex);
                                      // Keeps only the first successful reply; error replies and
                                      // any later ones are ignored.
                                      if (reply->is_ok && q->payload.empty()) {
                                        q->payload.assign(reply->payload,
                                                          reply->payload + reply->payload_len);
                                      }
                                    },
                                    [](void* context) {
                                      auto* q = static_cast<BareQuery*>(context);
                                      std::lock_guard lock(q->mutex);
                                      // The end of the query, whether replies came or the timeout
                                      // passed, is what releases the waiter.
                                      q->done = true;
                                      q->cv.notify_all();
                                    }};
    // The waiter owns the state here; the drop only signals, so free it after the wait.
    if (::korvo_get(g_link->client->c_handle(), key, "", 0, closure, &options) != 0) {
      state.SkipWithError("get failed");
    }
    {
      std::unique_lock lock(query->mutex);
      // The predicate covers a drop that ran before the wait began as well as spurious wakeups.
      query->cv.wait(lock, [&] { return query->done; });
    }
    // An empty payload means the query ended without a successful reply.
    if (query->payload.empty()) state.SkipWithError("no reply");
  }
  ::korvo_keyexpr_drop(key);
}
BENCHMARK(BM_RpcRoundTripBareBridge)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // One free port: the robot session listens on it and the client session connects to it.
  const int port = korvo::test::FreeTcpPort();
  g_link.emplace();
  // The listener is opened before the client session is created, so the client has something to
  // connect to.
  g_link->robot =
      std::make_shared<zenoh::Session>(zenoh::Config::from_str(korvo::test::ListenerConfig(port)));
  g_link->client =
      std::make_shared<zenoh::Session>(zenoh::Config::from_str(korvo::test::ConnectorConfig(port)));
  {
    // The robot side: a subscriber that drops the commands and a queryable that answers every
    // request with the same reply.
    auto sink = g_link->robot->declare_subscriber(
        zenoh::KeyExpr(kCommands), [](const zenoh::Sample&) {}, [] {});
    vyr_msg::RPCReply reply;
    reply.op_code = 7;
    reply.success = true;
    reply.int_container = {1};
    // Encoded once; the queryable captures these bytes by reference, which holds because the
    // benchmarks run inside this block.
    const Bytes reply_bytes = Encode(reply);
    auto server = g_link->robot->declare_queryable(
        zenoh::KeyExpr(kRpc),
        [&reply_bytes](zenoh::Query& query) {
          zenoh::ReplyOptions options;
          options.encoding = zenoh::Encoding::Predefined::zenoh_serialized();
          query.reply(reply_bytes, std::move(options));
        },
        [] {});
    // Until the client knows the queryable, queries finish without a reply.
    korvo::zenoh_mdw::RpcClient<vyr_msg::RPCRequest, vyr_msg::RPCReply> probe(g_link->client, kRpc);
    vyr_msg::RPCReply ignored;
    // Up to 1000 probes of at most 2.0 each, stopping at the first reply; the benchmarks run
    // whether or not one came.
    for (int i = 0; i < 1000 && !probe.SendRequestAndGetReply({}, ignored, 2.0); ++i) {
    }
    // Run inside the block so that sink and server are still declared while the benchmarks use
    // them.
    benchmark::RunSpecifiedBenchmarks();
  }
  // Both sessions are dropped here, after every benchmark and its publishers and clients have
  // finished.
  g_link.reset();
  benchmark::Shutdown();
  return 0;
}
