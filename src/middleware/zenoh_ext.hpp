// The zenoh serialization format (zenoh-ext): little-endian numbers, bools as one byte 0 or 1,
// sequence lengths as unsigned LEB128, strings as a length and their UTF-8 bytes. The calls
// mirror zenoh-c's serializer and deserializer and report failures as zenoh result codes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zenoh {

using ZResult = std::int8_t;
inline constexpr ZResult Z_OK = 0;
inline constexpr ZResult Z_EDESERIALIZE = -7;

namespace ext {

class Serializer {
 public:
  Serializer() = default;
  // Writes over `buffer` from its start: reusing one keeps a steady loop free of allocations.
  // Its bytes are room to write into (a buffer kept at its full size is not cleared again).
  explicit Serializer(std::vector<std::uint8_t>&& buffer) : bytes_(std::move(buffer)) {}

  ZResult serialize_bool(bool value) { return serialize_uint8(value ? 1 : 0); }
  ZResult serialize_uint8(std::uint8_t value) {
    *grow(1) = value;
    return Z_OK;
  }
  ZResult serialize_uint16(std::uint16_t value) { return put(value); }
  ZResult serialize_int16(std::int16_t value) { return put(value); }
  ZResult serialize_int32(std::int32_t value) { return put(value); }
  ZResult serialize_uint32(std::uint32_t value) { return put(value); }
  ZResult serialize_uint64(std::uint64_t value) { return put(value); }
  ZResult serialize_float(float value) { return put(value); }

  ZResult serialize_sequence_length(std::size_t length) {
    std::uint8_t leb[10];
    std::size_t n = 0;
    std::uint64_t rest = length;
    do {
      std::uint8_t byte = rest & 0x7f;
      rest >>= 7;
      if (rest != 0) byte |= 0x80;
      leb[n++] = byte;
    } while (rest != 0);
    std::memcpy(grow(n), leb, n);
    return Z_OK;
  }

  ZResult serialize_substr(const char* data, std::size_t length) {
    serialize_sequence_length(length);
    if (length > 0) std::memcpy(grow(length), data, length);
    return Z_OK;
  }

  // A length and the bytes, copied whole. After a large block (a file) room is left for the few
  // small fields that follow it in a message, so that they do not double a large buffer.
  ZResult serialize_bytes(const std::uint8_t* data, std::size_t length) {
    serialize_sequence_length(length);
    if (length > kSlack && bytes_.size() - size_ < length + kSlack) {
      bytes_.resize(size_ + length + kSlack);
    }
    if (length > 0) std::memcpy(grow(length), data, length);
    return Z_OK;
  }

  // `count` numbers as they lie in memory (the host is little-endian, as the format): a run of
  // items in one copy, the same bytes as item by item.
  template <typename T>
  ZResult serialize_numbers(const T* data, std::size_t count) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    if (count > 0) std::memcpy(grow(count * sizeof(T)), data, count * sizeof(T));
    return Z_OK;
  }

  // `n` bytes left for the caller to write (a file read straight into the payload), with room
  // for a few small fields after a large block, as serialize_bytes leaves.
  std::span<std::uint8_t> append(std::size_t n) {
    if (n > kSlack && bytes_.size() - size_ < n + kSlack) bytes_.resize(size_ + n + kSlack);
    return {grow(n), n};
  }

  // Overwrites a number written earlier at byte offset `at` (a checksum known only later).
  template <typename T>
  void patch(std::size_t at, T value) {
    static_assert(std::is_arithmetic_v<T>);
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }

  // Reserves room for the bytes still to come; a hint, never required.
  void reserve(std::size_t n) {
    if (bytes_.size() < n) bytes_.resize(n);
  }

  // The bytes written so far.
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
  std::size_t size() const { return size_; }
  std::vector<std::uint8_t> finish() && {
    bytes_.resize(size_);
    return std::move(bytes_);
  }
  // The buffer with its room beyond size() kept, for reuse: size() bytes of it are written.
  std::vector<std::uint8_t> release() && { return std::move(bytes_); }

 private:
  // Room for `n` more bytes at the end of what is written; the buffer grows geometrically.
  std::uint8_t* grow(std::size_t n) {
    const std::size_t at = size_;
    if (bytes_.size() - at < n) [[unlikely]]
      enlarge(at + n);
    size_ = at + n;
    return bytes_.data() + at;
  }
  [[gnu::noinline]] void enlarge(std::size_t needed) {
    bytes_.resize(std::max(needed, 2 * bytes_.size() + 64));
  }

  template <typename T>
  ZResult put(T value) {
    static_assert(std::endian::native == std::endian::little, "little-endian host assumed");
    std::memcpy(grow(sizeof(T)), &value, sizeof(T));
    return Z_OK;
  }

  static constexpr std::size_t kSlack = 4096;
  std::vector<std::uint8_t> bytes_;  // its size is the room; size_ bytes of it are written
  std::size_t size_ = 0;
};

// Reads a payload that lies in one span or in several slices (as zenoh delivers a large one). Reads
// within one slice go straight to memory; a value that straddles two slices is gathered.
class Deserializer {
 public:
  using Slices = std::span<const std::span<const std::uint8_t>>;

