// Fetching and writing the comment rows. On more than one processor a worker
// thread fetches the rows in batches while the calling thread writes them:
// it is the only one to print while they go, the progress marks and the
// failures in the order of the rows. On one processor both halves take turns
// on the calling thread.
#include "writer/rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pipeline.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

constexpr std::size_t kNull = std::numeric_limits<std::size_t>::max();
// The rows in flight between the fetching and the writing, and those
// fetched ahead of the merge below, count in the peak memory beside the
// store; twice as many were no faster.
constexpr std::size_t kBatchRows = 512;
constexpr int kBatches = 4;

}  // namespace

// A batch of fetched rows: `width` values per row, numbers in `numbers`,
// texts and blobs as places in `bytes`.
struct FetchedRowsRecord : PipeBatchRecord {
  const ColumnPlanRecord* plan = nullptr;
  std::size_t width = 0;
  std::size_t rows = 0;
  std::vector<sqlite3_int64> numbers;
  std::vector<std::size_t> at;
  std::vector<std::size_t> size;
  std::string bytes;
  bool ended = false;     // the batch with the fetch that ended the rows
  int rc = SQLITE_DONE;   // that fetch's result
  std::string seen;       // and the store's text after it
  // The rows as a format put them (fncWriteEachRow): the first `formattedUsed`
  // bytes of `formatted`, which keeps its size from batch to batch so that
  // it is not filled again, each row ending at its place in `formattedEnds`.
  std::string formatted;
  std::size_t formattedUsed = 0;
  std::vector<std::size_t> formattedEnds;
};

std::int32_t fncRowNumber(const RowViewRecord& row, int slot) {
  return static_cast<std::int32_t>(row.rows->numbers[row.row * row.rows->width + static_cast<std::size_t>(slot)]);
}

const char* fncRowBlob(const RowViewRecord& row, int slot, std::size_t& size) {
  const std::size_t value = row.row * row.rows->width + static_cast<std::size_t>(slot);
  size = row.rows->size[value] == kNull ? 0 : row.rows->size[value];
  return row.rows->size[value] == kNull ? nullptr : row.rows->bytes.data() + row.rows->at[value];
}

const char* fncRowFormatted(const RowViewRecord& row, std::size_t& length) {
  const std::size_t start = row.row == 0 ? 0 : row.rows->formattedEnds[row.row - 1];
  length = row.rows->formattedEnds[row.row] - start;
  return row.rows->formatted.data() + start;
}

