// The tables of the store and the writers that store one record each.
// The key of orbdetail with its insert that keeps a stored row is the merge
// rule: of two comments with the same (fileno, vid, no), the one stored
// first stays.
#pragma once
#include <cstddef>
#include <vector>

#include "store/records.h"
#include "store/store.h"

// Opens the store and (re)creates both tables empty. Returns 0, or 1 when the
// store could not be opened or a script failed (its error text is released
// unprinted; the store's latest error stays readable for the caller).
int fncDbCreateTables();

// Keep-all mode's companion tables (orbkeep, orbkeephead), made beside the
// two above only in that mode; the same results as fncDbCreateTables.
int fncDbCreateKeepTables();

// The comment rows can be spread over this many connections at most.
constexpr int kMostConnections = 8;

// Spreads the comment rows of the run over up to `count` connections in
// all: the comment table (keep-all's too with `keepall`) is made empty on
// each beyond StoreHandle, after fncDbCreateTables (and fncDbCreateKeepTables)
// made them there. Every row of one merge key goes to one connection, so
// each connection applies the merge rule to its keys in the store order.
// Returns how many hold rows (fewer where one could not be readied: only
// speed depends on it); fncDbCreateTables goes back to one.
int fncDbSpreadRows(int count, bool keepall);

// The connection that holds the chat's key, and keep-all's identity's.
int fncDbConnectionOf(const ChatRecord& chat);
int fncDbConnectionOf(const ChatRecord& chat, const KeepChatRecord& keep);

// Gives out `count` places in the store order, the first returned: a
// comment row is stored at its place, so rows of every connection sort by
// the order in which they were stored.
sqlite3_int64 fncDbTakeOrders(sqlite3_int64 count);

// Readies the writing step's sort of the comment rows (keep-all's with
// `keepall`) by the accepted sort list `sortby`, whose items are `keys`,
// before the rows come. Rows stored in the list's order need no sort: each
// connection's rows are watched as they are stored, by the keys as the
// store compares them, and the writing step reads each stretch of the store
// order that lies in order as it lies (fncDbOrderedStretches). Only where a
// connection's rows come in more than a few such stretches, or a stored
// row's keys change in place, is an index in the list's order made on it,
// kept up from then on and read by the sorted query. Under the fault switch,
// which counts every call, the index is made at once on every connection.
// Only speed: an index that could not be made costs the sort it would have
// saved, no more.
struct OrderKeyRecord {
  const char* name;    // the column, `length` bytes in any letter case
  std::size_t length;
  bool descending;
};
void fncDbSortRowsBy(const char* sortby, const std::vector<OrderKeyRecord>& keys, bool keepall);

// True when connection k's comment rows lie in the order of `sortby` (the
// list fncDbSortRowsBy readied) within a few stretches of the store order,
// each given in `firsts` by its first place; a stretch ends where the next
// begins, the last with the store order. False where they are to be sorted.
bool fncDbOrderedStretches(int k, const char* sortby, std::vector<sqlite3_int64>& firsts);

// Store one row: 0 when written (or, for a chat, dropped by the merge rule),
// 1 after a failure, which has been printed. Nothing is raised out of them.
int fncDbInsertHead(HeadRecord head);
int fncDbInsertChat(ChatRecord chat);
// The same, on connection `k` (fncDbConnectionOf) at the place `order`: the
// chats of several connections are stored on threads of their own at once,
// each connection's in the store order. The header rows go to StoreHandle.
int fncDbInsertChatOn(int k, sqlite3_int64 order, const ChatRecord& chat);
int fncDbInsertKeepChatOn(int k, sqlite3_int64 order, const ChatRecord& chat, const KeepChatRecord& keep);
// A reading step, on the store's thread, begins with fncDbClashesBegin (in
// both modes); `later` when a later step of the run may meet its chats. In
// the default mode fncDbClashes then counts the chats fncDbInsertChat left
// out because a row stored since then had their key (two comments of one
// input with one number). A clash with a row stored before is the merge
// rule at work between inputs, not counted.
// fncDbChatsAdded counts the rows it stored since then; fncDbClashes takes
// that count, which each connection is asked for once a step.
void fncDbClashesBegin(bool later);
long long fncDbChatsAdded();
int fncDbClashes(long long added);
// Ends the step begun by fncDbClashesBegin (in both modes): `committed`
// once its rows are committed, false once they are rolled back. A chat whose
// key a committed step stored is then dropped without its insert, as the
// insert drops it; in keep-all mode, one whose identity a committed step
// stored as anything but a deleted marker.
void fncDbClashesEnd(bool committed);
// Keep-all mode: the chat under its identity (the first copy stays, except
// that a deleted marker gives way, in its place, to a copy with text), and one
// header element in reading order.
int fncDbInsertKeepChat(const ChatRecord& chat, const KeepChatRecord& keep);
int fncDbInsertKeepHead(const KeepHeadRecord& head);

// The chats fncDbInsertKeepChat has stored since the process started, each
// copy that took a deleted marker's place among them; a copy whose identity
// was held stores none.
long long fncDbKeptChats();

// Prepares `text` on the calling thread's connection (fncDbHandle); a
// failure (or no statement) is reported with `failure`, which raises. The
// caller finalises what it gets.
sqlite3_stmt* fncDbPrepare(const char16_t* text, const char* failure);

// Readies a stepped statement for its next use; a failure is reported
// ("RESET", "CLEAR BINDINGS") and raised.
void fncDbResetAndClear(sqlite3_stmt* statement);

// Finalises `statement` (null: nothing) and forgets it.
void fncDbFinalize(sqlite3_stmt*& statement);

// sqlite3_step, or SQLITE_ERROR where the test builds' fault switch says so.
int fncDbStep(sqlite3_stmt* statement);

// Bind parameter `index` (from 1) and return the store's result. The text is
// used in place, not copied: it must outlive the binding.
int fncDbBindText(sqlite3_stmt* statement, int index, const char* text);
