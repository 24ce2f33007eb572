// The records the reader hands to the store and the writer reads back: the
// header row, a chat and keep-all's own. Text fields refer to NUL-terminated
// UTF-8 text that the record does not own; never null (absent is "").
#pragma once
#include <cstdint>
#include <cstring>

// The header row: what file 1 says about the thread as a whole.
// The vid of every row: the key of the header row and part of a chat's.
constexpr const char* kStoreVid = "infile";

struct HeadRecord {
  const char* vid = kStoreVid;    // the row's key; always "infile"
  const char* xmlcomment = "";    // file 1's last XML comment ("" before one with text)
  std::int32_t last_res = 0;      // thread's last_res attribute
  std::int32_t resultcode = 0;    // thread's resultcode attribute
  const char* thread = "";        // thread's thread attribute
  std::int32_t ticket = 0;        // thread's ticket attribute
  std::int32_t video = 0;         // view_counter's video attribute
  std::int32_t lasttime = 0;      // always 0: no step sets it
};

// One comment: a chat element's attributes and its text.
struct ChatRecord {
  std::int32_t fileno = 1;        // the input's number with -rn 1, else 1: part of the merge key
  const char* vid = kStoreVid;    // part of the merge key; always "infile"
  std::int32_t no = 0;            // the comment number, part of the merge key
  std::int32_t date = 0;          // posting time, seconds
  std::int32_t vpos = 0;          // playback position, plus -at in a shifted input
  const char* thread = "";        // the chat's thread attribute
  const char* command = "";       // the mail attribute
  const char* user_id = "";       // the user_id attribute; the ngid filter tests it
  const char* comment = "";       // the element's text
  std::int32_t ngflag = 0;        // 1: rejected, never stored
  std::int32_t lasttime = 0;      // always 0: no step sets it
};

// What keep-all mode stores beside a chat's ChatRecord (whose fileno, no,
// date, vpos and user_id are its sort columns). `attrs` is every attribute in
// the order written, each as its name, a NUL, its value, a NUL: XML text
// cannot hold a NUL, so the form needs no escaping. `identity` is the key
// that tells two copies of one comment; both are bytes of the given length.
// A name in kKeepNames is stored as its one-byte code (below 0x20, which no
// XML name holds), and user_id's value is left out: the row's user_id column
// holds it. Both keep a large store smaller.
struct KeepChatRecord {
  const char* identity = "";  // the key of the comment's copies
  int identityLength = 0;     // bytes of identity
  const char* attrs = "";     // the attributes, in the form above
  int attrsLength = 0;        // bytes of attrs
  std::int32_t flags = 0;     // kKeep* below
};
// The codes of the names that the reader and the writer tell apart (each
// checked where the names are).
constexpr char kKeepThreadCode = 1;
constexpr char kKeepNoCode = 2;
constexpr char kKeepVposCode = 3;
constexpr char kKeepUserIdCode = 7;
constexpr char kKeepForkCode = 10;
constexpr char kKeepDeletedCode = 11;
// The longest name a code stands for: the writer bounds a kept chat's
// length by its stored bytes, a code being one of them.
constexpr int kKeepNameLongest = 14;
// The one-byte code of `name`, or 0 when it has none.
char fncKeepNameCode(const char* name);
// The name that a stored name (a code or the name itself) stands for.
const char* fncKeepName(const char* stored);
// True when a stored name is `code`, a code standing alone.
inline bool fncKeepIsCode(const char* stored, char code) { return stored[0] == code && stored[1] == '\0'; }
// True when a stored name is user_id's code, whose value the row holds.
inline bool fncKeepIsUserId(const char* stored) { return fncKeepIsCode(stored, kKeepUserIdCode); }

// Calls `take(name, value)` for each pair of the attributes from `at` to
// `end`, in order; `name` is as stored (possibly a code).
template <typename Take>
void fncEachKeepPair(const char* at, const char* end, Take take) {
  while (at < end) {
    const char* value = at + std::strlen(at) + 1;
    take(at, value);
    at = value + std::strlen(value) + 1;
  }
}

constexpr std::int32_t kKeepEmptyElement = 1;  // written as <chat .../>
constexpr std::int32_t kKeepHasText = 2;       // a text node was read
constexpr std::int32_t kKeepDeletedMarker = 4;  // no text, a deleted attribute

// A child element of the root other than a chat, kept as read (attrs as in
// KeepChatRecord); `thread` and `fork` are its attributes of those names.
// With an empty name (which no element has) it holds the namespace
// declarations of the input's root instead, so that the merged packet can
// declare every prefix that the kept elements use.
struct KeepHeadRecord {
  std::int32_t fileno = 1;   // the input it was read from, from 1
  const char* name = "";     // the element's name
  const char* attrs = "";    // name NUL value NUL ..., names never coded
  int attrsLength = 0;       // bytes of attrs
  const char* text = "";     // its text, when hasText
  std::int32_t hasText = 0;  // 1: text was read directly inside it
  const char* thread = "";   // its thread attribute, "" when absent
  const char* fork = "";     // its fork attribute, "" when absent
};
