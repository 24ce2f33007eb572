// The comment rows on their way from the store to the merged file. A worker
// thread fetches them and copies the columns a row is written from while the
// calling thread writes them, so fetching and writing overlap.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum ColumnKind { kColumnNumber, kColumnText, kColumnBlob };

// A column that a row is written from, and how it is read.
struct ColumnPlanRecord {
  int column;
  ColumnKind kind;
};

// The comment rows to write: statements that each give rows sorted, those
// of one connection side by side (each connection is stepped on one thread),
// merged by `keys` (result columns, descending where marked) and then by
// `order`, each row's place in the store order, so that they come as one
// statement over all would give them.
struct SortKeyRecord {
  int column;
  bool descending;
};
struct RowSourceRecord {
  std::vector<sqlite3_stmt*> statements;
  std::vector<SortKeyRecord> keys;
  int order = 0;
};

struct FetchedRowsRecord;

// One fetched row; its values are read by their place in the column plan.
struct RowViewRecord {
  const FetchedRowsRecord* rows;
  std::size_t row;
};

std::int32_t fncRowNumber(const RowViewRecord& row, int slot);
// Null, with `size` 0, where the store holds NULL.
const char* fncRowBlob(const RowViewRecord& row, int slot, std::size_t& size);

// A format of the rows, run where they are fetched, row after row in their
// order: `put` writes a row at `out`, at most `most` of the row bytes, and
// returns the end; the writing side reads what it put (fncRowFormatted).
// With `anyOrder`, a row's bytes do not depend on the rows before it: the
// rows of each connection are then formatted on its own stream.
struct RowFormatRecord {
  std::function<std::size_t(const RowViewRecord&)> most;
  std::function<char*(const RowViewRecord&, char*)> put;
  bool anyOrder = false;
};
const char* fncRowFormatted(const RowViewRecord& row, std::size_t& length);

// Steps the statements of `source` to their ends and hands each row to
// `writeRow` with the row counter (1, 2, 3 ... in fetch order), with the
// progress marks at `messagelevel` 2 or more counted as the counter goes, the
// fetch that ends the rows included. Returns the counter: one more than the
// number of rows. A row that `writeRow` fails to write raises through
// fncDbError, as does a fetch that ends in anything but SQLITE_DONE, reported
// as `fetchFailed` with the store's text. Every message comes in the order of
// fetching and writing on one thread. After the rows of each batch of fetched
// rows (a few hundred), before the fetch that ended them is looked at,
// `endRows` is called: a writer that gathers rows hands them on there, a
// failure then reading as one of a row. With `format`, each row is
// formatted before it is handed over, on the fetching thread where there is
// one: a format prints nothing and cannot fail.
int fncWriteEachRow(const RowSourceRecord& source, const ColumnPlanRecord* plan, int columns, int messagelevel,
                    const char* fetchFailed, const std::function<void(const RowViewRecord&, int)>& writeRow,
                    const std::function<void()>& endRows, const RowFormatRecord* format = nullptr);
