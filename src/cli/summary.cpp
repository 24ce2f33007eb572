// The summary's JSON text and its file. Paths are bytes as given, so they are
// made valid UTF-8 here: a JSON reader would refuse the whole line otherwise.
#include "cli/summary.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/replace.h"

namespace {

// The bytes of the well-formed UTF-8 sequence that starts at `at`, or the
// negative count of the bytes that start one but cannot end it (at least
// one): each such stretch is one U+FFFD, as Unicode recommends.
int fncUtf8Length(const unsigned char* at, const unsigned char* end) {
  const unsigned char lead = *at;
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= end || at[i] < low || at[i] > high) return -i;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// `text` as a JSON string: valid UTF-8, with quotes, backslashes and control
// characters escaped.
void fncPutString(std::string& json, const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = at;
  while (*end != '\0') ++end;
  json.push_back('"');
  while (at < end) {
    const int length = fncUtf8Length(at, end);
    if (length < 0) {
      json.append("\xEF\xBF\xBD");
      at += -length;
      continue;
    }
    const unsigned char byte = *at;
    if (byte == '"' || byte == '\\') {
      json.push_back('\\');
      json.push_back(static_cast<char>(byte));
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json.append(escape);
    } else {
      json.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(length));
    }
    at += length;
  }
  json.push_back('"');
}

void fncPutField(std::string& json, const char* name, long long value) {
  json.append(",\"").append(name).append("\":").append(std::to_string(value));
}

void fncPutField(std::string& json, const char* name, bool value) {
  json.append(",\"").append(name).append("\":").append(value ? "true" : "false");
}

void fncPutInput(std::string& json, const SummaryInputRecord& input) {
  const InputCountsRecord& counts = input.counts;
  json.append("{\"path\":");
  fncPutString(json, input.path);
  fncPutField(json, "file", static_cast<long long>(input.fileno));
  fncPutField(json, "read", counts.read);
  fncPutField(json, "chats", counts.chats);
  fncPutField(json, "rejected_ngid", counts.rejectedNgid);
  fncPutField(json, "rejected_ngcomment", counts.rejectedNgcomment);
  fncPutField(json, "left_out", counts.leftOut);
  fncPutField(json, "held_before", counts.heldBefore);
  fncPutField(json, "stored", counts.stored);
  json.push_back('}');
}

// All of `text` to `fd`; false with errno set when it could not take it.
bool fncWriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

std::string fncSummaryJson(const SummaryRecord& summary) {
  std::string json = "{\"status\":" + std::to_string(summary.status) + ",\"inputs\":[";
  for (std::size_t i = 0; i < summary.inputs.size(); ++i) {
    if (i > 0) json.push_back(',');
    fncPutInput(json, summary.inputs[i]);
  }
  json.append("],\"output\":{\"path\":");
  fncPutString(json, summary.outputPath);
  fncPutField(json, "written", summary.output.written);
  fncPutField(json, "chats", summary.output.chats);
  json.append("}}\n");
  return json;
}

bool fncSummaryWrite(const char* path, const SummaryRecord& summary) {
  const std::string json = fncSummaryJson(summary);
  ReplaceRecord replace;
  bool done = fncReplaceOpen(path, replace) && fncWriteAll(replace.fd, json) && fncReplaceSync(replace);
  int error = errno;
  if (replace.fd >= 0 && close(replace.fd) != 0 && done) {
    done = false;
    error = errno;
  }
  if (done && !fncReplaceCommit(replace)) {
    done = false;
    error = errno;
  }
  if (done) return true;
  fncReplaceDiscard(replace);
  errno = error;
  fncConsoleSystemError(path);
  return false;
}
