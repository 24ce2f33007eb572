// Arbitrary patterns and texts against the literals a pattern's matches are
// said to need: the bytes up to the first NUL are the pattern, the rest the
// text, both taken when they are short UTF-8 (the reader stores nothing
// else). A text the matcher matches must meet the pattern's condition, or a
// comment would be kept that the pattern rejects. The filters compile each
// pattern too, as a run does, so that the compiler's reading past its end
// would show.
#include <unicode/utf8.h>

#include <boost/regex/icu.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "reader/filters.h"
#include "reader/literals.h"
#include "support.h"

namespace {

bool fncIsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(p, i, length, c);
    if (c <= 0) return false;  // a malformed sequence, or a NUL
  }
  return true;
}

// The pattern compiled from UTF-32 with a NUL after it, as the filters do:
// the compiler may read one character past the end.
boost::u32regex fncCompiled(const std::string& pattern) {
  using Decoder = boost::u8_to_u32_iterator<std::string::const_iterator, UChar32>;
  std::vector<UChar32> codePoints(Decoder(pattern.begin(), pattern.begin(), pattern.end()),
                                  Decoder(pattern.end(), pattern.begin(), pattern.end()));
  const std::size_t length = codePoints.size();
  codePoints.push_back(0);
  const UChar32* const first = codePoints.data();
  return boost::u32regex(first, first + length, boost::regex_constants::perl);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The filters take their entries in the console's encoding.
  setenv("LC_ALL", "C.UTF-8", 1);
  fncFuzzQuiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string::npos) return 0;
  const std::string pattern = input.substr(0, split);
  const std::string text = input.substr(split + 1);
  if (!fncIsUtf8(pattern) || !fncIsUtf8(text)) return 0;
  // Short ones find the faults of the reading of the syntax; a long text
  // only slows the matcher down, whose hopeless searches give up late.
  if (pattern.size() > 256 || text.size() > 256) return 0;
  const std::vector<std::string> list = {pattern};
  fncFiltersPrepare({}, list);
  bool matches = false;
  try {
    matches = boost::u32regex_search(text, fncCompiled(pattern));
  } catch (const std::exception&) {
    return 0;  // refused, or a search the matcher gives up on
  }
  const LiteralNeedRecord need = fncLiteralNeed(pattern);
  if (matches && !fncNeedMet(need, text, fncByteSet(text))) fncFuzzFail("a matched text lacks the literals its pattern needs");
  return 0;
}
