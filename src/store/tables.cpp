// Table scripts and row writers. Each writer keeps its insert statement
// prepared from row to row (preparing per row doubles the cost of reading a
// file); after any failure the statement is dropped, so the next call
// prepares, and reports a failed prepare, anew.
#include "store/tables.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "store/queries.h"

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

// Keep-all mode's tables, made only in that mode. The key of orbkeep is the
// comment's identity; a later copy replaces a stored deleted marker in place
// (an upsert keeps the rowid, hence the place in the store order) when the
// copy has text, and is dropped otherwise.
const char* const kCreateKeep =
    "DROP TABLE IF EXISTS 'orbkeep';CREATE TABLE 'orbkeep' (fileno bigint , identity blob , "
    "no bigint , date bigint , vpos bigint , user_id text , flags tinyint , attrs blob , "
    "comment text , PRIMARY KEY (fileno, identity));";
const char* const kCreateKeepHead =
    "DROP TABLE IF EXISTS 'orbkeephead';CREATE TABLE 'orbkeephead' (fileno bigint , name text , "
    "attrs blob , content text , hastext tinyint , thread text , fork text);"
    // The header query asks, for each later thread element, whether an
    // earlier input had its pair: without this index each question read the
    // whole table.
    "CREATE INDEX 'orbkeephead_pair' ON orbkeephead(name, thread, fork, fileno);";
// Statement text put together at compile time, so that the numbers it shares
// with the code are the constants themselves; running past its room fails
// the build.
struct SqlTextRecord {
  char16_t text[640] = {};
  int length = 0;
};

constexpr void fncSqlPut(SqlTextRecord& sql, const char16_t* part) {
  while (*part != u'\0') sql.text[sql.length++] = *part++;
}

constexpr void fncSqlPut(SqlTextRecord& sql, std::int32_t number) {
  char16_t digits[12] = {};
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) sql.text[sql.length++] = digits[--count];
}

constexpr SqlTextRecord fncInsertKeepText() {
  SqlTextRecord sql;
  fncSqlPut(sql,
            u"INSERT INTO orbkeep(fileno, identity, no, date, vpos, user_id, flags, attrs, comment, rowid) VALUES "
            u"(?, ?, ?, ?, ?, ?, ?, ?, ?, ?10) ON CONFLICT(fileno, identity) DO UPDATE SET no = excluded.no, "
            u"date = excluded.date, vpos = excluded.vpos, user_id = excluded.user_id, flags = excluded.flags, "
            u"attrs = excluded.attrs, comment = excluded.comment WHERE (orbkeep.flags & ");
  fncSqlPut(sql, kKeepDeletedMarker);
  fncSqlPut(sql, u") != 0 AND (excluded.flags & ");
  fncSqlPut(sql, kKeepHasText);
  fncSqlPut(sql, u") != 0");
  return sql;
}
constexpr SqlTextRecord kInsertKeepText = fncInsertKeepText();
const char16_t* const kInsertKeep = kInsertKeepText.text;
const char16_t* const kInsertKeepHead =
    u"INSERT INTO orbkeephead(fileno, name, attrs, content, hastext, thread, fork) VALUES "
    u"(?, ?, ?, ?, ?, ?, ?)";

const char16_t* const kInsertHead =
    u"INSERT OR REPLACE INTO orbhead(vid, xmlcomment, last_res, resultcode, thread, ticket, video, "
    u"title, postmsg, posttag, status, checktime, lasttime) VALUES (?, ?, ?, ?, ?, ?, ?, '', '', '', "
    u"0, 0, ?)";
// A chat whose key is stored already is left out, as an ignored insert
// would leave it; the update changes nothing, but it counts as a change
// exactly when the stored row came after ?11, the last order before the
// reading step: so the step tells clashes within its input from clashes
// with an earlier input's rows.
// A comment row's rowid is its place in the store order (?12, ?10 above),
// counted over every connection: rows of several connections then sort
// together by it, and on one connection it sorts as the rowid the store
// would have chosen.
const char16_t* const kInsertDetail =
    u"INSERT INTO orbdetail(fileno, vid, no, date, vpos, thread, command, user_id, "
    u"comment, lasttime, rowid)VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?12) ON CONFLICT(fileno, vid, no) "
    u"DO UPDATE SET lasttime = orbdetail.lasttime WHERE orbdetail.rowid > ?11";
