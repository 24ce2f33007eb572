// The merged-file writer. The output file is opened here and handed to
// libxml2 as an open stream, so the path is used as given (libxml2 would
// unescape it as a URI) and a failed write or close (a full disk) is seen
// and reported instead of passing for success. The document is written to a
// new file that replaces the output only once it is complete.
#include "writer/writer.h"

#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/fault.h"
#include "platform/replace.h"
#include "platform/ticks.h"
#include "store/queries.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"
#include "text/capacity.h"
#include "text/convert.h"
#include "writer/format.h"
#include "writer/rows.h"
#include "writer/sink.h"
#include "writer/sort_list.h"

namespace {

// The writing step's failures, each reported with the store's error text.
enum WriteFailure {
  kOpenFailed,
  kWriteFailed,
  kQueryPrepareFailed,
  kFetchFailed,
  kCommentFailed,
  kPacketFailed,
  kThreadFailed,
  kViewCounterFailed,
  kChatFailed,
  kEndPacketFailed,
  kEndDocFailed,
  kWriteFailureCount
};
const char* const kWriteFailureTexts[] = {  // in the order above
    "ERR: XmlWriter Open の失敗: %s\n",
    "ERR: XmlWriter Write の失敗: %s\n",
    "ERR: 表示用PREPAREDの失敗: %s\n",
    "ERR: 表示用LOOPの失敗: %s\n",
    "ERR: XmlWriter xmlcomment の失敗: %s\n",
    "ERR: XmlWriter packet の失敗: %s\n",
    "ERR: XmlWriter thread の失敗: %s\n",
    "ERR: XmlWriter view_counter の失敗: %s\n",
    "ERR: XmlWriter chat の失敗: %s\n",
    "ERR: XmlWriter /packet の失敗: %s\n",
    "ERR: XmlWriter end doc の失敗: %s\n",
};
static_assert(sizeof kWriteFailureTexts / sizeof kWriteFailureTexts[0] == kWriteFailureCount,
              "one text for each failure");

// Reports `failure` and raises.
void fncFail(WriteFailure failure) { fncDbError(kWriteFailureTexts[failure], kReportStoreError); }

// The working texts of one call, allocated once for it.
struct TextsRecord {
  char headThread[kShortText] = "";
  char marker[kShortText] = "";
  char comment[kLongText + 1] = "";  // room for a space after the longest text
};

struct OutputRecord {
  ReplaceRecord replace;  // the file written and the output it becomes
  std::FILE* file = nullptr;
  xmlOutputBufferPtr buffer = nullptr;      // the one the writer writes to
  xmlOutputBufferPtr fileBuffer = nullptr;  // under a compressed output: the file's own
  SinkRecord* sink = nullptr;               // the encoder between the two
  xmlTextWriterPtr writer = nullptr;
};

const char* fncColumnText(sqlite3_stmt* statement, int index) {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
}

const xmlChar* fncXml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// A writer call's result: negative is a failure, reported as `failure`.
void fncCheck(int writerResult, WriteFailure failure) {
  if (fncFault(FaultKind::Write) || writerResult < 0) fncFail(failure);
}

void fncAttribute(xmlTextWriterPtr writer, const char* name, const char* value, WriteFailure failure) {
  fncCheck(xmlTextWriterWriteAttribute(writer, fncXml(name), fncXml(value)), failure);
}

void fncAttribute(xmlTextWriterPtr writer, const char* name, int value, WriteFailure failure) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  fncAttribute(writer, name, digits, failure);
}

// The end of an element and the line break after it, part of its writing.
void fncEndLine(xmlTextWriterPtr writer, WriteFailure failure) {
  fncCheck(xmlTextWriterEndElement(writer), failure);
  fncCheck(xmlTextWriterWriteString(writer, fncXml("\n")), failure);
}

