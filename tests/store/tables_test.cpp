// The two tables and the row writers. The key of orbdetail with its
// insert-or-ignore is the merge rule of the tool, so what is stored, dropped
// and reported is read back from the store's own rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "store/rows.h"
#include "store/tables.h"
#include "support/capture.h"

namespace {

using Rows = std::vector<std::string>;

class Tables : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
};

// The writers behind one table, for behaviours both must share.
struct WriterCaseRecord {
  const char* table;
  int (*write)(int n);  // writes a row marked with n
  const char* marks;    // the query that lists the marks of the stored rows
};

int fncWriteChat(int n) {
  ChatRecord chat;
  chat.no = n;
  return fncDbInsertChat(chat);
}

int fncWriteHead(int n) {
  HeadRecord head;
  head.video = n;
  return fncDbInsertHead(head);
}

const WriterCaseRecord kWriters[] = {
    {"orbdetail", fncWriteChat, "SELECT no FROM orbdetail ORDER BY rowid"},
    {"orbhead", fncWriteHead, "SELECT video FROM orbhead"},
};

// One writer call: its result and what it printed.
struct WriteRecord {
  int result = -1;
  std::string console;
};

WriteRecord fncWrite(const WriterCaseRecord& writer, int n) {
  WriteRecord record;
  StdoutCapture capture;
  record.result = writer.write(n);
  record.console = capture.Text();
  return record;
}

// A call that must write quietly.
void fncExpectWritten(const WriterCaseRecord& writer, int n) {
  const WriteRecord written = fncWrite(writer, n);
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(written.console, "");
}

// A quiet call whose row is then the only one of its table.
void fncExpectOnlyRow(const WriterCaseRecord& writer, int n) {
  fncExpectWritten(writer, n);
  EXPECT_EQ(fncRows(writer.marks), Rows{std::to_string(n)});
}

TEST_F(Tables, ScriptsCreateTheTablesAsWritten) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  EXPECT_EQ(fncRows("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{"'orbdetail'|'CREATE TABLE 'orbdetail' (   fileno   bigint , vid   text , "
                  "no    bigint , date  bigint , vpos  bigint , thread  text , command  text , "
                  "user_id  text , comment  text , lasttime  bigint , PRIMARY KEY (fileno, vid, "
                  "no))'",
                  "'orbhead'|'CREATE TABLE 'orbhead' (   vid   text , xmlcomment text , last_res  "
                  "bigint , resultcode tinyint , thread   text , ticket   text , video  bigint , "
                  "title text , postmsg text , posttag text , status tinyint default 0 , "
                  "checktime  bitint , lasttime  bigint , PRIMARY KEY (vid))'"}));
}

TEST_F(Tables, CreatingAgainEmptiesBothTables) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  for (const WriterCaseRecord& writer : kWriters) ASSERT_EQ(writer.write(1), 0);
  EXPECT_EQ(fncDbCreateTables(), 0);
  EXPECT_EQ(fncRows("SELECT count(*) FROM orbdetail"), Rows{"0"});
  EXPECT_EQ(fncRows("SELECT count(*) FROM orbhead"), Rows{"0"});
}

// Every field reaches its own column; extreme numbers and UTF-8 text come
// back exactly.
TEST_F(Tables, ChatFieldsLandInTheirColumns) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  ChatRecord chat;
  chat.fileno = 2;
  chat.vid = "v9";
  chat.no = INT_MAX;
  chat.date = INT_MIN;
  chat.vpos = -5;
  chat.thread = "1300000001";
  chat.command = "184 red";
  chat.user_id = "u1";
  chat.comment = "日本語のコメント";
  chat.ngflag = 1;  // not a column: the writer stores what it is given
  chat.lasttime = 9;
  ASSERT_EQ(fncDbInsertChat(chat), 0);
  EXPECT_EQ(fncRows("SELECT * FROM orbdetail"),
            Rows{"2|'v9'|2147483647|-2147483648|-5|'1300000001'|'184 red'|'u1'|'日本語のコメント'|9"});
}

// The ticket number goes into a text column and is kept as its decimal
// text; the columns without a field get their constants.
TEST_F(Tables, HeaderFieldsAndConstants) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  HeadRecord head;
  head.xmlcomment = " saved ";
  head.last_res = 10;
  head.resultcode = 1;
  head.thread = "1300000001";
  head.ticket = 1234;
  head.video = 55;
  head.lasttime = 3;
  ASSERT_EQ(fncDbInsertHead(head), 0);
  EXPECT_EQ(fncRows("SELECT * FROM orbhead"),
            Rows{"'infile'|' saved '|10|1|'1300000001'|'1234'|55|''|''|''|0|0|3"});

  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(StoreHandle, "SELECT ticket FROM orbhead", -1, &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 1234);
  sqlite3_finalize(statement);
}