const char* const kDetailRowsAfter = "SELECT count(*) FROM orbdetail WHERE rowid > ?";

// The row writers' failures, each reported with the store's error text.
enum RowFailure { kInsertPrepareFailed, kInsertFailed, kResetFailed, kClearFailed, kRowFailureCount };
const char* const kRowFailureTexts[] = {  // in the order above
    "ERR: 挿入用PREPAREDの失敗: %s\n",
    "ERR: INSERTの失敗: %s\n",
    "ERR: RESETの失敗: %s\n",
    "ERR: CLEAR BINDINGSの失敗: %s\n",
};
static_assert(sizeof kRowFailureTexts / sizeof kRowFailureTexts[0] == kRowFailureCount, "one text for each failure");

// Reports `failure` and raises.
void fncFail(RowFailure failure) { fncDbError(kRowFailureTexts[failure], kReportStoreError); }

// The last place in the store order given out (fncDbTakeOrders), and that
// place when the reading step began (fncDbClashesBegin).
sqlite3_int64 lastOrder = 0;
sqlite3_int64 stepBefore = 0;
// Whether the reading step marks the keys it stores (fncDbClashesBegin).
bool stepMarks = true;

// Comment numbers as bits: bit n % 64 of word n / 64. Grown and freed by
// hand, so that room that cannot be had is a null and not a raise.
struct KeyBitsRecord {
  std::uint64_t* words = nullptr;
  std::size_t count = 0;
};

// The sort list's columns as the row writers bind them: numbers as
// integers, user_id as text.
enum OrderField { kOrderFileno, kOrderDate, kOrderNo, kOrderVpos, kOrderUserId };
struct OrderFieldRecord {
  OrderField field;
  bool descending;
};

// A connection's rows lie in the sort list's order in this many stretches at
// most before an index takes their place: the writing step reads each
// stretch as a statement of its own and merges them on the connection's
// stream, comparing their rows once more for each stretch.
constexpr std::size_t kMostStretches = 4;

// How a connection's rows lie: each stretch of the store order in which they
// are in order, by its first place (the first from 0), and the keys of the
// last row stored. `sorted` once they are to be sorted instead.
struct OrderWatchRecord {
  std::vector<sqlite3_int64> firsts{0};
  bool sorted = false;
  bool any = false;
  std::int32_t numbers[kOrderUserId] = {};  // by OrderField
  std::string userId;
};

// What each connection keeps for the comment rows it holds; each on a cache
// line of its own, since each is written by its own thread row after row.
struct alignas(64) ConnectionRowsRecord {
  sqlite3_stmt* detail = nullptr;  // the kept chat insert
  sqlite3_stmt* keep = nullptr;    // keep-all's
  sqlite3_int64 changes = 0;       // changes made by the step's chat inserts
  long long keptChats = 0;         // keep-all's chats stored (fncDbKeptChats)
  KeyBitsRecord stepKeys;          // the keys it stored in the step, as storedKeys holds them
  bool keysLost = false;           // a key of the step could not be marked
  // Keep-all's: the committed identities it holds, each "n", the one pair
  // (thread NUL fork NUL) of keepPair and a number, by number.
  KeyBitsRecord keepKeys;
  char keepPair[64] = {};  // "n" and the pair
  std::size_t keepPairLength = 0;
  KeyBitsRecord keepStepKeys;  // those it stored in the step
  OrderWatchRecord order;
  OrderWatchRecord orderAtStep;  // as the step found it, for a rollback
};
ConnectionRowsRecord rowsOn[kMostConnections];

