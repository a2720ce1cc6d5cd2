// What every decoder target checks of one message type: a payload either decodes or is refused
// with zenoh::ZException (anything else escaping is a finding), and a decoded record survives its
// own encoding: the encoding decodes again to a record of the same encoding, it is never longer
// than the payload, and when it is as long (every length was written in its shortest form) it is
// the payload itself. The same payload in slices, as a large message arrives, is refused or
// decoded alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "middleware/serialization.hpp"

namespace korvo::fuzz {

// Decodes `payload` cut into four slices (one of them empty) and checks the outcome against the
// whole payload's: refused too when `whole` is null, else the record of the same encoding.
template <typename Message>
void CheckSlicesAgree(std::span<const std::uint8_t> payload,
                      const std::vector<std::uint8_t>* whole) {
  const std::size_t a = payload.size() / 3, b = payload.size() - payload.size() / 4;
  const std::span<const std::uint8_t> slices[] = {payload.subspan(0, a), payload.subspan(a, 0),
                                                  payload.subspan(a, b - a), payload.subspan(b)};
  std::optional<std::vector<std::uint8_t>> sliced;
  try {
    sliced = zenoh_mdw::Encode(
        zenoh_mdw::Decode<Message>(zenoh_mdw::Deserializer::Slices(std::span(slices))));
  } catch (const zenoh::ZException&) {
  }
  if (whole == nullptr ? sliced.has_value() : (!sliced || *sliced != *whole)) std::abort();
}

template <typename Message>
void CheckRoundTrip(std::span<const std::uint8_t> payload) {
  Message message;
  try {
    message = zenoh_mdw::Decode<Message>(payload);
  } catch (const zenoh::ZException&) {
    CheckSlicesAgree<Message>(payload, nullptr);
    return;  // refused, as a malformed payload must be
  }
  const std::vector<std::uint8_t> bytes = zenoh_mdw::Encode(message);
  CheckSlicesAgree<Message>(payload, &bytes);
  if (bytes.size() > payload.size()) std::abort();
  if (bytes.size() == payload.size() && !std::equal(bytes.begin(), bytes.end(), payload.begin())) {
    std::abort();
  }
  Message again;
  try {
    again = zenoh_mdw::Decode<Message>(bytes);
  } catch (const zenoh::ZException&) {
    std::abort();  // our own encoding refused
  }
  if (zenoh_mdw::Encode(again) != bytes) std::abort();
}

}  // namespace korvo::fuzz
