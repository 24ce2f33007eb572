// The chat rows are formatted by the tool itself, not by the XML writer's
// calls per attribute; these tests hold the two to the same bytes for every
// character in every text that a row carries.
#include <gtest/gtest.h>
#include <libxml/xmlwriter.h>

#include <string>
#include <vector>

#include "cli/run_settings.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"
#include "support/tool_run.h"
#include "support/utf8.h"
#include "writer/writer.h"

namespace {

struct RowTextsRecord {
  int date = 0;
  int no = 0;
  int vpos = 0;
  std::string mail;
  std::string userId;
  std::string comment;
};

// Every character from U+0001 to U+10FFFF (surrogates have no UTF-8 form),
// spread over rows, each text of a row holding a different slice; every
// third row has no mail, and the numbers take signs and extremes.
std::vector<RowTextsRecord> fncEveryCharacterRows() {
  std::vector<RowTextsRecord> rows;
  char32_t point = 1;
  const int extremes[] = {0, -1, 2147483647, -2147483647 - 1, 42};
  while (point <= 0x10FFFF) {
    RowTextsRecord row;
    row.no = static_cast<int>(rows.size()) + 1;
    row.date = 1199000000 + row.no;
    row.vpos = extremes[rows.size() % 5];
    for (std::string* text : {&row.mail, &row.userId, &row.comment}) {
      const int count = text == &row.comment ? 1500 : 300;
      for (int i = 0; i < count && point <= 0x10FFFF; ++point) {
        if (point >= 0xD800 && point <= 0xDFFF) continue;
        *text += fncUtf8(point);
        ++i;
      }
    }
    if (rows.size() % 3 == 2) row.mail.clear();
    rows.push_back(row);
  }
  return rows;
}

// What the XML writer's own calls make of the rows, one call per attribute.
std::string fncWriterRows(const std::vector<RowTextsRecord>& rows, const std::string& thread) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
  // The declared encoding matters: without it the writer turns non-ASCII
  // attribute text into character references.
  xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr);
  xmlTextWriterStartElement(writer, BAD_CAST "packet");
  xmlTextWriterWriteString(writer, BAD_CAST "\n");
  for (const RowTextsRecord& row : rows) {
    xmlTextWriterStartElement(writer, BAD_CAST "chat");
    xmlTextWriterWriteFormatAttribute(writer, BAD_CAST "date", "%d", row.date);
    xmlTextWriterWriteFormatAttribute(writer, BAD_CAST "no", "%d", row.no);
    if (!row.mail.empty()) {
      xmlTextWriterWriteAttribute(writer, BAD_CAST "mail", BAD_CAST row.mail.c_str());
    }
    xmlTextWriterWriteAttribute(writer, BAD_CAST "thread", BAD_CAST thread.c_str());
    xmlTextWriterWriteAttribute(writer, BAD_CAST "user_id", BAD_CAST row.userId.c_str());
    xmlTextWriterWriteFormatAttribute(writer, BAD_CAST "vpos", "%d", row.vpos);
    xmlTextWriterWriteString(writer, BAD_CAST row.comment.c_str());
    xmlTextWriterEndElement(writer);
    xmlTextWriterWriteString(writer, BAD_CAST "\n");
  }
  xmlTextWriterEndElement(writer);
  xmlFreeTextWriter(writer);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

// The part of a document from its first chat to the end of packet.
std::string fncChatPart(const std::string& document) {
  const std::size_t from = document.find("<chat");
  const std::size_t to = document.rfind("</packet>");
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  return document.substr(from, to - from);
}

// Stores the rows under a header whose thread text needs escaping too, and
// returns the chat part of the merged document.
std::string fncToolRows(const std::vector<RowTextsRecord>& rows, const std::string& thread) {
  RunSettings = RunSettingsRecord();
  EXPECT_EQ(fncDbCreateTables(), 0);
  fncDbBegin();
  HeadRecord head;
  head.thread = thread.c_str();
  EXPECT_EQ(fncDbInsertHead(head), 0);
  for (const RowTextsRecord& row : rows) {
    ChatRecord chat;
    chat.no = row.no;
    chat.date = row.date;
    chat.vpos = row.vpos;
    chat.command = row.mail.c_str();
    chat.user_id = row.userId.c_str();
    chat.comment = row.comment.c_str();
    EXPECT_EQ(fncDbInsertChat(chat), 0);
  }
  fncDbCommit();
  const std::string path = fncTempDir() + "/out.xml";
  EXPECT_EQ(fncDb2Xml(path.c_str(), 0, 0, "date", ""), 0);
  return fncChatPart(fncReadFile(path));
}

TEST(ChatRowBytes, EveryCharacterIsWrittenAsTheXmlWriterWritesIt) {
  const std::vector<RowTextsRecord> rows = fncEveryCharacterRows();
  const std::string thread = "13<0>&\"'\t\n\r 漢";
  const std::string expected = fncChatPart(fncWriterRows(rows, thread));
  ASSERT_FALSE(expected.empty());
  const std::string written = fncToolRows(rows, thread);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "first difference at byte "
                                   << std::mismatch(written.begin(), written.end(),
                                                    expected.begin()).first - written.begin();
}

// A row numbered after those before it, with `mail` and `text` as its user
// id and comment.
void fncAddRow(std::vector<RowTextsRecord>& rows, const std::string& mail, const std::string& text) {
  RowTextsRecord row;
  row.no = static_cast<int>(rows.size()) + 1;
  row.date = 1199000000 + row.no;
  row.mail = mail;
  row.userId = text;
  row.comment = text;
  rows.push_back(row);
}

void fncExpectAsTheXmlWriter(const std::vector<RowTextsRecord>& rows) {
  const std::string thread;
  EXPECT_EQ(fncToolRows(rows, thread), fncChatPart(fncWriterRows(rows, thread)));
}

// Texts made only of escaped characters, and empty ones, next to each other.
TEST(ChatRowBytes, EscapesAndEmptyTextsAsTheXmlWriterWritesThem) {
  std::vector<RowTextsRecord> rows;
  const char* const texts[] = {"", "&", "<>", "\"\"", "\t\n\r", "&amp;", "]]>", "a&b<c>d\"e\tf\ng\rh"};
  for (const char* mail : texts) {
    for (const char* comment : texts) fncAddRow(rows, mail, comment);
  }
  fncExpectAsTheXmlWriter(rows);
}

// One escaped byte at every place of texts of up to 20 bytes, amid letters
// and multi-byte characters (passed eight bytes at a time) or digits (four
// at a time), so that it falls at each place of either window and past it.
TEST(ChatRowBytes, AnEscapeAtEveryPlaceAsTheXmlWriterWritesIt) {
  std::vector<RowTextsRecord> rows;
  const std::string fillers[] = {"abcdefghij\xE3\x81\x82klmnopq", "0123456789 1234567890"};
  for (const std::string& filler : fillers) {
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const char escaped : {'&', '<', '"', '\t', '\r'}) {
          std::string text = filler.substr(0, length);
          text[at] = escaped;
          fncAddRow(rows, text, text);
        }
      }
    }
  }
  fncExpectAsTheXmlWriter(rows);
}

}  // namespace
