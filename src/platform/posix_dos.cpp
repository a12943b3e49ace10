// The DOS services on POSIX.
//
// The working directory stands for the root of drive C:, the way a DOS
// emulator mounts a host folder: "C:\NAME" is the file NAME in the working
// directory, found whatever the case of its name on disk. The display is the
// controlling terminal, driven with ANSI sequences; handles are descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velta {

namespace {

// --- errno to DOS error -----------------------------------------------------

// The call an errno comes from, where the mapping depends on it.
enum class Call : uint8_t { Any, Create, Write };

// What an errno becomes.
enum class Outcome : uint8_t { Error, ShortWrite, Fault, NotReady };

struct ErrnoRow {
  int number;
  Call call;  // Any matches every call
  Outcome outcome;
  uint16_t error;     // DOS error for Outcome::Error
  uint16_t extended;  // extended error for Outcome::Error
};

// Searched in order; the first row whose errno and call match decides.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOSPC, Call::Write, Outcome::ShortWrite, 0, 0},
    {EDQUOT, Call::Write, Outcome::ShortWrite, 0, 0},
    {EFBIG, Call::Write, Outcome::ShortWrite, 0, 0},
    {ENOSPC, Call::Create, Outcome::Error, 5, kExtNoDirectoryEntry},
    {EDQUOT, Call::Create, Outcome::Error, 5, kExtNoDirectoryEntry},
    {ENOENT, Call::Any, Outcome::Error, 2, 2},
    {ENOTDIR, Call::Any, Outcome::Error, 3, 3},
    {ENAMETOOLONG, Call::Any, Outcome::Error, 3, 3},
    {ELOOP, Call::Any, Outcome::Error, 3, 3},
    {EACCES, Call::Any, Outcome::Error, 5, 5},
    {EPERM, Call::Any, Outcome::Error, 5, 5},
    {EISDIR, Call::Any, Outcome::Error, 5, 5},
    {EROFS, Call::Any, Outcome::Error, 5, 5},
    {EMFILE, Call::Any, Outcome::Error, 4, 4},
    {ENFILE, Call::Any, Outcome::Error, 4, 4},
    {ETXTBSY, Call::Any, Outcome::Error, 5, kExtSharingViolation},
    {EBUSY, Call::Any, Outcome::Error, 5, kExtSharingViolation},
    {EBADF, Call::Any, Outcome::Error, 6, 6},
    {EIO, Call::Any, Outcome::Fault, 0, 0},
    {ENOMEDIUM, Call::Any, Outcome::NotReady, 0, 0},
};

constexpr ErrnoRow kOtherErrno{0, Call::Any, Outcome::Error, 5, 5};

const ErrnoRow& RowFor(int number, Call call) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.number == number && (row.call == Call::Any || row.call == call)) {
      return row;
    }
  }
  return kOtherErrno;
}

uint16_t LastExtendedError = 0;
CriticalHandler Handler = nullptr;

// Turns a failed call's errno into its DOS error; a hardware failure goes to
// the critical-error handler and abandons the call.
uint16_t Fail(int number, Call call) {
  const ErrnoRow& row = RowFor(number, call);
  if (row.outcome == Outcome::Fault || row.outcome == Outcome::NotReady) {
    const uint8_t critical = row.outcome == Outcome::NotReady ? kCritNotReady
                             : call == Call::Write            ? kCritWriteFault
                                                              : kCritReadFault;
    LastExtendedError = kDosCriticalFail;
    if (Handler != nullptr) Handler(HardwareFailure{critical, true, 0});
    return kDosCriticalFail;
  }
  LastExtendedError = row.extended;
  return row.error;
}

// --- names --------------------------------------------------------------------