  explicit Deserializer(std::span<const std::uint8_t> bytes) { at_.bytes = bytes; }
  // `slices` (and the bytes they view) must outlive the deserializer.
  explicit Deserializer(Slices slices) {
    at_.rest = slices;
    for (const auto s : slices) at_.rest_size += s.size();
  }

  ZResult deserialize_bool(bool* value) {
    next_slice();
    if (at_.left() == 0) return Z_EDESERIALIZE;
    const std::uint8_t byte = at_.bytes[at_.pos];
    if (byte > 1) return Z_EDESERIALIZE;
    ++at_.pos;
    *value = byte == 1;
    return Z_OK;
  }
  ZResult deserialize_uint8(std::uint8_t* value) { return get(value); }
  ZResult deserialize_uint16(std::uint16_t* value) { return get(value); }
  ZResult deserialize_int16(std::int16_t* value) { return get(value); }
  ZResult deserialize_int32(std::int32_t* value) { return get(value); }
  ZResult deserialize_uint32(std::uint32_t* value) { return get(value); }
  ZResult deserialize_uint64(std::uint64_t* value) { return get(value); }
  ZResult deserialize_float(float* value) { return get(value); }

  // Unsigned LEB128 of at most 64 bits; longer or overflowing encodings are rejected.
  ZResult deserialize_sequence_length(std::size_t* length) {
    const Cursor start = at_;
    std::uint64_t result = 0;
    for (unsigned shift = 0;; shift += 7) {
      next_slice();
      if (at_.left() == 0) return fail(start);
      const std::uint8_t byte = at_.bytes[at_.pos++];
      if (shift == 63 && byte > 1) return fail(start);
      result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    *length = static_cast<std::size_t>(result);
    return Z_OK;
  }

  // A length and that many bytes of valid UTF-8.
  ZResult deserialize_string(std::string* value) {
    const Cursor start = at_;
    std::size_t length = 0;
    if (deserialize_sequence_length(&length) != Z_OK || length > remaining()) return fail(start);
    std::string text;
    text.resize(length);
    take(length, reinterpret_cast<std::uint8_t*>(text.data()));
    if (!IsUtf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
      return fail(start);
    }
    *value = std::move(text);
    return Z_OK;
  }

  // A length and that many bytes, copied whole.
  ZResult deserialize_bytes(std::vector<std::uint8_t>* value) {
    const Cursor start = at_;
    std::size_t length = 0;
    if (deserialize_sequence_length(&length) != Z_OK || length > remaining()) return fail(start);
    value->clear();
    value->reserve(length);
    take(length, [&](std::span<const std::uint8_t> chunk) {
      value->insert(value->end(), chunk.begin(), chunk.end());
    });
    return Z_OK;
  }

  // A length and that many bytes, left where they lie: `chunks` views them, in order.
  ZResult deserialize_bytes_in_place(std::vector<std::span<const std::uint8_t>>* chunks,
                                     std::size_t* length) {
    const Cursor start = at_;
    if (deserialize_sequence_length(length) != Z_OK || *length > remaining()) return fail(start);
    chunks->clear();
    take(*length, [&](std::span<const std::uint8_t> chunk) { chunks->push_back(chunk); });
    return Z_OK;
  }

  bool is_done() const { return remaining() == 0; }
  std::size_t remaining() const { return at_.left() + at_.rest_size; }

 private:
  // Where reading stands: a position in the current slice and the slices after it.
  struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    Slices rest;
    std::size_t rest_size = 0;  // bytes in `rest`
    std::size_t left() const { return bytes.size() - pos; }
  };

  ZResult fail(const Cursor& start) {
    at_ = start;
    return Z_EDESERIALIZE;
  }

  // Moves past exhausted slices (and empty ones) while there are more.
  void next_slice() {
    while (at_.left() == 0 && !at_.rest.empty()) {
      at_.bytes = at_.rest.front();
      at_.rest = at_.rest.subspan(1);
      at_.rest_size -= at_.bytes.size();
      at_.pos = 0;
    }
  }

  // Consumes `n` bytes (at most remaining()), handing them to `visit` slice by slice.
  template <typename Visit>
  void take(std::size_t n, Visit&& visit) {
    while (n > 0) {
      next_slice();
      const std::size_t k = std::min(n, at_.left());
      visit(at_.bytes.subspan(at_.pos, k));
      at_.pos += k;
      n -= k;
    }
  }
  void take(std::size_t n, std::uint8_t* out) {
    take(n, [&](std::span<const std::uint8_t> chunk) {
      std::memcpy(out, chunk.data(), chunk.size());
      out += chunk.size();
    });
  }

  template <typename T>
  ZResult get(T* value) {
    if (at_.left() >= sizeof(T)) {
      std::memcpy(value, at_.bytes.data() + at_.pos, sizeof(T));
      at_.pos += sizeof(T);
      return Z_OK;
    }
    if (remaining() < sizeof(T)) return Z_EDESERIALIZE;
    take(sizeof(T), reinterpret_cast<std::uint8_t*>(value));
    return Z_OK;
  }

  static bool IsUtf8(std::span<const std::uint8_t> s);

  Cursor at_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool Deserializer::IsUtf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= n; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xbf) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace ext
}  // namespace zenoh
