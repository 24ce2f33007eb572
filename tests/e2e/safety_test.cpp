// A failed run never damages a file: the merged file replaces the output
// only when the run has written all of it, a failure or a stop signal leaves
// the output (and its folder) as it was, and a console that cannot be
// written fails the run instead of passing for a success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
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

// Runs `script` under bash in `dir`, with the tool's path as $0.
ToolRunRecord fncRunScript(const std::string& script, const std::string& dir) {
  return fncRunBinary("/bin/bash", {"-c", script, CMTJOIN_BINARY}, dir, {}, nullptr);
}

ino_t fncInode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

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
    // The 15th writer call hands the chats over: the file is half written.
    {"write_fails_midway", CMTJOIN_FAULT_BINARY, {}, {"CMTJOIN_FAULT=write:15"}},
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

// An archive that breaks while it is read is not replaced by what was read of
// it, whichever name the output gives it: a merge of part of a file must not
// take the place of the whole of it.
TEST(Replace, AnInputThatCouldNotBeReadInFullIsLeftAsItWas) {
  const std::string cut = std::string(kOldOutput).substr(0, 20);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"the base file", {"-i1", "out/archive.xml", "-o", "out/archive.xml"}},
      {"the base file alone", {"-sf", "-i1", "out/archive.xml", "-o", "out/archive.xml"}},
      {"the second file, spelt otherwise", {"-i2", "out/archive.xml", "-o", "./out/../out/archive.xml"}},
      {"through a link", {"-ia", "out/archive.xml", "-o", "out/link.xml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncRunFolder();
    fncWriteFile(dir + "/out/archive.xml", cut);
    ASSERT_EQ(symlink("archive.xml", (dir + "/out/link.xml").c_str()), 0);
    const ToolRunRecord run = fncRunTool(c.args, dir);
    EXPECT_EQ(run.status, 1);
    const std::string line = "cmtjoin: " + c.args.back() + ": left as it was: it could not be read in full\n";
    EXPECT_GE(run.err.size(), line.size());
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), line.size())), line);
    EXPECT_EQ(fncReadFile(dir + "/out/archive.xml"), cut);
    EXPECT_EQ(fncListing(dir + "/out"), (std::set<std::string>{"archive.xml", "link.xml"}));
    fs::remove_all(dir);
  }
}

TEST(Replace, ADeviceIsWrittenInPlace) {
  const std::string dir = fncRunFolder();
  EXPECT_EQ(fncRunTool({"-o", "/dev/null"}, dir).status, 0);
  fs::remove_all(dir);
}

// A path that names a descriptor of the run is written through it, where
// it points and at its offset: the file behind it is not replaced, and no
// name is made from the link's text ("pipe:[…]", "… (deleted)").
TEST(Replace, ADescriptorIsWrittenWhereItPoints) {
  struct DescriptorRecord {
    const char* name;
    const char* script;
    const char* before;  // what log.txt holds before the run
  };
  const DescriptorRecord cases[] = {
      {"appended_to", "\"$0\" -ml 0 -o /dev/stdout >> log.txt", "an earlier line\n"},
      {"pipe", "set -o pipefail; \"$0\" -ml 0 -o /dev/stdout | cat > log.txt", ""},
      {"deleted_file",
       "exec 5> gone.xml 6< gone.xml && rm gone.xml && \"$0\" -ml 0 -o /dev/fd/5 && cat <&6 > log.txt", ""},
  };
  const std::string merged = fncMergedBytes();
  for (const DescriptorRecord& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncRunFolder();
    fncWriteFile(dir + "/log.txt", c.before);
    const ToolRunRecord run = fncRunScript(c.script, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fncReadFile(dir + "/log.txt"), c.before + merged);
    EXPECT_EQ(fncListing(dir), (std::set<std::string>{"infile1.xml", "infile2.xml", "log.txt", "out"}));
    fs::remove_all(dir);
  }
}