namespace {

void fncClearRows(FetchedRowsRecord& rows) {
  rows.rows = 0;
  rows.numbers.clear();
  rows.at.clear();
  rows.size.clear();
  rows.bytes.clear();
  rows.ended = false;
  rows.formattedUsed = 0;
  rows.formattedEnds.clear();
}

// Copies the planned columns of the row the statement is on.
void fncCopyRow(sqlite3_stmt* statement, FetchedRowsRecord& rows) {
  for (std::size_t slot = 0; slot < rows.width; ++slot) {
    const ColumnPlanRecord& column = rows.plan[slot];
    sqlite3_int64 number = 0;
    std::size_t at = rows.bytes.size();
    std::size_t size = kNull;
    if (column.kind == kColumnNumber) {
      number = sqlite3_column_int64(statement, column.column);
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

FetchedRowsRecord fncNewRows(const ColumnPlanRecord* plan, int columns) {
  FetchedRowsRecord rows;
  rows.plan = plan;
  rows.width = static_cast<std::size_t>(columns);
  return rows;
}

// Rows of one connection fetched ahead of the merge: the planned columns,
// then the sort keys and the place in the store order. The store gives each
// sort column one type (numbers are bound as integers, user_id as text), so
// the plan reads each key as what it is.
constexpr std::size_t kAheadRows = 256;
constexpr int kStreamBatches = 3;  // a connection's batches between its fetch and the merge
struct AheadRowsRecord {
  sqlite3_stmt* statement = nullptr;
  FetchedRowsRecord* rows = nullptr;  // being merged: one of `stream`, or `own`
  std::size_t next = 0;               // its first row not merged yet
  FetchedRowsRecord own;              // where no stream runs
  std::vector<FetchedRowsRecord> stream;
};

// The merge of the source's statements. A connection is used by one thread
// at a time, so each connection's rows are fetched ahead on a thread of its
// own (`streams`), its statements' rows merged there (`parts`), while the
// merge takes the rows in order; without streams each statement is fetched
// ahead in turn as its rows run out.
struct MergeRecord {
  const RowSourceRecord* source = nullptr;
  std::size_t width = 0;               // the planned columns written
  std::vector<ColumnPlanRecord> plan;  // and those the merge reads after them
  std::vector<AheadRowsRecord> ahead;  // empty: one statement, stepped as it is
  std::vector<RowSourceRecord> parts;  // each stream's statements
  PipeStreamsRecord* streams = nullptr;
  const RowFormatRecord* streamFormat = nullptr;  // what the streams format
};

// Room for `room` more formatted bytes at the end of those of `rows`.
char* fncFormattedRoom(FetchedRowsRecord& rows, std::size_t room) {
  const std::size_t need = rows.formattedUsed + room;
  if (rows.formatted.size() < need) rows.formatted.resize(std::max(need, 2 * rows.formatted.size()));
  return &rows.formatted[rows.formattedUsed];
}

void fncFormatted(FetchedRowsRecord& rows, const char* end) {
  rows.formattedUsed = static_cast<std::size_t>(end - rows.formatted.data());
  rows.formattedEnds.push_back(rows.formattedUsed);
}

void fncFormatRows(FetchedRowsRecord& rows, const RowFormatRecord& format) {
  for (std::size_t row = 0; row < rows.rows; ++row) {
    const RowViewRecord view{&rows, row};
    char* const out = fncFormattedRoom(rows, format.most(view));
    fncFormatted(rows, format.put(view, out));
  }
}

// Appends row `row` of `from` to `to`, the first to.width values.
void fncAppendRow(const FetchedRowsRecord& from, std::size_t row, FetchedRowsRecord& to) {
  for (std::size_t slot = 0; slot < to.width; ++slot) {
    const std::size_t value = row * from.width + slot;
    const std::size_t at = to.bytes.size();
    if (from.size[value] != kNull) {
      to.bytes.append(from.bytes, from.at[value], from.size[value]);
      to.bytes.push_back('\0');
    }
    to.numbers.push_back(from.numbers[value]);
    to.at.push_back(at);
    to.size.push_back(from.size[value]);
  }
  to.rows += 1;
  // A row formatted on its connection's stream keeps its bytes.
  if (from.formattedEnds.size() > row) {
    std::size_t length = 0;
    const char* bytes = fncRowFormatted(RowViewRecord{&from, row}, length);
    char* out = fncFormattedRoom(to, length);
    std::memcpy(out, bytes, length);
    fncFormatted(to, out + length);
  }
}

// Fetches `statement`'s rows into `rows` until it holds `most` or the rows
// end (then `ended`, with the fetch's result and the store's text).
void fncFetchInto(sqlite3_stmt* statement, FetchedRowsRecord& rows, std::size_t most) {
  while (!rows.ended && rows.rows < most) {
    const int rc = fncDbStep(statement);
    if (rc != SQLITE_ROW) {
      rows.ended = true;
      rows.rc = rc;
      rows.seen = sqlite3_errmsg(sqlite3_db_handle(statement));
      return;
    }
    fncCopyRow(statement, rows);
  }
}

// Tops connection k's own rows up to kAheadRows, the merged ones dropped first.
void fncFetchAhead(AheadRowsRecord& ahead) {
  if (ahead.next > 0) {
    FetchedRowsRecord kept = fncNewRows(ahead.own.plan, static_cast<int>(ahead.own.width));
    for (std::size_t row = ahead.next; row < ahead.own.rows; ++row) fncAppendRow(ahead.own, row, kept);
    kept.ended = ahead.own.ended;
    kept.rc = ahead.own.rc;
    kept.seen.swap(ahead.own.seen);
    ahead.own = std::move(kept);
    ahead.next = 0;
  }
  fncFetchInto(ahead.statement, ahead.own, kAheadRows);
  ahead.rows = &ahead.own;
}

// A stream of one statement: its rows a batch at a time until they end or
// the merge gives up.
void fncFetchStream(sqlite3_stmt* statement, const RowFormatRecord* format) {
  for (auto* rows = static_cast<FetchedRowsRecord*>(fncPipeBatch());;
       rows = static_cast<FetchedRowsRecord*>(fncPipePass())) {
    fncClearRows(*rows);
    fncFetchInto(statement, *rows, kAheadRows);
    if (format != nullptr) fncFormatRows(*rows, *format);
    if (rows->ended || fncPipeAbandoned()) return;
  }
}

// Makes connection k hold a row not merged yet, unless its rows have ended.
void fncRefill(MergeRecord& merge, std::size_t k) {
  AheadRowsRecord& ahead = merge.ahead[k];
  while (ahead.rows == nullptr || (ahead.next >= ahead.rows->rows && !ahead.rows->ended)) {
    if (merge.streams == nullptr) {
      fncFetchAhead(ahead);
      continue;
    }
    if (ahead.rows != nullptr) fncPipeStreamGive(merge.streams, k, ahead.rows);
    ahead.rows = static_cast<FetchedRowsRecord*>(fncPipeStreamTake(merge.streams, k));
    ahead.next = 0;
  }
}

// Compares slot `slot` of two rows fetched ahead as the store sorts the
// column: numbers by value; texts by their bytes (the binary collation), a
// shorter one first where one begins the other, NULL first of all.
int fncCompareSlot(const AheadRowsRecord& a, const AheadRowsRecord& b, std::size_t slot) {
  const std::size_t x = a.next * a.rows->width + slot;
  const std::size_t y = b.next * b.rows->width + slot;
  if (a.rows->plan[slot].kind == kColumnNumber) {
    const sqlite3_int64 p = a.rows->numbers[x];
    const sqlite3_int64 q = b.rows->numbers[y];
    return p < q ? -1 : (p > q ? 1 : 0);
  }
  const std::size_t lengthX = a.rows->size[x];
  const std::size_t lengthY = b.rows->size[y];
  if (lengthX == kNull || lengthY == kNull) {
    return static_cast<int>(lengthY == kNull) - static_cast<int>(lengthX == kNull);
  }
  const std::size_t common = std::min(lengthX, lengthY);
  const int bytes =
      common == 0 ? 0 : std::memcmp(a.rows->bytes.data() + a.rows->at[x], b.rows->bytes.data() + b.rows->at[y], common);
  if (bytes != 0) return bytes;
  return lengthX < lengthY ? -1 : (lengthX > lengthY ? 1 : 0);
}

// True when `a`'s next row comes before `b`'s: by the keys, then by the
// place in the store order, which no two rows share.
bool fncComesFirst(const MergeRecord& merge, const AheadRowsRecord& a, const AheadRowsRecord& b) {
  const std::vector<SortKeyRecord>& keys = merge.source->keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int order = fncCompareSlot(a, b, merge.width + i);
    if (order != 0) return keys[i].descending ? order > 0 : order < 0;
  }
  return fncCompareSlot(a, b, merge.width + keys.size()) < 0;
}

// The connection whose row comes next, or null once the rows have ended;
// `ended` then holds the end's result: that of the first connection whose
// fetch failed, as its rows ran out.
AheadRowsRecord* fncMergeNext(MergeRecord& merge, FetchedRowsRecord& ended) {
  AheadRowsRecord* next = nullptr;
  for (std::size_t k = 0; k < merge.ahead.size(); ++k) {
    fncRefill(merge, k);
    AheadRowsRecord& ahead = merge.ahead[k];
    if (ahead.next < ahead.rows->rows) {
      if (next == nullptr || fncComesFirst(merge, ahead, *next)) next = &ahead;
      continue;
    }
    if (ahead.rows->rc != SQLITE_DONE) {
      ended.rc = ahead.rows->rc;
      ended.seen = ahead.rows->seen;
      return nullptr;
    }
  }
  if (next == nullptr) ended.rc = SQLITE_DONE;
  return next;
}

// The statements of `source`, those of each connection together.
std::vector<RowSourceRecord> fncByConnection(const RowSourceRecord& source) {
  std::vector<RowSourceRecord> parts;
  for (sqlite3_stmt* statement : source.statements) {
    if (parts.empty() || sqlite3_db_handle(parts.back().statements.front()) != sqlite3_db_handle(statement)) {
      parts.push_back(RowSourceRecord{{}, source.keys, source.order});
    }
    parts.back().statements.push_back(statement);
  }
  return parts;
}

// Room ahead of the merge for each of `count` statements or streams.
void fncAheadRoom(MergeRecord& merge, std::size_t count) {
  merge.ahead.assign(count, AheadRowsRecord());
  for (AheadRowsRecord& ahead : merge.ahead) {
    ahead.own = fncNewRows(merge.plan.data(), static_cast<int>(merge.plan.size()));
  }
}

// Readies `merge` to fetch each statement of `source` ahead in turn, with
// the columns of `plan` (`width` of them written) and the keys after them.
void fncMergeInTurn(MergeRecord& merge, const RowSourceRecord& source, const std::vector<ColumnPlanRecord>& plan,
                    std::size_t width) {
  merge.source = &source;
  merge.width = width;
  merge.plan = plan;
  fncAheadRoom(merge, source.statements.size());
  for (std::size_t k = 0; k < merge.ahead.size(); ++k) merge.ahead[k].statement = source.statements[k];
}

void fncMergeInto(MergeRecord& merge, FetchedRowsRecord& rows, std::size_t most);

// A stream of one connection's statements: their rows merged, a batch at a
// time, until they end or the merge gives up.
void fncFetchMergedStream(const RowSourceRecord& part, const MergeRecord& outer) {
  MergeRecord merge;
  fncMergeInTurn(merge, part, outer.plan, outer.width);
  for (auto* rows = static_cast<FetchedRowsRecord*>(fncPipeBatch());;
       rows = static_cast<FetchedRowsRecord*>(fncPipePass())) {
    fncClearRows(*rows);
    fncMergeInto(merge, *rows, kAheadRows);
    if (outer.streamFormat != nullptr) fncFormatRows(*rows, *outer.streamFormat);
    if (rows->ended || fncPipeAbandoned()) return;
  }
}

// Readies the merge of `source`: with more than one statement, each one's
// rows are fetched ahead with the columns of `plan` and the keys, a stream
// for each connection where streams can be had, which then formats its rows
// with a `format` that takes them in any order.
void fncMergeBegin(MergeRecord& merge, const RowSourceRecord& source, const ColumnPlanRecord* plan, int columns,
                   const RowFormatRecord* format) {
  merge.source = &source;
  merge.width = static_cast<std::size_t>(columns);
  if (source.statements.size() == 1) return;
  merge.plan.assign(plan, plan + columns);
  for (const SortKeyRecord& key : source.keys) {
    ColumnPlanRecord read{key.column, kColumnNumber};
    for (int slot = 0; slot < columns; ++slot) {
      if (plan[slot].column == key.column) read.kind = plan[slot].kind;
    }
    merge.plan.push_back(read);
  }
  merge.plan.push_back(ColumnPlanRecord{source.order, kColumnNumber});
  merge.parts = fncByConnection(source);
  if (merge.parts.size() > 1) {
    fncAheadRoom(merge, merge.parts.size());
    std::vector<std::vector<PipeBatchRecord*>> pools(merge.ahead.size());
    for (std::size_t k = 0; k < merge.ahead.size(); ++k) {
      AheadRowsRecord& ahead = merge.ahead[k];
      ahead.stream.assign(kStreamBatches, ahead.own);
      for (FetchedRowsRecord& rows : ahead.stream) pools[k].push_back(&rows);
    }
    if (format != nullptr && format->anyOrder) merge.streamFormat = format;
    const MergeRecord* outer = &merge;
    merge.streams = fncPipeStreamsStart("cmtjoin-fetch", pools, [outer](std::size_t k) {
      const RowSourceRecord& part = outer->parts[k];
      if (part.statements.size() == 1) {
        fncFetchStream(part.statements.front(), outer->streamFormat);
      } else {
        fncFetchMergedStream(part, *outer);
      }
    });
    if (merge.streams != nullptr) return;
    merge.streamFormat = nullptr;
  }
  fncMergeInTurn(merge, source, merge.plan, merge.width);
}

// Appends the merged rows to `rows` until it holds `most` or they end.
void fncMergeInto(MergeRecord& merge, FetchedRowsRecord& rows, std::size_t most) {
  while (rows.rows < most) {
    AheadRowsRecord* next = fncMergeNext(merge, rows);
    if (next == nullptr) {
      rows.ended = true;
      return;
    }
    fncAppendRow(*next->rows, next->next++, rows);
  }
}

void fncMergeEnd(MergeRecord& merge) {
  if (merge.streams != nullptr) fncPipeStreamsStop(merge.streams);
  merge.streams = nullptr;
}

// Fetches rows into `rows` until it is full or the rows end (then `ended`).
// The fetching ends early where the writing gave up.
void fncFetchBatch(MergeRecord& merge, FetchedRowsRecord& rows) {
  if (fncPipeAbandoned()) {
    rows.ended = true;
    rows.rc = SQLITE_DONE;
    return;
  }
  if (merge.ahead.empty()) {
    fncFetchInto(merge.source->statements[0], rows, kBatchRows);
    return;
  }
  fncMergeInto(merge, rows, kBatchRows);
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

// Fetches every row, a batch at a time. On a pipeline's worker each batch is
// handed over, the one that ends the rows last; otherwise `alone` is filled
// and written (`write`) again and again.
void fncFetchEach(MergeRecord& merge, FetchedRowsRecord& alone, const RowFormatRecord* format,
                  const std::function<void(PipeBatchRecord&)>& write) {
  auto* handed = static_cast<FetchedRowsRecord*>(fncPipeBatch());
  for (;;) {
    FetchedRowsRecord& rows = handed != nullptr ? *handed : alone;
    fncClearRows(rows);
    fncFetchBatch(merge, rows);
    if (format != nullptr && merge.streamFormat == nullptr) fncFormatRows(rows, *format);
    if (handed == nullptr) write(rows);
    if (rows.ended) return;
    if (handed != nullptr) handed = static_cast<FetchedRowsRecord*>(fncPipePass());
  }
}

void fncFetchAll(const RowSourceRecord& source, FetchedRowsRecord& alone, const RowFormatRecord* format,
                 const std::function<void(PipeBatchRecord&)>& write) {
  MergeRecord merge;
  fncMergeBegin(merge, source, alone.plan, static_cast<int>(alone.width), format);
  try {
    fncFetchEach(merge, alone, format, write);
  } catch (...) {
    fncMergeEnd(merge);
    throw;
  }
  fncMergeEnd(merge);
}

}  // namespace

int fncWriteEachRow(const RowSourceRecord& source, const ColumnPlanRecord* plan, int columns, int messagelevel,
                    const char* fetchFailed, const std::function<void(const RowViewRecord&, int)>& writeRow,
                    const std::function<void()>& endRows, const RowFormatRecord* format) {
  std::vector<FetchedRowsRecord> batches(kBatches + 1, fncNewRows(plan, columns));
  std::vector<PipeBatchRecord*> pool;
  for (int i = 0; i < kBatches; ++i) pool.push_back(&batches[static_cast<std::size_t>(i)]);
  int counter = 0;
  const std::function<void(PipeBatchRecord&)> write = [&](PipeBatchRecord& rows) {
    fncWriteBatch(static_cast<FetchedRowsRecord&>(rows), messagelevel, fetchFailed, counter, writeRow, endRows);
  };
  try {
    fncPipeRun("cmtjoin-fetch", pool, [&] { fncFetchAll(source, batches.back(), format, write); }, write);
  } catch (...) {
    fncDbErrorSeen(nullptr);
    throw;
  }
  fncDbErrorSeen(nullptr);
  return counter;
}
