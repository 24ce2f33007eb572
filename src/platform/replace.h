// Replacing a file as a whole: the new content goes to a temporary file
// beside it, which takes the file's name only once it is complete, so a run
// that fails or is killed leaves the old file (or no file) as it was.
#pragma once
#include <sys/types.h>

#include <string>

struct ReplaceRecord {
  int fd = -1;            // the open file to write
  bool inPlace = false;   // a descriptor, device or FIFO: written where it is
  int folder = -1;        // the target's folder, open while a temporary file lives in it
  std::string target;     // the target's name in that folder, links followed
  std::string temporary;  // the temporary file's name in that folder, while it lives
};

// Records the umask and makes every terminating signal that can be caught
// remove a temporary file before it ends the process. Called once on the
// main thread before any other thread starts; fncReplaceOpen calls it too.
void fncReplaceInit();

// Takes an exclusive lock on the file `path` names when that file is one
// the run will replace (an existing regular file), waiting while another
// run holds it; `announce` prints that the run waits, once. The lock lasts
// until the output is replaced or its replacement is given up. Nothing is
// locked where nothing can be.
void fncReplaceLock(const char* path, bool announce);

// Opens the file whose content will become `path`'s. A descriptor of this
// process (/dev/stdout) is written where it points, at its offset; any other
// existing entry that is not a regular file is opened in place. Otherwise a
// new temporary file is created exclusively in the folder of the file
// `path` names, with that file's mode (or 0666 less the umask when there is
// none). A symbolic link in a sticky folder that others may write is
// followed only when it belongs to the folder's owner or to the caller.
// Returns false with errno set when nothing could be opened.
bool fncReplaceOpen(const char* path, ReplaceRecord& replace);

// Starts writing what has been written so far to the disk, without waiting,
// so that the sync at the end has little left to wait for. Only speed: the
// result is not looked at.
void fncReplaceWriteback(const ReplaceRecord& replace);

// Puts the written content on the disk; `replace.fd` must still be open.
// Returns false with errno set on failure.
bool fncReplaceSync(const ReplaceRecord& replace);

// Gives the closed temporary file the target's name. From then on the
// terminating signals but SIGPIPE stay blocked on the calling thread, so
// that a run whose output is replaced cannot end with a signal's status
// (SIGPIPE tells of the console, which the run still writes). Returns false
// with errno set when it could not; the temporary file is then removed.
bool fncReplaceCommit(ReplaceRecord& replace);

// Removes the temporary file of a write that failed; the target keeps what
// it held. Does nothing once committed or when written in place.
void fncReplaceDiscard(ReplaceRecord& replace);

// Lets go of the lock that fncReplaceLock took, for a run that gives up
// replacing the file before it opens anything.
void fncReplaceUnlock();
