// Saturating decimal conversion: numbers from the command line and from
// attributes are never reported as bad, so an overlong one must not wrap.
#include "text/number.h"

#include <cstring>
#include <limits>

namespace {
bool fncIsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

std::int32_t fncDecimal(const char* text) { return text != nullptr ? fncDecimal(text, std::strlen(text)) : 0; }

std::int32_t fncDecimal(const char* text, std::size_t length) {
  const char* const end = text + length;
  while (text != end && fncIsBlank(*text)) ++text;
  bool negative = false;
  if (text != end && (*text == '+' || *text == '-')) negative = (*text++ == '-');
  // Accumulated as a magnitude beyond the range at most once, so no overflow.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; text != end && *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t fncSaturatingAdd(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}
