// The option table as a user meets it: which command lines fill which
// settings, and which ones end the process with the usage text, the banner
// or the unknown-option message (those run the binary, since they exit).
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/run_settings.h"
#include "support/tool_run.h"

namespace {

// Parses `args` (argument 0 added) into fresh settings. The texts are kept
// alive by the caller's vector, as the process's own arguments would be.
void fncParseFresh(std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("cmtjoin")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunSettings = RunSettingsRecord();
  ASSERT_EQ(fncParseArgs(static_cast<int>(argv.size()) - 1, argv.data()), kArgsRun);
}

// Compares every field, text fields by their bytes.
void fncExpectSettings(const RunSettingsRecord& want, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_STREQ(RunSettings.outfile, want.outfile);
  EXPECT_STREQ(RunSettings.infile1, want.infile1);
  EXPECT_STREQ(RunSettings.infile2, want.infile2);
  EXPECT_EQ(RunSettings.addtime, want.addtime);
  EXPECT_EQ(RunSettings.renumbering, want.renumbering);
  EXPECT_EQ(RunSettings.messagelevel, want.messagelevel);
  EXPECT_STREQ(RunSettings.sortby, want.sortby);
  EXPECT_STREQ(RunSettings.plumcomment, want.plumcomment);
  EXPECT_EQ(RunSettings.ngid, want.ngid);
  EXPECT_EQ(RunSettings.ngcomment, want.ngcomment);
  EXPECT_EQ(RunSettings.singlefile, want.singlefile);
  EXPECT_EQ(RunSettings.keepall, want.keepall);
  EXPECT_EQ(RunSettings.infileadd, want.infileadd);
  EXPECT_STREQ(RunSettings.stats, want.stats);
}

std::string fncJoin(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text.empty() ? "(none)" : text;
}

struct SettingsCase {
  std::vector<std::string> args;
  std::function<void(RunSettingsRecord&)> change;  // applied to the defaults
};

}  // namespace

TEST(ParseArgs, NoArgumentsKeepEveryDefault) {
  std::vector<std::string> args;
  fncParseFresh(args);
  EXPECT_STREQ(RunSettings.outfile, "outfile.xml");
  EXPECT_STREQ(RunSettings.infile1, "infile1.xml");
  EXPECT_STREQ(RunSettings.infile2, "infile2.xml");
  EXPECT_EQ(RunSettings.addtime, 0);
  EXPECT_EQ(RunSettings.renumbering, 0);
  EXPECT_EQ(RunSettings.messagelevel, 2);
  EXPECT_STREQ(RunSettings.sortby, "date");
  EXPECT_STREQ(RunSettings.plumcomment, "");
  EXPECT_TRUE(RunSettings.ngid.empty());
  EXPECT_TRUE(RunSettings.ngcomment.empty());
  EXPECT_EQ(RunSettings.keepall, 0);
}

