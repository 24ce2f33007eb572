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
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "reader/literals.h"
#include "store/store.h"
#include "text/capacity.h"
#include "text/convert.h"

// A comment is searched as UTF-32 code points in a vector, a random-access
// range the matcher can measure: over UTF-8 it would walk a bidirectional
// iterator and get one fixed step bound (about 1.5 s) whatever the length,
// so ten thousand short hostile comments would take hours.
using CommentIterator = std::vector<UChar32>::const_iterator;
static_assert(std::is_same_v<UChar32, std::int32_t>, "a parse's decoding room holds UChar32 code points");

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

// The matcher passes its blocks of backtracking states from one search to
// the next through a cache in the compiled library, whose atomics
// ThreadSanitizer cannot see: a block that one parse's search gave back and
// another's took would pass for memory the two share. Under it the searches
// take turns; elsewhere a search takes no lock.
#ifdef __SANITIZE_THREAD__
std::mutex searchTurns;
struct SearchTurnRecord {
  std::lock_guard<std::mutex> guard{searchTurns};
};
#else
struct SearchTurnRecord {};
#endif

const char* const kInvalidPattern = "ERR: ngcomment の正規表現が不正です: %s\n";
const char* const kInvalidId = "ERR: ngid の値が不正です: %s\n";
const char* const kSearchFailed = "ngcomment %s: a comment could not be searched (no %d): %s";

// The characters that give a Perl-syntax pattern a meaning other than its
// own text. A pattern without any of them matches exactly where its text
// occurs, so it is searched for as bytes: a UTF-8 text occurs in another
// UTF-8 text as bytes exactly where it occurs as characters.
const char* const kPatternSyntax = ".^$|?*+()[]{}\\";

struct PatternRecord {
  const std::string* entry;                   // as given on the command line, in preparedPatterns
  std::unique_ptr<boost::u32regex> compiled;  // null when plain or invalid
  bool invalid = false;                       // refused by the compiler
  bool plain = false;                         // no syntax: searched for as bytes
  // Met by every comment the entry matches; for a plain entry, exactly by those.
  LiteralNeedRecord need;
};

// The ids in UTF-8, and a set over them: a chat is looked up once, however
// many ids there are.
std::vector<std::string> ngidUtf8;
std::unordered_set<std::string_view> ngidSet;
std::vector<PatternRecord> patterns;
// The bytes each pattern's literals need, side by side, so that the usual
// comment, which holds no entry's literals, is passed over by a scan of one
// small array rather than a walk through every pattern's groups. An invalid
// pattern needs none: every comment that reaches it must report it.
std::vector<ByteSetRecord> screens;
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

// Compiles a pattern with syntax from its UTF-8 form. One the compiler
// refuses is only marked: it is reported by each step that reaches it, not
// before, and a step that never reaches it does not fail.
//
// The compiler's reading of a class reads one character past the end of the
// pattern when the pattern ends in a backslash inside an open class ("[a\\"):
// the library's own conversion from UTF-8 gives it a buffer of the exact
// size, so the pattern is converted here, into one with a NUL after it.
void fncCompile(PatternRecord& pattern, const std::string& utf8) {
  using Decoder = boost::u8_to_u32_iterator<std::string::const_iterator, UChar32>;
  std::vector<UChar32> codePoints(Decoder(utf8.begin(), utf8.begin(), utf8.end()),
                                  Decoder(utf8.end(), utf8.begin(), utf8.end()));
  const std::size_t length = codePoints.size();
  codePoints.push_back(0);
  // Constant pointers, or the constructor for any iterators copies them into
  // a buffer of the exact size again.
  const UChar32* const first = codePoints.data();
  try {
    pattern.compiled = std::make_unique<boost::u32regex>(first, first + length, boost::regex_constants::perl);
  } catch (const boost::regex_error&) {
    pattern.invalid = true;
  }
}

// Reports and raises an invalid pattern, every time a comment reaches it.
void fncRefuseInvalid(const PatternRecord& pattern) {
  if (pattern.invalid) fncDbError(fncConsoleFormat(kInvalidPattern, pattern.entry->c_str()).c_str(), kReportAndRaise);
}

