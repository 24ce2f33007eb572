// The millisecond tick counter moves forward with real time. Only a lower
// bound is checked: a slow or busy machine may sleep longer, never shorter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/ticks.h"

TEST(Ticks, MoveForwardByAtLeastTheSleep) {
  const std::uint32_t before = timeGetTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const std::uint32_t after = timeGetTime();
  // Taken as unsigned 32-bit, as every elapsed time is, so a wrap between
  // the two readings still gives the true difference.
  EXPECT_GE(static_cast<std::uint32_t>(after - before), 60u);
  // A counter that stepped back would show as a difference near 2^32.
  EXPECT_LT(static_cast<std::uint32_t>(after - before), 3600u * 1000u);
  EXPECT_GE(fncSecondsSince(before), 0.060);
}
