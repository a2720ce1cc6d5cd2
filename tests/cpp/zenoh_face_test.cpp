// The zenoh C++ face over our bridge crate, against real zenoh on loopback: two sessions in one
// process (one listens on tcp/127.0.0.1:FREE_PORT, the other connects), never the default
// configuration.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "middleware/zenoh.hpp"
#include "rpc_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

constexpr auto kGenerous = 20s;  // never reached when things work

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// What the callbacks of one entity or query saw, shared with the zenoh threads.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Bytes> payloads;
  std::vector<std::string> keys;
  std::vector<std::string> encodings;
  std::vector<Bytes> errors;
  // Counts runs of the drop callback; for a query, the drop marks the end, after which no more
  // replies may come.
  int drops = 0;
  // Set when a reply arrives once a drop has already run; the query tests expect it to stay false.
  bool reply_after_drop = false;

  // The predicate is checked under the lock on entry and after each notify; the result is false
  // only if the timeout passes first, so callers can feed it to ASSERT or use it to decide whether
  // to retry.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::steady_clock::duration timeout = kGenerous) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  // Payload, key and encoding are pushed together, so the three vectors stay the same length and
  // index i describes the same sample.
  void OnSample(const zenoh::Sample& sample) {
    std::lock_guard lock(mutex);
    payloads.push_back(ToBytes(sample.get_payload()));
    keys.emplace_back(sample.get_keyexpr());
    encodings.emplace_back(sample.get_encoding());
    cv.notify_all();
  }
  // Ok replies fill the same three vectors as samples, while error replies keep only their payload
  // in errors, so the sizes of payloads and errors count each kind of reply separately.
  void OnReply(const zenoh::Reply& reply) {
    std::lock_guard lock(mutex);
    if (drops > 0) reply_after_drop = true;
    if (reply.is_ok()) {
      payloads.push_back(ToBytes(reply.get_ok().get_payload()));
      keys.emplace_back(reply.get_ok().get_keyexpr());
      encodings.emplace_back(reply.get_ok().get_encoding());
    } else {
      errors.push_back(ToBytes(reply.get_err().get_payload()));
    }
    cv.notify_all();
  }
  void OnDrop() {
    std::lock_guard lock(mutex);
    ++drops;
    cv.notify_all();
  }
};

// Issues a query and waits until it is over (its drop ran); returns what it saw.
std::shared_ptr<Recorder> GetAndWait(const zenoh::Session& session, const std::string& key,
                                     std::string_view parameters, const Bytes& payload,
                                     uint64_t timeout_ms = 5000) {
  // Held by shared_ptr and captured by value in both callbacks, so the recorder stays alive as
  // long as zenoh keeps the callbacks, even after this function returns.
  auto rec = std::make_shared<Recorder>();
  auto options = zenoh::GetOptions::create_default();
  options.payload = std::span<const uint8_t>(payload);
  // The queryable tests check that this encoding reaches the other side as "zenoh/serialized".
  options.encoding = zenoh::Encoding::Predefined::zenoh_serialized();
  // Once this many milliseconds pass with no final answer, the query delivers a "Timeout" error
  // reply and then drops, as the time-out test shows.
  options.timeout_ms = timeout_ms;
  session.get(
      zenoh::KeyExpr(key), parameters, [rec](const zenoh::Reply& r) { rec->OnReply(r); },
      [rec] { rec->OnDrop(); }, std::move(options));
  // Waiting for the drop rather than the first reply means every reply has already been recorded;
  // on a timeout this only records a failure and still returns what was seen.
  EXPECT_TRUE(rec->WaitFor([](Recorder& r) { return r.drops > 0; }));
  return rec;
}

// Retries a query until it gets a reply: right after connecting, a remote queryable may not be
// known yet, and a query then finishes at once with no reply.
std::shared_ptr<Recorder> GetUntilReplied(const zenoh::Session& session, const std::string& key,
                                          std::string_view parameters, const Bytes& payload) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  std::shared_ptr<Recorder> rec;
  do {
    rec = GetAndWait(session, key, parameters, payload);
    {
      std::lock_guard lock(rec->mutex);
      // Either an ok or an error reply ends the retries; an empty result means the remote
      // queryable was not yet known.
      if (!rec->payloads.empty() || !rec->errors.empty()) break;
    }
    // A short pause before the next attempt keeps the loop from spinning until the deadline.
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return rec;
}

