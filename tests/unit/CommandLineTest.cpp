/*
 * Pins down the edges of how a run is set up and timed: which argument counts start it, how the
 * buffer size argument becomes a size and a byte count, and which sizes are refused. The tests
 * share no state, so their order is free. The upper limit is checked against the store's own size
 * calculation, so a layout change that moves it fails here.
 */
#include "run/CommandLine.h"

#include <gtest/gtest.h>

#include "collect/store/WordStore.h"
#include "shared/Clock.h"

namespace {

TEST(CommandLine, TwoToFourArgumentsStartARun) {
  for (int count : {0, 1, 5, 6}) EXPECT_FALSE(run::ArgumentCountStartsRun(count)) << count;
  for (int count : {2, 3, 4}) EXPECT_TRUE(run::ArgumentCountStartsRun(count)) << count;
}

TEST(CommandLine, BufferSizeIsReadLikeADecimalPrefix) {
  struct Case {
    const char* Argument;
    std::int32_t Expected;
  };
  // Reading stops at the first character that cannot continue the number, so "2048KB" gives 2048;
  // anything below 1023 is raised to it, not refused.
  const Case cases[] = {
      {nullptr, 1023}, {"", 1023},         {"0", 1023},       {"-5", 1023},      {"abc", 1023},
      {"1000", 1023},  {"1023", 1023},     {"1024", 1024},    {"2048", 2048},    {"2048KB", 2048},
      {"  +2048", 2048}, {"\t5400", 5400}, {"5592", 5592},    {"11522", 11522},  {"- 5", 1023},
      {"-99999", 1023}, {"-2147483648", 1023},
  };
  for (const Case& c : cases) {
    const run::BufferSetting setting = run::SettleBufferSize(c.Argument);
    EXPECT_TRUE(setting.Accepted) << (c.Argument ? c.Argument : "(absent)");
    EXPECT_EQ(setting.BufferSize, c.Expected) << (c.Argument ? c.Argument : "(absent)");
    EXPECT_EQ(setting.BufferBytes, static_cast<std::uint32_t>(c.Expected) * 1024u);
  }
}

TEST(CommandLine, BudgetsBeyondThe32BitStoreAreRefused) {
  // 4294968319 is 2^32 + 1023 and would pass as 1023 if cut to 32 bits.
  for (const char* argument : {"11523", "2147483647", "2147483648", "4294968319", "99999999999999999999",
                               "-2147483649", "-21474836480", "-99999999999999999999"}) {
    EXPECT_FALSE(run::SettleBufferSize(argument).Accepted) << argument;
  }
}

TEST(CommandLine, MaximumBufferSizeIsTheLastStoreThatFits32Bits) {
  EXPECT_LT(collect::WordStoreSizeNeeded(std::uint64_t{shared::MaximumBufferSize} * 1024), std::uint64_t{1} << 32);
  // The need is worked out in 64 bits, so one step more shows as reaching 2^32 instead of
  // wrapping.
  EXPECT_GE(collect::WordStoreSizeNeeded(std::uint64_t{shared::MaximumBufferSize + 1} * 1024), std::uint64_t{1} << 32);
  const collect::StoreLayout layout = collect::ComputeLayout(shared::MaximumBufferSize * 1024u);
  EXPECT_EQ(layout.WordStoreSize, collect::WordStoreSizeNeeded(std::uint64_t{shared::MaximumBufferSize} * 1024));
}

TEST(Clock, EndNotLaterThanItsStartBecomesStartPlusOne) {
  // Equal readings still differ by 1 afterwards.
  EXPECT_EQ(shared::ClockAfter(100, 100), 101);
  EXPECT_EQ(shared::ClockAfter(90, 100), 101);  // clock set back during the phase
  EXPECT_EQ(shared::ClockAfter(105, 100), 105);
}

}  // namespace
