// The node handler. The records refer into the text buffers below without
// copying, so the buffers live for the process: a buffer's content stays put
// from the node that fills it to the row write that uses it.
#include "reader/node.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "reader/batch.h"
#include "reader/filters.h"
#include "store/records.h"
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

const char* const kLeftOut =
    "%s: %d comments hold what the merged file leaves out (other attributes, a second thread, empty "
    "elements); -ka keeps them";
// Default mode: the chat being read holds an attribute the merged file does
// not write; leftOutCount counts such chats of the step that were not rejected.
bool chatLeftOut = false;
int leftOutCount = 0;

// Keep-all mode's working texts. The strings grow to the largest chat once
// and are cleared, not freed, from chat to chat.
std::string keepAttrs;     // name NUL value NUL, in the order written (see KeepChatRecord)
std::string keepIdentity;  // see fncKeepIdentity
std::vector<std::pair<const char*, const char*>> keepPairs;  // into keepAttrs
char keepValue[kShortText];
char keepFork[kShortText];
char keepNo[kShortText];
bool keepHasNo = false;
bool keepDeleted = false;
bool keepHasText = false;
bool keepChatOpen = false;  // between a chat's start tag and its end tag
// The header element being read: a child of the root other than a chat.
std::string headName;
std::string headAttrs;
char headText[kLongText];
char headThreadAttr[kShortText];
char headFork[kShortText];
bool headHasText = false;
bool headOpen = false;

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
// that the tool does not read. Any other name marks the chat as holding what
// the merged file leaves out.
void fncChatAttribute(const char* name, const xmlChar* value) {
  switch (name[0]) {
    case 'n':
      if (std::strcmp(name, "no") == 0) {
        Chat.no = fncDecimal(fncText(value));
        return;
      }
      break;
    case 'd':
      if (std::strcmp(name, "date") == 0) {
        Chat.date = fncDecimal(fncText(value));
        return;
      }
      break;
    case 'v':
      if (std::strcmp(name, "vpos") == 0) {
        Chat.vpos = fncDecimal(fncText(value));
        return;
      }
      break;
    case 't':
      if (std::strcmp(name, "thread") == 0) {
        fncCopyUtf8(value, chatThread, kShortText);
        return;
      }
      break;
    case 'u':
      if (std::strcmp(name, "user_id") == 0) {
        fncCopyUtf8(value, chatUserId, kShortText);
        return;
      }
      break;
    case 'm':
      if (std::strcmp(name, "mail") == 0) {
        fncCopyUtf8(value, chatMail, kShortText);
        Chat.command = chatMail;
        return;
      }
      break;
    default: break;
  }
  chatLeftOut = true;
}

void fncAppendPair(std::string& attrs, const char* name, const char* value) {
  attrs.append(name).push_back('\0');
  attrs.append(value).push_back('\0');
}

// One attribute of a kept chat, its value bounded as the default mode bounds
// it; `shift` (above 0 for a shifted input) is added to vpos, which is then written
// anew. Every other value keeps its text.
void fncKeepAttribute(const char* name, const xmlChar* value, std::int32_t shift) {
  fncCopyUtf8(value, keepValue, kShortText);
  if (shift > 0 && std::strcmp(name, "vpos") == 0) {
    const std::int32_t vpos = fncSaturatingAdd(fncDecimal(keepValue), shift);
    *std::to_chars(keepValue, keepValue + 16, vpos).ptr = '\0';
  } else if (std::strcmp(name, "no") == 0) {
    keepHasNo = true;
    std::memcpy(keepNo, keepValue, std::strlen(keepValue) + 1);
  } else if (std::strcmp(name, "fork") == 0) {
    std::memcpy(keepFork, keepValue, std::strlen(keepValue) + 1);
  } else if (std::strcmp(name, "deleted") == 0) {
    keepDeleted = true;
  }
  const char code = fncKeepNameCode(name);
  if (code == 0) {
    fncAppendPair(keepAttrs, name, keepValue);
    return;
  }
  keepAttrs.push_back(code);
  keepAttrs.push_back('\0');
  if (code != kKeepUserIdCode) keepAttrs.append(keepValue);
  keepAttrs.push_back('\0');
}

void fncKeepChatAttributes(xmlTextReaderPtr reader, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  keepAttrs.clear();
  keepFork[0] = keepNo[0] = '\0';
  keepHasNo = keepDeleted = keepHasText = false;
  const std::int32_t shift = file.shifted ? settings.addtime : 0;
  fncEachAttribute(reader, [shift](const char* name, const xmlChar* value) {
    fncChatAttribute(name, value);
    fncKeepAttribute(name, value, shift);
  });
}

