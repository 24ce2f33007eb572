// The filters compare characters, not bytes of the console encoding: entries
// are converted once to UTF-8, and patterns are Perl-syntax expressions over
// Unicode characters (Boost.Regex with ICU), so a double-byte character of a
// pattern can never match half of one in a comment.
#include "reader/filters.h"

#include <boost/regex/icu.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/console.h"
#include "store/store.h"
#include "text/capacity.h"
#include "text/convert.h"

namespace {

const char* const kInvalidPattern = "ERR: ngcomment の正規表現が不正です: %s\n";

struct PatternRecord {
  const std::string* entry;              // as given on the command line
  std::unique_ptr<boost::u32regex> compiled;  // null until first reached
};

// The ids in UTF-8, and a set over them: a chat is looked up once, however
// many ids there are.
std::vector<std::string> ngidUtf8;
std::unordered_set<std::string_view> ngidSet;
std::vector<PatternRecord> patterns;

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

}  // namespace

void fncFiltersPrepare(const std::vector<std::string>& ngid, const std::vector<std::string>& ngcomment) {
  ngidSet.clear();
  ngidUtf8.clear();
  for (const std::string& entry : ngid) ngidUtf8.push_back(fncToUtf8(entry, kShortText));
  ngidSet.insert(ngidUtf8.begin(), ngidUtf8.end());
  patterns.clear();
  for (const std::string& entry : ngcomment) patterns.push_back({&entry, nullptr});
}

bool fncHasNgId() { return !ngidUtf8.empty(); }

bool fncHasNgComment() { return !patterns.empty(); }

bool fncNgIdTest(const char* userId) { return ngidSet.count(userId) != 0; }

bool fncNgCommentTest(const char* comment) {
  for (PatternRecord& pattern : patterns) {
    if (boost::u32regex_search(comment, fncCompiled(pattern))) return true;
  }
  return false;
}
