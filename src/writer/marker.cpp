// The marker id's refusals. "--" would end the comment early; a stray byte
// would be cut away silently; a control character would make the merged file
// unreadable for every XML parser.
#include "writer/marker.h"

#include <cstring>
#include <vector>

#include "platform/console.h"
#include "text/convert.h"

namespace {

const char* const kMarkerDashes = "ERR: plumcomment に \"--\" は使えません: %s\n";
const char* const kMarkerInvalid = "ERR: plumcomment の値が不正です: %s\n";

// True when the well-formed UTF-8 `text` holds only characters XML allows:
// no control character but tab, line feed and carriage return, no U+FFFE or
// U+FFFF. (Surrogates and code points above U+10FFFF are not well-formed.)
bool fncIsXmlText(const char* text) {
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') return false;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return false;
  }
  return true;
}

// True when `id`, in the console encoding, converts whole into XML text.
bool fncIsMarkerText(const char* id) {
  if (!fncIsText(id, fncConsoleEncoding())) return false;
  // No encoding iconv knows takes more than four UTF-8 bytes per input byte.
  const std::size_t capacity = 4 * std::strlen(id) + 1;
  std::vector<char> utf8(capacity);
  fncConvert(id, utf8.data(), static_cast<int>(capacity), fncConsoleEncoding(), "UTF-8");
  return fncIsXmlText(utf8.data());
}

}  // namespace

bool fncMarkerRefused(const char* id) {
  if (std::strstr(id, "--") != nullptr) {
    fncConsolePrint(kMarkerDashes, id);
    return true;
  }
  if (!fncIsMarkerText(id)) {
    fncConsolePrint(kMarkerInvalid, id);
    return true;
  }
  return false;
}
