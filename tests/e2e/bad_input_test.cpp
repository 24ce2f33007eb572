// Second input files as they come from broken downloads, other tools and hand
// edits, merged onto one sound base file. Each run is checked whole: exit
// status, console text, merged file. A file that cannot be read in full
// fails its step and the run, and keeps the chats that ended before the break.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

const char* const kMergedHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- base file -->\n"
    "<packet><thread last_res=\"2\" resultcode=\"0\" thread=\"1200000000\" ticket=\"77\"/>\n"
    "<view_counter video=\"3\"/>\n";
const char* const kBaseChats =
    "<chat date=\"2000\" no=\"1\" thread=\"1200000000\" user_id=\"base1\" vpos=\"100\">ベースの一つ目</chat>\n"
    "<chat date=\"2001\" no=\"2\" mail=\"184\" thread=\"1200000000\" user_id=\"base2\" vpos=\"200\">"
    "second &amp; last</chat>\n";
// The chat that every broken file holds before its break.
const char* const kEarlyChat =
    "<chat date=\"1001\" no=\"11\" thread=\"1200000000\" user_id=\"early\" vpos=\"10\">"
    "kept before the break</chat>\n";
const char* const kJapaneseChats =
    "<chat date=\"1001\" no=\"11\" thread=\"1200000000\" user_id=\"ユーザ一\" vpos=\"0\">日本語のコメントです</chat>\n"
    "<chat date=\"1002\" no=\"12\" thread=\"1200000000\" user_id=\"\" vpos=\"0\">"
    "かなカナ漢字 &amp; 記号「」</chat>\n";
const char* const kParsed2 = "parse start\n\nparse end(last: 2, ng: 0)\n";

const char* const kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
    "<thread last_res=\"2\" resultcode=\"0\" thread=\"1300000000\" ticket=\"5\"/>\n"
    "<view_counter video=\"9\"/>\n";

std::string fncRepeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// A second file holding one chat with `attributes` and `content`.
std::string fncOneChat(const std::string& attributes, const std::string& content) {
  return std::string(kHeader) + "<chat no=\"11\" date=\"1001\"" + attributes + ">" + content +
         "</chat>\n</packet>\n";
}

std::string fncChatLine(const std::string& userId, const std::string& text) {
  return "<chat date=\"1001\" no=\"11\" thread=\"1200000000\" user_id=\"" + userId +
         "\" vpos=\"0\">" + text + "</chat>\n";
}

// 200,000 bytes of three-byte characters and two letters: stored cut to the
// 21,844 characters (65,532 bytes) that fit in 65,534.
std::string fncLongComment() { return fncOneChat("", fncRepeat("あ", 66666) + "ab"); }

// A 5,000-byte user id: stored cut to 682 characters (2,046 bytes).
std::string fncLongUserId() {
  return fncOneChat(" user_id=\"" + fncRepeat("い", 1666) + "xy\"", "long id");
}

// The user id stands after all the others, so it is found only if every
// attribute is looked at.
std::string fncManyAttributes() {
  std::string attributes;
  for (int i = 0; i < 10000; ++i) attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return fncOneChat(attributes + " user_id=\"last\"", "many attributes");
}

std::string fncDeepNesting() {
  return std::string(kHeader) + "<chat no=\"11\" date=\"1001\" vpos=\"10\" user_id=\"early\">" +
         "kept before the break</chat>\n<chat no=\"12\" date=\"1002\">" + fncRepeat("<a>", 10000) + "x" +
         fncRepeat("</a>", 10000) + "</chat>\n</packet>\n";
}

// A comment of 10,000,001 bytes: libxml2 makes no text longer than
// 10,000,000 bytes and stops there.
std::string fncHugeComment() {
  return std::string(kHeader) + "<chat no=\"11\" date=\"1001\" vpos=\"10\" user_id=\"early\">" +
         "kept before the break</chat>\n<chat no=\"12\" date=\"1002\">" + std::string(10000001, 'x') +
         "</chat>\n</packet>\n";
}

