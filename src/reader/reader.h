// The reading step: one comment file streamed into the store, node by node,
// inside one store transaction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the reading step takes from the run's settings, read once per step.
struct ReadSettingsRecord {
  std::int32_t messagelevel = 2;       // above 0: step and time lines; above 1: details too
  std::int32_t addtime = 0;            // added to vpos of a shifted input when above 0
  std::int32_t renumbering = 0;        // printed after a shifted input's step
  std::vector<std::string> ngid;       // console encoding, as given
  std::vector<std::string> ngcomment;  // console encoding, as given
  std::int32_t keepall = 0;            // 1: every chat, attribute and header element is kept
};

// One input of the run as the driver planned it. The step reads it by these
// fields alone: which file it is, whether addtime shifts it, and under
// which file number its rows are stored, are never worked out again.
struct PlanInputRecord {
  const char* path = "";          // used exactly as given
  std::int32_t fileno = 1;        // its place among the inputs, from 1; also its step
  std::int32_t steps = 2;         // of the run: one per input, then the writing
  bool shifted = false;           // addtime moves its vpos; its step prints the settings lines
  std::int32_t storedFileno = 1;  // the file number its rows take in the store
};

// What one reading step did with its input's chats, for the run's summary.
// A complete chat (an empty element only in keep-all mode, where it is a
// comment) is counted once, in `chats` and in exactly one of the five that
// follow. A step that was rolled back counts nothing: none of it stays.
struct InputCountsRecord {
  bool read = false;               // the whole document was read
  long long chats = 0;             // complete chats read
  long long rejectedNgid = 0;      // rejected by an ngid entry (tested first)
  long long rejectedNgcomment = 0; // rejected by an ngcomment pattern
  long long leftOut = 0;           // default mode: an earlier chat of this input has the number
  long long heldBefore = 0;        // an earlier input holds the number; keep-all: the identity is held
  long long stored = 0;            // stored (keep-all: also in a deleted marker's place)
};

// The counts of the latest reading step: made fresh when a step starts, whole
// once it has returned.
extern InputCountsRecord StepCounts;

// Starts parsing `inputs` ahead of their steps, a few at a time, each held
// in a bounded room until its step stores it: fncXml2Db then reads each of
// them, in this order, and fncReadAheadEnd ends the run of steps (also when
// it ends early). `settings` must outlive it. Every message, row and result
// stays as the steps give them one after the other.
void fncReadAheadBegin(const std::vector<PlanInputRecord>& inputs, const ReadSettingsRecord& settings);
void fncReadAheadEnd();

// Reads `input` into the store: the next input of the run that
// fncReadAheadBegin started, or else this one alone. Only file 1 gives the
// header row, its XML comment and, in keep-all mode, all of its header
// elements; a later input gives only its thread elements.
// Returns 0 when the whole document was read, 1 when it could not be read in
// full (the rows before the break stay) or a failure was raised (the step's
// rows are rolled back). A failed rollback is raised to the caller.
int fncXml2Db(const PlanInputRecord& input, const ReadSettingsRecord& settings);
