// Queries of our zenoh face: gets and their replies, queryables and the queries they answer.
#include "middleware/zenoh.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "middleware/zenoh_bridge_calls.hpp"
#include "middleware/zenoh_closures.hpp"

namespace zenoh {
namespace {

// A non-null pointer for an empty span: the bridge reads NULL with a length of 0 as "empty" too,
// but a query payload that is present must not be NULL.
const uint8_t* DataOf(std::span<const uint8_t> bytes) {
  // A static gives an address that stays valid after the call returns; the byte is never read past
  // length 0.
  static const uint8_t kEmpty = 0;
  // A non-empty span already has a non-null pointer and is passed through unchanged.
  return bytes.data() != nullptr ? bytes.data() : &kEmpty;
}

using ReplyHandler = Handler<const Reply&>;
using QueryHandler = Handler<Query&>;

// is_ok decides what the reply holds: either a Sample of kind PUT with the key expression, or a
// ReplyError. Both are built from the same payload and encoding.
void CallReply(const ::korvo_reply_view_t* view, void* context) noexcept {
  const PayloadView payload(view->payload, view->payload_len, view->bytes);
  const std::string_view encoding(view->encoding, view->encoding_len);
  const Reply reply = view->is_ok ? Reply(Sample(payload, {view->keyexpr, view->keyexpr_len},
                                                 encoding, KORVO_SAMPLE_KIND_PUT))
                                  : Reply(ReplyError(payload, encoding));
  CallHandler<const Reply&>(*static_cast<ReplyHandler*>(context), reply);
}

// The bridge's drop callback deletes the reply handler that get() released to the closure.
void DropReply(void* context) noexcept { DropHandler(static_cast<ReplyHandler*>(context)); }

void CallQuery(::korvo_query_t* handle, void* context) noexcept {
  // Owned from here on: dropped at the end of this call unless the callback moved it out.
  Query query(handle);
  // The handler gets a mutable Query&, so it can move the query out and reply after this callback
  // returns.
  CallHandler<Query&>(*static_cast<QueryHandler*>(context), query);
}

void DropQuery(void* context) noexcept { DropHandler(static_cast<QueryHandler*>(context)); }

void DropQueryable(::korvo_queryable_t* handle, const void* handler) noexcept {
  // Same order as for subscribers: a null handle skips everything, and otherwise the queryable is
  // dropped before HappensAfter.
  if (handle == nullptr) return;
  ::korvo_queryable_drop(handle);
  HappensAfter(ReturnedKey(handler));
}

}  // namespace

// ---- Reply -----------------------------------------------------------------------------------

const Sample& Reply::get_ok() const {
  // Uses -1 as the code for asking the wrong side of a reply.
  if (!is_ok_) throw ZException("Reply data sample was requested, but reply contains error", -1);
  return ok_;
}

const ReplyError& Reply::get_err() const {
  // Like get_ok: asking for the error of a data reply throws instead of returning err_.
  if (is_ok_) throw ZException("Reply error was requested, but reply contains data sample", -1);
  return err_;
}

// ---- Query -----------------------------------------------------------------------------------

Query::Query(Query&& other) noexcept : handle_(Exchange(other.handle_)) {}

Query& Query::operator=(Query&& other) noexcept {
  // The self-move guard keeps the query handle from being dropped and then reused.
  if (this != &other) {
    ::korvo_query_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Query::~Query() { ::korvo_query_drop(handle_); }

std::string_view Query::get_keyexpr() const {
  // data and len start as null and zero, so a bridge that writes nothing gives an empty view.
  const char* data = nullptr;
  size_t len = 0;
  ::korvo_query_keyexpr(handle_, &data, &len);
  return {data, len};
}

std::string_view Query::get_parameters() const {
  // Filled the same way as get_keyexpr, so nothing written means an empty view.
  const char* data = nullptr;
  size_t len = 0;
  ::korvo_query_parameters(handle_, &data, &len);
  return {data, len};
}

std::optional<std::span<const uint8_t>> Query::get_payload() const {
  const uint8_t* data = nullptr;
  size_t len = 0;
  // The bridge's result tells whether there is a payload at all. A present but empty payload gives
  // an engaged empty span, not nullopt.
  if (!::korvo_query_payload(handle_, &data, &len)) return std::nullopt;
  return std::span<const uint8_t>(data, len);
}

std::optional<PayloadView> Query::payload_view() const {
  // A null bytes handle means the query carries no payload.
  const ::korvo_bytes_t* bytes = ::korvo_query_payload_bytes(handle_);
  if (bytes == nullptr) return std::nullopt;
  const auto slices = SlicesOf(bytes);
  // The payload counts as contiguous only with exactly one non-empty slice. For example, slices of
  // 3 and 5 bytes give null data and a length of 8, so span() joins them on demand; an empty
  // payload gives null data and a length of 0.
  const uint8_t* data = slices.size() == 1 ? slices[0].data() : nullptr;
  return PayloadView(data, ::korvo_bytes_len(bytes), bytes);
}

std::optional<std::string_view> Query::get_encoding() const {
  const char* data = nullptr;
  size_t len = 0;
  // As with the payload, the bool result separates an absent encoding from an empty one.
  if (!::korvo_query_encoding(handle_, &data, &len)) return std::nullopt;
  return std::string_view(data, len);
}

void Query::reply(const KeyExpr& key_expr, std::span<const uint8_t> payload,
                  ReplyOptions&& options) const {
  // This overload names the reply's key expression; the others pass nullptr.
  Check(::korvo_query_reply(handle_, key_expr.handle(), payload.data(), payload.size(),
                            EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply(std::span<const uint8_t> payload, ReplyOptions&& options) const {
  // Passes no key expression, and the payload span is read during this call only.
  Check(::korvo_query_reply(handle_, nullptr, payload.data(), payload.size(),
                            EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply(std::vector<uint8_t>&& payload, ReplyOptions&& options) const {
  // The vector is moved into a lent buffer, so the bridge frees it through Lend's release callback
  // and this code makes no copy.
  Check(::korvo_query_reply_lent(handle_, nullptr, Lend(std::move(payload)),
                                 EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply(std::shared_ptr<const std::vector<uint8_t>> payload,
                  ReplyOptions&& options) const {
  // Only one share of the vector is handed over; the caller's other shares stay valid.
  Check(::korvo_query_reply_lent(handle_, nullptr, Lend(std::move(payload)),
                                 EncodingOf(options.encoding)),
        "Failed to send reply");
}

void Query::reply_err(std::span<const uint8_t> payload, ReplyErrOptions&& options) const {
  // An error reply has no key expression, only a payload and an encoding.
  Check(::korvo_query_reply_err(handle_, payload.data(), payload.size(),
                                EncodingOf(options.encoding)),
        "Failed to send reply error");
}

// ---- Queryable -------------------------------------------------------------------------------

Queryable<void>::Queryable(Queryable&& other) noexcept
    : handle_(Exchange(other.handle_)), handler_(std::exchange(other.handler_, nullptr)) {}

Queryable<void>& Queryable<void>::operator=(Queryable&& other) noexcept {
  if (this != &other) {
    // The current queryable is dropped, and its handler waited on, before other's handle and
    // handler are taken.
    DropQueryable(handle_, handler_);
    handle_ = Exchange(other.handle_);
    // Nulling other's handler leaves its destructor nothing of this object's to use.
    handler_ = std::exchange(other.handler_, nullptr);
  }
  return *this;
}

Queryable<void>::~Queryable() { DropQueryable(handle_, handler_); }

void Session::get(const KeyExpr& key_expr, std::string_view parameters,
                  std::function<void(const Reply&)> on_reply, std::function<void()> on_drop,
                  GetOptions&& options) const {
  ::korvo_get_options_t c_options;
  ::korvo_get_options_default(&c_options);
  // The bridge defaults are loaded first, so any field not copied here keeps its default value.
  c_options.target = options.target;
  c_options.consolidation = options.consolidation.mode;
  c_options.congestion_control = options.congestion_control;
  c_options.priority = options.priority;
  c_options.is_express = options.is_express;
  c_options.allowed_destination = options.allowed_destination;
  c_options.timeout_ms = options.timeout_ms;
  // shared_payload wins over payload when both are set. The encoding is set only when one of them
  // is present.
  if (options.shared_payload) {
    // The lent buffer is split into the bridge's four fields; release and context travel with it,
    // so the bridge can free the share.
    const auto lent = Lend(std::move(options.shared_payload));
    c_options.payload = lent.data;
    c_options.payload_len = lent.len;
    c_options.payload_release = lent.release;
    c_options.payload_context = lent.context;
    c_options.encoding = EncodingOf(options.encoding);
  } else if (options.payload) {
    // DataOf gives a non-null pointer even for an empty payload, so a present but empty payload is
    // not read as absent.
    c_options.payload = DataOf(*options.payload);
    c_options.payload_len = options.payload->size();
    c_options.encoding = EncodingOf(options.encoding);
  }
  // The reply handler goes to the closure before the get starts; CallReply runs for each reply and
  // DropReply at the end.
  auto* handler = ReleaseToClosure<ReplyHandler>(std::move(on_reply), std::move(on_drop));
  // Passing the size along means the parameters do not need a terminating NUL.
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
  // Only complete and allowed_origin are copied; every other field keeps the bridge default.
  c_options.complete = options.complete;
  c_options.allowed_origin = options.allowed_origin;
  auto* handler = ReleaseToClosure<QueryHandler>(std::move(on_query), std::move(on_drop));
  ::korvo_queryable_t* handle = nullptr;
  // The handler is released to the closure before declaring; CallQuery then takes ownership of
  // each query the bridge hands it.
  Check(::korvo_declare_queryable(handle_, &handle, key_expr.handle(),
                                  {handler, &CallQuery, &DropQuery}, &c_options),
        "Failed to declare Queryable");
  // The Queryable keeps the handler pointer so that DropQueryable can find its key after dropping
  // the handle.
  return Queryable<void>(handle, handler);
}

}  // namespace zenoh
