// Command-line values that would make a run go wrong are refused before
// anything is read or written; comment texts that would break the merged
// file are written so that it still parses; a search the matcher cannot
// finish costs one comment, never the file.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/locale.h"
#include "support/tool_run.h"

namespace {

const char* const kMarkerDashes = "ERR: plumcomment に \"--\" は使えません: ";
const char* const kMarkerInvalid = "ERR: plumcomment の値が不正です: ";
const char* const kIdInvalid = "ERR: ngid の値が不正です: ";
const char* const kPatternInvalid = "ERR: ngcomment の正規表現が不正です: ";

const char* const kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n%s<packet>\n"
    "<thread last_res=\"2\" resultcode=\"0\" thread=\"1200000000\" ticket=\"77\"/>\n"
    "<view_counter video=\"3\"/>\n";

// A comment file: an optional XML comment before the packet, then `chats`.
std::string fncFile(const std::string& comment, const std::string& chats) {
  std::string head = kHeader;
  head.replace(head.find("%s"), 2, comment.empty() ? "" : "<!--" + comment + "-->\n");
  return head + chats + "</packet>\n";
}

std::string fncChat(int no, const std::string& text) {
  return "<chat no=\"" + std::to_string(no) + "\" date=\"" + std::to_string(1000 + no) +
         "\" user_id=\"u\">" + text + "</chat>\n";
}

bool fncExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool fncParses(const std::string& document) {
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "merged.xml", nullptr,
                                XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  xmlFreeDoc(doc);
  return doc != nullptr;
}

struct RefusalCaseRecord {
  const char* name;
  std::vector<std::string> values;  // options and their values
  std::string printed;              // the whole standard output
};

std::string fncRepeat(const std::string& text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

// Each refused value is told with its message and the value as given, and
// nothing else happens: no step line, no "abort.", no merged file. The
// marker id is looked at first, then the ids, then the patterns, each list
// in command-line order; the first refused value ends the run. An id longer
// than 2,047 bytes or a pattern longer than 65,534 (counted in UTF-8) would
// be cut, so it is refused; one that just fits is taken.
TEST(RefusedValues, AreToldBeforeAnythingIsReadOrWritten) {
  const std::string bad = "u\xFF";
  const std::string cp932Pattern = "\x83\x7C\x83\x43";  // "ポイ" in CP932 bytes
  const std::string longestId = fncRepeat("i", 2047);
  const std::string longId = fncRepeat("あ", 682) + "ii";  // 2,048 bytes
  const std::string longestPattern = fncRepeat("あ", 21844) + "|z";
  const std::string longPattern = fncRepeat("x", 65533) + "|z";
  const RefusalCaseRecord cases[] = {
      {"marker with two dashes", {"-pc", "sm1--2"}, kMarkerDashes + std::string("sm1--2\n")},
      {"two dashes told before a control character", {"-pc", "a--\x01"}, kMarkerDashes + std::string("a--\x01\n")},
      {"marker with a control character", {"-pc", "a\x01"}, kMarkerInvalid + std::string("a\x01\n")},
      {"marker with a form feed", {"-pc", "a\x0c"}, kMarkerInvalid + std::string("a\x0c\n")},
      {"marker with an escape", {"-pc", "a\x1b"}, kMarkerInvalid + std::string("a\x1b\n")},
      {"marker with U+FFFE", {"-pc", "a\xEF\xBF\xBE"}, kMarkerInvalid + std::string("a\xEF\xBF\xBE\n")},
      {"marker with U+FFFF", {"-pc", "a\xEF\xBF\xBF"}, kMarkerInvalid + std::string("a\xEF\xBF\xBF\n")},
      {"marker beyond Unicode", {"-pc", "x\xF4\x90\x80\x80y"}, kMarkerInvalid + std::string("x\xF4\x90\x80\x80y\n")},
      {"marker not UTF-8", {"-pc", "sm\xFF"}, kMarkerInvalid + std::string("sm\xFF\n")},
      {"id with a stray byte", {"-ni", "fine", "-ni", bad}, kIdInvalid + bad + "\n"},
      {"pattern in CP932 bytes", {"-nc", "ok", "-nc", cp932Pattern}, kPatternInvalid + cp932Pattern + "\n"},
      {"marker before id and pattern", {"-nc", cp932Pattern, "-ni", bad, "-pc", "a\x01"},
       kMarkerInvalid + std::string("a\x01\n")},
      {"id before pattern", {"-nc", cp932Pattern, "-ni", bad}, kIdInvalid + bad + "\n"},
      {"first bad id", {"-ni", bad, "-ni", "v\xFE"}, kIdInvalid + bad + "\n"},
      {"first bad pattern", {"-nc", "ok", "-nc", "\xFE", "-nc", cp932Pattern}, kPatternInvalid + std::string("\xFE\n")},
      {"id longer than an id is kept", {"-ni", longestId, "-ni", longId}, kIdInvalid + longId + "\n"},
      {"pattern longer than a text is kept", {"-nc", longestPattern, "-nc", longPattern, "-nc", "\xFE"},
       kPatternInvalid + longPattern + "\n"},
      {"long id before bad pattern", {"-nc", "\xFE", "-ni", longId}, kIdInvalid + longId + "\n"},
      {"marker before long id", {"-ni", longId, "-pc", "a\x01"}, kMarkerInvalid + std::string("a\x01\n")},
  };
  for (const RefusalCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncTempDir();
    fncWriteFile(dir + "/base.xml", fncFile("", fncChat(1, "text")));
    std::vector<std::string> args = {"-i1", "base.xml", "-i2", "base.xml", "-o", "merged.xml"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    const ToolRunRecord run = fncRunTool(args, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fncExists(dir + "/merged.xml"));
  }
}

// In a Windows-31J console the values are CP932: a lone lead byte is refused,
// while a whole CP932 marker id is written in UTF-8.
TEST(RefusedValues, FollowTheConsoleEncoding) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale here";
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml", fncFile("", fncChat(1, "text")));
  const std::vector<std::string> base = {"-i1", "base.xml", "-i2", "base.xml", "-o", "merged.xml", "-ml", "0"};

  std::vector<std::string> args = base;
  args.insert(args.end(), {"-ni", "\x82"});
  const ToolRunRecord refused = fncRunTool(args, dir, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, fncToCp932(kIdInvalid) + "\x82\n");
  EXPECT_FALSE(fncExists(dir + "/merged.xml"));

  // The length that counts is the UTF-8 one: 43,690 bytes of CP932 kana are
  // 65,535 in UTF-8, one more than a pattern keeps.
  args = base;
  const std::string longPattern = fncToCp932(fncRepeat("あ", 21845));
  args.insert(args.end(), {"-nc", longPattern});
  const ToolRunRecord tooLong = fncRunTool(args, dir, env);
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.out, fncToCp932(kPatternInvalid) + longPattern + "\n");
  EXPECT_FALSE(fncExists(dir + "/merged.xml"));

  args = base;
  args.insert(args.end(), {"-pc", fncToCp932("ハ-")});
  const ToolRunRecord written = fncRunTool(args, dir, env);
  EXPECT_EQ(written.status, 0) << written.out;
  EXPECT_NE(fncReadFile(dir + "/merged.xml").find("<!-- PlumtreeData=ハ- -->\n<packet>"), std::string::npos);
}

struct CommentCaseRecord {
  const char* name;
  std::string captured;       // the base file's XML comment
  std::vector<std::string> marker;  // "-pc" and its id, or nothing
  std::string written;        // the comment line of the merged file
};

std::string fncRepeat(char c, std::size_t count) { return std::string(count, c); }

// A comment may not end in "-": one that does (a captured comment cut at
// the longest stored text, a marker cut at its buffer) gets one space and
// is otherwise written as it is, so that the merged file parses. An id that
// ends in "-" is followed by the marker's own space.
TEST(CommentTexts, EndingInADashStillMakeAFileThatParses) {
  // Stored cut to 65,534 bytes, the last of them the "-".
  const std::string longCaptured = fncRepeat('x', 65533) + "-yy";
  // The marker text " PlumtreeData=" + id + " " is cut at 2,047 bytes.
  const std::string longId = fncRepeat('a', 2032) + "-bb";
  const CommentCaseRecord cases[] = {
      {"captured comment cut after a dash", longCaptured, {},
       "<!--" + fncRepeat('x', 65533) + "- -->"},
      {"a dash inside the text is left alone", " keep- ", {}, "<!-- keep- -->"},
      {"marker id ending in a dash", " base ", {"-pc", "sm1-"}, "<!-- PlumtreeData=sm1- -->"},
      {"marker cut after a dash", "", {"-pc", longId}, "<!-- PlumtreeData=" + fncRepeat('a', 2032) + "- -->"},
  };
  for (const CommentCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncTempDir();
    fncWriteFile(dir + "/base.xml", fncFile(c.captured, fncChat(1, "one")));
    fncWriteFile(dir + "/second.xml", fncFile("", fncChat(2, "two")));
    std::vector<std::string> args = {"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml", "-ml", "0"};
    args.insert(args.end(), c.marker.begin(), c.marker.end());
    const ToolRunRecord run = fncRunTool(args, dir);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    const std::string merged = fncReadFile(dir + "/merged.xml");
    EXPECT_EQ(merged.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.written + "\n<packet>"), 0u);
    EXPECT_NE(merged.find(">two</chat>"), std::string::npos);
    EXPECT_TRUE(fncParses(merged));
  }
}

