// Documents that break off or turn bad somewhere. Wherever the break falls,
// every chat whose end tag ends before it is stored as if the document had
// gone on, the header exactly when the packet start tag ends before it, and
// the step fails. The expected rows come from the byte positions of the end tags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "reader/reading.h"
#include "support/tool_run.h"

namespace {

// Where the packet start tag ends, and where the end tags end: each chat's,
// in order, and the packet's.
struct LayoutRecord {
  std::size_t packetStart = 0;
  std::vector<std::size_t> chatEnds;
  std::size_t packetEnd = 0;
};

LayoutRecord fncLayout(const std::string& document) {
  LayoutRecord layout;
  for (std::size_t at = document.find("</chat>"); at != std::string::npos; at = document.find("</chat>", at + 1)) {
    layout.chatEnds.push_back(at + 7);
  }
  layout.packetStart = document.find("<packet>") + 8;
  layout.packetEnd = document.find("</packet>") + 9;
  return layout;
}

// `count` chats numbered from 1, with texts of varied lengths (multi-byte
// characters and a reference among them), so that a large count spans many
// of the reader's blocks. The numbers ascend in file order.
std::string fncChats(int count) {
  std::string chats;
  for (int no = 1; no <= count; ++no) {
    chats += "<chat no=\"" + std::to_string(no) + "\" user_id=\"u" + std::to_string(no) + "\">コメント" +
             std::string(static_cast<std::size_t>(no * 37 % 200), 'x') + " &amp; 終</chat>\n";
  }
  return fncPacket(chats);
}

// The numbers of the chats whose end tag ends at or before `at`.
std::vector<std::string> fncChatsBefore(const LayoutRecord& layout, std::size_t at) {
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < layout.chatEnds.size() && layout.chatEnds[i] <= at; ++i) {
    numbers.push_back(std::to_string(i + 1));
  }
  return numbers;
}

// libxml2 reports every break on standard error; hundreds of them would
// bury a failure's own output.
struct StderrMuted {
  int saved = dup(2);
  StderrMuted() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~StderrMuted() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
};

// Reads `broken` as file 1; checks the step failed and kept exactly the
// chats that ended at or before `at`, and the header when the packet had
// started (stored at the break when the packet did not end before it).
void fncExpectKeptBefore(const std::string& broken, const LayoutRecord& layout, std::size_t at) {
  static const std::string path = fncTempDir() + "/broken.xml";
  fncWriteFile(path, broken);
  fncFreshStore();
  const StepRecord step = fncStep(path, 1);
  EXPECT_EQ(step.result, 1);
  EXPECT_EQ(step.console, "error fncXml2Db.\n");
  EXPECT_EQ(fncQuery("SELECT no FROM orbdetail ORDER BY no"), fncChatsBefore(layout, at));
  EXPECT_EQ(fncQuery("SELECT count(*) FROM orbhead"),
            std::vector<std::string>{layout.packetStart <= at ? "1" : "0"});
}

struct BreakRecord {
  const char* name;
  std::function<std::size_t(const LayoutRecord&)> at;  // where the break goes
  std::string inserted;                                // "": the file is cut there
};

std::function<std::size_t(const LayoutRecord&)> fncAfterChat(std::size_t chat, long shift = 0) {
  return [chat, shift](const LayoutRecord& layout) {
    return static_cast<std::size_t>(static_cast<long>(layout.chatEnds[chat - 1]) + shift);
  };
}

std::function<std::size_t(const LayoutRecord&)> fncAfterPacket(long shift = 0) {
  return [shift](const LayoutRecord& layout) {
    return static_cast<std::size_t>(static_cast<long>(layout.packetEnd) + shift);
  };
}

const BreakRecord kBreaks[] = {
    {"CutRightAfterFirstChat", fncAfterChat(1), ""},
    {"CutRightAfterChat150", fncAfterChat(150), ""},
    {"CutRightAfterChat299", fncAfterChat(299), ""},
    {"CutRightAfterLastChat", fncAfterChat(300), ""},
    {"CutAfterLastChatsLineEnd", fncAfterChat(300, 1), ""},
    {"CutInsideEndTag", fncAfterChat(77, -2), ""},
    {"CutInsidePacketEndTag", fncAfterPacket(-1), ""},
    {"JunkAfterPacket", fncAfterPacket(), "junk"},
    {"JunkAfterPacketsLineEnd", fncAfterPacket(1), "junk"},
    {"NulRightAfterPacket", fncAfterPacket(), std::string(1, '\0')},
    {"NulAfterPacketsLineEnd", fncAfterPacket(1), std::string(1, '\0')},
    {"NulRightAfterChat12", fncAfterChat(12), std::string(1, '\0')},
    {"NulRightAfterLastChat", fncAfterChat(300), std::string(1, '\0')},
    {"NulInsideChat200", fncAfterChat(200, -12), std::string(1, '\0')},
    {"ControlByteRightAfterChat3", fncAfterChat(3), "\x01"},
    {"ControlByteInsideChat250", fncAfterChat(250, -20), "\x01"},
    {"ControlByteInsideLastChat", fncAfterChat(300, -9), "\x01"},
    {"UndeclaredEntityBetweenChats", fncAfterChat(40, 1), "&nope;"},
    {"UndeclaredEntityInsideChat41", fncAfterChat(41, -8), "&nope;"},
    {"UndeclaredEntityAfterLastChat", fncAfterChat(300), "&nope;"},
};

class ReadingBreak : public ::testing::TestWithParam<BreakRecord> {};

