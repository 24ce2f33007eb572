// The literals an expression's every match holds: the conditions found for
// patterns of the kinds NG lists hold, none for syntax left to the matcher,
// and, over many random patterns and texts, never a text ruled out that the
// matcher matches.
#include <gtest/gtest.h>

#include <boost/regex/icu.hpp>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reader/filters.h"
#include "reader/literals.h"

namespace {

// "a|b & c": the groups of `need`, each as its literals.
std::string fncNeedText(const LiteralNeedRecord& need) {
  std::string text;
  for (const auto& group : need.groups) {
    if (!text.empty()) text += " & ";
    for (std::size_t k = 0; k < group.size(); ++k) text += (k == 0 ? "" : "|") + group[k].text;
  }
  return text;
}

TEST(LiteralNeed, FoundForTheSyntaxKnownAndNoneElsewhere) {
  const struct {
    const char* pattern;
    const char* need;
  } cases[] = {
      {"^荒らし", "荒らし"},
      {"荒らし$", "荒らし"},
      {"荒らし.?です", "荒らし & です"},
      {"(荒らし|荒らしです)+", "荒らし"},
      {"(w|ｗ){2,}", "ww|wｗ|ｗw|ｗｗ"},
      {"colou?r", "colour|color"},
      {"ab{2}c", "abbc"},
      {"ab+?c", "ab & c"},
      {"a|b.c", "a|b & a|c"},
      {"(|x)y", "y"},
      {"\\.\\*[ab]\\(", ".*a(|.*b("},
      {"^[wWｗＷ]+$", "w|W|ｗ|Ｗ"},
      {"[\\]x]y\\d", "]y|xy"},
      {"[a-c]x[^y]z[ab\\d]", "x & z"},  // ranges, negations and kinds hold no literal
      {"[^]a]x", ""},                     // a leading ] is left to the matcher
      {"x*", ""},
      {"^.{0,3}$", ""},
      {"(?i)abc", ""},
      {"a\\bc", ""},
      {"(a)\\1", ""},
      {"a(?=b)", ""},
      {"\\Qab\\E", ""},
      {"ab++", ""},
      {"[[:alpha:]]x", ""},
      {"a{,3}b", ""},
      {"(*ACCEPT)a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fncNeedText(fncLiteralNeed(c.pattern)), c.need) << c.pattern;
  }
  // Past the copies of a counted repeat that are joined, the rest may still
  // stand between its text and the next.
  EXPECT_EQ(fncNeedText(fncLiteralNeed("ca{20}b")), "c" + std::string(16, 'a') + " & b");
}

// A random pattern of the syntax the conditions are worked out for, over a
// few characters that random texts hold often.
struct PatternMakerRecord {
  std::mt19937 random;
};

std::size_t fncBelow(PatternMakerRecord& maker, std::size_t bound) {
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(maker.random);
}

std::string fncPick(PatternMakerRecord& maker, const std::vector<std::string>& choices) {
  return choices[fncBelow(maker, choices.size())];
}

std::string fncRandomAlternation(PatternMakerRecord& maker, int depth);

std::string fncRandomAtom(PatternMakerRecord& maker, int depth) {
  switch (fncBelow(maker, depth > 0 ? 5 : 3)) {
    case 0:
    case 1:
      return fncPick(maker, {"a", "b", "ｗ", "あ", "\\.", "\\*", "\\(", " "});
    case 2:
      return fncPick(maker, {".", "[ab]", "[ｗ.]", "[^a]", "[ｗa-c]", "[\\]a]", "\\d", "\\w", "\\s", "\\W"});
    default:
      return fncPick(maker, {"(", "(?:"}) + fncRandomAlternation(maker, depth - 1) + ")";
  }
}

std::string fncRandomPiece(PatternMakerRecord& maker, int depth) {
  if (fncBelow(maker, 8) == 0) return fncPick(maker, {"^", "$"});
  std::string piece = fncRandomAtom(maker, depth);
  if (fncBelow(maker, 2) == 0) return piece;
  piece += fncPick(maker, {"?", "*", "+", "{0}", "{1}", "{2}", "{0,1}", "{1,3}", "{2,}", "{3,4}"});
  if (fncBelow(maker, 4) == 0) piece += "?";
  return piece;
}

std::string fncRandomAlternation(PatternMakerRecord& maker, int depth) {
  std::string pattern;
  const std::size_t branches = 1 + (fncBelow(maker, 3) == 0 ? fncBelow(maker, 3) : 0);
  for (std::size_t b = 0; b < branches; ++b) {
    if (b > 0) pattern += "|";
    const std::size_t pieces = fncBelow(maker, 5);
    for (std::size_t p = 0; p < pieces; ++p) pattern += fncRandomPiece(maker, depth);
  }
  return pattern;
}

std::string fncRandomText(PatternMakerRecord& maker) {
  static const std::vector<std::string> characters = {"a", "b", "ｗ", "あ", ".", "*", "(", " ", "1", "\n", "x"};
  std::string text;
  const std::size_t length = fncBelow(maker, 9);
  for (std::size_t k = 0; k < length; ++k) text += fncPick(maker, characters);
  return text;
}

// Over random patterns and texts the comment test answers as the matcher
// does, and no text the matcher matches fails the pattern's condition. The
// counts show that both answers, and texts ruled out without a search, came
// up often.
TEST(LiteralNeed, NeverRulesOutATextTheMatcherMatches) {
  setenv("LC_ALL", "C.UTF-8", 1);
  PatternMakerRecord maker{std::mt19937(20261222)};
  int matched = 0;
  int ruledOut = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string pattern = fncRandomAlternation(maker, 3);
    boost::u32regex compiled;
    try {
      compiled = boost::make_u32regex(pattern, boost::regex_constants::perl);
    } catch (const boost::regex_error&) {
      continue;
    }
    const LiteralNeedRecord need = fncLiteralNeed(pattern);
    const std::vector<std::string> list = {pattern};
    fncFiltersPrepare({}, list);
    FilterScanRecord scan;
    for (int t = 0; t < 25; ++t) {
      const std::string text = fncRandomText(maker);
      const bool matches = boost::u32regex_search(text, compiled);
      const bool met = fncNeedMet(need, text, fncByteSet(text));
      ASSERT_TRUE(met || !matches) << "[" << pattern << "] on [" << text << "] needs " << fncNeedText(need);
      ASSERT_EQ(fncNgCommentTest(text.c_str(), 1, scan), matches) << "[" << pattern << "] on [" << text << "]";
      matched += matches ? 1 : 0;
      ruledOut += met ? 0 : 1;
    }
  }
  EXPECT_GT(matched, 10000);
  EXPECT_GT(ruledOut, 10000);
}

}  // namespace