TEST(ParseArgs, CommandLinesThatRunFillTheSettings) {
  using S = RunSettingsRecord;
  const std::vector<SettingsCase> cases = {
      // Both forms of every value-taking option.
      {{"-o", "a.xml"}, [](S& s) { s.outfile = "a.xml"; }},
      {{"--outfile", "a.xml"}, [](S& s) { s.outfile = "a.xml"; }},
      {{"-i1", "a.xml"}, [](S& s) { s.infile1 = "a.xml"; }},
      {{"--infile1", "a.xml"}, [](S& s) { s.infile1 = "a.xml"; }},
      {{"-i2", "b.xml"}, [](S& s) { s.infile2 = "b.xml"; }},
      {{"--infile2", "b.xml"}, [](S& s) { s.infile2 = "b.xml"; }},
      {{"-at", "150"}, [](S& s) { s.addtime = 150; }},
      {{"--addtime", "150"}, [](S& s) { s.addtime = 150; }},
      {{"-rn", "1"}, [](S& s) { s.renumbering = 1; }},
      {{"--renumbering", "1"}, [](S& s) { s.renumbering = 1; }},
      {{"-ml", "0"}, [](S& s) { s.messagelevel = 0; }},
      {{"--messagelevel", "1"}, [](S& s) { s.messagelevel = 1; }},
      {{"-sb", "no desc"}, [](S& s) { s.sortby = "no desc"; }},
      {{"--sortby", "vpos"}, [](S& s) { s.sortby = "vpos"; }},
      {{"-pc", "sm1"}, [](S& s) { s.plumcomment = "sm1"; }},
      {{"--plumcomment", "sm1"}, [](S& s) { s.plumcomment = "sm1"; }},
      {{"-ni", "u1"}, [](S& s) { s.ngid = {"u1"}; }},
      {{"--ngid", "u1"}, [](S& s) { s.ngid = {"u1"}; }},
      {{"-nc", "^a"}, [](S& s) { s.ngcomment = {"^a"}; }},
      {{"--ngcomment", "^a"}, [](S& s) { s.ngcomment = {"^a"}; }},
      // The switch that takes no value; what follows it is an option.
      {{"-sf"}, [](S& s) { s.singlefile = 1; }},
      {{"--singlefile", "-o", "a.xml"}, [](S& s) { s.singlefile = 1; s.outfile = "a.xml"; }},
      // Keep-all takes no value: what follows it is an option.
      {{"-ka"}, [](S& s) { s.keepall = 1; }},
      {{"--keepall", "-o", "a.xml"},
       [](S& s) {
         s.keepall = 1;
         s.outfile = "a.xml";
       }},
      // Added inputs keep every path in command-line order, repeats included.
      {{"-ia", "c.xml", "--infileadd", "d.xml", "-ia", "c.xml"}, [](S& s) { s.infileadd = {"c.xml", "d.xml", "c.xml"}; }},
      {{"-st", "s.json", "--stats", "t.json"}, [](S& s) { s.stats = "t.json"; }},
      // A later value replaces an earlier one; list options keep every item in order.
      {{"-o", "a.xml", "--outfile", "b.xml"}, [](S& s) { s.outfile = "b.xml"; }},
      {{"-ni", "u1", "--ngid", "u2", "-ni", "u1"}, [](S& s) { s.ngid = {"u1", "u2", "u1"}; }},
      {{"-nc", "x", "-ni", "u", "-nc", "x"},
       [](S& s) {
         s.ngcomment = {"x", "x"};
         s.ngid = {"u"};
       }},
      // A value is taken whatever it looks like, even the form of an option.
      {{"-o", "-v"}, [](S& s) { s.outfile = "-v"; }},
      {{"-o", "-h"}, [](S& s) { s.outfile = "-h"; }},
      {{"-i1", "-i2", "-i2", "b.xml"},
       [](S& s) {
         s.infile1 = "-i2";
         s.infile2 = "b.xml";
       }},
      {{"-ni", "--bogus"}, [](S& s) { s.ngid = {"--bogus"}; }},
      {{"-o", ""}, [](S& s) { s.outfile = ""; }},
      {{"-pc", ""}, [](S& s) { s.plumcomment = ""; }},
      // Numbers: leading digits count, anything else gives 0, never an error.
      {{"-at", "+5"}, [](S& s) { s.addtime = 5; }},
      {{"-at", "12abc"}, [](S& s) { s.addtime = 12; }},
      {{"-at", "abc"}, [](S& s) { s.addtime = 0; }},
      {{"-at", " -30"}, [](S& s) { s.addtime = -30; }},
      {{"-ml", "-1"}, [](S& s) { s.messagelevel = -1; }},
      {{"-ml", ""}, [](S& s) { s.messagelevel = 0; }},
      {{"-rn", "2"}, [](S& s) { s.renumbering = 2; }},
      {{"-at", "99999999999"}, [](S& s) { s.addtime = INT32_MAX; }},
      {{"-at", "-99999999999"}, [](S& s) { s.addtime = INT32_MIN; }},
  };
  for (const SettingsCase& c : cases) {
    std::vector<std::string> args = c.args;
    fncParseFresh(args);
    RunSettingsRecord want;
    c.change(want);
    fncExpectSettings(want, fncJoin(c.args));
  }
}

namespace {

enum class Ending { Usage, Version, Unknown };

struct EndingCase {
  std::vector<std::string> args;
  Ending ending;
};

}  // namespace

