// The names that keep-all mode stores as one-byte codes, and their lookup
// both ways.
#include "store/records.h"

#include <cstring>
#include <string_view>

namespace {

// The attribute names that keep-all mode stores as a code, by code; code 0
// names nothing.
constexpr const char* kKeepNames[] = {"",     "thread", "no",      "vpos",  "date",  "date_usec",
                                      "mail", "user_id", "premium", "anonymity", "fork", "deleted",
                                      "score", "leaf",   "locale",  "origin"};
constexpr int kKeepNameCount = sizeof kKeepNames / sizeof kKeepNames[0];
static_assert(kKeepNameCount <= 0x20, "a code must stay below 0x20, which no XML name holds");
// string_view compares the characters; == on two const char* would compare addresses.
constexpr bool fncCodeNames(char code, std::string_view name) { return kKeepNames[static_cast<int>(code)] == name; }
// A code is an index into kKeepNames, so inserting or reordering names there shifts the codes:
// kKeepForkCode is 10 because "fork" stands at index 10.
static_assert(fncCodeNames(kKeepThreadCode, "thread") && fncCodeNames(kKeepNoCode, "no") &&
                  fncCodeNames(kKeepVposCode, "vpos") && fncCodeNames(kKeepUserIdCode, "user_id") &&
                  fncCodeNames(kKeepForkCode, "fork") && fncCodeNames(kKeepDeletedCode, "deleted"),
              "each named code must name its attribute");
constexpr bool fncNamesFit() {
  for (const char* name : kKeepNames) {
    if (std::string_view(name).size() > kKeepNameLongest) return false;
  }
  return true;
}
static_assert(fncNamesFit(), "no coded name may be longer than the writer's bound allows");

}  // namespace

char fncKeepNameCode(const char* name) {
  // Starts at 1, so an empty name matches nothing and gives 0. For "date_usec", code 4 ("date")
  // passes the first-letter test but fails strcmp, and code 5 is returned.
  for (char code = 1; code < kKeepNameCount; ++code) {
    const char* known = kKeepNames[static_cast<int>(code)];
    if (name[0] == known[0] && std::strcmp(name, known) == 0) return code;
  }
  return 0;
}

const char* fncKeepName(const char* stored) {
  // Unsigned, because a UTF-8 byte from 0x80 up could be negative as a char, pass the upper bound
  // and index before the table.
  const auto code = static_cast<unsigned char>(stored[0]);
  // An uncoded name comes back as the caller's own pointer, valid only as long as `stored`.
  return code != 0 && code < kKeepNameCount && stored[1] == '\0' ? kKeepNames[code] : stored;
}