// The keys the committed steps stored, a bit for each comment number: a
// chat whose key is among them is dropped without its insert, which would
// find the row, change nothing and count nothing. Merging files that
// overlap, most later chats are such copies, and the insert's search of the
// key costs what storing a row does. Only keys of file number 1 with the
// store's vid (every input's unless renumbering) and numbers from 0 below
// kKnownNumbers are held; any other chat takes its insert. During a step
// the bits are only read, each hand marking what it stores in its own
// connection's stepKeys; they join here once the step's rows are committed.
// The test builds' fault switch counts every insert's calls, so there the
// bits are not used.
constexpr std::int32_t kKnownNumbers = std::int32_t{1} << 22;
constexpr std::size_t kKeyWordsGrowth = 512;  // a page of bits at a time
KeyBitsRecord storedKeys;
bool keysUsed = false;

bool fncKeyHeld(const ChatRecord& chat) {
  return keysUsed && chat.fileno == 1 && chat.no >= 0 && chat.no < kKnownNumbers && std::strcmp(chat.vid, kStoreVid) == 0;
}

bool fncKeyIn(const KeyBitsRecord& keys, std::int32_t no) {
  const auto word = static_cast<std::size_t>(no) / 64;
  return word < keys.count && (keys.words[word] >> (static_cast<unsigned>(no) % 64) & 1U) != 0;
}

// Makes room for `count` words, the new ones clear; false when the room
// cannot be had, which only costs the bits: the caller gives them up.
bool fncKeyRoom(KeyBitsRecord& keys, std::size_t count) {
  if (count <= keys.count) return true;
  count = (count + kKeyWordsGrowth - 1) / kKeyWordsGrowth * kKeyWordsGrowth;
  void* grown = std::realloc(keys.words, count * sizeof *keys.words);
  if (grown == nullptr) return false;
  keys.words = static_cast<std::uint64_t*>(grown);
  std::memset(keys.words + keys.count, 0, (count - keys.count) * sizeof *keys.words);
  keys.count = count;
  return true;
}

void fncFreeKeys(KeyBitsRecord& keys) {
  std::free(keys.words);
  keys = KeyBitsRecord();
}

void fncMarkStepKey(ConnectionRowsRecord& rows, KeyBitsRecord& keys, std::int32_t no) {
  const auto word = static_cast<std::size_t>(no) / 64;
  if (!fncKeyRoom(keys, word + 1)) {
    rows.keysLost = true;
    return;
  }
  keys.words[word] |= std::uint64_t{1} << (static_cast<unsigned>(no) % 64);
}

// The step's marks go with their room: the last step's would otherwise
// stay beside the store while the file is written.
void fncDropStepKeys() {
  for (ConnectionRowsRecord& rows : rowsOn) {
    fncFreeKeys(rows.stepKeys);
    fncFreeKeys(rows.keepStepKeys);
    rows.keysLost = false;
  }
}

void fncForgetKeys(bool used) {
  keysUsed = used;
  fncFreeKeys(storedKeys);
  for (ConnectionRowsRecord& rows : rowsOn) {
    fncFreeKeys(rows.keepKeys);
    rows.keepPairLength = 0;
  }
  fncDropStepKeys();
}

// Adds `from` to `to`; false when the room cannot be had.
bool fncJoinKeys(KeyBitsRecord& to, const KeyBitsRecord& from) {
  if (!fncKeyRoom(to, from.count)) return false;
  for (std::size_t word = 0; word < from.count; ++word) to.words[word] |= from.words[word];
  return true;
}

// Adds every connection's step keys to the stored ones, keep-all's to its
// own connection's; false when one of them is short of a key.
bool fncJoinStepKeys() {
  for (const ConnectionRowsRecord& rows : rowsOn) {
    if (rows.keysLost) return false;
  }
  for (ConnectionRowsRecord& rows : rowsOn) {
    if (!fncJoinKeys(storedKeys, rows.stepKeys) || !fncJoinKeys(rows.keepKeys, rows.keepStepKeys)) return false;
  }
  return true;
}

// The first NUL from `from` on, before `end`; null where there is none.
const char* fncNextNul(const char* from, const char* end) {
  return static_cast<const char*>(std::memchr(from, '\0', static_cast<std::size_t>(end - from)));
}

