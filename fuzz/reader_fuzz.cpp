// Arbitrary bytes as a comment file, read as both inputs of a run in either
// mode: whatever the bytes, nothing may crash, hang or leak. Kept light so
// that a fuzzing session reaches depth: the bytes stay in memory (a memfd
// stands for the file), the reading runs on one thread, the store is made
// once and emptied between runs, and nothing is written. The merge target
// writes the merged file as well.
#include <sched.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/run_plan.h"
#include "cli/run_settings.h"
#include "reader/reader.h"
#include "store/store.h"
#include "store/tables.h"
#include "support.h"

namespace {

int inputFd = -1;
std::string inputPath;

const char* const kEmptyTables =
    "DELETE FROM orbhead; DELETE FROM orbdetail; DELETE FROM orbkeep; DELETE FROM orbkeephead;";

// Where the calling thread may run on more than one processor, the reading
// step parses on a thread of its own. Held to the processor it is on, the
// thread reads alone, which is all a fuzz run needs and about twice as fast.
// Only this thread is held, and only for the run, so the targets that
// scripts/fuzz runs side by side still spread over the processors.
void fncReadBoth(std::size_t size) {
  cpu_set_t all;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  const bool held = sched_getaffinity(0, sizeof all, &all) == 0 && sched_setaffinity(0, sizeof one, &one) == 0;
  fncFuzzPickMode(size);
  for (const PlanInputRecord& input : fncMakeRunPlan().inputs) fncXml2Db(input, fncReadSettings());
  if (held) sched_setaffinity(0, sizeof all, &all);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fncFuzzQuiet();
  inputFd = memfd_create("input.xml", MFD_CLOEXEC);
  if (inputFd < 0) fncFuzzFail("no memory file");
  // Opened by its name, as the step opens a path: a new open file each time.
  inputPath = "/proc/self/fd/" + std::to_string(inputFd);
  fncFuzzReadingSettings(inputPath.c_str());
  if (fncDbCreateTables() != 0 || fncDbCreateKeepTables() != 0) fncFuzzFail("tables not created");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(inputFd, 0) != 0 || pwrite(inputFd, data, size, 0) != static_cast<ssize_t>(size)) {
    fncFuzzFail("cannot fill the memory file");
  }
  if (sqlite3_exec(StoreHandle, kEmptyTables, nullptr, nullptr, nullptr) != SQLITE_OK) fncFuzzFail("store not emptied");
  fncReadBoth(size);
  return 0;
}
