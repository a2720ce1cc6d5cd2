// korvo-link's command lines and option numbers: what each line means, and the reply of each line
// that means nothing.
#include "sim/link/link_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "case_name.hpp"

namespace korvo::sim {
namespace {

using namespace std::chrono_literals;
using test::PrintTo;
using Direction = LinkProxy::Direction;
using Kind = LinkCommand::Kind;

// One line to parse, with the test's name and the LinkCommand it must equal. Fields left out of a
// case keep LinkCommand's defaults. So "stall both 2" matching a command with no direction means
// "both" parses to the default direction. Likewise "bandwidth 0 to-robot" matching a command with
// no byte rate means that rate defaults to 0.
struct CommandCase {
  const char* name;
  const char* line;
  LinkCommand command;
};

// Millisecond values come out whole: "delay 2.5 1" is expected as 3 ms. Seconds are scaled by
// 1000, so "stall 1.5" gives 1500 ms and "sleep 86400" gives 86,400,000 ms, the largest value
// accepted. Surrounding spaces, a tab between words and a trailing \r do not change the command.
const CommandCase kCommands[] = {
    {"delay", "delay 40", {.kind = Kind::kDelay, .time = 40ms}},
    {"delay_fraction_and_jitter",
     "delay 2.5 1",
     {.kind = Kind::kDelay, .time = 3ms, .jitter = 1ms}},
    {"delay_direction",
     "delay 10 to-client",
     {.kind = Kind::kDelay, .direction = Direction::kToClient, .time = 10ms}},
    {"delay_everything",
     "  delay\t10 5 to-robot  ",
     {.kind = Kind::kDelay, .direction = Direction::kToRobot, .time = 10ms, .jitter = 5ms}},
    {"stall", "stall", {.kind = Kind::kStall}},
    {"stall_direction", "stall to-robot", {.kind = Kind::kStall, .direction = Direction::kToRobot}},
    {"stall_seconds", "stall 1.5", {.kind = Kind::kStall, .time = 1500ms}},
    {"stall_both", "stall both 2", {.kind = Kind::kStall, .time = 2000ms}},
    {"resume", "resume", {.kind = Kind::kResume}},
    {"resume_direction",
     "resume to-client",
     {.kind = Kind::kResume, .direction = Direction::kToClient}},
    {"reset", "reset", {.kind = Kind::kReset}},
    {"blackhole", "blackhole 0.25", {.kind = Kind::kBlackHole, .time = 250ms}},
    {"bandwidth", "bandwidth 125000", {.kind = Kind::kBandwidth, .bytes_per_second = 125000}},
    {"bandwidth_direction",
     "bandwidth 0 to-robot",
     {.kind = Kind::kBandwidth, .direction = Direction::kToRobot}},
    {"heal", "heal\r", {.kind = Kind::kHeal}},
    {"stats", "stats", {.kind = Kind::kStats}},
    {"sleep", "sleep 86400", {.kind = Kind::kSleep, .time = 86'400'000ms}},
    {"quit", "quit", {.kind = Kind::kQuit}},
};

class LinkCommandTest : public ::testing::TestWithParam<CommandCase> {};

// Each case's name becomes the suffix of its test's name, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, LinkCommandTest, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LinkCommandTest, ParsesToItsCommand) {
  // The result is an optional variant: empty for a line with no command, otherwise either the
  // parsed LinkCommand or a string saying what is wrong.
  const auto parsed = ParseLinkCommand(GetParam().line);
  ASSERT_TRUE(parsed.has_value());
  const auto* command = std::get_if<LinkCommand>(&*parsed);
  // If the line did not parse, the variant holds the error string, and it is printed here to show
  // why.
  ASSERT_NE(command, nullptr) << std::get<std::string>(*parsed);
  EXPECT_EQ(*command, GetParam().command);
}

struct ErrorCase {
  const char* name;
  const char* line;
  const char* error;
};

// A quoted word keeps only its first 32 characters, as both the unknown word and the 38-digit
// number show. Times must be plain decimals within range: signs, nan, inf and exponents are
// refused. A byte rate must be a whole number that fits in 64 bits, so 2^64 is refused. Any
// command's own errors come before the word count, which allows at most 4 words.
const ErrorCase kErrors[] = {
    {"unknown", "jam 3",
     "unknown command 'jam' (commands: delay, stall, resume, reset, blackhole, bandwidth, heal, "
     "stats, sleep, quit)"},
    {"unknown_long_word_cut", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop",
     "unknown command 'abcdefghijklmnopqrstuvwxyzabcdef' (commands: delay, stall, resume, reset, "
     "blackhole, bandwidth, heal, stats, sleep, quit)"},
    {"delay_missing", "delay", "usage: delay MS [JITTER_MS] [to-robot|to-client|both]"},
    {"delay_negative", "delay -5", "'-5' is not a number of milliseconds from 0 to 86400000"},
    {"delay_nan", "delay nan", "'nan' is not a number of milliseconds from 0 to 86400000"},
    {"delay_inf", "delay inf", "'inf' is not a number of milliseconds from 0 to 86400000"},
    {"delay_exponent", "delay 1e3", "'1e3' is not a number of milliseconds from 0 to 86400000"},
    {"delay_beyond_a_day", "delay 86400001",
     "'86400001' is not a number of milliseconds from 0 to 86400000"},
    {"delay_huge", "delay 99999999999999999999999999999999999999",
     "'99999999999999999999999999999999' is not a number of milliseconds from 0 to 86400000"},
    {"delay_bad_jitter", "delay 5 x", "'x' is not a number of milliseconds from 0 to 86400000"},
    {"delay_bad_direction", "delay 5 1 sideways",
     "usage: delay MS [JITTER_MS] [to-robot|to-client|both]"},
    {"stall_bad_seconds", "stall to-robot -1", "'-1' is not a number of seconds from 0 to 86400"},
    {"stall_unknown_word", "stall sideways", "usage: stall [to-robot|to-client|both] [SECONDS]"},
    {"stall_too_many", "stall both 1 2", "usage: stall [to-robot|to-client|both] [SECONDS]"},
    {"resume_bad_direction", "resume up", "usage: resume [to-robot|to-client|both]"},
    {"reset_with_argument", "reset now", "usage: reset"},
    {"blackhole_missing", "blackhole", "usage: blackhole SECONDS"},
    {"blackhole_not_finite", "blackhole 1.0.0",
     "'1.0.0' is not a number of seconds from 0 to 86400"},
    {"bandwidth_fraction", "bandwidth 1.5", "'1.5' is not a whole number of bytes a second"},
    {"bandwidth_negative", "bandwidth -1", "'-1' is not a whole number of bytes a second"},
    {"bandwidth_beyond_64_bits", "bandwidth 18446744073709551616",
     "'18446744073709551616' is not a whole number of bytes a second"},
    {"sleep_beyond_a_day", "sleep 86401", "'86401' is not a number of seconds from 0 to 86400"},
    {"too_many_words", "delay 1 2 both extra", "too many words: a command takes at most 4"},
};

class LinkCommandErrorTest : public ::testing::TestWithParam<ErrorCase> {};

INSTANTIATE_TEST_SUITE_P(Lines, LinkCommandErrorTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LinkCommandErrorTest, SaysWhatIsWrong) {
  // Only an engaged result holding a string counts as an error. The whole message, usage line or
  // command list included, must match exactly.
  const auto parsed = ParseLinkCommand(GetParam().line);
  ASSERT_TRUE(parsed.has_value());
  const auto* error = std::get_if<std::string>(&*parsed);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error, GetParam().error);
}

TEST(LinkCommand, BlankAndCommentLinesAreNoCommand) {
  for (const char* line :
       {"", "   ", "\t\r", "# stall both 1", "  #anything at all, however long"}) {
    // Blank lines and lines whose first character after whitespace is # give an empty optional,
    // unlike malformed lines, which give an engaged error.
    EXPECT_FALSE(ParseLinkCommand(line).has_value()) << "'" << line << "'";
  }
}

}  // namespace
}  // namespace korvo::sim
