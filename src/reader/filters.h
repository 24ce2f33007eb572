// The rejection filters: by exact user id (ngid) and by regular expressions
// on the comment text (ngcomment), applied to every input file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// True, after printing why, when an entry is not text in the console encoding
// or is longer in UTF-8 than the filters compare (an id 2,047 bytes, a pattern
// 65,534): the first such ngid entry, else the first such ngcomment entry, in
// list order. A cut entry would reject comments the user never named.
bool fncFilterEntriesRefused(const std::vector<std::string>& ngid,
                             const std::vector<std::string>& ngcomment);

// Readies the lists for the reading steps: the ids converted once from the
// console encoding to UTF-8, every pattern compiled (an invalid one kept as
// such, for each step that reaches it to report). Not to be called while a
// parse tests comments: the parses share what it makes and only read it.
void fncFiltersPrepare(const std::vector<std::string>& ngid, const std::vector<std::string>& ngcomment);

// What one parse's comment tests keep from one comment to the next: the
// failed searches told in its step, and the room a comment is decoded into.
// Each parse has its own, so that parses running at once never share one.
struct FilterScanRecord {
  std::vector<bool> searchFailed;        // by entry; empty until a search fails
  std::vector<std::int32_t> codePoints;  // the comment being searched
};

// True when the UTF-8 `userId` equals an ngid entry byte for byte.
bool fncNgIdTest(const char* userId);

// True when a pattern is found anywhere in the UTF-8 `comment` of the chat
// numbered `no`; the first matching entry decides. An invalid pattern, once
// reached, is reported with its text and raised through fncDbError. A search
// the engine gives up on does not reject: the entry is reported on standard
// error with `no` once per `scan` (a step's), and the next entries are tried.
bool fncNgCommentTest(const char* comment, int no, FilterScanRecord& scan);

// True when the lists hold an entry of that kind.
bool fncHasNgId();
bool fncHasNgComment();