// An absent value is stored as empty text, never as NULL, so the writer
// reads back "" rather than a missing value.
TEST_F(Tables, DefaultRecordsStoreEmptyTextNotNull) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  ASSERT_EQ(fncDbInsertChat(ChatRecord()), 0);
  ASSERT_EQ(fncDbInsertHead(HeadRecord()), 0);
  EXPECT_EQ(fncRows("SELECT * FROM orbdetail"), Rows{"1|'infile'|0|0|0|''|''|''|''|0"});
  EXPECT_EQ(fncRows("SELECT * FROM orbhead"), Rows{"'infile'|''|0|0|''|'0'|0|''|''|''|0|0|0"});
}

TEST_F(Tables, HeaderWrittenTwiceHoldsTheSecond) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  for (int n = 1; n <= 2; ++n) {
    HeadRecord head;
    head.xmlcomment = n == 1 ? "first" : "second";
    head.last_res = n;
    head.thread = n == 1 ? "t1" : "t2";
    head.ticket = 11 * n;
    head.video = 100 * n;
    ASSERT_EQ(fncDbInsertHead(head), 0);
  }
  EXPECT_EQ(fncRows("SELECT * FROM orbhead"),
            Rows{"'infile'|'second'|2|0|'t2'|'22'|200|''|''|''|0|0|0"});
}

// One comment of a merge case: its key, and a tag that fills every other
// column, so a replaced row would show.
struct KeyedChatRecord {
  int fileno;
  const char* vid;
  int no;
  const char* tag;  // "a" or "b"
};

struct MergeCaseRecord {
  const char* name;
  std::vector<KeyedChatRecord> written;
  Rows stored;  // fileno|vid|no|date|vpos|thread|command|user_id|comment
};

TEST_F(Tables, CommentsMergeByFileVideoAndNumber) {
  const char* const a = "1|10|'a'|'a'|'a'|'a'";
  const char* const b = "2|20|'b'|'b'|'b'|'b'";
  const MergeCaseRecord cases[] = {
      {"a repeated key is dropped and the first stays",
       {{1, "infile", 5, "a"}, {1, "infile", 5, "b"}},
       {std::string("1|'infile'|5|") + a}},
      {"another file number is another comment",
       {{1, "infile", 5, "a"}, {2, "infile", 5, "b"}},
       {std::string("1|'infile'|5|") + a, std::string("2|'infile'|5|") + b}},
      {"another number is another comment",
       {{1, "infile", 5, "a"}, {1, "infile", 6, "b"}},
       {std::string("1|'infile'|5|") + a, std::string("1|'infile'|6|") + b}},
      {"another video id is another comment",
       {{1, "infile", 5, "a"}, {1, "other", 5, "b"}},
       {std::string("1|'infile'|5|") + a, std::string("1|'other'|5|") + b}},
  };
  for (const MergeCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fncDbCreateTables(), 0);
    StdoutCapture capture;
    for (const KeyedChatRecord& keyed : c.written) {
      const bool isA = std::string(keyed.tag) == "a";
      ChatRecord chat;
      chat.fileno = keyed.fileno;
      chat.vid = keyed.vid;
      chat.no = keyed.no;
      chat.date = isA ? 1 : 2;
      chat.vpos = isA ? 10 : 20;
      chat.thread = chat.command = chat.user_id = chat.comment = keyed.tag;
      EXPECT_EQ(fncDbInsertChat(chat), 0);
    }
    EXPECT_EQ(capture.Text(), "");  // a dropped comment is no failure
    EXPECT_EQ(fncRows("SELECT fileno, vid, no, date, vpos, thread, command, user_id, comment "
                      "FROM orbdetail ORDER BY rowid"),
              c.stored);
  }
}

