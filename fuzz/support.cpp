// Helpers shared by the fuzz targets.
#include "support.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/run_settings.h"
#include "platform/console.h"

namespace {

void fncMuteXml(void*, const char*, ...) {}
void fncMuteStructured(void*, xmlErrorPtr) {}

// Every path handed out, removed with the folder when the process ends, so
// that runs leave nothing behind in the temporary folder.
std::vector<std::string>& fncFuzzPaths() {
  // Allocated once and never destroyed, so the exit handler can still walk the list whatever order
  // statics are torn down in.
  static std::vector<std::string>& paths = *new std::vector<std::string>();
  return paths;
}

void fncFuzzCleanUp() {
  // Files go first because rmdir removes only an empty folder; its name is the first path cut at
  // the last slash.
  for (const std::string& path : fncFuzzPaths()) unlink(path.c_str());
  if (!fncFuzzPaths().empty()) {
    const std::string& first = fncFuzzPaths().front();
    rmdir(first.substr(0, first.rfind('/')).c_str());
  }
}

}  // namespace

void fncFuzzQuiet() {
  fncConsoleInit();
  // Text already buffered must leave before descriptor 1 is redirected, or it would end up in
  // /dev/null.
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, fncMuteXml);
  xmlSetStructuredErrorFunc(nullptr, fncMuteStructured);
}

std::string fncFuzzPath(const char* name) {
  // The initializer runs on the first call only, so later paths share one folder and the exit
  // handler is registered once.
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/cmtjoin-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fncFuzzFail("no temporary folder");
    std::atexit(fncFuzzCleanUp);
    return pattern;
  }();
  fncFuzzPaths().push_back(folder + "/" + name);
  return fncFuzzPaths().back();
}

void fncFuzzWrite(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fncFuzzFail("cannot write the input file");
  // Empty input skips the write and leaves a zero-length file.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) fncFuzzFail("short write");
  std::fclose(file);
}

void fncFuzzFail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  // abort skips atexit handlers, so the files of a failing run stay on disk.
  std::abort();
}

void fncFuzzReadingSettings(const char* input) {
  // Only the pointer is kept, so the caller's string must outlive the runs unchanged.
  RunSettings.infile1 = RunSettings.infile2 = input;
  RunSettings.messagelevel = 2;
  RunSettings.addtime = 100;
  RunSettings.ngid = {"ng"};
  RunSettings.ngcomment = {"^(?:ng|ＮＧ)+$"};
}

void fncFuzzPickMode(std::size_t size) {
  // Bit 0 picks renumbering and bit 1 keepall: size 6 gives 0 and 1.
  RunSettings.renumbering = static_cast<int>(size & 1);
  RunSettings.keepall = static_cast<int>((size >> 1) & 1);
}
