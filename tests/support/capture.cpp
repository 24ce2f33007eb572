// Standard output redirected at the descriptor level, so printf, fwrite and
// anything below them are all caught.
#include "support/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  char name[] = "/tmp/cmtjoin-stdout-XXXXXX";
  file_ = mkstemp(name);
  unlink(name);
  saved_ = dup(1);
  dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  close(file_);
}

std::string StdoutCapture::Text() {
  std::fflush(stdout);
  std::string text;
  char chunk[65536];
  off_t offset = 0;
  ssize_t n;
  while ((n = pread(file_, chunk, sizeof chunk, offset)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}
