// The reading step in process: what one or two comment files leave in the
// store, what the step prints at each message level, and how it ends on
// documents that cannot be read in full or that reach for other files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/reading.h"
#include "support/tool_run.h"

namespace {

const char* const kChatRows = "SELECT fileno, no, comment FROM orbdetail ORDER BY fileno, no";
const char* const kHeadRow =
    "SELECT xmlcomment, last_res, resultcode, thread, ticket, video FROM orbhead";

std::string fncReaderFixture(const char* name) { return fncFixture(std::string("reader/") + name); }

// Reads base.xml as file 1 and addition.xml as file 2; returns step 2's run.
StepRecord fncMergeFixtures() {
  EXPECT_EQ(fncStep(fncReaderFixture("base.xml"), 1).result, 0);
  return fncStep(fncReaderFixture("addition.xml"), 2);
}

// File 2 clashes with file 1 on number 3. Only renumbering 1 keeps both;
// renumbering 2 announces itself as "Yes" yet merges as 0 does. Whatever
// file 2 carries in its header and XML comment never reaches the store.
TEST(Xml2Db, NumberClashIsDecidedByRenumbering) {
  struct {
    int renumbering;
    std::vector<std::string> rows;
    const char* line;
  } cases[] = {
      {0, {"1|1|一番", "1|2|二番", "1|3|三番", "1|4|追加"}, "renumbering: No\n"},
      {1, {"1|1|一番", "1|2|二番", "1|3|三番", "2|3|重なり", "2|4|追加"}, "renumbering: Yes\n"},
      {2, {"1|1|一番", "1|2|二番", "1|3|三番", "1|4|追加"}, "renumbering: Yes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renumbering);
    fncFreshStore(2);
    RunSettings.renumbering = c.renumbering;
    const StepRecord step2 = fncMergeFixtures();
    EXPECT_EQ(step2.result, 0);
    EXPECT_NE(step2.console.find(c.line), std::string::npos) << step2.console;
    EXPECT_EQ(fncQuery(kChatRows), c.rows);
    EXPECT_EQ(fncQuery(kHeadRow), std::vector<std::string>{" base capture |3|0|1300000001|101|77"});
  }
  EXPECT_EQ(fncQuery("SELECT no, vpos, date, thread, command, user_id FROM orbdetail ORDER BY no"),
            (std::vector<std::string>{"1|100|1199000001|1300000001|184|uA",
                                      "2|200|1199000002|1300000001||uB",
                                      "3|300|1199000003|1300000001||uC",
                                      "4|0|1199000014|1300000002||uY"}));
}

// A positive addtime moves every chat of file 2, one without vpos as well;
// zero or below is reported but moves nothing. File 1 never moves.
TEST(Xml2Db, AddtimeShiftsOnlyFileTwo) {
  struct {
    int addtime;
    std::vector<std::string> rows;
    const char* line;
  } cases[] = {
      {250, {"1|1|100", "1|2|200", "1|3|300", "2|3|600", "2|4|250"}, "addtime: 250 sec\n"},
      {-100, {"1|1|100", "1|2|200", "1|3|300", "2|3|350", "2|4|0"}, "addtime: -100 sec\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addtime);
    fncFreshStore(2);
    RunSettings.renumbering = 1;
    RunSettings.addtime = c.addtime;
    const StepRecord step2 = fncMergeFixtures();
    EXPECT_NE(step2.console.find(c.line), std::string::npos) << step2.console;
    EXPECT_EQ(fncQuery("SELECT fileno, no, vpos FROM orbdetail ORDER BY fileno, no"), c.rows);
  }
}

// content.xml holds one chat per kind of content. Blanks and a CDATA
// section are no text; of two texts the later one is stored, and the XML
// comment between them is the header comment. The empty-element chat (5) is
// counted but never stored, and a prefixed x:chat (6) is no chat at all.
TEST(Xml2Db, ContentOfAChat) {
  fncFreshStore(2);
  const std::string path = fncReaderFixture("content.xml");
  const StepRecord step = fncStep(path, 1);
  EXPECT_EQ(step.result, 0);
  EXPECT_EQ(step.console, "step(1/3) in: " + path +
                              "\nparse start\n\nparse end(last: 6, ng: 0)\ntime: X sec\n\n");
  EXPECT_EQ(fncQuery("SELECT no, comment, vpos FROM orbdetail ORDER BY no"),
            (std::vector<std::string>{"1||0", "2||0", "3||0", "4|second|0", "7|last|0"}));
  EXPECT_EQ(fncQuery("SELECT xmlcomment FROM orbhead"), std::vector<std::string>{" inner note "});
}

// The last thread element sets the header; an empty XML comment after a
// non-empty one leaves the header comment empty.
TEST(Xml2Db, LaterHeaderItemsReplaceEarlierOnes) {
  fncFreshStore();
  EXPECT_EQ(fncStep(fncReaderFixture("header_order.xml"), 1).result, 0);
  EXPECT_EQ(fncQuery(kHeadRow), std::vector<std::string>{"|2|0|1300000009|22|5"});
}

// Decimal attributes outside the signed 32-bit range, and vpos + addtime
// past its top, are held at the nearest end instead of wrapping.
TEST(Xml2Db, NumbersOutsideTheRangeSaturate) {
  fncFreshStore();
  RunSettings.renumbering = 1;
  RunSettings.addtime = 1000;
  const std::string path = fncReaderFixture("numbers.xml");
  EXPECT_EQ(fncStep(path, 1).result, 0);
  EXPECT_EQ(fncStep(path, 2).result, 0);
  EXPECT_EQ(fncQuery("SELECT last_res, ticket, video FROM orbhead"),
            std::vector<std::string>{"2147483647|-2147483648|2147483647"});
  EXPECT_EQ(fncQuery("SELECT fileno, no, date, vpos FROM orbdetail ORDER BY fileno, no"),
            (std::vector<std::string>{"1|1|-2147483648|2147483000", "1|2147483647|1|12",
                                      "2|1|-2147483648|2147483647", "2|2147483647|1|1012"}));
}

// 12345 chats: a dot per thousand, the count per five thousand, on one
// line between "parse start" and the parse-end line.
TEST(Xml2Db, ConsoleTextByMessageLevel) {
  std::string chats;
  for (int no = 1; no <= 12345; ++no) {
    chats += "<chat no=\"" + std::to_string(no) + "\" user_id=\"u\">c</chat>\n";
  }
  const std::string path = fncTempFile("many.xml", fncPacket(chats));
  const std::string inLine = "step(1/3) in: " + path + "\n";
  struct {
    int level;
    std::string console;
  } cases[] = {
      {0, ""},
      {1, inLine + "time: X sec\n\n"},
      {2, inLine + "parse start\n....5000....10000..\nparse end(last: 12345, ng: 0)\ntime: X sec\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    fncFreshStore(c.level);
    const StepRecord step = fncStep(path, 1);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.console, c.console);
    EXPECT_EQ(fncQuery("SELECT count(*) FROM orbdetail"), std::vector<std::string>{"12345"});
  }
}

// The chats whose end tags came before the break stay, and so does the
// header read before it; the step still reports that it failed.
TEST(Xml2Db, DocumentBrokenOffKeepsWhatCameBefore) {
  fncFreshStore();
  const StepRecord step = fncStep(fncReaderFixture("broken.xml"), 1);
  EXPECT_EQ(step.result, 1);
  EXPECT_EQ(step.console, "error fncXml2Db.\n");
  EXPECT_EQ(fncQuery(kChatRows), (std::vector<std::string>{"1|1|whole", "1|2|whole too"}));
  EXPECT_EQ(fncQuery(kHeadRow), std::vector<std::string>{"|3|0|1300000001|1|1"});
}

TEST(Xml2Db, PathThatIsNoReadableFileFails) {
  const std::string folder = fncTempDir();
  for (const std::string& path : {folder, folder + "/missing.xml"}) {
    SCOPED_TRACE(path);
    fncFreshStore();
    const StepRecord step = fncStep(path, 1);
    EXPECT_EQ(step.result, 1);
    EXPECT_EQ(step.console, "error fncXml2Db.\n");
    EXPECT_TRUE(fncQuery(kChatRows).empty());
    EXPECT_TRUE(fncQuery(kHeadRow).empty());
  }
}

std::string fncTrimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// However the step ends, no text of a file named by an external entity may
// reach the store: one fixture names /etc/hostname, a generated one names a
// file of marked content so that the check never rests on an empty file.
TEST(Xml2Db, ExternalEntitiesYieldNoText) {
  const std::string secret = fncTempFile("secret.txt", "MARKED-SECRET-TEXT\n");
  const std::string generated = fncTempFile(
      "external.xml",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE packet [<!ENTITY x SYSTEM \"file://" + secret +
          "\"><!ENTITY z SYSTEM \"" + secret + "\">]>\n" +
          "<packet><chat no=\"1\" user_id=\"u\">[&x;]</chat><chat no=\"2\" user_id=\"u\">[&z;]</chat>"
          "</packet>\n");
  struct {
    std::string input;
    std::string forbidden;
  } cases[] = {
      {fncReaderFixture("external_entity.xml"), fncTrimmed(fncReadFile("/etc/hostname"))},
      {generated, "MARKED-SECRET-TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fncFreshStore();
    fncStep(c.input, 1);
    if (c.forbidden.empty()) continue;
    for (const std::string& row : fncQuery("SELECT comment FROM orbdetail")) {
      EXPECT_EQ(row.find(c.forbidden), std::string::npos) << row;
    }
  }
}

TEST(Xml2Db, InternalEntityIsSubstituted) {
  fncFreshStore();
  EXPECT_EQ(fncStep(fncReaderFixture("internal_entity.xml"), 1).result, 0);
  EXPECT_EQ(fncQuery(kChatRows), std::vector<std::string>{"1|1|[abc]"});
}

// Ten levels of tenfold entities would be 2 GB of text: the reader must
// refuse the expansion and end the step, not try to build it.
TEST(Xml2Db, ExponentialEntitiesEndTheStep) {
  fncFreshStore();
  const StepRecord step = fncStep(fncReaderFixture("laughs.xml"), 1);
  EXPECT_EQ(step.result, 1);
  EXPECT_EQ(step.console, "error fncXml2Db.\n");
  EXPECT_TRUE(fncQuery(kChatRows).empty());
}


// Attribute defaults declared in the document's own DTD arrive as if
// written; a written value wins. A DTD in another file is never read, even
// one that exists: its defaults stay out.
TEST(Xml2Db, AttributeDefaultsComeOnlyFromTheDocumentItself) {
  const std::string dtd = fncTempFile("chat.dtd", "<!ATTLIST chat mail CDATA \"outside\" vpos CDATA \"99\" "
                                                  "user_id CDATA \"outsider\">\n");
  const std::string chats = "<chat no=\"1\">defaults</chat><chat no=\"2\" mail=\"own\" vpos=\"3\">own</chat>";
  const std::string internal = "<!ATTLIST chat mail CDATA \"dflt\" vpos CDATA \"7\">";
  struct {
    const char* name;
    std::string doctype;
    std::vector<std::string> rows;  // no|vpos|command|user_id
  } cases[] = {
      {"internal", "<!DOCTYPE packet [" + internal + "]>", {"1|7|dflt|", "2|3|own|"}},
      {"external", "<!DOCTYPE packet SYSTEM \"" + dtd + "\">", {"1|0||", "2|3|own|"}},
      {"both", "<!DOCTYPE packet SYSTEM \"" + dtd + "\" [" + internal + "]>", {"1|7|dflt|", "2|3|own|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fncFreshStore();
    const std::string path =
        fncTempFile("defaults.xml", "<?xml version=\"1.0\"?>\n" + c.doctype + "\n<packet>" + chats + "</packet>\n");
    EXPECT_EQ(fncStep(path, 1).result, 0);
    EXPECT_EQ(fncQuery("SELECT no, vpos, command, user_id FROM orbdetail ORDER BY no"), c.rows);
  }
}

}  // namespace
