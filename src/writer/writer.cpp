// The merged-file writer. The output file is opened here and handed to
// libxml2 as an open stream, so the path is used as given (libxml2 would
// unescape it as a URI) and a failed write or close (a full disk) is seen
// and reported instead of passing for success.
#include "writer/writer.h"

#include <libxml/xmlwriter.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/run_settings.h"
#include "platform/console.h"
#include "platform/ticks.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"
#include "text/convert.h"
#include "writer/sort_list.h"

namespace {

const char* const kOpenFailed = "ERR: XmlWriter Open の失敗: %s\n";
const char* const kWriteFailed = "ERR: XmlWriter Write の失敗: %s\n";
const char* const kPrepareFailed = "ERR: 表示用PREPAREDの失敗: %s\n";
const char* const kCommentFailed = "ERR: XmlWriter xmlcomment の失敗: %s\n";
const char* const kPacketFailed = "ERR: XmlWriter packet の失敗: %s\n";
const char* const kThreadFailed = "ERR: XmlWriter thread の失敗: %s\n";
const char* const kViewCounterFailed = "ERR: XmlWriter view_counter の失敗: %s\n";
const char* const kChatFailed = "ERR: XmlWriter chat の失敗: %s\n";
const char* const kLoopFailed = "ERR: 表示用LOOPの失敗: %s\n";
const char* const kEndPacketFailed = "ERR: XmlWriter /packet の失敗: %s\n";
const char* const kEndDocFailed = "ERR: XmlWriter end doc の失敗: %s\n";

const char16_t* const kHeaderQuery =
    u"SELECT vid, xmlcomment, last_res, resultcode, thread, ticket, video, title, postmsg, posttag, "
    u"status, checktime, lasttime FROM orbhead WHERE vid LIKE :vid limit 1";
// The comment statement that the sort list must fit.
const char* const kCommentQuery =
    "SELECT vid, no, date, vpos, thread, command, user_id, comment, lasttime FROM orbdetail ORDER BY ";
// What is run in its place gives the same rows in the same order: it sorts
// the rowids by the keys and joins each row to its rowid. Sorting whole rows
// made every text go through the sorter's temporary files, which cost more
// than the join. The LIMIT keeps the inner ORDER BY from being dropped and
// the inner query from being merged into the outer one; CROSS JOIN keeps the
// sorted rowids as the outer loop, so the rows come out in their order.
const char* const kSortedPart =
    "SELECT d.vid, d.no, d.date, d.vpos, d.thread, d.command, d.user_id, d.comment, d.lasttime "
    "FROM (SELECT rowid AS sorted FROM orbdetail ORDER BY ";
// Rows equal in every sort key keep the order in which they were stored.
const char* const kStoreOrder =
    ", rowid LIMIT -1) AS k CROSS JOIN orbdetail AS d ON d.rowid = k.sorted";
const std::size_t kStatementCapacity = 2048;  // UTF-16 units, NUL included

const int kShortText = 2048;
const int kLongText = 65535;
// The longest chat element: each byte of its four texts escaped to six
// ("&quot;"), the six names, the numbers and the tags.
const std::size_t kRowCapacity = 6 * (3 * kShortText + kLongText) + 256;

// The working texts of one call, allocated once for it.
struct TextsRecord {
  char headThread[kShortText] = "";
  char marker[kShortText] = "";
  char comment[kLongText] = "";
  char mail[kShortText] = "";
  char userId[kShortText] = "";
  char body[kLongText] = "";
  char row[kRowCapacity];  // one chat element as text, after its "<chat"
};

struct OutputRecord {
  std::FILE* file = nullptr;
  xmlOutputBufferPtr buffer = nullptr;
  xmlTextWriterPtr writer = nullptr;
};

const char* fncColumnText(sqlite3_stmt* statement, int index) {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
}

const xmlChar* fncXml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

void fncCheck(int writerResult, const char* message) {
  if (writerResult < 0) fncDbError(message, 2);
}

void fncAttribute(xmlTextWriterPtr writer, const char* name, const char* value) {
  xmlTextWriterWriteAttribute(writer, fncXml(name), fncXml(value));
}

void fncAttribute(xmlTextWriterPtr writer, const char* name, int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  fncAttribute(writer, name, digits);
}

void fncLineBreak(xmlTextWriterPtr writer) { xmlTextWriterWriteString(writer, fncXml("\n")); }

// Creates the file and a writer on it. The stream is unbuffered so that
// libxml2's own flushes meet a failing disk at once.
void fncOpenOutput(const char* path, OutputRecord& output) {
  output.file = std::fopen(path, "wb");
  if (output.file == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", kShortName, path, std::strerror(errno));
    fncDbError(kOpenFailed, 2);
  }
  std::setvbuf(output.file, nullptr, _IONBF, 0);
  output.buffer = xmlOutputBufferCreateFile(output.file, nullptr);
  output.writer = output.buffer != nullptr ? xmlNewTextWriter(output.buffer) : nullptr;
  if (output.writer == nullptr) fncDbError(kOpenFailed, 2);
}

// Frees the writer (which flushes what it holds) and closes the file.
// Returns false when anything written could not reach the file.
bool fncCloseOutput(OutputRecord& output) {
  bool written = true;
  if (output.writer != nullptr) {
    xmlTextWriterFlush(output.writer);
    written = output.buffer->error == 0;
    xmlFreeTextWriter(output.writer);  // also frees the output buffer
  } else if (output.buffer != nullptr) {
    xmlOutputBufferClose(output.buffer);
  }
  if (output.file != nullptr && std::fclose(output.file) != 0) written = false;
  output = OutputRecord();
  return written;
}

void fncFinalize(sqlite3_stmt*& statement) {
  sqlite3_finalize(statement);
  statement = nullptr;
}

// The comment text: the marker naming `plumcomment` when it is set, else the
// comment captured from the base file.
void fncCommentText(const HeadRecord& head, const char* plumcomment, TextsRecord& texts) {
  if (*plumcomment == '\0') {
    fncConvert(head.xmlcomment, texts.comment, kLongText, "UTF-8", "UTF-8");
    return;
  }
  const std::string marker = std::string(" PlumtreeData=") + plumcomment + " ";
  // An over-long id is cut at a whole character of the console encoding.
  fncConvert(marker.c_str(), texts.marker, kShortText, fncConsoleEncoding(), fncConsoleEncoding());
  fncConvert(texts.marker, texts.comment, kLongText, fncConsoleEncoding(), "UTF-8");
}

void fncWriteHeader(xmlTextWriterPtr writer, const HeadRecord& head, TextsRecord& texts) {
  if (texts.comment[0] != '\0') {
    // A comment may not hold "--" nor end in "-" (an id given with -pc, or a
    // captured comment cut short): it would make the merged file unreadable.
    const std::size_t length = std::strlen(texts.comment);
    if (std::strstr(texts.comment, "--") != nullptr || texts.comment[length - 1] == '-') {
      fncDbError(kCommentFailed, 2);
    }
    fncCheck(xmlTextWriterWriteComment(writer, fncXml(texts.comment)), kCommentFailed);
    fncLineBreak(writer);
  }
  fncCheck(xmlTextWriterStartElement(writer, fncXml("packet")), kPacketFailed);
  fncCheck(xmlTextWriterStartElement(writer, fncXml("thread")), kThreadFailed);
  fncAttribute(writer, "last_res", head.last_res);
  fncAttribute(writer, "resultcode", head.resultcode);
  fncAttribute(writer, "thread", texts.headThread);
  fncAttribute(writer, "ticket", head.ticket);
  xmlTextWriterEndElement(writer);
  fncLineBreak(writer);
  fncCheck(xmlTextWriterStartElement(writer, fncXml("view_counter")), kViewCounterFailed);
  fncAttribute(writer, "video", head.video);
  xmlTextWriterEndElement(writer);
  fncLineBreak(writer);
}

// The header part, when the store holds a header row.
void fncHeaderPart(xmlTextWriterPtr writer, sqlite3_stmt*& statement, const char* plumcomment,
                   TextsRecord& texts) {
  statement = fncDbPrepare(kHeaderQuery, kPrepareFailed);
  HeadRecord head;
  fncDbBindText(statement, sqlite3_bind_parameter_index(statement, ":vid"), head.vid);
  if (sqlite3_step(statement) == SQLITE_ROW) {
    head.xmlcomment = fncColumnText(statement, 1);
    head.last_res = sqlite3_column_int(statement, 2);
    head.resultcode = sqlite3_column_int(statement, 3);
    head.thread = fncColumnText(statement, 4);
    head.ticket = sqlite3_column_int(statement, 5);
    head.video = sqlite3_column_int(statement, 6);
    fncConvert(head.thread, texts.headThread, kShortText, "UTF-8", "UTF-8");
    fncCommentText(head, plumcomment, texts);
    fncWriteHeader(writer, head, texts);
  }
  fncDbResetAndClear(statement);
  fncFinalize(statement);
}

// The comment query for an accepted sort list; a rejected or over-long list
// is reported as a failed prepare.
sqlite3_stmt* fncPrepareComments(const char* sortby) {
  const std::size_t length = std::strlen(kCommentQuery) + std::strlen(sortby) + 1;
  if (!fncSortListAccept(sortby) || length > kStatementCapacity) fncDbError(kPrepareFailed, 2);
  const std::string query = std::string(kSortedPart) + sortby + kStoreOrder;
  // The accepted list is ASCII: each byte widens to one UTF-16 unit.
  const std::u16string wide(query.begin(), query.end());
  return fncDbPrepare(wide.c_str(), kPrepareFailed);
}

// Puts `text` at `out` escaped as the XML writer escapes an attribute value
// (`attribute`) or text content, and returns the end. A row is formatted
// here and written in one piece because the writer's calls per attribute
// cost more than the rest of the row; the bytes must stay those that the
// writer's own calls give.
char* fncPutEscaped(char* out, const char* text, bool attribute) {
  for (const char* at = text; *at != '\0'; ++at) {
    const char* escape = nullptr;
    switch (*at) {
      case '<': escape = "&lt;"; break;
      case '>': escape = "&gt;"; break;
      case '&': escape = "&amp;"; break;
      case '"': escape = "&quot;"; break;
      case '\r': escape = "&#13;"; break;
      case '\t': escape = attribute ? "&#9;" : nullptr; break;
      case '\n': escape = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (escape == nullptr) {
      *out++ = *at;
    } else {
      while (*escape != '\0') *out++ = *escape++;
    }
  }
  return out;
}

char* fncPutName(char* out, const char* name) {
  *out++ = ' ';
  while (*name != '\0') *out++ = *name++;
  *out++ = '=';
  *out++ = '"';
  return out;
}

char* fncPutAttribute(char* out, const char* name, const char* value) {
  out = fncPutEscaped(fncPutName(out, name), value, true);
  *out++ = '"';
  return out;
}

char* fncPutAttribute(char* out, const char* name, int value) {
  out = fncPutName(out, name);
  out = std::to_chars(out, out + 16, value).ptr;
  *out++ = '"';
  return out;
}

// The element start is checked as the writer's own element start would be,
// the rest of the row is not: a write that fails there shows at the next
// checked write, as it would with the writer's calls.
void fncWriteChat(xmlTextWriterPtr writer, const ChatRecord& chat, TextsRecord& texts) {
  fncConvert(chat.command, texts.mail, kShortText, "UTF-8", "UTF-8");
  fncConvert(chat.user_id, texts.userId, kShortText, "UTF-8", "UTF-8");
  fncConvert(chat.comment, texts.body, kLongText, "UTF-8", "UTF-8");
  fncCheck(xmlTextWriterWriteRawLen(writer, fncXml("<chat"), 5), kChatFailed);
  char* out = texts.row;
  out = fncPutAttribute(out, "date", chat.date);
  out = fncPutAttribute(out, "no", chat.no);
  if (texts.mail[0] != '\0') out = fncPutAttribute(out, "mail", texts.mail);
  out = fncPutAttribute(out, "thread", texts.headThread);
  out = fncPutAttribute(out, "user_id", texts.userId);
  out = fncPutAttribute(out, "vpos", chat.vpos);
  *out++ = '>';
  out = fncPutEscaped(out, texts.body, false);
  for (const char* end = "</chat>\n"; *end != '\0';) *out++ = *end++;
  xmlTextWriterWriteRawLen(writer, fncXml(texts.row), static_cast<int>(out - texts.row));
}

// Writes every comment row; returns the row counter (one more than the
// number of rows written).
int fncCommentRows(xmlTextWriterPtr writer, sqlite3_stmt* statement, int messagelevel,
                   int renumbering, TextsRecord& texts) {
  ChatRecord chat;
  int counter = 0;
  for (;;) {
    ++counter;
    if (messagelevel > 1) fncProgressMark(counter);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) {
      // Only the regular end counts as the end: any other result would
      // leave the file short of rows while passing for success.
      if (rc != SQLITE_DONE) fncDbError(kLoopFailed, 2);
      return counter;
    }
    chat.no = renumbering == 1 ? counter : sqlite3_column_int(statement, 1);
    chat.date = sqlite3_column_int(statement, 2);
    chat.vpos = sqlite3_column_int(statement, 3);
    chat.command = fncColumnText(statement, 5);
    chat.user_id = fncColumnText(statement, 6);
    chat.comment = fncColumnText(statement, 7);
    fncWriteChat(writer, chat, texts);
  }
}

}  // namespace

