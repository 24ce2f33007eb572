// The per-node handler of the reading step and the parse state of one
// input, made fresh for each parse, which may run ahead of its step.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "reader/filters.h"
#include "reader/reader.h"
#include "store/records.h"
#include "text/capacity.h"

// Which known element started last; no end tag changes it.
enum ParseStateValue { kInPacket = 0, kInThread = 1, kInViewCounter = 2, kInChat = 3 };

// Keep-all mode's working state. The strings grow to the largest chat once
// and are cleared, not freed, from chat to chat.
struct KeepParseRecord {
  std::string attrs;     // name NUL value NUL, in the order written (see KeepChatRecord)
  std::string identity;  // the key that tells two copies of one comment
  std::vector<std::pair<const char*, const char*>> pairs;  // into attrs, for the identity
  // The chat's values and text, whole (the default mode's buffers bound them).
  std::string value;   // vpos after the shift
  std::string fork;
  std::string no;
  std::string thread;
  std::string userId;
  std::string text;
  bool hasNo = false;
  bool deleted = false;
  bool hasText = false;
  bool chatOpen = false;  // between a chat's start tag and its end tag
  // The header element being read: a child of the root other than a chat.
  std::string headName;
  std::string headAttrs;  // also the root's namespace declarations
  std::string headText;
  std::string headThread;
  std::string headFork;
  bool headHasText = false;
  bool headOpen = false;
};

// What a node of the document is, as the handlers tell nodes apart. A text
// is all the characters between two other nodes; blank: only spaces, tabs
// and line ends.
enum NodeKindValue { kNodeElement, kNodeEnd, kNodeText, kNodeBlank, kNodeCdata, kNodeComment };

// An attribute or namespace declaration of an element. The value is read
// by its length: libxml2 hands most values over in place, where no NUL ends
// them. Texts hold no NUL, since XML allows none.
struct NodeAttributeRecord {
  const char* name;  // with its prefix, ended by a NUL
  const char* value;
  std::size_t length;
};

// One node of the document. An element written as an empty-element tag has
// no end node.
struct NodeRecord {
  NodeKindValue kind = kNodeText;
  const char* name = "";   // elements: the name as written, prefix included
  const char* value = "";  // texts, CDATA sections and comments: the content, ended by a NUL
  std::size_t valueLength = 0;
  int depth = 0;       // the root element is at 0, its texts at 1
  bool empty = false;  // an empty-element tag
  // The namespace declarations, then the attributes, each in the order written.
  const NodeAttributeRecord* attrs = nullptr;
  int attrCount = 0;
};

struct ParseRecord;
// The node handler of one mode: the default mode's or keep-all's.
using NodeHandler = void (*)(const NodeRecord&, ParseRecord&, const PlanInputRecord&, const ReadSettingsRecord&);

// The state of one reading step, nothing of it shared with another parse.
// `chat` and `head` refer into its buffers without copying, so a buffer's
// content stays put from the node that fills it to the row write that uses it.
struct ParseRecord {
  const PlanInputRecord* file = nullptr;
  const ReadSettingsRecord* settings = nullptr;
  NodeHandler handler = nullptr;  // the mode's, chosen once
  ChatRecord chat;                // the chat being read
  HeadRecord head;                // file 1's header row as read so far
  InputCountsRecord counts;       // the step's chats so far, as the filters judged them
  FilterScanRecord scan;          // the comment filter's state within this step
  ParseStateValue state = kInPacket;
  int chatCount = 0;  // chat start tags since the last packet start tag
  int ngCount = 0;    // rejected chats since the last packet start tag
  bool packetOpen = false;  // after the packet start tag, before its end tag
  // The thread or view_counter element whose start came and whose end has
  // not (kInPacket: none): its fields in `head` are not whole yet.
  ParseStateValue headOpen = kInPacket;
  // Default mode: the chat being read holds an attribute the merged file
  // does not write; leftOutCount counts such chats that were not rejected.
  bool chatLeftOut = false;
  int leftOutCount = 0;
  // The chat being read was rejected by an ngid entry, which is tested
  // before any ngcomment pattern.
  bool chatRejectedById = false;
  char headThread[kShortText];
  char headComment[kLongText];
  char chatThread[kShortText];
  char chatMail[kShortText];
  char chatUserId[kShortText];
  char chatText[kLongText];
  KeepParseRecord keep;
};

// Readies a fresh `parse` for the step that reads `file` in the mode that
// `settings` names; both must outlive the step.
void fncParseBegin(ParseRecord& parse, const PlanInputRecord& file, const ReadSettingsRecord& settings);

// Reacts to the next node of the document: fills `head` (file 1 only) and `chat`,
// runs the filters, stores a chat at its end tag and the header at the end
// of packet. Failures raised inside (a bad pattern) pass to the caller.
void fncXmlNode(const NodeRecord& node, ParseRecord& parse);

// The document broke. File 1's header row, when its packet start tag was
// read and its end tag was not, is stored from what came before the break
// (a header element whose end did not come keeps its defaults), as if the
// end tag had come there.
void fncParseBreak(ParseRecord& parse);

// Default mode, at message level 1 or more: one line on standard error when
// chats of the step held what the merged file leaves out (other attributes,
// empty elements).
void fncLeftOutHint(const ParseRecord& parse);
