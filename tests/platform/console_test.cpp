// The console encoding picked from the user's locale, and fixed texts
// converted into it. The encoding is chosen once per process, so each case
// runs in a child process of its own with the locale set before it starts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fault.h"
#include "support/locale.h"

namespace {

// What `work` returns when run in a fresh child under the environment `env`
// ("NAME=value"; the locale variables of this process are dropped first).
std::string fncInChild(const std::vector<std::string>& env, const std::function<std::string()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "(no pipe)";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE", "LOCPATH"}) unsetenv(name);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    const std::string result = work();
    ssize_t written = write(pipeEnds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string result;
  char chunk[4096];
  for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}

std::string fncEncodingUnder(const std::vector<std::string>& env) {
  return fncInChild(env, [] { return std::string(fncConsoleEncoding()); });
}

// "ハ", a character that CP932 lacks (U+00E9), then "ロ" and a plain word.
const char* const kMixed = "ハ\xC3\xA9ロ ok";
// The same, as UTF-16 in host byte order.
const char16_t kMixed16[] = u"ハ\u00E9ロ ok";

}  // namespace

TEST(ConsoleEncoding, PlainAsciiLocalesSpeakUtf8) {
  EXPECT_EQ(fncEncodingUnder({}), "UTF-8");
  EXPECT_EQ(fncEncodingUnder({"LC_ALL=C"}), "UTF-8");
  EXPECT_EQ(fncEncodingUnder({"LC_ALL=POSIX"}), "UTF-8");
  EXPECT_EQ(fncEncodingUnder({"LC_ALL=C.UTF-8"}), "UTF-8");
}

TEST(ConsoleEncoding, Cp932LocaleSpeaksItsCodeset) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale can be made here";
  EXPECT_EQ(fncEncodingUnder(env), "WINDOWS-31J");
}

TEST(ConsoleText, Utf8ConsoleGetsTheTextAsItIs) {
  EXPECT_EQ(fncInChild({"LC_ALL=C.UTF-8"}, [] { return fncConsoleText(kMixed); }), kMixed);
  EXPECT_EQ(fncInChild({"LC_ALL=C.UTF-8"}, [] { return fncConsoleTextUtf16(kMixed16, "unused"); }), kMixed);
}

// A character the console lacks becomes "?" and the rest of the text still
// arrives, in UTF-8 as in the store's UTF-16 texts.
TEST(ConsoleText, Cp932ConsoleShowsWhatItLacksAsQuestionMark) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale can be made here";
  const std::string want = "\x83\x6E?\x83\x8D ok";
  EXPECT_EQ(fncInChild(env, [] { return fncConsoleText(kMixed); }), want);
  EXPECT_EQ(fncInChild(env, [] { return fncConsoleTextUtf16(kMixed16, "unused"); }), want);
  // Numbers keep the C locale's decimal point.
  EXPECT_EQ(fncInChild(env, [] { return fncConsoleFormat("%.3f sec", 1.5); }), "1.500 sec");
}

// The store's UTF-16 text that cannot be converted (no converter to be had,
// as when memory runs short, or a lone surrogate) gives way to its UTF-8
// form, converted like any text: never raw UTF-16 with its NUL bytes.
TEST(ConsoleText, Utf16TextThatCannotBeConvertedGivesWayToItsUtf8Form) {
  static const char16_t kLoneSurrogate[] = {u'o', 0xD800, u'k', 0};
  struct {
    const char* name;
    const char* fault;
    const char16_t* utf16;
  } cases[] = {
      {"no converter", "iconv:1", kMixed16},
      {"broken text", "", kLoneSurrogate},
  };
  const std::vector<std::string> cp932 = fncCp932Environment();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto work = [&c] {
      fncFaultArm(c.fault);
      return fncConsoleTextUtf16(c.utf16, kMixed);
    };
    EXPECT_EQ(fncInChild({"LC_ALL=C.UTF-8"}, work), kMixed);
    if (!cp932.empty()) {
      EXPECT_EQ(fncInChild(cp932, work), "\x83\x6E?\x83\x8D ok");
    }
  }
}

// Printed messages are converted; the values filled in are the bytes given.
TEST(ConsoleText, FormatConvertsTheFormatButNotItsValues) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale can be made here";
  const std::string got =
      fncInChild(env, [] { return fncConsoleFormat("ERR: %s が存在しません。", "\x83\x6E.xml"); });
  EXPECT_EQ(got, "ERR: \x83\x6E.xml \x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81\x42");
}
