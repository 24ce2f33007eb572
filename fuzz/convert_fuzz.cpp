// Arbitrary bytes through the bounded re-encoding, for each pair of the
// encodings the tool uses. The first byte picks the pair, the second the
// capacity, the rest (up to a NUL) is the text. The result must end in a NUL
// within the capacity, be whole in the target encoding, and a UTF-8 copy must
// be the longest whole-character prefix of the text that fits.
#include <iconv.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "text/convert.h"

namespace {

struct PairRecord {
  const char* from;
  const char* to;
};

const PairRecord kPairs[] = {
    {"UTF-8", "UTF-8"}, {"UTF-8", "CP932"}, {"CP932", "CP932"}, {"CP932", "UTF-8"}};

// The length of the well-formed UTF-8 character at `at`, 0 when there is
// none. ICU's reading is the reference: it knows no overlong forms, no
// surrogates and nothing above U+10FFFF.
std::size_t fncUtf8Length(const std::string& text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(p, i, static_cast<std::int32_t>(text.size()), c);
  return c < 0 ? 0 : static_cast<std::size_t>(i) - at;
}

bool fncIsUtf8(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = fncUtf8Length(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// True when the whole of `text` decodes as CP932.
bool fncIsCp932(const std::string& text) {
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) fncFuzzFail("no CP932 converter");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(text.size() * 4 + 4);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outAt = out.data();
  std::size_t outLeft = out.size();
  return iconv(cd, &in, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
}

// A UTF-8 copy keeps every whole character that fits: it is a prefix of the
// source, and the character after it is broken or would not have fitted.
void fncCheckCopy(const std::string& source, const std::string& copy, int capacity) {
  if (source.compare(0, copy.size(), copy) != 0) fncFuzzFail("the copy is not a prefix of the text");
  if (copy.size() == source.size()) return;
  const std::size_t n = fncUtf8Length(source, copy.size());
  if (n > 0 && copy.size() + n <= static_cast<std::size_t>(capacity) - 1) {
    fncFuzzFail("the copy stopped before a whole character that fits");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fncFuzzQuiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const PairRecord& pair = kPairs[data[0] & 3];
  const int capacity = 1 + data[1];
  const std::string raw(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string source = raw.substr(0, raw.find('\0'));

  // Exactly `capacity` bytes on the heap, so that a write past the end is a
  // sanitizer report; filled so that a missing NUL shows.
  std::vector<char> destination(static_cast<std::size_t>(capacity), 'Z');
  fncConvert(source.c_str(), destination.data(), capacity, pair.from, pair.to);
  const void* end = std::memchr(destination.data(), '\0', destination.size());
  if (end == nullptr) fncFuzzFail("no NUL within the capacity");
  const std::string result(destination.data());

  if (std::strcmp(pair.to, "UTF-8") == 0 && !fncIsUtf8(result)) fncFuzzFail("not valid UTF-8");
  if (std::strcmp(pair.to, "CP932") == 0 && !fncIsCp932(result)) fncFuzzFail("not whole CP932");
  if (std::strcmp(pair.from, "UTF-8") == 0 && std::strcmp(pair.to, "UTF-8") == 0) {
    fncCheckCopy(source, result, capacity);
  }
  return 0;
}
