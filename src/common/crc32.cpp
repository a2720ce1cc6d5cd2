#include "common/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace korvo::vyr_impl {

// zlib's CRC-32 is the IEEE 802.3 one (reflected 0xEDB88320, initial and final complement), and
// several times faster than a byte-wise table on the files this library moves.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> more) {
  uLong value = crc;
  while (!more.empty()) {
    const std::size_t n = std::min<std::size_t>(more.size(), UINT_MAX);
    value = ::crc32(value, more.data(), static_cast<uInt>(n));
    more = more.subspan(n);
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  return Crc32(static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0)), bytes);
}

}  // namespace korvo::vyr_impl
