// The millisecond tick counter that the elapsed-time messages are measured with.
// A 32-bit count that wraps, so that callers take differences as unsigned 32-bit
// values and stay right across the wrap.
#pragma once
#include <cstdint>

// Milliseconds from a monotonic clock, modulo 2^32.
std::uint32_t timeGetTime();

// Seconds from the tick count `start` to now, the difference taken modulo 2^32.
double fncSecondsSince(std::uint32_t start);
