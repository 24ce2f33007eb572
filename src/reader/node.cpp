// The node handler. The records refer into the text buffers below without
// copying, so the buffers live for the process: a buffer's content stays put
// from the node that fills it to the row write that uses it.
#include "reader/node.h"

#include <cstring>

#include "platform/console.h"
#include "reader/filters.h"
#include "store/records.h"
#include "store/tables.h"
#include "text/capacity.h"
#include "text/convert.h"
#include "text/number.h"

ParseStateValue ParseState = kInPacket;
int chatCount = 0;
int ngCount = 0;

namespace {

char headThread[kShortText];
char headComment[kLongText];
char chatThread[kShortText];
char chatMail[kShortText];
char chatUserId[kShortText];
char chatText[kLongText];

const char* fncText(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

void fncCopyUtf8(const xmlChar* text, char* buffer, int capacity) {
  fncConvert(fncText(text), buffer, capacity, "UTF-8", "UTF-8");
}

bool fncIsName(const xmlChar* name, const char* wanted) {
  return name != nullptr && std::strcmp(fncText(name), wanted) == 0;
}

// Calls `take(name, value)` for each attribute of the current element, then
// returns the reader to the element. One pass instead of a lookup per name.
template <typename Take>
void fncEachAttribute(xmlTextReaderPtr reader, Take take) {
  if (xmlTextReaderMoveToFirstAttribute(reader) != 1) return;
  do {
    take(fncText(xmlTextReaderConstName(reader)), xmlTextReaderConstValue(reader));
  } while (xmlTextReaderMoveToNextAttribute(reader) == 1);
  xmlTextReaderMoveToElement(reader);
}

void fncThreadStart(xmlTextReaderPtr reader) {
  // Absent attributes read as empty text, hence 0.
  Head.last_res = Head.resultcode = Head.ticket = 0;
  headThread[0] = '\0';
  Head.thread = headThread;
  fncEachAttribute(reader, [](const char* name, const xmlChar* value) {
    if (std::strcmp(name, "last_res") == 0) Head.last_res = fncDecimal(fncText(value));
    else if (std::strcmp(name, "resultcode") == 0) Head.resultcode = fncDecimal(fncText(value));
    else if (std::strcmp(name, "thread") == 0) fncCopyUtf8(value, headThread, kShortText);
    else if (std::strcmp(name, "ticket") == 0) Head.ticket = fncDecimal(fncText(value));
  });
}

void fncViewCounterStart(xmlTextReaderPtr reader) {
  Head.video = 0;
  fncEachAttribute(reader, [](const char* name, const xmlChar* value) {
    if (std::strcmp(name, "video") == 0) Head.video = fncDecimal(fncText(value));
  });
}

// Fills the Chat field that the attribute `name` names. The first letter
// settles most names without a comparison: chats carry several attributes
// that the tool does not read.
void fncChatAttribute(const char* name, const xmlChar* value) {
  switch (name[0]) {
    case 'n':
      if (std::strcmp(name, "no") == 0) Chat.no = fncDecimal(fncText(value));
      break;
    case 'd':
      if (std::strcmp(name, "date") == 0) Chat.date = fncDecimal(fncText(value));
      break;
    case 'v':
      if (std::strcmp(name, "vpos") == 0) Chat.vpos = fncDecimal(fncText(value));
      break;
    case 't':
      if (std::strcmp(name, "thread") == 0) fncCopyUtf8(value, chatThread, kShortText);
      break;
    case 'u':
      if (std::strcmp(name, "user_id") == 0) fncCopyUtf8(value, chatUserId, kShortText);
      break;
    case 'm':
      if (std::strcmp(name, "mail") == 0) {
        fncCopyUtf8(value, chatMail, kShortText);
        Chat.command = chatMail;
      }
      break;
    default: break;
  }
}

void fncChatStart(xmlTextReaderPtr reader, int step, const ReadSettingsRecord& settings) {
  ++chatCount;
  ParseState = kInChat;
  Chat = ChatRecord();
  if (step == 2 && settings.renumbering == 1) Chat.fileno = 2;
  chatThread[0] = chatUserId[0] = '\0';
  Chat.thread = chatThread;
  Chat.user_id = chatUserId;
  fncEachAttribute(reader, fncChatAttribute);
  if (fncIsLastFile(step, settings) && settings.addtime > 0) {
    Chat.vpos = fncSaturatingAdd(Chat.vpos, settings.addtime);
  }
  if (fncHasNgId() && fncNgIdTest(chatUserId)) Chat.ngflag = 1;
}

void fncElementStart(xmlTextReaderPtr reader, int step, const ReadSettingsRecord& settings) {
  const xmlChar* name = xmlTextReaderConstName(reader);
  if (fncIsName(name, "packet")) {
    chatCount = 0;
    ngCount = 0;
    ParseState = kInPacket;
    if (settings.messagelevel > 1) fncConsolePrint("parse start\n");
  } else if (fncIsName(name, "thread")) {
    ParseState = kInThread;
    if (step == 1) fncThreadStart(reader);
  } else if (fncIsName(name, "view_counter")) {
    ParseState = kInViewCounter;
    if (step == 1) fncViewCounterStart(reader);
  } else if (fncIsName(name, "chat")) {
    fncChatStart(reader, step, settings);
  }
}

void fncElementEnd(xmlTextReaderPtr reader, int step, const ReadSettingsRecord& settings) {
  const xmlChar* name = xmlTextReaderConstName(reader);
  if (fncIsName(name, "packet")) {
    if (step == 1) fncDbInsertHead(Head);
    if (settings.messagelevel > 1) {
      fncConsolePrint("\nparse end(last: %d, ng: %d)\n", chatCount, ngCount);
    }
  } else if (fncIsName(name, "chat")) {
    if (settings.messagelevel > 1) fncProgressMark(chatCount);
    if (Chat.ngflag == 1) {
      ++ngCount;
    } else {
      fncDbInsertChat(Chat);
    }
  }
}

void fncTextNode(xmlTextReaderPtr reader) {
  if (ParseState != kInChat) return;
  fncCopyUtf8(xmlTextReaderConstValue(reader), chatText, kLongText);
  Chat.comment = chatText;
  if (Chat.ngflag != 1 && fncHasNgComment() && fncNgCommentTest(chatText, Chat.no)) Chat.ngflag = 1;
}

void fncComment(xmlTextReaderPtr reader) {
  // An empty comment still replaces the buffer that xmlcomment may already
  // refer to: the later comment wins even when it is empty.
  fncCopyUtf8(xmlTextReaderConstValue(reader), headComment, kLongText);
  if (headComment[0] != '\0') Head.xmlcomment = headComment;
}

}  // namespace

void fncXmlNode(xmlTextReaderPtr reader, int step, const ReadSettingsRecord& settings) {
  switch (xmlTextReaderNodeType(reader)) {
    case XML_READER_TYPE_ELEMENT: fncElementStart(reader, step, settings); break;
    case XML_READER_TYPE_END_ELEMENT: fncElementEnd(reader, step, settings); break;
    case XML_READER_TYPE_TEXT: fncTextNode(reader); break;
    case XML_READER_TYPE_COMMENT:
      if (step == 1) fncComment(reader);
      break;
    default: break;
  }
}
