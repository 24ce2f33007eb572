// Keep-all mode as a user sees it beyond the stored runs: every merged chat
// is a chat of the inputs with its own attributes in their order and its
// text, one copy per comment; and the default mode's line on standard error
// that tells when its merged file leaves something out.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

bool fncIsChat(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), "chat") == 0;
}

// An element as text: its namespace and name, its attributes in order (each
// with its namespace), then its text: its last text or CDATA node, as the
// tool takes it.
std::string fncSignature(const xmlNode* element) {
  const auto name = [](const xmlNs* ns, const xmlChar* local) {
    return (ns != nullptr ? "{" + std::string(reinterpret_cast<const char*>(ns->href)) + "}" : std::string()) +
           reinterpret_cast<const char*>(local);
  };
  std::string signature = name(element->ns, element->name) + ":";
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    signature += name(a->ns, a->name) + "=" + reinterpret_cast<const char*>(value) + ";";
    xmlFree(value);
  }
  const xmlNode* text = nullptr;
  for (const xmlNode* n = element->children; n != nullptr; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) text = n;
  }
  signature += std::string("|") + (text != nullptr ? reinterpret_cast<const char*>(text->content) : "");
  return signature;
}

// The signatures of the root's child elements, in document order: its chats,
// or (`chats` false) its other elements; none when the document is not
// well-formed or not namespace-well-formed.
std::vector<std::string> fncSignatures(const std::string& path, bool& parsed, bool chats = true) {
  const std::string bytes = fncReadFile(path);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  parsed = doc != nullptr && context->wellFormed != 0 && context->nsWellFormed != 0;
  xmlFreeParserCtxt(context);
  std::vector<std::string> signatures;
  if (doc != nullptr && parsed) {
    for (const xmlNode* n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
      if (n->type == XML_ELEMENT_NODE && fncIsChat(n) == chats) signatures.push_back(fncSignature(n));
    }
  }
  xmlFreeDoc(doc);
  return signatures;
}

TEST(KeepAll, EveryMergedChatIsAnInputChatAsWrittenOncePerComment) {
  const std::string dir = fncTempDir();
  for (const char* name : {"infile1.xml", "infile2.xml"}) {
    fs::copy_file(fncFixture(std::string("e2e/keepall/") + name), dir + "/" + name);
  }
  const ToolRunRecord run = fncRunTool({"-ka", "-ml", "0"}, dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "") << "keep-all mode leaves nothing out to tell of";

  bool parsed = false;
  std::set<std::string> inputs;
  for (const char* name : {"/infile1.xml", "/infile2.xml"}) {
    for (const std::string& s : fncSignatures(dir + name, parsed)) inputs.insert(s);
  }
  const std::vector<std::string> merged = fncSignatures(dir + "/outfile.xml", parsed);
  ASSERT_TRUE(parsed) << "the merged file parses back";
  // 8 chats of file 1; of file 2's 8, the copies of numbers 2 (its text
  // replaces file 1's deleted marker), 3 and 4 (file 1 holds them) and of
  // the unnumbered chat file 1 holds do not add a comment.
  EXPECT_EQ(merged.size(), 12u);
  for (const std::string& chat : merged) EXPECT_EQ(inputs.count(chat), 1u) << chat;
  EXPECT_EQ(std::set<std::string>(merged.begin(), merged.end()).size(), merged.size()) << "one copy each";
  fs::remove_all(dir);
}

// A captured comment cut at its last byte that fits (65534) may end in "-",
// which an XML comment may not: keep-all mode writes it with a space added.
TEST(KeepAll, CommentCutToEndInADashGetsASpace) {
  const std::string dir = fncTempDir();
  const std::string text = std::string(65533, 'x') + "-yy";
  fncWriteFile(dir + "/infile1.xml", "<!--" + text + "--><packet><chat no=\"1\">a</chat></packet>\n");
  fncWriteFile(dir + "/infile2.xml", "<packet></packet>\n");
  const ToolRunRecord run = fncRunTool({"-ka", "-ml", "0"}, dir);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string merged = fncReadFile(dir + "/outfile.xml");
  EXPECT_NE(merged.find("<!--" + std::string(65533, 'x') + "- -->\n<packet>"), std::string::npos);
  bool parsed = false;
  EXPECT_EQ(fncSignatures(dir + "/outfile.xml", parsed), std::vector<std::string>{"chat:no=1;|a"});
  EXPECT_TRUE(parsed);
  fs::remove_all(dir);
}

