// Reading UTF-8 text that may be malformed, one character at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvo::sim {

struct Utf8Char {
  char32_t code_point;  // U+FFFD when not well formed
  std::size_t length;   // bytes taken: the sequence, or the one byte that starts none
  bool valid;
};

// The character that starts at `text[i]`; `i` must be within `text`.
inline Utf8Char NextUtf8Char(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1, true};
  const std::size_t length = (b & 0xE0) == 0xC0   ? 2
                             : (b & 0xF0) == 0xE0 ? 3
                             : (b & 0xF8) == 0xF0 ? 4
                                                  : 0;
  bool valid = length != 0 && i + length <= text.size();
  char32_t cp = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; valid && k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    valid = (c & 0xC0) == 0x80;
    cp = (cp << 6) | (c & 0x3F);
  }
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  valid = valid && cp >= kMinimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  if (!valid) return {U'\uFFFD', 1, false};
  return {cp, length, true};
}

}  // namespace korvo::sim
