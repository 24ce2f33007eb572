// Failures that a healthy store, disk and file never give, reached through the
// test build's fault switch: one table of runs, each making one chosen call
// fail, with the whole console text, the exit status and what the output
// holds afterwards. Every failure message of the store, the reading step and
// the writing step has a row, and so has each call that puts the finished
// file in the old output's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

// Two chats and the header in the base file, one chat in the second file:
// few enough calls that each one can be named by its number.
const char* const kBase =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<packet><thread last_res=\"2\" resultcode=\"0\" thread=\"7\" ticket=\"1\"/>\n"
    "<view_counter video=\"1\"/>\n"
    "<chat no=\"1\" date=\"10\" vpos=\"5\" user_id=\"u\">a</chat>\n"
    "<chat no=\"2\" date=\"20\" vpos=\"6\" user_id=\"u\">b</chat>\n"
    "</packet>\n";
const char* const kSecond =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<packet><chat no=\"3\" date=\"30\" vpos=\"7\" user_id=\"v\">c</chat></packet>\n";

struct FaultCaseRecord {
  const char* name;
  const char* plan;  // which call fails: "kind:N"
  std::vector<std::string> args;
  int status;
  const char* out;   // the whole standard output at message level 0
  // The chat texts of the merged file in order; null when the old output
  // must stay as it was (a failed writing step replaces nothing).
  const char* file;
};

void PrintTo(const FaultCaseRecord& c, std::ostream* os) { *os << c.name; }

// Calls in these runs: exec 1-2 create the tables, 3-4 begin and commit file
// 1, 5-6 file 2. Steps 1-2 store file 1's chats, 3 its header, 4 file 2's
// chat, 5 fetches the header row, 6-9 the comment rows (9 ends them).
// Prepares: 1 the chat insert, 2 the header insert, 3 the header query, 4 the
// comment query. Writer calls: 1 open, 2 the declaration, 3 packet, 4-10
// thread, 11-14 view_counter, 15 the chats (one block), 16 the end of
// packet, 17 the end of the document, 18 the output buffer's state at close.
const FaultCaseRecord kFaults[] = {
    // The store: tables, transactions and the row writers.
    {"create_tables", "exec:1", {}, 1, "ERR: CREATE TABLEの失敗: not an error\nabort.\n", nullptr},
    {"begin", "exec:3", {}, 1,
     "ERR: BEGINの失敗: not an error\n"
     "ERR: ROLLBACKの失敗: cannot rollback - no transaction is active\nabort.\n",
     nullptr},
    // A failed commit rolls the file back: nothing of file 1 stays, not even
    // its header, so the end of packet has no start to close.
    {"commit", "exec:4", {}, 1,
     "ERR: COMMITの失敗: not an error\nerror fncXml2Db.\n"
     "ERR: XmlWriter /packet の失敗: no more rows available\n",
     nullptr},
    {"rollback", "exec:4", {"-nc", "("}, 1,
     "ERR: ngcomment の正規表現が不正です: (\nERR: ROLLBACKの失敗: not an error\nabort.\n", nullptr},
    // A failed row is missing and reading goes on; a row whose failure came
    // after its step stays.
    {"insert_prepare", "prepare:1", {}, 0, "ERR: 挿入用PREPAREDの失敗: not an error\n", "bc"},
    {"insert_bind", "bind:1", {}, 0, "ERR: INSERTの失敗: not an error\n", "bc"},
    {"insert_step", "step:2", {}, 0, "ERR: INSERTの失敗: not an error\n", "ac"},
    {"insert_reset", "reset:1", {}, 0, "ERR: RESETの失敗: no more rows available\n", "abc"},
    {"insert_clear", "clear:1", {}, 0, "ERR: CLEAR BINDINGSの失敗: not an error\n", "abc"},
    {"header_insert", "step:3", {}, 1,
     "ERR: INSERTの失敗: not an error\nERR: XmlWriter /packet の失敗: no more rows available\n", nullptr},
    // The writing step's queries.
    {"header_prepare", "prepare:3", {}, 1, "ERR: 表示用PREPAREDの失敗: not an error\n", nullptr},
    {"header_fetch", "step:5", {}, 1, "ERR: 表示用LOOPの失敗: not an error\n", nullptr},
    {"comments_prepare", "prepare:4", {}, 1, "ERR: 表示用PREPAREDの失敗: not an error\n", nullptr},
    {"comment_fetch", "step:7", {}, 1, "ERR: 表示用LOOPの失敗: another row available\n", nullptr},
    {"comments_end", "step:9", {}, 1, "ERR: 表示用LOOPの失敗: another row available\n", nullptr},
    {"comments_reset", "reset:6", {}, 1, "ERR: RESETの失敗: no more rows available\n", nullptr},
    {"comments_clear", "clear:6", {}, 1, "ERR: CLEAR BINDINGSの失敗: not an error\n", nullptr},
    // The writing step's document.
    {"open", "write:1", {}, 1, "ERR: XmlWriter Open の失敗: not an error\n", nullptr},
    {"declaration", "write:2", {}, 1, "ERR: XmlWriter Write の失敗: not an error\n", nullptr},
    {"marker", "write:3", {"-pc", "sm9"}, 1, "ERR: XmlWriter xmlcomment の失敗: another row available\n", nullptr},
    {"packet", "write:3", {}, 1, "ERR: XmlWriter packet の失敗: another row available\n", nullptr},
    {"thread", "write:4", {}, 1, "ERR: XmlWriter thread の失敗: another row available\n", nullptr},
    {"thread_attribute", "write:7", {}, 1, "ERR: XmlWriter thread の失敗: another row available\n", nullptr},
    {"view_counter", "write:11", {}, 1, "ERR: XmlWriter view_counter の失敗: another row available\n", nullptr},
    {"chat", "write:15", {}, 1, "ERR: XmlWriter chat の失敗: another row available\n", nullptr},
    {"end_packet", "write:16", {}, 1, "ERR: XmlWriter /packet の失敗: no more rows available\n", nullptr},
    {"end_document", "write:17", {}, 1, "ERR: XmlWriter end doc の失敗: no more rows available\n", nullptr},
    {"close", "write:18", {}, 1, "ERR: XmlWriter end doc の失敗: not an error\n", nullptr},
    // The finished file takes the output's name only once it is on the disk.
    {"sync", "sync:1", {}, 1, "ERR: XmlWriter end doc の失敗: not an error\n", nullptr},
    {"rename", "rename:1", {}, 1, "ERR: XmlWriter end doc の失敗: not an error\n", nullptr},
    // The reading step's input: a read that fails is a file not read in full.
    {"read", "read:1", {}, 1,
     "error fncXml2Db.\nERR: XmlWriter /packet の失敗: no more rows available\n", nullptr},
    // Keep-all mode stores header elements and chats in tables of its own.
    // Steps 1-2 store file 1's thread and view_counter elements, 3-4 its
    // chats, 5 its header row, 6 file 2's chat; 7 fetches the header row,
    // 8-10 the two header elements (10 ends them), 11-14 the comment rows.
    {"keep_header_insert", "step:1", {"-ka"}, 0, "ERR: INSERTの失敗: not an error\n", "abc"},
    {"keep_chat_insert", "step:3", {"-ka"}, 0, "ERR: INSERTの失敗: not an error\n", "bc"},
    {"keep_header_fetch", "step:8", {"-ka"}, 1, "ERR: 表示用LOOPの失敗: not an error\n", nullptr},
    {"keep_header_end", "step:10", {"-ka"}, 1, "ERR: 表示用LOOPの失敗: another row available\n", nullptr},
};

