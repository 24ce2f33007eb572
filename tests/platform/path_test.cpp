// The path-exists test: any entry of the file system counts, a link counts
// by its target, and nothing is opened (so access rights do not matter).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "support/tool_run.h"

TEST(PathFileExists, EntriesOfEveryKind) {
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/file.xml", "<packet/>");
  fncWriteFile(dir + "/locked.xml", "<packet/>");
  // Tests may run as root, where mode 000 still reads; the entry must count
  // either way, since the test looks at it without opening it.
  ASSERT_EQ(chmod((dir + "/locked.xml").c_str(), 0), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file.xml", (dir + "/link.xml").c_str()), 0);
  ASSERT_EQ(symlink("gone.xml", (dir + "/dangling.xml").c_str()), 0);

  struct Case {
    std::string path;
    bool exists;
  };
  const std::vector<Case> cases = {
      {dir + "/file.xml", true},
      {dir + "/locked.xml", true},
      {dir + "/folder", true},
      {dir + "/folder/", true},
      {"/dev/null", true},
      {dir + "/link.xml", true},
      {dir + "/missing.xml", false},
      {dir + "/dangling.xml", false},
      {dir + "/file.xml/inside", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathFileExistsA(c.path.c_str()), c.exists) << c.path;
  }
  EXPECT_FALSE(PathFileExistsA(nullptr));
}
