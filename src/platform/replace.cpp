// Whole-file replacement over mkostemp and rename(2). The name of the live
// temporary file sits in a fixed buffer so that a signal handler, which may
// call nothing but async-signal-safe functions, can remove it.
#include "platform/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fault.h"

namespace {

// SIGPIPE too: a console pipe closed mid-run ends the process as it would,
// but not with a temporary file left behind. The worker threads of a run
// are gone whenever a temporary file comes or goes, so the signals held
// back on the calling thread alone cannot reach a handler elsewhere then.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary file a stop signal removes; `liveTemporary` says whether
// `temporaryName` names one. Both change only while the signals are blocked.
char temporaryName[PATH_MAX];
volatile sig_atomic_t liveTemporary = 0;

bool initialised = false;
mode_t creationMode = 0666;

void fncOnStopSignal(int signal) {
  if (liveTemporary != 0) unlink(temporaryName);
  // The handler was reset to the default on entry: the signal, pending until
  // the handler returns, then ends the process with its usual status.
  raise(signal);
}

// Holds the stop signals back while a temporary file comes or goes, so that
// a handler never sees a name that is about to be renamed or not yet made.
void fncBlockStops(sigset_t& saved) {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &saved);
}

void fncRestoreSignals(const sigset_t& saved) { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

// Everything of `name` up to and including its last slash ("" for none).
std::string fncFolderPrefix(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The name that `path` ends at once its symbolic links are followed (a link
// to a missing file ends at that file's name). After too many links the
// last name is returned and stat reports the loop.
std::string fncFollowLinks(const char* path) {
  std::string name = path;
  for (int hop = 0; hop < 40; ++hop) {
    char link[PATH_MAX];
    const ssize_t length = readlink(name.c_str(), link, sizeof link);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof link) break;
    const std::string to(link, static_cast<std::size_t>(length));
    name = to[0] == '/' ? to : fncFolderPrefix(name) + to;
  }
  return name;
}

bool fncOpenInPlace(const char* path, ReplaceRecord& replace) {
  replace.inPlace = true;
  replace.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return replace.fd >= 0;
}

// Creates the temporary file: a hidden name no user file takes, cut so that
// a long file name still leaves room for the suffix.
bool fncCreateTemporary(ReplaceRecord& replace) {
  const std::string prefix = fncFolderPrefix(replace.target);
  const std::string base = replace.target.substr(prefix.size(), 200);
  const std::string pattern = prefix + "." + base + ".cmtjoin-XXXXXX";
  if (pattern.size() >= sizeof temporaryName) {
    errno = ENAMETOOLONG;
    return false;
  }
  sigset_t saved;
  fncBlockStops(saved);
  std::memcpy(temporaryName, pattern.c_str(), pattern.size() + 1);
  replace.fd = mkostemp(temporaryName, O_CLOEXEC);
  liveTemporary = replace.fd >= 0 ? 1 : 0;
  const int error = errno;
  fncRestoreSignals(saved);
  errno = error;
  if (replace.fd < 0) return false;
  replace.temporary = temporaryName;
  return true;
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
void fncSyncFolder(const std::string& target) {
  const std::string prefix = fncFolderPrefix(target);
  const int folder = open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  fsync(folder);
  close(folder);
}

// fsync(2) and rename(2), or the failures the test builds' fault switch plans.
int fncFsync(int fd) {
  if (!fncFault(FaultKind::Sync)) return fsync(fd);
  errno = EIO;
  return -1;
}

int fncRename(const char* from, const char* to) {
  if (!fncFault(FaultKind::Rename)) return rename(from, to);
  errno = EXDEV;
  return -1;
}

}  // namespace

void fncReplaceInit() {
  if (initialised) return;
  initialised = true;
  // umask can only be read by setting it; this runs before other threads.
  const mode_t mask = umask(0);
  umask(mask);
  creationMode = 0666 & ~mask;
  struct sigaction action {};
  action.sa_handler = fncOnStopSignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kStopSignals) {
    struct sigaction previous {};
    // A signal the caller ignores (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool fncReplaceOpen(const char* path, ReplaceRecord& replace) {
  fncReplaceInit();
  replace = ReplaceRecord();
  replace.target = fncFollowLinks(path);
  struct stat existing {};
  const bool exists = stat(replace.target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return false;
  const bool named = !replace.target.empty() && replace.target.back() != '/';
  if ((exists && !S_ISREG(existing.st_mode)) || !named) return fncOpenInPlace(path, replace);
  if (!fncCreateTemporary(replace)) return false;
  if (fncTakeOver(replace, exists ? &existing : nullptr)) return true;
  const int error = errno;
  close(replace.fd);
  replace.fd = -1;
  fncReplaceDiscard(replace);
  errno = error;
  return false;
}

bool fncReplaceSync(const ReplaceRecord& replace) {
  return replace.inPlace || fncFsync(replace.fd) == 0;
}

void fncReplaceWriteback(const ReplaceRecord& replace) {
  if (!replace.inPlace && replace.fd >= 0) sync_file_range(replace.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool fncReplaceCommit(ReplaceRecord& replace) {
  if (replace.temporary.empty()) return true;
  sigset_t saved;
  fncBlockStops(saved);
  const bool renamed = fncRename(replace.temporary.c_str(), replace.target.c_str()) == 0;
  const int error = errno;
  if (!renamed) unlink(replace.temporary.c_str());
  liveTemporary = 0;
  fncRestoreSignals(saved);
  replace.temporary.clear();
  if (!renamed) {
    errno = error;
    return false;
  }
  fncSyncFolder(replace.target);
  return true;
}

void fncReplaceDiscard(ReplaceRecord& replace) {
  if (replace.temporary.empty()) return;
  sigset_t saved;
  fncBlockStops(saved);
  unlink(replace.temporary.c_str());
  liveTemporary = 0;
  fncRestoreSignals(saved);
  replace.temporary.clear();
}
