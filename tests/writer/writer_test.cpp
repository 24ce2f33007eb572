// The document writer over a store filled by hand, for the stores that no
// well-formed pair of input files produces: one without a header row.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/run_settings.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"
#include "support/capture.h"
#include "support/tool_run.h"
#include "writer/writer.h"

namespace {

void fncStoreChat(int no, int date, const char* userId, const char* comment) {
  ChatRecord chat;
  chat.no = no;
  chat.date = date;
  chat.vpos = no * 10;
  chat.thread = "1300000001";
  chat.user_id = userId;
  chat.comment = comment;
  ASSERT_EQ(fncDbInsertChat(chat), 0);
}

struct WrittenRecord {
  int result = -1;
  std::string console;  // what the call printed
  std::string file;     // the document it wrote
};

// fncDb2Xml at message level 2, default order, into a FIFO. A FIFO is
// written in place, so even a failed step shows what it wrote (a regular
// file would keep nothing of it). The documents here fit in the pipe.
WrittenRecord fncWrite(const char* plumcomment) {
  const std::string dir = fncTempDir();
  const std::string path = dir + "/out.xml";
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0);
  WrittenRecord written;
  StdoutCapture capture;
  written.result = fncDb2Xml(path.c_str(), 2, 0, "date", plumcomment);
  written.console = capture.Text();
  char chunk[4096];
  for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) {
    written.file.append(chunk, static_cast<std::size_t>(n));
  }
  close(reader);
  unlink(path.c_str());
  rmdir(dir.c_str());
  return written;
}

// Without a header row nothing of the header part is written, not even the
// marker comment; the chats follow the declaration with an empty thread,
// and the missing packet start shows when the packet is ended.
TEST(Db2Xml, StoreWithoutHeaderRowWritesBareChatsAndFails) {
  RunSettings = RunSettingsRecord();
  ASSERT_EQ(fncDbCreateTables(), 0);
  fncDbBegin();
  fncStoreChat(2, 1199000020, "Qx7pL2mN9vB4cR8tY1wE5sA3dF6", "後");
  fncStoreChat(1, 1199000010, "bK4nT8qW2eR6yU0iO3pA7sD1fG5", "先");
  fncDbCommit();

  const WrittenRecord written = fncWrite("sm1234567");
  EXPECT_EQ(written.result, 1);
  EXPECT_EQ(written.console, "ERR: XmlWriter /packet の失敗: no more rows available\n");
  EXPECT_EQ(written.file,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<chat date=\"1199000010\" no=\"1\" thread=\"\" user_id=\"bK4nT8qW2eR6yU0iO3pA7sD1fG5\" "
            "vpos=\"10\">先</chat>\n"
            "<chat date=\"1199000020\" no=\"2\" thread=\"\" user_id=\"Qx7pL2mN9vB4cR8tY1wE5sA3dF6\" "
            "vpos=\"20\">後</chat>\n");
}

TEST(Db2Xml, HeaderRowWithoutChatsIsACompleteDocument) {
  RunSettings = RunSettingsRecord();
  ASSERT_EQ(fncDbCreateTables(), 0);
  HeadRecord head;
  head.xmlcomment = " captured ";
  head.last_res = 3;
  head.thread = "1300000001";
  head.ticket = 42;
  head.video = 7;
  ASSERT_EQ(fncDbInsertHead(head), 0);

  const WrittenRecord written = fncWrite("");
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(written.console, "\noutput end(last: 0)\n");
  EXPECT_EQ(written.file,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- captured -->\n"
            "<packet><thread last_res=\"3\" resultcode=\"0\" thread=\"1300000001\" ticket=\"42\"/>\n"
            "<view_counter video=\"7\"/>\n"
            "</packet>\n");
}

}  // namespace
