// The comment store: one in-memory SQLite connection for the process, its
// transactions, and fncDbError, the report-and-raise routine through which
// every failure of the tool travels.
#pragma once
#include <sqlite3.h>

// The level passed to fncDbError. 0 or below: print and return. 1: print and
// raise. 2 or above: print with "%s" replaced by the store's error text, raise.
using ErrorSeverity = int;

// The raised object: constant text, caught only by catch-all handlers.
extern const char* const kFailure;  // "error."

// The process-wide connection; null until fncDbOpen has run. Never closed.
extern sqlite3* StoreHandle;

// Opens ":memory:" if the store is not open. Returns 0 when it is open, 1
// when opening failed (the next statement on the store then fails).
int fncDbOpen();

// Open the store if needed, then BEGIN. Raise through fncDbError on failure.
void fncDbBegin();
void fncDbCommit();
void fncDbRollback();

// Prints `message` on standard output and raises kFailure at level 1 and
// above. Below level 2 the message is printed verbatim: it is console text
// the caller has completed. From level 2 on it is a fixed message whose one
// "%s" takes the store's error text, both converted to the console encoding.
void fncDbError(const char* message, ErrorSeverity level);