const char* const kOldOutput = "<packet>the archive before the run</packet>\n";

// The chat texts of a complete merged file, or "~" for anything else.
std::string fncMergedChats(const std::string& path) {
  const std::string xml = fncReadFile(path);
  const std::string end = "</packet>\n";
  if (xml.size() < end.size() || xml.compare(xml.size() - end.size(), end.size(), end) != 0) return "~";
  static const std::regex chat(">([a-z])</chat>");
  std::string texts;
  for (std::sregex_iterator at(xml.begin(), xml.end(), chat), none; at != none; ++at) texts += (*at)[1];
  return texts;
}

class Faults : public ::testing::TestWithParam<FaultCaseRecord> {};

TEST_P(Faults, EachFailureIsReportedAndLeavesWhatItShould) {
  const FaultCaseRecord& c = GetParam();
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/infile1.xml", kBase);
  fncWriteFile(dir + "/infile2.xml", kSecond);
  const std::string output = dir + "/outfile.xml";
  fncWriteFile(output, kOldOutput);
  std::vector<std::string> args{"-ml", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ToolRunRecord run = fncRunWithFault(c.plan, args, dir);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  if (c.file == nullptr) {
    EXPECT_EQ(fncReadFile(output), kOldOutput) << "the old output must stay as it was";
  } else {
    EXPECT_EQ(fncMergedChats(output), c.file);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"infile1.xml", "infile2.xml", "outfile.xml"}))
      << "no temporary file may be left";
}

INSTANTIATE_TEST_SUITE_P(E2e, Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCaseRecord>& info) { return info.param.name; });

}  // namespace
