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
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

namespace {

// Finds the name on disk in directory `dir` ("" = working directory) that
// matches `name` ignoring case: the exact name first, else the first in byte
// order; `found` is empty when there is none. 0, or the errno of a listing
// that could not be completed: a name that was not seen is not known to be
// missing.
int FindOnDisk(const std::string& dir, const std::string& name,
               std::string& found) {
  found.clear();
  DIR* listing = nullptr;
  for (;;) {
    listing = SysOpendir(dir.empty() ? "." : dir.c_str());
    if (listing != nullptr || errno != EINTR) break;
  }
  if (listing == nullptr) return errno;
  std::string best;
  for (;;) {
    errno = 0;
    const dirent* entry = SysReaddir(listing);
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      if (errno == 0) break;
      const int failure = errno;
      SysClosedir(listing);
      return failure;
    }
    if (!EqualIgnoringCase(name, entry->d_name)) continue;
    if (name == entry->d_name) {
      best = name;
      break;
    }
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) {
      best = entry->d_name;
    }
  }
  // The listing is complete; a failure to let go of it changes nothing.
  SysClosedir(listing);
  found = best;
  return 0;
}

// The host name an open last looked for in vain, so that the create that
// follows it need not list the directory again.
std::string LastMissing;

uint16_t PathNotFound() {
  LastExtendedError = kDosPathNotFound;
  LastHostErrno = ENOENT;
  return kDosPathNotFound;
}

// Splits "C:\A\B" into host directory and last component. kDosOk, or the
// DOS error: path not found when the name is not on drive C: or a directory
// on the way does not exist, the errno's error when a listing failed.
uint16_t HostName(const std::string& full, std::string& dir,
                  std::string& name) {
  if (full.size() < 4 || full[0] != 'C' || full[1] != ':' || full[2] != '\\') {
    return PathNotFound();
  }
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 3; i < full.size(); ++i) {
    if (full[i] == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += full[i];
    }
  }
  if (part.empty()) return PathNotFound();
  dir.clear();
  for (const std::string& component : parts) {
    std::string found;
    if (component.empty()) return PathNotFound();
    if (const int failure = FindOnDisk(dir, component, found); failure != 0) {
      return Fail(failure, Call::Any);
    }
    if (found.empty()) return PathNotFound();
    dir += found + "/";
  }
  name = part;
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

Known* Entry(int fd) {
  return fd >= 0 && fd < kKnownHandles ? &Handles[fd] : nullptr;
}

}  // namespace

void Remember(int fd, Kind kind, bool atStart) {
  if (Known* entry = Entry(fd)) *entry = Known{kind, atStart, 0, false, 0};
}

