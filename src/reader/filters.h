// The rejection filters: by exact user id (ngid) and by regular expressions
// on the comment text (ngcomment), applied to both input files.
#pragma once

// Readies the lists of RunSettings for one reading step: the ids converted
// once from the console encoding to UTF-8, the patterns left to be compiled
// when a step first reaches them.
void fncFiltersPrepare();

// Sets Chat.ngflag to 1 when the UTF-8 `userId` equals an ngid entry byte
// for byte.
void fncNgIdTest(const char* userId);

// Sets Chat.ngflag to 1 when a pattern is found anywhere in the UTF-8
// `comment`; the first matching entry decides. An invalid pattern, once
// reached, is reported with its text and raised through fncDbError.
void fncNgCommentTest(const char* comment);
