// A failed run never damages a file: the merged file replaces the output
// only when the run has written all of it, a failure or a stop signal leaves
// the output (and its folder) as it was, and a console that cannot be
// written fails the run instead of passing for a success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kOldOutput = "<packet>the archive before the run</packet>\n";

// A run folder with the merge inputs and an output folder "out".
std::string fncRunFolder() {
  const std::string dir = fncTempDir();
  for (const char* name : {"infile1.xml", "infile2.xml"}) {
    fs::copy_file(fncFixture(std::string("e2e/merge/") + name), dir + "/" + name);
  }
  fs::create_directory(dir + "/out");
  return dir;
}

std::set<std::string> fncListing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

mode_t fncMode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The merged file of the merge inputs, as a run into a fresh file gives it.
std::string fncMergedBytes() {
  const std::string dir = fncRunFolder();
  EXPECT_EQ(fncRunTool({"-o", "out/fresh.xml"}, dir).status, 0);
  const std::string bytes = fncReadFile(dir + "/out/fresh.xml");
  fs::remove_all(dir);
  return bytes;
}

// A document with `count` chats, for runs that must still be writing when
// something happens to them.
void fncWriteLargeInput(const std::string& path, int count) { fncWriteFile(path, fncGeneratedDocument(count)); }

struct FailedRunRecord {
  const char* name;
  const char* binary;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

void PrintTo(const FailedRunRecord& run, std::ostream* os) { *os << run.name; }

const FailedRunRecord kFailedRuns[] = {
    {"rejected_sort_list", CMTJOIN_BINARY, {"-sb", "date,foo"}, {}},
    {"invalid_pattern", CMTJOIN_BINARY, {"-nc", "("}, {}},
    // The 20th writer call is the third chat's: the file is half written.
    {"write_fails_midway", CMTJOIN_FAULT_BINARY, {}, {"CMTJOIN_FAULT=write:20"}},
    {"marker_with_two_dashes", CMTJOIN_BINARY, {"-pc", "a--b"}, {}},
};

class FailedRun : public testing::TestWithParam<FailedRunRecord> {};

TEST_P(FailedRun, LeavesTheOutputAndItsFolderAsTheyWere) {
  const FailedRunRecord& run = GetParam();
  const std::string dir = fncRunFolder();
  fncWriteFile(dir + "/out/merged.xml", kOldOutput);
  const std::set<std::string> before = fncListing(dir + "/out");
  std::vector<std::string> args = run.args;
  args.insert(args.end(), {"-o", "out/merged.xml"});
  const ToolRunRecord result = fncRunBinary(run.binary, args, dir, run.env, nullptr);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(fncReadFile(dir + "/out/merged.xml"), kOldOutput);
  EXPECT_EQ(fncListing(dir + "/out"), before);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(E2e, FailedRun, testing::ValuesIn(kFailedRuns),
                         [](const testing::TestParamInfo<FailedRunRecord>& test) {
                           return std::string(test.param.name);
                         });

TEST(Replace, ASuccessfulRunReplacesTheFileAndKeepsItsMode) {
  const std::string dir = fncRunFolder();
  const std::string out = dir + "/out/merged.xml";
  fncWriteFile(out, kOldOutput);
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  ASSERT_EQ(fncRunTool({"-o", "out/merged.xml"}, dir).status, 0);
  EXPECT_EQ(fncReadFile(out), fncMergedBytes());
  EXPECT_EQ(fncMode(out), 0640u);
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"merged.xml"});
  fs::remove_all(dir);
}

// The temporary file is made private; the finished file is not.
TEST(Replace, ANewFileGetsTheModeTheUmaskAllows) {
  const std::string dir = fncRunFolder();
  const mode_t saved = umask(027);
  const ToolRunRecord run = fncRunTool({"-o", "out/merged.xml"}, dir);
  umask(saved);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(fncMode(dir + "/out/merged.xml"), 0640u);
  fs::remove_all(dir);
}

TEST(Replace, ThroughASymbolicLinkTheTargetIsReplacedAndTheLinkStays) {
  const std::string dir = fncRunFolder();
  fs::create_directory(dir + "/archive");
  fncWriteFile(dir + "/archive/target.xml", kOldOutput);
  ASSERT_EQ(symlink("../archive/target.xml", (dir + "/out/link.xml").c_str()), 0);
  ASSERT_EQ(fncRunTool({"-o", "out/link.xml"}, dir).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir + "/out/link.xml"));
  EXPECT_EQ(fs::read_symlink(dir + "/out/link.xml"), "../archive/target.xml");
  EXPECT_EQ(fncReadFile(dir + "/archive/target.xml"), fncMergedBytes());
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"link.xml"});
  EXPECT_EQ(fncListing(dir + "/archive"), std::set<std::string>{"target.xml"});
  fs::remove_all(dir);
}

TEST(Replace, AnotherHardLinkKeepsTheOldBytes) {
  const std::string dir = fncRunFolder();
  fncWriteFile(dir + "/out/merged.xml", kOldOutput);
  ASSERT_EQ(link((dir + "/out/merged.xml").c_str(), (dir + "/out/other.xml").c_str()), 0);
  ASSERT_EQ(fncRunTool({"-o", "out/merged.xml"}, dir).status, 0);
  EXPECT_EQ(fncReadFile(dir + "/out/merged.xml"), fncMergedBytes());
  EXPECT_EQ(fncReadFile(dir + "/out/other.xml"), kOldOutput);
  fs::remove_all(dir);
}

