// The file services on POSIX.
//
// The working directory stands for the root of drive C:, the way a DOS
// emulator mounts a host folder: "C:\\NAME" is the file NAME in the working
// directory, found whatever the case of its name on disk. Handles are
// descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

namespace {

// Finds the name on disk in directory `dir` ("" = working directory) that
// matches `name` ignoring case: the exact name first, else the first in byte
// order; `found` is empty when there is none. Without the exact name,
// `variants` gets every name that matches, in byte order. 0, or the errno
// of a listing that could not be completed: a name that was not seen is not
// known to be missing.
int FindOnDisk(const std::string& dir, const std::string& name,
               std::string& found, std::vector<std::string>& variants) {
  found.clear();
  variants.clear();
  DIR* listing = nullptr;
  for (;;) {
    listing = Sys.Opendir(dir.empty() ? "." : dir.c_str());
    if (listing != nullptr || errno != EINTR) break;
  }
  if (listing == nullptr) return errno;
  std::vector<std::string> seen;
  bool exact = false;
  for (;;) {
    errno = 0;
    const dirent* listed = Sys.Readdir(listing);
    if (listed == nullptr) {
      if (errno == EINTR) continue;
      if (errno == 0) break;
      const int failure = errno;
      Sys.Closedir(listing);
      return failure;
    }
    if (!EqualIgnoringCase(name, listed->d_name)) continue;
    if (name == listed->d_name) {
      exact = true;
      break;
    }
    seen.emplace_back(listed->d_name);
  }
  // The listing is complete; a failure to let go of it changes nothing.
  Sys.Closedir(listing);
  if (exact) {
    found = name;
    return 0;
  }
  std::sort(seen.begin(), seen.end());
  if (!seen.empty()) found = seen.front();
  variants = std::move(seen);
  return 0;
}

int FindOnDisk(const std::string& dir, const std::string& name,
               std::string& found) {
  std::vector<std::string> variants;
  return FindOnDisk(dir, name, found, variants);
}

// The host name an open last looked for in vain, so that the create that
// follows it need not list the directory again.
std::string LastMissing;

uint16_t PathNotFound() {
  LastExtendedError = kDosPathNotFound;
  LastHostErrno = ENOENT;
  return kDosPathNotFound;
}

// Turns a full DOS name "C:\A\B" into the host directory it names (each
// directory on the way in its case on disk, "" for the working directory)
// and the last part as given. kDosOk, or the DOS error: path not found when
// the name is not on drive C: or a directory on the way does not exist,
// the errno's error when a listing failed.
uint16_t ToHostPath(const std::string& full, std::string& dir,
                    std::string& name) {
  std::vector<std::string> directories;
  if (!host::SplitDosName(full, directories, name)) return PathNotFound();
  dir.clear();
  for (const std::string& component : directories) {
    std::string found;
    if (const int failure = FindOnDisk(dir, component, found); failure != 0) {
      return DosErrorFor(failure, Call::Any);
    }
    if (found.empty()) return PathNotFound();
    dir += found + "/";
  }
  return kDosOk;
}

}  // namespace

char PosixCurrentDrive() { return 'C'; }

// The working directory is the root of drive C:.
uint16_t PosixCurrentDirectory(char /*drive*/, std::string& path) {
  path.clear();
  return kDosOk;
}

namespace {

int OpenFlags(DosAccess access) {
  switch (access) {
    case DosAccess::Read:
      return O_RDONLY;
    case DosAccess::Write:
      return O_WRONLY;
    case DosAccess::ReadWrite:
      break;
  }
  return O_RDWR;
}

// What a descriptor is, learnt once at its opening, and where its file
// position stands when this layer has moved it itself. Knowing both spares
// the system calls that would only ask again.
struct Known {
  Kind FileKind = Kind::Unknown;
  bool PositionKnown = false;
  off_t Position = 0;
  // Known only while the position is: a regular file's size from its
  // status, or the position of a cut; grown by writes.
  bool SizeKnown = false;
  off_t Size = 0;
};
constexpr int kKnownHandles = 256;
Known Handles[kKnownHandles] = {};

}  // namespace

Kind KindOf(const struct stat& info) {
  return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) ||
                 S_ISSOCK(info.st_mode)
             ? Kind::Device
             : Kind::Disk;
}

namespace {

Known* KnownOf(int fd) {
  return fd >= 0 && fd < kKnownHandles ? &Handles[fd] : nullptr;
}

}  // namespace