// The key that tells two copies of one comment: "n", then thread, fork and no
// (NUL between), for a chat numbered 0 or more; otherwise "c", then every
// attribute as a name-value pair sorted by name, then the text. A pair holds
// exactly two NULs and the text none, so no two contents share a key.
void fncKeepIdentity() {
  keepIdentity.clear();
  if (keepHasNo && keepNo[0] != '\0' && fncDecimal(keepNo) >= 0) {
    keepIdentity.append("n").append(chatThread).push_back('\0');
    keepIdentity.append(keepFork).push_back('\0');
    keepIdentity.append(keepNo);
    return;
  }
  keepPairs.clear();
  fncEachKeepPair(keepAttrs.data(), keepAttrs.data() + keepAttrs.size(),
                  [](const char* name, const char* value) { keepPairs.emplace_back(name, value); });
  std::sort(keepPairs.begin(), keepPairs.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
  keepIdentity.append("c");
  for (const auto& pair : keepPairs) {
    fncAppendPair(keepIdentity, pair.first, fncKeepIsUserId(pair.first) ? chatUserId : pair.second);
  }
  keepIdentity.append(Chat.comment);
}

// A kept chat is complete: at its end tag, or at its start when it is an
// empty element (which keep-all mode stores and marks like any other chat).
void fncKeepChatEnd(const ReadSettingsRecord& settings, bool emptyElement) {
  keepChatOpen = false;
  if (settings.messagelevel > 1) fncProgressMark(chatCount);
  if (Chat.ngflag == 1) {
    ++ngCount;
    return;
  }
  KeepChatRecord keep;
  fncKeepIdentity();
  keep.identity = keepIdentity.data();
  keep.identityLength = static_cast<int>(keepIdentity.size());
  keep.attrs = keepAttrs.data();
  keep.attrsLength = static_cast<int>(keepAttrs.size());
  keep.flags = (emptyElement ? kKeepEmptyElement : 0) | (keepHasText ? kKeepHasText : 0) |
               (!keepHasText && keepDeleted ? kKeepDeletedMarker : 0);
  fncStoreKeepChat(Chat, keep);
}

void fncKeepHeadEnd(const PlanInputRecord& file) {
  headOpen = false;
  KeepHeadRecord head;
  head.fileno = file.fileno;
  head.name = headName.c_str();
  head.attrs = headAttrs.data();
  head.attrsLength = static_cast<int>(headAttrs.size());
  head.text = headText;
  head.hasText = headHasText ? 1 : 0;
  head.thread = headThreadAttr;
  head.fork = headFork;
  fncStoreKeepHead(head);
}

// A child of the root other than a chat: all of file 1's, a later input's
// thread elements only (the writer keeps those whose thread no earlier input had).
void fncKeepHeadStart(xmlTextReaderPtr reader, const PlanInputRecord& file, const xmlChar* name) {
  if (file.fileno != 1 && !fncIsName(name, "thread")) return;
  headName.assign(fncText(name));
  headAttrs.clear();
  headText[0] = headThreadAttr[0] = headFork[0] = '\0';
  headHasText = false;
  fncEachAttribute(reader, [](const char* attribute, const xmlChar* value) {
    fncCopyUtf8(value, keepValue, kShortText);
    if (std::strcmp(attribute, "thread") == 0) std::memcpy(headThreadAttr, keepValue, std::strlen(keepValue) + 1);
    if (std::strcmp(attribute, "fork") == 0) std::memcpy(headFork, keepValue, std::strlen(keepValue) + 1);
    fncAppendPair(headAttrs, attribute, keepValue);
  });
  if (xmlTextReaderIsEmptyElement(reader) == 1) {
    fncKeepHeadEnd(file);
  } else {
    headOpen = true;
  }
}

void fncChatStart(xmlTextReaderPtr reader, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  ++chatCount;
  ParseState = kInChat;
  Chat = ChatRecord();
  Chat.fileno = file.storedFileno;
  chatThread[0] = chatUserId[0] = '\0';
  Chat.thread = chatThread;
  Chat.user_id = chatUserId;
  chatLeftOut = false;
  if (settings.keepall != 0) {
    fncKeepChatAttributes(reader, file, settings);
  } else {
    fncEachAttribute(reader, fncChatAttribute);
  }
  if (file.shifted && settings.addtime > 0) {
    Chat.vpos = fncSaturatingAdd(Chat.vpos, settings.addtime);
  }
  if (fncHasNgId() && fncNgIdTest(chatUserId)) Chat.ngflag = 1;
  // An empty element has no end tag: the default mode never stores it.
  const bool emptyElement = xmlTextReaderIsEmptyElement(reader) == 1;
  if (settings.keepall != 0) {
    keepChatOpen = !emptyElement;
    if (emptyElement) fncKeepChatEnd(settings, true);
  } else if (emptyElement && Chat.ngflag != 1) {
    ++leftOutCount;
  }
}

void fncElementStart(xmlTextReaderPtr reader, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  const xmlChar* name = xmlTextReaderConstName(reader);
  if (settings.keepall != 0 && xmlTextReaderDepth(reader) == 1 && !fncIsName(name, "chat")) {
    fncKeepHeadStart(reader, file, name);
  }
  if (fncIsName(name, "packet")) {
    chatCount = 0;
    ngCount = 0;
    ParseState = kInPacket;
    if (settings.messagelevel > 1) fncConsolePrint("parse start\n");
  } else if (fncIsName(name, "thread")) {
    ParseState = kInThread;
    if (file.fileno == 1) fncThreadStart(reader);
  } else if (fncIsName(name, "view_counter")) {
    ParseState = kInViewCounter;
    if (file.fileno == 1) fncViewCounterStart(reader);
  } else if (fncIsName(name, "chat")) {
    fncChatStart(reader, file, settings);
  }
}

void fncElementEnd(xmlTextReaderPtr reader, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  const xmlChar* name = xmlTextReaderConstName(reader);
  if (fncIsName(name, "packet")) {
    if (file.fileno == 1) fncStoreHead(Head);
    if (settings.messagelevel > 1) {
      fncConsolePrint("\nparse end(last: %d, ng: %d)\n", chatCount, ngCount);
    }
  } else if (fncIsName(name, "chat")) {
    if (settings.keepall != 0) {
      fncKeepChatEnd(settings, false);
      return;
    }
    if (settings.messagelevel > 1) fncProgressMark(chatCount);
    if (Chat.ngflag == 1) {
      ++ngCount;
    } else {
      fncStoreChat(Chat);
      if (chatLeftOut) ++leftOutCount;
    }
  } else if (headOpen && xmlTextReaderDepth(reader) == 1) {
    fncKeepHeadEnd(file);
  }
}

void fncTextNode(xmlTextReaderPtr reader) {
  if (ParseState != kInChat) return;
  fncCopyUtf8(xmlTextReaderConstValue(reader), chatText, kLongText);
  Chat.comment = chatText;
  if (keepChatOpen) keepHasText = true;
  if (Chat.ngflag != 1 && fncHasNgComment() && fncNgCommentTest(chatText, Chat.no)) Chat.ngflag = 1;
}

// Keep-all mode: text directly inside a header element is its text; blank
// text inside a chat is its text too (the default mode never sees it).
void fncKeepTextNode(xmlTextReaderPtr reader, bool blank) {
  if (headOpen && xmlTextReaderDepth(reader) == 2) {
    if (blank) return;  // the indentation around deeper content, if any
    fncCopyUtf8(xmlTextReaderConstValue(reader), headText, kLongText);
    headHasText = true;
  } else if (!blank || keepChatOpen) {
    fncTextNode(reader);
  }
}

void fncComment(xmlTextReaderPtr reader) {
  // An empty comment still replaces the buffer that xmlcomment may already
  // refer to: the later comment wins even when it is empty.
  fncCopyUtf8(xmlTextReaderConstValue(reader), headComment, kLongText);
  if (headComment[0] != '\0') Head.xmlcomment = headComment;
}

}  // namespace

void fncXmlNode(xmlTextReaderPtr reader, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  switch (xmlTextReaderNodeType(reader)) {
    case XML_READER_TYPE_ELEMENT: fncElementStart(reader, file, settings); break;
    case XML_READER_TYPE_END_ELEMENT: fncElementEnd(reader, file, settings); break;
    case XML_READER_TYPE_TEXT:
      if (settings.keepall != 0) {
        fncKeepTextNode(reader, false);
      } else {
        fncTextNode(reader);
      }
      break;
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
      if (settings.keepall != 0) fncKeepTextNode(reader, true);
      break;
    case XML_READER_TYPE_COMMENT:
      if (file.fileno == 1) fncComment(reader);
      break;
    default: break;
  }
}

void fncLeftOutHint(const char* path, const ReadSettingsRecord& settings) {
  if (settings.keepall == 0 && settings.messagelevel > 0 && leftOutCount > 0) {
    fncConsoleWarn(kLeftOut, path, leftOutCount);
  }
  leftOutCount = 0;
}
