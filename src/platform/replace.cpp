// Whole-file replacement: a temporary file made beside the target through
// an open handle on their folder, and renameat(2). The live temporary file is
// named in fixed storage so that a signal handler, which may call nothing
// but async-signal-safe functions, can remove it.
#include "platform/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/console.h"
#include "platform/fault.h"
#include "platform/path.h"

namespace {

const char* const kWaitingForLock = "%s: waiting for another run on this file";

// Every signal whose default action ends the process, bar SIGKILL, and the
// real-time ones added at start. SIGPIPE too: a console pipe closed mid-run
// ends the process as it would, but not with a temporary file left behind.
// The one worker thread holds them all back for good (it is made so), so the
// signals held back on the calling thread alone cannot reach a handler
// elsewhere while a temporary file comes or goes.
const int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                            SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                            SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

sigset_t stopSignals;

// The temporary file a stop signal removes: its name in the folder open as
// `temporaryFolder`. `liveTemporary` says whether they name one; all three
// change only while the signals are blocked.
char temporaryName[NAME_MAX + 1];
int temporaryFolder = -1;
volatile sig_atomic_t liveTemporary = 0;

bool initialised = false;
mode_t creationMode = 0666;

// The mask a commit replaced; held until the process ends, or until this
// process starts another run (the tests call the program's entry again).
sigset_t maskBeforeCommit;
bool heldSinceCommit = false;

// The output locked against other runs, -1 for none.
int lockedOutput = -1;

void fncOnStopSignal(int signal) {
  if (liveTemporary != 0) unlinkat(temporaryFolder, temporaryName, 0);
  // The handler was reset to the default on entry: the signal, pending until
  // the handler returns, then ends the process with its usual status.
  raise(signal);
}

// Holds the stop signals back while a temporary file comes or goes, so that
// a handler never sees a name that is about to be renamed or not yet made.
void fncBlockStops(sigset_t& saved) { pthread_sigmask(SIG_BLOCK, &stopSignals, &saved); }

void fncRestoreSignals(const sigset_t& saved) { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

void fncReleaseHeldSignals() {
  if (!heldSinceCommit) return;
  heldSinceCommit = false;
  fncRestoreSignals(maskBeforeCommit);
}

void fncUnlock() {
  if (lockedOutput < 0) return;
  close(lockedOutput);
  lockedOutput = -1;
}

// Everything of `name` up to and including its last slash ("" for none).
std::string fncFolderPrefix(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string fncFolderOf(const std::string& name) {
  const std::string prefix = fncFolderPrefix(name);
  return prefix.empty() ? std::string(".") : prefix;
}

// Where the links of a path lead, as the tool follows them.
struct FollowRecord {
  std::string name;     // the last name reached
  bool magic = false;   // `name` is a link of /proc, whose text is no path
  int descriptor = -1;  // the descriptor of this process that `name` is, if any
};

// The kernel's rule for links in a sticky folder that others may write
// (fs.protected_symlinks): only the caller's links and the folder owner's
// are followed there. The tool reads its links itself, out of the rule's
// reach, so it applies the rule on its own.
bool fncMayFollow(const struct stat& link, const std::string& folder) {
  struct stat parent {};
  if (link.st_uid == geteuid() || stat(folder.c_str(), &parent) != 0) return true;
  const mode_t shared = S_ISVTX | S_IWOTH;
  return (parent.st_mode & shared) != shared || parent.st_uid == link.st_uid;
}

// A /proc link named by a number that stands for the same open file as this
// process's descriptor of that number: /dev/stdout, /dev/fd/1.
int fncOwnDescriptor(const std::string& name) {
  const std::string number = name.substr(fncFolderPrefix(name).size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) {
    return -1;
  }
  const int descriptor = std::atoi(number.c_str());
  struct stat named {};
  struct stat open {};
  if (stat(name.c_str(), &named) != 0 || fstat(descriptor, &open) != 0) return -1;
  return fncSameFile(named, open) ? descriptor : -1;
}

// Follows the symbolic links of `path` to the name they end at (a link to a
// missing file ends at that file's name), stopping at a link of /proc. After
// too many links the last name is kept and stat reports the loop. Returns
// false with errno EACCES at a link the sticky-folder rule refuses.
bool fncFollowLinks(const char* path, FollowRecord& follow) {
  follow = FollowRecord();
  follow.name = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (lstat(follow.name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    const std::string folder = fncFolderOf(follow.name);
    struct statfs system {};
    if (statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
      follow.magic = true;
      follow.descriptor = fncOwnDescriptor(follow.name);
      break;
    }
    if (!fncMayFollow(link, folder)) {
      errno = EACCES;
      return false;
    }
    char text[PATH_MAX];
    const ssize_t length = readlink(follow.name.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) break;
    const std::string to(text, static_cast<std::size_t>(length));
    follow.name = to[0] == '/' ? to : fncFolderPrefix(follow.name) + to;
  }
  return true;
}

// How the run writes `path`: in place, or by replacing the file `target`
// (whose state `existing` holds when `exists`).
struct PlaceRecord {
  bool inPlace = false;
  int descriptor = -1;  // in place through this process's own descriptor
  bool exists = false;
  struct stat existing {};
  std::string target;
};

// The path as given decides: a descriptor, device, FIFO or socket is
// written in place; the links are followed only to name the file to replace.
bool fncPlaceOf(const char* path, PlaceRecord& place) {
  place = PlaceRecord();
  FollowRecord follow;
  if (!fncFollowLinks(path, follow)) return false;
  place.descriptor = follow.descriptor;
  place.exists = stat(path, &place.existing) == 0;
  if (!place.exists && errno != ENOENT) return false;
  const bool named = !follow.name.empty() && follow.name.back() != '/';
  place.inPlace = follow.magic || (place.exists && !S_ISREG(place.existing.st_mode)) || !named;
  place.target = follow.name;
  return true;
}

bool fncOpenInPlace(const char* path, const PlaceRecord& place, ReplaceRecord& replace) {
  replace.inPlace = true;
  if (place.descriptor < 0) {
    replace.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return replace.fd >= 0;
  }
  // The descriptor's own open file: its offset and its flags (>> appends).
  const int flags = fcntl(place.descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  replace.fd = fcntl(place.descriptor, F_DUPFD_CLOEXEC, 0);
  return replace.fd >= 0;
}

// A hidden name no user file takes, within the folder's name length: the
// target's name, cut, then a random suffix.
std::string fncTemporaryName(int folder, const std::string& target) {
  const char* const kSuffix = ".cmtjoin-XXXXXX";
  const long limit = fpathconf(folder, _PC_NAME_MAX);
  const std::size_t longest = limit > 0 && limit <= NAME_MAX ? static_cast<std::size_t>(limit) : NAME_MAX;
  const std::size_t fixed = 1 + std::strlen(kSuffix);
  const std::size_t room = longest > fixed ? longest - fixed : 0;
  std::string name = "." + target.substr(0, std::min<std::size_t>(room, 200)) + kSuffix;
  const char* const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
  }
  for (std::size_t at = 0; at < sizeof random; ++at) name[name.size() - 6 + at] = kLetters[random[at] % 62];
  return name;
}

// Creates the temporary file exclusively in the open folder, and names it
// where the signal handler looks.
bool fncCreateTemporary(ReplaceRecord& replace) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = fncTemporaryName(replace.folder, replace.target);
    sigset_t saved;
    fncBlockStops(saved);
    std::memcpy(temporaryName, name.c_str(), name.size() + 1);
    temporaryFolder = replace.folder;
    replace.fd = openat(replace.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    liveTemporary = replace.fd >= 0 ? 1 : 0;
    const int error = errno;
    fncRestoreSignals(saved);
    if (replace.fd >= 0) {
      replace.temporary = name;
      return true;
    }
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

// The existing file's owner (kept where allowed) and mode, else the mode a
// newly created file would get.
bool fncTakeOver(const ReplaceRecord& replace, const struct stat* existing) {
  if (existing == nullptr) return fchmod(replace.fd, creationMode) == 0;
  if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
    if (fchown(replace.fd, existing->st_uid, existing->st_gid) != 0) {
      // Only a privileged run may give a file away; others write it as theirs.
    }
  }
  return fchmod(replace.fd, existing->st_mode & 07777) == 0;
}

// The rename on the disk too, where the folder allows it.
void fncSyncFolder(int folder) {
  const int readable = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  fsync(readable);
  close(readable);
}

void fncCloseFolder(ReplaceRecord& replace) {
  if (replace.folder >= 0) close(replace.folder);
  replace.folder = -1;
}

// Opens the folder of the file `place` names and makes the temporary file there.
bool fncOpenTemporary(const PlaceRecord& place, ReplaceRecord& replace) {
  const std::string prefix = fncFolderPrefix(place.target);
  replace.target = place.target.substr(prefix.size());
  replace.folder = open(prefix.empty() ? "." : prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (replace.folder < 0) return false;
  const struct stat* existing = place.exists ? &place.existing : nullptr;
  if (fncCreateTemporary(replace) && fncTakeOver(replace, existing)) return true;
  const int error = errno;
  if (replace.fd >= 0) close(replace.fd);
  replace.fd = -1;
  fncReplaceDiscard(replace);
  errno = error;
  return false;
}

// fsync(2) and renameat(2) within one folder, or the failures the test
// builds' fault switch plans.
int fncFsync(int fd) {
  if (!fncFault(FaultKind::Sync)) return fsync(fd);
  errno = EIO;
  return -1;
}

int fncRename(int folder, const char* from, const char* to) {
  if (!fncFault(FaultKind::Rename)) return renameat(folder, from, folder, to);
  errno = EXDEV;
  return -1;
}

// Opens the regular file `target` to lock it (any access will do: a file the
// caller may only write is one the run still replaces); -1 when it cannot.
// Not blocking: what turned into a FIFO since must not hold the run.
int fncOpenToLock(const std::string& target, struct stat& locked) {
  const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int file = open(target.c_str(), O_RDONLY | flags);
  if (file < 0 && errno == EACCES) file = open(target.c_str(), O_WRONLY | flags);
  if (file < 0) return -1;
  if (fstat(file, &locked) == 0 && S_ISREG(locked.st_mode)) return file;
  close(file);
  return -1;
}

// Locks `file`, waiting while another run holds it; says once that it waits.
bool fncTakeLock(int file, const char* path, bool announce, bool& announced) {
  if (flock(file, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;  // a file system without locks
  if (announce && !announced) fncConsoleWarn(kWaitingForLock, path);
  announced = true;
  int locking = 0;
  while ((locking = flock(file, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return locking == 0;
}

}  // namespace

void fncReplaceInit() {
  if (initialised) return;
  initialised = true;
  // umask can only be read by setting it; this runs before other threads.
  const mode_t mask = umask(0);
  umask(mask);
  creationMode = 0666 & ~mask;
  std::vector<int> signals(std::begin(kStopSignals), std::end(kStopSignals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  sigemptyset(&stopSignals);
  for (const int signal : signals) sigaddset(&stopSignals, signal);
  struct sigaction action {};
  action.sa_handler = fncOnStopSignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  action.sa_mask = stopSignals;
  for (const int signal : signals) {
    struct sigaction previous {};
    // A signal the caller ignores (nohup) stays ignored, and one that has a
    // handler already (a sanitizer's) keeps it.
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    sigaction(signal, &action, nullptr);
  }
}

void fncReplaceLock(const char* path, bool announce) {
  fncReleaseHeldSignals();
  fncUnlock();
  bool announced = false;
  for (;;) {
    PlaceRecord place;
    if (!fncPlaceOf(path, place) || place.inPlace || !place.exists) return;
    struct stat locked {};
    const int file = fncOpenToLock(place.target, locked);
    if (file < 0) return;
    if (!fncTakeLock(file, path, announce, announced)) {
      close(file);
      return;
    }
    // The run that held the lock may have renamed a new file over the path.
    struct stat named {};
    if (stat(path, &named) == 0 && fncSameFile(named, locked)) {
      lockedOutput = file;
      return;
    }
    close(file);
  }
}

bool fncReplaceOpen(const char* path, ReplaceRecord& replace) {
  fncReplaceInit();
  replace = ReplaceRecord();
  PlaceRecord place;
  if (!fncPlaceOf(path, place)) return false;
  return place.inPlace ? fncOpenInPlace(path, place, replace) : fncOpenTemporary(place, replace);
}

bool fncReplaceSync(const ReplaceRecord& replace) { return replace.inPlace || fncFsync(replace.fd) == 0; }

void fncReplaceWriteback(const ReplaceRecord& replace) {
  if (!replace.inPlace && replace.fd >= 0) sync_file_range(replace.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool fncReplaceCommit(ReplaceRecord& replace) {
  if (replace.temporary.empty()) return true;
  sigset_t saved;
  fncBlockStops(saved);
  const bool renamed = fncRename(replace.folder, replace.temporary.c_str(), replace.target.c_str()) == 0;
  const int error = errno;
  if (!renamed) unlinkat(replace.folder, replace.temporary.c_str(), 0);
  liveTemporary = 0;
  replace.temporary.clear();
  fncUnlock();
  if (!renamed) {
    fncRestoreSignals(saved);
    fncCloseFolder(replace);
    errno = error;
    return false;
  }
  // The output holds the new file: from here a signal could only give a
  // finished run a killed run's status, so they wait for the exit. SIGPIPE
  // is the console's, not the output's: a broken pipe still ends the run.
  // A later file of the same run (the summary) is written with them held
  // back still; the mask to go back to stays the one from before the first.
  if (!heldSinceCommit) maskBeforeCommit = saved;
  heldSinceCommit = true;
  if (sigismember(&saved, SIGPIPE) == 0) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  }
  fncSyncFolder(replace.folder);
  fncCloseFolder(replace);
  return true;
}

void fncReplaceUnlock() { fncUnlock(); }

void fncReplaceDiscard(ReplaceRecord& replace) {
  fncUnlock();
  if (replace.temporary.empty()) {
    fncCloseFolder(replace);
    return;
  }
  sigset_t saved;
  fncBlockStops(saved);
  unlinkat(replace.folder, replace.temporary.c_str(), 0);
  liveTemporary = 0;
  fncRestoreSignals(saved);
  replace.temporary.clear();
  fncCloseFolder(replace);
}
