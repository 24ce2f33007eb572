// Bounded re-encoding: the result always fits its buffer with its NUL, ends
// on a whole character, and stops before anything it cannot carry over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/convert.h"

namespace {

struct ConvertCase {
  const char* label;
  bool absent;         // the source is a null pointer
  std::string source;
  int capacity;
  const char* from;
  const char* to;
  std::string want;
};

// The result of one conversion. The buffer is filled with a marker first and
// checked past the NUL, so a write beyond the capacity shows.
std::string fncConverted(const ConvertCase& c) {
  std::vector<char> buffer(static_cast<std::size_t>(c.capacity) + 16, '#');
  fncConvert(c.absent ? nullptr : c.source.c_str(), buffer.data(), c.capacity, c.from, c.to);
  for (std::size_t i = static_cast<std::size_t>(c.capacity); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '#') << c.label << ": written past the capacity";
  }
  const void* end = std::memchr(buffer.data(), '\0', static_cast<std::size_t>(c.capacity));
  if (end == nullptr) {
    ADD_FAILURE() << c.label << ": no NUL within the capacity";
    return std::string();
  }
  return std::string(buffer.data(), static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data()));
}

const std::string kA = "\xE3\x81\x82";   // あ, three bytes in UTF-8
const std::string kI = "\xE3\x81\x84";   // い
const std::string kEmoji = "\xF0\x9F\x98\x80";  // no CP932 form
const std::string kCp932AI = "\x82\xA0\x82\xA2";

}  // namespace

TEST(Convert, Cases) {
  const std::string ascii2046(2046, 'a');
  const std::string ascii3000(3000, 'b');
  const std::string ascii70000(70000, 'c');
  const std::string kana70000 = [] {
    std::string s;
    while (s.size() < 70000) s += "\xE3\x81\x82";
    return s;
  }();
  const std::vector<ConvertCase> cases = {
      {"empty source", false, "", 2048, "UTF-8", "UTF-8", ""},
      {"absent source", true, "", 2048, "UTF-8", "UTF-8", ""},
      {"fits whole", false, "ab" + kA + "c", 2048, "UTF-8", "UTF-8", "ab" + kA + "c"},
      {"cut to 2047 bytes", false, ascii3000, 2048, "UTF-8", "UTF-8", ascii3000.substr(0, 2047)},
      {"exactly 2047 bytes", false, ascii3000.substr(0, 2047), 2048, "UTF-8", "UTF-8",
       ascii3000.substr(0, 2047)},
      {"never half a character", false, ascii2046 + kA, 2048, "UTF-8", "UTF-8", ascii2046},
      {"stray 0xFF", false, "ab\xFF" "cd", 2048, "UTF-8", "UTF-8", "ab"},
      {"stray continuation byte", false, "ab\x81" "cd", 2048, "UTF-8", "UTF-8", "ab"},
      {"incomplete at the end", false, "ab\xE3\x81", 2048, "UTF-8", "UTF-8", "ab"},
      {"to CP932", false, kA + kI + "c", 2048, "UTF-8", "CP932", kCp932AI + "c"},
      {"third character lacks CP932", false, kA + kI + kEmoji + kA, 2048, "UTF-8", "CP932", kCp932AI},
      {"CP932 cut at a whole character", false, kA + kI, 4, "UTF-8", "CP932", "\x82\xA0"},
      // CP932 proper, not plain Shift_JIS: the NEC circled one, the yen
      // sign's byte as a backslash, and a half-width katakana.
      {"from CP932", false, kCp932AI + "\x87\x40\x5C\xB1", 2048, "CP932", "UTF-8",
       kA + kI + "\xE2\x91\xA0\\\xEF\xBD\xB1"},
      {"marker text", false, "<!-- PlumtreeData=sm" + kCp932AI + " -->", 65535, "CP932", "UTF-8",
       "<!-- PlumtreeData=sm" + kA + kI + " -->"},
      {"CP932 lone lead byte", false, "x\x82", 2048, "CP932", "UTF-8", "x"},
      {"65535 holds 65534 bytes", false, ascii70000, 65535, "UTF-8", "UTF-8", ascii70000.substr(0, 65534)},
      // 65534 is not a multiple of 3: the last whole character ends at 65532.
      {"65535 of kana", false, kana70000, 65535, "UTF-8", "UTF-8", kana70000.substr(0, 65532)},
      {"capacity 1", false, "abc", 1, "UTF-8", "UTF-8", ""},
      {"capacity 2, wide character", false, kA, 2, "UTF-8", "UTF-8", ""},
      {"unknown target", false, "abc", 2048, "UTF-8", "NO-SUCH-CODE", ""},
      {"unknown source", false, "abc", 2048, "NO-SUCH-CODE", "UTF-8", ""},
  };
  for (const ConvertCase& c : cases) {
    EXPECT_EQ(fncConverted(c), c.want) << c.label;
  }
}