// Keep-all's chats that the bits may hold: those of file number 1 whose
// identity is "n", a pair that fits keepPair, and the chat's number written
// plainly (no sign, no leading zero), from 0 below kKnownNumbers. The length
// of "n" and the pair, or 0 for any other chat.
std::size_t fncKeepPairLength(const ChatRecord& chat, const KeepChatRecord& keep) {
  if (!keysUsed || chat.fileno != 1 || chat.no < 0 || chat.no >= kKnownNumbers) return 0;
  if (keep.identityLength < 1 || keep.identity[0] != 'n') return 0;
  const char* end = keep.identity + keep.identityLength;
  const char* thread = fncNextNul(keep.identity + 1, end);
  const char* fork = thread != nullptr ? fncNextNul(thread + 1, end) : nullptr;
  if (fork == nullptr) return 0;
  const char* number = fork + 1;
  char digits[12];
  const auto length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, chat.no).ptr - digits);
  if (static_cast<std::size_t>(end - number) != length || std::memcmp(number, digits, length) != 0) return 0;
  const auto pair = static_cast<std::size_t>(number - keep.identity);
  return pair <= sizeof(ConnectionRowsRecord::keepPair) ? pair : 0;
}

// True when connection `rows` holds the bits of the chat's pair, whose
// length (with the "n") is `pair`.
bool fncKeepPairHeld(const ConnectionRowsRecord& rows, const KeepChatRecord& keep, std::size_t pair) {
  return pair != 0 && rows.keepPairLength == pair && std::memcmp(rows.keepPair, keep.identity, pair) == 0;
}

// The watched sort list (empty while none is), its columns, and the script
// that makes its index.
std::string orderSortby;
std::vector<OrderFieldRecord> orderFields;
bool orderUserId = false;  // one of them is user_id
std::string orderIndexScript;

// The column a sort list item names, by OrderField; false for any other.
bool fncOrderFieldOf(const OrderKeyRecord& key, OrderField& field) {
  switch (fncDbSortColumn(key.name, key.length, false)) {
    case kChatFileno: field = kOrderFileno; return true;
    case kChatDate: field = kOrderDate; return true;
    case kChatNo: field = kOrderNo; return true;
    case kChatVpos: field = kOrderVpos; return true;
    case kChatUserId: field = kOrderUserId; return true;
    default: return false;
  }
}

std::int32_t fncOrderNumber(const ChatRecord& chat, OrderField field) {
  switch (field) {
    case kOrderFileno: return chat.fileno;
    case kOrderDate: return chat.date;
    case kOrderNo: return chat.no;
    case kOrderVpos: return chat.vpos;
    case kOrderUserId: break;
  }
  return 0;
}

// Compares as the binary collation does: by the bytes, a text that begins
// the other first.
int fncCompareText(const char* text, const std::string& stored) {
  const std::size_t length = std::strlen(text);
  const int bytes = std::memcmp(text, stored.data(), std::min(length, stored.size()));
  if (bytes != 0) return bytes;
  return length < stored.size() ? -1 : (length > stored.size() ? 1 : 0);
}

// True when `chat` comes before the last row stored by the list's keys. A
// row equal to it in every key comes after it: its place in the store order
// is later.
bool fncComesBefore(const OrderWatchRecord& watch, const ChatRecord& chat) {
  for (const OrderFieldRecord& key : orderFields) {
    int order = 0;
    if (key.field == kOrderUserId) {
      order = fncCompareText(chat.user_id, watch.userId);
    } else {
      const std::int32_t value = fncOrderNumber(chat, key.field);
      const std::int32_t last = watch.numbers[key.field];
      order = (value > last) - (value < last);
    }
    if (order != 0) return key.descending ? order > 0 : order < 0;
  }
  return false;
}

// The rows of the calling thread's connection are to be sorted from now on:
// the index is made there, in the step's transaction, and kept up.
void fncOrderGiveUp(ConnectionRowsRecord& rows) {
  rows.order.sorted = true;
  rows.order.firsts.clear();
  sqlite3_exec(fncDbHandle(), orderIndexScript.c_str(), nullptr, nullptr, nullptr);
}

