// The process-wide record instances, set to their defaults at start-up.
#include "store/records.h"

#include <cstring>

ChatRecord Chat;
HeadRecord Head;

const char* const kKeepNames[] = {"",     "thread", "no",      "vpos",  "date",  "date_usec",
                                  "mail", "user_id", "premium", "anonymity", "fork", "deleted",
                                  "score", "leaf",   "locale",  "origin"};

char fncKeepNameCode(const char* name) {
  for (char code = 1; code < static_cast<char>(sizeof kKeepNames / sizeof kKeepNames[0]); ++code) {
    const char* known = kKeepNames[static_cast<int>(code)];
    if (name[0] == known[0] && std::strcmp(name, known) == 0) return code;
  }
  return 0;
}

const char* fncKeepName(const char* stored) {
  const auto code = static_cast<unsigned char>(stored[0]);
  return code != 0 && code < 0x20 && stored[1] == '\0' ? kKeepNames[code] : stored;
}
