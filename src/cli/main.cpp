// The run driver: parse the command line, test the inputs, read both files
// into the store and write the merged file. Its result is the exit status.
#include <cstdint>
#include <string>

#include "cli/args.h"
#include "cli/run_settings.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "platform/ticks.h"
#include "reader/reader.h"
#include "store/store.h"
#include "store/tables.h"
#include "writer/sort_list.h"
#include "writer/writer.h"

namespace {

const char* const kNoInfile1 = "ERR: InFile1(%s) が存在しません。\n";
const char* const kNoInfile2 = "ERR: InFile2(%s) が存在しません。\n";
const char* const kCreateFailed = "ERR: CREATE TABLEの失敗: %s\n";
const char* const kAbort = "abort.\n";

// True when `path` names an existing entry of any kind; nothing is opened.
bool fncFileExists(const char* path) { return PathFileExistsA(path); }

// A missing input ends the run; the path is printed whole, as given.
void fncRequireInput(const char* path, const char* message) {
  if (!fncFileExists(path)) fncDbError(fncConsoleFormat(message, path).c_str(), kReportAndRaise);
}

void fncEchoList(const char* label, const std::vector<std::string>& list) {
  if (RunSettings.messagelevel <= 1 || list.empty()) return;
  fncConsolePrint("%s%zu\n", label, list.size());
  for (const std::string& item : list) fncConsolePrint("%s\n", item.c_str());
  fncConsolePrint("\n");
}

}  // namespace

int main(int argc, char** argv) {
  fncConsoleGuardStreams();
  fncConsoleInit();
  fncReplaceInit();
  fncParseArgs(argc, argv);
  // A refused value has told its reason; nothing has been read or written.
  if (fncSettingsRefused()) return 1;
  try {
    const std::uint32_t start = timeGetTime();
    fncRequireInput(RunSettings.infile1, kNoInfile1);
    // One file alone: the second is neither looked for nor read.
    const bool both = RunSettings.singlefile != 1;
    if (both) fncRequireInput(RunSettings.infile2, kNoInfile2);
    if (fncDbCreateTables() > 0) fncDbError(kCreateFailed, kReportStoreError);
    if (RunSettings.keepall != 0 && fncDbCreateKeepTables() > 0) fncDbError(kCreateFailed, kReportStoreError);
    // A sort list the writing step will refuse gets no index: it is reported
    // there, in its place among the messages.
    if (fncSortListAccept(RunSettings.sortby)) fncDbCreateSortIndex(RunSettings.sortby, RunSettings.keepall != 0);
    fncEchoList("count ngid: ", RunSettings.ngid);
    fncEchoList("count ngcomment: ", RunSettings.ngcomment);
    // A step that could not read its file does not stop the run, but the
    // exit status tells of it even when the merged file is written.
    const ReadSettingsRecord reading = fncReadSettings();
    const int read1 = fncXml2Db(RunSettings.infile1, 1, reading);
    const int read2 = both ? fncXml2Db(RunSettings.infile2, 2, reading) : 0;
    const int written = fncOutput(RunSettings.outfile, fncWriteSettings());
    if (RunSettings.messagelevel > 0) {
      fncConsolePrint("total time: %.3f sec\n\n", fncSecondsSince(start));
    }
    return (read1 != 0 || read2 != 0) ? 1 : written;
  } catch (...) {
    fncConsoleWrite(kAbort);
    return 1;
  }
}
