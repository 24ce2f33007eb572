// The summary's JSON text and its file. Paths are bytes as given, so they are
// made valid UTF-8 first: a JSON reader would refuse the whole line otherwise.
#include "cli/summary.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/replace.h"
#include "text/convert.h"

namespace {

// `text` as a JSON string: valid UTF-8, with quotes, backslashes and control
// characters escaped.
void fncPutString(std::string& json, const char* text) {
  json.push_back('"');
  for (const char byte : fncUtf8Replaced(text)) {
    if (byte == '"' || byte == '\\') {
      json.push_back('\\');
      json.push_back(byte);
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json.append(escape);
    } else {
      json.push_back(byte);
    }
  }
  json.push_back('"');
}

// Starts with a comma, so it can only follow a member already written. The name goes in unescaped
// and must need no escaping.
void fncPutField(std::string& json, const char* name, long long value) {
  json.append(",\"").append(name).append("\":").append(std::to_string(value));
}

// Without this overload a bool would convert to long long and print as 1 or 0.
void fncPutField(std::string& json, const char* name, bool value) {
  json.append(",\"").append(name).append("\":").append(value ? "true" : "false");
}

void fncPutInput(std::string& json, const SummaryInputRecord& input) {
  const InputCountsRecord& counts = input.counts;
  // The path is written by hand because the first member must have no comma before it.
  json.append("{\"path\":");
  fncPutString(json, input.path);
  // The cast picks the overload: a plain int converts equally well to long long and bool, and the
  // call would be ambiguous.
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
    // write may take only part of the text, so each turn goes on from the bytes already done.
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // Zero counts as failure too; otherwise the loop could spin without progress.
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
  // Each stage runs only if the one before it succeeded.
  bool done = fncReplaceOpen(path, replace) && fncWriteAll(replace.fd, json) && fncReplaceSync(replace);
  // Saved now because the close below may change errno.
  int error = errno;
  // The descriptor is closed after a failure as well, but a close error is kept only when nothing
  // failed earlier, so the first reason is the one told.
  if (replace.fd >= 0 && close(replace.fd) != 0 && done) {
    done = false;
    error = errno;
  }
  // The rename comes last, once the data is written, synced and closed.
  if (done && !fncReplaceCommit(replace)) {
    done = false;
    error = errno;
  }
  if (done) return true;
  fncReplaceDiscard(replace);
  // Restored after the discard, since fncConsoleSystemError takes its reason from errno.
  errno = error;
  fncConsoleSystemError(path);
  return false;
}