// Creates the file and a writer on it. The stream is unbuffered so that
// libxml2's own flushes meet a failing disk at once.
void fncOpenOutput(const char* path, OutputRecord& output) {
  output.file = fncReplaceOpen(path, output.replace) ? fdopen(output.replace.fd, "wb") : nullptr;
  if (output.file == nullptr) {
    fncConsoleSystemError(path);
    if (output.replace.fd >= 0) close(output.replace.fd);
    fncReplaceDiscard(output.replace);
    fncFail(kOpenFailed);
  }
  std::setvbuf(output.file, nullptr, _IONBF, 0);
  output.buffer = xmlOutputBufferCreateFile(output.file, nullptr);
  if (output.buffer != nullptr && fncSinkWanted(path)) {
    output.fileBuffer = output.buffer;
    output.sink = fncSinkOpen(path, output.fileBuffer);
    output.buffer =
        output.sink != nullptr ? xmlOutputBufferCreateIO(fncSinkWrite, nullptr, output.sink, nullptr) : nullptr;
  }
  output.writer = output.buffer != nullptr ? xmlNewTextWriter(output.buffer) : nullptr;
  if (fncFault(FaultKind::Write) || output.writer == nullptr) fncFail(kOpenFailed);
}

// Frees the writer (which flushes what it holds), puts the file on the disk
// and closes it. Returns false when anything written could not reach it.
bool fncCloseOutput(OutputRecord& output) {
  bool written = true;
  if (output.writer != nullptr) {
    xmlTextWriterFlush(output.writer);
    // The writer's calls can report success while the buffer below them
    // failed to pass bytes on (a sum of counts hides a -1): the buffer's own
    // error is the last word.
    if (fncFault(FaultKind::Write)) output.buffer->error = XML_IO_WRITE;
    written = output.buffer->error == 0;
    xmlFreeTextWriter(output.writer);  // also frees the output buffer
  } else if (output.buffer != nullptr) {
    xmlOutputBufferClose(output.buffer);
  }
  // The writer's last flush normally ended the compressed stream already.
  if (output.sink != nullptr && !fncSinkClose(output.sink, written)) written = false;
  if (output.fileBuffer != nullptr) xmlOutputBufferClose(output.fileBuffer);
  if (output.file != nullptr) {
    if (written && !fncReplaceSync(output.replace)) written = false;
    if (std::fclose(output.file) != 0) written = false;
  }
  output.file = nullptr;
  output.buffer = nullptr;
  output.fileBuffer = nullptr;
  output.sink = nullptr;
  output.writer = nullptr;
  return written;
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

// The namespace declarations of the inputs' roots, on the merged packet:
// file 1's as written, then each prefix that only a later input's root
// declares, so that a kept element's prefix means what it meant. A later
// input's default namespace would move file 1's elements into it, and a
// prefix already declared keeps its first meaning.
void fncKeepRootDeclarations(xmlTextWriterPtr writer, sqlite3_stmt*& statement) {
  statement = fncDbPrepare(kKeepRootQuery, kWriteFailureTexts[kQueryPrepareFailed]);
  std::set<std::string> declared;
  int rc = SQLITE_ROW;
  while ((rc = fncDbStep(statement)) == SQLITE_ROW) {
    const bool first = sqlite3_column_int(statement, kKeepRootFileno) == 1;
    const char* attrs = static_cast<const char*>(sqlite3_column_blob(statement, kKeepRootAttrs));
    fncEachKeepPair(attrs, attrs + sqlite3_column_bytes(statement, kKeepRootAttrs),
                    [&](const char* name, const char* value) {
                      if ((first || std::strcmp(name, "xmlns") != 0) && declared.insert(name).second) {
                        fncAttribute(writer, name, value, kPacketFailed);
                      }
                    });
  }
  if (rc != SQLITE_DONE) fncFail(kFetchFailed);
  fncDbFinalize(statement);
}

// The header elements of keep-all mode as read, each with its attributes in
// order and its text, and a line break after it.
void fncKeepHeaderElements(xmlTextWriterPtr writer, sqlite3_stmt*& statement) {
  statement = fncDbPrepare(kKeepHeadQuery, kWriteFailureTexts[kQueryPrepareFailed]);
  int rc = SQLITE_ROW;
  while ((rc = fncDbStep(statement)) == SQLITE_ROW) {
    const char* name = fncColumnText(statement, kKeepHeadName);
    const WriteFailure failure = std::strcmp(name, "view_counter") == 0 ? kViewCounterFailed : kThreadFailed;
    fncCheck(xmlTextWriterStartElement(writer, fncXml(name)), failure);
    const char* attrs = static_cast<const char*>(sqlite3_column_blob(statement, kKeepHeadAttrs));
    fncEachKeepPair(attrs, attrs + sqlite3_column_bytes(statement, kKeepHeadAttrs),
                    [&](const char* name, const char* value) { fncAttribute(writer, name, value, failure); });
    if (sqlite3_column_int(statement, kKeepHeadHasText) != 0) {
      fncCheck(xmlTextWriterWriteString(writer, fncXml(fncColumnText(statement, kKeepHeadContent))), failure);
    }
    fncEndLine(writer, failure);
  }
  if (rc != SQLITE_DONE) fncFail(kFetchFailed);
  fncDbFinalize(statement);
}

// In keep-all mode the header elements as read follow packet in place of the
// two default ones; `keepStatement` is the slot of their query, finalised by
// the caller after a failure.
void fncWriteHeader(xmlTextWriterPtr writer, const HeadRecord& head, TextsRecord& texts, bool keepall,
                    sqlite3_stmt*& keepStatement) {
  if (texts.comment[0] != '\0') {
    // XML allows no "--" in a comment and no "-" at its end. A parsed
    // comment never holds "--" and a marker id holding it is refused before
    // the run, so that test only keeps anything else from making a file that
    // no parser reads. A final "-" (a comment or a marker cut short, an id
    // ending in one) is parted from the comment's end by one space.
    if (std::strstr(texts.comment, "--") != nullptr) fncFail(kCommentFailed);
    const std::size_t length = std::strlen(texts.comment);
    if (texts.comment[length - 1] == '-') {
      texts.comment[length] = ' ';
      texts.comment[length + 1] = '\0';
    }
    fncCheck(xmlTextWriterWriteComment(writer, fncXml(texts.comment)), kCommentFailed);
    fncCheck(xmlTextWriterWriteString(writer, fncXml("\n")), kCommentFailed);
  }
  fncCheck(xmlTextWriterStartElement(writer, fncXml("packet")), kPacketFailed);
  if (keepall) {
    fncKeepRootDeclarations(writer, keepStatement);
    fncKeepHeaderElements(writer, keepStatement);
    return;
  }
  fncCheck(xmlTextWriterStartElement(writer, fncXml("thread")), kThreadFailed);
  fncAttribute(writer, "last_res", head.last_res, kThreadFailed);
  fncAttribute(writer, "resultcode", head.resultcode, kThreadFailed);
  fncAttribute(writer, "thread", texts.headThread, kThreadFailed);
  fncAttribute(writer, "ticket", head.ticket, kThreadFailed);
  fncEndLine(writer, kThreadFailed);
  fncCheck(xmlTextWriterStartElement(writer, fncXml("view_counter")), kViewCounterFailed);
  fncAttribute(writer, "video", head.video, kViewCounterFailed);
  fncEndLine(writer, kViewCounterFailed);
}

// The header part, when the store holds a header row.
void fncHeaderPart(xmlTextWriterPtr writer, sqlite3_stmt*& statement, const char* plumcomment,
                   TextsRecord& texts, bool keepall, sqlite3_stmt*& keepStatement) {
  statement = fncDbPrepare(kHeadQuery, kWriteFailureTexts[kQueryPrepareFailed]);
  HeadRecord head;
  // Without the key the query would find no header row and the merged file
  // would silently lose its header part.
  if (fncDbBindText(statement, sqlite3_bind_parameter_index(statement, ":vid"), head.vid) != SQLITE_OK) {
    fncFail(kQueryPrepareFailed);
  }
  const int rc = fncDbStep(statement);
  if (rc == SQLITE_ROW) {
    head.xmlcomment = fncColumnText(statement, kHeadXmlcomment);
    head.last_res = sqlite3_column_int(statement, kHeadLastRes);
    head.resultcode = sqlite3_column_int(statement, kHeadResultcode);
    head.thread = fncColumnText(statement, kHeadThread);
    head.ticket = sqlite3_column_int(statement, kHeadTicket);
    head.video = sqlite3_column_int(statement, kHeadVideo);
    fncConvert(head.thread, texts.headThread, kShortText, "UTF-8", "UTF-8");
    fncCommentText(head, plumcomment, texts);
    fncWriteHeader(writer, head, texts, keepall, keepStatement);
  } else if (rc != SQLITE_DONE) {
    // A failed fetch is not "no header row": that would drop the header.
    fncFail(kFetchFailed);
  }
  fncDbResetAndClear(statement);
  fncDbFinalize(statement);
}

// Connection k's statements, on its thread: one for each stretch of rows
// that lie in order, or the sorted `query`.
void fncPrepareConnection(int k, const char* sortby, bool keepall, const std::u16string& query,
                          RowSourceRecord& source) {
  std::vector<sqlite3_int64> firsts;
  if (!fncDbOrderedStretches(k, sortby, firsts)) {
    source.statements.push_back(fncDbPrepare(query.c_str(), kWriteFailureTexts[kQueryPrepareFailed]));
    return;
  }
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    sqlite3_stmt* stretch = fncDbPrepare(fncDbStretchQuery(keepall), kWriteFailureTexts[kQueryPrepareFailed]);
    source.statements.push_back(stretch);
    const sqlite3_int64 end = i + 1 < firsts.size() ? firsts[i + 1] : std::numeric_limits<sqlite3_int64>::max();
    if (sqlite3_bind_int64(stretch, 1, firsts[i]) != SQLITE_OK || sqlite3_bind_int64(stretch, 2, end) != SQLITE_OK) {
      fncFail(kQueryPrepareFailed);
    }
  }
}