// One listener and connector pair is opened per suite and shared by every test, so each test
// declares its own entities on keys of its own.
class ZenohFaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both configurations name this same port, one listening on it and the other connecting to it.
    port_ = korvo::test::FreeTcpPort();
    listener_ = std::make_unique<zenoh::Session>(
        zenoh::Session::open(zenoh::Config::from_str(korvo::test::ListenerConfig(port_))));
    connector_ = std::make_unique<zenoh::Session>(
        zenoh::Session::open(zenoh::Config::from_str(korvo::test::ConnectorConfig(port_))));
  }
  static void TearDownTestSuite() {
    // Closed explicitly, before main returns (zenoh must not run during process exit).
    if (connector_) connector_->close();
    if (listener_) listener_->close();
    connector_.reset();
    listener_.reset();
  }
  void SetUp() override {
    // If opening failed, the pointers stay null; this stops each test before it dereferences them.
    ASSERT_TRUE(listener_ && connector_) << "the loopback pair did not open";
  }
  // A key of its own for each test, so that tests cannot see each other's traffic.
  static std::string Key(const std::string& leaf) {
    // For example, leaf "data" in PublisherReachesSubscriberOfTheOtherSession gives
    // "korvo/test/face/PublisherReachesSubscriberOfTheOtherSession/data".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "korvo/test/face/" + std::string(info->name()) + "/" + leaf;
  }

  static inline int port_ = 0;
  static inline std::unique_ptr<zenoh::Session> listener_;
  static inline std::unique_ptr<zenoh::Session> connector_;
};

TEST_F(ZenohFaceTest, PublisherReachesSubscriberOfTheOtherSession) {
  auto rec = std::make_shared<Recorder>();
  const std::string key = Key("data");
  // The subscriber is on the connector and the publisher on the listener, so the sample has to
  // cross the TCP link.
  auto subscriber = connector_->declare_subscriber(
      zenoh::KeyExpr(key), [rec](const zenoh::Sample& s) { rec->OnSample(s); },
      [rec] { rec->OnDrop(); });

  auto options = zenoh::PublisherOptions::create_default();
  options.congestion_control = KORVO_CONGESTION_CONTROL_BLOCK;
  options.priority = KORVO_PRIORITY_DATA;
  options.reliability = KORVO_RELIABILITY_RELIABLE;
  auto publisher = listener_->declare_publisher(zenoh::KeyExpr(key), std::move(options));

  // The bytes cover 0x00, 0xff and both sides of 0x7f/0x80, so any sign or text handling of the
  // payload would change them.
  const Bytes sent = {0x00, 0x01, 0xfe, 0xff, 0x7f, 0x80};
  // The remote subscriber may not be known right after connecting: put until it receives.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  bool received = false;
  // Each pass puts again and waits 100 ms, so several samples may arrive; the checks below look
  // only at the first one.
  while (!received && std::chrono::steady_clock::now() < deadline) {
    auto put = zenoh::PutOptions::create_default();
    put.encoding = zenoh::Encoding::Predefined::zenoh_serialized();
    publisher.put(sent, std::move(put));
    received = rec->WaitFor([](Recorder& r) { return !r.payloads.empty(); }, 100ms);
  }
  ASSERT_TRUE(received);
  {
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->payloads.front(), sent);
    EXPECT_EQ(rec->keys.front(), key);
    EXPECT_EQ(rec->encodings.front(), "zenoh/serialized");
    // The drop callback must not run while the subscriber is alive.
    EXPECT_EQ(rec->drops, 0);
  }
  { auto gone = std::move(subscriber); }
  std::lock_guard lock(rec->mutex);
  EXPECT_EQ(rec->drops, 1);
}