// True when the pattern numbered `index` is found in the comment decoded in
// `scan`. A search the engine cannot finish (too many steps, or no memory
// left for its backtracking) leaves the comment to the next entries, and is
// told once per scan.
bool fncSearch(std::size_t index, FilterScanRecord& scan, int no) {
  const PatternRecord& pattern = patterns[index];
  [[maybe_unused]] const SearchTurnRecord turn;
  try {
    return boost::u32regex_search(scan.codePoints.cbegin(), scan.codePoints.cend(), *pattern.compiled);
  } catch (const std::exception& error) {
    if (scan.searchFailed.size() < patterns.size()) scan.searchFailed.resize(patterns.size());
    if (!scan.searchFailed[index]) fncConsoleWarn(kSearchFailed, pattern.entry->c_str(), no, error.what());
    scan.searchFailed[index] = true;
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
  // builds the id set and compiles each pattern once. What a step reports (a
  // failed search) is its own parse's; an invalid pattern stays marked, so
  // each step that reaches it still reports it.
  if (ngid == preparedIds && ngcomment == preparedPatterns && preparedEncoding == fncConsoleEncoding()) return;
  // Taken as prepared only once all is made: a failure on the way leaves
  // the next call to start again (the encoding is never empty).
  preparedEncoding.clear();
  ngidSet.clear();
  ngidUtf8.clear();
  for (const std::string& entry : ngid) ngidUtf8.push_back(fncToUtf8(entry, kShortText));
  ngidSet.insert(ngidUtf8.begin(), ngidUtf8.end());
  preparedPatterns = ngcomment;
  patterns.clear();
  screens.clear();
  for (const std::string& entry : preparedPatterns) {
    PatternRecord pattern{&entry, nullptr, false, false, {}};
    // Tested in UTF-8: the second byte of a CP932 character may be a backslash.
    std::string utf8 = fncToUtf8(entry, kLongText);
    pattern.plain = utf8.find_first_of(kPatternSyntax) == std::string::npos;
    if (pattern.plain) {
      const ByteSetRecord bytes = fncByteSet(utf8);
      pattern.need.groups = {{LiteralRecord{std::move(utf8), bytes}}};
    } else {
      fncCompile(pattern, utf8);
      pattern.need = fncLiteralNeed(utf8);
    }
    screens.push_back(pattern.invalid ? ByteSetRecord{} : fncNeedBytes(pattern.need));
    patterns.push_back(std::move(pattern));
  }
  preparedIds = ngid;
  preparedEncoding = fncConsoleEncoding();
}

bool fncHasNgId() { return !ngidUtf8.empty(); }

bool fncHasNgComment() { return !patterns.empty(); }

bool fncNgIdTest(const char* userId) { return ngidSet.count(userId) != 0; }

bool fncNgCommentTest(const char* comment, int no, FilterScanRecord& scan) {
  // Decoded once for all the expressions, when the first whose literals the
  // comment holds is reached (most comments hold none of them); the reader
  // hands over well-formed UTF-8 only. The parse's own room keeps the
  // decoding free of allocations.
  using Decoder = boost::u8_to_u32_iterator<const char*, UChar32>;
  const std::string_view text(comment);
  const ByteSetRecord textBytes = fncByteSet(text);
  bool decoded = false;
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    if (!fncHoldsAll(textBytes, screens[index])) continue;
    const PatternRecord& pattern = patterns[index];
    // Before its literals are looked for: an invalid pattern fails every
    // step that reaches it, whatever the comment holds.
    fncRefuseInvalid(pattern);
    const bool possible = fncNeedMet(pattern.need, text, textBytes);
    if (pattern.plain) {
      if (possible) return true;
      continue;
    }
    if (!possible) continue;
    if (!decoded) {
      const char* const end = comment + text.size();
      scan.codePoints.assign(Decoder(comment, comment, end), Decoder(end, comment, end));
      decoded = true;
    }
    if (fncSearch(index, scan, no)) return true;
  }
  return false;
}
