// The process services on Windows, and the filling of the table.
#include <cstdlib>

#include "platform/win32/win32.h"
#include "platform/win32/win32_dos.h"

namespace velta {

namespace {

using namespace win32;

// Ends the process with the status once the run's lock is let go.
void Win32Exit(uint8_t status) {
  Win32UnlockRun();
  Sys.ExitProcess(status);
}

// Windows has no flush of every disk; each open file is flushed instead.
void Win32DiskReset() { FlushAll(); }

}  // namespace

void InstallWin32Dos() {
  // Ctrl+C and the console's closing are the process's own to answer from
  // its start, before the lock is asked for.
  AnswerConsoleEvents();
  KeepStandardHandles();
  OpenDisplay();
  Dos = DosServices{
      .Version = host::Version,
      .FloatingPointPresent = host::FloatingPointPresent,
      .MemoryAvailable = host::MemoryAvailable,
      .Allocate = host::Allocate,
      .Free = host::Free,
      .Exit = Win32Exit,
      .CurrentDrive = host::CurrentDrive,
      .CurrentDirectory = host::CurrentDirectory,
      .Open = Win32Open,
      .Create = Win32Create,
      .Close = Win32Close,
      .Read = Win32Read,
      .Write = Win32Write,
      .Seek = Win32Seek,
      .DeviceInformation = Win32DeviceInformation,
      .ExtendedError = host::ExtendedError,
      .SetCriticalHandler = Win32SetCriticalHandler,
      .GetBreakChecking = host::GetBreakChecking,
      .SetBreakChecking = host::SetBreakChecking,
      .InstallArithmeticVectors = host::InstallArithmeticVectors,
      .RestoreArithmeticVectors = host::RestoreArithmeticVectors,
      .DiskReset = Win32DiskReset,
      .WriteStandardOutput = Win32WriteStandardOutput,
      .StandardOutputClosed = Win32StandardOutputClosed,
      .FlushKeyboard = Win32FlushKeyboard,
      .WaitKey = Win32WaitKey,
      .VideoMode = Win32VideoMode,
      .GetCursor = Win32GetCursor,
      .SetCursor = Win32SetCursor,
      .ScrollUp = Win32ScrollUp,
      .WriteCells = Win32WriteCells,
      .HostErrorText = Win32HostErrorText,
      .NameOnDisk = Win32NameOnDisk,
      .WriteErrorLine = Win32WriteErrorLine,
      .LockRun = Win32LockRun,
      .UnlockRun = Win32UnlockRun,
      .OwnFile = host::OwnFile,
      .RemoveAndRecreate = Win32RemoveAndRecreate,
      .LastCaseVariants = Win32LastCaseVariants,
      .ClearCaseVariants = Win32ClearCaseVariants,
  };
}

void InstallHostDos() { InstallWin32Dos(); }

}  // namespace velta
