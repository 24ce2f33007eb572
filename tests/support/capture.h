// Captures what in-process code writes on standard output, so tests can
// compare the console text of a call.
#pragma once
#include <string>

class StdoutCapture {
 public:
  StdoutCapture();   // from now on standard output goes to a temporary file
  ~StdoutCapture();  // restores standard output
  std::string Text();  // everything written since construction (flushes first)

 private:
  int saved_ = -1;
  int file_ = -1;
};
