// The console: the encoding it speaks and the writing of messages to it.
// Fixed texts live in the source as UTF-8 and are converted to the console
// encoding when printed; values from the command line are written as given.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Takes the character type of the user's locale (numbers keep the C locale)
// and picks the console encoding from it. The other calls do it when needed.
void fncConsoleInit();

// Makes the process check standard output once at its exit: output that
// could not be written (a full disk, a closed descriptor) ends it with status
// 1 and "name: write error: reason" on standard error. A standard stream
// that was closed at the start is held by /dev/null opened the wrong way, so
// that no file the run opens takes its number and receives its messages.
// Called once, first of all.
void fncConsoleGuardStreams();

// The iconv name of the console encoding: the locale's codeset, or "UTF-8"
// where the locale names plain ASCII or nothing.
const char* fncConsoleEncoding();

// `utf8` in the console encoding; a character the console lacks becomes "?".
std::string fncConsoleText(const char* utf8);

// The same for UTF-16 text in host byte order (the store's error texts).
// When that cannot be converted (no converter to be had, a broken text), the
// same text in UTF-8, `fallback`, is converted instead.
std::string fncConsoleTextUtf16(const void* utf16, const char* fallback);

// Console text held back by a thread whose messages must appear in the order
// of the work another thread does (see pipeline.h): runs of bytes, each for
// one stream.
struct ConsoleRunRecord {
  bool error;  // standard error; otherwise standard output
  std::string text;
};
struct ConsoleCaptureRecord {
  std::vector<ConsoleRunRecord> runs;
};

// Bytes for standard error (`error`) or standard output: written, or held
// for a pipeline's calling thread. Every console text of the tool goes here.
void fncConsoleEmit(bool error, const char* data, std::size_t size);

// Writes what `captured` holds, in order, and empties it.
void fncConsoleReplay(ConsoleCaptureRecord& captured);

// A fixed UTF-8 text on standard output, in the console encoding.
void fncConsoleWrite(const char* utf8);

// printf on standard output with a fixed UTF-8 `format` converted first;
// the arguments are written as the bytes given.
void fncConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, into a string of any length.
std::string fncConsoleFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The progress mark for a running count: the count at every multiple of
// 5000, otherwise "." at every multiple of 1000; flushed at once so that a
// person at a terminal sees it move.
void fncProgressMark(int count);

// One line on standard error: the program's name, ": ", then `format` (a
// fixed UTF-8 text in the console encoding) filled with the arguments as
// given, then a line end.
void fncConsoleWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "name: `path`: reason" on standard error, the reason being errno's text.
void fncConsoleSystemError(const char* path);

// "step(N/STEPS) in: path": the line that starts a step, reading or writing.
void fncPrintStepStart(int step, int steps, const char* path);

// "time: %.3f sec" and an empty line: the elapsed seconds of a step.
void fncPrintStepTime(double seconds);
