// The node handler: what both modes take from a node (the counts, the header
// row, the chat's own fields and the filters), then the rows of each mode,
// built by one function each: the default mode's chats, keep-all's chats and
// header elements. The mode is chosen once, when the parse begins.
#include "reader/node.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "reader/batch.h"
#include "reader/filters.h"
#include "store/records.h"
#include "text/convert.h"
#include "text/number.h"

namespace {

const char* const kLeftOut =
    "%s: %d comments hold what the merged file leaves out (other attributes, a second thread, empty "
    "elements); -ka keeps them";

// The bounded copy of a text that libxml2 handed over, hence well-formed.
void fncCopyText(std::string_view text, char* buffer, int capacity) {
  fncCopyUtf8(text.data(), text.size(), buffer, capacity);
}

std::int32_t fncNumber(std::string_view text) { return fncDecimal(text.data(), text.size()); }

// A name against a literal, compared in place: a chat carries many
// attributes, and a library call for each comparison cost more than the
// comparing. It stops at the first byte that differs, so it reads nothing
// past the name's NUL.
template <std::size_t N>
bool fncIsName(const char* name, const char (&wanted)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name[i] != wanted[i]) return false;
  }
  return true;
}

// Calls `take(name, value)` for each attribute of the element, namespace
// declarations first.
template <typename Take>
void fncEachAttribute(const NodeRecord& node, Take take) {
  for (int i = 0; i < node.attrCount; ++i) {
    const NodeAttributeRecord& attribute = node.attrs[i];
    take(attribute.name, std::string_view(attribute.value, attribute.length));
  }
}

// ---- What both modes read ------------------------------------------------

// A header element's fields before its attributes: absent ones read as
// empty text, hence 0. Also what one whose end never came keeps at a break.
void fncThreadDefaults(HeadRecord& head) {
  head.last_res = head.resultcode = head.ticket = 0;
  head.thread = "";
}

void fncViewCounterDefaults(HeadRecord& head) { head.video = 0; }

void fncThreadStart(const NodeRecord& node, ParseRecord& parse) {
  fncThreadDefaults(parse.head);
  parse.headThread[0] = '\0';
  parse.head.thread = parse.headThread;
  fncEachAttribute(node, [&parse](const char* name, std::string_view value) {
    if (fncIsName(name, "last_res")) parse.head.last_res = fncNumber(value);
    else if (fncIsName(name, "resultcode")) parse.head.resultcode = fncNumber(value);
    else if (fncIsName(name, "thread")) fncCopyText(value, parse.headThread, kShortText);
    else if (fncIsName(name, "ticket")) parse.head.ticket = fncNumber(value);
  });
}

void fncViewCounterStart(const NodeRecord& node, HeadRecord& head) {
  fncViewCounterDefaults(head);
  fncEachAttribute(node, [&head](const char* name, std::string_view value) {
    if (fncIsName(name, "video")) head.video = fncNumber(value);
  });
}

// The start tags that both modes know. Returns true at a chat, whose start
// the mode's own function then reads.
bool fncKnownStart(const NodeRecord& node, const char* name, ParseRecord& parse, const PlanInputRecord& file,
                   const ReadSettingsRecord& settings) {
  if (fncIsName(name, "packet")) {
    parse.chatCount = 0;
    parse.ngCount = 0;
    parse.state = kInPacket;
    parse.packetOpen = true;
    if (settings.messagelevel > 1) fncConsolePrint("parse start\n");
  } else if (fncIsName(name, "thread")) {
    parse.state = kInThread;
    if (file.fileno == 1) fncThreadStart(node, parse);
    parse.headOpen = node.empty ? kInPacket : kInThread;
  } else if (fncIsName(name, "view_counter")) {
    parse.state = kInViewCounter;
    if (file.fileno == 1) fncViewCounterStart(node, parse.head);
    parse.headOpen = node.empty ? kInPacket : kInViewCounter;
  } else if (fncIsName(name, "chat")) {
    return true;
  }
  return false;
}

