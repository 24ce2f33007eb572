// Documents that break off or turn bad somewhere. Wherever the break falls,
// every chat whose end tag ends before it is stored as if the document had
// gone on, the header exactly when the packet end tag does, and the step
// fails. The expected rows come from the byte positions of the end tags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "reader/reading.h"
#include "support/tool_run.h"

namespace {

// Where the end tags of a document end: each chat's, in order, and the packet's.
struct LayoutRecord {
  std::vector<std::size_t> chatEnds;
  std::size_t packetEnd = 0;
};

LayoutRecord fncLayout(const std::string& document) {
  LayoutRecord layout;
  for (std::size_t at = document.find("</chat>"); at != std::string::npos; at = document.find("</chat>", at + 1)) {
    layout.chatEnds.push_back(at + 7);
  }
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
// chats that ended at or before `at`, and the header when the packet did.
void fncExpectKeptBefore(const std::string& broken, const LayoutRecord& layout, std::size_t at) {
  static const std::string path = fncTempDir() + "/broken.xml";
  fncWriteFile(path, broken);
  fncFreshStore();
  const StepRecord step = fncStep(path, 1);
  EXPECT_EQ(step.result, 1);
  EXPECT_EQ(step.console, "error fncXml2Db.\n");
  EXPECT_EQ(fncQuery("SELECT no FROM orbdetail ORDER BY no"), fncChatsBefore(layout, at));
  EXPECT_EQ(fncQuery("SELECT count(*) FROM orbhead"),
            std::vector<std::string>{layout.packetEnd <= at ? "1" : "0"});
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

}  // namespace
