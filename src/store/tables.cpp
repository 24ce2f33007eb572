// Table scripts and row writers. Each writer keeps its insert statement
// prepared from row to row (preparing per row doubles the cost of reading a
// file); after any failure the statement is dropped, so the next call
// prepares, and reports a failed prepare, anew.
#include "store/tables.h"

#include <cstring>
#include <initializer_list>

#include "platform/fault.h"

namespace {

const char* const kCreateHead =
    "DROP TABLE IF EXISTS 'orbhead';CREATE TABLE 'orbhead' (   vid   text , xmlcomment text , "
    "last_res  bigint , resultcode tinyint , thread   text , ticket   text , video  bigint , "
    "title text , postmsg text , posttag text , status tinyint default 0 , checktime  bitint , "
    "lasttime  bigint , PRIMARY KEY (vid));";
const char* const kCreateDetail =
    "DROP TABLE IF EXISTS 'orbdetail';CREATE TABLE 'orbdetail' (   fileno   bigint , vid   text , "
    "no    bigint , date  bigint , vpos  bigint , thread  text , command  text , user_id  text , "
    "comment  text , lasttime  bigint , PRIMARY KEY (fileno, vid, no));";

const char16_t* const kInsertHead =
    u"INSERT OR REPLACE INTO orbhead(vid, xmlcomment, last_res, resultcode, thread, ticket, video, "
    u"title, postmsg, posttag, status, checktime, lasttime) VALUES (?, ?, ?, ?, ?, ?, ?, '', '', '', "
    u"0, 0, ?)";
const char16_t* const kInsertDetail =
    u"INSERT OR IGNORE INTO orbdetail(fileno, vid, no, date, vpos, thread, command, user_id, "
    u"comment, lasttime)VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* const kPrepareFailed = "ERR: 挿入用PREPAREDの失敗: %s\n";
const char* const kInsertFailed = "ERR: INSERTの失敗: %s\n";

sqlite3_stmt* headStatement = nullptr;
sqlite3_stmt* detailStatement = nullptr;

// One row through the kept statement `kept`, prepared from `text` when there
// is none; `bind` binds the row's values and returns SQLITE_OK, or another
// code when a value could not be bound (the row would be stored wrong, so it
// fails as its insert). Returns 0, or 1 after a failure,
// which has been printed: the row is then not stored (unless the failure came
// after its step) and the statement is dropped, so the next row prepares anew.
template <typename Bind>
int fncDbWriteRow(sqlite3_stmt*& kept, const char16_t* text, Bind bind) {
  try {
    if (kept == nullptr) kept = fncDbPrepare(text, kPrepareFailed);
    if (bind(kept) != SQLITE_OK || fncDbStep(kept) != SQLITE_DONE) {
      fncDbError(kInsertFailed, kReportStoreError);
    }
    fncDbResetAndClear(kept);
  } catch (...) {
    fncDbFinalize(kept);
    return 1;
  }
  return 0;
}

}  // namespace

sqlite3_stmt* fncDbPrepare(const char16_t* text, const char* failure) {
  sqlite3_stmt* statement = nullptr;
  const int rc = fncFault(FaultKind::Prepare) ? SQLITE_ERROR
                                              : sqlite3_prepare16_v2(StoreHandle, text, -1, &statement, nullptr);
  if (rc != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    fncDbError(failure, kReportStoreError);
  }
  return statement;
}

void fncDbResetAndClear(sqlite3_stmt* statement) {
  if (fncFault(FaultKind::Reset) || sqlite3_reset(statement) != SQLITE_OK) {
    fncDbError("ERR: RESETの失敗: %s\n", kReportStoreError);
  }
  if (fncFault(FaultKind::Clear) || sqlite3_clear_bindings(statement) != SQLITE_OK) {
    fncDbError("ERR: CLEAR BINDINGSの失敗: %s\n", kReportStoreError);
  }
}

void fncDbFinalize(sqlite3_stmt*& statement) {
  sqlite3_finalize(statement);
  statement = nullptr;
}

int fncDbStep(sqlite3_stmt* statement) {
  return fncFault(FaultKind::Step) ? SQLITE_ERROR : sqlite3_step(statement);
}

int fncDbBindText(sqlite3_stmt* statement, int index, const char* text) {
  if (fncFault(FaultKind::Bind)) return SQLITE_RANGE;
  return sqlite3_bind_text(statement, index, text, static_cast<int>(std::strlen(text)), SQLITE_STATIC);
}

int fncDbBindInt(sqlite3_stmt* statement, int index, std::int32_t value) {
  if (fncFault(FaultKind::Bind)) return SQLITE_RANGE;
  return sqlite3_bind_int(statement, index, value);
}

int fncDbCreateTables() {
  if (fncDbOpen() != 0) return 1;
  // Statements kept for the old tables must not outlive them.
  fncDbFinalize(headStatement);
  fncDbFinalize(detailStatement);
  int failed = 0;
  for (const char* script : {kCreateHead, kCreateDetail}) {
    char* error = nullptr;
    if (fncFault(FaultKind::Exec) || sqlite3_exec(StoreHandle, script, nullptr, nullptr, &error) != SQLITE_OK) {
      sqlite3_free(error);
      failed = 1;
    }
  }
  return failed;
}

int fncDbInsertHead(HeadRecord head) {
  return fncDbWriteRow(headStatement, kInsertHead, [&head](sqlite3_stmt* statement) {
    return fncDbBindText(statement, 1, head.vid) | fncDbBindText(statement, 2, head.xmlcomment) |
           fncDbBindInt(statement, 3, head.last_res) | fncDbBindInt(statement, 4, head.resultcode) |
           fncDbBindText(statement, 5, head.thread) | fncDbBindInt(statement, 6, head.ticket) |
           fncDbBindInt(statement, 7, head.video) | fncDbBindInt(statement, 8, head.lasttime);
  });
}

int fncDbInsertChat(ChatRecord chat) {
  return fncDbWriteRow(detailStatement, kInsertDetail, [&chat](sqlite3_stmt* statement) {
    return fncDbBindInt(statement, 1, chat.fileno) | fncDbBindText(statement, 2, chat.vid) |
           fncDbBindInt(statement, 3, chat.no) | fncDbBindInt(statement, 4, chat.date) |
           fncDbBindInt(statement, 5, chat.vpos) | fncDbBindText(statement, 6, chat.thread) |
           fncDbBindText(statement, 7, chat.command) | fncDbBindText(statement, 8, chat.user_id) |
           fncDbBindText(statement, 9, chat.comment) | fncDbBindInt(statement, 10, chat.lasttime);
  });
}
