// The run summary (-st): its figures on small inputs that hold every way a
// chat can go, read back as JSON and checked against each other, a summary
// that cannot be written, and a run that prints and writes the same bytes
// with it as without it.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

using nlohmann::json;

std::string fncDocument(const std::string& chats) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n<thread thread=\"1\" last_res=\"9\" ticket=\"1\"/>\n" +
         chats + "</packet>\n";
}

// Every input the cases read. a.xml: number 1 stored; 2 rejected by its
// user id, 3 by its text; the owner's thread reuses number 1 (left out); an
// empty element, which the default mode does not read as a comment. b.xml:
// number 1 held by a.xml, 5 stored, 5 again left out. c.xml: 5 held by
// b.xml, 6 stored. k1/k2: keep-all's identities, a deleted marker in k1
// that k2's copy with text replaces. cut.xml ends inside a chat.
void fncWriteInputs(const std::string& dir) {
  fncWriteFile(dir + "/a.xml", fncDocument("<chat thread=\"1\" no=\"1\" date=\"10\" user_id=\"u1\">one</chat>\n"
                                           "<chat thread=\"1\" no=\"2\" date=\"11\" user_id=\"bad\">two</chat>\n"
                                           "<chat thread=\"1\" no=\"3\" date=\"12\" user_id=\"u3\">wwww</chat>\n"
                                           "<chat thread=\"1\" fork=\"1\" no=\"1\" date=\"13\">owner</chat>\n"
                                           "<chat thread=\"1\" no=\"4\" date=\"14\" user_id=\"u4\"/>\n"));
  fncWriteFile(dir + "/b.xml", fncDocument("<chat thread=\"1\" no=\"1\" date=\"10\" user_id=\"u1\">one</chat>\n"
                                           "<chat thread=\"1\" no=\"5\" date=\"15\">five</chat>\n"
                                           "<chat thread=\"1\" no=\"5\" date=\"16\">five again</chat>\n"));
  fncWriteFile(dir + "/c.xml", fncDocument("<chat thread=\"1\" no=\"5\" date=\"15\">five</chat>\n"
                                           "<chat thread=\"1\" no=\"6\" date=\"17\">six</chat>\n"));
  fncWriteFile(dir + "/k1.xml", fncDocument("<chat thread=\"1\" no=\"1\" date=\"1\">one</chat>\n"
                                            "<chat thread=\"1\" no=\"2\" date=\"2\" deleted=\"1\"/>\n"
                                            "<chat thread=\"1\" no=\"1\" date=\"3\">one again</chat>\n"));
  fncWriteFile(dir + "/k2.xml", fncDocument("<chat thread=\"1\" no=\"2\" date=\"2\">two is back</chat>\n"
                                            "<chat thread=\"1\" no=\"1\" date=\"1\">one</chat>\n"
                                            "<chat thread=\"1\" fork=\"1\" no=\"1\" date=\"4\">owner</chat>\n"));
  fncWriteFile(dir + "/cut.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
                                 "<chat thread=\"1\" no=\"8\" date=\"18\">eight</chat>\n"
                                 "<chat thread=\"1\" no=\"9\" date=\"19\">nine</chat>\n"
                                 "<chat thread=\"1\" no=\"10\" date=\"20\">te");
}

// One input's figures: read in full, then chats, rejected_ngid,
// rejected_ngcomment, left_out, held_before, stored.
struct InputFiguresRecord {
  const char* path;
  bool read;
  std::array<long long, 6> counts;
};

struct SummaryCaseRecord {
  const char* name;
  std::vector<std::string> args;  // besides -ml 0 and -st
  int status;
  std::vector<InputFiguresRecord> inputs;
  bool written;
  long long chats;  // of the output
};

const char* const kCountNames[] = {"chats", "rejected_ngid", "rejected_ngcomment", "left_out", "held_before",
                                   "stored"};

const std::vector<std::string> kFilters = {"-ni", "bad", "-nc", "^w+$"};

std::vector<std::string> fncWith(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const SummaryCaseRecord kCases[] = {
    {"default",
     fncWith({"-i1", "a.xml", "-i2", "b.xml", "-o", "out.xml"}, kFilters),
     0,
     {{"a.xml", true, {4, 1, 1, 1, 0, 1}}, {"b.xml", true, {3, 0, 0, 1, 1, 1}}},
     true,
     2},
    // Each input under its own file number: nothing is held by an earlier
    // one, a clash within an input is still left out.
    {"renumbering",
     fncWith({"-i1", "a.xml", "-i2", "b.xml", "-o", "out.xml", "-rn", "1"}, kFilters),
     0,
     {{"a.xml", true, {4, 1, 1, 1, 0, 1}}, {"b.xml", true, {3, 0, 0, 1, 0, 2}}},
     true,
     3},
    {"added_input",
     {"-i1", "a.xml", "-i2", "b.xml", "-ia", "c.xml", "-o", "out.xml"},
     0,
     {{"a.xml", true, {4, 0, 0, 1, 0, 3}}, {"b.xml", true, {3, 0, 0, 1, 1, 1}}, {"c.xml", true, {2, 0, 0, 0, 1, 1}}},
     true,
     5},
    // The empty element is a comment here; k1's repeated identity and k2's
    // copy of number 1 are held; k2's copy with text takes the marker's
    // place, so both count as stored while the output holds one of them.
    {"keepall",
     {"-ka", "-i1", "k1.xml", "-i2", "k2.xml", "-o", "out.xml"},
     0,
     {{"k1.xml", true, {3, 0, 0, 0, 1, 2}}, {"k2.xml", true, {3, 0, 0, 0, 1, 2}}},
     true,
     3},
    {"keepall_filters",
     fncWith({"-ka", "-i1", "a.xml", "-i2", "b.xml", "-o", "out.xml"}, kFilters),
     0,
     {{"a.xml", true, {5, 1, 1, 0, 0, 3}}, {"b.xml", true, {3, 0, 0, 0, 2, 1}}},
     true,
     4},
    // The chat cut short is not counted; what came before it is stored.
    {"broken_input",
     {"-i1", "a.xml", "-i2", "cut.xml", "-o", "out.xml"},
     1,
     {{"a.xml", true, {4, 0, 0, 1, 0, 3}}, {"cut.xml", false, {2, 0, 0, 0, 0, 2}}},
     true,
     5},
    {"missing_input",
     {"-i1", "a.xml", "-i2", "none.xml", "-ia", "b.xml", "-o", "out.xml"},
     1,
     {{"a.xml", false, {0, 0, 0, 0, 0, 0}},
      {"none.xml", false, {0, 0, 0, 0, 0, 0}},
      {"b.xml", false, {0, 0, 0, 0, 0, 0}}},
     false,
     0},
    {"failed_write",
     {"-i1", "a.xml", "-i2", "b.xml", "-o", "/dev/full"},
     1,
     {{"a.xml", true, {4, 0, 0, 1, 0, 3}}, {"b.xml", true, {3, 0, 0, 1, 1, 1}}},
     false,
     0},
};

void PrintTo(const SummaryCaseRecord& c, std::ostream* os) { *os << c.name; }

class Summary : public ::testing::TestWithParam<SummaryCaseRecord> {};

}  // namespace

