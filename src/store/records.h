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

// The process-wide instances that the reader fills.
extern ChatRecord Chat;
extern HeadRecord Head;
