// The .npy header reader that replays use on a user's recording: what NumPy writes is read, and
// anything else is refused without reading beyond the bytes given.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/record/npy.hpp"
#include "sim/record/npz_reader.hpp"

namespace korvo::sim {
namespace {

// Builds a .npy header from `dict`: the 0x93 "NUMPY" magic, then `major` and a minor of 0, then
// the dict's length little-endian, then the dict itself. No padding or trailing newline is added,
// so each case's bytes are exactly what its dict string says. For example, a 60-character dict
// gives the length bytes 60, 0.
std::vector<std::uint8_t> File(const std::string& dict, int major = 1) {
  std::vector<std::uint8_t> bytes{0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(major),
                                  0};
  const auto n = dict.size();
  bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(n >> 8));
  // Versions other than 1 carry a four-byte length. Only the two low bytes come from `n`, so a
  // dict here must stay under 65536 characters.
  if (major != 1) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  bytes.insert(bytes.end(), dict.begin(), dict.end());
  return bytes;
}

TEST(NpyHeaderTest, ReadsWhatTheRecorderAndNumPyWrite) {
  // The recorder's own header must parse back to the descr and shape it was given. Its data must
  // also start exactly at the fixed header size the recorder writes.
  const auto ours = npy::Header("<f4", {1043, 7});
  const auto header = ParseNpyHeader(ours.data(), ours.size());
  EXPECT_EQ(header.descr, "<f4");
  EXPECT_EQ(header.shape, (std::vector<std::size_t>{1043, 7}));
  EXPECT_EQ(header.data_offset, npy::kHeaderBytes);

  // A version 2 header (four-byte length) with shape () is a scalar array and parses to an empty
  // shape.
  const auto scalar = File("{'descr': '<u8', 'fortran_order': False, 'shape': (), }\n", 2);
  EXPECT_TRUE(ParseNpyHeader(scalar.data(), scalar.size()).shape.empty());
  const auto one = File("{'descr': '|u1', 'fortran_order': False, 'shape': (12,), }\n");
  EXPECT_EQ(ParseNpyHeader(one.data(), one.size()).shape, std::vector<std::size_t>{12});
}

TEST(NpyHeaderTest, RefusesHeadersThatAreNotOfThisKind) {
  // Each case must be refused: no bytes, a missing 0x93, Fortran order, an object dtype, an
  // unknown float size, a non-number dimension, a dimension too big for size_t, nine dimensions, a
  // dict cut off mid-shape, no descr, and major version 4.
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'N', 'U', 'M', 'P', 'Y', 1, 0, 0, 0, 0},
      File("{'descr': '<f8', 'fortran_order': True, 'shape': (3,), }"),
      File("{'descr': '|O', 'fortran_order': False, 'shape': (3,), }"),
      File("{'descr': '<f3', 'fortran_order': False, 'shape': (3,), }"),
      File("{'descr': '<f8', 'fortran_order': False, 'shape': (3, x), }"),
      File("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999999,), }"),
      File("{'descr': '<f8', 'fortran_order': False, 'shape': (1,1,1,1,1,1,1,1,1,), }"),
      File("{'descr': '<f8', 'fortran_order': False, 'shape': (3,"),
      File("{'fortran_order': False, 'shape': (3,), }"),
      File("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }", 4),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Streaming `i` names which case failed to throw.
    EXPECT_THROW(ParseNpyHeader(cases[i].data(), cases[i].size()), std::runtime_error) << i;
  }
  // A length that claims more than the bytes given.
  auto cut = File("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }");
  // Dropping five bytes leaves the length field still counting them, so the parser must check that
  // length against the size it is given.
  cut.resize(cut.size() - 5);
  EXPECT_THROW(ParseNpyHeader(cut.data(), cut.size()), std::runtime_error);
}

}  // namespace
}  // namespace korvo::sim
