// Which sort lists reach the comment statement: the list is the only text of
// the user that becomes SQL, so anything but known columns and directions
// must be turned away.
#include <gtest/gtest.h>

#include <ostream>

#include "writer/sort_list.h"

namespace {

struct SortListCaseRecord {
  const char* list;
  bool accepted;
};

const SortListCaseRecord kCases[] = {
    {"date", true},
    {"DATE", true},
    {" date ", true},
    {"user_id, date desc", true},
    {"no asc,vpos\tdesc", true},
    {"fileno,date", true},
    {"Fileno DeSc , USER_ID", true},
    {"", false},
    {" ", false},
    {"date,", false},
    {",date", false},
    {"date,,no", false},
    {"title", false},
    {"date ascending", false},
    {"datedesc", false},
    {"date;", false},
    {"date desc desc", false},
    {"rowid", false},
    {"date -- x", false},
    {"date; DROP TABLE orbdetail", false},
    {"date\ndesc", false},
};

// Test names show the list, with its tabs and line breaks made visible.
void PrintTo(const SortListCaseRecord& item, std::ostream* os) {
  *os << '"';
  for (const char* c = item.list; *c != '\0'; ++c) {
    if (*c == '\t') {
      *os << "\\t";
    } else if (*c == '\n') {
      *os << "\\n";
    } else {
      *os << *c;
    }
  }
  *os << '"';
}

class SortList : public testing::TestWithParam<SortListCaseRecord> {};

TEST_P(SortList, AcceptsOnlyKnownColumnsAndDirections) {
  EXPECT_EQ(fncSortListAccept(GetParam().list), GetParam().accepted) << '"' << GetParam().list << '"';
}

INSTANTIATE_TEST_SUITE_P(Lists, SortList, testing::ValuesIn(kCases));

}  // namespace
