// NG lists read from files (-nif, -ncf): the lines a file gives, their place
// among the typed entries, the refusal of a file that cannot be read, and the
// tests that the typed entries meet, which the file's entries meet as well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The user ids that the merge fixture's files hold, of real length.
const char* const kIdA = "Zz0aB1cD2eF3gH4iJ5kL6mN7oP8";
const char* const kIdB = "3fH9jK2lZ5xC8vB1nM4qW7eR0tY";

struct FileRecord {
  const char* name;
  std::string bytes;
};

// A run folder with the merge fixture's inputs and `files` beside them.
std::string fncRunFolder(const std::vector<FileRecord>& files) {
  const std::string dir = fncTempDir();
  for (const char* input : {"infile1.xml", "infile2.xml"}) {
    fs::copy_file(fncFixture("e2e/merge/" + std::string(input)), dir + "/" + input);
  }
  for (const FileRecord& file : files) fncWriteFile(dir + "/" + file.name, file.bytes);
  return dir;
}

bool fncExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The console text up to the first step line: the echo of the lists.
std::string fncEcho(const std::string& out) { return out.substr(0, out.find("step(1/3)")); }

struct EchoCaseRecord {
  const char* name;
  std::vector<FileRecord> files;
  std::vector<std::string> args;
  std::string echo;  // what the run prints before its first step
};

// Each line is one entry, at the option's place among the typed ones.
TEST(ListFiles, GiveOneEntryALineInTheirPlaceAmongTheTypedOnes) {
  const EchoCaseRecord cases[] = {
      {"line ends of both kinds, empty lines, a last line without a line feed",
       {{"ids.txt", "a\r\n\r\n\nb\n\nc"}},
       {"-nif", "ids.txt"},
       "count ngid: 3\na\nb\nc\n\n"},
      {"a carriage return that no line feed follows is kept, as are blanks",
       {{"ids.txt", "a\rb\n c \nd\r"}},
       {"-nif", "ids.txt"},
       "count ngid: 3\na\rb\n c \nd\r\n\n"},
      {"files between typed ids, the same file twice",
       {{"one.txt", "b\nc\n"}, {"two.txt", "e\n"}},
       {"-ni", "a", "-nif", "one.txt", "-ni", "d", "--ngidfile", "two.txt", "-nif", "one.txt"},
       "count ngid: 7\na\nb\nc\nd\ne\nb\nc\n\n"},
      {"patterns and ids each in their own list",
       {{"p.txt", "^y\nz$\n"}, {"i.txt", "u\n"}},
       {"-nc", "x", "-ncf", "p.txt", "-nif", "i.txt", "--ngcommentfile", "p.txt", "-ni", "v"},
       "count ngid: 2\nu\nv\n\ncount ngcomment: 5\nx\n^y\nz$\n^y\nz$\n\n"},
      {"a file of empty lines adds nothing", {{"e.txt", "\n\r\n\n"}}, {"-nif", "e.txt"}, ""},
      {"an empty file adds nothing", {{"e.txt", ""}}, {"-ni", "a", "-ncf", "e.txt"}, "count ngid: 1\na\n\n"},
  };
  for (const EchoCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncRunFolder(c.files);
    const ToolRunRecord run = fncRunTool(c.args, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fncEcho(run.out), c.echo);
  }
}

