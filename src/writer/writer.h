// The writing step: the merged document streamed from the store.
#pragma once
#include <cstdint>

// What the writing step takes from the run's settings.
struct WriteSettingsRecord {
  std::int32_t messagelevel = 2;  // above 0: step and time lines; above 1: output start and end
  std::int32_t renumbering = 0;   // 1: number the comments anew from 1
  const char* sortby = "date";    // the sort list; a refused one fails the step
  const char* plumcomment = "";   // console encoding; empty: no marker
  std::int32_t keepall = 0;       // 1: the chats and header elements as read
};

// The merged file as the driver planned it. Writing is the run's last step,
// so its number is also the count of steps.
struct PlanOutputRecord {
  const char* path = "outfile.xml";  // used exactly as given
  std::int32_t step = 3;             // its step number, the run's count of steps
};

// What the writing step did, for the run's summary.
struct OutputCountsRecord {
  bool written = false;  // the output holds the merged file now
  long long chats = 0;   // the chats it holds; 0 when not written
};

// The outcome of the latest writing step, made fresh when the step starts.
extern OutputCountsRecord StepOutput;

// The step as the run calls it: step and time messages around fncDb2Xml.
// Returns fncDb2Xml's result.
int fncOutput(const PlanOutputRecord& output, const WriteSettingsRecord& settings);

// Writes the header row and every comment row, in the order of `sortby`,
// as one XML document at exactly `path`, which it replaces only once the
// whole document is on the disk (a device or FIFO is written in place).
// Numbers the comments anew when `renumbering` is 1; `plumcomment`, when not
// empty, names the video in a marker comment that replaces the captured one.
// With `keepall` 1 the header elements and chats are written as keep-all
// mode stored them.
// Returns 0 when the whole document was written, 1 after a failure (printed
// through fncDbError).
int fncDb2Xml(const char* path, int messagelevel, int renumbering, const char* sortby,
              const char* plumcomment, int keepall = 0);
