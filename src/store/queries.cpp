// The query texts of the writer. The comment statement that the user's sort
// list must fit is the plain "SELECT ... ORDER BY" form; what runs gives the
// same rows in the same order, faster.
#include "store/queries.h"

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
// come out in their order.
const char* const kSortedPart =
    "SELECT d.vid, d.no, d.date, d.vpos, d.thread, d.command, d.user_id, d.comment, d.lasttime "
    "FROM (SELECT rowid AS sorted FROM orbdetail ORDER BY ";
// Rows equal in every sort key keep the order in which they were stored.
const char* const kStoreOrder =
    ", rowid LIMIT -1) AS k CROSS JOIN orbdetail AS d ON d.rowid = k.sorted";
const std::size_t kStatementCapacity = 2048;  // UTF-16 units, NUL included

}  // namespace

std::u16string fncDbCommentQuery(const char* sortby) {
  if (std::strlen(kCommentQuery) + std::strlen(sortby) + 1 > kStatementCapacity) return u"";
  const std::string query = std::string(kSortedPart) + sortby + kStoreOrder;
  // An accepted list is ASCII: each byte widens to one UTF-16 unit.
  return std::u16string(query.begin(), query.end());
}
