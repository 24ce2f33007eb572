// Decimal numbers as the C library's atoi and atol read them, held within the
// signed 32-bit range instead of overflowing.
#pragma once
#include <cstddef>
#include <cstdint>

// Skips leading white space, takes an optional sign and the digits after it,
// stops at the first other character; no digits give 0. A value outside the
// signed 32-bit range is held at INT32_MIN or INT32_MAX. `text` may be null.
std::int32_t fncDecimal(const char* text);
// The same over the `length` bytes of `text`, which need no NUL after them.
std::int32_t fncDecimal(const char* text, std::size_t length);

// a + b, held at INT32_MIN or INT32_MAX when the sum leaves the range.
std::int32_t fncSaturatingAdd(std::int32_t a, std::int32_t b);
