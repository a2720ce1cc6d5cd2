// Callback state handed to the bridge's C closures, and the orderings ThreadSanitizer is told of
// around their calls. Private to the sources of our zenoh face.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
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

// ThreadSanitizer sees none of the synchronization inside zenoh (Rust, not instrumented). Our
// callbacks rely on three orderings that the bridge promises: whatever the declaring thread did
// before a declaration or a get happens before every call of its callback; every call happens
// before the closure's drop; and every call has returned when undeclaring its entity returns.
// These functions mark them; they compile to nothing outside ThreadSanitizer builds.
inline void HappensBefore([[maybe_unused]] const void* key) noexcept {
#ifdef KORVO_TSAN
  __tsan_release(const_cast<void*>(key));
#endif
}

inline void HappensAfter([[maybe_unused]] const void* key) noexcept {
#ifdef KORVO_TSAN
  __tsan_acquire(const_cast<void*>(key));
#endif
}

// The key of "every call has returned" for the handler at `handler`. The closure's drop, which
// frees the handler, may still run on zenoh's thread after the undeclaration returned, so the
// key lives outside the handler: one of a few static slots, picked by the handler's address
// (entities that share a slot are only ordered more than zenoh orders them).
// Inline, so that the sources that call a handler and drop its entity share the one set of slots.
inline const void* ReturnedKey(const void* handler) noexcept {
  static char slots[64];
  return &slots[(reinterpret_cast<std::uintptr_t>(handler) >> 4) % sizeof slots];
}

// Callback state owned by a C closure; deleted by the closure's drop, which zenoh runs exactly
// once after the last call. No exception leaves a function that zenoh calls.
// `call` is also the key of the ordering from the declaration to each call, `drop` that of the
// ordering from each call to the drop: calls that zenoh may run concurrently stay unordered
// among themselves.
template <class Arg>
struct Handler {
  std::function<void(Arg)> call;
  std::function<void()> drop;
};

// Runs a handler's callback on zenoh's thread within the orderings described above.
template <class Arg, class H>
void CallHandler(H& handler, Arg arg) noexcept {
  HappensAfter(&handler.call);
  try {
    handler.call(arg);
  } catch (...) {
  }
  HappensBefore(&handler.drop);
  HappensBefore(ReturnedKey(&handler));
}

// Takes back the ownership that ReleaseToClosure handed to the C closure.
template <class H>
void DropHandler(H* raw) noexcept {
  HappensAfter(&raw->call);  // a drop without any call (a query that got no reply)
  HappensAfter(&raw->drop);
  const std::unique_ptr<H> handler(raw);
  try {
    if (handler->drop) handler->drop();
  } catch (...) {
  }
}

// Hands a new handler to a C closure, whose drop function frees it.
template <class H, class Call>
H* ReleaseToClosure(Call&& call, std::function<void()>&& drop) {
  H* handler = std::make_unique<H>(H{std::forward<Call>(call), std::move(drop)}).release();
  HappensBefore(&handler->call);
  return handler;
}

}  // namespace zenoh
