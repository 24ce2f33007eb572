// The reading step hands its rows from the parsing thread to the store's in
// batches, and the store spreads them over connections filled side by side,
// whose rows the writer merges back into one order. Which copy of a clashing
// number wins and the order of equal sort keys both follow the order the rows
// are stored in, so a batch run out of turn or a merge that breaks a tie the
// wrong way changes the merged file without failing anything: the merged file
// of a run over many batches must be the one a single thread gives, byte for
// byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

// `count` chats whose numbers clash within the file and with the other file
// at every distance, with few distinct dates and user ids (ties for every
// sort key) and a text that tells each chat apart, `padding` letters
// longer where the rows must take room.
std::string fncClashingDocument(int count, unsigned seed, std::size_t padding = 0) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> no(1, count / 2);
  std::uniform_int_distribution<int> small(0, 9);
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
      "<thread resultcode=\"0\" thread=\"1300000009\" last_res=\"1\" ticket=\"1\"/>\n"
      "<view_counter video=\"1\"/>\n";
  for (int at = 0; at < count; ++at) {
    text += "<chat thread=\"1300000009\" no=\"" + std::to_string(no(random)) + "\" vpos=\"" +
            std::to_string(small(random)) + "\" date=\"" + std::to_string(1199000000 + small(random)) +
            "\" user_id=\"u" + std::to_string(small(random)) + "\">" + std::to_string(seed) + "-" +
            std::to_string(at) + std::string(padding, 'w') + "</chat>\n";
  }
  return text + "</packet>\n";
}

const std::vector<std::string> kModes[] = {
    {},
    {"-sb", "date, user_id"},
    {"-rn", "2", "-sb", "vpos desc"},
    {"-ka", "-sb", "date"},
    {"-rn", "1", "-sb", "user_id desc, fileno, no desc"},
    {"-ka", "-rn", "1", "-sb", "USER_ID, vpos desc, fileno desc"},
};

TEST(ReadingThreads, ManyBatchesMergeAsOnOneThread) {
  const std::string dir = fncTempDir();
  // Several thousand chats: many batches in each file.
  fncWriteFile(dir + "/infile1.xml", fncClashingDocument(6000, 1));
  fncWriteFile(dir + "/infile2.xml", fncClashingDocument(6000, 2));
  for (const std::vector<std::string>& mode : kModes) {
    std::string named = "the mode:";
    for (const std::string& arg : mode) named += " " + arg;
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-ml", "0", "-o", "threads.xml"});
    ASSERT_EQ(fncRunTool(args, dir).status, 0);
    const std::string threads = fncReadFile(dir + "/threads.xml");
    args.back() = "one.xml";
    ASSERT_EQ(fncRunTool(args, dir, {}, true).status, 0);
    EXPECT_TRUE(threads == fncReadFile(dir + "/one.xml")) << named;
  }
}

// Input `k` of the many below: `count` chats, every other one with a text
// that the first pattern rejects and the rest with no text, so that none
// reaches the second pattern, which is invalid; with `reach`, one chat in
// the middle has a text that reaches it. A `broken` input ends in a tag
// that does not close its chat, after all of its chats.
std::string fncFilteredDocument(int k, int count, bool reach, bool broken) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
      "<thread resultcode=\"0\" thread=\"1300000009\" last_res=\"" + std::to_string(k) + "\" ticket=\"1\"/>\n";
  for (int at = 1; at <= count; ++at) {
    // Numbers clash across the inputs, and a few within each one.
    const int no = (at * 7 + k) % (count - 50) + 1;
    text += "<chat thread=\"1300000009\" no=\"" + std::to_string(no) + "\" vpos=\"" + std::to_string(at % 9) +
            "\" date=\"" + std::to_string(1199000000 + at % 13) + "\" user_id=\"u" + std::to_string(k) + "\">";
    if (reach && at == count / 2) {
      text += "late " + std::to_string(k);
    } else if (at % 2 == 0) {
      text += "drop " + std::to_string(k) + "-" + std::to_string(at);
    }
    text += "</chat>\n";
  }
  if (broken) text += "<chat no=\"1\">cut</chot>\n";
  return text + "</packet>\n";
}

// Runs `args` (which write merged.xml and summary.json) on many
// processors and on one, expects a failed run that tells the same on each
// stream and in each file, and gives the one-processor run with the merged
// file of the other.
struct BothRunsRecord {
  ToolRunRecord one;
  std::string merged;
};

