// The writer's queries over the store's tables, each beside the names of
// its result columns, so that a change of the schema is one edit in the store.
#pragma once
#include <cstddef>
#include <string>

// The header row stored under the key bound to ":vid".
extern const char16_t* const kHeadQuery;
enum HeadColumn { kHeadVid, kHeadXmlcomment, kHeadLastRes, kHeadResultcode, kHeadThread, kHeadTicket, kHeadVideo };

// Every comment row, ordered by `sortby` (a list the writer has accepted),
// rows equal in every key in the order in which they were stored. Empty when
// the statement would not fit the writer's 2048 UTF-16 units.
// Each connection the rows are spread over gives its own rows so; the
// columns after the written ones are there to merge them: the sort keys and
// the place in the store order.
std::u16string fncDbCommentQuery(const char* sortby);
enum ChatColumn { kChatNo, kChatDate, kChatVpos, kChatCommand, kChatUserId, kChatComment, kChatFileno, kChatOrder };

// Keep-all mode: every kept comment, sorted as above, and the header
// elements to write.
std::u16string fncDbKeepCommentQuery(const char* sortby);
enum KeepColumn {
  kKeepAttrs,
  kKeepComment,
  kKeepFlags,
  kKeepUserId,
  kKeepFileno,
  kKeepDate,
  kKeepNo,
  kKeepVpos,
  kKeepOrder
};

// The comment rows of one stretch of the store order (fncDbOrderedStretches),
// ?1 its first place and ?2 the next stretch's, as they lie: the same
// columns as the comment query of the mode (keep-all's with `keepall`).
const char16_t* fncDbStretchQuery(bool keepall);

// The result column of the comment query (keep-all's with `keepall`) that
// holds the sort list's column `name` (`length` bytes, any letter case).
int fncDbSortColumn(const char* name, std::size_t length, bool keepall);
extern const char16_t* const kKeepHeadQuery;
enum KeepHeadColumn { kKeepHeadName, kKeepHeadAttrs, kKeepHeadContent, kKeepHeadHasText };
// The namespace declarations of the inputs' roots.
extern const char16_t* const kKeepRootQuery;
enum KeepRootColumn { kKeepRootFileno, kKeepRootAttrs };
