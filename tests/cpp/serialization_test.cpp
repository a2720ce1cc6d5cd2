/*
 * Tests the wire format that the client and simulator exchange: a Serializer collects values and
 * `finish()` hands over the bytes, a Deserializer reads them back. Sequence lengths are unsigned
 * LEB128 prefixes, used for strings, vectors and even fixed-size arrays, and primitives are
 * little-endian. On failure `Decode<T>` and `Deserialize` without a result slot throw a
 * `zenoh::ZException` whose text names what was being read. Given a `ZResult*`, they return false
 * and store the code there instead.
 */
#include "middleware/serialization.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace korvo::zenoh_mdw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serializes one value into a fresh Serializer; a failed `Serialize` is recorded without stopping
// the test. `finish()` is called on an rvalue, so `s` is spent afterwards.
template <typename T>
Bytes EncodeField(const T& value) {
  Serializer s;
  EXPECT_TRUE(Serialize(s, value));
  return std::move(s).finish();
}

// The text of the exception that decoding `bytes` as a T throws, or "" if none.
template <typename T>
std::string DecodeError(const Bytes& bytes) {
  // Only `ZException` is caught, so any other exception still fails the calling test. An accepted
  // input gives "", which never equals an expected message.
  try {
    Decode<T>(bytes);
  } catch (const zenoh::ZException& e) {
    return e.what();
  }
  return "";
}

struct LengthCase {
  std::size_t length;
  Bytes bytes;
};

class SequenceLength : public ::testing::TestWithParam<LengthCase> {};

// Checks both directions against the exact bytes. `is_done()` makes sure the decoder consumed
// every byte of the encoding.
TEST_P(SequenceLength, IsUnsignedLeb128BothWays) {
  Serializer s;
  ASSERT_TRUE(SerializeLength(s, GetParam().length));
  EXPECT_EQ(Bytes(s.bytes().begin(), s.bytes().end()), GetParam().bytes);
  Deserializer d(GetParam().bytes);
  std::size_t n = 0;
  ASSERT_TRUE(DeserializeLength(d, n));
  EXPECT_EQ(n, GetParam().length);
  EXPECT_TRUE(d.is_done());
}

// Worked example: 300 = 2·128 + 44. The low seven bits (44 = 0x2c) with the continuation bit set
// give 0xac, then 2 follows. The 64-bit maximum needs ten groups of seven bits: nine carry the
// continuation bit and the last holds the single remaining bit.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SequenceLength,
    ::testing::Values(LengthCase{0, {0x00}}, LengthCase{127, {0x7f}}, LengthCase{128, {0x80, 0x01}},
                      LengthCase{300, {0xac, 0x02}}, LengthCase{16384, {0x80, 0x80, 0x01}},
                      LengthCase{std::numeric_limits<std::uint64_t>::max(),
                                 {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}}));

// The three inputs are a continuation with nothing after it, a tenth byte carrying bits beyond 64,
// and an empty buffer. Because an error slot is passed, each case returns false with -7 instead of
// throwing.
TEST(SequenceLength, OverlongOrTruncatedEncodingIsRejected) {
  for (const Bytes& bytes :
       {Bytes{0x80}, Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, Bytes{}}) {
    Deserializer d(bytes);
    std::size_t n = 0;
    zenoh::ZResult err = 0;
    EXPECT_FALSE(DeserializeLength(d, n, &err));
    EXPECT_EQ(err, -7);
  }
}

