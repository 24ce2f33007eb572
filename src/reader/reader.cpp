// The reading step. The file is opened here, not by libxml2, so that a path
// is always that file ("-" is no standard input), and no external entity or
// DTD is ever loaded: a comment file cannot pull another file or a URL into
// the merged output.
#include "reader/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/run_settings.h"
#include "platform/console.h"
#include "platform/ticks.h"
#include "reader/filters.h"
#include "reader/node.h"
#include "store/records.h"
#include "store/store.h"

namespace {

const char* const kStepFailed = "error fncXml2Db.\n";

// Refuses every external entity and DTD: nothing is read, no text results.
xmlParserInputPtr fncRefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

struct InputRecord {
  int fd = -1;
  xmlTextReaderPtr reader = nullptr;
};

// Opens `path` for reading and creates the reader on it, with entities
// declared in the document substituted. Leaves input.reader null when the
// file cannot be read (the reason goes to standard error).
void fncOpenInput(const char* path, InputRecord& input) {
  input.fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (input.fd >= 0 && fstat(input.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(input.fd);
    input.fd = -1;
    errno = EISDIR;
  }
  if (input.fd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kShortName, path, std::strerror(errno));
    return;
  }
  input.reader = xmlReaderForFd(input.fd, path, nullptr, XML_PARSE_NONET);
  if (input.reader != nullptr) {
    xmlTextReaderSetParserProp(input.reader, XML_PARSER_SUBST_ENTITIES, 1);
  }
}

void fncCloseInput(InputRecord& input) {
  if (input.reader != nullptr) xmlFreeTextReader(input.reader);
  if (input.fd >= 0) close(input.fd);
  input = InputRecord();
}

// Hands every node to fncXmlNode. Returns 0 at the end of the document, -1
// when it could not be read in full (or no reader was created).
int fncReadAll(xmlTextReaderPtr reader, int step) {
  if (reader == nullptr) return -1;
  int ret = xmlTextReaderRead(reader);
  while (ret == 1) {
    fncXmlNode(reader, step);
    ret = xmlTextReaderRead(reader);
  }
  return ret;
}

void fncStepSettingsLines() {
  fncConsolePrint("addtime: %d sec\n", RunSettings.addtime);
  fncConsolePrint("renumbering: %s\n", RunSettings.renumbering != 0 ? "Yes" : "No");
}

}  // namespace

int fncXml2Db(const char* path, int step) {
  const std::uint32_t t0 = timeGetTime();
  if (RunSettings.messagelevel > 0) fncConsolePrint("step(%d/3) in: %s\n", step, path);
  xmlInitParser();
  xmlSetExternalEntityLoader(fncRefuseExternal);
  Head = HeadRecord();
  fncFiltersPrepare();

  int result = 0;
  InputRecord input;
  try {
    fncDbBegin();
    fncOpenInput(path, input);
    const int ret = fncReadAll(input.reader, step);
    fncCloseInput(input);
    // What was read before a break is kept, but the step did not do its job.
    fncDbCommit();
    if (ret != 0) {
      result = 1;
      fncConsoleWrite(kStepFailed);
    }
  } catch (...) {
    fncCloseInput(input);
    fncDbRollback();
    result = 1;
    fncConsoleWrite(kStepFailed);
  }

  const double seconds = fncSecondsSince(t0);
  if (step == 2 && RunSettings.messagelevel > 1) fncStepSettingsLines();
  if (RunSettings.messagelevel > 0) fncPrintStepTime(seconds);
  return result;
}
