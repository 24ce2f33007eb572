// A reading step whose rows are spread over several store connections stores
// each connection's rows on a thread of its own; what a row writer prints
// there is held back and printed in its row's place, so the step's console
// is the one a single connection gives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "reader/reading.h"

namespace {

// Long enough for the statements and the comment rows, too short for a long
// comment's text, whose binding then fails.
constexpr int kLengthLimit = 4000;

// 3,000 chats; every 97th has a text longer than kLengthLimit.
std::string fncLongTextDocument() {
  std::string chats;
  for (int no = 1; no <= 3000; ++no) {
    const std::string text = no % 97 == 0 ? std::string(5000, 'x') : "c" + std::to_string(no);
    chats += "<chat thread=\"1300000001\" no=\"" + std::to_string(no) + "\" vpos=\"1\" date=\"1\" user_id=\"u\">" +
             text + "</chat>\n";
  }
  return fncPacket(chats);
}

struct SpreadStepRecord {
  StepRecord step;
  long long stored = 0;
};

SpreadStepRecord fncStepOver(const std::string& path, int connections) {
  SpreadStepRecord record;
  fncFreshStore(2);
  EXPECT_EQ(fncDbSpreadRows(connections, false), connections);
  int limits[2] = {};
  for (int k = 0; k < connections; ++k) limits[k] = sqlite3_limit(fncDbConnection(k), SQLITE_LIMIT_LENGTH, kLengthLimit);
  record.step = fncStep(path, 1);
  for (int k = 0; k < connections; ++k) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(fncDbConnection(k), "SELECT count(*) FROM orbdetail", -1, &statement, nullptr),
              SQLITE_OK);
    if (sqlite3_step(statement) == SQLITE_ROW) record.stored += sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_limit(fncDbConnection(k), SQLITE_LIMIT_LENGTH, limits[k]);
  }
  return record;
}

TEST(ReadingSpread, ARowFailureOnAnyConnectionIsPrintedInItsRowsPlace) {
  const std::string path = fncTempFile("long.xml", fncLongTextDocument());
  const SpreadStepRecord one = fncStepOver(path, 1);
  const SpreadStepRecord two = fncStepOver(path, 2);
  ASSERT_EQ(fncDbCreateTables(), 0);
  // The store's text is that of the binding that followed the failed one.
  const std::string failure = "ERR: INSERTの失敗: ";
  std::size_t failures = 0;
  for (std::size_t at = one.step.console.find(failure); at != std::string::npos;
       at = one.step.console.find(failure, at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 30u);
  EXPECT_EQ(one.stored, 3000 - 30);
  EXPECT_EQ(two.stored, one.stored);
  EXPECT_EQ(two.step.result, one.step.result);
  EXPECT_EQ(two.step.console, one.step.console);
}

}  // namespace