// A deleted marker that gives way takes its copy's values in its place, so
// rows stored in date order need not stay in it. Here file 1's markers come
// in date order, and file 2's copies replace them last to first with dates
// that rise as they come: sorted by date, the copies come out last to first.
TEST(KeepAll, AMarkerThatGivesWayIsSortedByItsCopysValues) {
  const std::string dir = fncTempDir();
  const int count = 30;
  std::string markers = "<packet>";
  std::string copies = "<packet>";
  std::vector<std::string> expected;
  for (int no = 1; no <= count; ++no) {
    markers += "<chat thread=\"1\" no=\"" + std::to_string(no) + "\" date=\"" + std::to_string(100 + no) +
               "\" deleted=\"1\"/>";
  }
  for (int no = count; no >= 1; --no) {
    copies += "<chat thread=\"1\" no=\"" + std::to_string(no) + "\" date=\"" + std::to_string(5000 + count - no) +
              "\">t" + std::to_string(no) + "</chat>";
    expected.push_back("t" + std::to_string(no));
  }
  fncWriteFile(dir + "/infile1.xml", markers + "</packet>\n");
  fncWriteFile(dir + "/infile2.xml", copies + "</packet>\n");
  const ToolRunRecord run = fncRunTool({"-ka", "-ml", "0"}, dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string merged = fncReadFile(dir + "/outfile.xml");
  std::vector<std::string> texts;
  for (std::size_t end = merged.find("</chat>"); end != std::string::npos; end = merged.find("</chat>", end + 1)) {
    const std::size_t start = merged.rfind('>', end) + 1;
    texts.push_back(merged.substr(start, end - start));
  }
  EXPECT_EQ(texts, expected);
  fs::remove_all(dir);
}

// With -rn 1 the numbers start again from 1 for each (thread, fork) pair,
// in output order, whichever input a chat came from: an absent fork and an
// empty one are the same pair, a chat without a number gets none and counts
// for nothing. The header keeps file 1's elements, then each thread element
// of a later input whose pair no earlier input had, in input order.
TEST(KeepAll, RenumberingCountsEachPairAndTheHeaderAddsOnlyNewPairs) {
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/in1.xml",
               "<packet>\n<thread thread=\"1\"/>\n<thread thread=\"1\" fork=\"1\"/>\n"
               "<chat thread=\"1\" no=\"7\" vpos=\"10\">a</chat>\n"
               "<chat thread=\"1\" fork=\"1\" no=\"7\" vpos=\"20\">b</chat>\n"
               "<chat thread=\"2\" no=\"9\" vpos=\"30\">c</chat>\n"
               "<chat thread=\"1\" vpos=\"40\">d</chat>\n</packet>\n");
  fncWriteFile(dir + "/in2.xml",
               "<packet>\n<thread thread=\"1\" fork=\"\"/>\n<thread thread=\"2\"/>\n"
               "<thread thread=\"1\" fork=\"2\"/>\n"
               "<chat thread=\"1\" fork=\"\" no=\"7\" vpos=\"15\">e</chat>\n"
               "<chat thread=\"2\" no=\"9\" vpos=\"35\">f</chat>\n"
               "<chat thread=\"1\" fork=\"1\" no=\"3\" vpos=\"5\">g</chat>\n</packet>\n");
  fncWriteFile(dir + "/in3.xml",
               "<packet>\n<thread thread=\"2\"/>\n<thread thread=\"3\"/>\n<thread thread=\"1\" fork=\"2\"/>\n"
               "<chat thread=\"1\" no=\"1\" vpos=\"50\">h</chat>\n</packet>\n");
  const ToolRunRecord run = fncRunTool(
      {"-ka", "-rn", "1", "-sb", "vpos", "-ml", "0", "-i1", "in1.xml", "-i2", "in2.xml", "-ia", "in3.xml"}, dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string merged = fncReadFile(dir + "/outfile.xml");
  const std::size_t body = merged.find("<packet>");
  ASSERT_NE(body, std::string::npos) << merged;
  EXPECT_EQ(merged.substr(body),
            "<packet><thread thread=\"1\"/>\n<thread thread=\"1\" fork=\"1\"/>\n<thread thread=\"2\"/>\n"
            "<thread thread=\"1\" fork=\"2\"/>\n<thread thread=\"3\"/>\n"
            "<chat thread=\"1\" fork=\"1\" no=\"1\" vpos=\"5\">g</chat>\n"
            "<chat thread=\"1\" no=\"1\" vpos=\"10\">a</chat>\n"
            "<chat thread=\"1\" fork=\"\" no=\"2\" vpos=\"15\">e</chat>\n"
            "<chat thread=\"1\" fork=\"1\" no=\"2\" vpos=\"20\">b</chat>\n"
            "<chat thread=\"2\" no=\"1\" vpos=\"30\">c</chat>\n"
            "<chat thread=\"2\" no=\"2\" vpos=\"35\">f</chat>\n"
            "<chat thread=\"1\" vpos=\"40\">d</chat>\n"
            "<chat thread=\"1\" no=\"3\" vpos=\"50\">h</chat>\n</packet>\n");
  fs::remove_all(dir);
}

// Values and texts far beyond the default mode's capacities come out whole,
// and what tells comments apart, sorts them and filters them is the whole
// value: two comments alike in their first 64 KB, or in a thread or fork's
// first 2 KB, stay two; user ids alike in their first 2 KB still sort; a
// pattern found past the first 64 KB of a text rejects it.
TEST(KeepAll, LongValuesAndTextsAreKeptWhole) {
  const std::string longText(70000, 'l');
  const std::string userId(3000, 'u');
  const std::string fork(2100, 'f');
  const std::string thread(3000, 't');
  const std::vector<std::string> chats = {
      "<chat no=\"1\" thread=\"1\" mail=\"" + std::string(3000, 'm') + "\" user_id=\"" + userId +
          "b\" date=\"1\">" + std::string(100000, 'c') + "</chat>",
      "<chat no=\"2\" thread=\"1\" user_id=\"" + userId + "a\" date=\"2\">x</chat>",
      "<chat no=\"-1\" date=\"3\">" + longText + "1</chat>",
      "<chat no=\"-1\" date=\"4\">" + longText + "2</chat>",
      "<chat no=\"1\" thread=\"1\" fork=\"" + fork + "1\" date=\"5\">f1</chat>",
      "<chat no=\"1\" thread=\"1\" fork=\"" + fork + "2\" date=\"6\">f2</chat>",
      "<chat no=\"5\" thread=\"" + thread + "a\" date=\"7\">t1</chat>",
      "<chat no=\"5\" thread=\"" + thread + "b\" date=\"8\">t2</chat>",
      "<chat no=\"6\" date=\"9\">" + longText + "needle</chat>",
  };
  std::string file1 = "<packet><thread thread=\"1\" note=\"" + std::string(3000, 'n') + "\"/><leaf>" +
                      std::string(70000, 'h') + "</leaf>\n";
  for (const std::string& chat : chats) file1 += chat + "\n";
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/infile1.xml", file1 + "</packet>\n");
  // Copies of file 1's chats, alike in every byte.
  fncWriteFile(dir + "/infile2.xml", "<packet>" + chats[2] + chats[4] + "</packet>\n");
  const ToolRunRecord run = fncRunTool({"-ka", "-ml", "0", "-nc", "needle", "-sb", "user_id, date"}, dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  bool parsed = false;
  const std::vector<std::string> inputs = fncSignatures(dir + "/infile1.xml", parsed);
  ASSERT_EQ(inputs.size(), chats.size());
  // Those without a user id by date, then the two user ids by their last byte.
  const std::vector<std::string> expected = {inputs[2], inputs[3], inputs[4], inputs[5],
                                             inputs[6], inputs[7], inputs[1], inputs[0]};
  EXPECT_EQ(fncSignatures(dir + "/outfile.xml", parsed), expected);
  EXPECT_TRUE(parsed);
  EXPECT_EQ(fncSignatures(dir + "/outfile.xml", parsed, false), fncSignatures(dir + "/infile1.xml", parsed, false));
  fs::remove_all(dir);
}

// Markup beyond plain elements and text: CDATA is text (a CDATA copy with
// text takes a deleted marker's place), the namespace declarations of the
// roots are declared on the merged packet so that every prefix still means
// what it meant, and attributes that only a DTD supplies are not written.
// Every merged element is an input element as written (the inputs are read
// here without DTD defaults), and the merged file is namespace-well-formed.
TEST(KeepAll, CdataNamespacesAndDtdDefaultsKeepWhatIsWritten) {
  const std::string dir = fncTempDir();
  for (const char* name : {"infile1.xml", "infile2.xml"}) {
    fs::copy_file(fncFixture(std::string("e2e/keepall_markup/") + name), dir + "/" + name);
  }
  const ToolRunRecord run = fncRunTool({"-ka", "-ml", "0"}, dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const bool chats : {true, false}) {
    SCOPED_TRACE(chats ? "chats" : "header elements");
    bool parsed = false;
    std::set<std::string> inputs;
    for (const char* name : {"/infile1.xml", "/infile2.xml"}) {
      for (const std::string& s : fncSignatures(dir + name, parsed, chats)) inputs.insert(s);
      ASSERT_TRUE(parsed) << name;
    }
    const std::vector<std::string> merged = fncSignatures(dir + "/outfile.xml", parsed, chats);
    ASSERT_TRUE(parsed) << fncReadFile(dir + "/outfile.xml");
    // File 1's five chats, its marker replaced; file 2 adds number 4. Its
    // header: file 1's thread and note, then file 2's forked thread.
    EXPECT_EQ(merged.size(), chats ? 5u : 3u);
    for (const std::string& element : merged) EXPECT_EQ(inputs.count(element), 1u) << element;
  }
  const std::string merged = fncReadFile(dir + "/outfile.xml");
  EXPECT_EQ(merged.find("no=\"7\""), std::string::npos);
  EXPECT_EQ(merged.find("premium"), std::string::npos);
  EXPECT_NE(merged.find("<chat thread=\"1500000001\" no=\"2\" vpos=\"200\" date=\"1500000200\">復元された本文</chat>"),
            std::string::npos);
  fs::remove_all(dir);
}

struct HintCaseRecord {
  const char* name;
  const char* chat;  // the one chat of file 1
  std::vector<std::string> args;
  bool hint;
};

const char* const kHint =
    "cmtjoin: infile1.xml: 1 comments hold what the merged file leaves out (other attributes, a second "
    "thread, empty elements); -ka keeps them\n";

TEST(DefaultMode, TellsOnStandardErrorWhenTheMergedFileLeavesSomethingOut) {
  const std::string six = "no=\"1\" date=\"1\" vpos=\"0\" thread=\"t\" mail=\"184\" user_id=\"u\"";
  const std::vector<HintCaseRecord> cases = {
      {"another attribute", "<chat premium=\"1\" SIX>a</chat>", {}, true},
      {"an empty element", "<chat SIX/>", {}, true},
      {"only the six the merged file writes", "<chat SIX>a</chat>", {}, false},
      {"rejected by its user id", "<chat SIX fork=\"1\">a</chat>", {"-ni", "u"}, false},
      {"rejected by its text", "<chat SIX fork=\"1\">a</chat>", {"-nc", "^a$"}, false},
      {"at message level 1", "<chat SIX fork=\"1\">a</chat>", {"-ml", "1"}, true},
      {"at message level 0", "<chat SIX fork=\"1\">a</chat>", {"-ml", "0"}, false},
      {"in keep-all mode", "<chat SIX fork=\"1\"/>", {"-ka"}, false},
  };
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/infile2.xml", "<packet></packet>\n");
  for (const HintCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chat = c.chat;
    chat.replace(chat.find("SIX"), 3, six);
    fncWriteFile(dir + "/infile1.xml", "<packet>" + chat + "</packet>\n");
    const ToolRunRecord run = fncRunTool(c.args, dir);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, c.hint ? kHint : "");
  }
  fs::remove_all(dir);
}

}  // namespace