TEST_F(ZenohFaceTest, PublisherWithRealTimeBestEffortOptionsPuts) {
  auto options = zenoh::PublisherOptions::create_default();
  options.congestion_control = KORVO_CONGESTION_CONTROL_DROP;
  options.priority = KORVO_PRIORITY_REAL_TIME;
  options.reliability = KORVO_RELIABILITY_BEST_EFFORT;
  options.is_express = true;
  // No subscriber exists; the test only checks that these options are accepted and that puts do
  // not throw.
  auto publisher = connector_->declare_publisher(zenoh::KeyExpr(Key("rt")), std::move(options));
  EXPECT_NO_THROW(publisher.put(ToBytes("x")));
  // An empty payload is a valid put.
  EXPECT_NO_THROW(publisher.put(std::span<const uint8_t>{}));
}

TEST_F(ZenohFaceTest, QueryAcrossSessionsReturnsTheRepliedBytes) {
  const std::string key = Key("rpc");
  // What the queryable on the listener saw, written on a zenoh thread and read after the reply.
  struct Seen {
    std::mutex mutex;
    std::optional<Bytes> payload;
    std::string keyexpr, parameters, encoding;
  };
  auto seen = std::make_shared<Seen>();
  auto queryable = listener_->declare_queryable(
      zenoh::KeyExpr(key),
      [seen](zenoh::Query& query) {
        {
          std::lock_guard lock(seen->mutex);
          // The payload and the encoding are optional on a query; an absent encoding is recorded
          // as "".
          if (auto p = query.get_payload()) seen->payload = ToBytes(*p);
          seen->keyexpr = query.get_keyexpr();
          seen->parameters = query.get_parameters();
          seen->encoding = query.get_encoding().value_or("");
        }
        Bytes answer = ToBytes(*query.get_payload());
        // The reply is the request with 0x42 appended, so {1, 2, 3} comes back as {1, 2, 3, 0x42}.
        answer.push_back(0x42);
        auto options = zenoh::ReplyOptions::create_default();
        options.encoding = zenoh::Encoding::Predefined::zenoh_serialized();
        query.reply(answer, std::move(options));
      },
      zenoh::closures::none);

  const Bytes request = {1, 2, 3};
  // The parameter string must reach the queryable unchanged.
  auto rec = GetUntilReplied(*connector_, key, "a=1;b=2", request);
  std::lock_guard lock(rec->mutex);
  ASSERT_EQ(rec->payloads.size(), 1u);
  EXPECT_EQ(rec->payloads.front(), (Bytes{1, 2, 3, 0x42}));
  EXPECT_EQ(rec->keys.front(), key);
  EXPECT_EQ(rec->encodings.front(), "zenoh/serialized");
  EXPECT_TRUE(rec->errors.empty());
  // Exactly one drop, and no reply after it, shows the query ended cleanly.
  EXPECT_EQ(rec->drops, 1);
  EXPECT_FALSE(rec->reply_after_drop);
  std::lock_guard seen_lock(seen->mutex);
  EXPECT_EQ(seen->payload, request);
  EXPECT_EQ(seen->keyexpr, key);
  EXPECT_EQ(seen->parameters, "a=1;b=2");
  EXPECT_EQ(seen->encoding, "zenoh/serialized");
}

