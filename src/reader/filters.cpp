// The filters compare characters, not bytes of the console encoding: entries
// are converted once to UTF-8, and patterns are Perl-syntax expressions over
// Unicode characters (Boost.Regex with ICU), so a double-byte character of a
// pattern can never match half of one in a comment.
#include "reader/filters.h"

// The matcher keeps its backtracking states in blocks on the heap and gives
// up after a fixed number of them (4 MiB). That number counts every block
// taken during a whole search, those already given back included, so an
// ordinary pattern such as (a|b)*c ran out over a comment of a thousand
// characters. The count is read only by the matcher templates, which the
// u32regex searches instantiate here and nowhere else (the compiled library
// holds none for the iterator type searched here, and no other file of the
// tool includes the ICU header), so raising it for this file alone is safe.
// Memory stays bounded by the deepest single attempt, which grows with the
// comment's length; the bound on steps below ends a runaway search. The block
// size is left alone: the compiled library hands the blocks out.
#ifdef BOOST_REGEX_CONFIG_HPP
#error "the matcher's limits must be set before any Boost.Regex header"
#endif
#define BOOST_REGEX_MAX_BLOCKS 4294967295u
#include <boost/regex/icu.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "store/store.h"
#include "text/capacity.h"
#include "text/convert.h"

// A comment is searched as UTF-32 code points in a vector, a random-access
// range the matcher can measure: over UTF-8 it would walk a bidirectional
// iterator and get one fixed step bound (about 1.5 s) whatever the length,
// so ten thousand short hostile comments would take hours.
using CommentIterator = std::vector<UChar32>::const_iterator;

// The steps a search may take before the matcher gives up. The library's own
// bound for a measured range is about n * n steps for n characters, but a
// pattern whose search is quadratic in the text, such as (w|ｗ)+$ or (a|b)*c
// over a run it cannot match, takes nearly four steps for every pair of
// characters, so it could not finish beyond a few hundred. Here the bound is
// four steps a pair (or the library's allowance for long patterns, n steps
// for each pair of pattern characters), so such a search finishes over
// kQuadraticCharacters characters; beyond that the bound stops growing, so a
// search over the longest comment costs no more than that one (a few
// seconds). A short comment's search that cannot finish gives up within
// milliseconds.
constexpr std::ptrdiff_t kStepsPerPair = 4;
constexpr std::ptrdiff_t kQuadraticCharacters = 8000;
constexpr std::ptrdiff_t kBaseSteps = 100000;
constexpr std::ptrdiff_t kMostSteps = kStepsPerPair * kQuadraticCharacters * kQuadraticCharacters + kBaseSteps;

namespace boost {
namespace BOOST_REGEX_DETAIL_NS {

// The matcher asks this member for its bound once per search; it is
// specialised for the one iterator type searched here, so every other use of
// the library keeps its own bound.
template <>
void perl_matcher<CommentIterator, std::allocator<sub_match<CommentIterator>>,
                  icu_regex_traits>::estimate_max_state_count(std::random_access_iterator_tag*) {
  const std::ptrdiff_t characters = last - base;
  if (characters >= kQuadraticCharacters) {
    max_state_count = kMostSteps;
    return;
  }
  // No product can overflow: the comment is shorter than kQuadraticCharacters
  // and a pattern fits in a long text.
  const auto patternCharacters = static_cast<std::ptrdiff_t>(re.size());
  const std::ptrdiff_t steps =
      std::max(kStepsPerPair * characters * characters, characters * patternCharacters * patternCharacters);
  max_state_count = std::min(steps + kBaseSteps, kMostSteps);
}

}  // namespace BOOST_REGEX_DETAIL_NS
}  // namespace boost

namespace {

const char* const kInvalidPattern = "ERR: ngcomment の正規表現が不正です: %s\n";
const char* const kInvalidId = "ERR: ngid の値が不正です: %s\n";
const char* const kSearchFailed = "ngcomment %s: a comment could not be searched (no %d): %s";

// The characters that give a Perl-syntax pattern a meaning other than its
// own text. A pattern without any of them matches exactly where its text
// occurs, so it is searched for as bytes: a UTF-8 text occurs in another
// UTF-8 text as bytes exactly where it occurs as characters.
const char* const kPatternSyntax = ".^$|?*+()[]{}\\";

// The byte values a text holds, a bit each. A text can hold a plain entry
// only if it holds every byte of it: that test takes a few instructions and
// passes over most entries for most comments without a search.
struct ByteSetRecord {
  std::uint64_t bits[4] = {};
};

ByteSetRecord fncByteSet(std::string_view text) {
  ByteSetRecord set;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    set.bits[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  }
  return set;
}

bool fncHoldsAll(const ByteSetRecord& text, const ByteSetRecord& entry) {
  return ((entry.bits[0] & ~text.bits[0]) | (entry.bits[1] & ~text.bits[1]) | (entry.bits[2] & ~text.bits[2]) |
          (entry.bits[3] & ~text.bits[3])) == 0;
}

struct PatternRecord {
  const std::string* entry;                   // as given on the command line
  std::unique_ptr<boost::u32regex> compiled;  // null until first reached
  bool searchFailed = false;                  // reported in this step
  bool plain = false;                         // no syntax: searched for as bytes
  std::string utf8;                           // the entry in UTF-8, when plain
  ByteSetRecord bytes;                        // of utf8
};

// The ids in UTF-8, and a set over them: a chat is looked up once, however
// many ids there are.
std::vector<std::string> ngidUtf8;
std::unordered_set<std::string_view> ngidSet;
std::vector<PatternRecord> patterns;
// What the three above were made from: the lists as given, and the console
// encoding they were converted from.
std::vector<std::string> preparedIds;
std::vector<std::string> preparedPatterns;
std::string preparedEncoding;

std::string fncToUtf8(const std::string& entry, int capacity) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  fncConvert(entry.c_str(), buffer.data(), capacity, fncConsoleEncoding(), "UTF-8");
  return buffer.data();
}

