// The order of the chat rows: by the sort list's keys, the first deciding
// first, user ids by their UTF-8 bytes, and rows equal in every key in the
// order they were stored. The store sorts only keys and joins the rows to
// them, and the writer merges the rows of several connections by keys of its
// own, so these tests check the order against a sort of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_settings.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"
#include "support/tool_run.h"
#include "writer/sort_list.h"
#include "writer/writer.h"

namespace {

struct StoredRowRecord {
  int fileno = 1;
  int no = 0;
  int date = 0;
  int vpos = 0;
  std::string userId;
  std::string comment;  // "r" and the row's place in storing order: its name
};

enum class KeyKind { Fileno, Date, No, Vpos, UserId };

struct SortKeyRecord {
  KeyKind kind;
  bool descending;
};

struct SortCaseRecord {
  const char* sortby;
  std::vector<SortKeyRecord> keys;
};

// Few distinct values per key, so that ties run deep; user ids in ASCII,
// two-, three- and four-byte characters, whose UTF-8 and UTF-16 orders differ.
std::vector<StoredRowRecord> fncRows() {
  const char* const ids[] = {"A", "a", "\xC4\x80", "\xEE\x80\x80", "\xF0\x90\x80\x80", "Ab", ""};
  std::vector<StoredRowRecord> rows;
  std::uint32_t state = 7;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % bound);
  };
  for (int i = 0; i < 3000; ++i) {
    StoredRowRecord row;
    row.fileno = 1 + next(2);
    row.no = i + 1;
    row.date = 1199000000 + next(40) - (next(4) == 0 ? 2000000000 : 0);
    row.vpos = next(30) - 5;
    row.userId = ids[next(7)];
    row.comment = "r" + std::to_string(i);
    rows.push_back(row);
  }
  return rows;
}

int fncCompareKey(const StoredRowRecord& a, const StoredRowRecord& b, KeyKind kind) {
  switch (kind) {
    case KeyKind::Fileno: return (a.fileno > b.fileno) - (a.fileno < b.fileno);
    case KeyKind::Date: return (a.date > b.date) - (a.date < b.date);
    case KeyKind::No: return (a.no > b.no) - (a.no < b.no);
    case KeyKind::Vpos: return (a.vpos > b.vpos) - (a.vpos < b.vpos);
    case KeyKind::UserId: return a.userId.compare(b.userId) > 0 ? 1 : (a.userId == b.userId ? 0 : -1);
  }
  return 0;
}

// The rows in the order that the keys give, ties in storing order.
std::vector<StoredRowRecord> fncSorted(std::vector<StoredRowRecord> rows, const std::vector<SortKeyRecord>& keys) {
  std::stable_sort(rows.begin(), rows.end(), [&keys](const StoredRowRecord& a, const StoredRowRecord& b) {
    for (const SortKeyRecord& key : keys) {
      const int order = fncCompareKey(a, b, key.kind);
      if (order != 0) return key.descending ? order > 0 : order < 0;
    }
    return false;
  });
  return rows;
}

std::vector<std::string> fncExpectedOrder(const std::vector<StoredRowRecord>& rows,
                                          const std::vector<SortKeyRecord>& keys) {
  std::vector<std::string> names;
  for (const StoredRowRecord& row : fncSorted(rows, keys)) names.push_back(row.comment);
  return names;
}

// Stores the rows spread over `connections` connections, as a run on many
// processors does: the writer then merges their rows back into one order.
ChatRecord fncChatOf(const StoredRowRecord& row) {
  ChatRecord chat;
  chat.fileno = row.fileno;
  chat.no = row.no;
  chat.date = row.date;
  chat.vpos = row.vpos;
  chat.user_id = row.userId.c_str();
  chat.comment = row.comment.c_str();
  return chat;
}

// With `watched`, the store is readied for that sort list as a run readies it.
void fncStore(const std::vector<StoredRowRecord>& rows, int connections, const char* watched = nullptr) {
  RunSettings = RunSettingsRecord();
  ASSERT_EQ(fncDbCreateTables(), 0);
  ASSERT_EQ(fncDbSpreadRows(connections, false), connections);
  if (watched != nullptr) fncDbSortRowsBy(watched, fncSortListOrderKeys(watched), false);
  fncDbBegin();
  ASSERT_EQ(fncDbInsertHead(HeadRecord()), 0);
  for (const StoredRowRecord& row : rows) ASSERT_EQ(fncDbInsertChat(fncChatOf(row)), 0);
  fncDbCommit();
}

// `rows` cut into `pieces` runs of storing order, each sorted by `keys`
// (ties as they came): a base file and fetches, or a file of two threads.
std::vector<StoredRowRecord> fncInPieces(const std::vector<StoredRowRecord>& rows, std::size_t pieces,
                                         const std::vector<SortKeyRecord>& keys) {
  std::vector<StoredRowRecord> sorted;
  const std::size_t size = (rows.size() + pieces - 1) / pieces;
  for (std::size_t first = 0; first < rows.size(); first += size) {
    const std::size_t last = std::min(first + size, rows.size());
    const std::vector<StoredRowRecord> piece(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                             rows.begin() + static_cast<std::ptrdiff_t>(last));
    for (const StoredRowRecord& row : fncSorted(piece, keys)) sorted.push_back(row);
  }
  return sorted;
}

