// The binary under test is started with posix_spawn and its streams are
// read through temporary files, so no pipe can fill up and stall it; a
// started run that a test watches writes into a pipe the test drains. The
// temporary folders of one test process share a root removed at its exit.
#include "support/tool_run.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace {

// Made on first use. Kept on the heap and never freed: the exit handler
// needs it after the destructors of the statics made before it have run.
const std::string& fncTempRoot() {
  static const std::string& root = *[] {
    const char* base = std::getenv("TMPDIR");
    auto* pattern = new std::string(std::string(base != nullptr ? base : "/tmp") + "/cmtjoin-test-XXXXXX");
    if (mkdtemp(pattern->data()) == nullptr) std::abort();
    return pattern;
  }();
  return root;
}

// Everything the process's tests left in their folders goes with the root,
// so a suite run leaves nothing in the system's temporary folder.
void fncRemoveTempRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(fncTempRoot(), ignored);
}

}  // namespace

std::string fncTempDir() {
  static const bool cleanUp = std::atexit(fncRemoveTempRoot) == 0;
  (void)cleanUp;
  std::string pattern = fncTempRoot() + "/XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

std::string fncReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void fncWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fncMaskTimes(const std::string& console) {
  static const std::regex figure("time: [0-9]+\\.[0-9]{3} sec");
  return std::regex_replace(console, figure, "time: X sec");
}

std::string fncFixture(const std::string& relative) {
  return std::string(CMTJOIN_FIXTURES) + "/" + relative;
}

namespace {

std::vector<std::string> fncToolArgv(const char* binary, const std::vector<std::string>& args) {
  std::vector<std::string> argvText{binary};
  argvText.insert(argvText.end(), args.begin(), args.end());
  return argvText;
}

// The caller's environment without its locale, then LC_ALL=C.UTF-8 unless
// `env` sets LC_ALL, then `env`.
std::vector<std::string> fncToolEnvironment(const std::vector<std::string>& env) {
  bool setsLocale = false;
  for (const std::string& e : env) setsLocale = setsLocale || e.rfind("LC_ALL=", 0) == 0;
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0) envText.emplace_back(*e);
  }
  if (!setsLocale) envText.emplace_back("LC_ALL=C.UTF-8");
  envText.insert(envText.end(), env.begin(), env.end());
  return envText;
}

std::vector<char*> fncPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Narrows the calling thread, whose mask a spawned child inherits, to the
// first processor of its mask; `saved` gets the mask to restore.
bool fncPinToOneProcessor(cpu_set_t& saved) {
  if (sched_getaffinity(0, sizeof saved, &saved) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      return sched_setaffinity(0, sizeof one, &one) == 0;
    }
  }
  return false;
}

// Starts the tool in `dir` with standard input closed, every signal at its
// default action (whatever the test runner ignores), and the file
// actions the caller added for standard output and error; -1 when it cannot
// be started as asked.
pid_t fncSpawn(const char* binary, const std::vector<std::string>& args, const std::string& dir,
               const std::vector<std::string>& env, posix_spawn_file_actions_t& actions,
               bool oneProcessor = false) {
  std::vector<std::string> argvText = fncToolArgv(binary, args);
  std::vector<std::string> envText = fncToolEnvironment(env);
  std::vector<char*> argv = fncPointers(argvText);
  std::vector<char*> envp = fncPointers(envText);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const char* pinAll = std::getenv("CMTJOIN_ONE_PROCESSOR");
  oneProcessor = oneProcessor || (pinAll != nullptr && std::strcmp(pinAll, "1") == 0);
  cpu_set_t saved;
  if (!oneProcessor || fncPinToOneProcessor(saved)) {
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    if (oneProcessor) sched_setaffinity(0, sizeof saved, &saved);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int fncWaitTool(pid_t pid) {
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

ToolRunRecord fncRunBinary(const char* binary, const std::vector<std::string>& args,
                           const std::string& dir, const std::vector<std::string>& env,
                           const char* stdoutPath, bool oneProcessor) {
  const std::string outPath = stdoutPath != nullptr ? stdoutPath : dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outPath.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ToolRunRecord run;
  run.status = fncWaitTool(fncSpawn(binary, args, dir, env, actions, oneProcessor));
  if (stdoutPath == nullptr) {
    run.out = fncReadFile(outPath);
    unlink(outPath.c_str());
  }
  run.err = fncReadFile(errPath);
  unlink(errPath.c_str());
  return run;
}

ToolRunRecord fncRunTool(const std::vector<std::string>& args, const std::string& dir,
                         const std::vector<std::string>& env, bool oneProcessor) {
  return fncRunBinary(CMTJOIN_BINARY, args, dir, env, nullptr, oneProcessor);
}

ToolRunRecord fncRunWithFault(const std::string& plan, const std::vector<std::string>& args,
                              const std::string& dir) {
  return fncRunBinary(CMTJOIN_FAULT_BINARY, args, dir, {"CMTJOIN_FAULT=" + plan}, nullptr);
}

StartedToolRecord fncStartTool(const std::vector<std::string>& args, const std::string& dir) {
  StartedToolRecord started;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  started.pid = fncSpawn(CMTJOIN_BINARY, args, dir, {}, actions);
  close(ends[1]);
  started.out = ends[0];
  return started;
}

bool fncReadUntil(int fd, const std::string& text, std::string& seen) {
  char chunk[4096];
  while (seen.find(text) == std::string::npos) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// A document with `count` chats numbered from 1, one second apart.
std::string fncGeneratedDocument(int count) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
      "<thread resultcode=\"0\" thread=\"1300000009\" last_res=\"1\" ticket=\"1\"/>\n"
      "<view_counter video=\"1\"/>\n";
  for (int no = 1; no <= count; ++no) {
    const std::string n = std::to_string(no);
    text += "<chat thread=\"1300000009\" no=\"" + n + "\" vpos=\"" + n + "\" date=\"" +
            std::to_string(1199000000 + no) +
            "\" user_id=\"Qx7pL2mN9vB4cR8tY1wE5sA3dF6\">コメント" + n + "</chat>\n";
  }
  return text + "</packet>\n";
}
