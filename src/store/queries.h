// The writer's queries over the store's tables, each beside the names of
// its result columns, so that a change of the schema is one edit in the store.
#pragma once
#include <string>

// The header row stored under the key bound to ":vid".
extern const char16_t* const kHeadQuery;
enum HeadColumn { kHeadVid, kHeadXmlcomment, kHeadLastRes, kHeadResultcode, kHeadThread, kHeadTicket, kHeadVideo };

// Every comment row, ordered by `sortby` (a list the writer has accepted),
// rows equal in every key in the order in which they were stored. Empty when
// the statement would not fit the writer's 2048 UTF-16 units.
std::u16string fncDbCommentQuery(const char* sortby);
enum ChatColumn { kChatNo, kChatDate, kChatVpos, kChatCommand, kChatUserId, kChatComment };

// Keep-all mode: every kept comment, sorted as above, and the header
// elements to write.
std::u16string fncDbKeepCommentQuery(const char* sortby);
enum KeepColumn { kKeepAttrs, kKeepComment, kKeepFlags, kKeepUserId };
extern const char16_t* const kKeepHeadQuery;
enum KeepHeadColumn { kKeepHeadName, kKeepHeadAttrs, kKeepHeadContent, kKeepHeadHasText };
// The namespace declarations of the inputs' roots.
extern const char16_t* const kKeepRootQuery;
enum KeepRootColumn { kKeepRootFileno, kKeepRootAttrs };