// The early chat, then one that holds `malformed` bytes in `place` of it: a
// text or value that the parser must refuse, not hand over as it stands, as
// texts are stored without a second look at their bytes.
std::string fncMalformedAfterEarly(const std::string& place, const std::string& malformed) {
  const std::string bad = "ok" + malformed + "ok";
  const std::string attribute = place == "text" ? "" : " " + place + "=\"" + bad + "\"";
  return std::string(kHeader) + "<chat no=\"11\" date=\"1001\" vpos=\"10\" user_id=\"early\">" +
         "kept before the break</chat>\n<chat no=\"12\" date=\"1002\"" + attribute + ">" +
         (place == "text" ? bad : "text") + "</chat>\n</packet>\n";
}

struct BadInputRecord {
  const char* name;
  std::function<std::string()> second;  // the bytes of the second input file
  bool broken;                          // the file cannot be read in full
  const char* parsed;                   // what reading the file prints before its end
  std::string chats;                    // its chats in the merged file
  const char* err = "";                 // standard error of a file read in full
};

void PrintTo(const BadInputRecord& record, std::ostream* os) { *os << record.name; }

std::function<std::string()> fncFixtureBytes(const char* name) {
  return [name] { return fncReadFile(fncFixture(std::string("bad/") + name)); };
}

const BadInputRecord kCases[] = {
    {"EmptyFile", fncFixtureBytes("empty.xml"), true, "", ""},
    {"NotXml", fncFixtureBytes("not_xml.txt"), true, "", ""},
    {"CutInsideTag", fncFixtureBytes("cut_in_tag.xml"), true, "parse start\n", kEarlyChat},
    {"CutInsideCommentText", fncFixtureBytes("cut_in_text.xml"), true, "parse start\n", kEarlyChat},
    {"NulByte", fncFixtureBytes("nul_byte.xml"), true, "parse start\n", kEarlyChat},
    {"InvalidUtf8", fncFixtureBytes("bad_utf8.xml"), true, "parse start\n", kEarlyChat},
    {"OverlongFormInText", [] { return fncMalformedAfterEarly("text", "\xC1\xBF"); }, true, "parse start\n",
     kEarlyChat},
    {"SurrogateInUserId", [] { return fncMalformedAfterEarly("user_id", "\xED\xA0\x80"); }, true,
     "parse start\n", kEarlyChat},
    {"BeyondLastCodePointInMail", [] { return fncMalformedAfterEarly("mail", "\xF4\x90\x80\x80"); }, true,
     "parse start\n", kEarlyChat},
    {"OverlongFormInThread", [] { return fncMalformedAfterEarly("thread", "\xE0\x81\xBF"); }, true,
     "parse start\n", kEarlyChat},
    {"ElementsNested10000Deep", fncDeepNesting, true, "parse start\n", kEarlyChat},
    {"Comment10000001Bytes", fncHugeComment, true, "parse start\n", kEarlyChat},
    // The entity expansion is refused; nothing of it reaches the output. The
    // packet start tag came before the break.
    {"BillionLaughs", fncFixtureBytes("laughs.xml"), true, "parse start\n", ""},
    {"ShiftJis", fncFixtureBytes("shift_jis.xml"), false, kParsed2, kJapaneseChats},
    {"Utf16WithBom", fncFixtureBytes("utf16_bom.xml"), false, kParsed2, kJapaneseChats},
    // Line ends arrive as line feeds; a CDATA section is not comment text.
    {"Utf8BomCrlfReferencesCdata", fncFixtureBytes("bom_crlf.xml"), false,
     "parse start\n\nparse end(last: 3, ng: 0)\n",
     "<chat date=\"1001\" no=\"11\" thread=\"1200000000\" user_id=\"\" vpos=\"0\">"
     "ひらあがな あ &lt;ok&gt;</chat>\n"
     "<chat date=\"1002\" no=\"12\" thread=\"1200000000\" user_id=\"\" vpos=\"0\"></chat>\n"
     "<chat date=\"1003\" no=\"13\" thread=\"1200000000\" user_id=\"\" vpos=\"0\">"
     "first line\nsecond line</chat>\n"},
    {"Comment200000Bytes", fncLongComment, false, "parse start\n\nparse end(last: 1, ng: 0)\n",
     fncChatLine("", fncRepeat("あ", 21844))},
    {"UserId5000Bytes", fncLongUserId, false, "parse start\n\nparse end(last: 1, ng: 0)\n",
     fncChatLine(fncRepeat("い", 682), "long id")},
    {"Chat10000Attributes", fncManyAttributes, false, "parse start\n\nparse end(last: 1, ng: 0)\n",
     fncChatLine("last", "many attributes"),
     "cmtjoin: second.xml: 1 comments hold what the merged file leaves out (other attributes, a second "
     "thread, empty elements); -ka keeps them\n"},
};

