// Fetching and writing the comment rows. On more than one processor the rows
// go in batches from the store's thread to a writing thread, which is the
// only one to print while they go: it makes the progress marks and reports
// the failures in the order of the rows. On one processor both halves take
// turns on the calling thread.
#include "writer/rows.h"

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/console.h"
#include "platform/cores.h"
#include "platform/handoff.h"
#include "store/store.h"
#include "store/tables.h"

const char* const kLoopFailed = "ERR: 表示用LOOPの失敗: %s\n";

namespace {

constexpr std::size_t kNull = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kBatchRows = 512;
constexpr int kBatches = 8;

}  // namespace

// A batch of fetched rows: `width` values per row, numbers in `numbers`,
// texts and blobs as places in `bytes`.
struct FetchedRowsRecord {
  const ColumnPlanRecord* plan = nullptr;
  std::size_t width = 0;
  std::size_t rows = 0;
  std::vector<std::int32_t> numbers;
  std::vector<std::size_t> at;
  std::vector<std::size_t> size;
  std::string bytes;
  bool last = false;          // the batch with the fetch that ended the rows
  bool abandoned = false;     // the fetching failed: nothing more is written
  int rc = SQLITE_DONE;       // that fetch's result
  std::string seen;           // and the store's text after it
};

std::int32_t fncRowNumber(const RowViewRecord& row, int slot) {
  return row.rows->numbers[row.row * row.rows->width + static_cast<std::size_t>(slot)];
}

const char* fncRowText(const RowViewRecord& row, int slot) {
  const std::size_t value = row.row * row.rows->width + static_cast<std::size_t>(slot);
  return row.rows->size[value] == kNull ? nullptr : row.rows->bytes.data() + row.rows->at[value];
}

const char* fncRowBlob(const RowViewRecord& row, int slot, std::size_t& size) {
  const std::size_t value = row.row * row.rows->width + static_cast<std::size_t>(slot);
  size = row.rows->size[value] == kNull ? 0 : row.rows->size[value];
  return row.rows->size[value] == kNull ? nullptr : row.rows->bytes.data() + row.rows->at[value];
}

namespace {

void fncClearRows(FetchedRowsRecord& rows) {
  rows.rows = 0;
  rows.numbers.clear();
  rows.at.clear();
  rows.size.clear();
  rows.bytes.clear();
  rows.last = false;
  rows.abandoned = false;
}

// Copies the planned columns of the row the statement is on.
void fncCopyRow(sqlite3_stmt* statement, FetchedRowsRecord& rows) {
  for (std::size_t slot = 0; slot < rows.width; ++slot) {
    const ColumnPlanRecord& column = rows.plan[slot];
    std::int32_t number = 0;
    std::size_t at = rows.bytes.size();
    std::size_t size = kNull;
    if (column.kind == kColumnNumber) {
      number = sqlite3_column_int(statement, column.column);
    } else {
      const void* bytes = column.kind == kColumnText ? static_cast<const void*>(sqlite3_column_text(statement, column.column))
                                                     : sqlite3_column_blob(statement, column.column);
      const int length = sqlite3_column_bytes(statement, column.column);
      if (bytes != nullptr || column.kind == kColumnBlob) {
        size = static_cast<std::size_t>(length);
        if (bytes != nullptr) rows.bytes.append(static_cast<const char*>(bytes), size);
        rows.bytes.push_back('\0');
      }
      // A zero-length blob reads as null, as the store gives it.
      if (bytes == nullptr) size = kNull;
    }
    rows.numbers.push_back(number);
    rows.at.push_back(at);
    rows.size.push_back(size);
  }
  rows.rows += 1;
}

// Fetches rows into `rows` until it is full or the rows end (then `last`).
// `stop` ends the fetching early: the writing side gave up.
void fncFetchBatch(sqlite3_stmt* statement, FetchedRowsRecord& rows, const std::atomic<bool>& stop) {
  while (rows.rows < kBatchRows) {
    const int rc = stop.load(std::memory_order_relaxed) ? SQLITE_DONE : fncDbStep(statement);
    if (rc != SQLITE_ROW) {
      rows.last = true;
      rows.rc = rc;
      rows.seen = sqlite3_errmsg(StoreHandle);
      return;
    }
    fncCopyRow(statement, rows);
  }
}

// The writing half: each row of the batch with its counter and progress
// mark, then, for the last batch, the mark and the result of the fetch that
// ended the rows. Raises as the row or that result fails.
void fncWriteBatch(const FetchedRowsRecord& rows, int messagelevel, int& counter,
                   const std::function<void(const RowViewRecord&, int)>& writeRow) {
  // A failed write reports the store's text of the fetch of its row.
  fncDbErrorSeen(sqlite3_errstr(SQLITE_ROW));
  for (std::size_t row = 0; row < rows.rows; ++row) {
    ++counter;
    if (messagelevel > 1) fncProgressMark(counter);
    writeRow(RowViewRecord{&rows, row}, counter);
  }
  if (!rows.last) return;
  ++counter;
  if (messagelevel > 1) fncProgressMark(counter);
  fncDbErrorSeen(rows.seen.c_str());
  // Only the regular end counts as the end: any other result would leave
  // the file short of rows while passing for success.
  if (rows.rc != SQLITE_DONE) fncDbError(kLoopFailed, kReportStoreError);
}

struct RowsPipelineRecord {
  HandoffRecord<FetchedRowsRecord*> full;
  HandoffRecord<FetchedRowsRecord*> empty;
  FetchedRowsRecord batches[kBatches];
  std::atomic<bool> stop{false};
  bool failed = false;
  int counter = 0;
};

// The writing thread: writes every batch until the last; after a failure
// it only hands the batches back, so that the fetching can end.
void fncWritingThread(RowsPipelineRecord& pipe, int messagelevel,
                      const std::function<void(const RowViewRecord&, int)>& writeRow) {
  // A name that shows in top -H and in a profiler's report.
  pthread_setname_np(pthread_self(), "cmtjoin-write");
  for (bool last = false; !last;) {
    FetchedRowsRecord* rows = fncHandoffTake(pipe.full);
    last = rows->last;
    try {
      if (!pipe.failed && !rows->abandoned) fncWriteBatch(*rows, messagelevel, pipe.counter, writeRow);
    } catch (...) {
      pipe.failed = true;
      pipe.stop.store(true, std::memory_order_relaxed);
    }
    fncHandoffGive(pipe.empty, rows);
  }
  fncDbErrorSeen(nullptr);
}

FetchedRowsRecord fncNewRows(const ColumnPlanRecord* plan, int columns) {
  FetchedRowsRecord rows;
  rows.plan = plan;
  rows.width = static_cast<std::size_t>(columns);
  return rows;
}

}  // namespace

