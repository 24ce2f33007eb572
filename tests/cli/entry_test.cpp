// The program's entry called in-process, as tests and fuzz targets call it:
// it returns the exit status instead of ending the process, and each call
// starts from fresh settings, so that calls in a row give what separate
// runs of the binary give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/entry.h"
#include "support/capture.h"
#include "support/tool_run.h"

namespace {

struct EntryCallRecord {
  int status = -1;
  std::string out;
};

EntryCallRecord fncCallEntry(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("cmtjoin")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EntryCallRecord call;
  StdoutCapture capture;
  call.status = fncCmtjoinMain(static_cast<int>(argv.size()) - 1, argv.data());
  call.out = capture.Text();
  return call;
}

}  // namespace

TEST(Entry, EndingsReturnTheirStatusAndTheProcessGoesOn) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const EntryCallRecord usage = fncCallEntry({"-h"});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, fncReadFile(fncFixture("cli/usage.txt")));
  const EntryCallRecord version = fncCallEntry({"-v"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Orbisa XML File to Merge Version 0.02 RC 20080115-01\n");
  const EntryCallRecord unknown = fncCallEntry({"--bogus"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
}

// A keep-all run, then a default run and a missing input: nothing of an
// earlier call's settings leaks into a later one.
TEST(Entry, CallsInARowAreSeparateRuns) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::string dir = fncTempDir();
  const std::string in1 = fncFixture("e2e/keepall/infile1.xml");
  const std::string in2 = fncFixture("e2e/keepall/infile2.xml");
  const EntryCallRecord kept = fncCallEntry({"-ka", "-ml", "0", "-i1", in1, "-i2", in2, "-o", dir + "/kept.xml"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(fncReadFile(dir + "/kept.xml"), fncReadFile(fncFixture("e2e/keepall/expected.xml")));
  const EntryCallRecord plain = fncCallEntry({"-ml", "0", "-i1", in1, "-i2", in2, "-o", dir + "/plain.xml"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(fncReadFile(dir + "/plain.xml"), fncReadFile(fncFixture("e2e/keepall_default_mode/expected.xml")));
  const EntryCallRecord missing = fncCallEntry({"-i1", in1, "-o", dir + "/none.xml"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "ERR: InFile2(infile2.xml) が存在しません。\nabort.\n");
}
