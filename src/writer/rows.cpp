// Fetching and writing the comment rows. On more than one processor a worker
// thread fetches the rows in batches while the calling thread writes them:
// it is the only one to print while they go, the progress marks and the
// failures in the order of the rows. On one processor both halves take turns
// on the calling thread.
#include "writer/rows.h"

#include <limits>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pipeline.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

constexpr std::size_t kNull = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kBatchRows = 512;
constexpr int kBatches = 8;

}  // namespace

// A batch of fetched rows: `width` values per row, numbers in `numbers`,
// texts and blobs as places in `bytes`.
struct FetchedRowsRecord : PipeBatchRecord {
  const ColumnPlanRecord* plan = nullptr;
  std::size_t width = 0;
  std::size_t rows = 0;
  std::vector<std::int32_t> numbers;
  std::vector<std::size_t> at;
  std::vector<std::size_t> size;
  std::string bytes;
  bool ended = false;     // the batch with the fetch that ended the rows
  int rc = SQLITE_DONE;   // that fetch's result
  std::string seen;       // and the store's text after it
};

std::int32_t fncRowNumber(const RowViewRecord& row, int slot) {
  return row.rows->numbers[row.row * row.rows->width + static_cast<std::size_t>(slot)];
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
  rows.ended = false;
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

// Fetches rows into `rows` until it is full or the rows end (then `ended`).
// The fetching ends early where the writing gave up.
void fncFetchBatch(sqlite3_stmt* statement, FetchedRowsRecord& rows) {
  while (rows.rows < kBatchRows) {
    const int rc = fncPipeAbandoned() ? SQLITE_DONE : fncDbStep(statement);
    if (rc != SQLITE_ROW) {
      rows.ended = true;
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
void fncWriteBatch(const FetchedRowsRecord& rows, int messagelevel, const char* fetchFailed, int& counter,
                   const std::function<void(const RowViewRecord&, int)>& writeRow,
                   const std::function<void()>& endRows) {
  // A failed write reports the store's text of the fetch of its row.
  fncDbErrorSeen(sqlite3_errstr(SQLITE_ROW));
  for (std::size_t row = 0; row < rows.rows; ++row) {
    ++counter;
    if (messagelevel > 1) fncProgressMark(counter);
    writeRow(RowViewRecord{&rows, row}, counter);
  }
  endRows();
  if (!rows.ended) return;
  ++counter;
  if (messagelevel > 1) fncProgressMark(counter);
  fncDbErrorSeen(rows.seen.c_str());
  // Only the regular end counts as the end: any other result would leave
  // the file short of rows while passing for success.
  if (rows.rc != SQLITE_DONE) fncDbError(fetchFailed, kReportStoreError);
}

FetchedRowsRecord fncNewRows(const ColumnPlanRecord* plan, int columns) {
  FetchedRowsRecord rows;
  rows.plan = plan;
  rows.width = static_cast<std::size_t>(columns);
  return rows;
}

// Fetches every row, a batch at a time. On a pipeline's worker each batch is
// handed over, the one that ends the rows last; otherwise `alone` is filled
// and written (`write`) again and again.
void fncFetchAll(sqlite3_stmt* statement, FetchedRowsRecord& alone,
                 const std::function<void(PipeBatchRecord&)>& write) {
  auto* handed = static_cast<FetchedRowsRecord*>(fncPipeBatch());
  for (;;) {
    FetchedRowsRecord& rows = handed != nullptr ? *handed : alone;
    fncClearRows(rows);
    fncFetchBatch(statement, rows);
    if (handed == nullptr) write(rows);
    if (rows.ended) return;
    if (handed != nullptr) handed = static_cast<FetchedRowsRecord*>(fncPipePass());
  }
}

}  // namespace

int fncWriteEachRow(sqlite3_stmt* statement, const ColumnPlanRecord* plan, int columns, int messagelevel,
                    const char* fetchFailed, const std::function<void(const RowViewRecord&, int)>& writeRow,
                    const std::function<void()>& endRows) {
  std::vector<FetchedRowsRecord> batches(kBatches + 1, fncNewRows(plan, columns));
  std::vector<PipeBatchRecord*> pool;
  for (int i = 0; i < kBatches; ++i) pool.push_back(&batches[static_cast<std::size_t>(i)]);
  int counter = 0;
  const std::function<void(PipeBatchRecord&)> write = [&](PipeBatchRecord& rows) {
    fncWriteBatch(static_cast<FetchedRowsRecord&>(rows), messagelevel, fetchFailed, counter, writeRow, endRows);
  };
  try {
    fncPipeRun("cmtjoin-fetch", pool, [&] { fncFetchAll(statement, batches.back(), write); }, write);
  } catch (...) {
    fncDbErrorSeen(nullptr);
    throw;
  }
  fncDbErrorSeen(nullptr);
  return counter;
}
