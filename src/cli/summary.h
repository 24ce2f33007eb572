// The run's summary for scripts: what each input brought and what was
// written, as one line of JSON in a file of the caller's choosing.
#pragma once
#include <string>
#include <vector>

#include "reader/reader.h"
#include "writer/writer.h"

// One input as the summary tells it: the plan's path and file number beside
// what its reading step counted (all zero for an input never read).
struct SummaryInputRecord {
  const char* path = "";  // as given
  int fileno = 1;         // its file number, from 1
  InputCountsRecord counts;
};

struct SummaryRecord {
  int status = 0;                          // the run's exit status
  std::vector<SummaryInputRecord> inputs;  // in reading order
  const char* outputPath = "";             // as given
  OutputCountsRecord output;
};

// The summary as one JSON object, UTF-8, ending in a line feed. A path's
// bytes that are not UTF-8 become U+FFFD.
std::string fncSummaryJson(const SummaryRecord& summary);

// Replaces the file `path` with the summary, as the merged file is replaced
// (a temporary file beside it, synced, then renamed). Returns true, or false
// after "name: path: reason" on standard error.
bool fncSummaryWrite(const char* path, const SummaryRecord& summary);
