// What the sources of our zenoh face share to call the bridge: its errors as ZException, the
// encoding texts of options, and the hand-over of a handle on a move. Private to those sources.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "middleware/zenoh.hpp"

namespace zenoh {

inline std::string LastError() {
  const char* text = ::korvo_zenoh_last_error();
  return text != nullptr ? std::string(text) : std::string();
}

// The message is built only on failure: a call on a hot path allocates nothing here.
inline void Check(ZResult code, const char* message) {
  if (code < 0) throw ZException(message, code, LastError());
}

inline void Check(ZResult code, const std::string& message) {
  if (code < 0) throw ZException(message, code, LastError());
}

inline const char* EncodingOf(const std::optional<Encoding>& encoding) {
  return encoding ? encoding->as_string().c_str() : nullptr;
}

template <class T>
inline T* Exchange(T*& handle) noexcept {
  return std::exchange(handle, nullptr);
}

}  // namespace zenoh