// The comment statements of either mode for an accepted sort list, prepared
// on every connection that holds comment rows into `source` (which the
// caller finalises), with the keys that merge their rows; a rejected or
// over-long list is reported as a failed prepare.
void fncPrepareComments(const char* sortby, bool keepall, RowSourceRecord& source) {
  std::u16string query;
  if (fncSortListAccept(sortby)) query = keepall ? fncDbKeepCommentQuery(sortby) : fncDbCommentQuery(sortby);
  if (query.empty()) fncFail(kQueryPrepareFailed);
  for (int k = 0; k < fncDbConnections(); ++k) {
    fncDbWorkOn(k);
    try {
      fncPrepareConnection(k, sortby, keepall, query, source);
    } catch (...) {
      fncDbWorkOn(0);
      throw;
    }
    fncDbWorkOn(0);
  }
  fncSortListEach(sortby, [&source, keepall](const char* name, std::size_t length, bool descending) {
    source.keys.push_back(SortKeyRecord{fncDbSortColumn(name, length, keepall), descending});
  });
  source.order = keepall ? static_cast<int>(kKeepOrder) : static_cast<int>(kChatOrder);
}

// The rows go to the writer a block at a time, not one call a row: the
// calls cost more than the formatting, and the file is written in large
// pieces. A block is handed over after each batch of fetched rows, or once
// it holds kBlockBytes, and the hand-over is checked: a write that the output
// buffer could not pass on fails the row that ended the block.
constexpr std::size_t kBlockBytes = 256 * 1024;

