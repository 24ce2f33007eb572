// The escaping of the formatted rows. Most bytes of a comment stand for
// themselves, so runs of them are found with one table look-up a byte and
// copied whole; only the few that need it are replaced.
#include "writer/format.h"

#include <charconv>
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

char* fncPutName(char* out, const char* name) {
  *out++ = ' ';
  const std::size_t length = std::strlen(name);
  std::memcpy(out, name, length);
  out += length;
  *out++ = '=';
  *out++ = '"';
  return out;
}

}  // namespace

char* fncPutEscaped(char* out, const char* text, std::size_t length, bool attribute) {
  const unsigned char* table = attribute ? kTables.attribute : kTables.content;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = at + length;
  for (;;) {
    const unsigned char* run = at;
    while (end - at >= 4 && (table[at[0]] | table[at[1]] | table[at[2]] | table[at[3]]) == 0) at += 4;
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

char* fncPutAttribute(char* out, const char* name, int value) {
  out = fncPutName(out, name);
  out = std::to_chars(out, out + 16, value).ptr;
  *out++ = '"';
  return out;
}
