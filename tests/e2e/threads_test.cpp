// The reading step hands its rows from the parsing thread to the store's in
// batches. Which copy of a clashing number wins and the order of equal sort
// keys both follow the order the rows are stored in, so a batch run out of
// turn changes the merged file without failing anything: the merged file of
// a run over many batches must be the one a single thread gives, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

// `count` chats whose numbers clash within the file and with the other file
// at every distance, with few distinct dates and user ids (ties for every
// sort key) and a text that tells each chat apart.
std::string fncClashingDocument(int count, unsigned seed) {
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
            std::to_string(at) + "</chat>\n";
  }
  return text + "</packet>\n";
}

const std::vector<std::string> kModes[] = {
    {},
    {"-sb", "date, user_id"},
    {"-rn", "2", "-sb", "vpos desc"},
    {"-ka", "-sb", "date"},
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

}  // namespace