int fncCountChats(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("<chat "); at != std::string::npos; at = text.find("<chat ", at + 1)) ++count;
  return count;
}

std::string fncExpectedConsole(const BadInputRecord& record) {
  return std::string("step(1/3) in: base.xml\nparse start\n\nparse end(last: 2, ng: 0)\ntime: X sec\n\n") +
         "step(2/3) in: second.xml\n" + record.parsed + (record.broken ? "error fncXml2Db.\n" : "") +
         "addtime: 0 sec\nrenumbering: No\ntime: X sec\n\n"
         "step(3/3) in: merged.xml\noutput start\n\noutput end(last: " +
         std::to_string(2 + fncCountChats(record.chats)) + ")\ntime: X sec\n\ntotal time: X sec\n\n";
}

// Whatever the input, the tool itself must not trip a sanitizer.
void fncExpectNoSanitizerReport(const std::string& err) {
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

class BadInput : public ::testing::TestWithParam<BadInputRecord> {};

TEST_P(BadInput, RunOutcome) {
  const BadInputRecord& record = GetParam();
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
  fncWriteFile(dir + "/second.xml", record.second());

  const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml"}, dir);

  EXPECT_EQ(run.status, record.broken ? 1 : 0);
  EXPECT_EQ(fncMaskTimes(run.out), fncExpectedConsole(record));
  EXPECT_EQ(fncReadFile(dir + "/merged.xml"), kMergedHead + record.chats + kBaseChats + "</packet>\n");
  // libxml2 tells what broke; a file read in full draws no complaint, only
  // the hint at what the merged file leaves out.
  if (record.broken) {
    EXPECT_NE(run.err, "");
  } else {
    EXPECT_EQ(run.err, record.err);
  }
  fncExpectNoSanitizerReport(run.err);
}

INSTANTIATE_TEST_SUITE_P(SecondFile, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInputRecord>& info) {
                           return std::string(info.param.name);
                         });