// A failed prepare is not remembered: each call tries again and reports,
// and the first call after the tables exist writes.
TEST_F(Tables, WriterBeforeTheTablesReportsEachTime) {
  ASSERT_EQ(fncDbOpen(), 0);
  for (const WriterCaseRecord& writer : kWriters) {
    SCOPED_TRACE(writer.table);
    const std::string report =
        std::string("ERR: 挿入用PREPAREDの失敗: no such table: ") + writer.table + "\n";
    for (int n = 1; n <= 2; ++n) {
      const WriteRecord written = fncWrite(writer, n);
      EXPECT_EQ(written.result, 1);
      EXPECT_EQ(written.console, report);
    }
  }
  ASSERT_EQ(fncDbCreateTables(), 0);
  for (const WriterCaseRecord& writer : kWriters) {
    SCOPED_TRACE(writer.table);
    fncExpectOnlyRow(writer, 3);
  }
}

// A writer that has already written must follow the tables when they are
// made anew, not the ones they replaced.
TEST_F(Tables, WriterWritesIntoRecreatedTables) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  for (const WriterCaseRecord& writer : kWriters) ASSERT_EQ(writer.write(1), 0);
  ASSERT_EQ(fncDbCreateTables(), 0);
  for (const WriterCaseRecord& writer : kWriters) {
    SCOPED_TRACE(writer.table);
    fncExpectOnlyRow(writer, 2);
  }
}

// A row the store refuses is reported with the store's reason and not
// stored; the transaction around it stays open and the next row is written.
TEST_F(Tables, WriterRecoversFromAFailedInsert) {
  for (const WriterCaseRecord& writer : kWriters) {
    SCOPED_TRACE(writer.table);
    ASSERT_EQ(fncDbCreateTables(), 0);
    fncDbBegin();
    EXPECT_EQ(writer.write(1), 0);
    fncExec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + writer.table +
            " BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    const WriteRecord failed = fncWrite(writer, 2);
    EXPECT_EQ(failed.result, 1);
    EXPECT_EQ(failed.console, "ERR: INSERTの失敗: boom\n");
    EXPECT_EQ(sqlite3_get_autocommit(StoreHandle), 0);
    fncExec("DROP TRIGGER refuse;");
    fncExpectWritten(writer, 3);
    fncDbCommit();
    const Rows marks = fncRows(writer.marks);
    EXPECT_EQ(marks, std::string(writer.table) == "orbhead" ? Rows{"3"} : (Rows{"1", "3"}));
  }
}

}  // namespace

namespace {

// The numbers that connection k holds, in the order of their rowids.
std::vector<int> fncNumbersOn(int k) {
  std::vector<int> numbers;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(fncDbConnection(k), "SELECT no FROM orbdetail ORDER BY rowid", -1, &statement, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(fncDbConnection(k));
    return numbers;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) numbers.push_back(sqlite3_column_int(statement, 0));
  sqlite3_finalize(statement);
  return numbers;
}

// Stores chats numbered `numbers` of file 1 in one step and tells what the
// step's counts gave: the clashes within it, then the rows it added.
std::pair<int, long long> fncSpreadStep(const std::vector<int>& numbers, bool commit) {
  fncDbBegin();
  fncDbClashesBegin(true);
  for (const int no : numbers) {
    ChatRecord chat;
    chat.no = no;
    EXPECT_EQ(fncDbInsertChat(chat), 0);
  }
  const long long added = fncDbChatsAdded();
  const std::pair<int, long long> counts(fncDbClashes(added), added);
  if (commit) {
    fncDbCommit();
  } else {
    fncDbRollback();
  }
  fncDbClashesEnd(commit);
  return counts;
}

}  // namespace

// Rows spread over two connections by their key give what one store gives:
// the first copy of a number stays, a step counts only its own clashes, a
// rolled-back step leaves nothing on either, and the rowids keep the order
// in which the rows were stored across both.
TEST_F(Tables, RowsSpreadOverConnectionsMergeCountAndRollBackAsOne) {
  ASSERT_EQ(fncDbCreateTables(), 0);
  ASSERT_EQ(fncDbSpreadRows(2, false), 2);
  std::vector<int> first;
  for (int no = 1; no <= 20; ++no) first.push_back(no);
  first.insert(first.end(), {3, 17});
  EXPECT_EQ(fncSpreadStep(first, true), std::make_pair(2, 20LL));
  const std::vector<int> zero = fncNumbersOn(0);
  const std::vector<int> one = fncNumbersOn(1);
  EXPECT_FALSE(zero.empty());
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(zero.size() + one.size(), 20u);
  // A later step: 15 to 20 are held by the first, 25 clashes within it.
  EXPECT_EQ(fncSpreadStep({15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 25}, false), std::make_pair(1, 5LL));
  EXPECT_EQ(fncNumbersOn(0), zero);
  EXPECT_EQ(fncNumbersOn(1), one);
  // After the rollback the same numbers are new again.
  EXPECT_EQ(fncSpreadStep({30, 21}, true), std::make_pair(0, 2LL));
  // Both connections' rows in rowid order are the order of storing.
  std::vector<std::pair<sqlite3_int64, int>> stored;
  for (int k = 0; k < 2; ++k) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(fncDbConnection(k), "SELECT rowid, no FROM orbdetail", -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      stored.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_int(statement, 1));
    }
    sqlite3_finalize(statement);
  }
  std::sort(stored.begin(), stored.end());
  std::vector<int> order;
  for (const auto& row : stored) order.push_back(row.second);
  std::vector<int> expected(first.begin(), first.begin() + 20);
  expected.insert(expected.end(), {30, 21});
  EXPECT_EQ(order, expected);
  // Making the tables again goes back to one connection.
  ASSERT_EQ(fncDbCreateTables(), 0);
  EXPECT_EQ(fncDbConnections(), 1);
}

