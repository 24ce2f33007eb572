// Table scripts and row writers. Each writer keeps its insert statement
// prepared from row to row (preparing per row doubles the cost of reading a
// file); after any failure the statement is dropped, so the next call
// prepares, and reports a failed prepare, anew.
#include "store/tables.h"

#include <cstring>
#include <initializer_list>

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
const char* const kResetFailed = "ERR: RESETの失敗: %s\n";
const char* const kClearFailed = "ERR: CLEAR BINDINGSの失敗: %s\n";

sqlite3_stmt* headStatement = nullptr;
sqlite3_stmt* detailStatement = nullptr;

void fncDropStatement(sqlite3_stmt*& statement) {
  sqlite3_finalize(statement);
  statement = nullptr;
}

// The kept statement, prepared from `text` when there is none.
sqlite3_stmt* fncPrepared(sqlite3_stmt*& statement, const char16_t* text) {
  if (statement == nullptr) statement = fncDbPrepare(text, kPrepareFailed);
  return statement;
}

// Steps the bound statement once, then readies it for the next row.
void fncDbRunInsert(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) fncDbError(kInsertFailed, 2);
  fncDbResetAndClear(statement);
}

}  // namespace

sqlite3_stmt* fncDbPrepare(const char16_t* text, const char* failure) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(StoreHandle, text, -1, &statement, nullptr) != SQLITE_OK ||
      statement == nullptr) {
    sqlite3_finalize(statement);
    fncDbError(failure, 2);
  }
  return statement;
}

void fncDbResetAndClear(sqlite3_stmt* statement) {
  if (sqlite3_reset(statement) != SQLITE_OK) fncDbError(kResetFailed, 2);
  if (sqlite3_clear_bindings(statement) != SQLITE_OK) fncDbError(kClearFailed, 2);
}

void fncDbBindText(sqlite3_stmt* statement, int index, const char* text) {
  sqlite3_bind_text(statement, index, text, static_cast<int>(std::strlen(text)), SQLITE_STATIC);
}

void fncDbBindInt(sqlite3_stmt* statement, int index, std::int32_t value) {
  sqlite3_bind_int(statement, index, value);
}

int fncDbCreateTables() {
  fncDbOpen();
  // Statements kept for the old tables must not outlive them.
  fncDropStatement(headStatement);
  fncDropStatement(detailStatement);
  int failed = 0;
  for (const char* script : {kCreateHead, kCreateDetail}) {
    char* error = nullptr;
    if (sqlite3_exec(StoreHandle, script, nullptr, nullptr, &error) != SQLITE_OK) {
      sqlite3_free(error);
      failed = 1;
    }
  }
  return failed;
}

int fncDbInsertHead(HeadRecord head) {
  try {
    sqlite3_stmt* statement = fncPrepared(headStatement, kInsertHead);
    fncDbBindText(statement, 1, head.vid);
    fncDbBindText(statement, 2, head.xmlcomment);
    fncDbBindInt(statement, 3, head.last_res);
    fncDbBindInt(statement, 4, head.resultcode);
    fncDbBindText(statement, 5, head.thread);
    fncDbBindInt(statement, 6, head.ticket);
    fncDbBindInt(statement, 7, head.video);
    fncDbBindInt(statement, 8, head.lasttime);
    fncDbRunInsert(statement);
  } catch (...) {
    fncDropStatement(headStatement);
    return 1;
  }
  return 0;
}

int fncDbInsertChat(ChatRecord chat) {
  try {
    sqlite3_stmt* statement = fncPrepared(detailStatement, kInsertDetail);
    fncDbBindInt(statement, 1, chat.fileno);
    fncDbBindText(statement, 2, chat.vid);
    fncDbBindInt(statement, 3, chat.no);
    fncDbBindInt(statement, 4, chat.date);
    fncDbBindInt(statement, 5, chat.vpos);
    fncDbBindText(statement, 6, chat.thread);
    fncDbBindText(statement, 7, chat.command);
    fncDbBindText(statement, 8, chat.user_id);
    fncDbBindText(statement, 9, chat.comment);
    fncDbBindInt(statement, 10, chat.lasttime);
    fncDbRunInsert(statement);
  } catch (...) {
    fncDropStatement(detailStatement);
    return 1;
  }
  return 0;
}
