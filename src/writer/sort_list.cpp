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

// One item as scanned: its column and whether it sorts descending.
struct SortItemRecord {
  const char* column = nullptr;
  std::size_t length = 0;
  bool descending = false;
};

// Scans one item from `p` into `item`; returns the position after it, or null.
const char* fncScanItem(const char* p, SortItemRecord& item) {
  p = fncSkipBlanks(p);
  const char* end = fncWordEnd(p);
  if (!fncIsOneOf(p, end, kColumns)) return nullptr;
  item.column = p;
  item.length = static_cast<std::size_t>(end - p);
  item.descending = false;
  p = end;
  const char* word = fncSkipBlanks(p);
  if (word != p) {
    end = fncWordEnd(word);
    if (end != word) {
      if (!fncIsOneOf(word, end, kDirections)) return nullptr;
      item.descending = (end - word) == 4;  // "desc", not "asc"
      word = fncSkipBlanks(end);
    }
  }
  return word;
}

}  // namespace

namespace {

// Scans the whole list, giving each item to `visit`; true when it is accepted.
bool fncScanList(const char* list, const std::function<void(const SortItemRecord&)>& visit) {
  if (list == nullptr) return false;
  const char* p = list;
  for (;;) {
    SortItemRecord item;
    p = fncScanItem(p, item);
    if (p == nullptr) return false;
    if (visit) visit(item);
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

}  // namespace

bool fncSortListAccept(const char* list) { return fncScanList(list, nullptr); }

void fncSortListEach(const char* list, const std::function<void(const char*, std::size_t, bool)>& visit) {
  fncScanList(list, [&visit](const SortItemRecord& item) { visit(item.column, item.length, item.descending); });
}

std::vector<OrderKeyRecord> fncSortListOrderKeys(const char* list) {
  std::vector<OrderKeyRecord> keys;
  fncScanList(list, [&keys](const SortItemRecord& item) {
    keys.push_back(OrderKeyRecord{item.column, item.length, item.descending});
  });
  return keys;
}
