// The run's lock on Windows, and the console events held while it is had.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace velta::win32 {

namespace {

HANDLE HeldLockMutex = nullptr;

// Set from the lock to its release, while the run works on its files.
std::atomic<bool> InFilePhases{false};
// A Ctrl+C or Ctrl+Break that came while the run worked on its files.
std::atomic<bool> InterruptHeld{false};

// The process's answer to Ctrl+C, Ctrl+Break, the console's closing and the
// user's logoff, from start-up on: the process ends with the status Windows
// gives a process that Ctrl+C ended, never 0 (Wine's own handler ends it
// with 0). Ctrl+C and Ctrl+Break that come while the run works on its files
// are held until they are done; at a closing or logoff the handler waits
// until they are done (a few milliseconds; the system allows five seconds).
// Before the lock is had, during the wait for it too, no file is touched:
// the process ends at once.
BOOL WINAPI FinishFilesFirst(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (!InFilePhases.load()) Sys.ExitProcess(STATUS_CONTROL_C_EXIT);
    InterruptHeld = true;
    return TRUE;
  }
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT) return FALSE;
  constexpr int kMostWaits = 400;
  for (int i = 0; i < kMostWaits && InFilePhases.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Sys.ExitProcess(STATUS_CONTROL_C_EXIT);
  return FALSE;
}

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

// What a wait for the lock came to.
enum class Waited : uint8_t { Taken, TimedOut, Failed };

// Waits for the mutex, kLockWaitSeconds at most, and keeps it as the run's
// lock; after kLockNoticeSeconds the run says through `say` that it waits.
// An abandoned lock (its run was killed) is taken over as it stands.
Waited WaitForLock(HANDLE mutex, SayLine say) {
  DWORD waited = Sys.WaitForSingleObject(mutex, kLockNoticeSeconds * 1000);
  if (waited == WAIT_TIMEOUT) {
    say(host::kLockWaitNotice);
    waited = Sys.WaitForSingleObject(
        mutex, (kLockWaitSeconds - kLockNoticeSeconds) * 1000);
  }
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    HeldLockMutex = mutex;
    return Waited::Taken;
  }
  Sys.CloseHandle(mutex);
  return waited == WAIT_TIMEOUT ? Waited::TimedOut : Waited::Failed;
}

// The mutex of the lock in the namespace: made, or, where another account
// made it and this one may not, opened for waiting on; nullptr when it can
// be neither.
HANDLE LockMutex(const std::wstring& name) {
  const HANDLE made = Sys.CreateMutexW(nullptr, FALSE, name.c_str());
  if (made != nullptr) return made;
  return Sys.OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
}

// A run holds the lock of its working directory from before its first file
// to its end, so that a second run there waits until the first has ended,
// for kLockWaitSeconds at most: a node script must not hang for ever behind
// another process. The lock is a named mutex, visible to every session
// where the system allows it, else to this session's. Where no lock can be
// had, the run goes on without one and says so through `say`; a lock
// held past the wait fails the run.
uint16_t TakeLock(SayLine say) {
  if (HeldLockMutex != nullptr) return kDosOk;
  const std::wstring name = LockName();
  if (!name.empty()) {
    for (const wchar_t* nameSpace : {L"Global\\", L"Local\\"}) {
      const HANDLE mutex = LockMutex(std::wstring(nameSpace) + name);
      if (mutex == nullptr) continue;
      const Waited waited = WaitForLock(mutex, say);
      if (waited == Waited::Taken) return kDosOk;
      if (waited == Waited::TimedOut) return host::RefuseLockHeld();
      break;
    }
  }
  say("velta: the working directory cannot be locked; this run goes on "
      "without the lock");
  return kDosOk;
}

}  // namespace

// Takes the run's lock; from then until it is let go, Ctrl+C is held and a
// console close or logoff waits for the run's files.
uint16_t Win32LockRun(SayLine say) {
  const uint16_t error = TakeLock(say);
  InFilePhases = true;
  return error;
}

// Lets go of the lock, if the run holds it, and of a console close or
// logoff that waited for the run's files; ends the process when a Ctrl+C
// or Ctrl+Break came meanwhile.
void Win32UnlockRun() {
  if (HeldLockMutex != nullptr) {
    Sys.ReleaseMutex(HeldLockMutex);
    Sys.CloseHandle(HeldLockMutex);
    HeldLockMutex = nullptr;
  }
  InFilePhases = false;
  // The files are done: a held Ctrl+C ends the process now, with the status
  // Windows gives a process that Ctrl+C ended, never 0.
  if (InterruptHeld.exchange(false)) Sys.ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Makes FinishFilesFirst the process's answer to Ctrl+C, Ctrl+Break, the
// console's closing and the user's logoff, once however often it is called.
void AnswerConsoleEvents() {
  Sys.SetConsoleCtrlHandler(FinishFilesFirst, FALSE);
  Sys.SetConsoleCtrlHandler(FinishFilesFirst, TRUE);
}

}  // namespace velta::win32
