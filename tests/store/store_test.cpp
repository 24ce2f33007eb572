// The store connection, its transactions and the one failure routine: what
// each level prints and whether it raises decides how every failure of the
// tool reaches the console and which boundary ends the work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "store/rows.h"
#include "store/store.h"
#include "support/capture.h"
#include "support/locale.h"

namespace {

// What one call printed, and the text it raised (null when it returned).
struct ReportRecord {
  std::string console;
  const char* raised = nullptr;
};

template <typename Call>
ReportRecord fncReport(Call call) {
  ReportRecord report;
  StdoutCapture capture;
  try {
    call();
  } catch (const char* text) {
    report.raised = text;
  }
  report.console = capture.Text();
  return report;
}

// Leaves `sql`'s failure as the store's latest error text.
void fncFailStatement(const std::string& sql) {
  ASSERT_NE(sqlite3_exec(StoreHandle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
};

struct LevelCaseRecord {
  int level;
  const char* printed;
  bool raises;
};

// The message holds a lone "%" and a "%s": below level 2 both stay as they
// are; from level 2 on only "%s" takes the store's text.
TEST_F(Store, EachLevelPrintsAndRaisesAsItShould) {
  const LevelCaseRecord cases[] = {
      {-1, "ERR: 5% 減 %s\n", false},
      {0, "ERR: 5% 減 %s\n", false},
      {1, "ERR: 5% 減 %s\n", true},
      {2, "ERR: 5% 減 no such table: nowhere\n", true},
      {3, "ERR: 5% 減 no such table: nowhere\n", true},
  };
  ASSERT_EQ(fncDbOpen(), 0);
  for (const LevelCaseRecord& c : cases) {
    SCOPED_TRACE(c.level);
    fncFailStatement("SELECT * FROM nowhere");
    const ReportRecord report = fncReport([&] { fncDbError("ERR: 5% 減 %s\n", c.level); });
    EXPECT_EQ(report.console, c.printed);
    if (c.raises) {
      ASSERT_NE(report.raised, nullptr);
      EXPECT_STREQ(report.raised, "error.");
    } else {
      EXPECT_EQ(report.raised, nullptr);
    }
  }
}

// The store's text is given whole: long, and with characters beyond ASCII.
TEST_F(Store, StoreTextIsPrintedWhole) {
  const std::string names[] = {std::string(3000, 'x') + "end", "表_壊れ"};
  ASSERT_EQ(fncDbOpen(), 0);
  for (const std::string& name : names) {
    fncFailStatement("SELECT * FROM \"" + name + "\"");
    const ReportRecord report = fncReport([] { fncDbError("[%s]\n", 2); });
    EXPECT_EQ(report.console, "[no such table: " + name + "]\n");
    EXPECT_NE(report.raised, nullptr);
  }
}

// When no UTF-16 converter can be had (memory running short), the store's
// text still arrives readable, from its UTF-8 form, with no NUL bytes.
TEST_F(Store, StoreTextWithoutAConverterComesFromItsUtf8Form) {
  ASSERT_EQ(fncDbOpen(), 0);
  fncFailStatement("SELECT * FROM \"表_壊れ\"");
  fncFaultArm("iconv:1");
  const ReportRecord report = fncReport([] { fncDbError("[%s]\n", 2); });
  fncFaultArm("");
  EXPECT_EQ(report.console, "[no such table: 表_壊れ]\n");
}

// In a Windows-31J console the fixed message and the store's text both
// arrive as CP932 bytes.
TEST_F(Store, StoreTextFollowsTheConsoleEncoding) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale here";
  for (const std::string& entry : env) {
    const std::size_t at = entry.find('=');
    setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
  }
  ASSERT_EQ(fncDbOpen(), 0);
  fncFailStatement("SELECT * FROM \"表\"");
  const ReportRecord report = fncReport([] { fncDbError("ERR: 失敗: %s\n", 2); });
  EXPECT_EQ(report.console, fncToCp932("ERR: 失敗: no such table: 表\n"));
}

struct TransactionCaseRecord {
  const char* name;
  bool openFirst;  // a transaction is already open when the call is made
  void (*call)();
  const char* prefix;
};

// Each operation names itself and carries the store's reason.
TEST_F(Store, MisplacedTransactionOperationIsReportedAndRaised) {
  const TransactionCaseRecord cases[] = {
      {"commit without a transaction", false, fncDbCommit, "ERR: COMMITの失敗: "},
      {"rollback without a transaction", false, fncDbRollback, "ERR: ROLLBACKの失敗: "},
      {"begin inside a transaction", true, fncDbBegin, "ERR: BEGINの失敗: "},
  };
  ASSERT_EQ(fncDbOpen(), 0);
  for (const TransactionCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.openFirst) fncDbBegin();
    const ReportRecord report = fncReport(c.call);
    const std::string reason = sqlite3_errmsg(StoreHandle);
    EXPECT_NE(reason.find("transaction"), std::string::npos) << reason;
    EXPECT_EQ(report.console, c.prefix + reason + "\n");
    ASSERT_NE(report.raised, nullptr);
    EXPECT_STREQ(report.raised, "error.");
    if (c.openFirst) fncDbRollback();
  }
}

TEST_F(Store, BeginOpensAnUnopenedStoreInMemory) {
  ASSERT_EQ(StoreHandle, nullptr);
  const ReportRecord report = fncReport(fncDbBegin);
  EXPECT_EQ(report.raised, nullptr);
  EXPECT_EQ(report.console, "");
  ASSERT_NE(StoreHandle, nullptr);
  EXPECT_EQ(sqlite3_get_autocommit(StoreHandle), 0);  // the transaction is open
  EXPECT_STREQ(sqlite3_db_filename(StoreHandle, "main"), "");  // no file behind it
}

TEST_F(Store, OpeningAgainKeepsHandleAndData) {
  ASSERT_EQ(fncDbOpen(), 0);
  sqlite3* const first = StoreHandle;
  fncExec("CREATE TABLE kept(x); INSERT INTO kept VALUES (7);");
  EXPECT_EQ(fncDbOpen(), 0);
  EXPECT_EQ(StoreHandle, first);
  EXPECT_EQ(fncRows("SELECT x FROM kept"), std::vector<std::string>{"7"});
}

// Commit keeps what the transaction wrote, rollback drops it; either way the
// store is back to one statement per transaction.
TEST_F(Store, CommitKeepsAndRollbackDrops) {
  ASSERT_EQ(fncDbOpen(), 0);
  fncExec("CREATE TABLE t(x);");
  fncDbBegin();
  fncExec("INSERT INTO t VALUES (1);");
  fncDbCommit();
  EXPECT_NE(sqlite3_get_autocommit(StoreHandle), 0);
  fncDbBegin();
  fncExec("INSERT INTO t VALUES (2);");
  fncDbRollback();
  EXPECT_NE(sqlite3_get_autocommit(StoreHandle), 0);
  EXPECT_EQ(fncRows("SELECT x FROM t"), std::vector<std::string>{"1"});
}

// The pages live in a range of their own: those a rollback gives back are
// taken again without harm to the rows stored in them next.
TEST_F(Store, PagesGivenBackByARollbackServeTheNextRows) {
  ASSERT_EQ(fncDbOpen(), 0);
  fncExec("CREATE TABLE t(x);");
  const char* const fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO t SELECT printf('%0500d', i) FROM n;";
  fncDbBegin();
  fncExec(fill);
  fncDbRollback();
  fncDbBegin();
  fncExec(fill);
  fncDbCommit();
  EXPECT_EQ(fncRows("SELECT count(*), sum(CAST(x AS INTEGER)), min(length(x)) FROM t"),
            std::vector<std::string>{"4000|8002000|500"});
}

// A block of a page's size that grows or shrinks out of that size, or back
// into it, keeps its bytes on the way between the range and the heap.
TEST_F(Store, BlocksKeepTheirBytesBetweenThePageRangeAndTheHeap) {
  ASSERT_EQ(fncDbOpen(), 0);
  const int page = std::stoi(fncRows("PRAGMA page_size").at(0));
  auto* block = static_cast<unsigned char*>(sqlite3_malloc(page + 64));
  ASSERT_NE(block, nullptr);
  EXPECT_GE(sqlite3_msize(block), static_cast<sqlite3_uint64>(page + 64));
  for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i * 7);
  for (const int size : {100, page + 64, 4 * page, page + 1}) {
    SCOPED_TRACE(size);
    block = static_cast<unsigned char*>(sqlite3_realloc(block, size));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(sqlite3_msize(block), static_cast<sqlite3_uint64>(size));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << i;
  }
  sqlite3_free(block);
}

}  // namespace
