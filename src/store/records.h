// The two records through which the reader hands data to the store and the
// writer reads it back. Text fields refer to NUL-terminated UTF-8 text that
// the record does not own; they are never null (absent is "").
#pragma once
#include <cstdint>

struct HeadRecord {
  const char* vid = "infile";
  const char* xmlcomment = "";
  std::int32_t last_res = 0;
  std::int32_t resultcode = 0;
  const char* thread = "";
  std::int32_t ticket = 0;
  std::int32_t video = 0;
  std::int32_t lasttime = 0;
};

struct ChatRecord {
  std::int32_t fileno = 1;
  const char* vid = "infile";
  std::int32_t no = 0;
  std::int32_t date = 0;
  std::int32_t vpos = 0;
  const char* thread = "";
  const char* command = "";
  const char* user_id = "";
  const char* comment = "";
  std::int32_t ngflag = 0;  // 1: rejected, never stored
  std::int32_t lasttime = 0;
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
  const char* identity = "";
  int identityLength = 0;
  const char* attrs = "";
  int attrsLength = 0;
  std::int32_t flags = 0;  // kKeep* below
};
extern const char* const kKeepNames[];  // by code; code 0 names nothing
constexpr char kKeepUserIdCode = 7;
// The one-byte code of `name`, or 0 when it has none.
char fncKeepNameCode(const char* name);
// The name that a stored name (a code or the name itself) stands for.
const char* fncKeepName(const char* stored);

constexpr std::int32_t kKeepEmptyElement = 1;  // written as <chat .../>
constexpr std::int32_t kKeepHasText = 2;       // a text node was read
constexpr std::int32_t kKeepDeletedMarker = 4;  // no text, a deleted attribute

// A child element of the root other than a chat, kept as read (attrs as in
// KeepChatRecord); `thread` and `fork` are its attributes of those names.
struct KeepHeadRecord {
  std::int32_t fileno = 1;
  const char* name = "";
  const char* attrs = "";
  int attrsLength = 0;
  const char* text = "";
  std::int32_t hasText = 0;
  const char* thread = "";
  const char* fork = "";
};

// The process-wide instances that the reader fills.
extern ChatRecord Chat;
extern HeadRecord Head;