// A large payload travels in fragments: both sides read it slice by slice without a copy, a
// share of it outlives the callback, and zenoh lets go of every lent buffer.
TEST_F(ZenohFaceTest, LargePayloadsAreLentAndReadInSlices) {
  const std::string key = Key("large");
  // Three million bytes, enough for the payload to travel in more than one slice.
  Bytes request(3'000'000);
  // The byte value is i * 7 truncated to 8 bits; for example, i = 37 gives 259, stored as 3, so
  // the content varies and its reverse differs from it.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 7);
  // Concatenates the slices in order, rebuilding the contiguous payload.
  const auto Join = [](const std::vector<std::span<const uint8_t>>& slices) {
    Bytes joined;
    for (const auto s : slices) joined.insert(joined.end(), s.begin(), s.end());
    return joined;
  };
  struct Seen {
    std::mutex mutex;
    std::size_t size = 0, slices = 0;
    bool slices_match = false, joined_match = false;
  };
  auto seen = std::make_shared<Seen>();
  auto queryable = listener_->declare_queryable(
      zenoh::KeyExpr(key),
      [&, seen](zenoh::Query& query) {
        // With no payload there is no view, and the handler returns without replying.
        const auto view = query.payload_view();
        if (!view) return;
        const auto slices = view->slices();
        {
          std::lock_guard lock(seen->mutex);
          seen->size = view->size();
          seen->slices = slices.size();
          // Both the sliced view and the copied payload must equal the request byte for byte.
          seen->slices_match = Join(slices) == request;
          seen->joined_match = ToBytes(*query.get_payload()) == request;
        }
        // The reply is the request reversed, so a reply that merely echoed the request would fail
        // the check.
        Bytes answer(request.rbegin(), request.rend());
        query.reply(std::move(answer));
      },
      zenoh::closures::none);

  // Lent to zenoh as shared ownership; the use_count check at the end shows whether zenoh let it
  // go.
  const auto shared = std::make_shared<const Bytes>(request);
  struct Got {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t slices = 0;
    // share() keeps the reply payload alive after the reply callback has returned.
    std::optional<zenoh::Bytes> kept;
    bool done = false;
  };
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  std::shared_ptr<Got> got;
  do {
    got = std::make_shared<Got>();
    auto options = zenoh::GetOptions::create_default();
    options.shared_payload = shared;
    options.timeout_ms = 10000;
    connector_->get(
        zenoh::KeyExpr(key), "",
        [got](const zenoh::Reply& r) {
          // Error replies are ignored, which leaves kept empty and makes the loop try again.
          if (!r.is_ok()) return;
          std::lock_guard lock(got->mutex);
          got->slices = r.get_ok().payload().slices().size();
          got->kept.emplace(r.get_ok().payload().share());
        },
        [got] {
          std::lock_guard lock(got->mutex);
          got->done = true;
          got->cv.notify_all();
        },
        std::move(options));
    std::unique_lock lock(got->mutex);
    ASSERT_TRUE(got->cv.wait_for(lock, kGenerous, [&] { return got->done; }));
    // A reply was kept, so the queryable was known; otherwise the query ended with no reply and is
    // retried.
    if (got->kept) break;
    lock.unlock();
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);

  std::lock_guard lock(got->mutex);
  ASSERT_TRUE(got->kept.has_value());
  // More than one slice shows the reply arrived fragmented and was not joined into one buffer.
  EXPECT_GT(got->slices, 1u);
  EXPECT_EQ(got->kept->size(), request.size());
  EXPECT_EQ(Join(got->kept->slices()), Bytes(request.rbegin(), request.rend()));
  {
    std::lock_guard seen_lock(seen->mutex);
    EXPECT_EQ(seen->size, request.size());
    EXPECT_GT(seen->slices, 1u);
    EXPECT_TRUE(seen->slices_match);
    EXPECT_TRUE(seen->joined_match);
  }
  // zenoh dropped its reference to the lent request once the query was over.
  EXPECT_EQ(shared.use_count(), 1);
}