// Its bytes are not cleared: only those written are read, and the block,
// handed over after every batch, rarely fills a fifth of its room; the rest
// is then never touched and takes no memory.
struct RowBlockRecord {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::size_t used = 0;
};

// Room for `size` bytes in place of the block's, which holds none.
void fncBlockResize(RowBlockRecord& block, std::size_t size) {
  block.bytes.reset(new char[size]);
  block.size = size;
}

void fncFlushBlock(xmlTextWriterPtr writer, RowBlockRecord& block) {
  if (block.used == 0) return;
  fncCheck(xmlTextWriterWriteRawLen(writer, reinterpret_cast<const xmlChar*>(block.bytes.get()),
                                    static_cast<int>(block.used)),
           kChatFailed);
  block.used = 0;
}

// Room for `size` more bytes at the block's end, the block handed over
// first when they would not fit.
char* fncBlockRoom(xmlTextWriterPtr writer, RowBlockRecord& block, std::size_t size) {
  if (block.used + size > block.size) fncFlushBlock(writer, block);
  if (size > block.size) fncBlockResize(block, size);
  return block.bytes.get() + block.used;
}

// Ends the row that ends at `end` and hands the block over once it is full.
void fncBlockRowEnd(xmlTextWriterPtr writer, RowBlockRecord& block, const char* end) {
  block.used = static_cast<std::size_t>(end - block.bytes.get());
  if (block.used >= kBlockBytes) fncFlushBlock(writer, block);
}