// `chat` has just been stored at `order` as a new row of `rows`.
void fncOrderStored(ConnectionRowsRecord& rows, const ChatRecord& chat, sqlite3_int64 order) {
  OrderWatchRecord& watch = rows.order;
  if (orderSortby.empty() || watch.sorted) return;
  if (watch.any && fncComesBefore(watch, chat)) {
    if (watch.firsts.size() == kMostStretches) {
      fncOrderGiveUp(rows);
      return;
    }
    watch.firsts.push_back(order);
  }
  watch.any = true;
  for (int f = kOrderFileno; f < kOrderUserId; ++f) watch.numbers[f] = fncOrderNumber(chat, static_cast<OrderField>(f));
  if (orderUserId) watch.userId.assign(chat.user_id);
}

// A stored row of `rows` has just taken new values in its place: its keys
// may have changed.
void fncOrderChanged(ConnectionRowsRecord& rows) {
  if (!orderSortby.empty() && !rows.order.sorted) fncOrderGiveUp(rows);
}

void fncForgetOrder() {
  orderSortby.clear();
  orderFields.clear();
  orderUserId = false;
  for (ConnectionRowsRecord& rows : rowsOn) rows.order = rows.orderAtStep = OrderWatchRecord();
}

// One number that `sql` selects on `handle`, with `bound` bound to its
// parameter; 0 when the store cannot say. Only a count is at stake, so a
// failure is not reported: the row writers report the store's troubles.
sqlite3_int64 fncDbCount(sqlite3* handle, const char* sql, sqlite3_int64 bound) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_int64 count = 0;
  if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_bind_int64(statement, 1, bound) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return count;
}

sqlite3_stmt* headStatement = nullptr;
sqlite3_stmt* keepHeadStatement = nullptr;

int fncDbExecScripts(sqlite3* handle, std::initializer_list<const char*> scripts) {
  int failed = 0;
  for (const char* script : scripts) {
    char* error = nullptr;
    if (fncFault(FaultKind::Exec) || sqlite3_exec(handle, script, nullptr, nullptr, &error) != SQLITE_OK) {
      sqlite3_free(error);
      failed = 1;
    }
  }
  return failed;
}

// A mix of the key's numbers whose remainders spread consecutive comment
// numbers evenly over the connections.
int fncDbSpreadOf(std::uint64_t key) {
  key *= 0x9E3779B97F4A7C15ULL;
  return static_cast<int>((key >> 32) % static_cast<std::uint64_t>(fncDbConnections()));
}

// One row through the kept statement `kept`, prepared from `text` when there
// is none; `bind` binds the row's values and returns SQLITE_OK, or another
// code when a value could not be bound (the row would be stored wrong, so it
// fails as its insert). Returns 0, or 1 after a failure,
// which has been printed: the row is then not stored (unless the failure came
// after its step) and the statement is dropped, so the next row prepares anew.
// Keep-all's chat writer counts a chat in `counted` when its step stored a
// row or took a deleted marker's place; a held identity changes none.
template <typename Bind>
int fncDbWriteRow(sqlite3_stmt*& kept, const char16_t* text, Bind bind, long long* counted = nullptr) {
  try {
    if (kept == nullptr) kept = fncDbPrepare(text, kRowFailureTexts[kInsertPrepareFailed]);
    if (bind(kept) != SQLITE_OK || fncDbStep(kept) != SQLITE_DONE) {
      fncFail(kInsertFailed);
    }
    if (counted && sqlite3_changes(fncDbHandle()) > 0) ++*counted;
    fncDbResetAndClear(kept);
  } catch (...) {
    fncDbFinalize(kept);
    return 1;
  }
  return 0;
}

}  // namespace

long long fncDbKeptChats() {
  long long kept = 0;
  for (const ConnectionRowsRecord& rows : rowsOn) kept += rows.keptChats;
  return kept;
}

