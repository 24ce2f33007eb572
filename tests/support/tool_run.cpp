// The binary under test is started with posix_spawn and its streams are
// read through temporary files, so no pipe can fill up and stall it. The
// temporary folders of one test process share a root removed at its exit.
#include "support/tool_run.h"

#include <fcntl.h>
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

ToolRunRecord fncRunTool(const std::vector<std::string>& args, const std::string& dir,
                         const std::vector<std::string>& env) {
  const std::string outPath = dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
  std::vector<std::string> argvText{CMTJOIN_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  bool setsLocale = false;
  for (const std::string& e : env) setsLocale = setsLocale || e.rfind("LC_ALL=", 0) == 0;
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0) envText.emplace_back(*e);
  }
  if (!setsLocale) envText.emplace_back("LC_ALL=C.UTF-8");
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  ToolRunRecord run;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = fncReadFile(outPath);
  run.err = fncReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}
