// The reading step: one comment file streamed into the store, node by node,
// inside one store transaction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the reading step takes from the run's settings, read once per step.
struct ReadSettingsRecord {
  std::int32_t messagelevel = 2;
  std::int32_t addtime = 0;      // added to vpos in step 2 when above 0
  std::int32_t renumbering = 0;  // 1: step 2's comments get file number 2
  std::vector<std::string> ngid;       // console encoding, as given
  std::vector<std::string> ngcomment;  // console encoding, as given
  std::int32_t steps = 3;  // of the run: each file read, then the writing
  std::int32_t keepall = 0;  // 1: every chat, attribute and header element is kept
};

// Reads the file at `path` (used exactly as given) as file `step` (1 or 2).
// The last file read (file 2, or file 1 alone) is the one that addtime
// shifts and after which the addtime and renumbering lines are printed.
// Returns 0 when the whole document was read, 1 when it could not be read in
// full (the rows before the break stay) or a failure was raised (the step's
// rows are rolled back). A failed rollback is raised to the caller.
int fncXml2Db(const char* path, int step, const ReadSettingsRecord& settings);
