// The path-exists test over stat(2): it looks at the entry without opening it.
#include "platform/path.h"

#include <sys/stat.h>

bool PathFileExistsA(const char* path) {
  struct stat info {};
  return path != nullptr && stat(path, &info) == 0;
}
