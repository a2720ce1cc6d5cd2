/*
 * Wraps a C bridge over zenoh in move-only C++ types: configs, key expressions, byte payloads,
 * publishers, subscribers, queries, queryables and sessions each hold a bridge handle that their
 * destructor passes to the matching drop function and that a move hands over by nulling the
 * source. Callbacks go the other way: declare_subscriber, get and declare_queryable move the
 * caller's std::function objects into a heap Handler whose ownership passes to a C closure.
 * zenoh's threads then run that closure through CallSample, CallReply or CallQuery, and its drop
 * frees the handler. Negative bridge results become ZException through Check, carrying the
 * bridge's last error text. ThreadSanitizer annotations mark the orderings the bridge promises
 * around callbacks, and Lend gives payload buffers to the bridge without copying, with a release
 * function that frees them.
 */
#include "middleware/zenoh.hpp"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
// GCC reports ThreadSanitizer through __SANITIZE_THREAD__ and Clang through __has_feature; the
// nested #if keeps compilers without __has_feature from ever parsing that call.
#define KORVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVO_TSAN 1
#endif
#endif
#ifdef KORVO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zenoh {
namespace {

// ThreadSanitizer sees none of the synchronization inside zenoh (Rust, not instrumented). Our
// callbacks rely on three orderings that the bridge promises: whatever the declaring thread did
// before a declaration or a get happens before every call of its callback; every call happens
// before the closure's drop; and every call has returned when undeclaring its entity returns.
// These functions mark them; they compile to nothing outside ThreadSanitizer builds.
void HappensBefore([[maybe_unused]] const void* key) noexcept {
#ifdef KORVO_TSAN
  // Publishes everything this thread did so far under the address `key`; a later __tsan_acquire on
  // the same address orders it before what the acquiring thread does next. The const_cast only
  // satisfies the interface's signature: nothing is written through the pointer.
  __tsan_release(const_cast<void*>(key));
#endif
}

void HappensAfter([[maybe_unused]] const void* key) noexcept {
#ifdef KORVO_TSAN
  // Pairs with every earlier HappensBefore on the same key, from any thread.
  __tsan_acquire(const_cast<void*>(key));
#endif
}

// The key of "every call has returned" for the handler at `handler`. The closure's drop, which
// frees the handler, may still run on zenoh's thread after the undeclaration returned, so the
// key lives outside the handler: one of a few static slots, picked by the handler's address
// (entities that share a slot are only ordered more than zenoh orders them).
const void* ReturnedKey(const void* handler) noexcept {
  static char slots[64];
  // The shift drops the low bits that heap addresses share through alignment, so nearby handlers
  // land in different slots: a handler at 0x1000 gives 0x100 % 64 = 0, one at 0x1010 gives 0x101 %
  // 64 = 1, and one at 0x1400 gives 0x140 % 64 = 0 again, sharing slot 0 with the first.
  return &slots[(reinterpret_cast<std::uintptr_t>(handler) >> 4) % sizeof slots];
}

std::string LastError() {
  const char* text = ::korvo_zenoh_last_error();
  // A null text, when the bridge has no error to report, gives an empty detail string instead of
  // constructing std::string from nullptr.
  return text != nullptr ? std::string(text) : std::string();
}

// The message is built only on failure: a call on a hot path allocates nothing here.
void Check(ZResult code, const char* message) {
  // Only negative codes are failures; zero and positive results pass through silently.
  if (code < 0) throw ZException(message, code, LastError());
}

// For callers whose message must include runtime text, such as the key expression being parsed.
void Check(ZResult code, const std::string& message) {
  if (code < 0) throw ZException(message, code, LastError());
}

// A non-null pointer for an empty span: the bridge reads NULL with a length of 0 as "empty" too,
// but a query payload that is present must not be NULL.
const uint8_t* DataOf(std::span<const uint8_t> bytes) {
  static const uint8_t kEmpty = 0;
  // A default-constructed or empty span may return nullptr from data(); a non-empty one never
  // does, so its pointer passes through unchanged.
  return bytes.data() != nullptr ? bytes.data() : &kEmpty;
}

const char* EncodingOf(const std::optional<Encoding>& encoding) {
  // The pointer refers into the Encoding held by the caller's options object, which every caller
  // here keeps alive across the bridge call that reads it; no encoding gives nullptr.
  return encoding ? encoding->as_string().c_str() : nullptr;
}

// Callback state owned by a C closure; deleted by the closure's drop, which zenoh runs exactly
// once after the last call. No exception leaves a function that zenoh calls.
// `call` is also the key of the ordering from the declaration to each call, `drop` that of the
// ordering from each call to the drop: calls that zenoh may run concurrently stay unordered
// among themselves.
template <class Arg>
struct Handler {
  // Run once per sample, reply or query, on zenoh's thread.
  std::function<void(Arg)> call;
  // Optional user callback, run once from DropHandler just before the handler is freed.
  std::function<void()> drop;
};

// Runs a handler's callback on zenoh's thread within the orderings described above.
template <class Arg, class H>
void CallHandler(H& handler, Arg arg) noexcept {
  // Pairs with the HappensBefore in ReleaseToClosure, so the callback sees the handler fully built
  // and all state the declaring thread prepared.
  HappensAfter(&handler.call);
  // The function is noexcept, so an exception reaching its end would call std::terminate on
  // zenoh's thread; user exceptions are discarded here instead.
  try {
    handler.call(arg);
  } catch (...) {
  }
  // Each call releases both keys after it has finished with the handler, so neither the drop nor
  // the undeclaring thread can overlap it.
  HappensBefore(&handler.drop);
  HappensBefore(ReturnedKey(&handler));
}

// Takes back the ownership that ReleaseToClosure handed to the C closure.
template <class H>
void DropHandler(H* raw) noexcept {
  // Without this acquire, a handler that was never called would have no ordering from its own
  // construction to its deletion.
  HappensAfter(&raw->call);  // a drop without any call (a query that got no reply)
  HappensAfter(&raw->drop);
  // The unique_ptr frees the handler at the end of this function, after the user's drop callback
  // has run or thrown.
  const std::unique_ptr<H> handler(raw);
  try {
    if (handler->drop) handler->drop();
  } catch (...) {
  }
}

// Hands a new handler to a C closure, whose drop function frees it.
template <class H, class Call>
H* ReleaseToClosure(Call&& call, std::function<void()>&& drop) {
  // Built under a unique_ptr so that a throwing std::function move leaks nothing; release()
  // happens only once construction has succeeded, and from then on the raw pointer belongs to the
  // closure it is handed to.
  H* handler = std::make_unique<H>(H{std::forward<Call>(call), std::move(drop)}).release();
  // Released after the handler is complete, so every later call acquires both the handler's
  // construction and whatever the caller did before declaring.
  HappensBefore(&handler->call);
  return handler;
}

using SampleHandler = Handler<const Sample&>;
using ReplyHandler = Handler<const Reply&>;
using QueryHandler = Handler<Query&>;

void CallSample(const ::korvo_sample_view_t* view, void* context) noexcept {
  // The Sample is built on the stack for this one call and passed by const reference; the payload
  // view keeps both the contiguous pointer and the bridge's bytes object so the callback can pick
  // either form.
  const Sample sample(PayloadView(view->payload, view->payload_len, view->bytes),
                      {view->keyexpr, view->keyexpr_len}, {view->encoding, view->encoding_len},
                      view->kind);
  CallHandler<const Sample&>(*static_cast<SampleHandler*>(context), sample);
}

void DropSample(void* context) noexcept { DropHandler(static_cast<SampleHandler*>(context)); }

void CallReply(const ::korvo_reply_view_t* view, void* context) noexcept {
  const PayloadView payload(view->payload, view->payload_len, view->bytes);
  const std::string_view encoding(view->encoding, view->encoding_len);
  // A successful reply becomes a Sample of kind PUT with the reply's key expression; an error
  // reply carries only its payload and encoding.
  const Reply reply = view->is_ok ? Reply(Sample(payload, {view->keyexpr, view->keyexpr_len},
                                                 encoding, KORVO_SAMPLE_KIND_PUT))
                                  : Reply(ReplyError(payload, encoding));
  CallHandler<const Reply&>(*static_cast<ReplyHandler*>(context), reply);
}

void DropReply(void* context) noexcept { DropHandler(static_cast<ReplyHandler*>(context)); }

void CallQuery(::korvo_query_t* handle, void* context) noexcept {
  // Owned from here on: dropped at the end of this call unless the callback moved it out.
  Query query(handle);
  // Passed as a non-const reference so a callback can move the query out and reply to it later;
  // the moved-from local is left without a handle.
  CallHandler<Query&>(*static_cast<QueryHandler*>(context), query);
}

void DropQuery(void* context) noexcept { DropHandler(static_cast<QueryHandler*>(context)); }

template <class T>
T* Exchange(T*& handle) noexcept {
  // Moves use this so that the source object ends up holding nullptr and its destructor no longer
  // refers to the handle that moved.
  return std::exchange(handle, nullptr);
}

void DropSubscriber(::korvo_subscriber_t* handle, const void* handler) noexcept {
  // A null handle belongs to a moved-from object: there is nothing to undeclare and no callback to
  // wait for.
  if (handle == nullptr) return;
  ::korvo_subscriber_drop(handle);
  // The bridge promises that every call of the callback has returned once the drop returns;
  // acquiring that key orders those calls before whatever the owner destroys next.
  HappensAfter(ReturnedKey(handler));
}

void DropQueryable(::korvo_queryable_t* handle, const void* handler) noexcept {
  // Same ordering as DropSubscriber, for queryables.
  if (handle == nullptr) return;
  ::korvo_queryable_drop(handle);
  HappensAfter(ReturnedKey(handler));
}

}  // namespace

