// Long runs of blanks. Blanks after the document cost no memory however many
// there are: a gzip file of a small document and 128 MiB of blanks is read
// whole while libxml2 holds a few MiB at most. A long run anywhere else is
// read exactly as it stands, and what follows it still counts.
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/reading.h"

namespace {

const std::string kLongRun(3 * 1024 * 1024, ' ');

// libxml2's allocations, counted while a test watches them.
std::atomic<long long> Live{0};
std::atomic<long long> Peak{0};

void fncCount(void* block, long long sign) {
  if (block == nullptr) return;
  const long long now = Live += sign * static_cast<long long>(malloc_usable_size(block));
  long long peak = Peak;
  while (now > peak && !Peak.compare_exchange_weak(peak, now)) {
  }
}

void fncCountedFree(void* block) {
  fncCount(block, -1);
  std::free(block);
}

void* fncCountedMalloc(std::size_t size) {
  void* block = std::malloc(size);
  fncCount(block, 1);
  return block;
}

void* fncCountedRealloc(void* block, std::size_t size) {
  fncCount(block, -1);
  void* moved = std::realloc(block, size);
  fncCount(moved != nullptr ? moved : block, 1);
  return moved;
}

// The most that libxml2 held at once while `work` ran, above what it held before.
template <typename Work>
long long fncLibraryPeak(Work work) {
  xmlFreeFunc freeFunction = nullptr;
  xmlMallocFunc mallocFunction = nullptr;
  xmlReallocFunc reallocFunction = nullptr;
  xmlStrdupFunc strdupFunction = nullptr;
  xmlMemGet(&freeFunction, &mallocFunction, &reallocFunction, &strdupFunction);
  Live = Peak = 0;
  xmlMemSetup(fncCountedFree, fncCountedMalloc, fncCountedRealloc, strdupFunction);
  work();
  xmlMemSetup(freeFunction, mallocFunction, reallocFunction, strdupFunction);
  return Peak;
}

// `head`, then `blanks` spaces, as one gzip member.
std::string fncGzipWithBlanks(const std::string& head, std::size_t blanks) {
  z_stream zip{};
  EXPECT_EQ(deflateInit2(&zip, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string block(1024 * 1024, ' ');
  std::string out;
  auto feed = [&](const char* bytes, std::size_t length, int flush) {
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    zip.avail_in = static_cast<uInt>(length);
    do {
      unsigned char buffer[65536];
      zip.next_out = buffer;
      zip.avail_out = sizeof buffer;
      deflate(&zip, flush);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zip.avail_out);
    } while (zip.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (std::size_t left = blanks; left > 0; left -= std::min(left, block.size())) {
    feed(block.data(), std::min(left, block.size()), Z_NO_FLUSH);
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&zip);
  return out;
}

const std::string kTwoChats = fncPacket(
    "<chat no=\"1\" date=\"10\">one</chat>\n"
    "<chat no=\"2\" date=\"20\">two</chat>\n");

TEST(LongBlankRun, BlanksAfterTheDocumentAreNotHeld) {
  const std::string path = fncTempFile("blanks.xml.gz", fncGzipWithBlanks(kTwoChats, 128u << 20));
  fncFreshStore();
  StepRecord step;
  const long long peak = fncLibraryPeak([&] { step = fncStep(path, 1); });
  EXPECT_EQ(step.result, 0);
  EXPECT_EQ(step.console, "");
  EXPECT_EQ(fncQuery("SELECT no, date FROM orbdetail ORDER BY no"), (std::vector<std::string>{"1|10", "2|20"}));
  EXPECT_EQ(fncQuery("SELECT count(*) FROM orbhead"), std::vector<std::string>{"1"});
  EXPECT_LT(peak, 16LL << 20);
}

struct RunRecord {
  const char* name;
  std::string document;
  int result;                        // of the step
  std::vector<std::string> chats;    // no|date, in number order
};

const RunRecord kRuns[] = {
    {"JunkAfterBlanksAfterTheDocument", kTwoChats + kLongRun + "junk", 1, {"1|10", "2|20"}},
    {"CommentAfterBlanksAfterTheDocument", kTwoChats + kLongRun + "<!-- end -->\n", 0, {"1|10", "2|20"}},
    {"BlanksInsideAStartTag", fncPacket("<chat no=\"1\"" + kLongRun + "date=\"10\">one</chat>\n"), 0, {"1|10"}},
    {"BlanksBeforeTheDocument", kLongRun + "<packet><chat no=\"3\" date=\"30\">x</chat></packet>", 0, {"3|30"}},
    {"FileEndsInBlanksInsideTheDocument",
     "<packet><chat no=\"1\" date=\"10\">one</chat>\n<chat no=\"2\" date=\"20\">two</chat>" + kLongRun, 1,
     {"1|10", "2|20"}},
    {"TwoLongRunsEachFollowed",
     fncPacket("<chat no=\"1\"" + kLongRun + "date=\"10\">one</chat>" + kLongRun + kLongRun +
               "<chat no=\"2\" date=\"20\">two</chat>\n"),
     0, {"1|10", "2|20"}},
};

class LongBlankRuns : public ::testing::TestWithParam<RunRecord> {};

TEST_P(LongBlankRuns, ReadAsTheyStand) {
  const std::string path = fncTempFile("run.xml", GetParam().document);
  fncFreshStore();
  const StepRecord step = fncStep(path, 1);
  EXPECT_EQ(step.result, GetParam().result);
  EXPECT_EQ(fncQuery("SELECT no, date FROM orbdetail ORDER BY no"), GetParam().chats);
}

INSTANTIATE_TEST_SUITE_P(Runs, LongBlankRuns, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunRecord>& param) { return std::string(param.param.name); });

// A long run inside a text is part of the text: it is stored as it stands,
// up to the text's capacity, not dropped.
TEST(LongBlankRun, InsideATextIsKept) {
  const std::string path = fncTempFile("text.xml", fncPacket("<chat no=\"1\">a" + kLongRun + "b</chat>\n"));
  fncFreshStore();
  EXPECT_EQ(fncStep(path, 1).result, 0);
  EXPECT_EQ(fncQuery("SELECT substr(comment, 1, 3), length(comment) > 60000 FROM orbdetail"),
            std::vector<std::string>{"a  |1"});
}

}  // namespace
