// Random pairs of small comment files, merged by the binary and compared
// with a model of the merge: file 1's accepted chats, then those of file 2
// whose number is not taken (all of them with -rn 1), the first of equal
// numbers in one file winning, a rejected chat taking no number, sorted
// stably in the requested order. The merged file is parsed back as XML, and
// each file's count of chats left out for a number the same file had already
// stored is the one its standard error line gives.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_run.h"

namespace {

struct ChatModelRecord {
  int fileno = 1;
  int no = 0;
  int date = 0;
  int vpos = 0;
  std::string userId;
  std::string mail;  // empty: no mail attribute
  std::string text;
};

const char* const kThread = "1400000000";
const char* const kOrders[] = {"date", "no desc", "user_id, date desc"};
const char* const kUserIds[] = {"u1", "u2", "ユーザ&3", "<4>", "\"5'"};
const char* const kMails[] = {"", "", "184", "shita red", "big"};
// XML's special characters, blanks, Japanese and a character beyond the BMP.
const char* const kPieces[] = {"a", "Z", "1", " ", "<", ">", "&", "\"", "'", "]", "あ", "漢", "ー", "😀", "\t"};
const std::string kRejectedId = "u2";

std::string fncEscape(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      default: result += c;
    }
  }
  return result;
}

template <typename T, std::size_t N>
const T& fncPick(std::mt19937& random, const T (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

int fncBetween(std::mt19937& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

std::vector<ChatModelRecord> fncRandomChats(std::mt19937& random) {
  std::vector<ChatModelRecord> chats(static_cast<std::size_t>(fncBetween(random, 0, 12)));
  for (ChatModelRecord& chat : chats) {
    chat.no = fncBetween(random, 1, 10);  // clashes across and inside files
    chat.date = fncBetween(random, 1000, 1015);
    chat.vpos = fncBetween(random, 0, 500);
    chat.userId = fncPick(random, kUserIds);
    chat.mail = fncPick(random, kMails);
    for (int n = fncBetween(random, 0, 8); n > 0; --n) chat.text += fncPick(random, kPieces);
  }
  return chats;
}

std::string fncDocument(const std::vector<ChatModelRecord>& chats) {
  std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n<thread thread=\"") +
                     kThread + "\" last_res=\"1\" resultcode=\"0\" ticket=\"1\"/>\n<view_counter video=\"1\"/>\n";
  for (const ChatModelRecord& chat : chats) {
    text += "<chat no=\"" + std::to_string(chat.no) + "\" date=\"" + std::to_string(chat.date) + "\" vpos=\"" +
            std::to_string(chat.vpos) + "\" user_id=\"" + fncEscape(chat.userId) + "\"" +
            (chat.mail.empty() ? "" : " mail=\"" + fncEscape(chat.mail) + "\"") + ">" + fncEscape(chat.text) +
            "</chat>\n";
  }
  return text + "</packet>\n";
}

struct MergeRecord {
  int order = 0;
  bool renumber = false;
  int addtime = 0;
  bool reject = false;
};

// Text of blanks alone reaches the tool as white space, not as a comment.
std::string fncStoredText(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos ? "" : text;
}

// `sameNumber` gets, for each file, the chats left out because an earlier
// chat of that same file holds their key.
std::vector<ChatModelRecord> fncExpected(const std::vector<ChatModelRecord>& file1,
                                         const std::vector<ChatModelRecord>& file2, const MergeRecord& merge,
                                         int (&sameNumber)[2]) {
  std::vector<ChatModelRecord> stored;
  std::map<std::pair<int, int>, int> keys;  // each stored key, and the file that stored it
  auto store = [&](ChatModelRecord chat, int fileno, int file) {
    if (merge.reject && chat.userId == kRejectedId) return;
    chat.fileno = fileno;
    const auto taken = keys.emplace(std::make_pair(chat.fileno, chat.no), file);
    if (!taken.second) {
      if (taken.first->second == file) ++sameNumber[file];
      return;
    }
    chat.text = fncStoredText(chat.text);
    stored.push_back(chat);
  };
  for (const ChatModelRecord& chat : file1) store(chat, 1, 0);
  for (ChatModelRecord chat : file2) {
    chat.vpos += merge.addtime;
    store(chat, merge.renumber ? 2 : 1, 1);
  }
  std::stable_sort(stored.begin(), stored.end(), [&](const ChatModelRecord& a, const ChatModelRecord& b) {
    if (merge.order == 0) return a.date < b.date;
    if (merge.order == 1) return a.no > b.no;
    if (a.userId != b.userId) return a.userId < b.userId;
    return a.date > b.date;
  });
  if (merge.renumber) {
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i].no = static_cast<int>(i) + 1;
  }
  return stored;
}

std::string fncAttribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  const std::string text = value == nullptr ? "(absent)" : reinterpret_cast<const char*>(value);
  xmlFree(value);
  return text;
}

