#include "sim/record/npy.hpp"

#include <algorithm>
#include <stdexcept>

#include "sim/record/utf8.hpp"

namespace korvo::sim::npy {
namespace {

// "\x93NUMPY", then version 1.0: its last byte is a NUL, so the size is given.
constexpr std::string_view kMagic("\x93NUMPY\x01\x00", 8);

std::vector<std::uint8_t> HeaderWithText(const std::string& dict) {
  // magic (8) + header length (2) + dict, padded with spaces and ended by a newline.
  const std::size_t text_bytes = kHeaderBytes - kMagic.size() - 2;
  if (dict.size() + 1 > text_bytes) throw std::length_error("npy header too long");
  std::vector<std::uint8_t> header(kMagic.begin(), kMagic.end());
  header.push_back(static_cast<std::uint8_t>(text_bytes & 0xFF));
  header.push_back(static_cast<std::uint8_t>(text_bytes >> 8));
  header.insert(header.end(), dict.begin(), dict.end());
  header.resize(kHeaderBytes - 1, ' ');
  header.push_back('\n');
  return header;
}

// Code points of `text`; a byte that does not start a well-formed sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = NextUtf8Char(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

// `text` as `width` little-endian UTF-32 code units, cut or padded with NULs.
void AppendCodePoints(std::vector<std::uint8_t>& out, const std::u32string& text,
                      std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    const char32_t cp = k < text.size() ? text[k] : 0;
    for (int byte = 0; byte < 4; ++byte) out.push_back(static_cast<std::uint8_t>(cp >> (8 * byte)));
  }
}

}  // namespace

std::vector<std::uint8_t> Header(std::string_view descr, const std::vector<std::size_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += std::to_string(shape[i]);
    text += (shape.size() == 1 || i + 1 < shape.size()) ? "," : "";
    if (i + 1 < shape.size()) text += " ";
  }
  text += ")";
  return HeaderWithText("{'descr': '" + std::string(descr) +
                        "', 'fortran_order': False, 'shape': " + text + ", }");
}

std::vector<std::uint8_t> TextArray(const std::vector<std::string>& texts, bool scalar) {
  if (scalar && texts.size() != 1) throw std::invalid_argument("a scalar holds one text");
  std::vector<std::u32string> decoded;
  decoded.reserve(texts.size());
  std::size_t width = 1;
  for (const auto& text : texts) {
    decoded.push_back(DecodeUtf8(text));
    width = std::max(width, decoded.back().size());
  }
  auto file = Header("<U" + std::to_string(width),
                     scalar ? std::vector<std::size_t>{} : std::vector<std::size_t>{texts.size()});
  file.reserve(file.size() + decoded.size() * width * 4);
  for (const auto& text : decoded) AppendCodePoints(file, text, width);
  return file;
}

void AppendText(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
  AppendCodePoints(out, DecodeUtf8(text), width);
}

}  // namespace korvo::sim::npy
