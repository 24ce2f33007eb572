// Works out, from a pattern's Perl syntax, the literal texts its every match
// holds. The result must never rule out a text the matcher would match, so
// any syntax not known exactly leaves the pattern without a condition.
#include "reader/literals.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

// The bounds of the work on one pattern: the texts one part may match
// exactly, their length, the groups of a condition, the copies of a counted
// repeat looked at and the nesting of groups. Past a bound some knowledge is
// dropped, never added, so the condition only grows weaker.
constexpr std::size_t kMostTexts = 32;
constexpr std::size_t kLongestText = 64;
constexpr std::size_t kMostGroups = 16;
constexpr long kMostCopies = 16;
constexpr int kDeepest = 64;

// The characters that stand for themselves after a backslash.
const std::string_view kEscapedSelf = ".^$|?*+()[]{}\\";
// The escapes that stand for one character of a kind.
const std::string_view kEscapedKinds = "dDwWsS";

using GroupTexts = std::vector<std::string>;  // one of them occurs
using Need = std::vector<GroupTexts>;        // each group holds; none: always

// What one part of a pattern matches: exactly one of `texts`, or, when not
// exact, texts that meet `need`.
struct PieceRecord {
  bool exact = false;
  std::vector<std::string> texts;
  Need need;
};

PieceRecord fncExactPiece(std::string text) { return PieceRecord{true, {std::move(text)}, {}}; }

// A part that may match anything, such as `.`, a class or a repeat's tail.
PieceRecord fncGapPiece() { return PieceRecord{}; }

// The scan through one pattern: the place reached, the group depth there,
// and whether syntax the scan cannot read exactly was met.
struct PatternScanRecord {
  const std::string& pattern;
  std::size_t at = 0;
  int depth = 0;
  bool failed = false;
};

bool fncAtEnd(const PatternScanRecord& parse) { return parse.at >= parse.pattern.size(); }

char fncPeek(const PatternScanRecord& parse) { return fncAtEnd(parse) ? '\0' : parse.pattern[parse.at]; }

