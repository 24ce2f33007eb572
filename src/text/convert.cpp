// fncConvert over iconv. One converter per encoding pair is kept open for the
// process (opening one per call costs more than most conversions); it is
// reset before each use, so no call sees the state of another.
#include "text/convert.h"

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ConverterRecord {
  std::string from;
  std::string to;
  iconv_t cd;
};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The open converter for the pair, or kNoConverter when iconv lacks it (that
// answer is kept too, so an unknown name is not looked up again).
iconv_t fncConverterFor(const char* from, const char* to) {
  static std::vector<ConverterRecord> open;
  for (const ConverterRecord& converter : open) {
    if (converter.from == from && converter.to == to) return converter.cd;
  }
  open.push_back({from, to, iconv_open(to, from)});
  return open.back().cd;
}

}  // namespace

void fncConvert(const char* source, char* destination, int capacity, const char* from,
                const char* to) {
  if (destination == nullptr || capacity < 1) return;
  destination[0] = '\0';
  if (source == nullptr) return;
  iconv_t cd = fncConverterFor(from, to);
  if (cd == kNoConverter) return;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  char* in = const_cast<char*>(source);
  std::size_t inLeft = std::strlen(source);
  char* out = destination;
  std::size_t outLeft = static_cast<std::size_t>(capacity) - 1;
  // iconv stops by itself at the first character that does not fit, is
  // invalid or incomplete, or has no form in the target; all of these end the
  // copy, so its result needs no further look.
  iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv(cd, nullptr, nullptr, &out, &outLeft);
  *out = '\0';
}