// ---- ZException ------------------------------------------------------------------------------

ZException::ZException(const std::string& message, ZResult err, std::string detail)
    : std::runtime_error(message + "(Error code: " + std::to_string(err) + " )"),
      e(err),
      detail_(std::move(detail)) {}

// Forwards to the bridge, which sets up zenoh's own logging from the environment.
void try_init_log_from_env() { ::korvo_zenoh_try_init_log_from_env(); }

// ---- Config ----------------------------------------------------------------------------------

Config Config::create_default() {
  // A set and non-empty ZENOH_CONFIG selects a configuration file; an unset or empty variable
  // selects the bridge's defaults.
  const char* path = std::getenv("ZENOH_CONFIG");
  ::korvo_config_t* handle = nullptr;
  if (path != nullptr && *path != '\0') {
    const ZResult code = ::korvo_config_from_file(&handle, path);
    if (code < 0) {
      // Read once, so the same text goes into both the message and the exception's detail field.
      const std::string detail = LastError();
      throw ZException(std::string("Failed to create default configuration from ZENOH_CONFIG file ")
                           .append(path)
                           .append(": ")
                           .append(detail),
                       code, detail);
    }
  } else {
    Check(::korvo_config_default(&handle), "Failed to create default configuration");
  }
  // The new Config owns the handle from here on and drops it in its destructor.
  return Config(handle);
}

