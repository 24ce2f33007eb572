// The path-exists test and the same-file test over stat(2): they look at
// the entries without opening them.
#include "platform/path.h"

#include <sys/stat.h>

bool PathFileExistsA(const char* path) {
  struct stat info {};
  return path != nullptr && stat(path, &info) == 0;
}

bool fncNamesOneFile(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && fncSameFile(first, second);
}

bool fncSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