void Remember(int fd, Kind kind, bool atStart) {
  if (Known* known = KnownOf(fd)) *known = Known{kind, atStart, 0, false, 0};
}

namespace {

void Forget(int fd) {
  if (Known* known = KnownOf(fd)) *known = Known{};
}

// Notes the position after a transfer of count bytes, or that it is lost.
void Moved(int fd, ssize_t count) {
  Known* known = KnownOf(fd);
  if (known == nullptr) return;
  if (count < 0) {
    known->PositionKnown = false;
    known->SizeKnown = false;
  } else {
    known->Position += count;
    if (!known->PositionKnown) known->SizeKnown = false;
    known->Size = std::max(known->Size, known->Position);
  }
}

// Notes a regular file's size from its status, taken where the position is
// known: a cut there has nothing to do. (A block device's size is no file
// end that a cut could be spared at.)
void LearnSize(int fd, const struct stat& info) {
  Known* known = KnownOf(fd);
  if (known != nullptr && known->PositionKnown && S_ISREG(info.st_mode)) {
    known->SizeKnown = true;
    known->Size = info.st_size;
  }
}

Kind Recall(int fd) {
  const Known* known = KnownOf(fd);
  if (known != nullptr && known->FileKind != Kind::Unknown)
    return known->FileKind;
  struct stat info {};
  if (Interruptible([&] { return Sys.Fstat(fd, &info); }) != 0) {
    return Kind::Unknown;
  }
  LearnSize(fd, info);
  return KindOf(info);
}

// The position of a disk file's descriptor, asked of the system only when
// this layer does not know it.
off_t Position(int fd) {
  const Known* known = KnownOf(fd);
  if (known != nullptr && known->PositionKnown) return known->Position;
  return Interruptible([&] { return Sys.Lseek(fd, 0, SEEK_CUR); });
}

// What a file that is not a regular file is, in words.
struct SpecialFile {
  mode_t Type;
  const char* Words;
};
constexpr SpecialFile kSpecialFiles[] = {
    {S_IFIFO, "a FIFO"},
    {S_IFSOCK, "a socket"},
    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"},
};

// Refuses a file that is not a regular file, saying what it is.
uint16_t NotRegular(mode_t mode) {
  std::string words = "a special file";
  for (const SpecialFile& row : kSpecialFiles) {
    if ((mode & S_IFMT) == row.Type) words = row.Words;
  }
  return Refuse(kDosAccessDenied, kDosAccessDenied,
                words + ", not a regular file");
}

// Whether an entry of that owner in directory `dir` is followed or written
// as it is: the running user's, or the directory owner's. It is the rule
// the kernel keeps for links in sticky directories, kept here in every
// node directory, since a node is often shared with other accounts.
bool Trusted(const std::string& dir, uid_t owner) {
  if (owner == Sys.Geteuid()) return true;
  struct stat info {};
  return Interruptible([&] {
           return Sys.Stat(dir.empty() ? "." : dir.c_str(), &info);
         }) == 0 &&
         info.st_uid == owner;
}

// The descriptor a look-only open gives for a file it would create or
// replace: the new file's handle, kNewFileHandle.
constexpr int kNewFileFd = host::kNewFileHandle;

// Closes a descriptor OpenEntry or CreateNew gave; a look-only answer of a
// new file has none.
void CloseOpened(int fd) {
  if (host::LookOnly && fd == kNewFileFd) return;
  Forget(fd);
  Sys.Close(fd);
}

// The directory part of an entry's path ("." for the working directory).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Whether this user may put a new entry in the directory of `path`: the
// directory may be written and searched. kNewFileFd, or -1 with errno set.
int MayCreateIn(const std::string& path) {
  return Sys.Faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK,
                       AT_EACCESS) == 0
             ? kNewFileFd
             : -1;
}