int fncDb2Xml(const char* path, int messagelevel, int renumbering, const char* sortby,
              const char* plumcomment) {
  int result = 0;
  fncDbOpen();
  OutputRecord output;
  sqlite3_stmt* statement = nullptr;
  const auto texts = std::make_unique<TextsRecord>();
  try {
    fncOpenOutput(path, output);
    fncCheck(xmlTextWriterStartDocument(output.writer, nullptr, "UTF-8", nullptr), kWriteFailed);
    fncHeaderPart(output.writer, statement, plumcomment, *texts);
    statement = fncPrepareComments(sortby);
    const int counter = fncCommentRows(output.writer, statement, messagelevel, renumbering, *texts);
    fncCheck(xmlTextWriterEndElement(output.writer), kEndPacketFailed);
    fncCheck(xmlTextWriterEndDocument(output.writer), kEndDocFailed);
    if (!fncCloseOutput(output)) fncDbError(kEndDocFailed, 2);
    fncDbResetAndClear(statement);
    if (messagelevel > 1) fncConsolePrint("\noutput end(last: %d)\n", counter - 1);
  } catch (...) {
    result = 1;
  }
  // After a failure what was written so far stays in the file, incomplete.
  fncCloseOutput(output);
  fncFinalize(statement);
  return result;
}

int fncOutput(const char* path) {
  const std::uint32_t t0 = timeGetTime();
  if (RunSettings.messagelevel > 0) fncConsolePrint("step(3/3) in: %s\n", path);
  if (RunSettings.messagelevel > 1) fncConsolePrint("output start\n");
  const int result = fncDb2Xml(path, RunSettings.messagelevel, RunSettings.renumbering,
                               RunSettings.sortby, RunSettings.plumcomment);
  if (RunSettings.messagelevel > 0) fncPrintStepTime(fncSecondsSince(t0));
  return result;
}