namespace {

// Both halves taking turns on the calling thread.
int fncWriteOnOneThread(sqlite3_stmt* statement, const ColumnPlanRecord* plan, int columns, int messagelevel,
                        const std::function<void(const RowViewRecord&, int)>& writeRow) {
  FetchedRowsRecord rows = fncNewRows(plan, columns);
  const std::atomic<bool> never{false};
  int counter = 0;
  try {
    do {
      fncClearRows(rows);
      fncFetchBatch(statement, rows, never);
      fncWriteBatch(rows, messagelevel, counter, writeRow);
    } while (!rows.last);
  } catch (...) {
    fncDbErrorSeen(nullptr);
    throw;
  }
  fncDbErrorSeen(nullptr);
  return counter;
}

}  // namespace

int fncWriteEachRow(sqlite3_stmt* statement, const ColumnPlanRecord* plan, int columns, int messagelevel,
                    const std::function<void(const RowViewRecord&, int)>& writeRow) {
  if (fncUsableCores() <= 1) return fncWriteOnOneThread(statement, plan, columns, messagelevel, writeRow);
  const auto pipe = std::make_unique<RowsPipelineRecord>();
  for (FetchedRowsRecord& rows : pipe->batches) {
    rows = fncNewRows(plan, columns);
    fncHandoffGive(pipe->empty, &rows);
  }
  std::thread writing;
  try {
    writing = std::thread(fncWritingThread, std::ref(*pipe), messagelevel, std::cref(writeRow));
  } catch (const std::system_error&) {
    // No thread to be had: the rows are written all the same.
    return fncWriteOnOneThread(statement, plan, columns, messagelevel, writeRow);
  }
  try {
    for (bool last = false; !last;) {
      FetchedRowsRecord* rows = fncHandoffTake(pipe->empty);
      fncClearRows(*rows);
      fncFetchBatch(statement, *rows, pipe->stop);
      last = rows->last;
      fncHandoffGive(pipe->full, rows);
    }
  } catch (...) {
    // The writing thread is told to end before the failure passes on.
    FetchedRowsRecord* rows = fncHandoffTake(pipe->empty);
    fncClearRows(*rows);
    rows->last = rows->abandoned = true;
    fncHandoffGive(pipe->full, rows);
    writing.join();
    throw;
  }
  writing.join();
  if (pipe->failed) throw kFailure;
  return pipe->counter;
}
