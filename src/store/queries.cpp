// The query texts of the writer. The comment statement that the user's sort
// list must fit is the plain "SELECT ... ORDER BY" form; what runs gives the
// same rows in the same order, faster.
#include "store/queries.h"

#include <strings.h>

#include <cstring>

const char16_t* const kHeadQuery =
    u"SELECT vid, xmlcomment, last_res, resultcode, thread, ticket, video, title, postmsg, posttag, "
    u"status, checktime, lasttime FROM orbhead WHERE vid LIKE :vid limit 1";

namespace {

// The comment statement whose length bounds the sort list.
const char* const kCommentQuery =
    "SELECT vid, no, date, vpos, thread, command, user_id, comment, lasttime FROM orbdetail ORDER BY ";
// What is run in its place sorts the rowids by the keys and joins each row to
// its rowid. Sorting whole rows made every text go through the sorter's
// temporary files, which cost more than the join. The LIMIT keeps the inner
// ORDER BY from being dropped and the inner query from being merged into the
// outer one; CROSS JOIN keeps the sorted rowids as the outer loop, so the rows
// come out in their order. Only the columns the writer reads come out: each
// one costs every row.
#define CHAT_COLUMNS "SELECT d.no, d.date, d.vpos, d.command, d.user_id, d.comment, d.fileno, d.rowid "
const char* const kSortedPart = CHAT_COLUMNS "FROM (SELECT rowid AS sorted FROM orbdetail ORDER BY ";
// Rows equal in every sort key keep the order in which they were stored.
const char* const kStoreOrder =
    ", rowid LIMIT -1) AS k CROSS JOIN orbdetail AS d ON d.rowid = k.sorted";
const std::size_t kStatementCapacity = 2048;  // UTF-16 units, NUL included

// Keep-all mode's comment rows, sorted the same way over the same columns.
#define KEEP_COLUMNS "SELECT k.attrs, k.comment, k.flags, k.user_id, k.fileno, k.date, k.no, k.vpos, k.rowid "
const char* const kKeepSortedPart = KEEP_COLUMNS "FROM (SELECT rowid AS sorted FROM orbkeep ORDER BY ";
const char* const kKeepStoreOrder = ", rowid LIMIT -1) AS s CROSS JOIN orbkeep AS k ON k.rowid = s.sorted";

// A stretch of the store order whose rows the store found in the sort
// list's order already: read as they lie, with the same columns.
const char16_t* const kStretchQuery =
    u"" CHAT_COLUMNS "FROM orbdetail AS d WHERE d.rowid >= ?1 AND d.rowid < ?2 ORDER BY d.rowid";
const char16_t* const kKeepStretchQuery =
    u"" KEEP_COLUMNS "FROM orbkeep AS k WHERE k.rowid >= ?1 AND k.rowid < ?2 ORDER BY k.rowid";
#undef CHAT_COLUMNS
#undef KEEP_COLUMNS

// Both modes accept the same sort lists: the bound is the plain statement's.
std::u16string fncSortedQuery(const char* sortedPart, const char* sortby, const char* storeOrder) {
  if (std::strlen(kCommentQuery) + std::strlen(sortby) + 1 > kStatementCapacity) return u"";
  const std::string query = std::string(sortedPart) + sortby + storeOrder;
  // An accepted list is ASCII: each byte widens to one UTF-16 unit.
  return std::u16string(query.begin(), query.end());
}

}  // namespace

namespace {

// The sort list's columns and where each comment query gives them.
struct SortColumnRecord {
  const char* name;
  int chat;
  int keep;
};
const SortColumnRecord kSortColumns[] = {{"fileno", kChatFileno, kKeepFileno},
                                         {"date", kChatDate, kKeepDate},
                                         {"no", kChatNo, kKeepNo},
                                         {"vpos", kChatVpos, kKeepVpos},
                                         {"user_id", kChatUserId, kKeepUserId}};

}  // namespace

int fncDbSortColumn(const char* name, std::size_t length, bool keepall) {
  for (const SortColumnRecord& column : kSortColumns) {
    if (std::strlen(column.name) == length && strncasecmp(column.name, name, length) == 0) {
      return keepall ? column.keep : column.chat;
    }
  }
  return keepall ? static_cast<int>(kKeepOrder) : static_cast<int>(kChatOrder);
}

std::u16string fncDbCommentQuery(const char* sortby) { return fncSortedQuery(kSortedPart, sortby, kStoreOrder); }

std::u16string fncDbKeepCommentQuery(const char* sortby) {
  return fncSortedQuery(kKeepSortedPart, sortby, kKeepStoreOrder);
}

const char16_t* fncDbStretchQuery(bool keepall) { return keepall ? kKeepStretchQuery : kStretchQuery; }

// File 1's header elements in file order (a row without a name holds a
// root's namespace declarations, not an element), then each later input's thread
// elements whose (thread, fork) pair no earlier input had, in input order.
// fileno here is the input's place in the run, never renumbered.
const char16_t* const kKeepHeadQuery =
    u"SELECT name, attrs, content, hastext FROM orbkeephead AS h WHERE (fileno = 1 AND name <> '') OR (name = 'thread' "
    u"AND NOT EXISTS (SELECT 1 FROM orbkeephead AS f WHERE f.fileno < h.fileno AND f.name = 'thread' AND "
    u"f.thread = h.thread AND f.fork = h.fork)) ORDER BY fileno, rowid";

// The namespace declarations of each input's root, in input order.
const char16_t* const kKeepRootQuery = u"SELECT fileno, attrs FROM orbkeephead WHERE name = '' ORDER BY fileno, rowid";
