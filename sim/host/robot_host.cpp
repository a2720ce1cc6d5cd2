/*
 * Connects one SimRobot to a zenoh session and lets tests alter what it sends. Link declares four
 * publishers (three streams, the event log), two subscribers and two queryables whose callbacks
 * enter OnCommands, OnHeartbeat, OnVyr and OnQel. Requests are decoded, size-checked, kept in
 * byte-bounded record rings under mutex_, altered by per-server, per-op-code reply rules, handled
 * by the robot and reported to telemetry sinks. Cycle steps the robot and publishes; Publish
 * builds the stream messages and events and, when sinks exist, a frame for them. GoDown drops the
 * link and every test alteration; ComeUp builds a new link for a given robot.
 */
#include "sim/host/robot_host.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include "middleware/publisher.hpp"
#include "middleware/serialization.hpp"
#include "sim/host/input_limits.hpp"

namespace korvo::sim {
namespace {

namespace vyr_msg = zenoh_msgs::vyr_msg;
namespace qel_msg = zenoh_msgs::qel_msg;
using Clock = std::chrono::steady_clock;

// Stream samples are dropped under congestion instead of blocking, best effort and at real-time
// priority: each sample supersedes the one before.
zenoh::PublisherOptions StreamOptions() {
  zenoh::PublisherOptions options;
  options.congestion_control = KORVO_CONGESTION_CONTROL_DROP;
  options.priority = KORVO_PRIORITY_REAL_TIME;
  options.reliability = KORVO_RELIABILITY_BEST_EFFORT;
  return options;
}

// Events are reliable but never block the 1 kHz loop that publishes them.
zenoh::PublisherOptions EventOptions() {
  zenoh::PublisherOptions options;
  options.congestion_control = KORVO_CONGESTION_CONTROL_DROP;
  options.priority = KORVO_PRIORITY_DATA;
  options.reliability = KORVO_RELIABILITY_RELIABLE;
  return options;
}

}  // namespace

// ---- RobotHost ----------------------------------------------------------------------------------

// The robot's entities on one session. Its callbacks are undeclared first, when it goes: each
// waits until no call of its callback is running.
struct RobotHost::Link {
  // Key expressions are built from the serial. The callbacks hold the host by reference, so the
  // host resets link_ before it goes.
  Link(RobotHost& host, const std::shared_ptr<zenoh::Session>& session, const std::string& sn)
      : states(session, "korvo/vyr/" + sn + "/states", StreamOptions()),
        basic(session, "korvo/robot/" + sn + "/basic_stream_data", StreamOptions()),
        extra(session, "korvo/robot/" + sn + "/extra_stream_data", StreamOptions()),
        events(session, "korvo/robot/" + sn + "/event_log", EventOptions()),
        commands(session->declare_subscriber(
            zenoh::KeyExpr("korvo/vyr/" + sn + "/commands"),
            [&host](const zenoh::Sample& sample) { host.OnCommands(sample); }, [] {})),
        heartbeat(session->declare_subscriber(
            zenoh::KeyExpr("korvo/vyr/" + sn + "/heartbeat"),
            [&host](const zenoh::Sample&) { host.OnHeartbeat(); }, [] {})),
        vyr_rpc(session->declare_queryable(
            zenoh::KeyExpr("korvo/vyr/" + sn + "/rpc"),
            [&host](zenoh::Query& query) { host.OnVyr(query); }, [] {})),
        qel_rpc(session->declare_queryable(
            zenoh::KeyExpr("korvo/robot/" + sn + "/rpc"),
            [&host](zenoh::Query& query) { host.OnQel(query); }, [] {})) {}