// Wherever the break falls, the chats that ended before it are merged, and
// libxml2's report of it is printed once.
TEST(BadInputBreaks, ChatsBeforeTheBreakAreMergedAndTheReportPrintedOnce) {
  std::string chats;
  for (int no = 11; no <= 210; ++no) {
    chats += "<chat no=\"" + std::to_string(no) + "\" date=\"1001\">" + std::string(no % 50, 'y') + "</chat>\n";
  }
  const std::string whole = std::string(kHeader) + chats + "</packet>\n";
  const auto chatEnd = [&whole](int nth) {
    std::size_t at = 0;
    for (int i = 0; i < nth; ++i) at = whole.find("</chat>", at) + 7;
    return at;
  };
  struct {
    const char* name;
    std::size_t at;
    std::string inserted;  // "": the file is cut at `at`
    int kept;
  } cases[] = {
      {"cut right after a chat", chatEnd(120), "", 120},
      {"junk after the packet", whole.size() - 1, "junk", 200},
      {"NUL right after a chat", chatEnd(199), std::string(1, '\0'), 199},
      {"undefined entity inside a chat", chatEnd(60) - 7, "&nope;", 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncTempDir();
    fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
    fncWriteFile(dir + "/second.xml",
                 c.inserted.empty() ? whole.substr(0, c.at) : std::string(whole).insert(c.at, c.inserted));

    const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml", "-ml", "0"}, dir);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "error fncXml2Db.\n");
    EXPECT_EQ(fncCountChats(fncReadFile(dir + "/merged.xml")), 2 + c.kept);
    const std::string first = run.err.substr(0, run.err.find('\n') + 1);
    EXPECT_EQ(first.rfind("second.xml:", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(first, 1), std::string::npos) << run.err;
  }
}

// The report is libxml2's own: place, reason, the line and a caret.
TEST(BadInputBreaks, ReportIsPrintedAsLibxml2PrintsIt) {
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
  fncWriteFile(dir + "/second.xml", fncReadFile(fncFixture("bad/nul_byte.xml")));

  const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml", "-ml", "0"}, dir);

  EXPECT_EQ(run.err, "second.xml:6: parser error : Char 0x0 out of allowed range\n"
                     "<chat no=\"12\" date=\"1002\">before\n" + std::string(32, ' ') + "^\n");
}

// libxml2's reports on a document it reads in full, as libxml2 prints them
// where it builds a tree of the document: an ID given twice; an element of an
// entity's text, which does not see the namespace declared around its
// reference. In both modes, whose chats are all kept; keep-all writes the
// element's own (empty) default namespace.
TEST(BadInputReports, TreeReportsInBothModes) {
  const struct {
    const char* name;
    std::string second;
    std::string err;
    const char* chat;      // a chat line of the merged file
    const char* keptChat;  // the same in keep-all mode
  } cases[] = {
      {"an ID given twice",
       std::string(kHeader) + "<chat no=\"11\" date=\"1001\" xml:id=\"c1\">a</chat>\n"
                              "<chat no=\"12\" date=\"1002\" xml:id=\"c1\">b</chat>\n</packet>\n",
       "second.xml:6: element chat: validity error : ID c1 already defined\n"
       "<chat no=\"12\" date=\"1002\" xml:id=\"c1\">b</chat>\n" + std::string(37, ' ') + "^\n",
       "<chat date=\"1002\" no=\"12\" thread=\"1200000000\" user_id=\"\" vpos=\"0\">b</chat>\n",
       "<chat no=\"12\" date=\"1002\" xml:id=\"c1\">b</chat>\n"},
      {"a chat of an entity's text",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE packet [\n<!ENTITY ch \"<chat no='13' date='1003'>e</chat>\">\n]>\n"
       "<packet xmlns=\"urn:d\">\n<chat no=\"11\" date=\"1001\">a</chat>\n&ch;\n</packet>\n",
       "namespace warning : Namespace default prefix was not found\n<chat no='13' date='1003'>e</chat>\n" +
           std::string(25, ' ') + "^\n",
       "<chat date=\"1003\" no=\"13\" thread=\"1200000000\" user_id=\"\" vpos=\"0\">e</chat>\n",
       "<chat xmlns=\"\" no=\"13\" date=\"1003\">e</chat>\n"},
  };
  for (const auto& c : cases) {
    for (const bool keepall : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepall ? ", keep-all" : ""));
      const std::string dir = fncTempDir();
      fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
      fncWriteFile(dir + "/second.xml", c.second);
      std::vector<std::string> args = {"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml", "-ml", "0"};
      if (keepall) args.push_back("-ka");

      const ToolRunRecord run = fncRunTool(args, dir);

      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
      EXPECT_NE(fncReadFile(dir + "/merged.xml").find(keepall ? c.keptChat : c.chat), std::string::npos);
    }
  }
}

// A TCP port on the loopback that only listens: a connection made to it
// waits in its backlog, so the test can tell whether the tool reached out.
struct ListenerRecord {
  int fd = -1;
  int port = 0;
};

ListenerRecord fncListen() {
  ListenerRecord listener;
  listener.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener.fd, 8) != 0 || getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return ListenerRecord();
  }
  listener.port = ntohs(address.sin_port);
  fcntl(listener.fd, F_SETFL, O_NONBLOCK);
  return listener;
}

bool fncSomeoneConnected(const ListenerRecord& listener) {
  const int connection = accept(listener.fd, nullptr, nullptr);
  if (connection < 0) return false;
  close(connection);
  return true;
}

