// The command-line parser, and the usage and version texts it prints.
#pragma once

// What fncParseArgs returns when the command line asks for a run.
constexpr int kArgsRun = -1;

// Fills RunSettings from argv[1..argc-1] and returns kArgsRun. The usage
// text, the version banner and an unknown argument are printed here instead,
// and the exit status the run ends with is returned (0, 0 and 1).
int fncParseArgs(int argc, char** argv);

// What a read command line asks for: a run, or one of the three endings.
enum class ArgsOutcome { Run, Usage, Version, Unknown };

// The reading half of fncParseArgs: fills RunSettings up to the first
// argument that would end the run and says which ending it is. Prints
// nothing, so a test or a fuzzer can drive the option table.
ArgsOutcome fncReadArgs(int argc, char** argv);