TEST_P(ReadingBreak, KeepsWhatEndedBeforeIt) {
  const std::string document = fncChats(300);
  const LayoutRecord layout = fncLayout(document);
  const std::size_t at = GetParam().at(layout);
  const std::string broken = GetParam().inserted.empty() ? document.substr(0, at)
                                                         : std::string(document).insert(at, GetParam().inserted);
  StderrMuted muted;
  fncExpectKeptBefore(broken, layout, at);
}

INSTANTIATE_TEST_SUITE_P(Breaks, ReadingBreak, ::testing::ValuesIn(kBreaks),
                         [](const ::testing::TestParamInfo<BreakRecord>& param) { return std::string(param.param.name); });

// A byte that no document may hold there, put at every position of a small
// file in turn: a chat it falls into is broken, every chat before it stays.
TEST(ReadingBreakEverywhere, BadByteAtEachPosition) {
  const std::string document = fncChats(5);
  const LayoutRecord layout = fncLayout(document);
  StderrMuted muted;
  for (const char bad : {'\x01', '<'}) {
    for (std::size_t at = 0; at <= document.size(); ++at) {
      SCOPED_TRACE(std::string("byte ") + std::to_string(static_cast<int>(bad)) + " at " + std::to_string(at));
      fncExpectKeptBefore(std::string(document).insert(at, 1, bad), layout, at);
    }
  }
}


// `text` in `encoding` (iconv names), whole.
std::string fncEncoded(const std::string& text, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1)) << encoding;
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

struct EncodingRecord {
  const char* name;   // as the declaration names it
  const char* iconv;  // as iconv names it, without a byte order mark
  std::string bom;    // what starts the file
  std::string bad;    // bytes that the converter cannot take
};

const EncodingRecord kEncodings[] = {
    {"UTF-8", "UTF-8", "", "\xff"},
    {"UTF-16", "UTF-16LE", "\xff\xfe", std::string("\x00\xdc", 2)},
    {"Shift_JIS", "SHIFT_JIS", "", "\xff"},
    {"EUC-JP", "EUC-JP", "", "\xff"},
};

class ReadingBreakEncoded : public ::testing::TestWithParam<EncodingRecord> {};

// Right after each chat's end tag in turn, in a file that the parser
// converts as it reads: a character that no document may hold (found by the
// parser) or bytes that do not convert (found by the converter, which works
// ahead of the parser). Every chat before them stays.
TEST_P(ReadingBreakEncoded, BadCharacterAfterEachChat) {
  const EncodingRecord& encoding = GetParam();
  std::string text = fncChats(80);
  text.replace(text.find("UTF-8"), 5, encoding.name);
  const std::string document = encoding.bom + fncEncoded(text, encoding.iconv);
  const std::string endTag = fncEncoded("</chat>", encoding.iconv);
  const std::string packetTag = fncEncoded("</packet>", encoding.iconv);
  const std::string packetStart = fncEncoded("<packet>", encoding.iconv);
  LayoutRecord layout;
  layout.packetStart = document.find(packetStart) + packetStart.size();
  for (std::size_t at = document.find(endTag); at != std::string::npos; at = document.find(endTag, at + 1)) {
    layout.chatEnds.push_back(at + endTag.size());
  }
  layout.packetEnd = document.find(packetTag) + packetTag.size();
  ASSERT_EQ(layout.chatEnds.size(), 80U);
  StderrMuted muted;
  for (const std::string& bad : {fncEncoded("\x01", encoding.iconv), encoding.bad}) {
    for (std::size_t chat = 1; chat <= layout.chatEnds.size(); ++chat) {
      const std::size_t at = layout.chatEnds[chat - 1];
      SCOPED_TRACE(std::string(encoding.name) + ": byte " + std::to_string(static_cast<unsigned char>(bad[0])) +
                   " after chat " + std::to_string(chat));
      fncExpectKeptBefore(std::string(document).insert(at, bad), layout, at);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ReadingBreakEncoded, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<EncodingRecord>& param) {
                           std::string name = param.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                           return name;
                         });

// The header row of a base file broken after its packet start tag holds the
// header elements that ended before the break; one whose end did not come
// keeps its defaults. Before the packet starts, or in a later input, there
// is no header row.
TEST(ReadingBreakHeader, BaseGivesTheHeaderReadBeforeTheBreak) {
  const std::string head = "<?xml version=\"1.0\"?>\n<packet><!-- capture -->";
  const std::string thread = "<thread last_res=\"3\" resultcode=\"1\" thread=\"7\" ticket=\"4\"";
  const struct {
    const char* name;
    std::string document;
    int step;
    std::vector<std::string> header;
  } cases[] = {
      {"cut in a chat", head + thread + "/><view_counter video=\"9\"/><chat no=\"1\">a</chat><chat no", 1,
       {" capture |3|1|7|4|9"}},
      {"cut in view_counter", head + thread + "/><view_counter video=\"9\">open", 1, {" capture |3|1|7|4|0"}},
      {"cut in thread", head + thread + ">open", 1, {" capture |0|0||0|0"}},
      {"cut in the thread tag", head + thread, 1, {" capture |0|0||0|0"}},
      {"cut before packet", "<?xml version=\"1.0\"?>\n<pack", 1, {}},
      {"a later input", head + thread + "/><chat no", 2, {}},
  };
  StderrMuted muted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fncFreshStore();
    EXPECT_EQ(fncStep(fncTempFile("cut.xml", c.document), c.step).result, 1);
    EXPECT_EQ(fncQuery("SELECT xmlcomment, last_res, resultcode, thread, ticket, video FROM orbhead"), c.header);
  }
}

}  // namespace