bool EqualIgnoringCase(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    auto lower = [](unsigned char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    };
    if (lower(static_cast<unsigned char>(a[i])) !=
        lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The name on disk in directory `dir` ("" = working directory) that matches
// `name` ignoring case: the exact name first, else the first in byte order.
// Empty when there is none.
std::string FindOnDisk(const std::string& dir, const std::string& name) {
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (const dirent* entry = readdir(listing)) {
    if (!EqualIgnoringCase(name, entry->d_name)) continue;
    if (name == entry->d_name) {
      best = name;
      break;
    }
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) {
      best = entry->d_name;
    }
  }
  closedir(listing);
  return best;
}

// The host name an open last looked for in vain, so that the create that
// follows it need not list the directory again.
std::string LastMissing;

// Splits "C:\A\B" into host directory and last component; false when the
// name is not on drive C: or a directory on the way does not exist.
bool HostName(const std::string& full, std::string& dir, std::string& name) {
  if (full.size() < 4 || full[0] != 'C' || full[1] != ':' || full[2] != '\\') {
    return false;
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
  if (part.empty()) return false;
  dir.clear();
  for (const std::string& component : parts) {
    if (component.empty()) return false;
    const std::string found = FindOnDisk(dir, component);
    if (found.empty()) return false;
    dir += found + "/";
  }
  name = part;
  return true;
}

template <class F>
auto Interruptible(F call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// --- process ----------------------------------------------------------------

void PosixVersion(uint8_t& major, uint8_t& minor) {
  major = 5;
  minor = 0;
}

bool PosixFloatingPointPresent() { return true; }

// Memory is virtual here; the string budget is the program's own limit.
uint32_t PosixMemoryAvailable() { return 0xFFFFFFFFu; }

void* PosixAllocate(std::size_t bytes) { return std::malloc(bytes); }

void PosixFree(void* block) { std::free(block); }

void PosixExit(uint8_t status) { _exit(status); }

// --- files ------------------------------------------------------------------

char PosixCurrentDrive() { return 'C'; }

// The working directory is the root of drive C:.
uint16_t PosixCurrentDirectory(char /*drive*/, std::string& path) {
  path.clear();
  return kDosOk;
}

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
enum class Kind : uint8_t { Unknown, Disk, Device };
struct Known {
  Kind kind = Kind::Unknown;
  bool positionKnown = false;
  off_t position = 0;
  bool sizeKnown = false;  // learnt from a cut; grown by writes
  off_t size = 0;
};
constexpr int kKnownHandles = 256;
Known Handles[kKnownHandles] = {};

Kind KindOf(const struct stat& info) {
  return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) ||
                 S_ISSOCK(info.st_mode)
             ? Kind::Device
             : Kind::Disk;
}

Known* Entry(int fd) {
  return fd >= 0 && fd < kKnownHandles ? &Handles[fd] : nullptr;
}

void Remember(int fd, Kind kind, bool atStart) {
  if (Known* entry = Entry(fd)) *entry = Known{kind, atStart, 0, false, 0};
}

void Forget(int fd) {
  if (Known* entry = Entry(fd)) *entry = Known{};
}

// Notes the position after a transfer of count bytes, or that it is lost.
void Moved(int fd, ssize_t count) {
  Known* entry = Entry(fd);
  if (entry == nullptr) return;
  if (count < 0) {
    entry->positionKnown = false;
    entry->sizeKnown = false;
  } else {
    entry->position += count;
    if (!entry->positionKnown) entry->sizeKnown = false;
    entry->size = std::max(entry->size, entry->position);
  }
}

Kind Recall(int fd) {
  const Known* entry = Entry(fd);
  if (entry != nullptr && entry->kind != Kind::Unknown) return entry->kind;
  struct stat info {};
  if (fstat(fd, &info) != 0) return Kind::Unknown;
  return KindOf(info);
}

// The position of a disk file's descriptor, asked of the system only when
// this layer does not know it.
off_t Position(int fd) {
  const Known* entry = Entry(fd);
  if (entry != nullptr && entry->positionKnown) return entry->position;
  return lseek(fd, 0, SEEK_CUR);
}

// Takes a newly opened descriptor as a handle. A directory is never opened
// as a file: DOS refuses it.
uint16_t TakeHandle(int fd, uint16_t& handle) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    LastExtendedError = kDosAccessDenied;
    return kDosAccessDenied;
  }
  Remember(fd, KindOf(info), true);
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

// Linux has no mandatory sharing modes: deny-none and the compatibility
// mode both open without locks.
uint16_t PosixOpen(const std::string& full, DosAccess access,
                   uint8_t /*sharing*/, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (!HostName(full, dir, name)) {
    LastExtendedError = kDosPathNotFound;
    return kDosPathNotFound;
  }
  const int flags = OpenFlags(access) | O_CLOEXEC | O_NOCTTY;
  int fd = Interruptible([&] { return open((dir + name).c_str(), flags); });
  if (fd < 0 && errno == ENOENT) {
    const std::string found = FindOnDisk(dir, name);
    if (!found.empty()) {
      fd = Interruptible([&] { return open((dir + found).c_str(), flags); });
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
  if (!HostName(full, dir, name)) {
    LastExtendedError = kDosPathNotFound;
    return kDosPathNotFound;
  }
  const std::string found =
      LastMissing == dir + name ? std::string() : FindOnDisk(dir, name);
  LastMissing.clear();
  const std::string path = dir + (found.empty() ? name : found);
  const int fd = Interruptible([&] {
    return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                0600);
  });
  if (fd < 0) return Fail(errno, Call::Create);
  // A create never opens a directory (that fails with EISDIR); what the
  // file is, is asked only when someone needs to know.
  Remember(fd, Kind::Unknown, true);
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

uint16_t PosixClose(uint16_t handle) {
  Forget(handle);
  // The descriptor is gone after close even when it reports EINTR.
  if (close(handle) != 0 && errno != EINTR) return Fail(errno, Call::Any);
  return kDosOk;
}

uint16_t PosixRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered) {
  delivered = 0;
  const ssize_t got = Interruptible([&] { return read(handle, bytes, count); });
  if (got < 0) return Fail(errno, Call::Any);
  Moved(handle, got);
  delivered = static_cast<uint16_t>(got);
  return kDosOk;
}

uint16_t PosixWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken) {
  taken = 0;
  if (count == 0) {
    if (Recall(handle) != Kind::Disk) return kDosOk;
    const off_t position = Position(handle);
    if (position < 0) return Fail(errno, Call::Write);
    if (Interruptible([&] { return ftruncate(handle, position); }) != 0) {
      return Fail(errno, Call::Write);
    }
    if (Known* entry = Entry(handle);
        entry != nullptr && entry->positionKnown) {
      entry->sizeKnown = true;
      entry->size = position;
    }
    return kDosOk;
  }
  while (taken < count) {
    const ssize_t put = Interruptible(
        [&] { return write(handle, bytes + taken, count - taken); });
    Moved(handle, put);
    if (put < 0) {
      const ErrnoRow& row = RowFor(errno, Call::Write);
      if (row.outcome == Outcome::ShortWrite) return kDosOk;
      return Fail(errno, Call::Write);
    }
    if (put == 0) return kDosOk;
    taken = static_cast<uint16_t>(taken + put);
  }
  return kDosOk;
}

uint16_t PosixSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position) {
  Known* entry = Entry(handle);
  if (entry != nullptr && entry->kind == Kind::Disk && entry->positionKnown) {
    if (origin == SeekOrigin::FromStart && entry->position == offset) {
      position = static_cast<uint32_t>(offset);
      return kDosOk;
    }
    // The end of a file this descriptor has cut and written is known.
    if (origin == SeekOrigin::FromEnd && offset == 0 && entry->sizeKnown &&
        entry->position == entry->size) {
      position = static_cast<uint32_t>(entry->size);
      return kDosOk;
    }
  }
  const off_t result = lseek(
      handle, offset, origin == SeekOrigin::FromEnd ? SEEK_END : SEEK_SET);
  if (result < 0) {
    Moved(handle, -1);
    if (errno == ESPIPE) {  // devices have no position; DOS reports 0
      position = 0;
      return kDosOk;
    }
    return Fail(errno, Call::Any);
  }
  if (entry != nullptr) {
    entry->positionKnown = true;
    entry->position = result;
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
    if (isatty(handle)) info |= kDevConsoleInput | kDevConsoleOutput;
  } else {
    info = 0x0002;  // a disk file on drive C:
  }
  return kDosOk;
}

