// The run driver: parse the command line, plan the run, test the inputs,
// read each one into the store and write the merged file. Its result is the
// exit status.
#include "cli/entry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/list_files.h"
#include "cli/run_plan.h"
#include "cli/run_settings.h"
#include "cli/summary.h"
#include "platform/console.h"
#include "platform/cores.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "platform/ticks.h"
#include "reader/batch.h"
#include "reader/reader.h"
#include "store/store.h"
#include "store/tables.h"
#include "writer/sort_list.h"
#include "writer/writer.h"

namespace {

const char* const kNoInfile = "ERR: InFile%d(%s) が存在しません。\n";
const char* const kCreateFailed = "ERR: CREATE TABLEの失敗: %s\n";
const char* const kAbort = "abort.\n";
const char* const kLeftAsItWas = "%s: left as it was: it could not be read in full";

// True when `path` names an existing entry of any kind; nothing is opened.
bool fncFileExists(const char* path) { return PathFileExistsA(path); }

// A missing input ends the run before anything is read; the inputs are
// tested in reading order and the path is printed whole, as given.
void fncRequireInputs(const RunPlanRecord& plan) {
  for (const PlanInputRecord& input : plan.inputs) {
    if (!fncFileExists(input.path)) {
      fncDbError(fncConsoleFormat(kNoInfile, input.fileno, input.path).c_str(), kReportAndRaise);
    }
  }
}

void fncEchoList(const char* label, const std::vector<std::string>& list) {
  if (RunSettings.messagelevel <= 1 || list.empty()) return;
  fncConsolePrint("%s%zu\n", label, list.size());
  for (const std::string& item : list) fncConsolePrint("%s\n", item.c_str());
  fncConsolePrint("\n");
}

// The comment rows are spread over this many connections at most, each
// filled on a thread of its own: storing a row costs about what parsing it
// does, so one connection would hold the parses back. With two inputs the
// parse of the first bounds the run once three connections share the rows:
// they took a tenth off the merge of two 500,000-chat files that two took,
// for half a megabyte (their own partly filled pages, their part of the
// rollback journal of the last step, their threads' heaps); a fourth gained
// a few hundredths of a second more. Keep-all mode's rows are dearer to
// store, and a fourth connection gained nothing there either. With more
// inputs, each parsed while the ones before it are stored, the store bounds
// the run: four connections took 300 fetches of 1,000 chats in three
// quarters of the time two took, for a few megabytes over a store of tens.
constexpr int kStoreThreads = 3;
constexpr int kStoreThreadsForMany = 4;

void fncCreateStore(std::size_t inputs) {
  if (fncDbCreateTables() > 0) fncDbError(kCreateFailed, kReportStoreError);
  if (RunSettings.keepall != 0 && fncDbCreateKeepTables() > 0) fncDbError(kCreateFailed, kReportStoreError);
  const int threads = inputs > 2 ? kStoreThreadsForMany : kStoreThreads;
  // Under the fault switch one connection takes every call, in order.
  fncDbSpreadRows(fncFaultPlanned() ? 1 : std::min(threads, fncUsableCores()), RunSettings.keepall != 0);
  // A sort list the writing step will refuse is not watched for: it is
  // reported there, in its place among the messages.
  if (!fncSortListAccept(RunSettings.sortby)) return;
  fncDbSortRowsBy(RunSettings.sortby, fncSortListOrderKeys(RunSettings.sortby), RunSettings.keepall != 0);
}

// True when the output is one of the inputs whose step failed: a merge of
// part of a file must not take the place of the whole of it.
bool fncOutputIsUnread(const RunPlanRecord& plan, const std::vector<const char*>& unread) {
  for (const char* path : unread) {
    if (fncNamesOneFile(path, plan.output.path)) return true;
  }
  return false;
}

// The summary's inputs and output as planned, nothing counted yet: what a
// run that ends before a step tells of them.
void fncPlanSummary(const RunPlanRecord& plan, SummaryRecord& summary) {
  for (const PlanInputRecord& input : plan.inputs) {
    SummaryInputRecord told;
    told.path = input.path;
    told.fileno = input.fileno;
    summary.inputs.push_back(told);
  }
  summary.outputPath = plan.output.path;
}

// The run after the command line: every step of the plan in turn, each
// one's counts put into `summary` as it ends.
int fncRun(SummaryRecord& summary) {
  const std::uint32_t start = timeGetTime();
  const RunPlanRecord plan = fncMakeRunPlan();
  fncPlanSummary(plan, summary);
  fncRequireInputs(plan);
  fncCreateStore(plan.inputs.size());
  fncEchoList("count ngid: ", RunSettings.ngid);
  fncEchoList("count ngcomment: ", RunSettings.ngcomment);
  // Another run updating the same archive is waited for before anything is
  // read: both read the old file otherwise, and the last rename wins.
  fncReplaceLock(plan.output.path, RunSettings.messagelevel > 0);
  // A step that could not read its file does not stop the run, but the
  // exit status tells of it even when the merged file is written.
  const ReadSettingsRecord reading = fncReadSettings();
  std::vector<const char*> unread;  // the inputs whose step failed
  // The later inputs are parsed while the earlier ones are stored.
  fncReadAheadBegin(plan.inputs, reading);
  try {
    for (std::size_t k = 0; k < plan.inputs.size(); ++k) {
      if (fncXml2Db(plan.inputs[k], reading) != 0) unread.push_back(plan.inputs[k].path);
      summary.inputs[k].counts = StepCounts;
    }
  } catch (...) {
    fncReadAheadEnd();
    throw;
  }
  fncReadAheadEnd();
  // The writing step needs the room more than a next run in this process.
  fncReleaseRowBatches();
  const bool readFailed = !unread.empty();
  int written = 1;
  if (fncOutputIsUnread(plan, unread)) {
    fncConsoleWarn(kLeftAsItWas, plan.output.path);
    // Given up: a run waiting for the archive may go on at once.
    fncReplaceUnlock();
  } else {
    written = fncOutput(plan.output, fncWriteSettings());
    summary.output = StepOutput;
  }
  if (RunSettings.messagelevel > 0) {
    fncConsolePrint("total time: %.3f sec\n\n", fncSecondsSince(start));
  }
  return readFailed ? 1 : written;
}

}  // namespace

int fncCmtjoinMain(int argc, char** argv) {
  // The streams are guarded, and their closing at exit is checked, once for
  // the process however often it runs.
  static bool guarded = false;
  if (!guarded) fncConsoleGuardStreams();
  guarded = true;
  fncConsoleInit();
  fncReplaceInit();
  RunSettings = RunSettingsRecord();
  const int parsed = fncParseArgs(argc, argv);
  if (parsed != kArgsRun) return parsed;
  // A refused value or list file has told its reason; nothing has been read
  // or written. The entries of the list files are refused as typed ones are.
  if (!fncListFilesRead() || fncSettingsRefused()) return 1;
  SummaryRecord summary;
  int status = 1;
  try {
    status = fncRun(summary);
  } catch (...) {
    fncConsoleWrite(kAbort);
  }
  // The summary is written however the run ended; one that cannot be
  // written fails the run, the merged file staying as it was written.
  if (*RunSettings.stats == '\0') return status;
  summary.status = status;
  return fncSummaryWrite(RunSettings.stats, summary) ? status : 1;
}
