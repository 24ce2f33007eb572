// Replacing a file as a whole: the new content goes to a temporary file
// beside it, which takes the file's name only once it is complete, so a run
// that fails or is killed leaves the old file (or no file) as it was.
#pragma once
#include <sys/types.h>

#include <string>

struct ReplaceRecord {
  int fd = -1;           // the open file to write
  bool inPlace = false;  // a device or FIFO: written at the path itself
  std::string target;    // the file the path names, links followed
  std::string temporary; // the file being written, while it is not in place
};

// Records the umask and makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove a
// temporary file before they end the process. Called once on the main
// thread before any other thread starts; fncReplaceOpen calls it too.
void fncReplaceInit();

// Opens the file whose content will become `path`'s. An existing entry that
// is not a regular file is opened in place; otherwise a new temporary file is
// created exclusively in the folder of the file `path` names, with that
// file's mode (or 0666 less the umask when there is none). Returns false
// with errno set when nothing could be opened.
bool fncReplaceOpen(const char* path, ReplaceRecord& replace);

// Starts writing what has been written so far to the disk, without waiting,
// so that the sync at the end has little left to wait for. Only speed: the
// result is not looked at.
void fncReplaceWriteback(const ReplaceRecord& replace);

// Puts the written content on the disk; `replace.fd` must still be open.
// Returns false with errno set on failure.
bool fncReplaceSync(const ReplaceRecord& replace);

// Gives the closed temporary file the target's name. Returns false with
// errno set when it could not; the temporary file is then removed.
bool fncReplaceCommit(ReplaceRecord& replace);

// Removes the temporary file of a write that failed; the target keeps what
// it held. Does nothing once committed or when written in place.
void fncReplaceDiscard(ReplaceRecord& replace);
