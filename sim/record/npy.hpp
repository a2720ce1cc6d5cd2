// NumPy's .npy array format (version 1.0), written by korvo-sim's recordings: a fixed-size header
// that can be rewritten in place as rows are appended, and fixed-width text arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::sim::npy {

// Every header korvo-sim writes takes this many bytes, whatever the shape, so that a file's rows
// can be appended behind it and its shape rewritten as they grow.
inline constexpr std::size_t kHeaderBytes = 128;

// The header of a C-order array of `descr` ("<f4", "<u2", ...) with `shape` (none: a scalar),
// exactly kHeaderBytes long.
std::vector<std::uint8_t> Header(std::string_view descr, const std::vector<std::size_t>& shape);

// A whole .npy file holding `texts` as a 1-D array of fixed-width Unicode strings ("<U<n>", n the
// longest text in code points, at least 1), or as a scalar when `scalar` is set (one text).
// Invalid UTF-8 is read as U+FFFD.
std::vector<std::uint8_t> TextArray(const std::vector<std::string>& texts, bool scalar = false);

// Appends `text` to `out` as one element of a "<U<width>" array: its first `width` code points,
// padded with NULs. Invalid UTF-8 is read as U+FFFD.
void AppendText(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width);

}  // namespace korvo::sim::npy
