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

#include "platform/console.h"
#include "platform/fault.h"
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
  long long left = -1;  // bytes still to hand to the reader; -1: all of them
  bool regular = false;  // a regular file, which can be read a second time
  xmlTextReaderPtr reader = nullptr;
};

void fncMuteReader(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// The reader's read callback: the file, or only its first bytes.
int fncReadInput(void* context, char* buffer, int length) {
  auto* input = static_cast<InputRecord*>(context);
  std::size_t want = static_cast<std::size_t>(length);
  if (input->left >= 0 && static_cast<long long>(want) > input->left) {
    want = static_cast<std::size_t>(input->left);
  }
  if (fncFault(FaultKind::Read)) {
    errno = EIO;
    return -1;
  }
  ssize_t got = 0;
  do {
    got = read(input->fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got > 0 && input->left >= 0) input->left -= got;
  return static_cast<int>(got);
}

// Opens `path` for reading and creates the reader on it (on its first
// `limit` bytes when `limit` is not -1), with entities declared in the
// document substituted. Leaves input.reader null when the file cannot be
// read (the reason goes to standard error).
void fncOpenInput(const char* path, InputRecord& input, long long limit) {
  input.fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (input.fd >= 0 && fstat(input.fd, &info) == 0) input.regular = S_ISREG(info.st_mode);
  if (input.fd >= 0 && S_ISDIR(info.st_mode)) {
    close(input.fd);
    input.fd = -1;
    errno = EISDIR;
  }
  if (input.fd < 0) {
    fncConsoleSystemError(path);
    return;
  }
  input.left = limit;
  input.reader = xmlReaderForIO(fncReadInput, nullptr, &input, path, nullptr, XML_PARSE_NONET);
  if (input.reader != nullptr) {
    xmlTextReaderSetParserProp(input.reader, XML_PARSER_SUBST_ENTITIES, 1);
  }
}

void fncCloseInput(InputRecord& input) {
  if (input.reader != nullptr) xmlFreeTextReader(input.reader);
  if (input.fd >= 0) close(input.fd);
  input = InputRecord();
}

// Hands every node after the first `skip` to fncXmlNode; `delivered`
// counts the nodes read. Returns 0 at the end of the document, -1 when it
// could not be read in full (or no reader was created).
int fncReadAll(xmlTextReaderPtr reader, int step, const ReadSettingsRecord& settings, long long skip,
               long long& delivered) {
  if (reader == nullptr) return -1;
  int ret = xmlTextReaderRead(reader);
  while (ret == 1) {
    if (++delivered > skip) fncXmlNode(reader, step, settings);
    ret = xmlTextReaderRead(reader);
  }
  return ret;
}

// After a break in the middle of the file, the reader gives up on the nodes
// it had parsed but not yet handed over (a chat that ends just before a NUL
// byte is lost). Reading the file again only up to the break, where the
// parser then meets a plain end of file, hands those over too; the nodes
// already handled are skipped. The user has seen the break reported once:
// the second reading reports nothing. Only a regular file is read again: a
// pipe would give other bytes, or wait for a writer that never comes.
void fncReadBeforeBreak(const char* path, int step, const ReadSettingsRecord& settings, InputRecord& input,
                        long long handled) {
  const long long breakAt = xmlTextReaderByteConsumed(input.reader);
  const bool again = input.regular;
  fncCloseInput(input);
  if (breakAt <= 0 || !again) return;
  fncOpenInput(path, input, breakAt);
  if (input.reader == nullptr) return;
  xmlTextReaderSetErrorHandler(input.reader, fncMuteReader, nullptr);
  long long delivered = 0;
  fncReadAll(input.reader, step, settings, handled, delivered);
}

// Steps of the whole run: each file read, then the writing.
int fncStepCount(const ReadSettingsRecord& settings) { return settings.singlefile == 1 ? 2 : 3; }

void fncStepSettingsLines(const ReadSettingsRecord& settings) {
  fncConsolePrint("addtime: %d sec\n", settings.addtime);
  fncConsolePrint("renumbering: %s\n", settings.renumbering != 0 ? "Yes" : "No");
}

}  // namespace

bool fncIsLastFile(int step, const ReadSettingsRecord& settings) {
  return step == (settings.singlefile == 1 ? 1 : 2);
}

int fncXml2Db(const char* path, int step, const ReadSettingsRecord& settings) {
  const std::uint32_t t0 = timeGetTime();
  if (settings.messagelevel > 0) fncConsolePrint("step(%d/%d) in: %s\n", step, fncStepCount(settings), path);
  xmlInitParser();
  xmlSetExternalEntityLoader(fncRefuseExternal);
  Head = HeadRecord();
  fncFiltersPrepare(settings.ngid, settings.ngcomment);

  int result = 0;
  InputRecord input;
  try {
    fncDbBegin();
    fncOpenInput(path, input, -1);
    long long delivered = 0;
    const int ret = fncReadAll(input.reader, step, settings, 0, delivered);
    if (ret != 0 && input.reader != nullptr) fncReadBeforeBreak(path, step, settings, input, delivered);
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
  if (fncIsLastFile(step, settings) && settings.messagelevel > 1) fncStepSettingsLines(settings);
  fncLeftOutHint(path, settings);
  if (settings.messagelevel > 0) fncPrintStepTime(seconds);
  return result;
}
