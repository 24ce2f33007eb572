// Runs the built cmtjoin binary as a user would, and helpers for the files
// around such a run.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRunRecord {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs cmtjoin with `args` in the folder `dir`, with standard input closed
// and `env` ("NAME=value") added to the environment (LC_ALL=C.UTF-8 unless
// `env` sets LC_ALL). With `oneProcessor`, or whenever the test program has
// CMTJOIN_ONE_PROCESSOR=1 in its environment, the run may use only one of
// the processors this process may use, as under taskset: it then reads on a
// single thread.
ToolRunRecord fncRunTool(const std::vector<std::string>& args, const std::string& dir,
                         const std::vector<std::string>& env = {}, bool oneProcessor = false);

// The same for `binary` (CMTJOIN_BINARY, or CMTJOIN_FAULT_BINARY with
// CMTJOIN_FAULT in `env`); standard output goes to `stdoutPath` when it is
// given (such as "/dev/full"; "" leaves it closed), and `out` then stays
// empty.
ToolRunRecord fncRunBinary(const char* binary, const std::vector<std::string>& args,
                           const std::string& dir, const std::vector<std::string>& env,
                           const char* stdoutPath, bool oneProcessor = false);

// A run that a test watches as it goes: standard output comes through the
// pipe `out` (the test reads it and closes it), standard error is dropped.
struct StartedToolRecord {
  pid_t pid = -1;
  int out = -1;
};
StartedToolRecord fncStartTool(const std::vector<std::string>& args, const std::string& dir);

// Waits for a started run; its status as in ToolRunRecord, -1 if none.
int fncWaitTool(pid_t pid);

// Reads `fd` into `seen` until `seen` holds `text`; false at the end first.
bool fncReadUntil(int fd, const std::string& text, std::string& seen);

// A run of the test build that has the fault switch, armed with `plan`
// ("step:3": the third store step fails; see platform/fault.h).
ToolRunRecord fncRunWithFault(const std::string& plan, const std::vector<std::string>& args,
                              const std::string& dir);

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the process exits.
std::string fncTempDir();

std::string fncReadFile(const std::string& path);
void fncWriteFile(const std::string& path, const std::string& bytes);

// The figures of "time: 0.123 sec" lines (and "total time") replaced by "X".
std::string fncMaskTimes(const std::string& console);

// A comment file with `count` chats numbered from 1, one second apart, each
// with only what the merged file keeps.
std::string fncGeneratedDocument(int count);

// The path of a fixture file under tests/fixtures.
std::string fncFixture(const std::string& relative);