// A text of a fetched row with its length; a null column is the empty text.
struct RowTextRecord {
  const char* bytes;
  std::size_t length;
};

RowTextRecord fncRowString(const RowViewRecord& row, int slot) {
  std::size_t length = 0;
  const char* bytes = fncRowBlob(row, slot, length);
  return {bytes != nullptr ? bytes : "", length};
}

// One chat of the default mode. Its texts are written as the store holds
// them: the reader stored them as valid UTF-8 already cut to the lengths
// this file's rows allow, so they need no second look. The header's thread
// is the same in every row and comes escaped, as `thread`.
char* fncPutChat(char* out, const ChatRecord& chat, const RowTextRecord& mail, const RowTextRecord& userId,
                 const RowTextRecord& comment, const std::string& thread) {
  out = fncPutNumber(fncPutLiteral(out, "<chat date=\""), chat.date);
  out = fncPutNumber(fncPutLiteral(out, "\" no=\""), chat.no);
  *out++ = '"';
  if (mail.length != 0) {
    out = fncPutEscaped(fncPutLiteral(out, " mail=\""), mail.bytes, mail.length, true);
    *out++ = '"';
  }
  std::memcpy(out, thread.data(), thread.size());
  out += thread.size();
  out = fncPutEscaped(fncPutLiteral(out, " user_id=\""), userId.bytes, userId.length, true);
  out = fncPutNumber(fncPutLiteral(out, "\" vpos=\""), chat.vpos);
  out = fncPutEscaped(fncPutLiteral(out, "\">"), comment.bytes, comment.length, false);
  return fncPutLiteral(out, "</chat>\n");
}

// The columns a chat is written from, in the places fncCommentRows reads.
const ColumnPlanRecord kChatPlan[] = {{kChatNo, kColumnNumber},     {kChatDate, kColumnNumber},
                                      {kChatVpos, kColumnNumber},   {kChatCommand, kColumnText},
                                      {kChatUserId, kColumnText},   {kChatComment, kColumnText}};
constexpr int kChatColumns = static_cast<int>(std::size(kChatPlan));

// Every so many rows what was written starts on its way to the disk.
constexpr int kWritebackRows = 16384;

int fncCommentRows(const OutputRecord& output, const RowSourceRecord& source, int messagelevel, int renumbering,
                   const TextsRecord& texts, RowBlockRecord& block) {
  ChatRecord chat;
  xmlTextWriterPtr writer = output.writer;
  std::string thread(16 + kEscapedByte * std::strlen(texts.headThread), '\0');
  thread.resize(static_cast<std::size_t>(
      fncPutAttribute(&thread[0], "thread", texts.headThread, std::strlen(texts.headThread)) - thread.data()));
  const auto writeRow = [&](const RowViewRecord& row, int counter) {
    if (counter % kWritebackRows == 0) fncReplaceWriteback(output.replace);
    chat.no = renumbering == 1 ? counter : fncRowNumber(row, 0);
    chat.date = fncRowNumber(row, 1);
    chat.vpos = fncRowNumber(row, 2);
    const RowTextRecord mail = fncRowString(row, 3);
    const RowTextRecord userId = fncRowString(row, 4);
    const RowTextRecord comment = fncRowString(row, 5);
    const std::size_t most = kEscapedByte * (mail.length + userId.length + comment.length) + thread.size() + 128;
    char* out = fncBlockRoom(writer, block, most);
    fncBlockRowEnd(writer, block, fncPutChat(out, chat, mail, userId, comment, thread));
  };
  return fncWriteEachRow(source, kChatPlan, kChatColumns, messagelevel, kWriteFailureTexts[kFetchFailed], writeRow,
                         [&] { fncFlushBlock(writer, block); });
}