BothRunsRecord fncExpectAsOneThread(const std::vector<std::string>& args, const std::string& dir) {
  const ToolRunRecord threads = fncRunTool(args, dir);
  const std::string merged = fncReadFile(dir + "/merged.xml");
  const std::string summary = fncReadFile(dir + "/summary.json");
  BothRunsRecord both{fncRunTool(args, dir, {}, true), merged};
  EXPECT_EQ(threads.status, 1);
  EXPECT_EQ(threads.status, both.one.status);
  EXPECT_EQ(fncMaskTimes(threads.out), fncMaskTimes(both.one.out));
  EXPECT_EQ(threads.err, both.one.err);
  EXPECT_TRUE(merged == fncReadFile(dir + "/merged.xml"));
  EXPECT_EQ(summary, fncReadFile(dir + "/summary.json"));
  return both;
}

// Many inputs parsed side by side tell exactly what one thread tells, on
// each stream and in each file: libxml2's report and the failed step of a
// broken input in the middle, an invalid pattern that only later inputs
// reach (each of those steps fails, no other), the progress marks, the
// summary and the merged file.
TEST(ReadingThreads, ManyInputsTellWhatOneThreadTells) {
  const std::string dir = fncTempDir();
  const int inputs = 12;
  std::vector<std::string> paths;
  for (int k = 1; k <= inputs; ++k) {
    paths.push_back("in" + std::to_string(k) + ".xml");
    fncWriteFile(dir + "/" + paths.back(), fncFilteredDocument(k, 2600, k == 9 || k == 11, k == 6));
  }
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"-ka"}}) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-nc", "^drop", "-nc", "(", "-i1", paths[0], "-i2", paths[1]});
    for (int k = 2; k < inputs; ++k) args.insert(args.end(), {"-ia", paths[static_cast<std::size_t>(k)]});
    args.insert(args.end(), {"-st", "summary.json", "-o", "merged.xml"});
    SCOPED_TRACE(mode.empty() ? "the default mode" : "keep-all mode");
    const ToolRunRecord one = fncExpectAsOneThread(args, dir).one;
    // The run is the one meant: two steps reach the pattern, one input breaks.
    const std::string invalid = "ERR: ngcomment の正規表現が不正です: (\nerror fncXml2Db.\n";
    std::size_t reached = 0;
    for (std::size_t at = one.out.find(invalid); at != std::string::npos; at = one.out.find(invalid, at + 1)) {
      ++reached;
    }
    EXPECT_EQ(reached, 2u);
    EXPECT_NE(one.err.find("in6.xml:"), std::string::npos);
  }
}

// A later input parsed while a large one is stored runs ahead until the
// rows waiting over all parses reach their bound, then waits; the input
// being stored never waits for the others. Waiting, and the rooms given
// back as the waiting rows are stored, tell nothing: a large input, a
// larger one that waits for room meanwhile and ends in a break, and a
// short last one tell what one thread tells.
TEST(ReadingThreads, LargeInputsParsedAheadTellWhatOneThreadTells) {
  const std::string dir = fncTempDir();
  // More rows than may wait: the second input's take more room than the
  // parses ahead may fill, so the third one's parse fills it while the
  // second is stored.
  const int large = 140000;
  const std::size_t padding = 200;
  std::string broken = fncClashingDocument(2 * large, 3, padding);
  broken.insert(broken.rfind("</packet>"), "<chat no=\"1\">cut</chot>\n");
  fncWriteFile(dir + "/in1.xml", fncClashingDocument(2600, 1));
  fncWriteFile(dir + "/in2.xml", fncClashingDocument(large, 2, padding));
  fncWriteFile(dir + "/in3.xml", broken);
  fncWriteFile(dir + "/in4.xml", fncClashingDocument(2600, 4));
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"-ka"}}) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-i1", "in1.xml", "-i2", "in2.xml", "-ia", "in3.xml", "-ia", "in4.xml", "-st",
                             "summary.json", "-o", "merged.xml"});
    SCOPED_TRACE(mode.empty() ? "the default mode" : "keep-all mode");
    const BothRunsRecord both = fncExpectAsOneThread(args, dir);
    EXPECT_NE(both.one.err.find("in3.xml:"), std::string::npos);
    // The broken input's chats before its break are merged beside the others.
    EXPECT_NE(both.merged.find(">2-"), std::string::npos);
    EXPECT_NE(both.merged.find(">3-"), std::string::npos);
  }
}

}  // namespace