namespace {

void Forget(int fd) {
  if (Known* entry = Entry(fd)) *entry = Known{};
}

// Notes the position after a transfer of count bytes, or that it is lost.
void Moved(int fd, ssize_t count) {
  Known* entry = Entry(fd);
  if (entry == nullptr) return;
  if (count < 0) {
    entry->PositionKnown = false;
    entry->SizeKnown = false;
  } else {
    entry->Position += count;
    if (!entry->PositionKnown) entry->SizeKnown = false;
    entry->Size = std::max(entry->Size, entry->Position);
  }
}

// Notes a regular file's size from its status, taken where the position is
// known: a cut there has nothing to do. (A block device's size is no file
// end that a cut could be spared at.)
void LearnSize(int fd, const struct stat& info) {
  Known* entry = Entry(fd);
  if (entry != nullptr && entry->PositionKnown && S_ISREG(info.st_mode)) {
    entry->SizeKnown = true;
    entry->Size = info.st_size;
  }
}

Kind Recall(int fd) {
  const Known* entry = Entry(fd);
  if (entry != nullptr && entry->FileKind != Kind::Unknown)
    return entry->FileKind;
  struct stat info {};
  if (Interruptible([&] { return SysFstat(fd, &info); }) != 0) {
    return Kind::Unknown;
  }
  LearnSize(fd, info);
  return KindOf(info);
}

// The position of a disk file's descriptor, asked of the system only when
// this layer does not know it.
off_t Position(int fd) {
  const Known* entry = Entry(fd);
  if (entry != nullptr && entry->PositionKnown) return entry->Position;
  return Interruptible([&] { return SysLseek(fd, 0, SEEK_CUR); });
}

// Takes a newly opened descriptor as a handle. A directory is never opened
// as a file: DOS refuses it; a descriptor whose kind cannot be learnt is
// not taken either.
uint16_t TakeHandle(int fd, uint16_t& handle) {
  struct stat info {};
  if (Interruptible([&] { return SysFstat(fd, &info); }) != 0) {
    const int failure = errno;
    SysClose(fd);
    return Fail(failure, Call::Any);
  }
  if (S_ISDIR(info.st_mode)) {
    SysClose(fd);
    LastExtendedError = kDosAccessDenied;
    LastHostErrno = EISDIR;
    return kDosAccessDenied;
  }
  Remember(fd, KindOf(info), true);
  LearnSize(fd, info);
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

}  // namespace

// Linux has no mandatory sharing modes: deny-none and the compatibility
// mode both open without locks.
uint16_t PosixOpen(const std::string& full, DosAccess access,
                   uint8_t /*sharing*/, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (const uint16_t error = HostName(full, dir, name); error != kDosOk) {
    return error;
  }
  const int flags = OpenFlags(access) | O_CLOEXEC | O_NOCTTY;
  int fd = Interruptible([&] { return SysOpen((dir + name).c_str(), flags); });
  if (fd < 0 && errno == ENOENT) {
    // A listing that fails is the open's failure: the name may well be on
    // disk in another case.
    std::string found;
    if (const int failure = FindOnDisk(dir, name, found); failure != 0) {
      return Fail(failure, Call::Any);
    }
    if (!found.empty()) {
      fd = Interruptible([&] { return SysOpen((dir + found).c_str(), flags); });
    } else {
      LastMissing = dir + name;
      errno = ENOENT;
    }
  }
  if (fd < 0) return Fail(errno, Call::Any);
  LastMissing.clear();
  return TakeHandle(fd, handle);
}

// A created file is readable and writable by its owner only: the files this
// program writes carry the caller's password.
uint16_t PosixCreate(const std::string& full, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (const uint16_t error = HostName(full, dir, name); error != kDosOk) {
    return error;
  }
  // A create never follows a listing that failed: it would put the name
  // beside a variant that the listing did not show.
  std::string found;
  const bool listed = LastMissing == dir + name;
  LastMissing.clear();
  if (!listed) {
    if (const int failure = FindOnDisk(dir, name, found); failure != 0) {
      return Fail(failure, Call::Any);
    }
  }
  const std::string path = dir + (found.empty() ? name : found);
  const int fd = Interruptible([&] {
    return SysOpen(path.c_str(),
                   O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
  });
  if (fd < 0) return Fail(errno, Call::Create);
  // A create never opens a directory (that fails with EISDIR); what the
  // file is, is asked only when someone needs to know.
  Remember(fd, Kind::Unknown, true);
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

// The path from the working directory, each part in its case on disk.
std::string PosixNameOnDisk(const std::string& full) {
  std::string dir;
  std::string name;
  if (HostName(full, dir, name) != kDosOk) {
    return full.substr(full.rfind('\\') + 1);
  }
  std::string found;
  if (FindOnDisk(dir, name, found) != 0) found.clear();
  return dir + (found.empty() ? name : found);
}

uint16_t PosixClose(uint16_t handle) {
  Forget(handle);
  // The descriptor is gone after close even when it reports EINTR.
  if (SysClose(handle) != 0 && errno != EINTR) return Fail(errno, Call::Any);
  return kDosOk;
}

uint16_t PosixRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered) {
  delivered = 0;
  const ssize_t got =
      Interruptible([&] { return SysRead(handle, bytes, count); });
  if (got < 0) return Fail(errno, Call::Any);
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
    if (kind == Kind::Unknown) return Fail(errno, Call::Any);
    if (kind == Kind::Device) return kDosOk;
    const off_t position = Position(handle);
    if (position < 0) return Fail(errno, Call::Any);
    // A file that already ends there (just created, or found empty at its
    // opening) has nothing to cut: the call would only cost, and on ext4
    // it would start a writeback at the close.
    if (const Known* entry = Entry(handle);
        entry != nullptr && entry->SizeKnown && entry->Size == position) {
      return kDosOk;
    }
    if (Interruptible([&] { return SysFtruncate(handle, position); }) != 0) {
      return Fail(errno, Call::Cut);
    }
    if (Known* entry = Entry(handle);
        entry != nullptr && entry->PositionKnown) {
      entry->SizeKnown = true;
      entry->Size = position;
    }
    return kDosOk;
  }
  while (taken < count) {
    const ssize_t put = Interruptible(
        [&] { return SysWrite(handle, bytes + taken, count - taken); });
    Moved(handle, put);
    if (put < 0) {
      const ErrnoRow& row = RowFor(errno, Call::Write);
      if (row.Result == Outcome::ShortWrite) {
        LastHostErrno = errno;
        return kDosOk;
      }
      return Fail(errno, Call::Write);
    }
    if (put == 0) {
      LastHostErrno = 0;
      return kDosOk;
    }
    taken = static_cast<uint16_t>(taken + put);
  }
  return kDosOk;
}

uint16_t PosixSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position) {
  Known* entry = Entry(handle);
  if (entry != nullptr && entry->FileKind == Kind::Disk &&
      entry->PositionKnown) {
    if (origin == SeekOrigin::FromStart && entry->Position == offset) {
      position = static_cast<uint32_t>(offset);
      return kDosOk;
    }
    // The end of a file this descriptor has cut and written is known.
    if (origin == SeekOrigin::FromEnd && offset == 0 && entry->SizeKnown &&
        entry->Position == entry->Size) {
      position = static_cast<uint32_t>(entry->Size);
      return kDosOk;
    }
  }
  const off_t result = Interruptible([&] {
    return SysLseek(handle, offset,
                    origin == SeekOrigin::FromEnd ? SEEK_END : SEEK_SET);
  });
  if (result < 0) {
    Moved(handle, -1);
    if (errno == ESPIPE) {  // devices have no position; DOS reports 0
      position = 0;
      return kDosOk;
    }
    return Fail(errno, Call::Any);
  }
  if (entry != nullptr) {
    entry->PositionKnown = true;
    entry->Position = result;
  }
  position = static_cast<uint32_t>(result);
  return kDosOk;
}

