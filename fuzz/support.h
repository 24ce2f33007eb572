// What every fuzz target needs around the tool's code: a quiet console and
// files of its own. The tool's messages are not what a fuzzer checks, and
// printing them would slow every run down.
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

// Ends the run as a finding, with `what` on standard error.
[[noreturn]] void fncFuzzFail(const char* what);
