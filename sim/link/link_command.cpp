/*
 * Turns one line of korvo-link input into a LinkCommand or an error message, then carries commands
 * out on a LinkProxy. ParseLinkCommand skips blank and comment lines and splits the rest with
 * Words. It then dispatches on the first word to a per-command parser, which checks the word
 * count, reads numbers through ParseMilliseconds, ParseSeconds or ParseWholeNumber, and takes an
 * optional trailing direction. ApplyLinkCommand maps each Kind to one proxy call and leaves sleep
 * and quit to the caller.
 */
#include "sim/link/link_command.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace korvo::sim {

namespace {

using Kind = LinkCommand::Kind;
using Parsed = std::variant<LinkCommand, std::string>;

// No command takes more words than this; a line with more is refused before it is looked at.
constexpr std::size_t kMaxWords = 4;

// Carriage return counts as blank, so a line ending in CRLF splits the same as one ending in LF.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's words, or none when it has more than kMaxWords.
std::optional<std::vector<std::string_view>> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && Blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !Blank(line[at])) ++at;
    // Reached only when the line ends in blanks: the inner skip ran to the end without finding
    // another word.
    if (at == start) break;
    // Checked before the push, so a fifth word refuses the whole line while exactly kMaxWords
    // words still pass.
    if (words.size() == kMaxWords) return std::nullopt;
    words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Rounds to whole milliseconds after scaling: "1.5" as seconds gives 1500 ms, "0.4" as
// milliseconds gives 0, and anything above LinkProxy::kMaxTime is refused.
std::optional<std::chrono::milliseconds> Scaled(std::string_view text, double to_milliseconds) {
  // Plain decimals only: from_chars would also take "inf", "nan" and exponents.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The character check still lets through text such as "." or "1.2.3"; from_chars fails on the
  // first and stops short of the end on the second.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const double milliseconds = std::round(value * to_milliseconds);
  // A value past kMaxTime is refused before the cast, which keeps the conversion to int64 in
  // range.
  if (!std::isfinite(milliseconds) || milliseconds < 0.0 ||
      milliseconds > static_cast<double>(LinkProxy::kMaxTime.count())) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

// A word of the line in quotes, cut to 32 characters.
std::string Quoted(std::string_view word) {
  constexpr std::size_t kShown = 32;
  std::string quoted(1, '\'');
  quoted.append(word.substr(0, kShown));
  quoted.push_back('\'');
  return quoted;
}

std::string NotMilliseconds(std::string_view text) {
  return Quoted(text) + " is not a number of milliseconds from 0 to " +
         std::to_string(LinkProxy::kMaxTime.count());
}

std::string NotSeconds(std::string_view text) {
  return Quoted(text) + " is not a number of seconds from 0 to " +
         std::to_string(LinkProxy::kMaxTime.count() / 1000);
}

// The optional direction that ends a command's words from `at` on.
std::optional<LinkProxy::Direction> TrailingDirection(const std::vector<std::string_view>& words,
                                                      std::size_t at) {
  // With no trailing word the direction defaults to both.
  if (at == words.size()) return LinkProxy::Direction::kBoth;
  // More than one word left means extra arguments, which makes the command a usage error.
  if (at + 1 != words.size()) return std::nullopt;
  return ParseDirection(words[at]);
}

Parsed Delay(const std::vector<std::string_view>& words) {
  const std::string usage = "usage: delay MS [JITTER_MS] [to-robot|to-client|both]";
  if (words.size() < 2 || words.size() > 4) return usage;
  LinkCommand command{.kind = Kind::kDelay};
  const auto delay = ParseMilliseconds(words[1]);
  if (!delay) return NotMilliseconds(words[1]);
  command.time = *delay;
  std::size_t at = 2;
  // The optional jitter is recognised by not being a direction. "delay 50 10 to-robot" gives 50 ms
  // with 10 ms of jitter, and "delay 50 both" keeps the jitter at zero. "delay 50 10 20" ends in
  // usage, since "20" is no direction.
  if (at < words.size() && !ParseDirection(words[at])) {
    const auto jitter = ParseMilliseconds(words[at]);
    if (!jitter) return NotMilliseconds(words[at]);
    command.jitter = *jitter;
    ++at;
  }
  const auto direction = TrailingDirection(words, at);
  if (!direction) return usage;
  command.direction = *direction;
  return command;
}

Parsed Stall(const std::vector<std::string_view>& words) {
  const std::string usage = "usage: stall [to-robot|to-client|both] [SECONDS]";
  if (words.size() > 3) return usage;
  LinkCommand command{.kind = Kind::kStall};
  std::size_t at = 1;
  if (at < words.size()) {
    if (const auto direction = ParseDirection(words[at])) {
      command.direction = *direction;
      ++at;
    }
  }
  // For example, "stall to-robot 2" stalls to-robot for 2000 ms and "stall 5" stalls both for 5000
  // ms; with no time given, time stays 0.
  if (at < words.size()) {
    const auto seconds = ParseSeconds(words[at]);
    // A word that is no number is taken for a misspelt direction.
    const bool numeric =
        std::string_view("0123456789.-+").find(words[at].front()) != std::string_view::npos;
    // A bad last word that starts like a number, such as "stall 1x", gets the seconds message. A
    // word like "stall torobot", or any bad word followed by more words, gets the usage.
    if (!seconds) return numeric && words.size() == at + 1 ? NotSeconds(words[at]) : usage;
    command.time = *seconds;
    ++at;
  }
  if (at != words.size()) return usage;
  return command;
}

Parsed Seconds(const std::vector<std::string_view>& words, Kind kind, const char* usage) {
  // Shared by blackhole and sleep, each of which takes exactly one time in seconds.
  if (words.size() != 2) return std::string(usage);
  const auto seconds = ParseSeconds(words[1]);
  if (!seconds) return NotSeconds(words[1]);
  return LinkCommand{.kind = kind, .time = *seconds};
}

Parsed Bandwidth(const std::vector<std::string_view>& words) {
  const std::string usage = "usage: bandwidth BYTES_PER_S [to-robot|to-client|both]";
  if (words.size() < 2 || words.size() > 3) return usage;
  const auto rate = ParseWholeNumber(words[1]);
  if (!rate) return Quoted(words[1]) + " is not a whole number of bytes a second";
  const auto direction = TrailingDirection(words, 2);
  if (!direction) return usage;
  return LinkCommand{.kind = Kind::kBandwidth, .direction = *direction, .bytes_per_second = *rate};
}

Parsed Resume(const std::vector<std::string_view>& words) {
  const auto direction = TrailingDirection(words, 1);
  if (!direction) return std::string("usage: resume [to-robot|to-client|both]");
  return LinkCommand{.kind = Kind::kResume, .direction = *direction};
}

Parsed Bare(const std::vector<std::string_view>& words, Kind kind) {
  // The reply names the command itself, such as "usage: heal", since these commands take no
  // arguments.
  if (words.size() != 1) return "usage: " + std::string(words[0]);
  return LinkCommand{.kind = kind};
}

}  // namespace