// What the removal of the entry at `path` would meet, without it: the
// directory must be written and searched, and in a sticky directory the
// entry must be this user's or the directory's owner's unless the user is
// root. 0 (no entry there included), else the errno the removal would get.
int MayRemove(const std::string& path) {
  struct stat entry {};
  if (Interruptible([&] { return Sys.Lstat(path.c_str(), &entry); }) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (MayCreateIn(path) < 0) return errno;
  struct stat directory {};
  const uid_t user = Sys.Geteuid();
  if (Interruptible([&] {
        return Sys.Stat(DirectoryOf(path).c_str(), &directory);
      }) == 0 &&
      (directory.st_mode & S_ISVTX) != 0 && user != 0 && user != entry.st_uid &&
      user != directory.st_uid) {
    return EPERM;
  }
  return 0;
}

// Opens `path` with `flags`. A look-only open reads, and leaves the access
// time alone where this user may (O_NOATIME needs the file's owner).
int OpenPath(const std::string& path, int flags) {
  if (host::LookOnly) {
    const int look = (flags & ~(O_ACCMODE | O_CREAT | O_TRUNC)) | O_RDONLY;
    const int fd = Interruptible(
        [&] { return Sys.Open(path.c_str(), look | O_NOATIME, 0600); });
    if (fd >= 0 || errno != EPERM) return fd;
    return Interruptible([&] { return Sys.Open(path.c_str(), look, 0600); });
  }
  return Interruptible([&] { return Sys.Open(path.c_str(), flags, 0600); });
}

// Removes the entry at `path`, whatever it is (never what a link leads
// to): 0 once it is gone, else the errno of the removal. A run that only
// looks removes nothing and answers as the removal would (MayRemove).
int RemoveEntry(const std::string& path) {
  if (host::LookOnly) return MayRemove(path);
  if (Interruptible([&] { return Sys.Unlink(path.c_str()); }) != 0 &&
      errno != ENOENT) {
    return errno;
  }
  return 0;
}

// Creates a new empty file of this user's, mode 0600, at `path`,
// exclusively and with no link followed. The descriptor, or -1 with errno
// set. A run that only looks creates nothing: kNewFileFd where the
// directory would take the file.
int CreateNew(const std::string& path, int access) {
  if (host::LookOnly) return MayCreateIn(path);
  const int fd = Interruptible([&] {
    return Sys.Open(
        path.c_str(),
        access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  });
  if (fd >= 0) {
    Remember(fd, Kind::Disk, true);
    if (Known* known = KnownOf(fd)) known->SizeKnown = true;
  }
  return fd;
}

// Puts a new empty file of this user's, mode 0600, in place of the entry at
// `path`: the entry is removed and the new file created exclusively, with
// no link followed, so nothing is written to what was there. The new
// descriptor, or -1 with errno set.
int Replace(const std::string& path, int access) {
  if (const int failure = RemoveEntry(path); failure != 0) {
    errno = failure;
    return -1;
  }
  return CreateNew(path, access);
}

// Replaces the entry at `path` by a new empty file, as Replace does, where
// what counts is that the old entry is gone: the new file is made where it
// can be. An entry that is, or leads to, no regular file (a FIFO, a device,
// a directory) holds no caller's bytes and is left as it is. 0, or the
// errno of the removal (EISDIR for such an entry).
int Renew(const std::string& path) {
  struct stat info {};
  if (Interruptible([&] { return Sys.Stat(path.c_str(), &info); }) == 0 &&
      !S_ISREG(info.st_mode)) {
    return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  }
  if (const int failure = RemoveEntry(path); failure != 0) return failure;
  const int fd = CreateNew(path, O_WRONLY);
  if (fd >= 0) CloseOpened(fd);
  return 0;
}

// Fails an open whose entry, another account's or one with a second name,
// could not be replaced (in a sticky directory, say): the errno's DOS
// error, with what the entry is in the words.
uint16_t NotReplaced(const std::string& what, int failure) {
  const uint16_t error = DosErrorFor(failure, Call::Create);
  if (error == kDosCriticalFail) return error;
  return Refuse(error, LastExtendedError,
                what + " could not be replaced: " + std::strerror(failure));
}

std::string OwnedBy(const char* what, uid_t owner) {
  return std::string(what) + " owned by user " + std::to_string(owner);
}

// Opens the entry at `path` in directory `dir` with `flags` (the access,
// and O_CREAT for a create) by the rules of a shared node: a symbolic link
// is followed only when Trusted, only a regular file is taken, and nothing
// waits (for a FIFO's other end, say) before it is known to be one. For a
// file of the program's own, opened to be written, another account's link
// or file is replaced instead. kDosOk and the descriptor in fd, or the DOS
// error; `call` is what a failure of the open itself counts as.
uint16_t OpenEntry(const std::string& dir, const std::string& path, int flags,
                   bool own, int& fd, Call call) {
  const bool replaceable = own && (flags & O_ACCMODE) != O_RDONLY;
  const int base = flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  fd = OpenPath(path, base | O_NOFOLLOW);
  bool linked = false;
  if (fd < 0 && errno == ELOOP) {
    struct stat link {};
    if (Interruptible([&] { return Sys.Lstat(path.c_str(), &link); }) != 0) {
      return DosErrorFor(errno, Call::Any);
    }
    if (!S_ISLNK(link.st_mode)) return DosErrorFor(ELOOP, Call::Any);
    if (!Trusted(dir, link.st_uid)) {
      if (!replaceable) {
        return Refuse(kDosAccessDenied, kDosAccessDenied,
                      "not following a symbolic link owned by user " +
                          std::to_string(link.st_uid));
      }
      fd = Replace(path, flags & O_ACCMODE);
      return fd >= 0
                 ? kDosOk
                 : NotReplaced(OwnedBy("a symbolic link", link.st_uid), errno);
    }
    linked = true;
    fd = OpenPath(path, base);
  }
  if (fd < 0 && errno == ENXIO) {
    // A FIFO with no reader, a socket, or a device without its driver.
    struct stat info {};
    if (Interruptible([&] { return Sys.Stat(path.c_str(), &info); }) == 0 &&
        !S_ISREG(info.st_mode)) {
      return NotRegular(info.st_mode);
    }
    errno = ENXIO;
  }
  if (fd < 0 && host::LookOnly && errno == ENOENT && (flags & O_CREAT) != 0) {
    fd = MayCreateIn(path);
    return fd >= 0 ? kDosOk : DosErrorFor(errno, Call::Create);
  }
  if (fd < 0) return DosErrorFor(errno, call);
  struct stat info {};
  if (Interruptible([&] { return Sys.Fstat(fd, &info); }) != 0) {
    const int failure = errno;
    Sys.Close(fd);
    return DosErrorFor(failure, Call::Any);
  }
  // A look-only open for writing asks what the open itself would have met.
  if (host::LookOnly && (flags & O_ACCMODE) != O_RDONLY &&
      Sys.Faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    const int failure = errno;
    Sys.Close(fd);
    return DosErrorFor(failure, call);
  }
  // A directory is never opened as a file: DOS refuses it.
  if (S_ISDIR(info.st_mode)) {
    Sys.Close(fd);
    LastExtendedError = kDosAccessDenied;
    LastHostErrno = EISDIR;
    return kDosAccessDenied;
  }
  if (!S_ISREG(info.st_mode)) {
    Sys.Close(fd);
    return NotRegular(info.st_mode);
  }
  // A file with a second name is replaced as another account's is, also
  // where a trusted link leads to it: the other name keeps its bytes.
  const bool secondName = info.st_nlink > 1;
  if (replaceable && (secondName || (!linked && !Trusted(dir, info.st_uid)))) {
    Sys.Close(fd);
    fd = Replace(path, flags & O_ACCMODE);
    if (fd >= 0) return kDosOk;
    return NotReplaced(secondName ? std::string("a file with a second name")
                                  : OwnedBy("a file", info.st_uid),
                       errno);
  }
  Remember(fd, Kind::Disk, true);
  LearnSize(fd, info);
  return kDosOk;
}

// Fails an open or create of a name that stands for several case variants
// and for none exactly. A file of the program's own has every variant
// emptied first (`empty`), or replaced by a new empty file where it cannot
// be emptied: none is left holding an earlier run's bytes for the program
// that reads the first it finds. A variant that can be neither emptied nor
// removed is named in the words, and the extended error is then that of
// the removal, not kDosFileExists.
uint16_t Ambiguous(const std::string& dir,
                   const std::vector<std::string>& variants, bool empty) {
  std::string names;
  std::string left;
  uint16_t extended = kDosFileExists;
  for (const std::string& variant : variants) {
    names += (names.empty() ? "" : ", ") + variant;
    if (!empty) continue;
    int fd = -1;
    if (OpenEntry(dir, dir + variant, O_WRONLY, true, fd, Call::Any) ==
        kDosOk) {
      // A run that only looks cuts nothing: a variant it may open for
      // writing is one the cut would empty.
      const bool cut = host::LookOnly ||
                       Interruptible([&] { return Sys.Ftruncate(fd, 0); }) == 0;
      CloseOpened(fd);
      if (cut) continue;
    }
    if (const int failure = Renew(dir + variant); failure != 0) {
      left += "; ";
      left += dir;
      left += variant;
      left += " could be neither emptied nor removed: ";
      left += std::strerror(failure);
      extended = RowFor(failure, Call::Any).Result == Outcome::Error
                     ? RowFor(failure, Call::Any).Extended
                     : kDosAccessDenied;
    }
  }
  return Refuse(kDosFileExists, extended,
                "the name stands for more than one file: " + names + left);
}

}  // namespace

// Linux has no mandatory sharing modes: deny-none and the compatibility
// mode both open without locks.
uint16_t PosixOpen(const std::string& full, DosAccess access,
                   uint8_t /*sharing*/, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (const uint16_t error = ToHostPath(full, dir, name); error != kDosOk) {
    return error;
  }
  const bool own = host::IsOwn(full);
  const int flags = OpenFlags(access);
  int fd = -1;
  uint16_t error = OpenEntry(dir, dir + name, flags, own, fd, Call::Any);
  if (error == kDosFileNotFound && LastHostErrno == ENOENT) {
    // A listing that fails is the open's failure: the name may well be on
    // disk in another case.
    std::string found;
    std::vector<std::string> variants;
    if (const int failure = FindOnDisk(dir, name, found, variants);
        failure != 0) {
      return DosErrorFor(failure, Call::Any);
    }
    if (variants.size() > 1) {
      return Ambiguous(dir, variants, own && access != DosAccess::Read);
    }
    if (found.empty()) {
      LastMissing = dir + name;
    } else if (found != name) {
      error = OpenEntry(dir, dir + found, flags, own, fd, Call::Any);
    }
  }
  if (error != kDosOk) return error;
  LastMissing.clear();
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

// A created file is readable and writable by its owner only: the files this
// program writes carry the caller's password.
uint16_t PosixCreate(const std::string& full, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (const uint16_t error = ToHostPath(full, dir, name); error != kDosOk) {
    return error;
  }
  const bool own = host::IsOwn(full);
  // A create never follows a listing that failed: it would put the name
  // beside a variant that the listing did not show.
  std::string found;
  const bool listed = LastMissing == dir + name;
  LastMissing.clear();
  if (!listed) {
    std::vector<std::string> variants;
    if (const int failure = FindOnDisk(dir, name, found, variants);
        failure != 0) {
      return DosErrorFor(failure, Call::Any);
    }
    if (variants.size() > 1) return Ambiguous(dir, variants, own);
  }
  // A file of the program's own is emptied only once it is known to be
  // its own: another account's is replaced, never cut.
  int fd = -1;
  if (const uint16_t error = OpenEntry(
          dir, dir + (found.empty() ? name : found),
          O_RDWR | O_CREAT | (own ? 0 : O_TRUNC), own, fd, Call::Create);
      error != kDosOk) {
    return error;
  }
  if (host::LookOnly) {
    // Nothing was made or cut: the file would be new, or emptied.
    CloseOpened(fd);
    handle = host::kNewFileHandle;
    return kDosOk;
  }
  handle = static_cast<uint16_t>(fd);
  if (own) {
    // The cut of a write of no bytes at the start, spared where the file is
    // known to be empty already.
    uint16_t taken = 0;
    if (const uint16_t error = PosixWrite(handle, nullptr, 0, taken);
        error != kDosOk) {
      Forget(fd);
      Sys.Close(fd);
      return error;
    }
  }
  return kDosOk;
}

// The path from the working directory, each part in its case on disk; the
// name as given where it stands for several files.
std::string PosixNameOnDisk(const std::string& full) {
  std::string dir;
  std::string name;
  if (ToHostPath(full, dir, name) != kDosOk) {
    return full.substr(full.rfind('\\') + 1);
  }
  std::string found;
  std::vector<std::string> variants;
  if (FindOnDisk(dir, name, found, variants) != 0 || variants.size() > 1) {
    found.clear();
  }
  return dir + (found.empty() ? name : found);
}

// The entry the name stands for, in its case on disk, is removed and a new
// empty file put in its place; several case variants are each emptied or
// replaced as an open for writing does, and answer as it does.
uint16_t PosixReplace(const std::string& full) {
  std::string dir;
  std::string name;
  if (const uint16_t error = ToHostPath(full, dir, name); error != kDosOk) {
    return error;
  }
  std::string found;
  std::vector<std::string> variants;
  if (const int failure = FindOnDisk(dir, name, found, variants);
      failure != 0) {
    return DosErrorFor(failure, Call::Any);
  }
  if (variants.size() > 1) return Ambiguous(dir, variants, true);
  if (found.empty()) return kDosOk;
  if (const int failure = Renew(dir + found); failure != 0) {
    return DosErrorFor(failure, Call::Any);
  }
  return kDosOk;
}

uint16_t PosixClose(uint16_t handle) {
  Forget(handle);
  // The descriptor is gone after close even when it reports EINTR.
  if (Sys.Close(handle) != 0 && errno != EINTR)
    return DosErrorFor(errno, Call::Any);
  return kDosOk;
}

uint16_t PosixRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered) {
  delivered = 0;
  const ssize_t got =
      Interruptible([&] { return Sys.Read(handle, bytes, count); });
  if (got < 0) return DosErrorFor(errno, Call::Any);
  Moved(handle, got);
  delivered = static_cast<uint16_t>(got);
  return kDosOk;
}

uint16_t PosixWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken) {
  taken = 0;
  if (count == 0) {
    // A cut that fails is a failure, never a short write: the new bytes
    // would land over the old ones.
    const Kind kind = Recall(handle);
    if (kind == Kind::Unknown) return DosErrorFor(errno, Call::Any);
    if (kind == Kind::Device) return kDosOk;
    const off_t position = Position(handle);
    if (position < 0) return DosErrorFor(errno, Call::Any);
    // A file that already ends there (just created, or found empty at its
    // opening) has nothing to cut: the call would only cost, and on ext4
    // it would start a writeback at the close.
    if (const Known* known = KnownOf(handle);
        known != nullptr && known->SizeKnown && known->Size == position) {
      return kDosOk;
    }
    if (Interruptible([&] { return Sys.Ftruncate(handle, position); }) != 0) {
      return DosErrorFor(errno, Call::Cut);
    }
    if (Known* known = KnownOf(handle);
        known != nullptr && known->PositionKnown) {
      known->SizeKnown = true;
      known->Size = position;
    }
    return kDosOk;
  }
  int failure = 0;
  return host::WriteEach(
      bytes, count, taken,
      [&](const uint8_t* rest, std::size_t size) {
        const ssize_t put =
            Interruptible([&] { return Sys.Write(handle, rest, size); });
        Moved(handle, put);
        failure = errno;
        return host::HostWrite{put < 0,
                               put < 0 ? 0 : static_cast<std::size_t>(put)};
      },
      [&] {
        if (RowFor(failure, Call::Write).Result == Outcome::ShortWrite) {
          LastHostErrno = failure;
          return kDosOk;
        }
        return DosErrorFor(failure, Call::Write);
      },
      [] { LastHostErrno = 0; });
}

