// korvo-link's command language, one command a line of its standard input, and the numbers of its
// options: parsed here, apart from the program that carries them out.
//
//   delay MS [JITTER_MS] [DIRECTION]     stall [DIRECTION] [SECONDS]     resume [DIRECTION]
//   reset     blackhole SECONDS     bandwidth BYTES_PER_S [DIRECTION]     heal     stats
//   sleep SECONDS     quit
//
// DIRECTION is to-robot, to-client or both (the default); a time of 0 means until cleared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sim/link/link_proxy.hpp"

namespace korvo::sim {

struct LinkCommand {
  enum class Kind {
    kDelay,
    kStall,
    kResume,
    kReset,
    kBlackHole,
    kBandwidth,
    kHeal,
    kStats,
    kSleep,
    kQuit
  };
  Kind kind = Kind::kHeal;
  LinkProxy::Direction direction = LinkProxy::Direction::kBoth;
  std::chrono::milliseconds time{0};  // delay, stall, black hole or sleep
  std::chrono::milliseconds jitter{0};
  std::uint64_t bytes_per_second = 0;

  bool operator==(const LinkCommand&) const = default;
};

// The command of one line, or the reason it is none. A line of blanks, or one whose first
// non-blank is '#', is no command: std::nullopt.
std::optional<std::variant<LinkCommand, std::string>> ParseLinkCommand(std::string_view line);

// "to-robot", "to-client" or "both".
std::optional<LinkProxy::Direction> ParseDirection(std::string_view text);
// Decimal numbers, finite and not negative, at most LinkProxy::kMaxTime.
std::optional<std::chrono::milliseconds> ParseMilliseconds(std::string_view text);
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);
// Digits only.
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text);

// Carries out a command other than sleep and quit, and returns its reply: "ok", and for stats
// "ok accepted=N refused=N open=N reset=N forwarded_to_robot=N forwarded_to_client=N
// discarded_to_robot=N discarded_to_client=N held_to_robot=N held_to_client=N". Throws what the
// proxy throws.
std::string ApplyLinkCommand(LinkProxy& proxy, const LinkCommand& command);

}  // namespace korvo::sim