// A symbolic link that someone else put in a sticky folder all may write
// (such as /tmp) is followed only as the kernel would follow it: when it
// belongs to the caller or to the folder's owner.
TEST(Replace, ALinkInASharedStickyFolderIsFollowedOnlyAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant a link owned by another user";
  const uid_t other = 65534;
  struct StickyRecord {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const StickyRecord cases[] = {
      {"another_users_link", 01777, 0, other, false},
      {"the_folder_owners_link", 01777, other, other, true},
      {"the_callers_link", 01777, other, 0, true},
      {"a_folder_without_the_sticky_bit", 0777, 0, other, true},
  };
  const std::string merged = fncMergedBytes();
  for (const StickyRecord& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fncRunFolder();
    fncWriteFile(dir + "/victim.xml", kOldOutput);
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(symlink("../victim.xml", (shared + "/out.xml").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/out.xml").c_str(), c.linkOwner, 0), 0);
    const ToolRunRecord run = fncRunTool({"-ml", "0", "-o", "shared/out.xml"}, dir);
    EXPECT_EQ(run.status, c.followed ? 0 : 1);
    EXPECT_EQ(run.err, c.followed ? "" : "cmtjoin: shared/out.xml: Permission denied\n");
    EXPECT_EQ(fncReadFile(dir + "/victim.xml"), c.followed ? merged : kOldOutput);
    EXPECT_EQ(fncListing(shared), std::set<std::string>{"out.xml"});
    fs::remove_all(dir);
  }
}

// A rename that fails (a folder made at the output's name while the run
// writes) says why, and leaves no temporary file.
TEST(Replace, AFailedRenameGivesTheSystemsReason) {
  const std::string dir = fncRunFolder();
  fncWriteLargeInput(dir + "/infile1.xml", 50000);
  const ToolRunRecord run = fncRunScript(
      "set -o pipefail; \"$0\" -ml 2 -i2 infile1.xml -o out/merged.xml 2> err.txt | "
      "{ while IFS= read -r line && [ \"$line\" != 'output start' ]; do :; done; mkdir out/merged.xml; cat > /dev/null; }",
      dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fncReadFile(dir + "/err.txt"), "cmtjoin: out/merged.xml: Is a directory\n");
  EXPECT_TRUE(fs::is_empty(dir + "/out/merged.xml"));
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"merged.xml"});
  fs::remove_all(dir);
}

// The temporary file is named within its folder: an output path just short
// of the system's limit, deep in folders, is replaced like any other.
TEST(Replace, AnOutputPathNearTheLengthLimitIsReplaced) {
  const std::string dir = fncRunFolder();
  const std::string name = "merged.xml";
  const std::size_t length = 4089 - 1 - name.size();
  std::string folder = dir;
  while (length - folder.size() > 202) folder += "/" + std::string(200, 'd');
  folder += "/" + std::string(length - folder.size() - 1, 'd');
  fs::create_directories(folder);
  const std::string out = folder + "/" + name;
  ASSERT_EQ(out.size(), 4089u);
  fncWriteFile(out, kOldOutput);
  const ToolRunRecord run = fncRunTool({"-ml", "0", "-o", out}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fncReadFile(out), fncMergedBytes());
  EXPECT_EQ(fncListing(folder).size(), 1u);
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
                                         StopSignalRecord{"SIGPIPE", SIGPIPE},
                                         StopSignalRecord{"SIGQUIT", SIGQUIT},
                                         StopSignalRecord{"SIGUSR1", SIGUSR1},
                                         StopSignalRecord{"SIGUSR2", SIGUSR2},
                                         StopSignalRecord{"SIGALRM", SIGALRM},
                                         StopSignalRecord{"SIGVTALRM", SIGVTALRM},
                                         StopSignalRecord{"SIGPROF", SIGPROF},
                                         StopSignalRecord{"SIGXFSZ", SIGXFSZ},
                                         StopSignalRecord{"SIGXCPU", SIGXCPU},
                                         StopSignalRecord{"SIGRTMIN", SIGRTMIN}),
                         [](const testing::TestParamInfo<StopSignalRecord>& test) {
                           return std::string(test.param.name);
                         });

// The signal a full file size limit sends (ulimit -f) ends the run as any
// other: the temporary file goes, the old output stays.
TEST(Signal, AFileSizeLimitLeavesTheOldOutputAndNoTemporaryFile) {
  const std::string dir = fncRunFolder();
  fncWriteLargeInput(dir + "/infile1.xml", 3000);
  fncWriteFile(dir + "/out/merged.xml", kOldOutput);
  const ToolRunRecord run = fncRunScript("ulimit -f 100 && exec \"$0\" -ml 0 -o out/merged.xml", dir);
  EXPECT_EQ(run.status, 128 + SIGXFSZ);
  EXPECT_EQ(fncReadFile(dir + "/out/merged.xml"), kOldOutput);
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"merged.xml"});
  fs::remove_all(dir);
}

