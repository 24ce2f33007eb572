// The store connection and the failure convention. The connection lives for
// the process; the data vanish with it, since the database is in memory.
#include "store/store.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"

const char* const kFailure = "error.";
sqlite3* StoreHandle = nullptr;

namespace {

// Runs one fixed statement; a failure is reported with `message` at level 2.
void fncDbExecute(const char* statement, const char* message) {
  if (sqlite3_exec(StoreHandle, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fncDbError(message, 2);
  }
}

}  // namespace

int fncDbOpen() {
  if (StoreHandle != nullptr) return 0;
  // One thread uses the store: its locks and memory statistics only cost
  // time on every call. Both settings take effect only before the library's
  // first use, so their results are not looked at.
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A failed open still yields a handle (for the error text); the failure
  // shows at the first statement run on it.
  if (sqlite3_open16(u":memory:", &StoreHandle) != SQLITE_OK) return 1;
  // The UTF-16 open would make the store hold UTF-16: every text would be
  // translated on the way in and out, ASCII would take twice the memory, and
  // user_id would sort by UTF-16 bytes instead of its UTF-8 bytes. Pages
  // larger than the default make a store of a million rows smaller and
  // quicker to fill (fewer pages to allocate and split).
  sqlite3_exec(StoreHandle, "PRAGMA encoding = 'UTF-8'; PRAGMA page_size = 16384;", nullptr,
               nullptr, nullptr);
  return 0;
}

void fncDbBegin() {
  fncDbOpen();
  fncDbExecute("BEGIN;", "ERR: BEGINの失敗: %s\n");
}

void fncDbCommit() { fncDbExecute("COMMIT;", "ERR: COMMITの失敗: %s\n"); }

void fncDbRollback() { fncDbExecute("ROLLBACK;", "ERR: ROLLBACKの失敗: %s\n"); }

void fncDbError(const char* message, ErrorSeverity level) {
  std::string text;
  if (level <= 1) {
    text = message;
  } else {
    text = fncConsoleText(message);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) {
      // sqlite3_errmsg16 on a null handle gives the out-of-memory text.
      text.replace(at, 2, fncConsoleTextUtf16(sqlite3_errmsg16(StoreHandle)));
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (level <= 0) return;
  throw kFailure;
}