  zenoh_mdw::Publisher<vyr_msg::RealtimeStates> states;
  zenoh_mdw::Publisher<qel_msg::AllBasicStreamData> basic;
  zenoh_mdw::Publisher<qel_msg::AllExtraStreamData> extra;
  zenoh_mdw::Publisher<qel_msg::EventLog> events;
  // Declared last, so that they are undeclared first.
  zenoh::Subscriber<void> commands;
  zenoh::Subscriber<void> heartbeat;
  zenoh::Queryable<void> vyr_rpc;
  zenoh::Queryable<void> qel_rpc;
};

RobotHost::RobotHost(const std::shared_ptr<zenoh::Session>& session,
                     std::shared_ptr<SimRobot> robot, DelayedReplies& delayed)
    : robot_(std::move(robot)), delayed_(delayed), lockstep_(robot_->state()->lockstep) {
  link_ = std::make_unique<Link>(*this, session, robot_->serial());
}

RobotHost::~RobotHost() {
  // Stop every callback before the members they use go.
  link_.reset();
}

// The link goes first, so no callback runs while the reply rules, stream pauses and state faults
// are reset. Records, sinks and the lockstep flag are kept.
void RobotHost::GoDown() {
  link_.reset();
  ClearReplyRules();
  for (const auto stream : {Stream::kStates, Stream::kBasic, Stream::kExtra}) {
    PauseStream(stream, false);
  }
  states_faults_.Reset();
}

// lockstep_ keeps the value read in the constructor.
void RobotHost::ComeUp(const std::shared_ptr<zenoh::Session>& session,
                       std::shared_ptr<SimRobot> robot) {
  // The link's callbacks read robot_ without a lock: they see this robot because they are
  // declared after it is set, an ordering that zenoh's declaration provides.
  robot_ = std::move(robot);
  link_ = std::make_unique<Link>(*this, session, robot_->serial());
}

void RobotHost::OnCommands(const zenoh::Sample& sample) {
  std::shared_ptr<const vyr_msg::MotionCommands> commands;
  try {
    commands = std::make_shared<const vyr_msg::MotionCommands>(
        zenoh_mdw::Decode<vyr_msg::MotionCommands>(sample.get_payload()));
  } catch (const std::exception&) {
    return;  // a malformed command is ignored, as the robot does
  }
  const auto outcome = TakeCommands(std::move(commands));
  // In lockstep the client's commands pace the robot: one cycle each.
  if (lockstep_ && outcome.verdict != CommandVerdict::kOversized) Cycle();
}

CommandOutcome RobotHost::Command(vyr_msg::MotionCommands commands) {
  return TakeCommands(std::make_shared<const vyr_msg::MotionCommands>(std::move(commands)));
}

// The robot judges the commands first; oversized ones are neither counted nor given to sinks nor
// recorded. Others raise the per-cycle counter, reach each sink with the robot's cycle and time
// from the outcome, and are recorded with an executed flag. HeldBytes runs before the lock is
// taken.
CommandOutcome RobotHost::TakeCommands(std::shared_ptr<const vyr_msg::MotionCommands> commands) {
  const CommandOutcome outcome = robot_->streams()->OnCommands(*commands, Clock::now());
  // Sizes no client sends are not even kept: the robot counts them as ignored.
  if (outcome.verdict == CommandVerdict::kOversized) return outcome;
  commands_since_cycle_.fetch_add(1, std::memory_order_relaxed);
  if (const auto sinks = Sinks()) {
    RobotInput input;
    input.cycle = outcome.cycle;
    input.time = outcome.time;
    input.commands = commands;
    for (const auto& sink : *sinks) {
      sink->OnCommand(outcome.time);
      sink->OnInput(input);
    }
  }
  const auto bytes = HeldBytes(*commands);
  std::lock_guard lock(mutex_);
  commands_.Push(CommandRecord{std::chrono::system_clock::now(), std::move(commands), outcome.mode,
                               outcome.verdict == CommandVerdict::kExecuted},
                 bytes);
  return outcome;
}

void RobotHost::OnHeartbeat() {
  robot_->streams()->OnHeartbeat(Clock::now());
  RobotInput input;
  input.kind = RobotInput::Kind::kHeartbeat;
  Notify(std::move(input));
}

// Stamps the input with the robot's own cycle and time. Without sinks it returns before reading
// the robot state.
void RobotHost::Notify(RobotInput input) {
  const auto sinks = Sinks();
  if (!sinks) return;
  std::tie(input.cycle, input.time) = RobotClock();
  for (const auto& sink : *sinks) sink->OnInput(input);
}

std::pair<std::uint64_t, Clock::time_point> RobotHost::RobotClock() const {
  const auto state = robot_->state();
  return {state->cycle, state->Now()};
}

// A direct path that bypasses decoding, size limits and reply rules, but is recorded and reported
// to sinks like a request from the network.
vyr_msg::RPCReply RobotHost::CallVyr(vyr_msg::RPCRequest request) {
  auto decoded = std::make_shared<const vyr_msg::RPCRequest>(std::move(request));
  {
    const auto bytes = HeldBytes(*decoded);
    std::lock_guard lock(mutex_);
    vyr_requests_.Push(VyrRequestRecord{std::chrono::system_clock::now(), decoded}, bytes);
  }
  auto reply = robot_->HandleVyr(decoded);
  RobotInput input;
  input.kind = RobotInput::Kind::kVyrRequest;
  input.vyr = decoded;
  Notify(std::move(input));
  return reply;
}

// cycle_mutex_ keeps a cycle and a KeepAlive from publishing at once; cycled_ tells the next
// KeepAlive that fresh messages already went out.
void RobotHost::Cycle() {
  std::lock_guard lock(cycle_mutex_);
  robot_->StepCycle();
  Publish();
  cycled_.store(true);
}

void RobotHost::KeepAlive() {
  // The flag is cleared here, so of two KeepAlives with no cycle in between, the first skips and
  // the second republishes without stepping the robot.
  if (cycled_.exchange(false)) return;
  std::lock_guard lock(cycle_mutex_);
  // Events wait for the next cycle: they carry its time, whenever the streams were published
  // again, so that a recording's events repeat bit for bit.
  if (!states_paused_) PublishStates(Clock::now(), robot_->streams()->RealtimeStates());
  if (!basic_paused_) link_->basic.Publish(robot_->streams()->BasicStreamData());
  if (!extra_paused_) link_->extra.Publish(robot_->streams()->ExtraStreamData());
}

void RobotHost::OnVyr(zenoh::Query& query) {
  Serve<vyr_msg::RPCRequest>(
      Server::kVyr, query,
      [this](const std::shared_ptr<const vyr_msg::RPCRequest>& request) {
        return robot_->HandleVyr(request);
      },
      vyr_requests_);
}

void RobotHost::OnQel(zenoh::Query& query) {
  Serve<qel_msg::RPCRequest>(
      Server::kQel, query,
      [this](const std::shared_ptr<const qel_msg::RPCRequest>& request) {
        return robot_->HandleQel(*request);
      },
      qel_requests_);
}

// Requests first pass unaltered while after counts down; then the rule applies, a positive count
// is decremented and the rule erased at zero, and a negative count never ends. With after 1 and
// count 2: request 1 passes, requests 2 and 3 are altered, request 4 passes.
std::optional<ReplyRule> RobotHost::TakeRule(Server server, std::uint16_t op_code) {
  std::lock_guard lock(mutex_);
  const auto it = rules_.find({server, op_code});
  if (it == rules_.end()) return std::nullopt;
  if (it->second.after > 0) {
    --it->second.after;
    return std::nullopt;
  }
  ReplyRule rule = it->second;
  if (it->second.count > 0 && --it->second.count == 0) rules_.erase(it);
  return rule;
}

template <typename Request, typename Handle>
void RobotHost::Serve(Server server, zenoh::Query& query, const Handle& handle,
                      RecordRing<Received<Request>>& records) {
  using Reply = decltype(handle(std::shared_ptr<const Request>()));
  // A query without a payload is not answered here.
  const auto payload = query.payload_view();
  if (!payload) return;
  std::shared_ptr<const Request> decoded;
  try {
    // Read from the slices the request arrived in: its fields are the only copy.
    const auto slices = payload->slices();
    decoded = std::make_shared<const Request>(
        zenoh_mdw::Decode<Request>(zenoh_mdw::Deserializer::Slices(slices)));
  } catch (const std::exception&) {
    return;  // a request that does not decode gets no reply
  }
  const Request& request = *decoded;
  // An oversized request gets a refusal without being recorded, consuming a rule or reaching the
  // handler or the sinks.
  if (!WithinLimits(request)) {
    // Served by no handler and not kept: the robot refuses it and says so.
    robot_->streams()->RefuseOversized(server == Server::kVyr ? "VYR" : "QEL", request.op_code);
    Reply refusal;
    refusal.op_code = request.op_code;
    refusal.success = false;
    try {
      ReplySerialized(query, zenoh_mdw::Encode(refusal));
    } catch (const std::exception&) {
      // The client is gone.
    }
    return;
  }
  {
    const auto bytes = HeldBytes(request);
    std::lock_guard lock(mutex_);
    records.Push(Received<Request>{std::chrono::system_clock::now(), decoded}, bytes);
  }
  // The rule is taken only after the request is recorded. A refusal skips the handler, so the
  // robot and the sinks never see that request; every other action runs the handler.
  const auto rule = TakeRule(server, request.op_code).value_or(ReplyRule{});
  Reply reply;
  if (rule.action == ReplyAction::kRefuse) {
    reply.op_code = request.op_code;
    reply.success = false;
  } else {
    reply = handle(decoded);
    RobotInput input;
    if constexpr (std::is_same_v<Request, vyr_msg::RPCRequest>) {
      input.kind = RobotInput::Kind::kVyrRequest;
      input.vyr = decoded;
    } else {
      input.kind = RobotInput::Kind::kQelRequest;
      input.qel = decoded;
    }
    Notify(std::move(input));
  }
  if (rule.action == ReplyAction::kDrop) {
    // The robot carried the operation out; only its answer is lost.
    delayed_.Add(Clock::now() + kDropHold, std::move(query), std::nullopt);
    return;
  }
  if (rule.action == ReplyAction::kWrongOpCode) {
    // The cast wraps: op code 65535 comes back as 0.
    reply.op_code = static_cast<std::uint16_t>(request.op_code + 1);
    reply.success = true;
  }
  auto bytes = zenoh_mdw::Encode(reply);
  // One extra byte, so the payload no longer decodes.
  if (rule.action == ReplyAction::kCorrupt) bytes.push_back(0xA5);
  if (rule.action == ReplyAction::kDelay) {
    delayed_.Add(Clock::now() + rule.delay, std::move(query), std::move(bytes));
    return;
  }
  try {
    ReplySerialized(query, std::move(bytes));
  } catch (const std::exception&) {
    // The client is gone.
  }
}

// Sinks are copy-on-write: AddSink and RemoveSink build a new vector, so a caller iterates its own
// snapshot without a lock, and a sink removed meanwhile may still get calls from a snapshot taken
// earlier.
std::shared_ptr<const std::vector<std::shared_ptr<TelemetrySink>>> RobotHost::Sinks() {
  std::lock_guard lock(sinks_mutex_);
  return sinks_;
}

void RobotHost::AddSink(std::shared_ptr<TelemetrySink> sink) {
  std::lock_guard lock(sinks_mutex_);
  auto sinks = sinks_ ? std::make_shared<std::vector<std::shared_ptr<TelemetrySink>>>(*sinks_)
                      : std::make_shared<std::vector<std::shared_ptr<TelemetrySink>>>();
  sinks->push_back(std::move(sink));
  sinks_ = std::move(sinks);
}

// Matched by address. An emptied list becomes null, so Publish takes the path without sinks.
void RobotHost::RemoveSink(const TelemetrySink* sink) {
  std::lock_guard lock(sinks_mutex_);
  if (!sinks_) return;
  auto sinks = std::make_shared<std::vector<std::shared_ptr<TelemetrySink>>>(*sinks_);
  std::erase_if(*sinks, [sink](const auto& s) { return s.get() == sink; });
  if (sinks->empty()) {
    sinks_.reset();
  } else {
    sinks_ = std::move(sinks);
  }
}

void RobotHost::Publish() {
  const auto now = Clock::now();  // the link's time, for the stream faults
  const auto sinks = Sinks();
  // Without sinks, paused streams are not even built.
  if (!sinks) {
    commands_since_cycle_.store(0, std::memory_order_relaxed);  // a sink added later counts afresh
    // Each message is built under the robot's lock and published after it is let go.
    if (!states_paused_) {
      auto states = robot_->streams()->RealtimeStates();
      PublishStates(now, std::move(states));
    }
    if (!basic_paused_) {
      const auto basic = robot_->streams()->BasicStreamData();
      link_->basic.Publish(basic);
    }
    if (!extra_paused_) {
      const auto extra = robot_->streams()->ExtraStreamData();
      link_->extra.Publish(extra);
    }
    for (const auto& event : robot_->TakeEvents()) link_->events.Publish(event);
    return;
  }
  // Observed: the same messages go to the sinks, whether the streams are paused or not.
  const auto states = robot_->streams()->RealtimeStates();
  const auto basic = robot_->streams()->BasicStreamData();
  const auto extra = robot_->streams()->ExtraStreamData();
  if (!states_paused_) PublishStates(now, states);
  if (!basic_paused_) link_->basic.Publish(basic);
  if (!extra_paused_) link_->extra.Publish(extra);
  // The sinks see the robot's own time: simulated time in lockstep.
  const auto [cycle, time] = RobotClock();
  // frame_ is reused each cycle; FillFrame also resets the command counter to zero as it reads it.
  FillFrame(time, cycle, states, basic, extra);
  for (const auto& sink : *sinks) sink->OnCycle(frame_);
  // Each event is published first, then given to every sink with the robot's time.
  for (const auto& event : robot_->TakeEvents()) {
    link_->events.Publish(event);
    for (const auto& sink : *sinks) sink->OnEvent(time, event);
  }
}

void RobotHost::PublishStates(Clock::time_point now, vyr_msg::RealtimeStates states) {
  // states_faults_ decides whether the message is published now, held or dropped, according to the
  // latest StopStates or BurstStates.
  states_faults_.Pass(now, std::move(states),
                      [this](const vyr_msg::RealtimeStates& m) { link_->states.Publish(m); });
}

void RobotHost::FillFrame(Clock::time_point now, std::uint64_t cycle,
                          const vyr_msg::RealtimeStates& states,
                          const qel_msg::AllBasicStreamData& basic,
                          const qel_msg::AllExtraStreamData& extra) {
  FillCycleFrame(frame_, now, cycle, states, basic, extra);
  frame_.commands = commands_since_cycle_.exchange(0, std::memory_order_relaxed);
}

void RobotHost::SetReplyRule(Server server, std::uint16_t op_code, ReplyRule rule) {
  std::lock_guard lock(mutex_);
  // The normal action or a zero count removes the rule; any other replaces the existing rule,
  // restarting its after and count.
  if (rule.action == ReplyAction::kNormal || rule.count == 0) {
    rules_.erase({server, op_code});
  } else {
    rules_[{server, op_code}] = rule;
  }
}

void RobotHost::ClearReplyRules() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

// Flags read by Publish and KeepAlive; GoDown clears all three.
void RobotHost::PauseStream(Stream stream, bool paused) {
  switch (stream) {
    case Stream::kStates:
      states_paused_ = paused;
      break;
    case Stream::kBasic:
      basic_paused_ = paused;
      break;
    case Stream::kExtra:
      extra_paused_ = paused;
      break;
  }
}

void RobotHost::StopStates(std::chrono::milliseconds duration) {
  states_faults_.Stop(Clock::now(), duration);
}

void RobotHost::BurstStates(std::chrono::milliseconds hold) {
  states_faults_.Burst(Clock::now(), hold);
}

std::vector<VyrRequestRecord> RobotHost::vyr_requests() const {
  std::lock_guard lock(mutex_);
  // Copied under mutex_, so the caller gets a fixed vector while new records keep arriving.
  return vyr_requests_.Snapshot();
}

std::vector<QelRequestRecord> RobotHost::qel_requests() const {
  std::lock_guard lock(mutex_);
  return qel_requests_.Snapshot();
}

std::vector<CommandRecord> RobotHost::commands() const {
  std::lock_guard lock(mutex_);
  return commands_.Snapshot();
}

RecordsDropped RobotHost::records_dropped() const {
  std::lock_guard lock(mutex_);
  return {vyr_requests_.dropped(), qel_requests_.dropped(), commands_.dropped()};
}

// The counts of dropped records are left to the rings' Clear.
void RobotHost::ClearRecords() {
  std::lock_guard lock(mutex_);
  vyr_requests_.Clear();
  qel_requests_.Clear();
  commands_.Clear();
}

}  // namespace korvo::sim
