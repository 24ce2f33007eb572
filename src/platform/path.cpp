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
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
