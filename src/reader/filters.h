// The rejection filters: by exact user id (ngid) and by regular expressions
// on the comment text (ngcomment), applied to both input files.
#pragma once
#include <string>
#include <vector>

// Readies the lists for one reading step: the ids converted once from the
// console encoding to UTF-8, the patterns left to be compiled when a step
// first reaches them. The lists must outlive the step.
void fncFiltersPrepare(const std::vector<std::string>& ngid, const std::vector<std::string>& ngcomment);

// True when the UTF-8 `userId` equals an ngid entry byte for byte.
bool fncNgIdTest(const char* userId);

// True when a pattern is found anywhere in the UTF-8 `comment`; the first
// matching entry decides. An invalid pattern, once reached, is reported with
// its text and raised through fncDbError.
bool fncNgCommentTest(const char* comment);

// True when the lists hold an entry of that kind.
bool fncHasNgId();
bool fncHasNgComment();