TEST_P(Summary, FiguresAddUpAndTellWhatTheRunDid) {
  const SummaryCaseRecord& c = GetParam();
  const std::string dir = fncTempDir();
  fncWriteInputs(dir);
  const ToolRunRecord run = fncRunTool(fncWith({"-ml", "0", "-st", "summary.json"}, c.args), dir);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  const std::string text = fncReadFile(dir + "/summary.json");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, then a line feed";
  const json summary = json::parse(text);
  EXPECT_EQ(summary["status"], c.status);
  ASSERT_EQ(summary["inputs"].size(), c.inputs.size()) << text;
  for (std::size_t k = 0; k < c.inputs.size(); ++k) {
    const json& input = summary["inputs"][k];
    const InputFiguresRecord& want = c.inputs[k];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(input["path"], want.path);
    EXPECT_EQ(input["file"], k + 1);
    EXPECT_EQ(input["read"], want.read);
    long long parts = 0;
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(input[kCountNames[i]], want.counts[i]) << kCountNames[i];
      if (i > 0) parts += input[kCountNames[i]].get<long long>();
    }
    EXPECT_EQ(parts, input["chats"].get<long long>()) << "the chats add up";
  }
  const std::string output = c.args[c.args.size() - 1] == "/dev/full" ? "/dev/full" : "out.xml";
  EXPECT_EQ(summary["output"]["path"], output);
  EXPECT_EQ(summary["output"]["written"], c.written);
  EXPECT_EQ(summary["output"]["chats"], c.chats);
  if (c.written) {
    const std::string merged = fncReadFile(dir + "/out.xml");
    long long chats = 0;
    for (std::size_t at = merged.find("<chat"); at != std::string::npos; at = merged.find("<chat", at + 1)) ++chats;
    EXPECT_EQ(chats, c.chats) << "the output holds as many chats as the summary says";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Summary, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A summary that cannot be written fails the run with the system's reason;
// the merged file is written all the same.
TEST(SummaryFile, InAMissingFolderFailsTheRunButNotTheMerge) {
  const std::string dir = fncTempDir();
  fncWriteInputs(dir);
  const std::vector<std::string> merge = {"-ml", "0", "-i1", "a.xml", "-i2", "b.xml", "-o", "out.xml"};
  const ToolRunRecord run = fncRunTool(fncWith(merge, {"-st", "none/summary.json"}), dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cmtjoin: none/summary.json: No such file or directory\n"), std::string::npos) << run.err;
  const std::string merged = fncReadFile(dir + "/out.xml");
  ASSERT_EQ(fncRunTool(fncWith(merge, {"-o", "plain.xml"}), dir).status, 0);
  EXPECT_EQ(merged, fncReadFile(dir + "/plain.xml"));
}

// At the most talkative level, with every kind of chat, a break and an
// added input: the console and the merged file do not change with -st, and
// an old summary is replaced whole.
TEST(SummaryFile, ChangesNothingElseOfTheRun) {
  const std::string dir = fncTempDir();
  fncWriteInputs(dir);
  fncWriteFile(dir + "/summary.json", std::string(4096, '#'));
  const std::vector<std::string> run = fncWith({"-i1", "a.xml", "-i2", "b.xml", "-ia", "cut.xml"}, kFilters);
  const ToolRunRecord without = fncRunTool(fncWith(run, {"-o", "without.xml"}), dir);
  const ToolRunRecord with = fncRunTool(fncWith(run, {"-o", "with.xml", "-st", "summary.json"}), dir);
  EXPECT_EQ(with.status, without.status);
  auto same = [](std::string text) {
    for (std::size_t at = text.find("with.xml"); at != std::string::npos; at = text.find("with.xml", at)) {
      text.replace(at, 8, "without.xml");
      at += 11;
    }
    return fncMaskTimes(text);
  };
  EXPECT_EQ(same(with.out), fncMaskTimes(without.out));
  EXPECT_EQ(same(with.err), fncMaskTimes(without.err));
  EXPECT_EQ(fncReadFile(dir + "/with.xml"), fncReadFile(dir + "/without.xml"));
  const std::string summary = fncReadFile(dir + "/summary.json");
  EXPECT_EQ(summary.find('#'), std::string::npos);
  EXPECT_EQ(json::parse(summary)["status"], 1);
}
