// The filters compare characters, not bytes of the console encoding: entries
// are converted once to UTF-8, and patterns are Perl-syntax expressions over
// Unicode characters (Boost.Regex with ICU), so a double-byte character of a
// pattern can never match half of one in a comment.
#include "reader/filters.h"

#include <boost/regex/icu.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/run_settings.h"
#include "platform/console.h"
#include "store/records.h"
#include "store/store.h"
#include "text/convert.h"

namespace {

const int kIdCapacity = 2048;
const int kPatternCapacity = 65535;
const char* const kInvalidPattern = "ERR: ngcomment の正規表現が不正です: %s\n";

struct PatternRecord {
  const std::string* entry;              // as given on the command line
  std::unique_ptr<boost::u32regex> compiled;  // null until first reached
};

std::vector<std::string> ngidUtf8;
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
    const std::string utf8 = fncToUtf8(*pattern.entry, kPatternCapacity);
    try {
      pattern.compiled = std::make_unique<boost::u32regex>(
          boost::make_u32regex(utf8.c_str(), boost::regex_constants::perl));
    } catch (const boost::regex_error&) {
      fncDbError(fncConsoleFormat(kInvalidPattern, pattern.entry->c_str()).c_str(), 1);
    }
  }
  return *pattern.compiled;
}

}  // namespace

void fncFiltersPrepare() {
  ngidUtf8.clear();
  for (const std::string& entry : RunSettings.ngid) ngidUtf8.push_back(fncToUtf8(entry, kIdCapacity));
  patterns.clear();
  for (const std::string& entry : RunSettings.ngcomment) patterns.push_back({&entry, nullptr});
}

void fncNgIdTest(const char* userId) {
  for (const std::string& entry : ngidUtf8) {
    if (entry == userId) {
      Chat.ngflag = 1;
      return;
    }
  }
}

void fncNgCommentTest(const char* comment) {
  for (PatternRecord& pattern : patterns) {
    if (boost::u32regex_search(comment, fncCompiled(pattern))) {
      Chat.ngflag = 1;
      return;
    }
  }
}
