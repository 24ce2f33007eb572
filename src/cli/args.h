// The command-line parser, and the usage and version texts it prints.
#pragma once

// Fills RunSettings from argv[1..argc-1] and returns 0. The usage text, the
// version banner and an unknown argument end the process here instead
// (exit status 0, 0 and 1).
int fncParseArgs(int argc, char** argv);

// What a read command line asks for: a run, or one of the three endings.
enum class ArgsOutcome { Run, Usage, Version, Unknown };

// The reading half of fncParseArgs: fills RunSettings up to the first
// argument that would end the process and says which ending it is. Prints
// nothing and never exits, so a test or a fuzzer can drive the option table.
ArgsOutcome fncReadArgs(int argc, char** argv);

// Prints the usage text and ends the process with exit status 0.
[[noreturn]] void fncUsage();

// Prints the version banner and ends the process with exit status 0.
[[noreturn]] void fncVersion();
