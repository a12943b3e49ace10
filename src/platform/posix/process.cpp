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

// Ends the process at once with the status; the end hooks have run.
void PosixExit(uint8_t status) { _exit(status); }

// Writes all buffered disk data out.
void PosixDiskReset() { Sys.Sync(); }

// Standard handles closed at start are opened on the null device, so that a
// file the run opens can never take their numbers. What each one is, is
// kept for the console's question about it.
void KeepStandardHandles() {
  StandardOutputWasClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (Interruptible([&] { return Sys.Fstat(fd, &info); }) != 0 &&
        errno == EBADF) {
      if (fd == STDOUT_FILENO) StandardOutputWasClosed = true;
      const int null = Sys.Open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        Sys.Dup2(null, fd);
        Sys.Close(null);
      }
      if (Interruptible([&] { return Sys.Fstat(fd, &info); }) != 0) continue;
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
      .Version = host::Version,
      .FloatingPointPresent = host::FloatingPointPresent,
      .MemoryAvailable = host::MemoryAvailable,
      .Allocate = host::Allocate,
      .Free = host::Free,
      .Exit = PosixExit,
      .CurrentDrive = host::CurrentDrive,
      .CurrentDirectory = host::CurrentDirectory,
      .Open = PosixOpen,
      .Create = PosixCreate,
      .Close = PosixClose,
      .Read = PosixRead,
      .Write = PosixWrite,
      .Seek = PosixSeek,
      .DeviceInformation = PosixDeviceInformation,
      .ExtendedError = host::ExtendedError,
      .SetCriticalHandler = PosixSetCriticalHandler,
      .GetBreakChecking = host::GetBreakChecking,
      .SetBreakChecking = host::SetBreakChecking,
      .InstallArithmeticVectors = host::InstallArithmeticVectors,
      .RestoreArithmeticVectors = host::RestoreArithmeticVectors,
      .DiskReset = PosixDiskReset,
      .WriteStandardOutput = PosixWriteStandardOutput,
      .StandardOutputClosed = PosixStandardOutputClosed,
      .FlushKeyboard = PosixFlushKeyboard,
      .WaitKey = PosixWaitKey,
      .VideoMode = PosixVideoMode,
      .GetCursor = PosixGetCursor,
      .SetCursor = PosixSetCursor,
      .ScrollUp = PosixScrollUp,
      .WriteCells = PosixWriteCells,
      .HostErrorText = PosixHostErrorText,
      .NameOnDisk = PosixNameOnDisk,
      .WriteErrorLine = PosixWriteErrorLine,
      .LockRun = PosixLockRun,
      .UnlockRun = PosixUnlockRun,
      .OwnFile = host::OwnFile,
      .RemoveAndRecreate = PosixRemoveAndRecreate,
      .LastCaseVariants = PosixLastCaseVariants,
      .ClearCaseVariants = PosixClearCaseVariants,
  };
}

void InstallHostDos() { InstallPosixDos(); }

}  // namespace velta