// The end tags that both modes know. At the end of packet, file 1's header
// row; true when `name` is packet.
bool fncKnownEnd(const char* name, ParseRecord& parse, const PlanInputRecord& file,
                 const ReadSettingsRecord& settings) {
  if (!fncIsName(name, "packet")) {
    if (fncIsName(name, "thread") || fncIsName(name, "view_counter")) parse.headOpen = kInPacket;
    return false;
  }
  parse.packetOpen = false;
  if (file.fileno == 1) fncStoreHead(parse.head);
  if (settings.messagelevel > 1) {
    fncConsolePrint("\nparse end(last: %d, ng: %d)\n", parse.chatCount, parse.ngCount);
  }
  return true;
}

void fncComment(const NodeRecord& node, ParseRecord& parse, const PlanInputRecord& file) {
  if (file.fileno != 1) return;
  // An empty comment still replaces the buffer that xmlcomment may already
  // refer to: the later comment wins even when it is empty.
  fncCopyText({node.value, node.valueLength}, parse.headComment, kLongText);
  if (parse.headComment[0] != '\0') parse.head.xmlcomment = parse.headComment;
}

// A chat begins: the parse's chat afresh, under the input's stored file number.
void fncChatBegin(ParseRecord& parse, const PlanInputRecord& file) {
  ++parse.chatCount;
  parse.state = kInChat;
  parse.chat = ChatRecord();
  parse.chat.fileno = file.storedFileno;
  parse.chatUserId[0] = '\0';
  parse.chat.user_id = parse.chatUserId;
}

// Fills the chat field that the attribute `name` names of those both modes
// read (keep-all's row keeps the others in its attributes); false for any
// other name. The first letter settles most names without a comparison:
// chats carry several attributes that the tool does not read.
bool fncChatAttribute(ParseRecord& parse, const char* name, std::string_view value) {
  switch (name[0]) {
    case 'n':
      if (fncIsName(name, "no")) {
        parse.chat.no = fncNumber(value);
        return true;
      }
      break;
    case 'd':
      if (fncIsName(name, "date")) {
        parse.chat.date = fncNumber(value);
        return true;
      }
      break;
    case 'v':
      if (fncIsName(name, "vpos")) {
        parse.chat.vpos = fncNumber(value);
        return true;
      }
      break;
    case 'u':
      if (fncIsName(name, "user_id")) {
        fncCopyText(value, parse.chatUserId, kShortText);
        return true;
      }
      break;
    default: break;
  }
  return false;
}

// The default mode's texts beyond those: thread and mail, written from the
// chat's own columns.
bool fncChatTextAttribute(ParseRecord& parse, const char* name, std::string_view value) {
  if (fncIsName(name, "thread")) {
    fncCopyText(value, parse.chatThread, kShortText);
    return true;
  }
  if (fncIsName(name, "mail")) {
    fncCopyText(value, parse.chatMail, kShortText);
    parse.chat.command = parse.chatMail;
    return true;
  }
  return false;
}

// After a chat's attributes: the shift of its input and the user-id test.
void fncChatAttributesRead(ParseRecord& parse, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  if (file.shifted && settings.addtime > 0) parse.chat.vpos = fncSaturatingAdd(parse.chat.vpos, settings.addtime);
  parse.chatRejectedById = fncHasNgId() && fncNgIdTest(parse.chatUserId);
  if (parse.chatRejectedById) parse.chat.ngflag = 1;
}

// A complete chat, counted for the summary; true when a filter rejected it.
bool fncChatCounted(ParseRecord& parse) {
  ++parse.counts.chats;
  if (parse.chat.ngflag != 1) return false;
  ++parse.ngCount;
  ++(parse.chatRejectedById ? parse.counts.rejectedNgid : parse.counts.rejectedNgcomment);
  return true;
}

// The comment test over `text`, the chat's text as its mode stores it, until
// the chat is rejected.
void fncCommentTest(ParseRecord& parse, const char* text) {
  ChatRecord& chat = parse.chat;
  if (chat.ngflag != 1 && fncHasNgComment() && fncNgCommentTest(text, chat.no, parse.scan)) chat.ngflag = 1;
}

// A text node inside a chat is its comment. False outside a chat.
bool fncChatText(const NodeRecord& node, ParseRecord& parse) {
  if (parse.state != kInChat) return false;
  fncCopyText({node.value, node.valueLength}, parse.chatText, kLongText);
  parse.chat.comment = parse.chatText;
  fncCommentTest(parse, parse.chatText);
  return true;
}

// ---- The default mode: a chat is its known fields --------------------------

