// The sort list scanner: one pass over the text, item by item.
#include "writer/sort_list.h"

#include <strings.h>

#include <cstring>

namespace {

const char* const kColumns[] = {"fileno", "date", "no", "vpos", "user_id"};
const char* const kDirections[] = {"asc", "desc"};

bool fncIsBlank(char c) { return c == ' ' || c == '\t'; }

const char* fncSkipBlanks(const char* p) {
  while (fncIsBlank(*p)) ++p;
  return p;
}

// The word at `p`: letters, digits and underscores. Returns its end.
const char* fncWordEnd(const char* p) {
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') ++p;
  return p;
}

template <std::size_t N>
bool fncIsOneOf(const char* word, const char* end, const char* const (&names)[N]) {
  const std::size_t length = static_cast<std::size_t>(end - word);
  for (const char* name : names) {
    if (std::strlen(name) == length && strncasecmp(word, name, length) == 0) return true;
  }
  return false;
}

// Scans one item from `p`; returns the position after it, or null.
const char* fncScanItem(const char* p) {
  p = fncSkipBlanks(p);
  const char* end = fncWordEnd(p);
  if (!fncIsOneOf(p, end, kColumns)) return nullptr;
  p = end;
  const char* word = fncSkipBlanks(p);
  if (word != p) {
    end = fncWordEnd(word);
    if (end != word) {
      if (!fncIsOneOf(word, end, kDirections)) return nullptr;
      word = fncSkipBlanks(end);
    }
  }
  return word;
}

}  // namespace

bool fncSortListAccept(const char* list) {
  if (list == nullptr) return false;
  const char* p = list;
  for (;;) {
    p = fncScanItem(p);
    if (p == nullptr) return false;
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}