// The row names in the order of the merged document.
std::vector<std::string> fncWrittenOrder(const char* sortby) {
  const std::string path = fncTempDir() + "/out.xml";
  EXPECT_EQ(fncDb2Xml(path.c_str(), 0, 0, sortby, ""), 0);
  const std::string document = fncReadFile(path);
  std::vector<std::string> names;
  for (std::size_t end = document.find("</chat>"); end != std::string::npos;
       end = document.find("</chat>", end + 1)) {
    const std::size_t start = document.rfind('>', end) + 1;
    names.push_back(document.substr(start, end - start));
  }
  return names;
}

TEST(ChatRowOrder, RowsFollowTheSortListWithTiesInStoringOrder) {
  using K = KeyKind;
  const std::vector<SortCaseRecord> cases = {
      {"date", {{K::Date, false}}},
      {"user_id, date desc", {{K::UserId, false}, {K::Date, true}}},
      {"vpos desc, no", {{K::Vpos, true}, {K::No, false}}},
      {"fileno, vpos", {{K::Fileno, false}, {K::Vpos, false}}},
      {" FILENO DESC ,\tUser_Id desc , date asc", {{K::Fileno, true}, {K::UserId, true}, {K::Date, false}}},
      {"user_id", {{K::UserId, false}}},
      {"no desc", {{K::No, true}}},
  };
  const std::vector<StoredRowRecord> rows = fncRows();
  for (const int connections : {1, 2, 3}) {
    fncStore(rows, connections);
    for (const SortCaseRecord& c : cases) {
      EXPECT_EQ(fncWrittenOrder(c.sortby), fncExpectedOrder(rows, c.keys))
          << c.sortby << " over " << connections << " connections";
    }
  }
  ASSERT_EQ(fncDbCreateTables(), 0);
}

// Rows stored in the sort list's order, in a few runs, are read as they lie
// and merged, with no index kept while they are stored; in more runs, or
// in no order at all, the store falls back on an index made when it sees
// that, and they are sorted. Either way the order is the sort list's, ties
// in storing order.
TEST(ChatRowOrder, RowsStoredInOrderComeOutAsSortedRowsDo) {
  using K = KeyKind;
  const std::vector<SortCaseRecord> cases = {
      {"date", {{K::Date, false}}},
      {"user_id, date desc", {{K::UserId, false}, {K::Date, true}}},
      {" FILENO DESC ,\tUser_Id desc , date asc", {{K::Fileno, true}, {K::UserId, true}, {K::Date, false}}},
      {"vpos desc, no", {{K::Vpos, true}, {K::No, false}}},
  };
  const std::vector<StoredRowRecord> rows = fncRows();
  for (const SortCaseRecord& c : cases) {
    // 0: as they come, in no order.
    for (const std::size_t pieces : {1, 3, 12, 0}) {
      const std::vector<StoredRowRecord> stored = pieces == 0 ? rows : fncInPieces(rows, pieces, c.keys);
      const bool laid = pieces == 1 || pieces == 3;
      for (const int connections : {1, 3}) {
        SCOPED_TRACE(std::string(c.sortby) + ", " + std::to_string(pieces) + " pieces, " +
                     std::to_string(connections) + " connections");
        fncStore(stored, connections, c.sortby);
        std::vector<sqlite3_int64> firsts;
        for (int k = 0; k < connections; ++k) {
          EXPECT_EQ(fncDbOrderedStretches(k, c.sortby, firsts), laid) << "connection " << k;
          if (laid) {
            EXPECT_EQ(firsts.size(), pieces) << "connection " << k;
          }
        }
        EXPECT_FALSE(fncDbOrderedStretches(0, "no", firsts)) << "watched for another list";
        EXPECT_EQ(fncWrittenOrder(c.sortby), fncExpectedOrder(stored, c.keys));
      }
    }
  }
  ASSERT_EQ(fncDbCreateTables(), 0);
}

// A rolled-back step takes with it the runs it began and the index it made:
// the rows of the steps around it are read as they lie.
TEST(ChatRowOrder, ARolledBackStepLeavesTheOrderAsItFoundIt) {
  const char* const sortby = "date";
  std::vector<StoredRowRecord> rows = fncRows();
  std::sort(rows.begin(), rows.end(),
            [](const StoredRowRecord& a, const StoredRowRecord& b) { return a.date < b.date; });
  const std::size_t half = rows.size() / 2;
  fncStore(std::vector<StoredRowRecord>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(half)), 1,
           sortby);
  fncDbBegin();
  fncDbClashesBegin(true);
  // Backwards: a run for each row, and then the index.
  for (std::size_t i = rows.size(); i-- > half;) ASSERT_EQ(fncDbInsertChat(fncChatOf(rows[i])), 0);
  std::vector<sqlite3_int64> firsts;
  EXPECT_FALSE(fncDbOrderedStretches(0, sortby, firsts));
  fncDbClashesEnd(false);
  fncDbRollback();
  fncDbBegin();
  fncDbClashesBegin(false);
  for (std::size_t i = half; i < rows.size(); ++i) ASSERT_EQ(fncDbInsertChat(fncChatOf(rows[i])), 0);
  fncDbCommit();
  fncDbClashesEnd(true);
  ASSERT_TRUE(fncDbOrderedStretches(0, sortby, firsts));
  EXPECT_EQ(firsts.size(), 1U);
  EXPECT_EQ(fncWrittenOrder(sortby), fncExpectedOrder(rows, {{KeyKind::Date, false}}));
  ASSERT_EQ(fncDbCreateTables(), 0);
}

}  // namespace