void fncDefaultChatStart(const NodeRecord& node, ParseRecord& parse, const PlanInputRecord& file,
                         const ReadSettingsRecord& settings) {
  fncChatBegin(parse, file);
  parse.chatLeftOut = false;
  parse.chatThread[0] = '\0';
  parse.chat.thread = parse.chatThread;
  fncEachAttribute(node, [&parse](const char* name, std::string_view value) {
    if (!fncChatAttribute(parse, name, value) && !fncChatTextAttribute(parse, name, value)) parse.chatLeftOut = true;
  });
  fncChatAttributesRead(parse, file, settings);
  // An empty element has no end tag: the default mode never stores it.
  if (node.empty && parse.chat.ngflag != 1) ++parse.leftOutCount;
}

void fncDefaultChatEnd(ParseRecord& parse, const ReadSettingsRecord& settings) {
  if (settings.messagelevel > 1) fncProgressMark(parse.chatCount);
  if (fncChatCounted(parse)) return;
  fncStoreChat(parse.chat);
  if (parse.chatLeftOut) ++parse.leftOutCount;
}

void fncDefaultNode(const NodeRecord& node, ParseRecord& parse, const PlanInputRecord& file,
                    const ReadSettingsRecord& settings) {
  switch (node.kind) {
    case kNodeElement:
      if (fncKnownStart(node, node.name, parse, file, settings)) {
        fncDefaultChatStart(node, parse, file, settings);
      }
      break;
    case kNodeEnd: {
      const char* name = node.name;
      if (!fncKnownEnd(name, parse, file, settings) && fncIsName(name, "chat")) fncDefaultChatEnd(parse, settings);
      break;
    }
    case kNodeText: fncChatText(node, parse); break;
    case kNodeComment: fncComment(node, parse, file); break;
    default: break;
  }
}

// ---- Keep-all mode: every attribute, every chat, the header elements -------

void fncAppendPair(std::string& attrs, const char* name, std::string_view value) {
  attrs.append(name).push_back('\0');
  attrs.append(value).push_back('\0');
}

// One attribute of a kept chat, its value whole; `shift` (above 0 for a
// shifted input) is added to vpos, which is then written anew. Every other
// value keeps its text.
void fncKeepAttribute(KeepParseRecord& keep, const char* name, std::string_view value, std::int32_t shift) {
  // The name is looked up once: its code tells the attributes read apart.
  const char code = fncKeepNameCode(name);
  switch (code) {
    case kKeepVposCode:
      if (shift > 0) {
        char digits[16];
        *std::to_chars(digits, digits + sizeof digits - 1, fncSaturatingAdd(fncNumber(value), shift)).ptr = '\0';
        keep.value.assign(digits);
        value = keep.value;
      }
      break;
    case kKeepNoCode:
      keep.hasNo = true;
      keep.no.assign(value);
      break;
    case kKeepForkCode: keep.fork.assign(value); break;
    case kKeepThreadCode: keep.thread.assign(value); break;
    case kKeepUserIdCode: keep.userId.assign(value); break;
    case kKeepDeletedCode: keep.deleted = true; break;
    default: break;
  }
  if (code == 0) {
    fncAppendPair(keep.attrs, name, value);
    return;
  }
  keep.attrs.push_back(code);
  keep.attrs.push_back('\0');
  if (code != kKeepUserIdCode) keep.attrs.append(value);
  keep.attrs.push_back('\0');
}

// The chat's attributes: the chat fields both modes read (user_id bounded,
// for the filter), and every attribute whole, kept. The chat's user_id then
// refers to the whole value, stored in its column; its thread and mail stay
// empty, as the kept row writes them from its attributes.
void fncKeepChatAttributes(const NodeRecord& node, ParseRecord& parse, const PlanInputRecord& file,
                           const ReadSettingsRecord& settings) {
  KeepParseRecord& keep = parse.keep;
  keep.attrs.clear();
  keep.fork.clear();
  keep.no.clear();
  keep.thread.clear();
  keep.userId.clear();
  keep.hasNo = keep.deleted = keep.hasText = false;
  const std::int32_t shift = file.shifted ? settings.addtime : 0;
  fncEachAttribute(node, [&parse, shift](const char* name, std::string_view value) {
    fncChatAttribute(parse, name, value);
    fncKeepAttribute(parse.keep, name, value, shift);
  });
}