void fncAddUnique(std::vector<std::string>& texts, const std::string& text) {
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

// Adds the group `texts` to `need`. A group holding the empty text holds for
// every text and is left out; so is a text holding another text of the group,
// which the shorter one already answers for.
void fncAddGroup(Need& need, const std::vector<std::string>& texts) {
  if (need.size() >= kMostGroups || texts.empty()) return;
  GroupTexts group;
  for (const std::string& text : texts) {
    if (text.empty()) return;
    const bool covered = std::any_of(texts.begin(), texts.end(), [&](const std::string& other) {
      return other.size() < text.size() && text.find(other) != std::string::npos;
    });
    if (!covered) fncAddUnique(group, text);
  }
  if (std::find(need.begin(), need.end(), group) == need.end()) need.push_back(std::move(group));
}

Need fncNeedOf(const PieceRecord& piece) {
  if (!piece.exact) return piece.need;
  Need need;
  fncAddGroup(need, piece.texts);
  return need;
}

// Every text of `run` followed by every text of `next`, when they stay
// within the bounds.
bool fncJoin(std::vector<std::string>& run, const std::vector<std::string>& next) {
  if (run.size() * next.size() > kMostTexts) return false;
  std::vector<std::string> joined;
  for (const std::string& first : run) {
    for (const std::string& second : next) {
      if (first.size() + second.size() > kLongestText) return false;
      fncAddUnique(joined, first + second);
    }
  }
  run = std::move(joined);
  return true;
}

// What the parts of `pieces`, one after the other, match: neighbouring exact
// parts are joined into longer texts, every other part adds its condition.
PieceRecord fncSequence(const std::vector<PieceRecord>& pieces) {
  std::vector<std::string> run = {""};
  Need need;
  bool exact = true;
  for (const PieceRecord& piece : pieces) {
    if (piece.exact && fncJoin(run, piece.texts)) continue;
    fncAddGroup(need, run);
    exact = false;
    if (piece.exact) {
      run = piece.texts;
      continue;
    }
    run = {""};
    for (const GroupTexts& group : piece.need) fncAddGroup(need, group);
  }
  if (exact) return PieceRecord{true, std::move(run), {}};
  fncAddGroup(need, run);
  return PieceRecord{false, {}, std::move(need)};
}

// What `first|second` matches: (A1 and A2) or (B1 and B2) holds as the four
// groups A1|B1, A1|B2, A2|B1, A2|B2 all hold.
PieceRecord fncEither(const PieceRecord& first, const PieceRecord& second) {
  if (first.exact && second.exact && first.texts.size() + second.texts.size() <= kMostTexts) {
    PieceRecord both = first;
    for (const std::string& text : second.texts) fncAddUnique(both.texts, text);
    return both;
  }
  const Need a = fncNeedOf(first);
  const Need b = fncNeedOf(second);
  PieceRecord either = fncGapPiece();
  for (const GroupTexts& x : a) {
    for (const GroupTexts& y : b) {
      GroupTexts group = x;
      for (const std::string& text : y) fncAddUnique(group, text);
      if (group.size() <= kMostTexts) fncAddGroup(either.need, group);
    }
  }
  return either;
}

PieceRecord fncAlternation(PatternScanRecord& parse);

// Reads the digits at parse.at into `value`; false when there are none or
// too many.
bool fncCount(PatternScanRecord& parse, long& value) {
  const std::size_t start = parse.at;
  value = 0;
  while (fncPeek(parse) >= '0' && fncPeek(parse) <= '9' && parse.at - start < 6) {
    value = value * 10 + (fncPeek(parse) - '0');
    ++parse.at;
  }
  return parse.at > start && !(fncPeek(parse) >= '0' && fncPeek(parse) <= '9');
}

// Reads {m}, {m,} or {m,n} after its brace into [least, most].
bool fncCountedRepeat(PatternScanRecord& parse, long& least, long& most) {
  if (!fncCount(parse, least)) return false;
  most = least;
  if (fncPeek(parse) == ',') {
    ++parse.at;
    most = -1;
    if (fncPeek(parse) != '}' && (!fncCount(parse, most) || most < least)) return false;
  }
  if (fncPeek(parse) != '}') return false;
  ++parse.at;
  return true;
}

bool fncRepeatNext(const PatternScanRecord& parse) {
  const char c = fncPeek(parse);
  return c == '*' || c == '+' || c == '?' || c == '{';
}

// Reads a repeat after an atom, if there is one, into [least, most] (most < 0:
// no bound); false when there is none. A malformed one fails the parse.
bool fncRepeat(PatternScanRecord& parse, long& least, long& most) {
  if (!fncRepeatNext(parse)) return false;
  const char c = fncPeek(parse);
  ++parse.at;
  if (c == '{') {
    if (!fncCountedRepeat(parse, least, most)) parse.failed = true;
  } else {
    least = c == '+' ? 1 : 0;
    most = c == '?' ? 1 : -1;
  }
  // A lazy repeat matches the same texts; a possessive one, or a second
  // repeat, is left to the matcher.
  if (fncPeek(parse) == '?') ++parse.at;
  if (fncRepeatNext(parse)) parse.failed = true;
  return true;
}

// Appends what `atom` repeated [least, most] times matches: the copies it
// must make, then a gap for those it may make.
void fncAppendRepeat(const PieceRecord& atom, long least, long most, std::vector<PieceRecord>& sequence) {
  if (least == 0 && most == 1 && atom.exact && atom.texts.size() < kMostTexts) {
    PieceRecord optional = atom;
    fncAddUnique(optional.texts, "");
    sequence.push_back(std::move(optional));
    return;
  }
  const long copies = atom.exact ? std::min(least, kMostCopies) : std::min(least, 1L);
  for (long k = 0; k < copies; ++k) sequence.push_back(atom);
  if (most != least || copies < least) sequence.push_back(fncGapPiece());
}

// The bytes of the UTF-8 character at parse.at; fails the parse on a byte
// that starts none.
std::string fncCharacter(PatternScanRecord& parse) {
  const auto lead = static_cast<unsigned char>(fncPeek(parse));
  std::size_t bytes = 0;
  if (lead < 0x80) {
    bytes = 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    bytes = 2;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    bytes = 3;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    bytes = 4;
  }
  bool whole = bytes != 0 && parse.at + bytes <= parse.pattern.size();
  for (std::size_t k = 1; whole && k < bytes; ++k) {
    whole = (static_cast<unsigned char>(parse.pattern[parse.at + k]) & 0xC0) == 0x80;
  }
  if (!whole) {
    parse.failed = true;
    return {};
  }
  std::string character = parse.pattern.substr(parse.at, bytes);
  parse.at += bytes;
  return character;
}

// Reads a class such as [a-z], [^\]x] or [wｗ]: one character. A class of a
// few plain members, without ranges or escapes of a kind, matches exactly one
// of them, and is taken as their alternation; any other is a gap. Only plain
// members, ranges and the escapes above are read; a nested bracket
// ([:alpha:] and the like) or a leading ] fails the parse.
PieceRecord fncClass(PatternScanRecord& parse) {
  ++parse.at;
  bool members = true;  // plain members only, so far
  if (fncPeek(parse) == '^') {
    members = false;
    ++parse.at;
  }
  PieceRecord piece{true, {}, {}};
  if (fncPeek(parse) == ']') parse.failed = true;
  while (!parse.failed && !fncAtEnd(parse)) {
    const char c = fncPeek(parse);
    if (c == ']') {
      ++parse.at;
      if (members && piece.texts.size() <= kMostTexts) return piece;
      return fncGapPiece();
    }
    if (c == '[') break;
    if (c == '-') {
      members = false;
      ++parse.at;
    } else if (c == '\\') {
      const char escaped = parse.at + 1 < parse.pattern.size() ? parse.pattern[parse.at + 1] : '\0';
      parse.at += 2;
      if (escaped != '\0' && (kEscapedSelf.find(escaped) != std::string_view::npos || escaped == '-')) {
        fncAddUnique(piece.texts, std::string(1, escaped));
      } else if (escaped != '\0' && kEscapedKinds.find(escaped) != std::string_view::npos) {
        members = false;
      } else {
        break;
      }
    } else {
      fncAddUnique(piece.texts, fncCharacter(parse));
    }
  }
  parse.failed = true;
  return fncGapPiece();
}

// Reads one atom; `repeatable` tells whether a repeat may follow it.
PieceRecord fncAtom(PatternScanRecord& parse, bool& repeatable) {
  repeatable = true;
  const char c = fncPeek(parse);
  switch (c) {
    case '(': {
      ++parse.at;
      if (fncPeek(parse) == '?') {
        if (parse.at + 1 >= parse.pattern.size() || parse.pattern[parse.at + 1] != ':') break;
        parse.at += 2;
      }
      if (++parse.depth > kDeepest) break;
      PieceRecord group = fncAlternation(parse);
      --parse.depth;
      if (fncPeek(parse) != ')') break;
      ++parse.at;
      return group;
    }
    case '[':
      return fncClass(parse);
    case '.':
      ++parse.at;
      return fncGapPiece();
    case '^':
    case '$':
      ++parse.at;
      repeatable = false;
      return fncExactPiece("");
    case '\\': {
      const char escaped = parse.at + 1 < parse.pattern.size() ? parse.pattern[parse.at + 1] : '\0';
      parse.at += 2;
      if (escaped != '\0' && kEscapedSelf.find(escaped) != std::string_view::npos) {
        return fncExactPiece(std::string(1, escaped));
      }
      if (escaped != '\0' && kEscapedKinds.find(escaped) != std::string_view::npos) return fncGapPiece();
      break;
    }
    case '*':
    case '+':
    case '?':
    case '{':
    case ']':
    case '}':
      break;
    default:
      return fncExactPiece(fncCharacter(parse));
  }
  parse.failed = true;
  return fncGapPiece();
}

// Reads the atoms up to the next | or ) at this level.
PieceRecord fncSequenceAt(PatternScanRecord& parse) {
  std::vector<PieceRecord> sequence;
  while (!parse.failed && !fncAtEnd(parse) && fncPeek(parse) != '|' && fncPeek(parse) != ')') {
    bool repeatable = true;
    const PieceRecord atom = fncAtom(parse, repeatable);
    long least = 1;
    long most = 1;
    if (parse.failed) break;
    if (!repeatable) {
      if (fncRepeatNext(parse)) parse.failed = true;
      sequence.push_back(atom);
    } else if (fncRepeat(parse, least, most)) {
      fncAppendRepeat(atom, least, most, sequence);
    } else {
      sequence.push_back(atom);
    }
  }
  return fncSequence(sequence);
}

PieceRecord fncAlternation(PatternScanRecord& parse) {
  PieceRecord piece = fncSequenceAt(parse);
  while (!parse.failed && fncPeek(parse) == '|') {
    ++parse.at;
    piece = fncEither(piece, fncSequenceAt(parse));
  }
  return piece;
}

}  // namespace