std::optional<LinkProxy::Direction> ParseDirection(std::string_view text) {
  if (text == "to-robot") return LinkProxy::Direction::kToRobot;
  if (text == "to-client") return LinkProxy::Direction::kToClient;
  if (text == "both") return LinkProxy::Direction::kBoth;
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> ParseMilliseconds(std::string_view text) {
  return Scaled(text, 1.0);
}

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  return Scaled(text, 1000.0);
}

std::optional<std::uint64_t> ParseWholeNumber(std::string_view text) {
  // The digit check refuses signs and blanks; an out-of-range value makes from_chars report an
  // error, so overflow gives nullopt rather than a wrapped number.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Parsed> ParseLinkCommand(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  // A '#' makes a comment only as the first non-blank; anywhere else it is an ordinary character
  // of a word.
  if (first == std::string_view::npos || line[first] == '#') return std::nullopt;
  const auto words = Words(line);
  if (!words) return Parsed("too many words: a command takes at most " + std::to_string(kMaxWords));
  // The line has a non-blank, so Words found at least one word and front() has an element.
  const auto name = words->front();
  if (name == "delay") return Delay(*words);
  if (name == "stall") return Stall(*words);
  if (name == "resume") return Resume(*words);
  if (name == "reset") return Bare(*words, Kind::kReset);
  if (name == "blackhole") return Seconds(*words, Kind::kBlackHole, "usage: blackhole SECONDS");
  if (name == "bandwidth") return Bandwidth(*words);
  if (name == "heal") return Bare(*words, Kind::kHeal);
  if (name == "stats") return Bare(*words, Kind::kStats);
  if (name == "sleep") return Seconds(*words, Kind::kSleep, "usage: sleep SECONDS");
  if (name == "quit") return Bare(*words, Kind::kQuit);
  return Parsed("unknown command " + Quoted(name) +
                " (commands: delay, stall, resume, reset, blackhole, bandwidth, heal, stats, "
                "sleep, quit)");
}

std::string ApplyLinkCommand(LinkProxy& proxy, const LinkCommand& command) {
  switch (command.kind) {
    case Kind::kDelay:
      proxy.SetDelay(command.time, command.jitter, command.direction);
      break;
    case Kind::kStall:
      proxy.Stall(command.direction, command.time);
      break;
    case Kind::kResume:
      proxy.Resume(command.direction);
      break;
    case Kind::kReset:
      proxy.Reset();
      break;
    case Kind::kBlackHole:
      proxy.BlackHole(command.time);
      break;
    case Kind::kBandwidth:
      proxy.LimitBandwidth(command.bytes_per_second, command.direction);
      break;
    case Kind::kHeal:
      proxy.Heal();
      break;
    // Stats is the only kind with a reply beyond "ok", so it returns from inside the switch.
    case Kind::kStats: {
      const auto s = proxy.stats();
      return "ok accepted=" + std::to_string(s.accepted) + " refused=" + std::to_string(s.refused) +
             " open=" + std::to_string(s.open) + " reset=" + std::to_string(s.reset) +
             " forwarded_to_robot=" + std::to_string(s.forwarded_to_robot) +
             " forwarded_to_client=" + std::to_string(s.forwarded_to_client) +
             " discarded_to_robot=" + std::to_string(s.discarded_to_robot) +
             " discarded_to_client=" + std::to_string(s.discarded_to_client) +
             " held_to_robot=" + std::to_string(s.held_to_robot) +
             " held_to_client=" + std::to_string(s.held_to_client);
    }
    case Kind::kSleep:
    case Kind::kQuit:
      // The parser does produce these kinds, so callers must handle them before calling here.
      throw std::logic_error("sleep and quit are the program's to carry out");
  }
  return "ok";
}

}  // namespace korvo::sim
