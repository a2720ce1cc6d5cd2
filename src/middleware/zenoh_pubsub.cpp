// Publishers and subscribers of our zenoh face, and their declaration on a session.
#include "middleware/zenoh.hpp"

#include <utility>

#include "middleware/zenoh_bridge_calls.hpp"
#include "middleware/zenoh_closures.hpp"

namespace zenoh {
namespace {

using SampleHandler = Handler<const Sample&>;

// Called by the bridge for each sample. The Sample wraps the view's pointers and lengths, and the
// PayloadView keeps both the contiguous pointer and the bytes handle, so share() and slices() can
// still use the bridge payload.
void CallSample(const ::korvo_sample_view_t* view, void* context) noexcept {
  const Sample sample(PayloadView(view->payload, view->payload_len, view->bytes),
                      {view->keyexpr, view->keyexpr_len}, {view->encoding, view->encoding_len},
                      view->kind);
  CallHandler<const Sample&>(*static_cast<SampleHandler*>(context), sample);
}

// The bridge's drop callback is where the handler given to ReleaseToClosure is deleted.
void DropSample(void* context) noexcept { DropHandler(static_cast<SampleHandler*>(context)); }

void DropSubscriber(::korvo_subscriber_t* handle, const void* handler) noexcept {
  // A null handle means a moved-from or undeclared subscriber: there is nothing to drop and
  // nothing to wait for.
  if (handle == nullptr) return;
  ::korvo_subscriber_drop(handle);
  // Called only after the subscriber is dropped, with the key of the handler it was declared with.
  HappensAfter(ReturnedKey(handler));
}

}  // namespace

// ---- Publisher -------------------------------------------------------------------------------

Publisher::Publisher(Publisher&& other) noexcept : handle_(Exchange(other.handle_)) {}

Publisher& Publisher::operator=(Publisher&& other) noexcept {
  // Without the self-move guard, the handle would be dropped and then taken back.
  if (this != &other) {
    ::korvo_publisher_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Publisher::~Publisher() { ::korvo_publisher_drop(handle_); }

void Publisher::put(std::span<const uint8_t> payload, PutOptions&& options) const {
  // The encoding comes from the options through EncodingOf, and a failing code goes through Check
  // with the message below.
  Check(
      ::korvo_publisher_put(handle_, payload.data(), payload.size(), EncodingOf(options.encoding)),
      "Failed to perform put operation");
}

void Publisher::put(std::span<const uint8_t> payload, const Encoding& encoding) const {
  // The c_str() temporary lives until the end of the full expression, so it outlasts the bridge
  // call.
  Check(
      ::korvo_publisher_put(handle_, payload.data(), payload.size(), encoding.as_string().c_str()),
      "Failed to perform put operation");
}

void Publisher::put(const ::korvo_lent_bytes_t& payload, const Encoding& encoding) const {
  // A lent payload carries its own release callback, so the bridge frees the buffer and this call
  // makes no copy.
  Check(::korvo_publisher_put_lent(handle_, payload, encoding.as_string().c_str()),
        "Failed to perform put operation");
}

void Publisher::put(const ::korvo_lent_bytes_t& payload) const {
  // Passing nullptr sends the payload with no encoding string.
  Check(::korvo_publisher_put_lent(handle_, payload, nullptr), "Failed to perform put operation");
}

// ---- Subscriber ------------------------------------------------------------------------------

Subscriber<void>::Subscriber(Subscriber&& other) noexcept
    : handle_(Exchange(other.handle_)), handler_(std::exchange(other.handler_, nullptr)) {}

Subscriber<void>& Subscriber<void>::operator=(Subscriber&& other) noexcept {
  if (this != &other) {
    // The current subscriber is dropped, and its handler waited on, before other's handle and
    // handler are taken.
    DropSubscriber(handle_, handler_);
    handle_ = Exchange(other.handle_);
    // other's handler becomes null, so its destructor cannot use the handler that now belongs to
    // this object.
    handler_ = std::exchange(other.handler_, nullptr);
  }
  return *this;
}

Subscriber<void>::~Subscriber() { DropSubscriber(handle_, handler_); }

Publisher Session::declare_publisher(const KeyExpr& key_expr, PublisherOptions&& options) const {
  ::korvo_publisher_options_t c_options;
  ::korvo_publisher_options_default(&c_options);
  // The bridge defaults are loaded first, so any option not copied here keeps its default.
  c_options.congestion_control = options.congestion_control;
  c_options.priority = options.priority;
  c_options.is_express = options.is_express;
  c_options.reliability = options.reliability;
  c_options.allowed_destination = options.allowed_destination;
  c_options.encoding = EncodingOf(options.encoding);
  ::korvo_publisher_t* handle = nullptr;
  // On failure, Check handles the code before any Publisher is built; the handle is wrapped only
  // after success.
  Check(::korvo_declare_publisher(handle_, &handle, key_expr.handle(), &c_options),
        "Failed to declare Publisher");
  return Publisher(handle);
}

Subscriber<void> Session::declare_subscriber(const KeyExpr& key_expr,
                                             std::function<void(const Sample&)> on_sample,
                                             std::function<void()> on_drop,
                                             SubscriberOptions&& options) const {
  ::korvo_subscriber_options_t c_options;
  ::korvo_subscriber_options_default(&c_options);
  // allowed_origin is the only subscriber option copied; the rest keep the bridge defaults.
  c_options.allowed_origin = options.allowed_origin;
  // From here on the closure owns the handler: the bridge's drop deletes it, also on failure.
  auto* handler = ReleaseToClosure<SampleHandler>(std::move(on_sample), std::move(on_drop));
  ::korvo_subscriber_t* handle = nullptr;
  // The closure gives the bridge the handler as context, with CallSample for each sample and
  // DropSample for its end.
  Check(::korvo_declare_subscriber(handle_, &handle, key_expr.handle(),
                                   {handler, &CallSample, &DropSample}, &c_options),
        "Failed to declare Subscriber");
  // The Subscriber keeps the handler pointer so that DropSubscriber can find its key after
  // dropping the handle.
  return Subscriber<void>(handle, handler);
}

}  // namespace zenoh
