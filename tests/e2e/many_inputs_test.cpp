// Many inputs in one run as an archive keeper makes it: one run over a
// series of fetches gives the merged file that merging them two at a time
// gives, and a thousand added inputs are all read, each under its number.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

// Fetch `k` of one thread: chats numbered `first` to `first + count - 1`,
// dated by their number, the text naming the fetch.
std::string fncFetch(int k, int first, int count) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
      "<thread resultcode=\"0\" thread=\"1600000001\" last_res=\"" + std::to_string(first + count - 1) +
      "\" ticket=\"" + std::to_string(k) + "\"/>\n<view_counter video=\"" + std::to_string(k) + "\"/>\n";
  for (int no = first; no < first + count; ++no) {
    const std::string n = std::to_string(no);
    text += "<chat thread=\"1600000001\" no=\"" + n + "\" vpos=\"" + n + "\" date=\"" +
            std::to_string(1600000000 + no) + "\" user_id=\"u" + n + "\">取得" + std::to_string(k) + "の" + n +
            "</chat>\n";
  }
  return text + "</packet>\n";
}

std::string fncFetchName(int k) { return "fetch" + std::to_string(k) + ".xml"; }

// "no|text" of every chat of the merged file, in file order.
std::vector<std::string> fncChats(const std::string& path) {
  std::vector<std::string> chats;
  const std::string bytes = fncReadFile(path);
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr, XML_PARSE_NONET);
  if (doc == nullptr) return chats;
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), "chat") != 0) continue;
    xmlChar* no = xmlGetProp(n, reinterpret_cast<const xmlChar*>("no"));
    xmlChar* text = xmlNodeGetContent(n);
    chats.push_back(std::string(reinterpret_cast<const char*>(no)) + "|" + reinterpret_cast<const char*>(text));
    xmlFree(no);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
  return chats;
}

}  // namespace

// Overlapping windows, each fetch holding some numbers of the one before.
TEST(ManyInputs, OneRunGivesWhatTheChainOfPairsGives) {
  const std::string dir = fncTempDir();
  const int fetches = 6;
  for (int k = 0; k < fetches; ++k) fncWriteFile(dir + "/" + fncFetchName(k), fncFetch(k, k * 4 + 1, 7));
  ASSERT_EQ(fncRunTool({"-ml", "0", "-sf", "-i1", fncFetchName(0), "-o", "chain.xml"}, dir).status, 0);
  for (int k = 1; k < fetches; ++k) {
    ASSERT_EQ(fncRunTool({"-ml", "0", "-i1", "chain.xml", "-i2", fncFetchName(k), "-o", "chain.xml"}, dir).status, 0);
  }
  std::vector<std::string> args{"-ml", "0", "-i1", fncFetchName(0), "-i2", fncFetchName(1), "-o", "one.xml"};
  for (int k = 2; k < fetches; ++k) args.insert(args.end(), {"-ia", fncFetchName(k)});
  const ToolRunRecord run = fncRunTool(args, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(fncReadFile(dir + "/one.xml"), fncReadFile(dir + "/chain.xml"));
  EXPECT_EQ(fncChats(dir + "/one.xml").size(), 27u);
}

// Input k holds its own number and the next one, so every number but the
// first comes from the input before its own; with -rn 1 every copy stays,
// in input order under -sb fileno.
TEST(ManyInputs, AThousandAddedInputsAreEachRead) {
  const std::string dir = fncTempDir();
  const int inputs = 1002;  // infile1, infile2 and a thousand added
  std::vector<std::string> args{"-ml", "0", "-i1", fncFetchName(1), "-i2", fncFetchName(2)};
  for (int k = 1; k <= inputs; ++k) {
    fncWriteFile(dir + "/" + fncFetchName(k), fncFetch(k, k, 2));
    if (k > 2) args.insert(args.end(), {"-ia", fncFetchName(k)});
  }
  const ToolRunRecord merged = fncRunTool(args, dir);
  ASSERT_EQ(merged.status, 0) << merged.out;
  const std::vector<std::string> chats = fncChats(dir + "/outfile.xml");
  ASSERT_EQ(chats.size(), static_cast<std::size_t>(inputs + 1));
  EXPECT_EQ(chats.front(), "1|取得1の1");
  for (int no = 2; no <= inputs + 1; ++no) {
    ASSERT_EQ(chats[static_cast<std::size_t>(no - 1)], std::to_string(no) + "|取得" + std::to_string(no - 1) + "の" +
                                                           std::to_string(no));
  }
  args.insert(args.end(), {"-rn", "1", "-sb", "fileno, date", "-o", "all.xml"});
  ASSERT_EQ(fncRunTool(args, dir).status, 0);
  const std::vector<std::string> all = fncChats(dir + "/all.xml");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * inputs));
  EXPECT_EQ(all[2 * inputs - 2], std::to_string(2 * inputs - 1) + "|取得" + std::to_string(inputs) + "の" +
                                     std::to_string(inputs));
}
