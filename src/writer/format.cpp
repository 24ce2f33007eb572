// The escaping of the formatted rows. Most bytes of a comment stand for
// themselves, so runs of them are found several bytes at a time and
// copied whole; only the few that need it are replaced.
#include "writer/format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

// The escapes, by their number in the tables below; 0 is "none".
constexpr const char* kEscapes[] = {"", "&lt;", "&gt;", "&amp;", "&quot;", "&#13;", "&#9;", "&#10;"};
constexpr std::size_t kEscapeLengths[] = {0, 4, 4, 5, 6, 5, 4, 5};

// For each byte the number of its escape: attribute values escape tabs and
// line breaks as well, text content keeps them.
struct EscapeTablesRecord {
  unsigned char attribute[256] = {};
  unsigned char content[256] = {};
};

constexpr void fncMarkEscapes(unsigned char* table) {
  table[static_cast<unsigned char>('<')] = 1;
  table[static_cast<unsigned char>('>')] = 2;
  table[static_cast<unsigned char>('&')] = 3;
  table[static_cast<unsigned char>('"')] = 4;
  table[static_cast<unsigned char>('\r')] = 5;
}

constexpr EscapeTablesRecord fncEscapeTables() {
  EscapeTablesRecord tables;
  fncMarkEscapes(tables.attribute);
  fncMarkEscapes(tables.content);
  tables.attribute[static_cast<unsigned char>('\t')] = 6;
  tables.attribute[static_cast<unsigned char>('\n')] = 7;
  return tables;
}

constexpr EscapeTablesRecord kTables = fncEscapeTables();

constexpr bool fncEscapesBelow40(const unsigned char* table) {
  for (int byte = 0x40; byte < 256; ++byte) {
    if (table[byte] != 0) return false;
  }
  return true;
}
static_assert(fncEscapesBelow40(kTables.attribute) && fncEscapesBelow40(kTables.content),
              "the eight-byte pass skips only bytes from 0x40 up");

char* fncPutName(char* out, const char* name) {
  *out++ = ' ';
  const std::size_t length = std::strlen(name);
  std::memcpy(out, name, length);
  out += length;
  *out++ = '=';
  *out++ = '"';
  return out;
}

// True when none of the eight bytes at `at` lies below 0x40, where every
// byte that takes an escape lies: a byte's two high bits are looked at
// together, bit 6 moved onto bit 7.
bool fncNoneBelow40(const unsigned char* at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return ((word | (word << 1)) & kHighBits) == kHighBits;
}

}  // namespace

// Runs pass eight bytes at a time where none lies below 0x40 (letters and
// the bytes of characters beyond ASCII, most of every text), else four at a
// time by the table; one at a time only before an escape and at the end.
char* fncPutEscaped(char* out, const char* text, std::size_t length, bool attribute) {
  const unsigned char* table = attribute ? kTables.attribute : kTables.content;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = at + length;
  for (;;) {
    const unsigned char* run = at;
    for (;;) {
      while (end - at >= 8 && fncNoneBelow40(at)) at += 8;
      if (end - at < 4 || (table[at[0]] | table[at[1]] | table[at[2]] | table[at[3]]) != 0) break;
      at += 4;
    }
    while (at < end && table[*at] == 0) ++at;
    std::memcpy(out, run, static_cast<std::size_t>(at - run));
    out += at - run;
    if (at == end) return out;
    const unsigned char escape = table[*at++];
    std::memcpy(out, kEscapes[escape], kEscapeLengths[escape]);
    out += kEscapeLengths[escape];
  }
}

char* fncPutAttribute(char* out, const char* name, const char* value, std::size_t length) {
  out = fncPutEscaped(fncPutName(out, name), value, length, true);
  *out++ = '"';
  return out;
}

char* fncPutNumber(char* out, int value) { return std::to_chars(out, out + 11, value).ptr; }