// Converters are kept open from call to call: what one call left behind (a
// cut, an invalid or incomplete sequence, a character with no form) must not
// change the next call of the same pair.
TEST(Convert, EachCallStandsAlone) {
  const std::vector<ConvertCase> sequence = {
      {"incomplete", false, "ab\xE3\x81", 2048, "UTF-8", "CP932", "ab"},
      {"after incomplete", false, "\x81\x82" + kA, 2048, "UTF-8", "CP932", ""},
      {"whole", false, kA + kI, 2048, "UTF-8", "CP932", kCp932AI},
      {"cut", false, kA + kI, 3, "UTF-8", "CP932", "\x82\xA0"},
      {"after cut", false, kI, 2048, "UTF-8", "CP932", "\x82\xA2"},
      {"no form", false, kEmoji + kA, 2048, "UTF-8", "CP932", ""},
      {"after no form", false, kA, 2048, "UTF-8", "CP932", "\x82\xA0"},
      {"CP932 lone lead byte", false, "\x82", 2048, "CP932", "UTF-8", ""},
      // Joined to the lead byte left behind, this would read as a kana.
      {"after lone lead byte", false, "\xB1", 2048, "CP932", "UTF-8", "\xEF\xBD\xB1"},
      {"unknown pair", false, "abc", 2048, "UTF-8", "NO-SUCH-CODE", ""},
      {"unknown pair again", false, "abc", 2048, "UTF-8", "NO-SUCH-CODE", ""},
      {"known pair after it", false, "abc", 2048, "UTF-8", "UTF-8", "abc"},
  };
  for (const ConvertCase& c : sequence) {
    EXPECT_EQ(fncConverted(c), c.want) << c.label;
  }
}

namespace {

// A text is text in an encoding only when every byte of it converts: one
// stray or cut byte anywhere, even past a long valid stretch, makes it not.
TEST(IsText, WholeTextMustConvert) {
  const std::string longValid(3000, 'x');
  const struct {
    const char* label;
    std::string text;
    const char* encoding;
    bool text_;
  } cases[] = {
      {"empty", "", "UTF-8", true},
      {"UTF-8 Japanese", kA + kI, "UTF-8", true},
      {"stray byte", "ab\xFF", "UTF-8", false},
      {"cut character", kA.substr(0, 2), "UTF-8", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "UTF-8", false},
      {"CP932 bytes in UTF-8", "\x83\x7C", "UTF-8", false},
      {"CP932 katakana", "\x83\x7C\x83\x43", "CP932", true},
      {"CP932 lone lead byte", "ok\x82", "CP932", false},
      {"CP932 bad byte after a long stretch", longValid + "\x82\x20", "CP932", false},
      {"CP932 long stretch", longValid + "\x82\xA0", "CP932", true},
      {"unknown encoding", "plain", "NO-SUCH-CODESET", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fncIsText(c.text.c_str(), c.encoding), c.text_) << c.label;
  }
}

}  // namespace