namespace {

// One step of a case below: its chats, whether it is committed, and the
// clashes within it and rows added that it must count.
struct KeyedStepRecord {
  std::vector<KeyedChatRecord> chats;
  bool commit;
  std::pair<int, long long> counts;
};

// Begins and ends a step of the cases below as the reader does one that
// later steps follow.
void fncBeginKeyedStep() {
  fncDbBegin();
  fncDbClashesBegin(true);
}

void fncEndKeyedStep(bool commit) {
  if (commit) {
    fncDbCommit();
  } else {
    fncDbRollback();
  }
  fncDbClashesEnd(commit);
}

// A chat of a case below: its file number, number and text.
ChatRecord fncCaseChat(int fileno, int no, const char* text) {
  ChatRecord chat;
  chat.fileno = fileno;
  chat.no = no;
  chat.comment = text;
  return chat;
}

std::pair<int, long long> fncKeyedStep(const KeyedStepRecord& step) {
  fncBeginKeyedStep();
  for (const KeyedChatRecord& keyed : step.chats) {
    ChatRecord chat = fncCaseChat(keyed.fileno, keyed.no, keyed.tag);
    chat.vid = keyed.vid;
    EXPECT_EQ(fncDbInsertChat(chat), 0);
  }
  const long long added = fncDbChatsAdded();
  const std::pair<int, long long> counts(fncDbClashes(added), added);
  fncEndKeyedStep(step.commit);
  return counts;
}

// Every connection's rows as `sql` gives them (a rowid, then a text), in
// the store order.
Rows fncRowsInStoreOrder(const char* sql) {
  std::vector<std::pair<sqlite3_int64, std::string>> stored;
  for (int k = 0; k < fncDbConnections(); ++k) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(fncDbConnection(k), sql, -1, &statement, nullptr), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      stored.emplace_back(sqlite3_column_int64(statement, 0),
                          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    sqlite3_finalize(statement);
  }
  std::sort(stored.begin(), stored.end());
  Rows rows;
  for (const auto& row : stored) rows.push_back(row.second);
  return rows;
}

// Runs `steps` of a case on one, two and three connections (as many as a
// keep-all run of two inputs takes), each with the bits of stored keys and
// with every copy sent to its insert, as under the test builds' fault
// switch; `store` runs a step and tells its counts, and `rows` must then
// read `stored`.
template <typename Step, typename Store, typename Read>
void fncOverConnectionsAndBits(const char* name, bool keepall, const std::vector<Step>& steps, Store store,
                               Read read, const Rows& stored) {
  for (const int connections : {1, 2, 3}) {
    for (const char* fault : {"", "write:1000000"}) {
      SCOPED_TRACE(std::string(name) + ", connections " + std::to_string(connections) + ", fault switch '" + fault +
                   "'");
      fncFaultArm(fault);
      ASSERT_EQ(fncDbCreateTables(), 0);
      if (keepall) {
        ASSERT_EQ(fncDbCreateKeepTables(), 0);
      }
      ASSERT_EQ(fncDbSpreadRows(connections, keepall), connections);
      for (std::size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(store(steps[k]), steps[k].counts) << "step " << k + 1;
      EXPECT_EQ(read(), stored);
      fncFaultArm("");
    }
  }
}

}  // namespace

// Later steps mostly bring copies of the comments earlier ones stored; such
// a copy is dropped without its insert, and must be dropped exactly as the
// insert drops it: the first copy stays, a step counts only the clashes
// within it, the keys of a rolled-back step are new again, and keys beyond
// what is held that way (another file number or video id, a number below 0
// or very large) still meet their stored copies. Each case runs on one,
// two and three connections, and with every copy sent to its insert, as
// under the test builds' fault switch.
TEST_F(Tables, CopiesOfEarlierStepsAreDroppedAsTheirInsertDropsThem) {
  const std::string large = std::to_string(1 << 23);
  const std::string most = std::to_string(INT_MAX);
  const struct {
    const char* name;
    std::vector<KeyedStepRecord> steps;
    Rows stored;
  } cases[] = {
      {"a copy of a committed step's comment is dropped, a copy within the step counted",
       {{{{1, "infile", 1, "a"}, {1, "infile", 2, "a"}}, true, {0, 2}},
        {{{1, "infile", 2, "b"}, {1, "infile", 3, "b"}, {1, "infile", 3, "c"}, {1, "infile", 1, "b"}}, true, {1, 1}},
        {{{1, "infile", 3, "d"}, {1, "infile", 4, "d"}}, true, {0, 1}}},
       {"1|infile|1|a", "1|infile|2|a", "1|infile|3|b", "1|infile|4|d"}},
      {"the keys of a rolled-back step are new again",
       {{{{1, "infile", 1, "a"}}, true, {0, 1}},
        {{{1, "infile", 2, "b"}, {1, "infile", 1, "b"}, {1, "infile", 3, "b"}}, false, {0, 2}},
        {{{1, "infile", 3, "c"}, {1, "infile", 2, "c"}, {1, "infile", 1, "c"}}, true, {0, 2}}},
       {"1|infile|1|a", "1|infile|3|c", "1|infile|2|c"}},
      {"keys held apart from the others still meet their copies",
       {{{{1, "infile", 5, "a"}, {2, "infile", 6, "a"}, {1, "other", 7, "a"}, {1, "infile", -1, "a"},
          {1, "infile", 1 << 23, "a"}, {1, "infile", INT_MAX, "a"}},
         true, {0, 6}},
        {{{2, "infile", 5, "b"}, {2, "infile", 6, "b"}, {1, "infile", 6, "b"}, {1, "other", 7, "b"},
          {1, "infile", -1, "b"}, {1, "infile", 1 << 23, "b"}, {1, "infile", INT_MAX, "b"}, {2, "infile", 5, "c"}},
         true, {1, 2}}},
       {"1|infile|5|a", "2|infile|6|a", "1|other|7|a", "1|infile|-1|a", "1|infile|" + large + "|a",
        "1|infile|" + most + "|a", "2|infile|5|b", "1|infile|6|b"}},
  };
  for (const auto& c : cases) {
    fncOverConnectionsAndBits(c.name, false, c.steps, fncKeyedStep, [] {
      return fncRowsInStoreOrder("SELECT rowid, fileno || '|' || vid || '|' || no || '|' || comment FROM orbdetail");
    }, c.stored);
  }
  ASSERT_EQ(fncDbCreateTables(), 0);
}

namespace {

// A keep-all chat of a step below: its file number and number, its
// identity's thread, fork and number as written, its flags and its text.
struct KeptChatRecord {
  int fileno;
  int no;
  const char* thread;
  const char* fork;
  const char* written;
  int flags;
  const char* text;
};

struct KeptStepRecord {
  std::vector<KeptChatRecord> chats;
  bool commit;
  long long counts;  // the chats it must count as kept
};

// "n" thread NUL fork NUL number, or, without a written number, "c" and the text.
std::string fncIdentity(const KeptChatRecord& kept) {
  if (kept.written == nullptr) return std::string("c") + kept.text;
  std::string identity = std::string("n") + kept.thread;
  identity.push_back('\0');
  identity.append(kept.fork).push_back('\0');
  return identity + kept.written;
}

long long fncKeptStep(const KeptStepRecord& step) {
  const long long before = fncDbKeptChats();
  fncBeginKeyedStep();
  for (const KeptChatRecord& kept : step.chats) {
    const ChatRecord chat = fncCaseChat(kept.fileno, kept.no, kept.text);
    const std::string identity = fncIdentity(kept);
    KeepChatRecord keep;
    keep.identity = identity.data();
    keep.identityLength = static_cast<int>(identity.size());
    keep.flags = kept.flags;
    EXPECT_EQ(fncDbInsertKeepChat(chat, keep), 0);
  }
  const long long counted = fncDbKeptChats() - before;
  fncEndKeyedStep(step.commit);
  return counted;
}

}  // namespace

// Keep-all mode drops a copy of an identity that a committed step stored,
// unless that row is a deleted marker, which gives way to a copy with text:
// exactly as its upsert would leave and count them. Identities with another
// file number, pair or way of writing the number, and numberless ones, still
// meet their copies. On one, two and three connections, with and without
// the bits.
TEST_F(Tables, KeptCopiesOfEarlierStepsAreDroppedAsTheirUpsertDropsThem) {
  const int text = kKeepHasText;
  const int marker = kKeepDeletedMarker;
  const struct {
    const char* name;
    std::vector<KeptStepRecord> steps;
    Rows stored;
  } cases[] = {
      {"a copy of a committed chat is dropped, as is one within the step",
       {{{{1, 1, "t", "", "1", text, "a"}, {1, 2, "t", "", "2", text, "a"}}, true, 2},
        {{{1, 2, "t", "", "2", text, "b"}, {1, 3, "t", "", "3", text, "b"}, {1, 3, "t", "", "3", text, "c"},
          {1, 1, "t", "", "1", text, "b"}},
         true, 1},
        {{{1, 3, "t", "", "3", text, "d"}, {1, 4, "t", "", "4", 0, "d"}}, true, 1}},
       {"1|1|2|a", "1|2|2|a", "1|3|2|b", "1|4|0|d"}},
      {"a deleted marker gives way to a later copy with text, which then stays",
       {{{{1, 1, "t", "", "1", marker, ""}, {1, 2, "t", "", "2", marker, ""}}, true, 2},
        {{{1, 1, "t", "", "1", marker, "b"}, {1, 1, "t", "", "1", text, "b"}}, true, 1},
        {{{1, 1, "t", "", "1", text, "c"}, {1, 2, "t", "", "2", text, "c"}}, true, 1},
        {{{1, 2, "t", "", "2", text, "d"}}, true, 0}},
       {"1|1|2|b", "1|2|2|c"}},
      {"the identities of a rolled-back step are new again",
       {{{{1, 1, "t", "", "1", text, "a"}}, true, 1},
        {{{1, 2, "t", "", "2", text, "b"}, {1, 1, "t", "", "1", text, "b"}}, false, 1},
        {{{1, 2, "t", "", "2", text, "c"}, {1, 1, "t", "", "1", text, "c"}}, true, 1}},
       {"1|1|2|a", "1|2|2|c"}},
      {"identities held apart from the others still meet their copies",
       {{{{1, 5, "t", "", "5", text, "a"}, {1, 5, "u", "", "5", text, "a"}, {1, 6, "t", "f", "6", text, "a"},
          {2, 5, "t", "", "5", text, "a"}, {1, 5, "t", "", "05", text, "a"}, {1, -1, "t", "", nullptr, 0, "a"},
          {1, 1 << 23, "t", "", "8388608", text, "a"}, {1, 9, "t", "", "9", text, "a"}},
         true, 8},
        {{{1, 5, "u", "", "5", text, "b"}, {1, 6, "t", "f", "6", text, "b"}, {2, 5, "t", "", "5", text, "b"},
          {1, 5, "t", "", "05", text, "b"}, {1, -1, "t", "", nullptr, 0, "a"},
          {1, 1 << 23, "t", "", "8388608", text, "b"}, {1, 5, "t", "", "5", text, "b"}, {1, 7, "u", "", "7", text, "b"}, {2, 9, "t", "", "9", text, "b"},
          {1, 5, "w", "", "5", text, "b"}, {1, 6, "t", "g", "6", text, "b"}, {1, 9, "t", "", "009", text, "b"}},
         true, 5}},
       {"1|5|2|a", "1|5|2|a", "1|6|2|a", "2|5|2|a", "1|5|2|a", "1|-1|0|a", "1|8388608|2|a", "1|9|2|a", "1|7|2|b",
        "2|9|2|b", "1|5|2|b", "1|6|2|b", "1|9|2|b"}},
  };
  for (const auto& c : cases) {
    fncOverConnectionsAndBits(c.name, true, c.steps, fncKeptStep, [] {
      return fncRowsInStoreOrder("SELECT rowid, fileno || '|' || no || '|' || flags || '|' || comment FROM orbkeep");
    }, c.stored);
  }
  ASSERT_EQ(fncDbCreateTables(), 0);
}