TEST(Primitives, AreLittleEndianWithBoolsAsOneByte) {
  EXPECT_EQ(EncodeField(true), (Bytes{0x01}));
  EXPECT_EQ(EncodeField(std::uint16_t{0x0102}), (Bytes{0x02, 0x01}));
  EXPECT_EQ(EncodeField(std::int32_t{-2}), (Bytes{0xfe, 0xff, 0xff, 0xff}));
  EXPECT_EQ(EncodeField(std::uint64_t{1}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(EncodeField(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3f}));
  EXPECT_EQ(EncodeField(std::string("ab")), (Bytes{0x02, 'a', 'b'}));
  EXPECT_EQ(EncodeField(std::string()), (Bytes{0x00}));
  EXPECT_EQ(EncodeField(std::vector<float>{}), (Bytes{0x00}));
  // Each bool takes a whole byte after the count; they are not packed into bits.
  EXPECT_EQ(EncodeField(std::vector<bool>{true, false, true}), (Bytes{0x03, 0x01, 0x00, 0x01}));
}

// 29 bytes is one length byte plus 7 floats of 4 bytes each.
TEST(Primitives, FixedArrayCarriesItsLength) {
  const Bytes bytes = EncodeField(std::array<float, 7>{});
  ASSERT_EQ(bytes.size(), 29u);
  EXPECT_EQ(bytes[0], 7);
}

TEST(Deserialization, FixedArrayWithWrongDeclaredLengthFails) {
  Bytes bytes = EncodeField(std::array<float, 6>{});
  Deserializer d(bytes);
  std::array<float, 7> pose{};
  zenoh::ZResult err = 0;
  EXPECT_FALSE(Deserialize(d, pose, &err));
  EXPECT_EQ(err, -7);

  // A second Deserializer is needed because the first has already read past the length.
  Deserializer again(bytes);
  try {
    Deserialize(again, pose);
    FAIL() << "no exception";
  } catch (const zenoh::ZException& e) {
    EXPECT_STREQ(e.what(), "Incorrect sequence size(Error code: -7 )");
  }
}

TEST(Deserialization, FailureTextsNameWhatWasRead) {
  // A single byte is too short for a uint16, and 0x02 is neither of the two bool values written by
  // the encoder.
  EXPECT_EQ(DecodeError<std::uint16_t>(Bytes{0x01}), "Deserialization failure(Error code: -7 )");
  EXPECT_EQ(DecodeError<bool>(Bytes{0x02}), "Deserialization failure(Error code: -7 )");
  EXPECT_EQ(DecodeError<std::vector<float>>(Bytes{0x80}),
            "Deserialization failure:: Failed to read sequence length(Error code: -7 )");
  // Invalid UTF-8 and a length beyond the payload.
  EXPECT_EQ(DecodeError<std::string>(Bytes{0x01, 0xff}),
            "Deserialization failure(Error code: -7 )");
  EXPECT_EQ(DecodeError<std::string>(Bytes{0x05, 'a'}), "Deserialization failure(Error code: -7 )");
  // A complete uint16 followed by one spare byte is refused with its own message, so decoding
  // demands that the whole payload be used.
  EXPECT_EQ(DecodeError<std::uint16_t>(Bytes{0x01, 0x00, 0x00}),
            "Payload contains more bytes than required for deserialization(Error code: -7 )");
}

TEST(Deserialization, HugeDeclaredLengthFailsWithoutAllocatingIt) {
  // Claims 2^62 floats but carries four bytes.
  const Bytes bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0, 0, 0x80, 0x3f};
  EXPECT_EQ(DecodeError<std::vector<float>>(bytes), "Deserialization failure(Error code: -7 )");
}

// The first uint16 decodes, but the half-present second one fails. The call returns false and
// leaves -7 in the slot.
TEST(Deserialization, ResultSlotStopsAtFirstFailure) {
  const Bytes bytes{0x02, 0x01, 0x00};  // two uint16 declared, one and a half present
  Deserializer d(bytes);
  std::vector<std::uint16_t> values;
  zenoh::ZResult err = 0;
  EXPECT_FALSE(Deserialize(d, values, &err));
  EXPECT_EQ(err, -7);
}

TEST(Strings, MultiByteUtf8RoundTrips) {
  const std::string text = "Gelenk \xc3\xa9 \xe2\x82\xac \xf0\x9f\xa4\x96";
  EXPECT_EQ(Decode<std::string>(EncodeField(text)), text);
}

}  // namespace
}  // namespace korvo::zenoh_mdw
