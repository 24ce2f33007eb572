// The command-line parser, and the usage and version texts it prints.
#pragma once

// Fills RunSettings from argv[1..argc-1] and returns 0. The usage text, the
// version banner and an unknown argument end the process here instead
// (exit status 0, 0 and 1).
int fncParseArgs(int argc, char** argv);

// Prints the usage text and ends the process with exit status 0.
[[noreturn]] void fncUsage();

// Prints the version banner and ends the process with exit status 0.
[[noreturn]] void fncVersion();
