// The rejection filters as the reading step applies them: patterns match
// characters, never halves of double-byte ones; an invalid pattern fails
// exactly the steps that reach it; user ids compare exactly. One run of the
// binary gives both lists in CP932 from a Windows-31J console.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "reader/filters.h"
#include "reader/reading.h"
#include "support/locale.h"
#include "support/tool_run.h"

namespace {

const char* const kStoredChats = "SELECT no, comment FROM orbdetail ORDER BY no";

TEST(NgComment, PatternsMatchCharactersAnywhereInTheText) {
  struct {
    const char* pattern;
    const char* comment;
    bool rejected;
  } cases[] = {
      {"^[wWｗＷ].+$", "ｗｗｗ", true},
      {"^[wWｗＷ].+$", "www", true},
      {"^[wWｗＷ].+$", "vvv", false},
      {"^[wWｗＷ].+$", "ひらがな", false},
      {"R", "コ", false},
      {"ポイント", "今ならポイント二倍", true},
      {"ポイント", "コメント", false},
      {"ポイント", "ポイ捨て", false},
      {"ウソ", "それウソだろ", true},  // ends in ソ, whose second byte is a backslash in CP932
      {"ウソ", "ソ", false},
      {"abc", "😀abc", true},  // the search goes on past a character CP932 lacks
      {"野家", "𠮷野家", true},
      {"lol", "xxlolxx", true},
      {"lol", "LOL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.comment);
    fncFreshStore();
    RunSettings.ngcomment = {c.pattern};
    const std::string path = fncTempFile(
        "in.xml", fncPacket(std::string("<chat no=\"1\" user_id=\"u\">") + c.comment + "</chat>\n"));
    EXPECT_EQ(fncStep(path, 1).result, 0);
    EXPECT_EQ(fncQuery(kStoredChats).empty(), c.rejected);
  }
}

// An entry without regular-expression syntax is searched for as plain text:
// every answer must be the one the expression gives, here the same entry
// inside a group, which changes nothing of its meaning but makes it an
// expression. The comments hold characters of every UTF-8 length, combining
// marks and line ends; both answers come up in the table.
TEST(NgComment, PlainEntriesAnswerAsTheirExpressionDoes) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::vector<std::string> entries = {
      "", "lol", "LOL", "ウソ", "ソ", "野家", "😀", "é", "e\xCC\x81", "a b", " ", "\n", "-", "#x", "w -- w",
      "ｗｗ", "aa", "ポイント", "\xEF\xBF\xBD", "\t"};
  const std::vector<std::string> comments = {
      "", "lol", "xxLOLxx", "それウソだろ", "ソフト", "𠮷野家", "😀abc", "café", "cafe\xCC\x81", "a  b",
      "a b\nc", "#x -", "w -- w", "ｗｗｗ", "aaa", "ポイ捨て", "今ならポイント二倍", "\xEF\xBF\xBD", "\t",
      "ｗ", "oll", "ソウ"};
  int matches = 0;
  int misses = 0;
  for (const std::string& entry : entries) {
    const std::vector<std::string> plain = {entry};
    const std::vector<std::string> expression = {"(?:" + entry + ")"};
    for (const std::string& comment : comments) {
      SCOPED_TRACE("[" + entry + "] in [" + comment + "]");
      fncFiltersPrepare({}, expression);
      FilterScanRecord scan;
      const bool expected = fncNgCommentTest(comment.c_str(), 1, scan);
      fncFiltersPrepare({}, plain);
      EXPECT_EQ(fncNgCommentTest(comment.c_str(), 1, scan), expected);
      (expected ? matches : misses) += 1;
    }
  }
  EXPECT_GT(matches, 40);
  EXPECT_GT(misses, 200);
}

std::string fncRepeat(const std::string& text, std::size_t bytes) {
  std::string result;
  while (result.size() + text.size() <= bytes) result += text;
  return result;
}

struct SearchCaseRecord {
  const char* pattern;
  std::string comment;
  bool rejected;
};

// The one chat holding `comment` is rejected by the pattern or kept, as the
// case says, and the step succeeds and tells of no failed search.
void fncExpectSearched(const SearchCaseRecord& c) {
  SCOPED_TRACE(std::string(c.pattern) + (c.rejected ? " matching" : " not matching"));
  fncFreshStore();
  RunSettings.ngcomment = {c.pattern};
  const std::string path =
      fncTempFile("in.xml", fncPacket("<chat no=\"1\" user_id=\"u\">" + c.comment + "</chat>\n"));
  testing::internal::CaptureStderr();
  const StepRecord step = fncStep(path, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(step.result, 0);
  EXPECT_EQ(step.console, "");
  EXPECT_EQ(fncQuery("SELECT no FROM orbdetail").empty(), c.rejected);
}

// Patterns that repeat a group or a character class work over the longest
// comment the tool stores, 65,534 bytes: they match where they should and
// not elsewhere, and the step tells of no failed search. A comment that
// lacks a literal every match holds is passed over without a search; the
// ｗ in front and the range in place of c give the matcher those searches.
TEST(NgComment, RepeatingPatternsWorkOverTheLongestComment) {
  const std::size_t longest = 65534;
  const SearchCaseRecord cases[] = {
      {"(w|ｗ)+$", fncRepeat("wｗ", longest - 2) + "ww", true},
      {"(w|ｗ)+$", fncRepeat("あ", longest - 2) + "xy", false},
      {"(w|ｗ)+$", "ｗ" + fncRepeat("あ", longest - 5) + "xy", false},
      {"(a|b)*c", fncRepeat("ab", longest - 2) + "ca", true},
      {"(a|b)*c", fncRepeat("x", longest), false},
      {"(a|b)*[c-d]", fncRepeat("x", longest), false},
      {"(?:.)*", fncRepeat("x", longest), true},
      {"(.)\\1{9,}", fncRepeat("ab", longest - 12) + fncRepeat("c", 12), true},
      {"(.)\\1{9,}", fncRepeat("ab", longest), false},
      {"^[wWｗＷ].+$", "Ｗ" + fncRepeat("x", longest - 3), true},
      {"^[wWｗＷ].+$", fncRepeat("x", longest), false},
  };
  for (const SearchCaseRecord& c : cases) {
    ASSERT_EQ(c.comment.size(), longest);
    fncExpectSearched(c);
  }
}

// Patterns whose search is quadratic in the text work over comments of
// 8,000 characters where they cannot match (every start is tried to the
// end, and taking the second alternative at every character is the dearest
// case), and over those where they match only at the end. A comment without
// a c cannot match (a|b)*c and is not searched; (a|b)*[c-d] still is.
TEST(NgComment, QuadraticSearchesFinishOverEightThousandCharacters) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Each of these searches takes a minute under the sanitizers; a quarter of
  // the length still shows that the bound grows with the square of it.
  const std::size_t characters = 2000;
#else
  const std::size_t characters = 8000;
#endif
  const SearchCaseRecord cases[] = {
      {"(w|ｗ)+$", fncRepeat("ｗ", (characters - 1) * 3) + "x", false},
      {"(w|ｗ)+$", "x" + fncRepeat("ｗ", (characters - 1) * 3), true},
      {"(a|b)*c", fncRepeat("b", characters), false},
      {"(a|b)*[c-d]", fncRepeat("b", characters), false},
      {"(a|b)*c", fncRepeat("ab", characters - 2) + "c", true},
  };
  for (const SearchCaseRecord& c : cases) fncExpectSearched(c);
}

// A search that cannot finish gives up in proportion to its comment's
// length: a file of many short comments that no search of (a|aa)+$ can
// finish is read to its end, every comment kept, the failure told once.
// With a bound that ignored the length each comment cost over a second,
// and this step took longer than the test may run.
TEST(NgComment, HopelessSearchesOverShortCommentsEachGiveUpSoon) {
  const int count = 400;
  std::string chats;
  for (int no = 1; no <= count; ++no) {
    chats += "<chat no=\"" + std::to_string(no) + "\" user_id=\"u\">" + std::string(100, 'a') + "b</chat>\n";
  }
  fncFreshStore(2);
  RunSettings.ngcomment = {"(a|aa)+$", "b$"};
  const std::string path = fncTempFile("in.xml", fncPacket(chats));
  testing::internal::CaptureStderr();
  const StepRecord step = fncStep(path, 1);
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(step.result, 0);
  const std::string line = "cmtjoin: ngcomment (a|aa)+$: a comment could not be searched (no 1): ";
  EXPECT_EQ(told.find(line), 0u) << told;
  EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
  // The next entry still rejects every one of them.
  EXPECT_NE(step.console.find("parse end(last: 400, ng: 400)"), std::string::npos) << step.console;
}

// An invalid entry fails a step only once a chat text of that step gets to
// it: not on a chat already rejected by its user id, not on a chat without
// text, not behind an entry that matches every text. The failed step keeps
// nothing of its file.
TEST(NgComment, InvalidPatternFailsTheStepsThatReachIt) {
  const std::string textChat = "<chat no=\"1\" user_id=\"u1\">hello</chat>\n";
  const std::string quietChats =
      "<chat no=\"5\" user_id=\"banned\">hello</chat>\n<chat no=\"6\" user_id=\"u2\"></chat>\n";
  struct {
    const char* name;
    std::vector<std::string> patterns;
    std::string file1;
    std::string file2;
    int result1;
    int result2;
    std::vector<std::string> rows;
  } cases[] = {
      {"reached in file 1 only", {"("}, textChat, quietChats, 1, 0, {"6|"}},
      {"reached in both files", {"["}, textChat, textChat, 1, 1, {}},
      {"never reached", {".", "("}, textChat, "<chat no=\"2\" user_id=\"u\">x</chat>\n" + quietChats, 0, 0,
       {"6|"}},
      // Entries without syntax are searched for as plain text, in their turn.
      {"behind a plain entry that matches", {"hell", "("}, textChat, quietChats, 0, 0, {"6|"}},
      {"behind a plain entry that does not match", {"bye", "("}, textChat, quietChats, 1, 0, {"6|"}},
      // The text lacks the b that every match would hold, and the pattern
      // still fails the step.
      {"reached by a text without its literal", {"[z-a]b"}, textChat, quietChats, 1, 0, {"6|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fncFreshStore();
    RunSettings.ngid = {"banned"};
    RunSettings.ngcomment = c.patterns;
    const std::string failed =
        "ERR: ngcomment の正規表現が不正です: " + c.patterns.back() + "\nerror fncXml2Db.\n";
    const StepRecord step1 = fncStep(fncTempFile("in1.xml", fncPacket(c.file1)), 1);
    const StepRecord step2 = fncStep(fncTempFile("in2.xml", fncPacket(c.file2)), 2);
    EXPECT_EQ(step1.result, c.result1);
    EXPECT_EQ(step1.console, c.result1 == 1 ? failed : "");
    EXPECT_EQ(step2.result, c.result2);
    EXPECT_EQ(step2.console, c.result2 == 1 ? failed : "");
    EXPECT_EQ(fncQuery(kStoredChats), c.rows);
    EXPECT_TRUE(fncQuery("SELECT * FROM orbhead").empty() == (c.result1 == 1));
  }
}

// Ids compare byte for byte; an id listed twice rejects its chat once; a
// chat without text meets only the id test, so a pattern that matches the
// empty text does not reject it.
TEST(NgId, ExactIdsAndChatsWithoutText) {
  fncFreshStore(2);
  RunSettings.ngid = {"dup", "dup", "Case", "tail "};
  RunSettings.ngcomment = {"x*"};
  const std::string path = fncTempFile("in.xml", fncPacket(
      "<chat no=\"1\" user_id=\"dup\"></chat>\n"
      "<chat no=\"2\" user_id=\"case\"></chat>\n"
      "<chat no=\"3\" user_id=\"Case\"></chat>\n"
      "<chat no=\"4\" user_id=\"tail\">  </chat>\n"
      "<chat no=\"5\" user_id=\"tail \"></chat>\n"
      "<chat no=\"6\" user_id=\"u6\">any text</chat>\n"));
  const StepRecord step = fncStep(path, 1);
  EXPECT_EQ(step.result, 0);
  EXPECT_NE(step.console.find("\nparse end(last: 6, ng: 4)\n"), std::string::npos) << step.console;
  EXPECT_EQ(fncQuery(kStoredChats), (std::vector<std::string>{"2|", "4|"}));
}

std::set<std::string> fncChatNumbers(const std::string& document) {
  static const std::regex number("<chat [^>]*no=\"([0-9]+)\"");
  std::set<std::string> numbers;
  for (std::sregex_iterator it(document.begin(), document.end(), number), end; it != end; ++it) {
    numbers.insert((*it)[1]);
  }
  return numbers;
}

// In a Windows-31J console the lists arrive in CP932 and must reject by
// character: the id by its characters, the katakana pattern only where the
// word stands, not on every katakana text.
TEST(Filters, ListsGivenInCp932RejectInBothFiles) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale here";
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/in1.xml", fncPacket(
      "<chat no=\"1\" date=\"1\" user_id=\"甲さん\">こんにちは</chat>\n"
      "<chat no=\"2\" date=\"2\" user_id=\"u2\">ポイント還元</chat>\n"
      "<chat no=\"3\" date=\"3\" user_id=\"u3\">コメント</chat>\n"));
  fncWriteFile(dir + "/in2.xml", fncPacket(
      "<chat no=\"4\" date=\"4\" user_id=\"甲さん\">later</chat>\n"
      "<chat no=\"5\" date=\"5\" user_id=\"u5\">ソフト</chat>\n"
      "<chat no=\"6\" date=\"6\" user_id=\"u6\">ポイントだ</chat>\n"));
  const ToolRunRecord run = fncRunTool({"-i1", "in1.xml", "-i2", "in2.xml", "-o", "out.xml", "-ni",
                                        fncToCp932("甲さん"), "-nc", fncToCp932("ポイント")},
                                       dir, env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(fncChatNumbers(fncReadFile(dir + "/out.xml")), (std::set<std::string>{"3", "5"}));
}

}  // namespace