std::string fncContent(xmlNodePtr node) {
  xmlChar* value = xmlNodeGetContent(node);
  const std::string text = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return text;
}

// One line per chat, every field in it, so that a mismatch shows plainly.
std::string fncLine(const std::string& no, const std::string& date, const std::string& vpos,
                    const std::string& userId, const std::string& mail, const std::string& thread,
                    const std::string& text) {
  return no + " " + date + " " + vpos + " [" + userId + "] [" + mail + "] " + thread + " [" + text + "]";
}

std::vector<std::string> fncModelLines(const std::vector<ChatModelRecord>& chats) {
  std::vector<std::string> lines;
  for (const ChatModelRecord& c : chats) {
    lines.push_back(fncLine(std::to_string(c.no), std::to_string(c.date), std::to_string(c.vpos), c.userId,
                            c.mail.empty() ? "(absent)" : c.mail, kThread, c.text));
  }
  return lines;
}

// The chats of the merged file as lines; fails the test when it is not XML.
std::vector<std::string> fncMergedLines(const std::string& bytes) {
  std::vector<std::string> lines;
  xmlDocPtr document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "merged.xml", nullptr,
                                     XML_PARSE_NONET);
  EXPECT_NE(document, nullptr) << "the merged file does not parse:\n" << bytes;
  if (document == nullptr) return lines;
  for (xmlNodePtr node = xmlDocGetRootElement(document)->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("chat")) != 0) {
      continue;
    }
    lines.push_back(fncLine(fncAttribute(node, "no"), fncAttribute(node, "date"), fncAttribute(node, "vpos"),
                            fncAttribute(node, "user_id"), fncAttribute(node, "mail"), fncAttribute(node, "thread"),
                            fncContent(node)));
  }
  xmlFreeDoc(document);
  return lines;
}

class MergeProperty : public ::testing::TestWithParam<int> {};

TEST_P(MergeProperty, MergedFileHoldsExactlyTheExpectedChatsInOrder) {
  const int seed = GetParam();
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const std::vector<ChatModelRecord> file1 = fncRandomChats(random);
  const std::vector<ChatModelRecord> file2 = fncRandomChats(random);
  MergeRecord merge;
  merge.order = seed % 3;
  merge.renumber = seed % 2 == 1;
  merge.addtime = seed % 5 == 0 ? 150 : 0;
  merge.reject = seed % 4 == 3;

  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/one.xml", fncDocument(file1));
  fncWriteFile(dir + "/two.xml", fncDocument(file2));
  std::vector<std::string> args{"-i1", "one.xml", "-i2", "two.xml", "-o", "merged.xml", "-ml", "0",
                                "-sb", kOrders[merge.order], "-rn", merge.renumber ? "1" : "0",
                                "-at", std::to_string(merge.addtime)};
  if (merge.reject) args.insert(args.end(), {"-ni", kRejectedId});

  const ToolRunRecord run = fncRunTool(args, dir);

  int sameNumber[2] = {0, 0};
  const std::vector<std::string> expected = fncModelLines(fncExpected(file1, file2, merge, sameNumber));
  std::string err;
  const char* const names[] = {"one.xml", "two.xml"};
  for (int file = 0; file < 2; ++file) {
    if (sameNumber[file] == 0) continue;
    err += std::string("cmtjoin: ") + names[file] + ": " + std::to_string(sameNumber[file]) +
           " comments left out: another comment of this file has the same number (a second thread, comments "
           "without a number); -ka keeps them\n";
  }
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(fncMergedLines(fncReadFile(dir + "/merged.xml")), expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MergeProperty, ::testing::Range(1, 41));

}  // namespace
