// The effects of the POSIX node rules, as one table with two fillings: the
// real one changes the node, the probe asks what each change would meet
// and changes nothing (velta --dry-run).
//
// The probe's known limits, each where it answers:
// - An open for writing is asked of faccessat(2) on a descriptor opened to
//   read, or, where reading is refused, on an O_PATH descriptor: what the
//   open would meet beyond the rights, the immutable flag and a read-only
//   mount (a lease, a file system's own refusal) is not seen.
// - A removal is asked of the directory's rights, the sticky rule and the
//   entry's immutable and append-only flags (statx): a refusal of the
//   file system's own (a FUSE daemon, a network share) is not seen.
// - A new file is asked of the directory's rights: a full disk, a used up
//   quota or no free inode is not seen.
// - The names the probe removed or made stand as they would after the real
//   effects, for the rest of the run, to its opens and its listings;
//   another process's change in the node meanwhile is not seen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"
#include "platform/probe_names.h"

namespace velta::posix {

namespace {

// --- the real effects ---

int RealOpen(const std::string& path, int flags) {
  return Interruptible([&] { return Sys.Open(path.c_str(), flags, 0600); });
}

int RealStatus(int fd, struct stat& info) {
  return Interruptible([&] { return Sys.Fstat(fd, &info); });
}

int RealRemove(const std::string& path) {
  if (Interruptible([&] { return Sys.Unlink(path.c_str()); }) != 0 &&
      errno != ENOENT) {
    return errno;
  }
  return 0;
}

int RealCreateNew(const std::string& path, int access) {
  const int fd = Interruptible([&] {
    return Sys.Open(
        path.c_str(),
        access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  });
  if (fd >= 0) RememberNewFile(fd);
  return fd;
}

// The cut of a write of no bytes at the start, spared where the file is
// known to be empty already.
uint16_t RealCut(int fd) {
  uint16_t taken = 0;
  return PosixWrite(static_cast<uint16_t>(fd), nullptr, 0, taken);
}

// Closes a descriptor of the rules; a failure to close is not reported.
void RealClose(int fd) { ForgetAndClose(fd); }

int RealEmptied(int fd) { return fd; }

void RealListed(const std::string& /*dir*/, const std::string& /*name*/,
                std::vector<std::string>& /*matches*/) {}

// --- the probes ---

using host::Holds;

// The names the probe has removed, and the new files it has made, as the
// real effects would leave them.
host::ProbeNames<std::string> Probed;

// The directory part of an entry's path ("." for the working directory).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Whether this user may put a new entry in the directory of `path`: the
// directory may be written and searched. 0, else the errno.
int MayCreateIn(const std::string& path) {
  return Sys.Faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK,
                       AT_EACCESS) == 0
             ? 0
             : errno;
}

// Whether an entry's flags keep it from being removed: immutable or
// append-only. Unknown flags keep nothing.
bool RemovalFlagged(const std::string& path) {
  struct statx flags {};
  if (Sys.Statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &flags) != 0) {
    return false;
  }
  const auto kept = static_cast<uint64_t>(STATX_ATTR_IMMUTABLE) |
                    static_cast<uint64_t>(STATX_ATTR_APPEND);
  return (flags.stx_attributes & flags.stx_attributes_mask & kept) != 0;
}

// What the removal of the entry at `path` would meet: the directory must be
// written and searched, the entry be neither immutable nor append-only, and
// in a sticky directory be this user's or the directory owner's unless the
// user is root. 0 (no entry there included), else the errno.
int MayRemove(const std::string& path) {
  struct stat entry {};
  if (Interruptible([&] { return Sys.Lstat(path.c_str(), &entry); }) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (const int failure = MayCreateIn(path); failure != 0) return failure;
  if (RemovalFlagged(path)) return EPERM;
  const uid_t user = Sys.Geteuid();
  DirectoryFacts directory;
  if (LearnDirectory(DirectoryOf(path), directory) && directory.Sticky &&
      user != 0 && !TrustedOwner(entry.st_uid, user, directory)) {
    return EPERM;
  }
  return 0;
}

// A new file where the probe would make one: kNewFileFd, or -1 with errno
// set where the directory would not take it.
int MakeNew(const std::string& path) {
  if (const int failure = MayCreateIn(path); failure != 0) {
    errno = failure;
    return -1;
  }
  Probed.Made.push_back(path);
  return kNewFileFd;
}

// Opens to read only, leaving the access time alone where this user may
// (O_NOATIME needs the file's owner).
int OpenToLook(const std::string& path, int flags) {
  const int fd = RealOpen(path, flags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return RealOpen(path, flags);
}

// Opens the existing entry to look at it: to read, or on an O_PATH
// descriptor where only writing is asked and reading is refused. The
// descriptor, or -1 with errno set (ELOOP for a link not to be followed).
int OpenExisting(const std::string& path, int flags) {
  const int look = (flags & ~(O_ACCMODE | O_CREAT | O_TRUNC)) | O_RDONLY;
  int fd = OpenToLook(path, look);
  if (fd >= 0 || errno != EACCES || (flags & O_ACCMODE) != O_WRONLY) {
    return fd;
  }
  fd = Interruptible([&] {
    return Sys.Open(path.c_str(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  });
  if (fd < 0) {
    errno = EACCES;
    return -1;
  }
  struct stat info {};
  if ((flags & O_NOFOLLOW) != 0 &&
      (RealStatus(fd, info) != 0 || S_ISLNK(info.st_mode))) {
    Sys.Close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

// An open for writing is asked of faccessat on a descriptor opened to read,
// or on an O_PATH descriptor where only writing is asked and reading is
// refused (a file of mode 0200): its status is the file's, and reading it
// fails as reading a write-only descriptor does. A file the open would
// create is a new file where the directory would take it.
int ProbeOpen(const std::string& path, int flags) {
  if (Holds(Probed.Made, path)) return kNewFileFd;
  int fd = -1;
  if (Holds(Probed.Removed, path)) {
    errno = ENOENT;
  } else {
    fd = OpenExisting(path, flags);
  }
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
    return MakeNew(path);
  }
  if (fd < 0 || (flags & O_ACCMODE) == O_RDONLY) return fd;
  if (Sys.Faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    int failure = errno;
    struct stat info {};
    // An open to write a directory meets that first.
    if (RealStatus(fd, info) == 0 && S_ISDIR(info.st_mode)) failure = EISDIR;
    Sys.Close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

// A new file's status: an empty regular file of this user's, mode 0600.
int ProbeStatus(int fd, struct stat& info) {
  if (fd != kNewFileFd) return RealStatus(fd, info);
  info = {};
  info.st_mode = S_IFREG | 0600;
  info.st_nlink = 1;
  info.st_uid = Sys.Geteuid();
  return 0;
}

int ProbeRemove(const std::string& path) {
  if (host::RemovedByProbe(Probed, path)) return 0;
  const int failure = MayRemove(path);
  if (failure == 0) Probed.Removed.push_back(path);
  return failure;
}

int ProbeCreateNew(const std::string& path, int /*access*/) {
  struct stat entry {};
  if (Holds(Probed.Made, path) ||
      (!Holds(Probed.Removed, path) &&
       Interruptible([&] { return Sys.Lstat(path.c_str(), &entry); }) == 0)) {
    errno = EEXIST;
    return -1;
  }
  return MakeNew(path);
}

// A file the probe may open for writing is one the cut would empty.
uint16_t ProbeCut(int /*fd*/) { return kDosOk; }

void ProbeClose(int fd) {
  if (fd != kNewFileFd) RealClose(fd);
}

// A file a create would empty starts as a new one would: nothing to read.
int ProbeEmptied(int fd) {
  ProbeClose(fd);
  return kNewFileFd;
}

void ProbeListed(const std::string& dir, const std::string& name,
                 std::vector<std::string>& matches) {
  std::erase_if(matches, [&](const std::string& match) {
    return Holds(Probed.Removed, dir + match) &&
           !Holds(Probed.Made, dir + match);
  });
  for (const std::string& made : Probed.Made) {
    if (made.size() < dir.size() || made.compare(0, dir.size(), dir) != 0) {
      continue;
    }
    const std::string last = made.substr(dir.size());
    if (last.find('/') == std::string::npos && EqualIgnoringCase(last, name) &&
        std::find(matches.begin(), matches.end(), last) == matches.end()) {
      matches.push_back(last);
    }
  }
}

}  // namespace

const Effects kRealEffects{
    .Open = RealOpen,
    .Status = RealStatus,
    .Remove = RealRemove,
    .CreateNew = RealCreateNew,
    .Cut = RealCut,
    .Close = RealClose,
    .Emptied = RealEmptied,
    .Listed = RealListed,
};

const Effects kProbeEffects{
    .Open = ProbeOpen,
    .Status = ProbeStatus,
    .Remove = ProbeRemove,
    .CreateNew = ProbeCreateNew,
    .Cut = ProbeCut,
    .Close = ProbeClose,
    .Emptied = ProbeEmptied,
    .Listed = ProbeListed,
};

Effects Act = kRealEffects;

}  // namespace velta::posix

namespace velta::host {

void InstallProbeEffects() {
  posix::Probed = {};
  posix::Act = posix::kProbeEffects;
}

void InstallRealEffects() { posix::Act = posix::kRealEffects; }

}  // namespace velta::host