// The key that tells two copies of one comment: "n", then thread, fork and no
// (NUL between), for a chat numbered 0 or more; otherwise "c", then every
// attribute as a name-value pair sorted by name, then the text. A pair holds
// exactly two NULs and the text none, so no two contents share a key. Every
// value and the text are whole, so copies differ wherever their bytes do.
void fncKeepIdentity(KeepParseRecord& keep, const char* comment) {
  keep.identity.clear();
  if (keep.hasNo && !keep.no.empty() && fncDecimal(keep.no.c_str()) >= 0) {
    keep.identity.append("n").append(keep.thread).push_back('\0');
    keep.identity.append(keep.fork).push_back('\0');
    keep.identity.append(keep.no);
    return;
  }
  keep.pairs.clear();
  fncEachKeepPair(keep.attrs.data(), keep.attrs.data() + keep.attrs.size(),
                  [&keep](const char* name, const char* value) { keep.pairs.emplace_back(name, value); });
  std::sort(keep.pairs.begin(), keep.pairs.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
  keep.identity.append("c");
  for (const auto& pair : keep.pairs) {
    fncAppendPair(keep.identity, pair.first, fncKeepIsUserId(pair.first) ? keep.userId.c_str() : pair.second);
  }
  keep.identity.append(comment);
}

// A kept chat is complete: at its end tag, or at its start when it is an
// empty element (which keep-all mode stores and marks like any other chat).
void fncKeepChatEnd(ParseRecord& parse, const ReadSettingsRecord& settings, bool emptyElement) {
  KeepParseRecord& keep = parse.keep;
  keep.chatOpen = false;
  if (settings.messagelevel > 1) fncProgressMark(parse.chatCount);
  if (fncChatCounted(parse)) return;
  KeepChatRecord row;
  fncKeepIdentity(keep, parse.chat.comment);
  row.identity = keep.identity.data();
  row.identityLength = static_cast<int>(keep.identity.size());
  row.attrs = keep.attrs.data();
  row.attrsLength = static_cast<int>(keep.attrs.size());
  row.flags = (emptyElement ? kKeepEmptyElement : 0) | (keep.hasText ? kKeepHasText : 0) |
              (!keep.hasText && keep.deleted ? kKeepDeletedMarker : 0);
  fncStoreKeepChat(parse.chat, row);
}

void fncKeepChatStart(const NodeRecord& node, ParseRecord& parse, const PlanInputRecord& file,
                      const ReadSettingsRecord& settings) {
  fncChatBegin(parse, file);
  fncKeepChatAttributes(node, parse, file, settings);
  fncChatAttributesRead(parse, file, settings);
  parse.chat.user_id = parse.keep.userId.c_str();
  const bool emptyElement = node.empty;
  parse.keep.chatOpen = !emptyElement;
  if (emptyElement) fncKeepChatEnd(parse, settings, true);
}

void fncKeepHeadEnd(KeepParseRecord& keep, const PlanInputRecord& file) {
  keep.headOpen = false;
  KeepHeadRecord head;
  head.fileno = file.fileno;
  head.name = keep.headName.c_str();
  head.attrs = keep.headAttrs.data();
  head.attrsLength = static_cast<int>(keep.headAttrs.size());
  head.text = keep.headText.c_str();
  head.hasText = keep.headHasText ? 1 : 0;
  head.thread = keep.headThread.c_str();
  head.fork = keep.headFork.c_str();
  fncStoreKeepHead(head);
}

// A child of the root other than a chat: all of file 1's, a later input's
// thread elements only (the writer keeps those whose thread no earlier input
// had). Its values whole.
void fncKeepHeadStart(const NodeRecord& node, KeepParseRecord& keep, const PlanInputRecord& file,
                      const char* name) {
  if (file.fileno != 1 && !fncIsName(name, "thread")) return;
  keep.headName.assign(name);
  keep.headAttrs.clear();
  keep.headText.clear();
  keep.headThread.clear();
  keep.headFork.clear();
  keep.headHasText = false;
  fncEachAttribute(node, [&keep](const char* attribute, std::string_view value) {
    if (fncIsName(attribute, "thread")) keep.headThread.assign(value);
    if (fncIsName(attribute, "fork")) keep.headFork.assign(value);
    fncAppendPair(keep.headAttrs, attribute, value);
  });
  if (node.empty) {
    fncKeepHeadEnd(keep, file);
  } else {
    keep.headOpen = true;
  }
}

// The root's namespace declarations, kept as a header row without a name:
// the merged packet declares them, so that the prefixes the kept elements
// use stay declared. A declaration comes as an attribute.
void fncKeepRootStart(const NodeRecord& node, KeepParseRecord& keep, const PlanInputRecord& file) {
  keep.headAttrs.clear();
  fncEachAttribute(node, [&keep](const char* name, std::string_view value) {
    if (std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':')) {
      fncAppendPair(keep.headAttrs, name, value);
    }
  });
  if (keep.headAttrs.empty()) return;
  KeepHeadRecord root;
  root.fileno = file.fileno;
  root.attrs = keep.headAttrs.data();
  root.attrsLength = static_cast<int>(keep.headAttrs.size());
  fncStoreKeepHead(root);
}

