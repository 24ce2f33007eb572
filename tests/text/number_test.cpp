// Decimal numbers read as atoi reads them, but held within the signed
// 32-bit range instead of wrapping, and the saturating sum of two of them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "text/number.h"

TEST(Decimal, Cases) {
  struct Case {
    const char* text;
    std::int32_t want;
  };
  const std::vector<Case> cases = {
      {"42", 42},
      {" \t\n\v\f\r42", 42},
      {"+5", 5},
      {"-17", -17},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-3", 0},
      {"- 3", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"123456789012345678901234567890", INT32_MAX},
      {"999999999999999999", INT32_MAX},             // eighteen digits
      {"000000000000000000000042", 42},               // zeros past the eighteenth digit
      {"-00000000000000000002147483648", INT32_MIN},
      {"-00000000000000000002147483649", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fncDecimal(c.text), c.want) << "[" << c.text << "]";
    // By its length: a digit just past the end is not read.
    const std::string followed = std::string(c.text) + "9";
    EXPECT_EQ(fncDecimal(followed.data(), followed.size() - 1), c.want) << "[" << c.text << "] by length";
  }
  EXPECT_EQ(fncDecimal(nullptr), 0);
}

TEST(SaturatingAdd, HoldsAtTheEndsOfTheRange) {
  EXPECT_EQ(fncSaturatingAdd(100, -250), -150);
  EXPECT_EQ(fncSaturatingAdd(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(fncSaturatingAdd(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(fncSaturatingAdd(INT32_MAX, INT32_MIN), -1);
}