sqlite3_stmt* fncDbPrepare(const char16_t* text, const char* failure) {
  sqlite3_stmt* statement = nullptr;
  const int rc = fncFault(FaultKind::Prepare) ? SQLITE_ERROR
                                              : sqlite3_prepare16_v2(fncDbHandle(), text, -1, &statement, nullptr);
  if (rc != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    fncDbError(failure, kReportStoreError);
  }
  return statement;
}

void fncDbResetAndClear(sqlite3_stmt* statement) {
  sqlite3* const handle = sqlite3_db_handle(statement);
  if (fncFault(FaultKind::Reset) || sqlite3_reset(statement) != SQLITE_OK) {
    fncDbErrorOn(handle, kRowFailureTexts[kResetFailed], kReportStoreError);
  }
  if (fncFault(FaultKind::Clear) || sqlite3_clear_bindings(statement) != SQLITE_OK) {
    fncDbErrorOn(handle, kRowFailureTexts[kClearFailed], kReportStoreError);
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

namespace {

// Bound like fncDbBindText, the blob used in place as well.
int fncDbBindBlob(sqlite3_stmt* statement, int index, const char* bytes, int length) {
  if (fncFault(FaultKind::Bind)) return SQLITE_RANGE;
  return sqlite3_bind_blob(statement, index, bytes, length, SQLITE_STATIC);
}

int fncDbBindInt(sqlite3_stmt* statement, int index, std::int32_t value) {
  if (fncFault(FaultKind::Bind)) return SQLITE_RANGE;
  return sqlite3_bind_int(statement, index, value);
}

}  // namespace

int fncDbCreateTables() {
  if (fncDbOpen() != 0) return 1;
  // Statements kept for the old tables must not outlive them.
  fncDbFinalize(headStatement);
  for (ConnectionRowsRecord& rows : rowsOn) fncDbFinalize(rows.detail);
  fncDbUseConnections(1);
  fncForgetKeys(!fncFaultPlanned());
  fncForgetOrder();
  return fncDbExecScripts(StoreHandle, {kCreateHead, kCreateDetail});
}

int fncDbCreateKeepTables() {
  if (fncDbOpen() != 0) return 1;
  for (ConnectionRowsRecord& rows : rowsOn) fncDbFinalize(rows.keep);
  fncDbFinalize(keepHeadStatement);
  return fncDbExecScripts(StoreHandle, {kCreateKeep, kCreateKeepHead});
}

int fncDbSpreadRows(int count, bool keepall) {
  const int open = fncDbUseConnections(std::min(count, kMostConnections));
  int ready = 1;
  while (ready < open && fncDbExecScripts(fncDbConnection(ready), {kCreateDetail, keepall ? kCreateKeep : ""}) == 0) {
    ++ready;
  }
  return fncDbUseConnections(ready);
}

void fncDbSortRowsBy(const char* sortby, const std::vector<OrderKeyRecord>& keys, bool keepall) {
  fncForgetOrder();
  // An earlier run in the same process may have left it on the other table.
  orderIndexScript = std::string("DROP INDEX IF EXISTS orbsort;CREATE INDEX orbsort ON ") +
                     (keepall ? "orbkeep" : "orbdetail") + "(" + sortby + ");";
  bool known = !keys.empty();
  for (const OrderKeyRecord& key : keys) {
    OrderField field = kOrderFileno;
    known = known && fncOrderFieldOf(key, field);
    orderFields.push_back(OrderFieldRecord{field, key.descending});
    orderUserId = orderUserId || field == kOrderUserId;
  }
  if (known && !fncFaultPlanned()) {
    orderSortby = sortby;
    return;
  }
  for (int k = 0; k < fncDbConnections(); ++k) {
    sqlite3_exec(fncDbConnection(k), orderIndexScript.c_str(), nullptr, nullptr, nullptr);
  }
}

bool fncDbOrderedStretches(int k, const char* sortby, std::vector<sqlite3_int64>& firsts) {
  const OrderWatchRecord& watch = rowsOn[k].order;
  if (orderSortby.empty() || sortby == nullptr || orderSortby != sortby || watch.sorted) return false;
  firsts = watch.firsts;
  return true;
}

int fncDbConnectionOf(const ChatRecord& chat) {
  // The number and the file number make the key: vid is always the same.
  const std::uint64_t fileno = static_cast<std::uint32_t>(chat.fileno);
  return fncDbSpreadOf(fileno << 32 | static_cast<std::uint32_t>(chat.no));
}

int fncDbConnectionOf(const ChatRecord& chat, const KeepChatRecord& keep) {
  // FNV-1a over the identity's bytes, then the file number.
  std::uint64_t key = 0xCBF29CE484222325ULL;
  for (int i = 0; i < keep.identityLength; ++i) {
    key = (key ^ static_cast<unsigned char>(keep.identity[i])) * 0x100000001B3ULL;
  }
  return fncDbSpreadOf(key ^ static_cast<std::uint32_t>(chat.fileno));
}

sqlite3_int64 fncDbTakeOrders(sqlite3_int64 count) {
  const sqlite3_int64 first = lastOrder + 1;
  lastOrder += count;
  return first;
}

int fncDbInsertHead(HeadRecord head) {
  return fncDbWriteRow(headStatement, kInsertHead, [&head](sqlite3_stmt* statement) {
    return fncDbBindText(statement, 1, head.vid) | fncDbBindText(statement, 2, head.xmlcomment) |
           fncDbBindInt(statement, 3, head.last_res) | fncDbBindInt(statement, 4, head.resultcode) |
           fncDbBindText(statement, 5, head.thread) | fncDbBindInt(statement, 6, head.ticket) |
           fncDbBindInt(statement, 7, head.video) | fncDbBindInt(statement, 8, head.lasttime);
  });
}

int fncDbInsertChat(ChatRecord chat) { return fncDbInsertChatOn(fncDbConnectionOf(chat), fncDbTakeOrders(1), chat); }

int fncDbInsertChatOn(int k, sqlite3_int64 order, const ChatRecord& chat) {
  const bool held = fncKeyHeld(chat);
  if (held && fncKeyIn(storedKeys, chat.no)) return 0;
  fncDbWorkOn(k);
  ConnectionRowsRecord& rows = rowsOn[k];
  const int failed = fncDbWriteRow(rows.detail, kInsertDetail, [&chat, order](sqlite3_stmt* statement) {
    return fncDbBindInt(statement, 1, chat.fileno) | fncDbBindText(statement, 2, chat.vid) |
           fncDbBindInt(statement, 3, chat.no) | fncDbBindInt(statement, 4, chat.date) |
           fncDbBindInt(statement, 5, chat.vpos) | fncDbBindText(statement, 6, chat.thread) |
           fncDbBindText(statement, 7, chat.command) | fncDbBindText(statement, 8, chat.user_id) |
           fncDbBindText(statement, 9, chat.comment) | fncDbBindInt(statement, 10, chat.lasttime) |
           sqlite3_bind_int64(statement, 11, stepBefore) | sqlite3_bind_int64(statement, 12, order);
  });
  // Stored, or found stored by the same step: one change either way.
  if (failed == 0) {
    const int changes = sqlite3_changes(fncDbHandle());
    rows.changes += changes;
    if (held && stepMarks && changes > 0) fncMarkStepKey(rows, rows.stepKeys, chat.no);
    // A clash within the step changes the row it found, not its keys.
    if (changes > 0 && sqlite3_last_insert_rowid(fncDbHandle()) == order) fncOrderStored(rows, chat, order);
  }
  fncDbWorkOn(0);
  return failed;
}

void fncDbClashesBegin(bool later) {
  stepBefore = lastOrder;
  // The last step's marks would spare no insert, and would only take room
  // beside the store at its fullest.
  stepMarks = later;
  for (ConnectionRowsRecord& rows : rowsOn) {
    rows.changes = 0;
    rows.orderAtStep = rows.order;
  }
  fncDropStepKeys();
}

void fncDbClashesEnd(bool committed) {
  if (committed && !fncJoinStepKeys()) fncForgetKeys(false);
  fncDropStepKeys();
  // The step's rows go, and an index it made goes with them.
  if (!committed) {
    for (ConnectionRowsRecord& rows : rowsOn) rows.order = rows.orderAtStep;
  }
}

long long fncDbChatsAdded() {
  long long added = 0;
  for (int k = 0; k < fncDbConnections(); ++k) added += fncDbCount(fncDbConnection(k), kDetailRowsAfter, stepBefore);
  return added;
}

int fncDbClashes(long long added) {
  // Of the changes, the rows added are those after the step's first place;
  // the others were clashes within the step.
  sqlite3_int64 changes = 0;
  for (const ConnectionRowsRecord& rows : rowsOn) changes += rows.changes;
  return static_cast<int>(std::max<sqlite3_int64>(changes - added, 0));
}

int fncDbInsertKeepChat(const ChatRecord& chat, const KeepChatRecord& keep) {
  return fncDbInsertKeepChatOn(fncDbConnectionOf(chat, keep), fncDbTakeOrders(1), chat, keep);
}

// A copy of a committed row that is no deleted marker is dropped without
// its insert: the upsert would find the row and, as only a marker gives way,
// change and count nothing. Each connection holds the bits of one pair, the
// first it stored, so that its hand alone reads and writes them; the rows
// of one identity are all on one connection.
int fncDbInsertKeepChatOn(int k, sqlite3_int64 order, const ChatRecord& chat, const KeepChatRecord& keep) {
  ConnectionRowsRecord& rows = rowsOn[k];
  const std::size_t pair = fncKeepPairLength(chat, keep);
  if (fncKeepPairHeld(rows, keep, pair) && fncKeyIn(rows.keepKeys, chat.no)) return 0;
  fncDbWorkOn(k);
  const int failed = fncDbWriteRow(rows.keep, kInsertKeep, [&chat, &keep, order](sqlite3_stmt* statement) {
    return fncDbBindInt(statement, 1, chat.fileno) |
           fncDbBindBlob(statement, 2, keep.identity, keep.identityLength) |
           fncDbBindInt(statement, 3, chat.no) | fncDbBindInt(statement, 4, chat.date) |
           fncDbBindInt(statement, 5, chat.vpos) | fncDbBindText(statement, 6, chat.user_id) |
           fncDbBindInt(statement, 7, keep.flags) | fncDbBindBlob(statement, 8, keep.attrs, keep.attrsLength) |
           fncDbBindText(statement, 9, chat.comment) | sqlite3_bind_int64(statement, 10, order);
  }, &rows.keptChats);
  const bool changed = failed == 0 && sqlite3_changes(fncDbHandle()) > 0;
  // An upsert that took a marker's place leaves the last insert's rowid.
  if (changed && sqlite3_last_insert_rowid(fncDbHandle()) == order) {
    fncOrderStored(rows, chat, order);
  } else if (changed) {
    fncOrderChanged(rows);
  }
  // Stored, or a marker replaced: the row is now this chat, and only a
  // marker could give way again.
  if (changed && pair != 0 && (keep.flags & kKeepDeletedMarker) == 0) {
    if (rows.keepPairLength == 0) {
      std::memcpy(rows.keepPair, keep.identity, pair);
      rows.keepPairLength = pair;
    }
    if (stepMarks && fncKeepPairHeld(rows, keep, pair)) fncMarkStepKey(rows, rows.keepStepKeys, chat.no);
  }
  fncDbWorkOn(0);
  return failed;
}

int fncDbInsertKeepHead(const KeepHeadRecord& head) {
  return fncDbWriteRow(keepHeadStatement, kInsertKeepHead, [&head](sqlite3_stmt* statement) {
    return fncDbBindInt(statement, 1, head.fileno) | fncDbBindText(statement, 2, head.name) |
           fncDbBindBlob(statement, 3, head.attrs, head.attrsLength) | fncDbBindText(statement, 4, head.text) |
           fncDbBindInt(statement, 5, head.hasText) | fncDbBindText(statement, 6, head.thread) |
           fncDbBindText(statement, 7, head.fork);
  });
}
