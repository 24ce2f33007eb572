// The comment store: in-memory SQLite connections for the process, their
// transactions, and fncDbError, the report-and-raise routine through which
// every failure of the tool travels.
#pragma once
#include <sqlite3.h>

// The level passed to fncDbError; the tests are signed comparisons, so a
// level above the last behaves like it, and one below the first prints the
// message as given and returns without raising (no caller wants that).
using ErrorSeverity = int;
// Print the message as given (the caller completed it) and raise.
constexpr ErrorSeverity kReportAndRaise = 1;
// Print the message with its "%s" replaced by the store's error text, raise.
constexpr ErrorSeverity kReportStoreError = 2;

// The raised object: constant text, caught only by catch-all handlers.
extern const char* const kFailure;  // "error."

// The process-wide connection; null until fncDbOpen has run. Never closed.
extern sqlite3* StoreHandle;

// Opens ":memory:" holding UTF-8 text if the store is not open. Returns 0
// when it is open, 1 when opening failed; the handle then still carries the
// reason for fncDbError, and later calls give 1 again without trying (only
// when not even a handle could be had is the open tried anew).
int fncDbOpen();

// The comment rows may be spread over more than one connection, each holding
// those of its share of the merge keys, so that threads can fill them at once
// (tables.h). Connection 0 is StoreHandle and holds everything else. Until
// fncDbUseConnections asks for more, one is in use.
int fncDbConnections();
sqlite3* fncDbConnection(int k);

// Opens in-memory connections, configured as StoreHandle is, until `count`
// are open (StoreHandle must be) or one cannot be opened, and puts them in
// use. Returns how many are in use, at least 1. Only speed depends on it.
int fncDbUseConnections(int count);

// The connection the calling thread works on, whose error text fncDbError
// reports: StoreHandle unless fncDbWorkOn named another for the thread.
sqlite3* fncDbHandle();
void fncDbWorkOn(int k);

// Open the store if needed, then BEGIN, on every connection in use; COMMIT
// and ROLLBACK each one in turn. Raise through fncDbError on the first
// failure, with the failing connection's text.
void fncDbBegin();
void fncDbCommit();
void fncDbRollback();

// Prints `message` on standard output and raises kFailure from
// kReportAndRaise on. Below kReportStoreError the message is printed
// verbatim: it is console text the caller has completed. From there on it is
// a fixed message whose one "%s" takes the store's error text, both
// converted to the console encoding.
void fncDbError(const char* message, ErrorSeverity level);
// The same with the error text of `handle`.
void fncDbErrorOn(sqlite3* handle, const char* message, ErrorSeverity level);

// The store's error text (UTF-8) that fncDbError reports in place of asking
// the connection, which may then be serving another thread: the text as the
// store gave it when the work being reported was handed over (null: ask the
// store again).
void fncDbErrorSeen(const char* utf8);