uint16_t PosixExtendedError() { return LastExtendedError; }

// --- hardware failures, break, vectors, disk ---------------------------------

void PosixSetCriticalHandler(CriticalHandler handler) { Handler = handler; }

// POSIX checks for the break key only at the terminal, never per call, so
// there is no extended checking to read or switch.
bool PosixGetBreakChecking() { return false; }

// See PosixGetBreakChecking: nothing to switch.
void PosixSetBreakChecking(bool /*on*/) {}

// Arithmetic faults are signals here, and nothing in the program divides or
// overflows; there is no vector to take over.
void PosixInstallArithmeticVectors() {}

// See PosixInstallArithmeticVectors: nothing to put back.
void PosixRestoreArithmeticVectors() {}

void PosixDiskReset() { sync(); }

// --- console and keyboard -----------------------------------------------------

void WriteAll(int fd, const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = Interruptible([&] { return write(fd, bytes, count); });
    if (put <= 0) return;  // a refused or short write is ignored
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void PosixWriteStandardOutput(const uint8_t* bytes, std::size_t count) {
  WriteAll(STDOUT_FILENO, bytes, count);
}

// The terminal the keyboard is read from, or -1.
int KeyboardFd() {
  if (isatty(STDIN_FILENO)) return STDIN_FILENO;
  static const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return tty;
}

termios SavedTerminal{};
int SavedTerminalFd = -1;

void RestoreTerminalOnSignal(int number) {
  if (SavedTerminalFd >= 0) tcsetattr(SavedTerminalFd, TCSANOW, &SavedTerminal);
  std::signal(number, SIG_DFL);
  std::raise(number);
}

void PosixFlushKeyboard() {
  const int fd = KeyboardFd();
  if (fd >= 0) tcflush(fd, TCIFLUSH);
}

void PosixWaitKey() {
  const int fd = KeyboardFd();
  if (fd < 0 || tcgetattr(fd, &SavedTerminal) != 0) return;
  SavedTerminalFd = fd;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction restore {};
  restore.sa_handler = RestoreTerminalOnSignal;
  struct sigaction previous[4]{};
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &restore, &previous[i]);
  termios raw = SavedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  unsigned char key = 0;
  Interruptible([&] { return read(fd, &key, 1); });
  tcsetattr(fd, TCSANOW, &SavedTerminal);
  SavedTerminalFd = -1;
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
}