uint16_t PosixSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position) {
  Known* known = KnownOf(handle);
  if (known != nullptr && known->FileKind == Kind::Disk &&
      known->PositionKnown) {
    if (origin == SeekOrigin::FromStart && known->Position == offset) {
      position = static_cast<uint32_t>(offset);
      return kDosOk;
    }
    // The end of a file this descriptor has cut and written is known.
    if (origin == SeekOrigin::FromEnd && offset == 0 && known->SizeKnown &&
        known->Position == known->Size) {
      position = static_cast<uint32_t>(known->Size);
      return kDosOk;
    }
  }
  const off_t result = Interruptible([&] {
    return Sys.Lseek(handle, offset,
                     origin == SeekOrigin::FromEnd ? SEEK_END : SEEK_SET);
  });
  if (result < 0) {
    Moved(handle, -1);
    if (errno == ESPIPE) {  // devices have no position; DOS reports 0
      position = 0;
      return kDosOk;
    }
    return DosErrorFor(errno, Call::Any);
  }
  if (known != nullptr) {
    known->PositionKnown = true;
    known->Position = result;
  }
  position = static_cast<uint32_t>(result);
  return kDosOk;
}

// Character devices, FIFOs and sockets are character devices; a terminal is
// the console.
uint16_t PosixDeviceInformation(uint16_t handle, uint16_t& info) {
  const Kind kind = Recall(handle);
  if (kind == Kind::Unknown) return DosErrorFor(errno, Call::Any);
  if (kind == Kind::Device) {
    info = kDevCharacter;
    if (Sys.Isatty(handle)) info |= kDevConsoleInput | kDevConsoleOutput;
  } else {
    info = kDevDriveC;  // a disk file: bits 0-5 give the drive, C: is 2
  }
  return kDosOk;
}