// The lists of the run "lists_level2" given from files give its console text
// and merged file byte for byte.
TEST(ListFiles, FilterAsTheSameEntriesTyped) {
  const std::string ids = std::string(kIdA) + "\r\n\r\n" + kIdB;
  const std::string dir = fncRunFolder({{"ids.txt", ids}, {"patterns.txt", "^わこ\n"}});
  const ToolRunRecord run = fncRunTool({"-nif", "ids.txt", "-ncf", "patterns.txt"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(fncMaskTimes(run.out), fncReadFile(fncFixture("e2e/lists_level2/expected.out")));
  EXPECT_EQ(fncReadFile(dir + "/outfile.xml"), fncReadFile(fncFixture("e2e/lists_level2/expected.xml")));
}

// A list far beyond what a command line holds: 50,000 ids of real length,
// the two the inputs hold among them.
TEST(ListFiles, FiftyThousandIdsWork) {
  std::string ids;
  for (int i = 0; i < 50000; ++i) {
    if (i == 100) ids += std::string(kIdA) + "\n";
    if (i == 49000) ids += std::string(kIdB) + "\n";
    std::string id = "x" + std::to_string(i);
    id.resize(27, 'q');
    ids += id + "\n";
  }
  const std::string dir = fncRunFolder({{"ids.txt", ids}});
  const ToolRunRecord run = fncRunTool({"-nif", "ids.txt", "-nc", "^わこ"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("count ngid: 50002\n", 0), 0u);
  EXPECT_EQ(fncReadFile(dir + "/outfile.xml"), fncReadFile(fncFixture("e2e/lists_level2/expected.xml")));
}

struct RefusalCaseRecord {
  const char* name;
  std::vector<FileRecord> files;
  std::vector<std::string> args;
  std::string out;  // the whole standard output
  std::string err;  // the whole standard error
};

// A file that cannot be read, or an entry of one that a typed entry would be
// refused for, ends the run with its message before anything is read or
// written. The files are read before any entry is looked at, the ngid files
// first, each kind in command-line order.
TEST(ListFiles, AreRefusedBeforeAnythingIsReadOrWritten) {
  const RefusalCaseRecord cases[] = {
      {"a missing file",
       {},
       {"-nif", "absent.txt"},
       "ERR: ngidfile を読めません: absent.txt\n",
       "cmtjoin: absent.txt: No such file or directory\n"},
      {"a folder", {}, {"-ncf", "folder"}, "ERR: ngcommentfile を読めません: folder\n", "cmtjoin: folder: Is a directory\n"},
      {"a file that fails at its first read",
       {},
       {"--ngcommentfile", "mem"},
       "ERR: ngcommentfile を読めません: mem\n",
       "cmtjoin: mem: Input/output error\n"},
      {"the ngid files are read first",
       {},
       {"-ncf", "folder", "-nif", "absent.txt"},
       "ERR: ngidfile を読めません: absent.txt\n",
       "cmtjoin: absent.txt: No such file or directory\n"},
      {"a file is read before a typed value is refused",
       {},
       {"-pc", "a--b", "-ni", "u\xFF", "-ncf", "folder"},
       "ERR: ngcommentfile を読めません: folder\n",
       "cmtjoin: folder: Is a directory\n"},
      {"an id of a file that is not text",
       {{"ids.txt", "fine\r\nu\xFF\r\n"}},
       {"-nif", "ids.txt"},
       "ERR: ngid の値が不正です: u\xFF\n",
       ""},
      // Its bytes up to the NUL are all the message can show.
      {"an id of a file holding a NUL byte, which would cut it",
       {{"ids.txt", std::string("ab\0cd\n", 6)}},
       {"-nif", "ids.txt"},
       "ERR: ngid の値が不正です: ab\n",
       ""},
      {"a pattern of a file that is not text, after the typed ones",
       {{"p.txt", "\x83\x7C\x83\x43\n"}},
       {"-ncf", "p.txt", "-nc", "\xFE"},
       "ERR: ngcomment の正規表現が不正です: \x83\x7C\x83\x43\n",
       ""},
      {"ids of files before typed patterns",
       {{"ids.txt", "v\xFE\n"}},
       {"-nc", "\xFE", "-nif", "ids.txt"},
       "ERR: ngid の値が不正です: v\xFE\n",
       ""},
      {"the marker before the entries of files",
       {{"ids.txt", "v\xFE\n"}},
       {"-nif", "ids.txt", "-pc", "a--b"},
       "ERR: plumcomment に \"--\" は使えません: a--b\n",
       ""},
  };
  for (const RefusalCaseRecord& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncRunFolder(c.files);
    fs::create_directory(dir + "/folder");
    fs::create_symlink("/proc/self/mem", dir + "/mem");
    const ToolRunRecord run = fncRunTool(c.args, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fncExists(dir + "/outfile.xml"));
  }
}

}  // namespace