ByteSetRecord fncByteSet(std::string_view text) {
  ByteSetRecord set;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    set.bits[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  }
  return set;
}

LiteralNeedRecord fncLiteralNeed(const std::string& pattern) {
  PatternScanRecord parse{pattern};
  const PieceRecord whole = fncAlternation(parse);
  LiteralNeedRecord need;
  // A ) left over closes no group: the matcher refuses such a pattern.
  if (parse.failed || !fncAtEnd(parse)) return need;
  for (const GroupTexts& texts : fncNeedOf(whole)) {
    std::vector<LiteralRecord> group;
    for (const std::string& text : texts) group.push_back(LiteralRecord{text, fncByteSet(text)});
    need.groups.push_back(std::move(group));
  }
  return need;
}

ByteSetRecord fncNeedBytes(const LiteralNeedRecord& need) {
  ByteSetRecord all;
  for (const std::vector<LiteralRecord>& group : need.groups) {
    // A byte of the group is one that each of its literals holds.
    ByteSetRecord common = group.front().bytes;
    for (const LiteralRecord& literal : group) {
      for (int k = 0; k < 4; ++k) common.bits[k] &= literal.bytes.bits[k];
    }
    for (int k = 0; k < 4; ++k) all.bits[k] |= common.bits[k];
  }
  return all;
}

bool fncNeedMet(const LiteralNeedRecord& need, std::string_view text, const ByteSetRecord& textBytes) {
  for (const std::vector<LiteralRecord>& group : need.groups) {
    const bool met = std::any_of(group.begin(), group.end(), [&](const LiteralRecord& literal) {
      return fncHoldsAll(textBytes, literal.bytes) && text.find(literal.text) != std::string_view::npos;
    });
    if (!met) return false;
  }
  return true;
}
