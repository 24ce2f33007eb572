// The literal texts that every match of a regular expression holds, worked
// out from its Perl syntax, so that a comment lacking them is passed over
// without running the matcher: most comments meet no NG expression at all.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The byte values a text holds, a bit each. A text can hold a literal only if
// it holds every byte of it: that test takes a few instructions and rules out
// most literals for most comments without a search.
struct ByteSetRecord {
  std::uint64_t bits[4] = {};
};

ByteSetRecord fncByteSet(std::string_view text);

struct LiteralRecord {
  std::string text;  // UTF-8
  ByteSetRecord bytes;
};

// A condition on a text: each group has a literal that occurs in it (an AND
// of ORs). Without groups it holds for every text.
struct LiteralNeedRecord {
  std::vector<std::vector<LiteralRecord>> groups;
};

// A condition that every text matching the UTF-8 Perl-syntax `pattern` meets.
// Only a syntax known exactly is looked into: characters, escaped
// metacharacters, `.`, \d \w \s and their negations, classes (one of a few
// plain members, such as [wｗ], counts as their alternation), anchors, groups,
// alternation and the repeats ? * + {m,n} (lazy ones too); a pattern with
// anything else (flags, other escapes, lookaround, backreferences, ...) gets
// the condition that always holds.
LiteralNeedRecord fncLiteralNeed(const std::string& pattern);

// True when `text` holds every byte of `bytes`, given the text's byte set.
// Inline: a comment meets it once for each entry.
inline bool fncHoldsAll(const ByteSetRecord& text, const ByteSetRecord& bytes) {
  return ((bytes.bits[0] & ~text.bits[0]) | (bytes.bits[1] & ~text.bits[1]) | (bytes.bits[2] & ~text.bits[2]) |
          (bytes.bits[3] & ~text.bits[3])) == 0;
}

// The bytes that every text meeting `need` holds: a text lacking one of
// them is ruled out by a few instructions, before any literal is looked for.
ByteSetRecord fncNeedBytes(const LiteralNeedRecord& need);

// True when `text`, whose byte set is `textBytes`, meets `need`.
bool fncNeedMet(const LiteralNeedRecord& need, std::string_view text, const ByteSetRecord& textBytes);