// Keep-all mode's renumbering, reused from row to row.
struct KeepRowsRecord {
  std::string pair;  // thread NUL fork of the row being written
  // The last number given per pair, looked up by hash: a file may hold a
  // pair for nearly every chat.
  std::unordered_map<std::string, int> numbers;
};

// The next number of the (thread, fork) pair of the chat whose attributes
// run from `attrs` to `end`, as text in `digits`.
void fncNextNumber(const char* attrs, const char* end, KeepRowsRecord& rows, char* digits) {
  const char* thread = "";
  const char* fork = "";
  fncEachKeepPair(attrs, end, [&](const char* stored, const char* value) {
    if (fncKeepIsCode(stored, kKeepThreadCode)) thread = value;
    if (fncKeepIsCode(stored, kKeepForkCode)) fork = value;
  });
  rows.pair.assign(thread).push_back('\0');
  rows.pair.append(fork);
  *std::to_chars(digits, digits + 16, ++rows.numbers[rows.pair]).ptr = '\0';
}

// The columns a kept chat is written from, in the places read below.
const ColumnPlanRecord kKeepPlan[] = {{kKeepAttrs, kColumnBlob},
                                      {kKeepComment, kColumnText},
                                      {kKeepFlags, kColumnNumber},
                                      {kKeepUserId, kColumnText}};
constexpr int kKeepColumns = static_cast<int>(std::size(kKeepPlan));

// The most one kept chat takes written: a stored pair of n bytes (a name,
// its value, two NULs) takes at most kEscapedByte * n, as long as a coded
// name (one byte) stands for no more than kKeepNameLongest characters;
// user_id's value is the row's column, and a new `no` fits in the pair's own
// bound.
std::size_t fncKeepChatMost(const RowViewRecord& fetched) {
  std::size_t length = 0;
  fncRowBlob(fetched, 0, length);
  return kEscapedByte * (length + fncRowString(fetched, 3).length + fncRowString(fetched, 1).length) + 64;
}

// One kept chat at `out`: its attributes in order, `no` given anew with
// -rn 1, and its text, as an empty element when it was read as one.
// Returns its end.
char* fncPutKeepChat(char* out, const RowViewRecord& fetched, int renumbering, KeepRowsRecord& rows) {
  std::size_t length = 0;
  const char* attrs = fncRowBlob(fetched, 0, length);
  const char* end = attrs + length;
  const RowTextRecord comment = fncRowString(fetched, 1);
  const bool emptyElement = (fncRowNumber(fetched, 2) & kKeepEmptyElement) != 0;
  const RowTextRecord userId = fncRowString(fetched, 3);
  char digits[16] = "";
  std::memcpy(out, "<chat", 5);
  out += 5;
  fncEachKeepPair(attrs, end, [&](const char* stored, const char* value) {
    if (fncKeepIsUserId(stored)) value = userId.bytes;
    if (renumbering == 1 && fncKeepIsCode(stored, kKeepNoCode)) {
      fncNextNumber(attrs, end, rows, digits);
      value = digits;
    }
    out = fncPutAttribute(out, fncKeepName(stored), value, std::strlen(value));
  });
  if (emptyElement) return fncPutLiteral(out, "/>\n");
  *out++ = '>';
  out = fncPutEscaped(out, comment.bytes, comment.length, false);
  return fncPutLiteral(out, "</chat>\n");
}