// A text or CDATA node inside a chat is its comment, whole; the comment
// filter searches it whole, as it will be written. False outside a chat.
bool fncKeepChatText(const NodeRecord& node, ParseRecord& parse) {
  if (parse.state != kInChat) return false;
  parse.keep.text.assign(node.value);
  parse.chat.comment = parse.keep.text.c_str();
  fncCommentTest(parse, parse.chat.comment);
  return true;
}

// Text directly inside a header element is its text; blank text inside a
// chat is its text too (the default mode never sees it). A CDATA section is
// text like any other.
void fncKeepText(const NodeRecord& node, ParseRecord& parse, bool blank) {
  KeepParseRecord& keep = parse.keep;
  if (keep.headOpen && node.depth == 2) {
    if (blank) return;  // the indentation around deeper content, if any
    keep.headText.assign(node.value);
    keep.headHasText = true;
  } else if ((!blank || keep.chatOpen) && fncKeepChatText(node, parse) && keep.chatOpen) {
    keep.hasText = true;
  }
}

void fncKeepNode(const NodeRecord& node, ParseRecord& parse, const PlanInputRecord& file,
                 const ReadSettingsRecord& settings) {
  switch (node.kind) {
    case kNodeElement: {
      const char* name = node.name;
      const int depth = node.depth;
      if (depth == 0) fncKeepRootStart(node, parse.keep, file);
      if (depth == 1 && !fncIsName(name, "chat")) fncKeepHeadStart(node, parse.keep, file, name);
      if (fncKnownStart(node, name, parse, file, settings)) fncKeepChatStart(node, parse, file, settings);
      break;
    }
    case kNodeEnd: {
      const char* name = node.name;
      if (fncKnownEnd(name, parse, file, settings)) break;
      if (fncIsName(name, "chat")) {
        fncKeepChatEnd(parse, settings, false);
      } else if (parse.keep.headOpen && node.depth == 1) {
        fncKeepHeadEnd(parse.keep, file);
      }
      break;
    }
    case kNodeText:
    case kNodeCdata: fncKeepText(node, parse, false); break;
    case kNodeBlank: fncKeepText(node, parse, true); break;
    case kNodeComment: fncComment(node, parse, file); break;
    default: break;
  }
}

}  // namespace

void fncParseBegin(ParseRecord& parse, const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  parse.file = &file;
  parse.settings = &settings;
  parse.handler = settings.keepall != 0 ? fncKeepNode : fncDefaultNode;
}

void fncXmlNode(const NodeRecord& node, ParseRecord& parse) { parse.handler(node, parse, *parse.file, *parse.settings); }

void fncParseBreak(ParseRecord& parse) {
  if (!parse.packetOpen || parse.file->fileno != 1) return;
  parse.packetOpen = false;
  if (parse.headOpen == kInThread) fncThreadDefaults(parse.head);
  if (parse.headOpen == kInViewCounter) fncViewCounterDefaults(parse.head);
  fncStoreHead(parse.head);
}

void fncLeftOutHint(const ParseRecord& parse) {
  // Keep-all mode never counts: its rows leave nothing out.
  if (parse.settings->messagelevel > 0 && parse.leftOutCount > 0) {
    fncConsoleWarn(kLeftOut, parse.file->path, parse.leftOutCount);
  }
}
