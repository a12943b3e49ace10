// The process services on Windows, the run-wide lock, and the filling of
// the table.
#include <cstdio>
#include <cstdlib>

#include "platform/win32/win32.h"
#include "platform/win32/win32_dos.h"

namespace velta {

namespace win32 {

namespace {

HANDLE RunLock = nullptr;

// The name of the lock of the working directory, without its namespace:
// the volume and the file index of the directory, so that every name of
// one directory gives one lock. Empty when the directory cannot tell them.
std::wstring LockName() {
  const HANDLE directory = Sys.CreateFileW(
      L".", FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = Sys.GetFileInformationByHandle(directory, &info);
  Sys.CloseHandle(directory);
  if (!known) return {};
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0],
                L"velta-run-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  return name;
}

// Waits for the mutex and keeps it as the run's lock; false when the wait
// fails. An abandoned lock (its run was killed) is taken over as it stands.
bool TakeLock(HANDLE mutex) {
  const DWORD waited = Sys.WaitForSingleObject(mutex, INFINITE);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    RunLock = mutex;
    return true;
  }
  Sys.CloseHandle(mutex);
  return false;
}

// The mutex of the lock in the namespace: made, or, where another account
// made it and this one may not, opened for waiting on; nullptr when it can
// be neither.
HANDLE LockMutex(const std::wstring& name) {
  const HANDLE made = Sys.CreateMutexW(nullptr, FALSE, name.c_str());
  if (made != nullptr) return made;
  return Sys.OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
}

}  // namespace

// A run holds the lock of its working directory from before its first file
// to its end, so that a second run there waits until the first has ended.
// The lock is a named mutex, visible to every session where the system
// allows it, else to this session's. Where no lock can be had, the run goes
// on without one and says so on standard error.
uint16_t Win32LockRun() {
  if (RunLock != nullptr) return kDosOk;
  const std::wstring name = LockName();
  if (!name.empty()) {
    for (const wchar_t* nameSpace : {L"Global\\", L"Local\\"}) {
      const HANDLE mutex = LockMutex(std::wstring(nameSpace) + name);
      if (mutex == nullptr) continue;
      if (TakeLock(mutex)) return kDosOk;
      break;
    }
  }
  Win32WriteErrorLine(
      "velta: the working directory cannot be locked; this run goes on "
      "without the lock");
  return kDosOk;
}

// Lets go of the lock, if the run holds it.
void Win32UnlockRun() {
  if (RunLock == nullptr) return;
  Sys.ReleaseMutex(RunLock);
  Sys.CloseHandle(RunLock);
  RunLock = nullptr;
}

}  // namespace win32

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
  KeepStandardHandles();
  OpenDisplay();
  Dos = DosServices{
      .Version = host::Version,
      .FloatingPointPresent = host::FloatingPointPresent,
      .MemoryAvailable = host::MemoryAvailable,
      .Allocate = host::Allocate,
      .Free = host::Free,
      .Exit = Win32Exit,
      .CurrentDrive = Win32CurrentDrive,
      .CurrentDirectory = Win32CurrentDirectory,
      .Open = Win32Open,
      .Create = Win32Create,
      .Close = Win32Close,
      .Read = Win32Read,
      .Write = Win32Write,
      .Seek = Win32Seek,
      .DeviceInformation = Win32DeviceInformation,
      .ExtendedError = Win32ExtendedError,
      .SetCriticalHandler = Win32SetCriticalHandler,
      .GetBreakChecking = host::GetBreakChecking,
      .SetBreakChecking = host::SetBreakChecking,
      .InstallArithmeticVectors = host::InstallArithmeticVectors,
      .RestoreArithmeticVectors = host::RestoreArithmeticVectors,
      .DiskReset = Win32DiskReset,
      .WriteStandardOutput = Win32WriteStandardOutput,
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
      .OwnFile = Win32OwnFile,
  };
}

void InstallHostDos() { InstallWin32Dos(); }

}  // namespace velta
