// The process services on POSIX, and the filling of the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/posix/posix.h"
#include "platform/posix/posix_dos.h"
#include "platform/posix/system_calls.h"

namespace velta {

namespace {

using namespace posix;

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

void PosixDiskReset() { SysSync(); }

// Standard handles closed at start are opened on the null device, so that a
// file the run opens can never take their numbers. What each one is, is
// kept for the console's question about it.
void KeepStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (Interruptible([&] { return SysFstat(fd, &info); }) != 0 &&
        errno == EBADF) {
      const int null = SysOpen("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        SysDup2(null, fd);
        SysClose(null);
      }
      if (Interruptible([&] { return SysFstat(fd, &info); }) != 0) continue;
    }
    Remember(fd, KindOf(info), false);
  }
}

}  // namespace

void InstallPosixDos() {
  PosixUnlockRun();  // a fresh table holds no lock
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
      PosixHostErrorText,
      PosixNameOnDisk,
      PosixWriteErrorLine,
      PosixLockRun,
      PosixUnlockRun,
      PosixOwnFile,
  };
}

void InstallHostDos() { InstallPosixDos(); }

}  // namespace velta
