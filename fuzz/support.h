// What the fuzz targets need around the tool's code: a quiet console, files
// of their own and the reading targets' settings. The tool's messages are not
// what a fuzzer checks, and printing them would slow every run down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Sends standard output to /dev/null and mutes libxml2's error reports;
// sanitizer and libFuzzer reports still go to standard error.
void fncFuzzQuiet();

// A path named `name` in a folder made for this process.
std::string fncFuzzPath(const char* name);

// Writes `size` bytes to `path`, replacing the file.
void fncFuzzWrite(const std::string& path, const std::uint8_t* data, std::size_t size);

// The settings of the targets that read comment files: `input` as both
// inputs, both filters on, so that every chat runs through them, and
// progress marks and details on, so that their paths run too.
void fncFuzzReadingSettings(const char* input);

// The merge rule and the mode of a run over `size` bytes: the four
// combinations in turn, whatever the fuzzer's sizes.
void fncFuzzPickMode(std::size_t size);

// Ends the run as a finding, with `what` on standard error.
[[noreturn]] void fncFuzzFail(const char* what);