// Kept chats are longer than the default mode's, with an attribute of their
// own each: formatted on the calling thread they bound the writing step, so
// they are formatted where they are fetched and copied into the block here.
int fncKeepCommentRows(const OutputRecord& output, const RowSourceRecord& source, int messagelevel, int renumbering,
                       RowBlockRecord& block) {
  KeepRowsRecord rows;
  // Numbers given anew follow the order of the whole merge.
  const RowFormatRecord format{fncKeepChatMost,
                               [&rows, renumbering](const RowViewRecord& row, char* out) {
                                 return fncPutKeepChat(out, row, renumbering, rows);
                               },
                               renumbering != 1};
  const auto writeRow = [&](const RowViewRecord& row, int counter) {
    if (counter % kWritebackRows == 0) fncReplaceWriteback(output.replace);
    std::size_t length = 0;
    const char* formatted = fncRowFormatted(row, length);
    char* out = fncBlockRoom(output.writer, block, fncKeepChatMost(row));
    std::memcpy(out, formatted, length);
    fncBlockRowEnd(output.writer, block, out + length);
  };
  return fncWriteEachRow(source, kKeepPlan, kKeepColumns, messagelevel, kWriteFailureTexts[kFetchFailed], writeRow,
                         [&] { fncFlushBlock(output.writer, block); }, &format);
}

}  // namespace

OutputCountsRecord StepOutput;

int fncDb2Xml(const char* path, int messagelevel, int renumbering, const char* sortby,
              const char* plumcomment, int keepall) {
  int result = 0;
  StepOutput = OutputCountsRecord();
  fncDbOpen();
  OutputRecord output;
  sqlite3_stmt* statement = nullptr;
  sqlite3_stmt* keepStatement = nullptr;
  RowSourceRecord comments;
  const auto texts = std::make_unique<TextsRecord>();
  RowBlockRecord block;
  try {
    fncOpenOutput(path, output);
    fncCheck(xmlTextWriterStartDocument(output.writer, nullptr, "UTF-8", nullptr), kWriteFailed);
    fncHeaderPart(output.writer, statement, plumcomment, *texts, keepall != 0, keepStatement);
    fncPrepareComments(sortby, keepall != 0, comments);
    // Room for a full block and more: a row that would not fit sends what is
    // before it first.
    fncBlockResize(block, 2 * kBlockBytes);
    const int counter = keepall != 0 ? fncKeepCommentRows(output, comments, messagelevel, renumbering, block)
                                     : fncCommentRows(output, comments, messagelevel, renumbering, *texts, block);
    fncCheck(xmlTextWriterEndElement(output.writer), kEndPacketFailed);
    // The end of the document is flushed in one write, which ends a
    // compressed stream with it: a full disk at that moment reads as it does
    // for a plain output.
    if (output.sink != nullptr) fncSinkLast(output.sink);
    fncCheck(xmlTextWriterEndDocument(output.writer), kEndDocFailed);
    // The statements are done with before the file is closed: a failure here
    // fails the step, and a failed step must not leave a finished file.
    for (sqlite3_stmt* rows : comments.statements) fncDbResetAndClear(rows);
    // The new file takes the output's name only when all of it is on the disk.
    if (!fncCloseOutput(output)) fncFail(kEndDocFailed);
    if (!fncReplaceCommit(output.replace)) {
      fncConsoleSystemError(path);
      fncFail(kEndDocFailed);
    }
    StepOutput.written = true;
    StepOutput.chats = counter - 1;
    if (messagelevel > 1) fncConsolePrint("\noutput end(last: %d)\n", counter - 1);
  } catch (...) {
    result = 1;
  }
  // After a failure the output keeps what it held before the step.
  fncCloseOutput(output);
  fncReplaceDiscard(output.replace);
  fncDbFinalize(statement);
  fncDbFinalize(keepStatement);
  for (sqlite3_stmt*& rows : comments.statements) fncDbFinalize(rows);
  return result;
}

int fncOutput(const PlanOutputRecord& output, const WriteSettingsRecord& settings) {
  const std::uint32_t t0 = timeGetTime();
  if (settings.messagelevel > 0) fncPrintStepStart(output.step, output.step, output.path);
  if (settings.messagelevel > 1) fncConsolePrint("output start\n");
  const int result = fncDb2Xml(output.path, settings.messagelevel, settings.renumbering, settings.sortby,
                               settings.plumcomment, settings.keepall);
  if (settings.messagelevel > 0) fncPrintStepTime(fncSecondsSince(t0));
  return result;
}