Config Config::from_file(const std::string& path) {
  ::korvo_config_t* handle = nullptr;
  // The path is passed as a NUL-terminated C string, so it cannot contain embedded NUL bytes.
  const ZResult code = ::korvo_config_from_file(&handle, path.c_str());
  if (code < 0) {
    const std::string detail = LastError();
    throw ZException("Failed to create config from: " + path + ": " + detail, code, detail);
  }
  return Config(handle);
}

Config Config::from_str(const std::string& s) {
  ::korvo_config_t* handle = nullptr;
  // Passed with an explicit length, so the string need not be NUL-terminated for the bridge.
  const ZResult code = ::korvo_config_from_str(&handle, s.data(), s.size());
  if (code < 0) {
    const std::string detail = LastError();
    throw ZException("Failed to create config from string: " + detail, code, detail);
  }
  return Config(handle);
}

// The source is left without a handle, so only this object drops it.
Config::Config(Config&& other) noexcept : handle_(Exchange(other.handle_)) {}

Config& Config::operator=(Config&& other) noexcept {
  // The self-move guard matters: without it the handle would be dropped and then kept.
  if (this != &other) {
    ::korvo_config_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

// Runs for moved-from and taken configs too, with a null handle.
Config::~Config() { ::korvo_config_drop(handle_); }

::korvo_config_t* Config::take() noexcept { return Exchange(handle_); }

// ---- KeyExpr ---------------------------------------------------------------------------------

KeyExpr::KeyExpr(std::string_view key_expr, bool autocanonize) {
  const ZResult code =
      ::korvo_keyexpr_from_substr_autocanonize(&handle_, key_expr.data(), key_expr.size());
  // Without canonization the text must already be canonical: compare with the canonized form.
  if (code == KORVO_OK && !autocanonize && as_string_view() != key_expr) {
    ::korvo_keyexpr_drop(Exchange(handle_));
    // The handle was dropped just above because a constructor that throws never runs ~KeyExpr.
    throw ZException("Failed to construct KeyExpr from: " + std::string(key_expr), KORVO_EINVAL,
                     "not a canonical key expression");
  }
  // Any positive code counts as success here but skips the canonical check above, which runs only
  // for KORVO_OK.
  Check(code, "Failed to construct KeyExpr from: " + std::string(key_expr));
}

KeyExpr::KeyExpr(KeyExpr&& other) noexcept : handle_(Exchange(other.handle_)) {}

KeyExpr& KeyExpr::operator=(KeyExpr&& other) noexcept {
  // Same ownership rule as Config's move assignment.
  if (this != &other) {
    ::korvo_keyexpr_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

KeyExpr::~KeyExpr() { ::korvo_keyexpr_drop(handle_); }

std::string_view KeyExpr::as_string_view() const {
  // The returned view points into memory held by the handle and is valid only while this KeyExpr
  // keeps that handle.
  const char* data = nullptr;
  size_t len = 0;
  ::korvo_keyexpr_as_str(handle_, &data, &len);
  return {data, len};
}

// ---- Reply -----------------------------------------------------------------------------------

const Sample& Reply::get_ok() const {
  // The thrown exception has code -1 and an empty detail string.
  if (!is_ok_) throw ZException("Reply data sample was requested, but reply contains error", -1);
  return ok_;
}

const ReplyError& Reply::get_err() const {
  // Mirror of get_ok for the error side.
  if (is_ok_) throw ZException("Reply error was requested, but reply contains data sample", -1);
  return err_;
}

// ---- Bytes -----------------------------------------------------------------------------------

std::vector<std::span<const uint8_t>> SlicesOf(const ::korvo_bytes_t* bytes) {
  // Most payloads are one slice; a fragmented one says how many it has.
  std::vector<::korvo_slice_t> raw(4);
  // The bridge fills at most raw.size() entries and returns the total count; a payload of 6 slices
  // returns 6 on the first call, the vector grows to 6 and the second call fills all of them.
  std::size_t n = ::korvo_bytes_slices(bytes, raw.data(), raw.size());
  if (n > raw.size()) {
    raw.resize(n);
    n = ::korvo_bytes_slices(bytes, raw.data(), raw.size());
  }
  std::vector<std::span<const uint8_t>> slices;
  slices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Zero-length slices are skipped, so the result can have fewer than n entries and an empty
    // payload gives an empty vector.
    if (raw[i].len > 0) slices.emplace_back(raw[i].data, raw[i].len);
  }
  return slices;
}

// A Bytes takes its own handle through korvo_bytes_clone, so it outlives the borrowed one; a null
// pointer gives a Bytes with no handle.
Bytes::Bytes(const ::korvo_bytes_t* borrowed)
    : handle_(borrowed ? ::korvo_bytes_clone(borrowed) : nullptr) {}

Bytes::Bytes(Bytes&& other) noexcept : handle_(Exchange(other.handle_)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    ::korvo_bytes_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

// Drops the cloned handle, or a null one after a move.
Bytes::~Bytes() { ::korvo_bytes_drop(handle_); }

// Every span refers to memory held through this object's handle and is valid only while it lives.
std::vector<std::span<const uint8_t>> Bytes::slices() const { return SlicesOf(handle_); }

::korvo_lent_bytes_t Lend(std::vector<uint8_t>&& bytes) {
  using Owned = std::vector<uint8_t>;
  // The vector is moved onto the heap so that its data pointer stays fixed until the bridge calls
  // release.
  auto owned = std::make_unique<Owned>(std::move(bytes));
  // A lambda without captures converts to a plain function pointer, which is what the C struct
  // stores alongside the heap object as its context.
  const ::korvo_lent_bytes_t lent{
      owned->data(), owned->size(),
      [](void* context) { std::unique_ptr<Owned>(static_cast<Owned*>(context)).reset(); },
      owned.get()};
  // Ownership moves into `lent` only after it is fully built; from here the release call, made by
  // whoever receives `lent`, frees the vector.
  owned.release();
  return lent;
}

::korvo_lent_bytes_t Lend(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  using Shared = std::shared_ptr<const std::vector<uint8_t>>;
  // A heap copy of the shared_ptr keeps the vector alive until release, even after the caller
  // drops its own pointers; the bytes themselves are not copied.
  auto share = std::make_unique<Shared>(std::move(bytes));
  // Taken after the move, so it reads the vector through the heap copy.
  const auto& v = **share;
  const ::korvo_lent_bytes_t lent{
      v.data(), v.size(),
      [](void* context) { std::unique_ptr<Shared>(static_cast<Shared*>(context)).reset(); },
      share.get()};
  share.release();
  return lent;
}

std::span<const uint8_t> PayloadView::span() const {
  // When the payload is not split, the contiguous span is returned with no copy.
  if (!split()) return contiguous_;
  // Fragments are joined once and cached, so later calls return the same storage without copying
  // again.
  if (!joined_) {
    auto joined = std::make_shared<std::vector<uint8_t>>();
    // size_ is the payload's total length, so joining needs a single allocation.
    joined->reserve(size_);
    for (const auto s : SlicesOf(bytes_)) joined->insert(joined->end(), s.begin(), s.end());
    joined_ = std::move(joined);
  }
  return *joined_;
}

std::vector<std::span<const uint8_t>> PayloadView::slices() const {
  // With a bridge bytes object the slices come from the bridge; otherwise the one contiguous span
  // is returned, or nothing for an empty payload.
  if (bytes_ != nullptr) return SlicesOf(bytes_);
  if (contiguous_.empty()) return {};
  return {contiguous_};
}

Bytes PayloadView::share() const {
  // Sharing needs a bridge bytes object to clone; a view built only over contiguous memory has
  // none and throws.
  if (bytes_ != nullptr) return Bytes(bytes_);
  throw ZException("A payload without a bridge payload cannot be shared", KORVO_EINVAL);
}

// ---- Publisher -------------------------------------------------------------------------------

Publisher::Publisher(Publisher&& other) noexcept : handle_(Exchange(other.handle_)) {}

Publisher& Publisher::operator=(Publisher&& other) noexcept {
  // Same ownership rule as the other move assignments.
  if (this != &other) {
    ::korvo_publisher_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Publisher::~Publisher() { ::korvo_publisher_drop(handle_); }

void Publisher::put(std::span<const uint8_t> payload, PutOptions&& options) const {
  // No encoding in the options passes nullptr for the encoding.
  Check(
      ::korvo_publisher_put(handle_, payload.data(), payload.size(), EncodingOf(options.encoding)),
      "Failed to perform put operation");
}

void Publisher::put(std::span<const uint8_t> payload, const Encoding& encoding) const {
  Check(
      ::korvo_publisher_put(handle_, payload.data(), payload.size(), encoding.as_string().c_str()),
      "Failed to perform put operation");
}

void Publisher::put(const ::korvo_lent_bytes_t& payload, const Encoding& encoding) const {
  // The lent buffer's release function, carried inside `payload`, frees it; the bytes are not
  // copied on this side.
  Check(::korvo_publisher_put_lent(handle_, payload, encoding.as_string().c_str()),
        "Failed to perform put operation");
}

void Publisher::put(const ::korvo_lent_bytes_t& payload) const {
  // Lent put without an encoding.
  Check(::korvo_publisher_put_lent(handle_, payload, nullptr), "Failed to perform put operation");
}

// ---- Subscriber ------------------------------------------------------------------------------

Subscriber<void>::Subscriber(Subscriber&& other) noexcept
    : handle_(Exchange(other.handle_)), handler_(std::exchange(other.handler_, nullptr)) {}

Subscriber<void>& Subscriber<void>::operator=(Subscriber&& other) noexcept {
  if (this != &other) {
    // The current subscriber is undeclared, and its callbacks awaited, before this object takes
    // the other's.
    DropSubscriber(handle_, handler_);
    handle_ = Exchange(other.handle_);
    handler_ = std::exchange(other.handler_, nullptr);
  }
  return *this;
}

// Blocks until every callback call has returned, as the bridge promises; the handler itself may be
// freed later by the closure's drop.
Subscriber<void>::~Subscriber() { DropSubscriber(handle_, handler_); }

// ---- Query -----------------------------------------------------------------------------------

Query::Query(Query&& other) noexcept : handle_(Exchange(other.handle_)) {}

Query& Query::operator=(Query&& other) noexcept {
  // Same ownership rule as the other move assignments.
  if (this != &other) {
    ::korvo_query_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

// Called at the end of CallQuery for a query the callback did not move out, and wherever a
// moved-out query ends up.
Query::~Query() { ::korvo_query_drop(handle_); }

std::string_view Query::get_keyexpr() const {
  const char* data = nullptr;
  size_t len = 0;
  ::korvo_query_keyexpr(handle_, &data, &len);
  // Points into memory held by the query handle and is valid only while this Query keeps it.
  return {data, len};
}

std::string_view Query::get_parameters() const {
  const char* data = nullptr;
  size_t len = 0;
  ::korvo_query_parameters(handle_, &data, &len);
  return {data, len};
}

std::optional<std::span<const uint8_t>> Query::get_payload() const {
  const uint8_t* data = nullptr;
  size_t len = 0;
  // A false result means the query carries no payload at all, which the nullopt keeps apart from a
  // present but empty payload.
  if (!::korvo_query_payload(handle_, &data, &len)) return std::nullopt;
  return std::span<const uint8_t>(data, len);
}

std::optional<PayloadView> Query::payload_view() const {
  const ::korvo_bytes_t* bytes = ::korvo_query_payload_bytes(handle_);
  if (bytes == nullptr) return std::nullopt;
  const auto slices = SlicesOf(bytes);
  // Only a payload of exactly one non-empty slice gets a contiguous pointer; three slices, or
  // none, give nullptr and the view joins them when span() is asked for.
  const uint8_t* data = slices.size() == 1 ? slices[0].data() : nullptr;
  // The length comes from the bridge's own count, so it is correct even when no contiguous pointer
  // exists.
  return PayloadView(data, ::korvo_bytes_len(bytes), bytes);
}

std::optional<std::string_view> Query::get_encoding() const {
  const char* data = nullptr;
  size_t len = 0;
  // Same absent-versus-empty distinction as get_payload.
  if (!::korvo_query_encoding(handle_, &data, &len)) return std::nullopt;
  return std::string_view(data, len);
}

void Query::reply(const KeyExpr& key_expr, std::span<const uint8_t> payload,
                  ReplyOptions&& options) const {
  // Replies with an explicit key expression; the overloads below pass nullptr for it.
  Check(::korvo_query_reply(handle_, key_expr.handle(), payload.data(), payload.size(),
                            EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply(std::span<const uint8_t> payload, ReplyOptions&& options) const {
  Check(::korvo_query_reply(handle_, nullptr, payload.data(), payload.size(),
                            EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply(std::vector<uint8_t>&& payload, ReplyOptions&& options) const {
  // The vector is lent rather than copied; its release function frees it.
  Check(::korvo_query_reply_lent(handle_, nullptr, Lend(std::move(payload)),
                                 EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply(std::shared_ptr<const std::vector<uint8_t>> payload,
                  ReplyOptions&& options) const {
  // Lends a shared buffer, so one buffer can be handed to several replies without copying.
  Check(::korvo_query_reply_lent(handle_, nullptr, Lend(std::move(payload)),
                                 EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply_err(std::span<const uint8_t> payload, ReplyErrOptions&& options) const {
  // Sends an error reply instead of a sample.
  Check(::korvo_query_reply_err(handle_, payload.data(), payload.size(),
                                EncodingOf(options.encoding)),
        "Failed to send reply error");
}

// ---- Queryable -------------------------------------------------------------------------------

Queryable<void>::Queryable(Queryable&& other) noexcept
    : handle_(Exchange(other.handle_)), handler_(std::exchange(other.handler_, nullptr)) {}

Queryable<void>& Queryable<void>::operator=(Queryable&& other) noexcept {
  if (this != &other) {
    // The current queryable is undeclared, and its callbacks awaited, before this object takes the
    // other's.
    DropQueryable(handle_, handler_);
    handle_ = Exchange(other.handle_);
    handler_ = std::exchange(other.handler_, nullptr);
  }
  return *this;
}

// Blocks until every query callback has returned, as with Subscriber.
Queryable<void>::~Queryable() { DropQueryable(handle_, handler_); }

// ---- Session ---------------------------------------------------------------------------------

Session::Session(Config&& config, SessionOptions&&) {
  // zenoh's own log output, when RUST_LOG asks for it (installed once per process).
  try_init_log_from_env();
  // take() leaves the Config without a handle, so its destructor does not drop the handle passed
  // here.
  const ZResult code = ::korvo_session_open(&handle_, config.take());
  if (code < 0) {
    // The exception's text is fixed; zenoh's reason (a port in use, an endpoint it cannot
    // parse) goes to the log, where a user looks first.
    const std::string detail = LastError();
    // Logged before throwing, so the reason is recorded even when a caller catches the exception
    // and prints nothing.
    spdlog::error("Failed to open session: {}", detail);
    throw ZException("Failed to open session", code, detail);
  }
}

Session Session::open(Config&& config, SessionOptions&& options) {
  // Constructs the session directly; a failed open throws from the constructor.
  return Session(std::move(config), std::move(options));
}

Session::Session(Session&& other) noexcept : handle_(Exchange(other.handle_)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    ::korvo_session_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Session::~Session() { ::korvo_session_drop(handle_); }

// Unlike the destructor, close reports failure by throwing, and the handle stays owned until
// destruction.
void Session::close() { Check(::korvo_session_close(handle_), "Failed to close the session"); }

Publisher Session::declare_publisher(const KeyExpr& key_expr, PublisherOptions&& options) const {
  ::korvo_publisher_options_t c_options;
  ::korvo_publisher_options_default(&c_options);
  c_options.congestion_control = options.congestion_control;
  c_options.priority = options.priority;
  c_options.is_express = options.is_express;
  c_options.reliability = options.reliability;
  c_options.allowed_destination = options.allowed_destination;
  // Points into `options`, which lives until this function returns and so across the declaration
  // call.
  c_options.encoding = EncodingOf(options.encoding);
  ::korvo_publisher_t* handle = nullptr;
  Check(::korvo_declare_publisher(handle_, &handle, key_expr.handle(), &c_options),
        "Failed to declare Publisher");
  // The Publisher owns the new handle and drops it in its destructor.
  return Publisher(handle);
}

Subscriber<void> Session::declare_subscriber(const KeyExpr& key_expr,
                                             std::function<void(const Sample&)> on_sample,
                                             std::function<void()> on_drop,
                                             SubscriberOptions&& options) const {
  ::korvo_subscriber_options_t c_options;
  ::korvo_subscriber_options_default(&c_options);
  c_options.allowed_origin = options.allowed_origin;
  // From here on the closure owns the handler: the bridge's drop deletes it, also on failure.
  auto* handler = ReleaseToClosure<SampleHandler>(std::move(on_sample), std::move(on_drop));
  ::korvo_subscriber_t* handle = nullptr;
  // The C closure is given as {context, call, drop}; the bridge passes the handler as context to
  // both functions.
  Check(::korvo_declare_subscriber(handle_, &handle, key_expr.handle(),
                                   {handler, &CallSample, &DropSample}, &c_options),
        "Failed to declare Subscriber");
  // The Subscriber keeps the handler pointer only as the key waited on at undeclaration; it never
  // frees it.
  return Subscriber<void>(handle, handler);
}

void Session::get(const KeyExpr& key_expr, std::string_view parameters,
                  std::function<void(const Reply&)> on_reply, std::function<void()> on_drop,
                  GetOptions&& options) const {
  ::korvo_get_options_t c_options;
  ::korvo_get_options_default(&c_options);
  c_options.target = options.target;
  c_options.consolidation = options.consolidation.mode;
  c_options.congestion_control = options.congestion_control;
  c_options.priority = options.priority;
  c_options.is_express = options.is_express;
  c_options.allowed_destination = options.allowed_destination;
  c_options.timeout_ms = options.timeout_ms;
  // A shared payload wins over a plain one when both are set, and the encoding is sent only
  // together with a payload.
  if (options.shared_payload) {
    const auto lent = Lend(std::move(options.shared_payload));
    c_options.payload = lent.data;
    c_options.payload_len = lent.len;
    c_options.payload_release = lent.release;
    c_options.payload_context = lent.context;
    c_options.encoding = EncodingOf(options.encoding);
  } else if (options.payload) {
    // A present but empty payload with a null data pointer is sent as &kEmpty with a length of 0,
    // so it still counts as present.
    c_options.payload = DataOf(*options.payload);
    c_options.payload_len = options.payload->size();
    c_options.encoding = EncodingOf(options.encoding);
  }
  // No returned object keeps this pointer: only the closure's drop frees the handler, and each
  // reply reaches on_reply through CallReply.
  auto* handler = ReleaseToClosure<ReplyHandler>(std::move(on_reply), std::move(on_drop));
  // The parameters go by pointer and length, so they need no NUL terminator.
  Check(::korvo_get(handle_, key_expr.handle(), parameters.data(), parameters.size(),
                    {handler, &CallReply, &DropReply}, &c_options),
        "Failed to perform get operation");
}

Queryable<void> Session::declare_queryable(const KeyExpr& key_expr,
                                           std::function<void(Query&)> on_query,
                                           std::function<void()> on_drop,
                                           QueryableOptions&& options) const {
  ::korvo_queryable_options_t c_options;
  ::korvo_queryable_options_default(&c_options);
  // Defaults first, then the two options this wrapper exposes.
  c_options.complete = options.complete;
  c_options.allowed_origin = options.allowed_origin;
  auto* handler = ReleaseToClosure<QueryHandler>(std::move(on_query), std::move(on_drop));
  ::korvo_queryable_t* handle = nullptr;
  // Each query reaches on_query through CallQuery, which owns the query handle for the call.
  Check(::korvo_declare_queryable(handle_, &handle, key_expr.handle(),
                                  {handler, &CallQuery, &DropQuery}, &c_options),
        "Failed to declare Queryable");
  // As with Subscriber, the handler pointer is kept only as the key waited on when the queryable
  // is dropped.
  return Queryable<void>(handle, handler);
}

}  // namespace zenoh
