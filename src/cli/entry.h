// The program's entry: one whole run from a command line to an exit status.
#pragma once

// Runs cmtjoin on `argv` as the program's main does and returns the exit
// status; it never ends the process, so a test or a fuzzer can call it again
// in the same process (each call starts from fresh settings).
int fncCmtjoinMain(int argc, char** argv);
