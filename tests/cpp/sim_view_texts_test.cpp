// The texts korvo-sim writes for the live view (JSON) and for recordings (.npy headers and text
// arrays): what the page and NumPy read, whatever bytes an event's text holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sim/model/robot_model.hpp"
#include "sim/record/npy.hpp"
#include "sim/view/view_messages.hpp"

namespace korvo::sim {
namespace {

using ::testing::HasSubstr;

// One row of the table: `name` becomes the instance's suffix, `text` is the input bytes and `json`
// the exact quoted literal that `JsonString` must return.
struct JsonCase {
  const char* name;
  std::string text;
  std::string json;
};

class JsonStringTest : public ::testing::TestWithParam<JsonCase> {};

// Compares the whole string, so the surrounding quotes and every escape are checked, not just a
// part of the output.
TEST_P(JsonStringTest, EscapesAndRepairs) {
  EXPECT_EQ(view::JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(JsonCase{"Plain", "Joint 3 velocity", "\"Joint 3 velocity\""},
                      JsonCase{"QuotesAndBackslash", "a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
                      JsonCase{"ControlCharacters", std::string("l1\nl2\t\x01\x7f", 8),
                               "\"l1\\nl2\\t\\u0001\\u007f\""},
                      JsonCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                      JsonCase{"WellFormedUtf8",
                               "Gr\xC3\xB6\xC3\x9F"
                               "e \xE2\x86\x92 \xF0\x9F\xA4\x96",
                               "\"Gr\xC3\xB6\xC3\x9F"
                               "e \xE2\x86\x92 \xF0\x9F\xA4\x96\""},
                      JsonCase{"StrayContinuation", "a\x80z", "\"a\\ufffdz\""},
                      JsonCase{"TruncatedAtTheEnd", "a\xE2\x86", "\"a\\ufffd\\ufffd\""},
                      JsonCase{"Overlong", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
                      JsonCase{"Surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
                      JsonCase{"BeyondUnicode", "\xF4\x90\x80\x80",
                               "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameJsonTest, NamesTheStateAndWritesNonFiniteValuesAsNull) {
  CycleFrame frame;
  frame.time = std::chrono::steady_clock::time_point(std::chrono::milliseconds(2500));
  frame.mode = 6;
  frame.safety_state = 12;  // NORMAL
  frame.system_state = 4;   // STOPPED_EXTERNAL_AUTO
  frame.estop_released = true;
  // The NaN in `q` and the infinity in `q_d` both come out as null, while the finite values use
  // their shortest form: -1.25 and 0.
  frame.q = {0.5f, std::numeric_limits<float>::quiet_NaN()};
  frame.q_d = {0.5f, std::numeric_limits<float>::infinity()};
  frame.tau = {-1.25f, 0.0f};
  frame.tcp_wrench = {{1, 2, 3, 4, 5, 6}};
  frame.late_commands = 3;
  // `t` is the frame time less the start passed here: 2500 ms minus 1 s gives 1.5, written with
  // six decimals.
  const auto json = view::FrameJson("Olvar-L-1", frame,
                                    std::chrono::steady_clock::time_point(std::chrono::seconds(1)));
  // The mode and both states are written by name. "Ready" and operational true are what this test
  // expects for these states with the e-stop released.
  EXPECT_EQ(json,
            "{\"type\":\"frame\",\"serial\":\"Olvar-L-1\",\"t\":1.500000,"
            "\"mode\":\"NRT_JOINT_POSITION\",\"status\":\"Ready\",\"operational\":true,"
            "\"system_state\":\"STOPPED_EXTERNAL_AUTO\",\"safety_state\":\"NORMAL\","
            "\"q\":[0.5,null],\"q_d\":[0.5,null],\"tau\":[-1.25,0],\"wrench\":[[1,2,3,4,5,6]],"
            "\"late\":3}");
}

TEST(RobotsJsonTest, ListsEveryJointInFullDofOrder) {
  const auto model = MakeRobotModel(vyr::ProductModel::Olvar_LL, 1);
  // The serial holds quotes, so the test also sees that it is escaped inside the JSON.
  const auto json = view::RobotsJson({{"Olvar-LL-\"x\"", &model}});
  EXPECT_THAT(json, HasSubstr("\"serial\":\"Olvar-LL-\\\"x\\\"\",\"model\":\"Olvar-LL\""));
  EXPECT_THAT(json, HasSubstr("\"joints\":[\"" + model.joints().front().name + "\","));
  // Only the first and last joint names are checked, with the last one followed directly by the
  // closing `"arms":2`.
  EXPECT_THAT(json, HasSubstr(model.joints().back().name + "\"],\"arms\":2}"));
}

// Copies `count` bytes starting at `from` into a string so that header parts can be compared as
// text. The casts match the iterator's signed difference type, and `from + count` must not exceed
// `bytes.size()`.
std::string Text(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(NpyTest, HeadersKeepTheirSizeWhateverTheShape) {
  // Covers the empty shape `()`, the one-dimensional form with its trailing comma, a
  // two-dimensional shape, and the largest 64-bit length, which must still fit in the fixed
  // header.
  for (const auto& [shape, text] : std::vector<std::pair<std::vector<std::size_t>, std::string>>{
           {{}, "()"},
           {{0}, "(0,)"},
           {{3600000, 7}, "(3600000, 7)"},
           {{18446744073709551615ull, 16, 6}, "(18446744073709551615, 16, 6)"}}) {
    const auto header = npy::Header("<f4", shape);
    ASSERT_EQ(header.size(), npy::kHeaderBytes);
    // The first eight bytes are the NPY magic string followed by version 1.0.
    EXPECT_EQ(Text(header, 0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // Bytes 8 and 9 hold the header length little-endian, counting everything after those first
    // ten bytes.
    EXPECT_EQ(header[8] | (header[9] << 8), npy::kHeaderBytes - 10);
    EXPECT_EQ(header.back(), '\n');
    const std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': " + text + ", }";
    // The dictionary starts right at byte 10; what lies between it and the final newline is not
    // checked.
    EXPECT_EQ(Text(header, 10, dict.size()), dict);
  }
}

TEST(NpyTest, TextArraysAreFixedWidthUtf32WithBrokenBytesReplaced) {
  // The width is the longest entry in code points: "ab" has 2, the two-byte sequence 1, and
  // "x\xFF" 2 once its broken byte is replaced, hence `<U2`.
  const auto file = npy::TextArray({"ab", "\xC3\xA9", "x\xFF"});
  // Searches a window of the header rather than fixed offsets, so key order and spacing around the
  // match are not pinned.
  EXPECT_THAT(Text(file, 10, 40), HasSubstr("'descr': '<U2'"));
  EXPECT_THAT(Text(file, 10, 80), HasSubstr("'shape': (3,)"));
  // Three entries of two UTF-32 units at four bytes each follow the header: 24 bytes.
  ASSERT_EQ(file.size(), npy::kHeaderBytes + 3 * 2 * 4);
  // `at(i)` reads the i-th code unit of the data, little-endian.
  const auto at = [&](std::size_t i) {
    const std::size_t o = npy::kHeaderBytes + 4 * i;
    return static_cast<char32_t>(file[o] | (file[o + 1] << 8) | (file[o + 2] << 16) |
                                 (file[o + 3] << 24));
  };
  // The one-character entry is padded with a zero unit, and the stray 0xFF byte becomes U+FFFD.
  EXPECT_EQ(std::u32string({at(0), at(1), at(2), at(3), at(4), at(5)}),
            std::u32string({U'a', U'b', U'\u00E9', 0, U'x', U'\uFFFD'}));

  // With the scalar flag a single entry gets shape `()` and width 1 even when it is empty, so 4
  // data bytes follow the header.
  const auto scalar = npy::TextArray({""}, true);
  EXPECT_THAT(Text(scalar, 10, 80),
              HasSubstr("'descr': '<U1', 'fortran_order': False, 'shape': ()"));
  EXPECT_EQ(scalar.size(), npy::kHeaderBytes + 4);
  // A scalar takes exactly one text; two of them throw.
  EXPECT_THROW(npy::TextArray({"a", "b"}, true), std::invalid_argument);
}

}  // namespace
}  // namespace korvo::sim