// Once the new file has the output's name the run has done its work: a stop
// signal that comes later must not give it a killed run's status, also while
// the summary that follows is written.
TEST(Signal, OnceTheOutputIsReplacedDoesNotFailTheRun) {
  const std::string dir = fncRunFolder();
  fncWriteLargeInput(dir + "/infile1.xml", 300000);
  ASSERT_EQ(fncRunTool({"-ml", "0", "-o", "alone.xml"}, dir).status, 0);
  const std::vector<std::string> summary = {"-st", "out/summary.json"};
  for (const bool withSummary : {false, true}) {
    SCOPED_TRACE(withSummary ? "with a summary" : "without a summary");
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    fncWriteFile(dir + "/out/merged.xml", kOldOutput);
    const ino_t old = fncInode(dir + "/out/merged.xml");
    std::vector<std::string> args = {"-ml", "0", "-o", "out/merged.xml"};
    if (withSummary) args.insert(args.end(), summary.begin(), summary.end());
    const StartedToolRecord run = fncStartTool(args, dir);
    ASSERT_GE(run.pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (fncInode(dir + "/out/merged.xml") == old && std::chrono::steady_clock::now() < give_up) {
    }
    kill(run.pid, SIGTERM);
    EXPECT_EQ(fncWaitTool(run.pid), 0);
    close(run.out);
    // Not EXPECT_EQ: a diff of two files this size takes more memory than there is.
    EXPECT_TRUE(fncReadFile(dir + "/out/merged.xml") == fncReadFile(dir + "/alone.xml"));
    std::set<std::string> left = {"merged.xml"};
    if (withSummary) left.insert("summary.json");
    EXPECT_EQ(fncListing(dir + "/out"), left);
  }
  fs::remove_all(dir);
}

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

// An archive of `count` chats at out/archive.xml and two fetches that each
// add one chat of their own, numbered past the archive's.
std::string fncArchiveFolder(int count) {
  const std::string dir = fncTempDir();
  fs::create_directory(dir + "/out");
  fncWriteLargeInput(dir + "/out/archive.xml", count);
  for (const int fetch : {1, 2}) {
    const std::string no = std::to_string(count + fetch);
    fncWriteFile(dir + "/fetch" + std::to_string(fetch) + ".xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
                 "<thread resultcode=\"0\" thread=\"1300000009\" last_res=\"1\" ticket=\"1\"/>\n"
                 "<chat thread=\"1300000009\" no=\"" + no + "\" vpos=\"" + no + "\" date=\"" +
                     std::to_string(1200000000 + fetch) + "\" user_id=\"u\">fetch " + no + "</chat>\n</packet>\n");
  }
  return dir;
}

std::vector<std::string> fncAddFetch(const char* level, int fetch) {
  return {"-ml", level, "-i1", "out/archive.xml", "-i2", "fetch" + std::to_string(fetch) + ".xml",
          "-o", "out/archive.xml"};
}

// The archive with the first fetch added, and with both added one after the
// other, as runs that never meet give them.
std::vector<std::string> fncArchiveSteps(int count) {
  const std::string dir = fncArchiveFolder(count);
  std::vector<std::string> steps;
  for (const int fetch : {1, 2}) {
    EXPECT_EQ(fncRunTool(fncAddFetch("0", fetch), dir).status, 0);
    steps.push_back(fncReadFile(dir + "/out/archive.xml"));
  }
  fs::remove_all(dir);
  return steps;
}

// Starts the run that adds fetch 1 and returns once it writes, holding the
// archive's lock; `writing` says whether it got that far.
StartedToolRecord fncStartFirstFetch(const std::string& dir, bool& writing) {
  const StartedToolRecord first = fncStartTool(fncAddFetch("2", 1), dir);
  std::string seen;
  writing = first.pid >= 0 && fncReadUntil(first.out, "output start", seen);
  return first;
}

// Whether `pid` waits for a file lock that another process holds.
bool fncWaitsForLock(pid_t pid) {
  std::istringstream locks(fncReadFile("/proc/locks"));
  const std::string owner = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(owner) != std::string::npos) return true;
  }
  return false;
}

// Whether the process `pid` has ended and waits to be reaped.
bool fncEnded(pid_t pid) {
  const std::string stat = fncReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(") ");
  return end == std::string::npos || stat.compare(end + 2, 1, "Z") == 0;
}

// The second run waits for the first, then reads the file the first one
// wrote: the archive keeps both fetches. (The archives here are compared
// with EXPECT_TRUE: a diff of files this size takes more memory than there is.)
TEST(Lock, TwoRunsAddingToOneArchiveKeepBothFetches) {
  const std::vector<std::string> steps = fncArchiveSteps(50000);
  const std::string dir = fncArchiveFolder(50000);
  bool writing = false;
  const StartedToolRecord first = fncStartFirstFetch(dir, writing);
  const ToolRunRecord second = fncRunTool(fncAddFetch("1", 2), dir);
  EXPECT_EQ(fncWaitTool(first.pid), 0);
  close(first.out);
  ASSERT_TRUE(writing);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "cmtjoin: out/archive.xml: waiting for another run on this file\n");
  EXPECT_TRUE(fncReadFile(dir + "/out/archive.xml") == steps[1]);
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"archive.xml"});
  fs::remove_all(dir);
}

TEST(Lock, AStopSignalWhileWaitingEndsOnlyTheWaitingRun) {
  const std::vector<std::string> steps = fncArchiveSteps(200000);
  const std::string dir = fncArchiveFolder(200000);
  bool writing = false;
  const StartedToolRecord first = fncStartFirstFetch(dir, writing);
  const StartedToolRecord second = fncStartTool(fncAddFetch("0", 2), dir);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool waiting = false;
  while (!(waiting = fncWaitsForLock(second.pid)) && !fncEnded(second.pid) &&
         std::chrono::steady_clock::now() < give_up) {
  }
  kill(second.pid, SIGTERM);
  EXPECT_EQ(fncWaitTool(second.pid), 128 + SIGTERM);
  close(second.out);
  EXPECT_EQ(fncWaitTool(first.pid), 0);
  close(first.out);
  ASSERT_TRUE(writing);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(fncReadFile(dir + "/out/archive.xml") == steps[0]);
  EXPECT_EQ(fncListing(dir + "/out"), std::set<std::string>{"archive.xml"});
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
