// The list files: one entry a line, held as a command-line value is (the
// console encoding, the bytes as given), so every later test of an entry
// treats it as if it had been typed.
#include "cli/list_files.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.h"
#include "platform/console.h"

namespace {

const char* const kUnreadable = "ERR: %s を読めません: %s\n";

// The entries of the file at `path`: a line ends at a line feed, and one
// carriage return before it goes with it; a last line without one counts.
// False, with errno telling why, when the file cannot be opened or read (a
// folder opens, and fails at its first read).
bool fncReadEntries(const char* path, std::vector<std::string>& entries) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length = 0;
  while ((length = getline(&line, &capacity, file)) >= 0) {
    std::string_view entry(line, static_cast<std::size_t>(length));
    if (!entry.empty() && entry.back() == '\n') {
      entry.remove_suffix(1);
      if (!entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
    }
    if (!entry.empty()) entries.emplace_back(entry);
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::free(line);
  std::fclose(file);
  errno = error;
  return !failed;
}

// Reads `files` into `list` in command-line order; `option` names them when
// one cannot be read.
bool fncReadInto(std::vector<std::string>& list, const std::vector<ListFileRecord>& files, const char* option) {
  std::size_t added = 0;  // by the earlier files, which moved the later places
  for (const ListFileRecord& file : files) {
    std::vector<std::string> entries;
    if (!fncReadEntries(file.path, entries)) {
      const int error = errno;
      fncConsolePrint(kUnreadable, option, file.path);
      errno = error;
      fncConsoleSystemError(file.path);
      return false;
    }
    const auto at = list.begin() + static_cast<std::ptrdiff_t>(file.at + added);
    list.insert(at, std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    added += entries.size();
  }
  return true;
}

}  // namespace

bool fncListFilesRead() {
  return fncReadInto(RunSettings.ngid, RunSettings.ngidfile, "ngidfile") &&
         fncReadInto(RunSettings.ngcomment, RunSettings.ngcommentfile, "ngcommentfile");
}