namespace {

// The descriptor of the working directory that holds the run's lock, or -1.
int RunLock = -1;

// The signal mask found when the run took its lock, while the ending
// signals are held.
sigset_t MaskBeforeRun;
bool EndingSignalsHeld = false;

// SIGTERM, SIGHUP, SIGINT and SIGQUIT wait while the run works on its
// files: it finishes them, or fails closed, and a signal that came meanwhile
// acts when they are let go. A mask that cannot be set leaves the signals
// as they were.
void HoldEndingSignals() {
  if (EndingSignalsHeld) return;
  sigset_t ending;
  sigemptyset(&ending);
  for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    sigaddset(&ending, number);
  }
  EndingSignalsHeld = Sys.Sigprocmask(SIG_BLOCK, &ending, &MaskBeforeRun) == 0;
}

// Puts the mask back; a signal held meanwhile is delivered now.
void LetGoOfEndingSignals() {
  if (!EndingSignalsHeld) return;
  EndingSignalsHeld = false;
  Sys.Sigprocmask(SIG_SETMASK, &MaskBeforeRun, nullptr);
}

// The time on the monotonic clock in milliseconds, or -1 when the clock
// cannot be read.
long long Milliseconds() {
  timespec now{};
  if (Sys.ClockGettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How often a run that waits for the lock asks for it again.
constexpr long kLockPollMilliseconds = 10;

// Asks for the lock until it is had, another process has held it for
// kLockWaitSeconds, or the lock fails otherwise: 0, EWOULDBLOCK when the
// wait ran out, or the errno of the failure. After kLockNoticeSeconds the
// run says through `say` that it waits. The clock is read only once the
// lock is found held; where it cannot be read, the pauses are counted.
int WaitForLock(int fd, SayLine say) {
  long long start = -1;
  long long pauses = 0;
  bool noticed = false;
  for (;;) {
    if (Interruptible([&] { return Sys.Flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      return 0;
    }
    if (errno != EWOULDBLOCK) return errno;
    const long long now = Milliseconds();
    if (start < 0) start = now;
    const long long waited =
        now >= 0 && start >= 0 ? now - start : pauses * kLockPollMilliseconds;
    if (waited >= kLockWaitSeconds * 1000LL) return EWOULDBLOCK;
    if (!noticed && waited >= kLockNoticeSeconds * 1000LL) {
      noticed = true;
      say("velta: waiting for the node's lock, which another process holds");
    }
    const timespec pause{0, kLockPollMilliseconds * 1000000L};
    Sys.Nanosleep(&pause, nullptr);
    ++pauses;
  }
}

// The lock is flock(2) on the working directory itself, opened for reading:
// no file of the lock's own is left in the node directory. Another run in
// the directory waits at its lock until this one has let go of it, for
// kLockWaitSeconds at most: any account that may read the node directory
// can lock it, and a node script must not hang for ever behind one. A
// directory this user may search and write but not read cannot be opened to
// lock it: the run goes on unlocked there, as on a file system without
// locks, rather than refuse a node it can convert.
uint16_t TakeLock(SayLine say) {
  if (RunLock >= 0) return kDosOk;
  const int fd = Interruptible([] {
    return Sys.Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return kDosOk;
    return DosErrorFor(errno, Call::Any);
  }
  if (const int failure = WaitForLock(fd, say); failure != 0) {
    Sys.Close(fd);
    // A file system without locks: the run goes on unlocked.
    if (failure == ENOLCK || failure == EOPNOTSUPP) return kDosOk;
    if (failure == EWOULDBLOCK) {
      return Refuse(kDosAccessDenied, kExtLockViolation,
                    "another process holds the node's lock; gave up after " +
                        std::to_string(kLockWaitSeconds) + " seconds");
    }
    return DosErrorFor(failure, Call::Any);
  }
  RunLock = fd;
  return kDosOk;
}

}  // namespace

// Takes the run's lock (waiting for another run in the directory), then
// holds the ending signals until the lock is let go: from here on the run
// only works on its files.
uint16_t PosixLockRun(SayLine say) {
  const uint16_t error = TakeLock(say);
  HoldEndingSignals();
  return error;
}

// Closing the descriptor lets go of the lock; the ending signals are let go
// after it.
void PosixUnlockRun() {
  if (RunLock >= 0) {
    Sys.Close(RunLock);
    RunLock = -1;
  }
  LetGoOfEndingSignals();
}

}  // namespace velta::posix
