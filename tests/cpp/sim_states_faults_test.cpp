// The faults a test puts on the real-time states stream, on a clock the test moves itself: which
// cycles' states go out, when, and in which order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/host/states_faults.hpp"

namespace korvo::sim {
namespace {

using namespace std::chrono_literals;
using Clock = StatesFaults::Clock;

// Runs cycles one millisecond apart and records which of them were published, in publication
// order: each cycle's states carry its number.
class StatesFaultsTest : public ::testing::Test {
 protected:
  // Runs `n` cycles; the cycle numbers published meanwhile.
  std::vector<std::uint64_t> Run(int n) {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < n; ++i) {
      StatesFaults::States states;
      states.timeliness_failure_count = ++cycle_;
      faults_.Pass(now_, std::move(states), [&](const StatesFaults::States& m) {
        out.push_back(m.timeliness_failure_count);
      });
      now_ += 1ms;
    }
    return out;
  }
  static std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> r;
    for (auto i = first; i <= last; ++i) r.push_back(i);
    return r;
  }

  StatesFaults faults_;
  Clock::time_point now_ = Clock::time_point() + 1h;
  std::uint64_t cycle_ = 0;
};

TEST_F(StatesFaultsTest, WithoutFaultsEveryCycleIsPublishedAtOnce) {
  EXPECT_EQ(Run(5), Range(1, 5));
}

TEST_F(StatesFaultsTest, AStopDropsTheStatesUntilItEnds) {
  faults_.Stop(now_, 10ms);
  EXPECT_TRUE(Run(10).empty());
  EXPECT_EQ(Run(3), Range(11, 13));
  EXPECT_EQ(faults_.held(), 0u);  // dropped, not held
}

TEST_F(StatesFaultsTest, AStopOfZeroEndsAStopAtOnce) {
  faults_.Stop(now_, 1000ms);
  EXPECT_TRUE(Run(5).empty());
  faults_.Stop(now_, 0ms);
  EXPECT_EQ(Run(2), Range(6, 7));
}

TEST_F(StatesFaultsTest, BurstsPublishEveryHeldStateInOrderOncePerHold) {
  faults_.Burst(now_, 5ms);
  // Cycles 1 to 5 are held; the sixth, at the hold's end, goes out with them.
  EXPECT_TRUE(Run(5).empty());
  EXPECT_EQ(faults_.held(), 5u);
  EXPECT_EQ(Run(1), Range(1, 6));
  EXPECT_TRUE(Run(4).empty());
  EXPECT_EQ(Run(1), Range(7, 11));
  EXPECT_EQ(faults_.dropped(), 0u);
}

TEST_F(StatesFaultsTest, EndingTheBurstsPublishesWhatIsHeldWithTheNextCycle) {
  faults_.Burst(now_, 100ms);
  EXPECT_TRUE(Run(7).empty());
  faults_.Burst(now_, 0ms);
  EXPECT_EQ(Run(1), Range(1, 8));
  EXPECT_EQ(Run(2), Range(9, 10));
  EXPECT_EQ(faults_.held(), 0u);
}

TEST_F(StatesFaultsTest, AFullHoldDropsTheOldest) {
  faults_.Burst(now_, 3ms);
  // Cycles that come faster than one per millisecond (a loop catching up) overfill the hold.
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    StatesFaults::States states;
    states.timeliness_failure_count = i;
    faults_.Pass(now_, std::move(states),
                 [&](const StatesFaults::States& m) { out.push_back(m.timeliness_failure_count); });
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(faults_.held(), 3u);
  EXPECT_EQ(faults_.dropped(), 2u);
  cycle_ = 5;
  now_ += 3ms;
  EXPECT_EQ(Run(1), (std::vector<std::uint64_t>{3, 4, 5, 6}));
}

TEST_F(StatesFaultsTest, AShorterHoldKeepsOnlyTheNewest) {
  faults_.Burst(now_, 50ms);
  EXPECT_TRUE(Run(10).empty());
  faults_.Burst(now_, 4ms);
  EXPECT_EQ(faults_.held(), 4u);
  EXPECT_EQ(faults_.dropped(), 6u);
  // 7 to 10 go as newer ones come.
  EXPECT_TRUE(Run(4).empty());
  EXPECT_EQ(Run(1), Range(11, 15));
  EXPECT_EQ(faults_.dropped(), 10u);
}

TEST_F(StatesFaultsTest, AStopDuringBurstsDropsNewStatesAndKeepsTheHeldOnes) {
  faults_.Burst(now_, 10ms);
  EXPECT_TRUE(Run(4).empty());
  faults_.Stop(now_, 20ms);
  EXPECT_TRUE(Run(20).empty());
  EXPECT_EQ(faults_.held(), 4u);
  // The stop is over and the burst overdue: the held ones go with the first cycle after it.
  EXPECT_EQ(Run(1), (std::vector<std::uint64_t>{1, 2, 3, 4, 25}));
}

TEST_F(StatesFaultsTest, AfterAStallTheNextBurstIsAWholeHoldAway) {
  faults_.Burst(now_, 5ms);
  now_ += 100ms;  // the loop stalled
  EXPECT_EQ(Run(1), Range(1, 1));
  EXPECT_TRUE(Run(4).empty());
  EXPECT_EQ(Run(1), Range(2, 6));
}

TEST_F(StatesFaultsTest, ResetEndsEveryFaultAndForgetsTheHeldStates) {
  faults_.Burst(now_, 10ms);
  EXPECT_TRUE(Run(3).empty());
  faults_.Stop(now_, 100ms);
  faults_.Reset();
  EXPECT_EQ(faults_.held(), 0u);
  EXPECT_EQ(Run(2), Range(4, 5));
}

struct BadArgument {
  const char* name;
  bool stop;  // Stop, else Burst
  std::chrono::milliseconds value;
  std::string message;
};

class StatesFaultsArguments : public ::testing::TestWithParam<BadArgument> {};

TEST_P(StatesFaultsArguments, AreRefusedWithTheirMessageAndChangeNothing) {
  StatesFaults faults;
  const auto now = Clock::now();
  try {
    if (GetParam().stop) {
      faults.Stop(now, GetParam().value);
    } else {
      faults.Burst(now, GetParam().value);
    }
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  int published = 0;
  faults.Pass(now, {}, [&](const StatesFaults::States&) { ++published; });
  EXPECT_EQ(published, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StatesFaultsArguments,
    ::testing::Values(BadArgument{"NegativeStop", true, -1ms,
                                  "The states can be stopped for 0 to 86400000 ms, not -1 ms"},
                      BadArgument{
                          "StopBeyondADay", true, 86400001ms,
                          "The states can be stopped for 0 to 86400000 ms, not 86400001 ms"},
                      BadArgument{"NegativeHold", false, -5ms,
                                  "The states can be held for 0 to 60000 ms, not -5 ms"},
                      BadArgument{"HoldBeyondAMinute", false, 60001ms,
                                  "The states can be held for 0 to 60000 ms, not 60001 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::sim