TEST(Replace, ADeviceIsWrittenInPlace) {
  const std::string dir = fncRunFolder();
  EXPECT_EQ(fncRunTool({"-o", "/dev/null"}, dir).status, 0);
  fs::remove_all(dir);
}

struct StopSignalRecord {
  const char* name;
  int signal;
};

void PrintTo(const StopSignalRecord& stop, std::ostream* os) { *os << stop.name; }

class StopSignal : public testing::TestWithParam<StopSignalRecord> {};

// The writing step's first progress mark flushes "output start" into the
// pipe, so the signal arrives while the new file is being written.
TEST_P(StopSignal, WhileWritingLeavesTheOldOutputAndNoTemporaryFile) {
  const int signal = GetParam().signal;
  const std::string dir = fncRunFolder();
  fncWriteLargeInput(dir + "/infile1.xml", 300000);
  fncWriteFile(dir + "/out/merged.xml", kOldOutput);
  const StartedToolRecord run = fncStartTool({"-ml", "2", "-o", "out/merged.xml"}, dir);
  ASSERT_GE(run.pid, 0);
  std::string seen;
  const bool writing = fncReadUntil(run.out, "output start", seen);
  if (writing) kill(run.pid, signal);
  // The pipe stays open until the run has ended: closed earlier, it could
  // end the run with SIGPIPE before the signal is handled.
  const int status = writing ? fncWaitTool(run.pid) : -1;
  close(run.out);
  if (!writing) fncWaitTool(run.pid);
  ASSERT_TRUE(writing) << seen;
  EXPECT_EQ(status, 128 + signal);
  EXPECT_EQ(fncReadFile(dir + "/out/merged.xml"), kOldOutput);
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"merged.xml"});
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(E2e, StopSignal,
                         testing::Values(StopSignalRecord{"SIGTERM", SIGTERM},
                                         StopSignalRecord{"SIGINT", SIGINT},
                                         StopSignalRecord{"SIGHUP", SIGHUP},
                                         StopSignalRecord{"SIGPIPE", SIGPIPE}),
                         [](const testing::TestParamInfo<StopSignalRecord>& test) {
                           return std::string(test.param.name);
                         });

// Each run renames a whole file of its own, so the last one wins whole.
TEST(Replace, TwoRunsWritingOneOutputAtOnceEachLeaveACompleteFile) {
  const std::string dir = fncRunFolder();
  fncWriteLargeInput(dir + "/infile1.xml", 50000);
  const std::vector<std::string> orders = {"date", "date desc"};
  std::set<std::string> complete;
  for (const std::string& order : orders) {
    ASSERT_EQ(fncRunTool({"-ml", "0", "-sb", order, "-o", "alone.xml"}, dir).status, 0);
    complete.insert(fncReadFile(dir + "/alone.xml"));
  }
  ASSERT_EQ(complete.size(), 2u);
  std::vector<StartedToolRecord> runs;
  for (const std::string& order : orders) {
    runs.push_back(fncStartTool({"-ml", "0", "-sb", order, "-o", "out/merged.xml"}, dir));
  }
  for (const StartedToolRecord& run : runs) {
    close(run.out);
    EXPECT_EQ(fncWaitTool(run.pid), 0);
  }
  EXPECT_EQ(complete.count(fncReadFile(dir + "/out/merged.xml")), 1u);
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"merged.xml"});
  fs::remove_all(dir);
}

TEST(Console, OneThatCannotBeWrittenFailsTheRun) {
  const std::string dir = fncRunFolder();
  // Inputs that hold only what the merged file keeps: the run's standard
  // error then has nothing to say but the write error.
  fncWriteLargeInput(dir + "/plain.xml", 10);
  const std::vector<std::vector<std::string>> runs = {
      {"-v"}, {"-h"}, {"-i1", "plain.xml", "-i2", "plain.xml", "-o", "out/merged.xml"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    const ToolRunRecord run = fncRunBinary(CMTJOIN_BINARY, args, dir, {}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cmtjoin: write error: No space left on device\n");
  }
  fs::remove_all(dir);
}

// Closed from the start: a run that prints fails, and what it printed
// reaches neither the console nor the merged file (the writing step's
// progress marks are flushed while the new file is open); a run that prints
// nothing needs no console.
TEST(Console, AClosedOneFailsOnlyARunThatPrints) {
  const std::string dir = fncRunFolder();
  fncWriteLargeInput(dir + "/infile1.xml", 3000);
  ASSERT_EQ(fncRunTool({"-i2", "infile1.xml", "-o", "alone.xml"}, dir).status, 0);
  const std::string merged = fncReadFile(dir + "/alone.xml");
  for (const char* level : {"2", "0"}) {
    SCOPED_TRACE(level);
    const ToolRunRecord run =
        fncRunBinary(CMTJOIN_BINARY, {"-ml", level, "-i2", "infile1.xml", "-o", "out/merged.xml"}, dir, {}, "");
    const bool prints = *level != '0';
    EXPECT_EQ(run.status, prints ? 1 : 0);
    EXPECT_EQ(run.err, prints ? "cmtjoin: write error: Bad file descriptor\n" : "");
    EXPECT_EQ(fncReadFile(dir + "/out/merged.xml"), merged);
  }
  fs::remove_all(dir);
}

}  // namespace
