// The store's connections and the failure convention. The connections live
// for the process; the data vanish with them, since the databases are in
// memory.
#include "store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fault.h"
#include "store/page_memory.h"

const char* const kFailure = "error.";
sqlite3* StoreHandle = nullptr;

namespace {

// Pages larger than the default make a store of a million rows smaller and
// quicker to fill (fewer pages to allocate and split, and fewer page headers:
// 32 KiB pages hold 2 x 500,000 chats in about a megabyte less than 16 KiB
// ones, at the same speed).
constexpr int kPageSize = 32768;

// The transaction's failures, each reported with the store's error text.
enum TransactionFailure { kBeginFailed, kCommitFailed, kRollbackFailed, kTransactionFailureCount };
const char* const kTransactionFailureTexts[] = {  // in the order above
    "ERR: BEGINの失敗: %s\n",
    "ERR: COMMITの失敗: %s\n",
    "ERR: ROLLBACKの失敗: %s\n",
};
static_assert(sizeof kTransactionFailureTexts / sizeof kTransactionFailureTexts[0] == kTransactionFailureCount,
              "one text for each failure");

void fncFail(TransactionFailure failure) { fncDbError(kTransactionFailureTexts[failure], kReportStoreError); }

// The connections beside StoreHandle, kept open for the process like it
// (never freed, so they outlive every thread that may still use one); the
// first `inUse` of all are in use.
std::vector<sqlite3*>& others = *new std::vector<sqlite3*>();
int inUse = 1;
thread_local int workedOn = 0;

// Runs one fixed statement on `handle`; a failure is reported as `failure`.
void fncDbExecute(sqlite3* handle, const char* statement, TransactionFailure failure) {
  if (fncFault(FaultKind::Exec) || sqlite3_exec(handle, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fncDbErrorOn(handle, kTransactionFailureTexts[failure], kReportStoreError);
  }
}

// The same on every connection in use, StoreHandle first.
void fncDbExecuteAll(const char* statement, TransactionFailure failure) {
  for (int k = 0; k < inUse; ++k) fncDbExecute(fncDbConnection(k), statement, failure);
}

// Readies a new connection (`handle`). The UTF-16 open would make the store
// hold UTF-16: every text would be translated on the way in and out, ASCII
// would take twice the memory, and user_id would sort by UTF-16 bytes instead
// of its UTF-8 bytes; so the encoding is part of the sort order and its failure
// is the open's failure. The page size is only speed and memory, so its
// result is not looked at.
int fncDbConfigure(sqlite3* handle) {
  if (sqlite3_exec(handle, "PRAGMA encoding = 'UTF-8';", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 1;
  }
  const std::string pageSize = "PRAGMA page_size = " + std::to_string(kPageSize) + ";";
  sqlite3_exec(handle, pageSize.c_str(), nullptr, nullptr, nullptr);
  return 0;
}

// An in-memory connection made ready, or null.
sqlite3* fncDbOpenOne() {
  sqlite3* handle = nullptr;
  if (sqlite3_open16(u":memory:", &handle) == SQLITE_OK && fncDbConfigure(handle) == 0) return handle;
  sqlite3_close(handle);
  return nullptr;
}

}  // namespace

int fncDbOpen() {
  // A failed open keeps its handle, which carries the reason for the
  // message of the statement that needed the store; it is not tried again.
  static int opened = 1;
  if (StoreHandle != nullptr) return opened;
  // One thread at a time uses each connection: their locks and the memory
  // statistics only cost time on every call. These settings take effect only
  // before the library's first use, so their results are not looked at.
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  fncDbUsePageMemory(kPageSize);
  const bool ready = sqlite3_open16(u":memory:", &StoreHandle) == SQLITE_OK && fncDbConfigure(StoreHandle) == 0;
  opened = ready ? 0 : 1;
  return opened;
}

int fncDbConnections() { return inUse; }

sqlite3* fncDbConnection(int k) { return k == 0 ? StoreHandle : others[static_cast<std::size_t>(k - 1)]; }

int fncDbUseConnections(int count) {
  inUse = 1;
  if (StoreHandle == nullptr || fncDbOpen() != 0) return inUse;
  while (static_cast<int>(others.size()) + 1 < count) {
    sqlite3* handle = fncDbOpenOne();
    if (handle == nullptr) break;
    others.push_back(handle);
  }
  inUse = std::max(1, std::min(count, static_cast<int>(others.size()) + 1));
  return inUse;
}

sqlite3* fncDbHandle() { return workedOn < inUse ? fncDbConnection(workedOn) : StoreHandle; }

void fncDbWorkOn(int k) { workedOn = k; }

void fncDbBegin() {
  // A store that could not be opened fails the BEGIN with the open's reason.
  if (fncDbOpen() != 0) fncFail(kBeginFailed);
  fncDbExecuteAll("BEGIN;", kBeginFailed);
}

void fncDbCommit() { fncDbExecuteAll("COMMIT;", kCommitFailed); }

void fncDbRollback() {
  fncDbExecute(StoreHandle, "ROLLBACK;", kRollbackFailed);
  // A connection whose BEGIN never came has nothing to roll back.
  for (int k = 1; k < inUse; ++k) {
    if (sqlite3_get_autocommit(fncDbConnection(k)) == 0) fncDbExecute(fncDbConnection(k), "ROLLBACK;", kRollbackFailed);
  }
}

namespace {
// The store's text as it was when the work being reported was handed over,
// for a report made while the connection serves another thread.
const char* storeTextSeen = nullptr;
}  // namespace

void fncDbErrorSeen(const char* utf8) { storeTextSeen = utf8; }

void fncDbError(const char* message, ErrorSeverity level) { fncDbErrorOn(fncDbHandle(), message, level); }

void fncDbErrorOn(sqlite3* handle, const char* message, ErrorSeverity level) {
  std::string text;
  if (level < kReportStoreError) {
    text = message;
  } else {
    text = fncConsoleText(message);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos && storeTextSeen != nullptr) {
      text.replace(at, 2, fncConsoleText(storeTextSeen));
    } else if (at != std::string::npos) {
      // Both calls on a null handle give the out-of-memory text. The UTF-8
      // one stands in when the UTF-16 one cannot be converted; it is copied
      // first, since each call may re-encode the text the other returned.
      const std::string utf8 = sqlite3_errmsg(handle);
      text.replace(at, 2, fncConsoleTextUtf16(sqlite3_errmsg16(handle), utf8.c_str()));
    }
  }
  fncConsoleEmit(false, text.data(), text.size());
  if (level < kReportAndRaise) return;
  throw kFailure;
}