// A list file is only noted while the command line is read, with the count
// of its list's entries typed before it: its lines go there once it is read.
TEST(ParseArgs, ListFilesKeepTheirPlaceAmongTheTypedEntries) {
  std::vector<std::string> args = {"-ni", "a", "-nif", "f", "-ni", "b", "--ngidfile", "g",
                                   "-ncf", "h", "-nc", "x", "--ngcommentfile", "-o"};
  fncParseFresh(args);
  EXPECT_EQ(RunSettings.ngid, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(RunSettings.ngcomment, (std::vector<std::string>{"x"}));
  ASSERT_EQ(RunSettings.ngidfile.size(), 2u);
  EXPECT_STREQ(RunSettings.ngidfile[0].path, "f");
  EXPECT_EQ(RunSettings.ngidfile[0].at, 1u);
  EXPECT_STREQ(RunSettings.ngidfile[1].path, "g");
  EXPECT_EQ(RunSettings.ngidfile[1].at, 2u);
  ASSERT_EQ(RunSettings.ngcommentfile.size(), 2u);
  EXPECT_STREQ(RunSettings.ngcommentfile[0].path, "h");
  EXPECT_EQ(RunSettings.ngcommentfile[0].at, 0u);
  EXPECT_STREQ(RunSettings.ngcommentfile[1].path, "-o");
  EXPECT_EQ(RunSettings.ngcommentfile[1].at, 1u);
}

TEST(ParseArgs, CommandLinesThatEndTheProcessWriteOneStream) {
  const std::string usage = fncReadFile(fncFixture("cli/usage.txt"));
  ASSERT_FALSE(usage.empty());
  const std::string banner = "Orbisa XML File to Merge Version 0.02 RC 20080115-01\n";
  const std::string unknown = "ERR: 未知のオプションが指定されています。\n\n";
  const std::vector<EndingCase> cases = {
      {{"-h"}, Ending::Usage},
      {{"--help"}, Ending::Usage},
      {{"-v"}, Ending::Version},
      {{"--version"}, Ending::Version},
      {{"-o", "a.xml", "-ml", "1", "-v"}, Ending::Version},
      // A value-taking option with nothing after it shows the usage.
      {{"-o"}, Ending::Usage},
      {{"--ngcomment"}, Ending::Usage},
      {{"-ia", "a.xml", "-ia"}, Ending::Usage},
      {{"-i1", "a.xml", "-at"}, Ending::Usage},
      // The first argument that ends the process decides.
      {{"-h", "bogus"}, Ending::Usage},
      {{"bogus", "-h"}, Ending::Unknown},
      {{"-v", "-h"}, Ending::Version},
      {{"-h", "-v"}, Ending::Usage},
      // The name the usage text shows for the output option is not an option.
      {{"--output", "a.xml"}, Ending::Unknown},
      {{"--output"}, Ending::Unknown},
      // Exact matches only: letter case, the empty argument, joined or grouped forms.
      {{"-O", "a.xml"}, Ending::Unknown},
      {{"--Outfile", "a.xml"}, Ending::Unknown},
      {{"-H"}, Ending::Unknown},
      {{""}, Ending::Unknown},
      {{"-oa.xml"}, Ending::Unknown},
      {{"--outfile=a.xml"}, Ending::Unknown},
      {{"-hv"}, Ending::Unknown},
      {{"-"}, Ending::Unknown},
      // No positional arguments: a bare file name is unmatched, after -sf too.
      {{"infile1.xml"}, Ending::Unknown},
      {{"-sf", "infile1.xml"}, Ending::Unknown},
      {{"-ka", "infile1.xml"}, Ending::Unknown},
      {{"-KA"}, Ending::Unknown},
      // -i2 is taken as the value of -i1, so x is examined as an option.
      {{"-i1", "-i2", "x"}, Ending::Unknown},
  };
  const std::string dir = fncTempDir();
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(fncJoin(c.args));
    const ToolRunRecord run = fncRunTool(c.args, dir);
    switch (c.ending) {
      case Ending::Usage:
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "");
        break;
      case Ending::Version:
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner);
        EXPECT_EQ(run.err, "");
        break;
      case Ending::Unknown:
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, unknown);
        break;
    }
  }
  // None of these reached a step: nothing was written in the run folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}
