// The summary's JSON text: paths are made valid UTF-8 (each stretch that
// cannot be a character is one U+FFFD) and escaped, so a JSON reader takes
// the line whatever bytes a path holds.
#include "cli/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string fncOutputPathJson(const char* path) {
  SummaryRecord summary;
  summary.outputPath = path;
  const std::string json = fncSummaryJson(summary);
  const std::string before = "\"output\":{\"path\":";
  const std::size_t at = json.find(before) + before.size();
  return json.substr(at, json.find(",\"written\"") - at);
}

}  // namespace

TEST(SummaryJson, PathsBecomeValidEscapedUtf8) {
  const struct {
    const char* path;
    const char* json;
  } cases[] = {
      {"plain.xml", "\"plain.xml\""},
      {"取得.xml", "\"取得.xml\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nline\x1f", "\"tab\\u0009here\\u000aline\\u001f\""},
      {"\x7f", "\"\x7f\""},
      // A stray byte, a lead byte cut short, an overlong form, a surrogate,
      // a code point past U+10FFFF and a cut four-byte character.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE3\x81", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98" "x", "\"\xEF\xBF\xBDx\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(fncOutputPathJson(c.path), c.json) << c.path;
}

TEST(SummaryJson, OneObjectOnOneLine) {
  SummaryRecord summary;
  summary.status = 1;
  SummaryInputRecord input;
  input.path = "a.xml";
  input.fileno = 1;
  input.counts.read = true;
  input.counts.chats = 7;
  input.counts.rejectedNgid = 1;
  input.counts.rejectedNgcomment = 2;
  input.counts.leftOut = 1;
  input.counts.heldBefore = 1;
  input.counts.stored = 2;
  summary.inputs.push_back(input);
  input.path = "b.xml";
  input.fileno = 2;
  input.counts = InputCountsRecord();
  summary.inputs.push_back(input);
  summary.outputPath = "out.xml";
  summary.output.written = true;
  summary.output.chats = 2;
  EXPECT_EQ(fncSummaryJson(summary),
            "{\"status\":1,\"inputs\":[{\"path\":\"a.xml\",\"file\":1,\"read\":true,\"chats\":7,\"rejected_ngid\":1,"
            "\"rejected_ngcomment\":2,\"left_out\":1,\"held_before\":1,\"stored\":2},{\"path\":\"b.xml\",\"file\":2,"
            "\"read\":false,\"chats\":0,\"rejected_ngid\":0,\"rejected_ngcomment\":0,\"left_out\":0,"
            "\"held_before\":0,\"stored\":0}],\"output\":{\"path\":\"out.xml\",\"written\":true,\"chats\":2}}\n");
}
