// The version banner as a user sees it, in a UTF-8 and in a CP932 console.
#include <gtest/gtest.h>

#include "support/locale.h"
#include "support/tool_run.h"

TEST(VersionBanner, PrintsTitleVersionAndLabel) {
  const ToolRunRecord run = fncRunTool({"-v"}, fncTempDir());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Orbisa XML File to Merge Version 0.02 RC 20080115-01\n");
  EXPECT_EQ(run.err, "");
}

TEST(VersionBanner, UnknownOptionMessageIsCp932InACp932Console) {
  const auto env = fncCp932Environment();
  if (env.empty()) GTEST_SKIP() << "no localedef here";
  const ToolRunRecord run = fncRunTool({"--output"}, fncTempDir(), env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, fncToCp932("ERR: 未知のオプションが指定されています。") + "\n\n");
}
