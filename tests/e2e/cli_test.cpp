// The fixed texts of the command line as a user sees them: the usage text,
// the version banner and the unknown-option message, byte for byte, on a
// UTF-8 console, on a plain C-locale console and on a CP932 console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/locale.h"
#include "support/tool_run.h"
#include "text/convert.h"

namespace {

const char* const kBanner = "Orbisa XML File to Merge Version 0.02 RC 20080115-01\n";
const char* const kUnknown = "ERR: 未知のオプションが指定されています。\n\n";

struct ConsoleRecord {
  std::vector<std::string> env;
  bool cp932 = false;
};

// The usage text as kept in its fixture (UTF-8).
std::string fncUsageUtf8() {
  const std::string usage = fncReadFile(fncFixture("cli/usage.txt"));
  EXPECT_FALSE(usage.empty());
  return usage;
}

// `utf8` in the bytes the console gets. For CP932 the conversion is checked
// to be whole, so that a comparison never passes on a truncated text.
std::string fncOnConsole(const ConsoleRecord& console, const std::string& utf8) {
  if (!console.cp932) return utf8;
  const std::string cp932 = fncToCp932(utf8);
  std::vector<char> back(cp932.size() * 3 + 1);
  fncConvert(cp932.c_str(), back.data(), static_cast<int>(back.size()), "CP932", "UTF-8");
  EXPECT_EQ(std::string(back.data()), utf8) << "the expected text has no whole CP932 form";
  return cp932;
}

void fncExpectTexts(const ConsoleRecord& console) {
  SCOPED_TRACE(console.env.back());
  const std::string dir = fncTempDir();
  const std::string usage = fncUsageUtf8();
  for (const char* option : {"-h", "--help", "-o"}) {
    SCOPED_TRACE(option);
    const ToolRunRecord run = fncRunTool({option}, dir, console.env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, fncOnConsole(console, usage));
    EXPECT_EQ(run.err, "");
  }
  const ToolRunRecord version = fncRunTool({"-v"}, dir, console.env);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kBanner);
  EXPECT_EQ(version.err, "");

  const ToolRunRecord unknown = fncRunTool({"--output"}, dir, console.env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, fncOnConsole(console, kUnknown));
}

}  // namespace

TEST(CommandLineTexts, Utf8Console) { fncExpectTexts({{"LC_ALL=C.UTF-8"}, false}); }

// The C locale names plain ASCII; the console then speaks UTF-8 rather than
// losing every Japanese character.
TEST(CommandLineTexts, CLocaleConsoleGetsUtf8) {
  fncExpectTexts({{"LC_ALL=C"}, false});
  fncExpectTexts({{"LC_ALL=POSIX"}, false});
}

TEST(CommandLineTexts, Cp932Console) {
  const std::vector<std::string> env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no Windows-31J locale can be made here";
  fncExpectTexts({env, true});
}

// The usage text's layout, which a reformatted source would lose unnoticed:
// one leading space on the header, three before each option, the output
// option shown as "--output", and an empty last line.
TEST(CommandLineTexts, UsageLayout) {
  const std::string usage = fncUsageUtf8();
  EXPECT_EQ(usage.rfind("Usage: cmtjoin [Options]\n Options (", 0), 0u);
  EXPECT_NE(usage.find("\n   -o --output (初期値 outfile.xml)\n       出力 XML File\n"), std::string::npos);
  EXPECT_EQ(usage.find("--outfile"), std::string::npos);
  const std::string end = "\n   -v --version\n       バージョン表示\n\n";
  ASSERT_GE(usage.size(), end.size());
  EXPECT_EQ(usage.substr(usage.size() - end.size()), end);
}