// Character devices, FIFOs and sockets are character devices; a terminal is
// the console.
uint16_t PosixDeviceInformation(uint16_t handle, uint16_t& info) {
  const Kind kind = Recall(handle);
  if (kind == Kind::Unknown) return Fail(errno, Call::Any);
  if (kind == Kind::Device) {
    info = kDevCharacter;
    if (SysIsatty(handle)) info |= kDevConsoleInput | kDevConsoleOutput;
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
  EndingSignalsHeld = SysSigprocmask(SIG_BLOCK, &ending, &MaskBeforeRun) == 0;
}

// Puts the mask back; a signal held meanwhile is delivered now.
void LetGoOfEndingSignals() {
  if (!EndingSignalsHeld) return;
  EndingSignalsHeld = false;
  SysSigprocmask(SIG_SETMASK, &MaskBeforeRun, nullptr);
}

// The lock is flock(2) on the working directory itself, opened for reading:
// no file of the lock's own is left in the node directory. Another run in
// the directory waits at its lock until this one has let go of it. A
// directory this user may search and write but not read cannot be opened to
// lock it: the run goes on unlocked there, as on a file system without
// locks, rather than refuse a node it can convert.
uint16_t TakeLock() {
  if (RunLock >= 0) return kDosOk;
  const int fd = Interruptible([] {
    return SysOpen(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return kDosOk;
    return Fail(errno, Call::Any);
  }
  if (Interruptible([&] { return SysFlock(fd, LOCK_EX); }) != 0) {
    const int failure = errno;
    SysClose(fd);
    // A file system without locks: the run goes on as it always has.
    if (failure == ENOLCK || failure == EOPNOTSUPP) return kDosOk;
    return Fail(failure, Call::Any);
  }
  RunLock = fd;
  return kDosOk;
}

}  // namespace

// Takes the run's lock (waiting for another run in the directory), then
// holds the ending signals until the lock is let go: from here on the run
// only works on its files.
uint16_t PosixLockRun() {
  const uint16_t error = TakeLock();
  HoldEndingSignals();
  return error;
}

// Closing the descriptor lets go of the lock; the ending signals are let go
// after it.
void PosixUnlockRun() {
  if (RunLock >= 0) {
    SysClose(RunLock);
    RunLock = -1;
  }
  LetGoOfEndingSignals();
}

}  // namespace velta::posix
