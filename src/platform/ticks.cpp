// The tick counter over the monotonic clock: never steps back when the wall
// clock is set, and wraps at 2^32 milliseconds (about 49.7 days).
#include "platform/ticks.h"

#include <ctime>

std::uint32_t timeGetTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

double fncSecondsSince(std::uint32_t start) {
  const std::uint32_t elapsed = timeGetTime() - start;
  return elapsed / 1000.0;
}