TEST(BadInputEntities, ExternalEntitiesAndDtdLoadNothing) {
  const ListenerRecord listener = fncListen();
  ASSERT_GT(listener.port, 0);
  const std::string dir = fncTempDir();
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port);
  fncWriteFile(dir + "/secret.txt", "SECRET");
  fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
  const std::string declarations = "<!DOCTYPE packet SYSTEM \"" + url + "/packet.dtd\" [\n"
                                   "<!ENTITY file SYSTEM \"" + dir + "/secret.txt\">\n"
                                   "<!ENTITY relative SYSTEM \"secret.txt\">\n"
                                   "<!ENTITY web SYSTEM \"" + url + "/entity\">\n"
                                   "<!ENTITY % parameter SYSTEM \"" + url + "/parameter\">\n%parameter;\n]>\n";
  std::string second = kHeader;
  second.insert(second.find("<packet>"), declarations);
  second += "<chat no=\"11\" date=\"1001\">a&file;b&relative;c&web;d</chat>\n</packet>\n";
  fncWriteFile(dir + "/second.xml", second);

  const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml", "-ml", "0"}, dir);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(fncReadFile(dir + "/merged.xml"), kMergedHead + fncChatLine("", "abcd") + kBaseChats + "</packet>\n");
  EXPECT_FALSE(fncSomeoneConnected(listener));
  fncExpectNoSanitizerReport(run.err);
  close(listener.fd);
}

const char* const kAddedChat = "<chat no=\"3\" date=\"3000\" user_id=\"second\">added</chat>\n";
const char* const kAddedLine =
    "<chat date=\"3000\" no=\"3\" thread=\"1200000000\" user_id=\"second\" vpos=\"0\">added</chat>\n";

// Writing over an input is safe: both inputs are read in full into the store
// before the merged file is created.
TEST(BadInputPaths, OutputNamingAnInputStillMergesBoth) {
  for (const char* output : {"base.xml", "second.xml"}) {
    SCOPED_TRACE(output);
    const std::string dir = fncTempDir();
    fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
    fncWriteFile(dir + "/second.xml", std::string(kHeader) + kAddedChat + "</packet>\n");

    const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", output, "-ml", "0"}, dir);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fncReadFile(dir + "/" + output), kMergedHead + std::string(kBaseChats) + kAddedLine + "</packet>\n");
  }
}

// Names are used as given: no URI unescaping, no format expansion.
TEST(BadInputPaths, SpacesPercentSignsAndJapaneseInNames) {
  const std::string dir = fncTempDir();
  const std::string base = "元 ファイル 100%.xml";
  const std::string second = "追加 %41%s.xml";
  const std::string output = "出力 %41 %d.xml";
  fncWriteFile(dir + "/" + base, fncReadFile(fncFixture("bad/base.xml")));
  fncWriteFile(dir + "/" + second, std::string(kHeader) + kAddedChat + "</packet>\n");

  const ToolRunRecord run = fncRunTool({"-i1", base, "-i2", second, "-o", output, "-ml", "1"}, dir);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(fncMaskTimes(run.out), "step(1/3) in: " + base + "\ntime: X sec\n\nstep(2/3) in: " + second +
                                       "\ntime: X sec\n\nstep(3/3) in: " + output +
                                       "\ntime: X sec\n\ntotal time: X sec\n\n");
  EXPECT_EQ(fncReadFile(dir + "/" + output), kMergedHead + std::string(kBaseChats) + kAddedLine + "</packet>\n");
  EXPECT_EQ(run.err, "");
}

// A broken document that arrives through a pipe is read once: the run ends
// and reports the break instead of waiting to read the pipe again, and the
// chat that ended before the break is kept.
TEST(BadInputPaths, BrokenDocumentFromAPipeEndsTheRun) {
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml", fncReadFile(fncFixture("bad/base.xml")));
  const std::string pipe = dir + "/second.pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string command = "printf '%s' '" + std::string(kHeader) + kAddedChat + "<chat no=\"13\">x\\0' > '" +
                              pipe + "' &";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const ToolRunRecord run = fncRunTool({"-i1", "base.xml", "-i2", "second.pipe", "-o", "merged.xml", "-ml", "0"}, dir);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "error fncXml2Db.\n");
  EXPECT_EQ(fncReadFile(dir + "/merged.xml"), kMergedHead + std::string(kBaseChats) + kAddedLine + "</packet>\n");
}

}  // namespace