// The compiled form of `pattern`; compiled at the first call of a step. An
// invalid one is reported and raised every time it is reached.
const boost::u32regex& fncCompiled(PatternRecord& pattern) {
  if (!pattern.compiled) {
    const std::string utf8 = fncToUtf8(*pattern.entry, kLongText);
    try {
      pattern.compiled = std::make_unique<boost::u32regex>(
          boost::make_u32regex(utf8.c_str(), boost::regex_constants::perl));
    } catch (const boost::regex_error&) {
      fncDbError(fncConsoleFormat(kInvalidPattern, pattern.entry->c_str()).c_str(), kReportAndRaise);
    }
  }
  return *pattern.compiled;
}

// True when `pattern` is found in `comment`. A search the engine cannot
// finish (too many steps, or no memory left for its backtracking) leaves the
// comment to the next entries, and is told once per step.
bool fncSearch(PatternRecord& pattern, const std::vector<UChar32>& comment, int no) {
  const boost::u32regex& compiled = fncCompiled(pattern);
  try {
    return boost::u32regex_search(comment.cbegin(), comment.cend(), compiled);
  } catch (const std::exception& error) {
    if (!pattern.searchFailed) fncConsoleWarn(kSearchFailed, pattern.entry->c_str(), no, error.what());
    pattern.searchFailed = true;
    return false;
  }
}

// True when `entry` is text in the console encoding and its UTF-8 form fits
// in `capacity` bytes with its NUL: a longer one would be cut, and a cut
// pattern such as x...x| rejects every comment. The conversion is given room
// for one more character (four bytes at most) than fits, so a cut shows.
bool fncUsable(const std::string& entry, int capacity) {
  // A NUL byte, which only a list file can give, would cut the entry too.
  if (entry.find('\0') != std::string::npos) return false;
  if (!fncIsText(entry.c_str(), fncConsoleEncoding())) return false;
  return fncToUtf8(entry, capacity + 4).size() < static_cast<std::size_t>(capacity);
}

// True, after printing `message` with it, when an entry of `list` is not
// usable within `capacity`.
bool fncRefused(const std::vector<std::string>& list, int capacity, const char* message) {
  for (const std::string& entry : list) {
    if (!fncUsable(entry, capacity)) {
      fncConsolePrint(message, entry.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

bool fncFilterEntriesRefused(const std::vector<std::string>& ngid,
                             const std::vector<std::string>& ngcomment) {
  return fncRefused(ngid, kShortText, kInvalidId) || fncRefused(ngcomment, kLongText, kInvalidPattern);
}

void fncFiltersPrepare(const std::vector<std::string>& ngid, const std::vector<std::string>& ngcomment) {
  // Every step of a run takes the same lists: a run over hundreds of inputs
  // builds the id set and compiles each pattern once. What a step reports
  // (a failed search) starts anew; an invalid pattern stays uncompiled, so
  // each step that reaches it still reports it.
  if (ngid == preparedIds && ngcomment == preparedPatterns && preparedEncoding == fncConsoleEncoding()) {
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      patterns[k].entry = &ngcomment[k];
      patterns[k].searchFailed = false;
    }
    return;
  }
  preparedIds = ngid;
  preparedPatterns = ngcomment;
  preparedEncoding = fncConsoleEncoding();
  ngidSet.clear();
  ngidUtf8.clear();
  for (const std::string& entry : ngid) ngidUtf8.push_back(fncToUtf8(entry, kShortText));
  ngidSet.insert(ngidUtf8.begin(), ngidUtf8.end());
  patterns.clear();
  for (const std::string& entry : ngcomment) {
    PatternRecord pattern{&entry, nullptr, false, false, fncToUtf8(entry, kLongText), {}};
    // Tested in UTF-8: the second byte of a CP932 character may be a backslash.
    pattern.plain = pattern.utf8.find_first_of(kPatternSyntax) == std::string::npos;
    if (!pattern.plain) pattern.utf8.clear();
    pattern.bytes = fncByteSet(pattern.utf8);
    patterns.push_back(std::move(pattern));
  }
}

bool fncHasNgId() { return !ngidUtf8.empty(); }

bool fncHasNgComment() { return !patterns.empty(); }

bool fncNgIdTest(const char* userId) { return ngidSet.count(userId) != 0; }

bool fncNgCommentTest(const char* comment, int no) {
  // Decoded once for all the expressions, when the first is reached; the
  // reader hands over well-formed UTF-8 only. The filters serve one parse at
  // a time (the patterns' state is as shared), so one buffer keeps the
  // decoding free of allocations.
  static std::vector<UChar32> codePoints;
  using Decoder = boost::u8_to_u32_iterator<const char*, UChar32>;
  const std::string_view text(comment);
  const ByteSetRecord textBytes = fncByteSet(text);
  bool decoded = false;
  for (PatternRecord& pattern : patterns) {
    if (pattern.plain) {
      if (fncHoldsAll(textBytes, pattern.bytes) && text.find(pattern.utf8) != std::string_view::npos) return true;
      continue;
    }
    if (!decoded) {
      const char* const end = comment + text.size();
      codePoints.assign(Decoder(comment, comment, end), Decoder(end, comment, end));
      decoded = true;
    }
    if (fncSearch(pattern, codePoints, no)) return true;
  }
  return false;
}