// A lent buffer is released exactly once, after a put and after a put that fails.
TEST_F(ZenohFaceTest, LentBufferIsReleasedOnceOnEveryPath) {
  // Static storage, so the bytes outlive any zenoh thread that still holds them.
  static const uint8_t kBytes[] = {1, 2, 3, 4};
  std::atomic<int> released{0};
  // Builds a lent buffer whose release function increments the atomic passed as its context.
  const auto Lent = [&](const uint8_t* data, std::size_t len) {
    return ::korvo_lent_bytes_t{data, len, [](void* c) { ++*static_cast<std::atomic<int>*>(c); },
                                &released};
  };
  auto publisher = connector_->declare_publisher(zenoh::KeyExpr(Key("lent")));
  const zenoh::Encoding encoding = zenoh::Encoding::Predefined::zenoh_serialized();
  // Three successful puts, one failing put and one zero-length put should give five releases in
  // total.
  for (int i = 0; i < 3; ++i) publisher.put(Lent(kBytes, sizeof kBytes), encoding);
  // A null pointer with length 4 is refused with an exception, yet its buffer must still be
  // released.
  EXPECT_THROW(publisher.put(Lent(nullptr, 4), encoding), zenoh::ZException);
  EXPECT_NO_THROW(publisher.put(Lent(kBytes, 0), encoding));
  // zenoh may still hold the last buffers on its own threads for a moment.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  // Polls until the five expected releases have happened or the deadline passes.
  while (released < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // The extra wait gives a second release of any buffer time to show up as a count above 5.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(released, 5);
}

TEST_F(ZenohFaceTest, ErrorReplyArrivesAsAnError) {
  const std::string key = Key("rpc");
  // The queryable answers every query with an error reply whose payload is "refused".
  auto queryable = listener_->declare_queryable(
      zenoh::KeyExpr(key), [](zenoh::Query& query) { query.reply_err(ToBytes("refused")); },
      zenoh::closures::none);
  auto rec = GetUntilReplied(*connector_, key, "", {});
  std::lock_guard lock(rec->mutex);
  EXPECT_TRUE(rec->payloads.empty());
  ASSERT_EQ(rec->errors.size(), 1u);
  EXPECT_EQ(rec->errors.front(), ToBytes("refused"));
  EXPECT_EQ(rec->drops, 1);
}

TEST_F(ZenohFaceTest, QueryKeptBeyondTheCallbackIsRepliedFromAnotherThread) {
  const std::string key = Key("rpc");
  // Guards repliers, which the callback fills on a zenoh thread while the test thread later joins
  // them.
  std::mutex mutex;
  std::vector<std::thread> repliers;
  auto queryable = listener_->declare_queryable(
      zenoh::KeyExpr(key),
      [&](zenoh::Query& query) {
        std::lock_guard lock(mutex);
        // The query is moved into the thread, so the callback returns before any reply is sent.
        repliers.emplace_back([q = std::move(query)]() mutable {
          std::this_thread::sleep_for(50ms);
          q.reply(ToBytes("late"));
          q = zenoh::Query(nullptr);  // dropping it sends the final response
          std::this_thread::sleep_for(50ms);
        });
      },
      zenoh::closures::none);
  auto rec = GetUntilReplied(*connector_, key, "", {});
  {
    std::lock_guard lock(rec->mutex);
    ASSERT_EQ(rec->payloads.size(), 1u);
    EXPECT_EQ(rec->payloads.front(), ToBytes("late"));
    EXPECT_TRUE(rec->errors.empty());
  }
  // Every replier is joined before the test ends, so no thread outlives the vector.
  std::lock_guard lock(mutex);
  for (auto& t : repliers) t.join();
}

TEST_F(ZenohFaceTest, QueryWithoutQueryableFinishesWithoutReply) {
  // A time-out would show as a "Timeout" error reply: none must arrive.
  auto rec = GetAndWait(*connector_, Key("nobody"), "", ToBytes("?"), 5000);
  std::lock_guard lock(rec->mutex);
  EXPECT_EQ(rec->drops, 1);
  EXPECT_TRUE(rec->payloads.empty());
  EXPECT_TRUE(rec->errors.empty());
}

TEST_F(ZenohFaceTest, QueryTimeOutDeliversTimeoutErrorThenFinishes) {
  const std::string key = Key("slow");
  std::mutex mutex;
  std::vector<zenoh::Query> held;  // never answered while the query runs
  auto queryable = listener_->declare_queryable(
      zenoh::KeyExpr(key),
      [&](zenoh::Query& query) {
        std::lock_guard lock(mutex);
        // Moving each query into held keeps it unanswered, so the query can only end by timing
        // out.
        held.push_back(std::move(query));
      },
      zenoh::closures::none);
  // Until the queryable is known, the query finishes with no reply; then it times out.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  std::shared_ptr<Recorder> rec;
  do {
    // A 300 ms timeout keeps each try short; the loop ends once an error reply has arrived.
    rec = GetAndWait(*connector_, key, "", {}, 300);
  } while (rec->errors.empty() && std::chrono::steady_clock::now() < deadline);
  {
    std::lock_guard lock(rec->mutex);
    ASSERT_EQ(rec->errors.size(), 1u);
    EXPECT_EQ(rec->errors.front(), ToBytes("Timeout"));
    EXPECT_EQ(rec->drops, 1);
    EXPECT_FALSE(rec->reply_after_drop);
  }
  std::lock_guard lock(mutex);
  // Clearing drops the held queries under the lock, since the callback may still be pushing to
  // held.
  held.clear();
}

// Exceptions thrown in the query, drop and reply callbacks must stay inside them: the reply still
// arrives and the process goes on.
TEST_F(ZenohFaceTest, ExceptionInCallbackStaysInTheCallback) {
  const std::string key = Key("rpc");
  auto queryable = listener_->declare_queryable(
      zenoh::KeyExpr(key),
      [](zenoh::Query& query) {
        // The reply is sent before the throw, so one payload is still expected.
        query.reply(ToBytes("ok"));
        throw std::runtime_error("thrown inside a zenoh callback");
      },
      [] { throw std::runtime_error("thrown inside a drop callback"); });
  auto rec = std::make_shared<Recorder>();
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  do {
    rec = std::make_shared<Recorder>();
    connector_->get(
        zenoh::KeyExpr(key), "",
        [rec](const zenoh::Reply& r) {
          rec->OnReply(r);
          throw std::runtime_error("thrown inside a reply callback");
        },
        [rec] { rec->OnDrop(); });
    ASSERT_TRUE(rec->WaitFor([](Recorder& r) { return r.drops > 0; }));
  } while (rec->payloads.empty() && std::chrono::steady_clock::now() < deadline);
  std::lock_guard lock(rec->mutex);
  EXPECT_EQ(rec->payloads.size(), 1u);
}

TEST_F(ZenohFaceTest, OperationsOnClosedSessionThrowAfterTheirDropRan) {
  // A private session on its own port, so closing it leaves the shared pair untouched.
  const int port = korvo::test::FreeTcpPort();
  zenoh::Session session(zenoh::Config::from_str(korvo::test::ListenerConfig(port)));
  auto sub_rec = std::make_shared<Recorder>();
  auto subscriber = session.declare_subscriber(
      zenoh::KeyExpr(Key("x")), [sub_rec](const zenoh::Sample& s) { sub_rec->OnSample(s); },
      [sub_rec] { sub_rec->OnDrop(); });
  auto publisher = session.declare_publisher(zenoh::KeyExpr(Key("x")));
  // Closing the session ends the subscriber and makes every later operation fail.
  session.close();
  try {
    publisher.put(ToBytes("late"));
    ADD_FAILURE() << "put on a closed session did not throw";
  } catch (const zenoh::ZException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to perform put operation(Error code: "));
  }
  {
    std::lock_guard lock(sub_rec->mutex);
    EXPECT_EQ(sub_rec->drops, 1);  // closing the session released the subscriber's callbacks
  }
  int drops = 0;
  try {
    // The get must throw, and its drop callback must still run once; the count is checked after
    // the catch.
    session.get(
        zenoh::KeyExpr(Key("x")), "", [](const zenoh::Reply&) {}, [&] { ++drops; });
    ADD_FAILURE() << "get on a closed session did not throw";
  } catch (const zenoh::ZException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to perform get operation(Error code: "));
    EXPECT_LT(e.e, 0);
  }
  EXPECT_EQ(drops, 1);
  // The counter is reset before each operation, so each one must run its own drop exactly once.
  drops = 0;
  EXPECT_THROW(session.declare_subscriber(
                   zenoh::KeyExpr(Key("y")), [](const zenoh::Sample&) {}, [&] { ++drops; }),
               zenoh::ZException);
  EXPECT_EQ(drops, 1);
  drops = 0;
  EXPECT_THROW(session.declare_queryable(
                   zenoh::KeyExpr(Key("y")), [](zenoh::Query&) {}, [&] { ++drops; }),
               zenoh::ZException);
  EXPECT_EQ(drops, 1);
  EXPECT_NO_THROW(session.close());  // closing twice does nothing
  // The subscriber outlives the closed session; destroying it is harmless.
}

TEST_F(ZenohFaceTest, ListenerOnAPortInUseFailsToOpenAndLogsWhy) {
  // Collects the lines logged while it is in scope, to compare against the expected error.
  korvo::test::LogCapture log;
  try {
    // port_ is already held by listener_, so this second listener cannot open.
    zenoh::Session session(zenoh::Config::from_str(korvo::test::ListenerConfig(port_)));
    session.close();
    FAIL() << "a second listener on the same port opened";
  } catch (const zenoh::ZException& e) {
    // rfind at position 0 returns 0 only when what() begins with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open session(Error code: ", 0), 0u);
    ASSERT_FALSE(e.detail().empty());
    // zenoh's reason names the endpoint it could not listen on.
    EXPECT_THAT(e.detail(), ::testing::HasSubstr(std::to_string(port_)));
    // Exactly one log line is expected: the error carrying the same detail as the exception.
    EXPECT_EQ(log.lines(), std::vector<korvo::test::LogLine>{
                               korvo::test::Error("Failed to open session: " + e.detail())});
  }
}

// ---- configuration ---------------------------------------------------------------------------

bool AcceptsTcp(int port) {
  // Connects to the loopback port and reports whether the connect succeeded, that is, whether
  // something accepts there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

TEST(ZenohConfigTest, ZenohConfigNamingAValidFileIsUsedByDefault) {
  const int port = korvo::test::FreeTcpPort();
  // The file holds a listener configuration on a fresh port, so a session that uses it must accept
  // connections there.
  korvo::test::TempFile file(korvo::test::ListenerConfig(port));
  // Sets ZENOH_CONFIG for this scope only, so create_default reads the file.
  korvo::test::ScopedEnv env("ZENOH_CONFIG", file.path());
  zenoh::Session session(zenoh::Config::create_default());
  EXPECT_TRUE(AcceptsTcp(port));  // it listens where the file says
  session.close();
}

TEST(ZenohConfigTest, ConfigFromFileAcceptsJsonAndYaml) {
  korvo::test::TempFile json(R"({ "mode": "peer" })", ".json");
  // Both the .json and the .yaml extension are accepted as a configuration file.
  EXPECT_NO_THROW(zenoh::Config::from_file(json.path()));
  korvo::test::TempFile yaml("mode: peer\n", ".yaml");
  EXPECT_NO_THROW(zenoh::Config::from_file(yaml.path()));
}

struct BadFileCase {
  const char* name;
  std::optional<std::string> content;  // none: the file does not exist
  std::string suffix;
};

// Lets gtest print a case by its name.
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class ZenohConfigBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ZenohConfigBadFileTest, ZenohConfigNamingABadFileThrowsNamingTheFile) {
  const BadFileCase& c = GetParam();
  std::optional<korvo::test::TempFile> file;
  std::string path;
  if (c.content) {
    file.emplace(*c.content, c.suffix);
    path = file->path();
  } else {
    // A path under a directory that the test never creates, so the file cannot exist.
    path = (std::filesystem::temp_directory_path() / "korvo-test-missing" / ("cfg" + c.suffix))
               .string();
  }
  korvo::test::ScopedEnv env("ZENOH_CONFIG", path);
  try {
    zenoh::Config::create_default();
    FAIL() << "no exception for " << path;
  } catch (const zenoh::ZException& e) {
    // The error must name both the path and the variable that pointed to it.
    EXPECT_THAT(e.what(), HasSubstr(path));
    EXPECT_THAT(e.what(), HasSubstr("ZENOH_CONFIG"));
    EXPECT_LT(e.e, 0);
  }
  try {
    // Loading the same path directly must fail too, with its own message.
    zenoh::Config::from_file(path);
    FAIL() << "no exception for " << path;
  } catch (const zenoh::ZException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to create config from: " + path));
  }
}

// The cases cover a missing file, malformed text, an unknown key, an empty file and an unsupported
// extension; the last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZenohConfigBadFileTest,
    ::testing::Values(BadFileCase{"Missing", std::nullopt, ".json5"},
                      BadFileCase{"NotJson5", "{ mode: ", ".json5"},
                      BadFileCase{"UnknownKey", "{ no_such_key: 1 }", ".json5"},
                      BadFileCase{"Empty", "", ".json5"},
                      BadFileCase{"UnsupportedExtension", "{ mode: \"peer\" }", ".toml"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZenohConfigTest, EmptyZenohConfigMeansZenohDefault) {
  // An empty variable does not name a file; create_default must not throw.
  korvo::test::ScopedEnv env("ZENOH_CONFIG", "");
  EXPECT_NO_THROW(zenoh::Config::create_default());  // not opened: the default scouts
}

TEST(ZenohConfigTest, InvalidConfigTextThrows) {
  try {
    // "mode" is given a number, which is refused with KORVO_EPARSE.
    zenoh::Config::from_str("{ mode: 42 }");
    FAIL();
  } catch (const zenoh::ZException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to create config from string: "));
    EXPECT_EQ(e.e, KORVO_EPARSE);
  }
}

// ---- key expressions and the exception -------------------------------------------------------

TEST(ZenohKeyExprTest, KeyExpressionIsCanonized) {
  // Repeated "**" chunks collapse into one; a key already in canonical form is kept as written.
  EXPECT_EQ(zenoh::KeyExpr("korvo/**/**/rpc").as_string_view(), "korvo/**/rpc");
  EXPECT_EQ(zenoh::KeyExpr("korvo/vyr/SN1/rpc").as_string_view(), "korvo/vyr/SN1/rpc");
}

class ZenohInvalidKeyExprTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ZenohInvalidKeyExprTest, InvalidKeyExpressionThrows) {
  try {
    zenoh::KeyExpr key(GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const zenoh::ZException& e) {
    // The message is the invalid text followed by "(Error code: -1 )", and e.e must equal
    // KORVO_EINVAL.
    EXPECT_EQ(std::string(e.what()),
              "Failed to construct KeyExpr from: " + GetParam() + "(Error code: -1 )");
    EXPECT_EQ(e.e, KORVO_EINVAL);
  }
}

// The cases are empty text, '#', '?', an empty chunk, a leading slash and a trailing slash.
INSTANTIATE_TEST_SUITE_P(Cases, ZenohInvalidKeyExprTest,
                         ::testing::Values("", "korvo/vyr/SN#1", "korvo/vyr?x", "a//b", "/a",
                                           "a/"));

TEST(ZenohKeyExprTest, NonCanonicalTextWithoutAutocanonizeThrows) {
  // With autocanonize set to false, non-canonical text throws instead of being rewritten, while
  // canonical text is still accepted.
  EXPECT_THROW(zenoh::KeyExpr("a/**/**", false), zenoh::ZException);
  EXPECT_NO_THROW(zenoh::KeyExpr("a/**", false));
}

struct MessageCase {
  std::string text;
  int code;
  std::string what;
};

// Shows a case by the message it expects.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

class ZExceptionFormatTest : public ::testing::TestWithParam<MessageCase> {};

// The message is the text, then "(Error code: ", the code and " )"; for example, "x" with 0 gives
// "x(Error code: 0 )". Both e and error_code() must return the code.
TEST_P(ZExceptionFormatTest, MessageIsTextThenErrorCode) {
  const MessageCase& c = GetParam();
  const zenoh::ZException e(c.text, static_cast<zenoh::ZResult>(c.code));
  EXPECT_EQ(std::string(e.what()), c.what);
  EXPECT_EQ(e.e, c.code);
  EXPECT_EQ(e.error_code(), c.code);
}

// Besides negative codes, the cases include code 0, a positive code and empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZExceptionFormatTest,
    ::testing::Values(
        MessageCase{"Failed to open session", -128, "Failed to open session(Error code: -128 )"},
        MessageCase{"Incorrect sequence size", -7, "Incorrect sequence size(Error code: -7 )"},
        MessageCase{"Failed to perform put operation", -1,
                    "Failed to perform put operation(Error code: -1 )"},
        MessageCase{"x", 0, "x(Error code: 0 )"}, MessageCase{"", 2, "(Error code: 2 )"}));

}  // namespace