// A search the matcher gives up on leaves that comment to the next entries
// and is told once per entry and step, with the first such chat's number and
// the matcher's reason; the step goes on and succeeds, and the other comments
// are merged as usual. Two ways to exhaust the matcher: a pattern that tries
// every way to split a run of x (it runs out of steps), and groups nested
// deeper than the matcher follows (it gives up at once, wherever an x is).
// The y after the run lets the first reach the matcher: a comment without
// one could not match, and is passed over without a search.
TEST(CommentSearch, ASearchThatCannotFinishCostsOnlyThatComment) {
  const std::string runaway = "(x+x+)+y";
  std::string deep = "x";
  for (int level = 0; level < 100; ++level) deep = "(?>" + deep + ")";
  const std::string stalled = fncRepeat('x', 40) + "-y";
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml",
               fncFile("", fncChat(5, stalled) + fncChat(6, "hello") + fncChat(7, "zxz")));
  fncWriteFile(dir + "/second.xml", fncFile("", fncChat(8, "xz") + fncChat(9, "later")));

  const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml", "-ml", "0",
                                        "-nc", runaway, "-nc", deep, "-nc", "^x{40}-y$"},
                                       dir);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const auto told = [](const std::string& entry, int no) {
    return "cmtjoin: ngcomment " + entry + ": a comment could not be searched (no " + std::to_string(no) + "): ";
  };
  const std::size_t reasonAt = told(runaway, 5).size();
  ASSERT_GT(run.err.size(), reasonAt) << run.err;
  const std::string reason = run.err.substr(reasonAt, run.err.find('\n') - reasonAt);
  EXPECT_NE(reason.find("complexity"), std::string::npos) << reason;
  EXPECT_EQ(run.err, told(runaway, 5) + reason + "\n" + told(deep, 5) + reason + "\n" + told(deep, 8) + reason + "\n");
  const std::string merged = fncReadFile(dir + "/merged.xml");
  EXPECT_EQ(merged.find("no=\"5\""), std::string::npos);
  for (const char* no : {"no=\"6\"", "no=\"7\"", "no=\"8\"", "no=\"9\""}) {
    EXPECT_NE(merged.find(no), std::string::npos) << no;
  }
}

}  // namespace
