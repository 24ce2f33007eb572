// Console encoding of the user's locale, and conversion of fixed texts into it.
// Conversion here never fails: the console must always get a readable line,
// so what the console encoding lacks is shown as "?".
#include "platform/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/fault.h"
#include "platform/identity.h"
#include "platform/pipeline.h"

namespace {

std::string consoleEncoding;

bool fncIsUtf8Console() {
  fncConsoleInit();
  return consoleEncoding == "UTF-8";
}

// Number of bytes of the UTF-8 character that starts at `p`.
std::size_t fncCharacterLength(const char* p, std::size_t left) {
  std::size_t n = 1;
  while (n < left && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Converts `length` bytes of UTF-8 text into the console encoding.
std::string fncRecode(const char* text, std::size_t length) {
  std::string result;
  iconv_t cd = iconv_open(fncConsoleEncoding(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::string(text, length);
  }
  char* in = const_cast<char*>(text);
  std::size_t inLeft = length;
  char chunk[1024];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    result.append(chunk, sizeof chunk - outLeft);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      result.push_back('?');
      const std::size_t skip = fncCharacterLength(in, inLeft);
      in += skip;
      inLeft -= skip;
    }
  }
  iconv_close(cd);
  return result;
}

// `count` units of UTF-16 in host byte order as UTF-8 into `utf8`; false
// when no converter can be had (memory may be short) or the text is broken.
bool fncUtf16ToUtf8(const char16_t* units, std::size_t count, std::string& utf8) {
  const char* hostOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";
  iconv_t cd = fncFault(FaultKind::Iconv) ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", hostOrder);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
  std::size_t inLeft = count * sizeof(char16_t);
  char chunk[1024];
  bool whole = true;
  while (whole && inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    utf8.append(chunk, sizeof chunk - outLeft);
    whole = rc != static_cast<std::size_t>(-1) || errno == E2BIG;
  }
  iconv_close(cd);
  return whole;
}

std::string fncFormatList(const char* format, va_list args) {
  const std::string converted = fncConsoleText(format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, converted.c_str(), copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string result(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(result.data(), result.size(), converted.c_str(), args);
  result.resize(static_cast<std::size_t>(length));
  return result;
}

// Flushes and closes standard output at exit; a failure changes the exit
// status, since a run whose messages were lost must not pass for a success.
// A descriptor that was closed from the start and never written to is no
// failure: the run needed no console.
void fncCloseStdout() {
  const bool pending = __fpending(stdout) != 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool closeFailed = std::fclose(stdout) != 0;
  const int reason = errno;
  if (!failedBefore && (!closeFailed || (!pending && reason == EBADF))) return;
  // An earlier failure whose cause the close no longer sees is still one.
  std::fprintf(stderr, "%s: write error: %s\n", kProgramName, std::strerror(reason != 0 ? reason : EIO));
  _exit(1);
}

}  // namespace

void fncConsoleGuardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, the lower ones being open by now.
    // Reading from where writing is due keeps every write failing (EBADF).
    // Without /dev/null the root folder holds the number just as well (its
    // reads fail too); a file opened later must never take it.
    if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0) open("/", O_RDONLY);
  }
  std::atexit(fncCloseStdout);
}

void fncConsoleInit() {
  if (!consoleEncoding.empty()) return;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) {
    consoleEncoding = "UTF-8";
  } else {
    consoleEncoding = codeset;
  }
}

const char* fncConsoleEncoding() {
  fncConsoleInit();
  return consoleEncoding.c_str();
}

std::string fncConsoleText(const char* utf8) {
  if (utf8 == nullptr) return std::string();
  if (fncIsUtf8Console()) return utf8;
  return fncRecode(utf8, std::strlen(utf8));
}

std::string fncConsoleTextUtf16(const void* utf16, const char* fallback) {
  if (utf16 == nullptr) return fncConsoleText(fallback);
  const auto* units = static_cast<const char16_t*>(utf16);
  std::size_t count = 0;
  while (units[count] != 0) ++count;
  std::string utf8;
  // The raw UTF-16 bytes would put NULs on the console.
  if (!fncUtf16ToUtf8(units, count, utf8)) return fncConsoleText(fallback);
  return fncConsoleText(utf8.c_str());
}

namespace {

void fncCaptureAppend(ConsoleCaptureRecord& into, bool error, const char* data, std::size_t size) {
  if (into.runs.empty() || into.runs.back().error != error) into.runs.push_back({error, std::string()});
  into.runs.back().text.append(data, size);
}

}  // namespace

void fncConsoleEmit(bool error, const char* data, std::size_t size) {
  if (ConsoleCaptureRecord* held = fncPipeHeldConsole()) {
    fncCaptureAppend(*held, error, data, size);
    return;
  }
  if (error) {
    // Standard output goes first: the two streams often share a terminal.
    std::fflush(stdout);
    std::fwrite(data, 1, size, stderr);
  } else {
    std::fwrite(data, 1, size, stdout);
  }
}

void fncConsoleReplay(ConsoleCaptureRecord& captured) {
  for (const ConsoleRunRecord& run : captured.runs) fncConsoleEmit(run.error, run.text.data(), run.text.size());
  // Held-back progress marks were flushed as they were made.
  if (!captured.runs.empty()) std::fflush(stdout);
  captured.runs.clear();
}

void fncConsoleWrite(const char* utf8) {
  const std::string text = fncConsoleText(utf8);
  fncConsoleEmit(false, text.data(), text.size());
}

void fncConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = fncFormatList(format, args);
  va_end(args);
  fncConsoleEmit(false, text.data(), text.size());
}

std::string fncConsoleFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = fncFormatList(format, args);
  va_end(args);
  return text;
}

void fncProgressMark(int count) {
  char mark[16] = ".";
  if (count % 5000 == 0) {
    std::snprintf(mark, sizeof mark, "%d", count);
  } else if (count % 1000 != 0) {
    return;
  }
  fncConsoleEmit(false, mark, std::strlen(mark));
  if (fncPipeHeldConsole() == nullptr) std::fflush(stdout);
}

void fncConsoleWarn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = fncFormatList(format, args);
  va_end(args);
  const std::string line = std::string(kProgramName) + ": " + text + "\n";
  fncConsoleEmit(true, line.data(), line.size());
}

void fncConsoleSystemError(const char* path) {
  const char* reason = std::strerror(errno);
  fncConsoleWarn("%s: %s", path, reason);
}

void fncPrintStepStart(int step, int steps, const char* path) {
  fncConsolePrint("step(%d/%d) in: %s\n", step, steps, path);
}

void fncPrintStepTime(double seconds) { fncConsolePrint("time: %.3f sec\n\n", seconds); }
