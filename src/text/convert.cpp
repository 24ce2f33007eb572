// fncConvert over iconv. One converter per encoding pair is kept open for the
// process (opening one per call costs more than most conversions); it is
// reset before each use, so no call sees the state of another. UTF-8 to
// UTF-8, the bounded copy of every text read or written, needs no converter.
#include "text/convert.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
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
// The list is never destroyed: the converters are meant to live until the
// process ends, and a list freed at exit would leave them unreachable (a
// leak to the leak checker) and would break a conversion made late at exit.
// The kept converters serve one conversion at a time: reading and writing
// run on threads of their own, and a converter holds the state of the text
// it is converting.
std::mutex& fncConverterLock() {
  static std::mutex& lock = *new std::mutex();
  return lock;
}

iconv_t fncConverterFor(const char* from, const char* to) {
  static std::vector<ConverterRecord>& open = *new std::vector<ConverterRecord>();
  for (const ConverterRecord& converter : open) {
    if (converter.from == from && converter.to == to) return converter.cd;
  }
  open.push_back({from, to, iconv_open(to, from)});
  return open.back().cd;
}

// The length of the well-formed UTF-8 character at `p`, 0 when there is
// none: no overlong form, no surrogate, nothing above U+10FFFF. The text's
// NUL fails every continuation test, so nothing past it is read. Where there
// is none, `stray` (when given) gets the bytes that begin one but cannot
// end it, at least one: the stretch that Unicode replaces by one U+FFFD.
inline std::size_t fncUtf8CharLength(const unsigned char* p, std::size_t* stray = nullptr) {
  if (stray != nullptr) *stray = 1;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) {
      if (stray != nullptr) *stray = i;
      return 0;
    }
  }
  return n;
}

// The bytes of the longest well-formed UTF-8 prefix of `text` that is made
// of whole characters and fits in `room`. The C library's decoder lets code
// points above U+10FFFF through, which no XML reader accepts, so the iconv
// road takes this prefix too: a merged file holding one would not parse.
std::size_t fncUtf8Prefix(const char* text, std::size_t room) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Runs of ASCII, most of every text, are passed eight bytes at a time, but
  // only within the bytes before the NUL (strnlen reads no further than the
  // text and its end).
  const std::size_t ascii = strnlen(text, room);
  std::size_t at = 0;
  for (;;) {
    while (ascii - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += 8;
    }
    if (p[at] == 0) return at;
    const std::size_t n = p[at] < 0x80 ? 1 : fncUtf8CharLength(p + at);
    if (n == 0 || n > room - at) return at;
    at += n;
  }
}

// True for the name "UTF-8" written in any case. Asked twice by every
// conversion, so it is spelled out instead of a library comparison.
bool fncIsUtf8(const char* name) {
  return (name[0] == 'U' || name[0] == 'u') && (name[1] == 'T' || name[1] == 't') &&
         (name[2] == 'F' || name[2] == 'f') && name[3] == '-' && name[4] == '8' && name[5] == '\0';
}

}  // namespace

std::string fncUtf8Replaced(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::string valid;
  while (*p != 0) {
    std::size_t stray = 0;
    const std::size_t n = fncUtf8CharLength(p, &stray);
    if (n == 0) {
      valid.append("\xEF\xBF\xBD");
      p += stray;
    } else {
      valid.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return valid;
}

std::size_t fncCopyUtf8(const char* text, std::size_t length, char* destination, int capacity) {
  if (capacity < 1) return 0;
  std::size_t copied = length;
  const std::size_t room = static_cast<std::size_t>(capacity) - 1;
  if (copied > room) {
    // The cut goes back to the lead byte of the character that does not fit.
    copied = room;
    while (copied > 0 && (static_cast<unsigned char>(text[copied]) & 0xC0) == 0x80) --copied;
  }
  std::memcpy(destination, text, copied);
  destination[copied] = '\0';
  return copied;
}

void fncConvert(const char* source, char* destination, int capacity, const char* from,
                const char* to) {
  if (destination == nullptr || capacity < 1) return;
  destination[0] = '\0';
  if (source == nullptr) return;
  // UTF-8 to UTF-8, the bounded copy of every text read or written (several
  // per comment), is the well-formed prefix that fits: no converter needed.
  if (fncIsUtf8(from) && fncIsUtf8(to)) {
    const std::size_t length = fncUtf8Prefix(source, static_cast<std::size_t>(capacity) - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    return;
  }
  const std::lock_guard<std::mutex> guard(fncConverterLock());
  iconv_t cd = fncConverterFor(from, to);
  if (cd == kNoConverter) return;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  char* in = const_cast<char*>(source);
  std::size_t inLeft = fncIsUtf8(from) ? fncUtf8Prefix(source, static_cast<std::size_t>(-1))
                                        : std::strlen(source);
  char* out = destination;
  std::size_t outLeft = static_cast<std::size_t>(capacity) - 1;
  // iconv stops by itself at the first character that does not fit, is
  // invalid or incomplete, or has no form in the target; all of these end the
  // copy, so its result needs no further look.
  iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv(cd, nullptr, nullptr, &out, &outLeft);
  *out = '\0';
}

bool fncIsText(const char* text, const char* encoding) {
  const std::size_t length = std::strlen(text);
  if (fncIsUtf8(encoding)) return fncUtf8Prefix(text, length) == length;
  const std::lock_guard<std::mutex> guard(fncConverterLock());
  iconv_t cd = fncConverterFor(encoding, "UTF-8");
  if (cd == kNoConverter) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text);
  std::size_t inLeft = length;
  // The converted bytes are not wanted, only whether the input is used up:
  // a full chunk (E2BIG) is emptied and the walk goes on.
  char chunk[256];
  for (;;) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) return inLeft == 0;
    if (errno != E2BIG) return false;
  }
}
