// Arbitrary text as the sort list. The acceptance is the only guard between
// the user's text and the SQL of the comment query, so it is checked against
// an independent description of the accepted lists, and every accepted list
// must give a query that runs while every rejected one must fail the step.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "store/records.h"
#include "store/tables.h"
#include "support.h"
#include "writer/sort_list.h"
#include "writer/writer.h"

namespace {

std::string outputPath;

// The accepted lists as a pattern: items of a known column and an optional
// direction word after blanks, separated by commas, blanks around items.
bool fncReferenceAccepts(const std::string& list) {
  static const std::string item =
      "[ \\t]*(fileno|date|no|vpos|user_id)([ \\t]+(asc|desc))?[ \\t]*";
  static const std::regex accepted(item + "(," + item + ")*",
                                   std::regex::ECMAScript | std::regex::icase);
  return std::regex_match(list, accepted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fncFuzzQuiet();
  outputPath = fncFuzzPath("merged.xml");
  if (fncDbCreateTables() != 0) fncFuzzFail("tables not created");
  HeadRecord head;
  ChatRecord chat;
  fncDbInsertHead(head);
  chat.user_id = "b";
  fncDbInsertChat(chat);
  chat.no = 1;
  chat.user_id = "a";
  fncDbInsertChat(chat);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The list ends at the first NUL, as a command-line argument does.
  const std::string list(reinterpret_cast<const char*>(data), size);
  const std::string text = list.substr(0, list.find('\0'));
  const bool accepted = fncSortListAccept(text.c_str());
  // The reference pattern recurses per character; short lists are enough
  // to compare the two.
  if (text.size() <= 512 && accepted != fncReferenceAccepts(text)) {
    fncFuzzFail(accepted ? "a list outside the grammar was accepted" : "a valid list was rejected");
  }
  const int result = fncDb2Xml(outputPath.c_str(), 0, 0, text.c_str(), "");
  // Far below the statement's 2048 units, an accepted list must work.
  if (accepted && text.size() < 1500 && result != 0) fncFuzzFail("an accepted list failed the query");
  if (!accepted && result == 0) fncFuzzFail("a rejected list was used");
  return 0;
}