// --- display ------------------------------------------------------------------

struct Display {
  int fd = -1;
  uint8_t columns = 80;
  uint8_t lines = 25;
  int line = 0;  // where the terminal's cursor is; 0 = not known
  int column = 0;
};
Display Screen;

void OpenDisplay() {
  Screen.fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (Screen.fd < 0) return;
  winsize size{};
  if (ioctl(Screen.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    Screen.columns = static_cast<uint8_t>(std::min<int>(size.ws_col, 255));
    Screen.lines = static_cast<uint8_t>(std::min<int>(size.ws_row, 255));
  }
}

void Emit(const std::string& bytes) {
  if (Screen.fd >= 0) {
    WriteAll(Screen.fd, reinterpret_cast<const uint8_t*>(bytes.data()),
             bytes.size());
  }
}

std::string MoveTo(int line, int column) {
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", line, column);
  Screen.line = line;
  Screen.column = column;
  return sequence;
}

void PosixVideoMode(uint8_t& columns, uint8_t& lines) {
  columns = Screen.columns;
  lines = Screen.lines;
}

// The terminal is not asked where its cursor is: the run clears the screen
// before it prints, which puts the cursor at the top left.
void PosixGetCursor(uint8_t& line, uint8_t& column) {
  line = 1;
  column = 1;
}

void PosixSetCursor(uint8_t line, uint8_t column) {
  if (Screen.fd < 0 || (Screen.line == line && Screen.column == column)) return;
  Emit(MoveTo(line, column));
}

// Colours are left to the terminal: the console prints in its normal
// attribute, which is the terminal's default.
void PosixScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t /*attribute*/) {
  if (Screen.fd < 0) return;
  std::string bytes;
  if (count == 0) {
    if (top == 1 && bottom >= Screen.lines) {
      bytes = "\x1b[H\x1b[2J";
    } else {
      for (int line = top; line <= bottom; ++line) {
        bytes += MoveTo(line, 1) + "\x1b[2K";
      }
    }
  } else {
    char region[32];
    std::snprintf(region, sizeof region, "\x1b[%d;%dr", top, bottom);
    bytes = region + MoveTo(bottom, 1);
    for (int i = 0; i < count; ++i) bytes += "\033D";
    bytes += "\x1b[r";
  }
  Screen.line = 0;
  Screen.column = 0;
  Emit(bytes);
}

void PosixWriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t /*attribute*/) {
  if (Screen.fd < 0) return;
  std::string out;
  if (Screen.line != line || Screen.column != column)
    out = MoveTo(line, column);
  out.append(reinterpret_cast<const char*>(bytes), count);
  Emit(out);
  Screen.column = column + static_cast<int>(count);
  if (Screen.column > Screen.columns) Screen.line = Screen.column = 0;
}

// Standard handles closed at start are opened on the null device, so that a
// file the run opens can never take their numbers. What each one is, is
// kept for the console's question about it.
void KeepStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 && errno == EBADF) {
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
      if (fstat(fd, &info) != 0) continue;
    }
    Remember(fd, KindOf(info), false);
  }
}

}  // namespace

void InstallPosixDos() {
  KeepStandardHandles();
  // A file-size limit must show as a full disk, and a closed pipe on
  // standard output must not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  OpenDisplay();
  Dos = DosServices{
      PosixVersion,
      PosixFloatingPointPresent,
      PosixMemoryAvailable,
      PosixAllocate,
      PosixFree,
      PosixExit,
      PosixCurrentDrive,
      PosixCurrentDirectory,
      PosixOpen,
      PosixCreate,
      PosixClose,
      PosixRead,
      PosixWrite,
      PosixSeek,
      PosixDeviceInformation,
      PosixExtendedError,
      PosixSetCriticalHandler,
      PosixGetBreakChecking,
      PosixSetBreakChecking,
      PosixInstallArithmeticVectors,
      PosixRestoreArithmeticVectors,
      PosixDiskReset,
      PosixWriteStandardOutput,
      PosixFlushKeyboard,
      PosixWaitKey,
      PosixVideoMode,
      PosixGetCursor,
      PosixSetCursor,
      PosixScrollUp,
      PosixWriteCells,
  };
}

}  // namespace velta
