// Start-up, the end hooks, the end of the process, refused calls and
// hardware failures.
#include "runtime/process.h"

#include <chrono>
#include <thread>
#include <utility>

#include "runtime/console.h"
#include "text/text.h"

namespace velta {

uint8_t DosMajor = 0;
uint8_t DosMinor = 0;

namespace {

constexpr int kMaxEndHooks = 4;
constexpr std::chrono::milliseconds kPromptPause{20};

EndHook EndHooks[kMaxEndHooks];
int EndHookCount = 0;

// What start-up changed and the end of the process puts back.
struct StartUpRecord {
  bool BreakChecked = false;
  bool BreakFound = false;
  bool HandlersInstalled = false;
};
StartUpRecord StartUpDone;

HardwareFailure PendingHardware{};
// The failure of an end hook, told after the run's; none while its line is
// empty.
struct EndFailure {
  uint8_t Status = 0;
  std::string Line;
};
EndFailure EndHookFailed;
bool ResettingDisk = false;
// Where the run stands with its lock.
enum class LockState : uint8_t { NotAsked, Taken, Refused };
LockState LockOutcome = LockState::NotAsked;

void Prompt() {
  WriteRaw("\r\n" + CatalogueText(kKeyPrompt));
  std::this_thread::sleep_for(kPromptPause);
  Dos.FlushKeyboard();
  Dos.WaitKey();
  WriteRaw("\r\n");
}

void PutBackStartUpChanges() {
  if (StartUpDone.BreakChecked) Dos.SetBreakChecking(StartUpDone.BreakFound);
  if (StartUpDone.HandlersInstalled) {
    Dos.RestoreArithmeticVectors();
    Dos.SetCriticalHandler(nullptr);
  }
  StartUpDone = StartUpRecord{};
}

[[noreturn]] void StartUpReport(uint16_t number) {
  Err.CurrentError = number;
  WriteRaw("\r\n" + CatalogueText(number) + "\r\n");
  EndProcess();
}

}  // namespace

bool DosIsVersion3() { return DosMajor >= 3; }

void AddEndHook(EndHook hook) {
  if (EndHookCount < kMaxEndHooks) EndHooks[EndHookCount++] = hook;
}

void FailTheEnd(uint8_t status, std::string line) {
  EndHookFailed = EndFailure{status, std::move(line)};
}

void EndRun() {
  Err.CurrentError = 0;
  EndProcess();
}

void EndProcess() {
  Err.InTrap = true;
  for (int i = 0; i < EndHookCount; ++i) EndHooks[i]();
  // Every file is closed: the next run in the directory may start, even
  // while this one waits for a key.
  Dos.UnlockRun();
  if (Err.CurrentError != 0 &&
      ClassOf(Err.CurrentError) != FailureClass::StartUp && !OutputRedirected &&
      !InputRedirected) {
    Prompt();
  }
  // A failed run says so to its caller: on standard error, after everything
  // the console shows, and in the exit status.
  uint8_t status = RunExitStatus();
  if (status != 0) Dos.WriteErrorLine(DiagnosticLine());
  if (!EndHookFailed.Line.empty()) {
    Dos.WriteErrorLine(EndHookFailed.Line);
    status = EndHookFailed.Status;
  }
  // Handlers installed before a start-up failure are removed as well: the
  // process is gone afterwards, and nothing may point into it.
  PutBackStartUpChanges();
  DosExit(status);
}

void ResetFailureState() {
  ResetErrorState();
  EndHookCount = 0;
  EndHookFailed = EndFailure{};
  StartUpDone = StartUpRecord{};
  PendingHardware = HardwareFailure{};
  ResettingDisk = false;
  LockOutcome = LockState::NotAsked;
}

void StartUp(void (*registerEndHooks)()) {
  ResetFailureState();
  Dos.Version(DosMajor, DosMinor);
  if (DosMajor < 2) DosExit(0);
  if (!Dos.FloatingPointPresent()) LowLevelReport(kFloatingPointNotLoaded);
  if (registerEndHooks != nullptr) registerEndHooks();
  if (DosMajor == 2 && DosMinor < 10) StartUpReport(kRequiresDos210);
  Dos.InstallArithmeticVectors();
  Dos.SetCriticalHandler(OnHardwareFailure);
  StartUpDone.HandlersInstalled = true;
  ConsoleSetUpDisplay();
  if (!SetUpStringSpace(Dos.MemoryAvailable())) {
    StartUpReport(kStartUpOutOfMemory);
  }
  ConsoleTestRedirection();
  StartUpDone.BreakFound = Dos.GetBreakChecking();
  StartUpDone.BreakChecked = true;
  Dos.SetBreakChecking(false);
  ResetErrorState();
}

ErrorCode RefusalCode(bool characterDevice, uint16_t extended) {
  if (characterDevice) return ErrorCode::DeviceIoError;
  if (!DosIsVersion3()) return ErrorCode::PathFileAccessError;
  if (extended == kExtDiskFull) return ErrorCode::DiskFull;
  return (extended == kExtSharingViolation || extended == kExtLockViolation)
             ? ErrorCode::PermissionDenied
             : ErrorCode::PathFileAccessError;
}

namespace {

enum class Target : uint8_t { Any, Disk, Other };
constexpr int kAnyCritical = -1;

struct HardwareRow {
  bool SharingOrLock;  // matches on the extended error alone
  int Critical;
  Target Applies;
  ErrorCode Code;
};

constexpr HardwareRow kHardwareTable[] = {
    {true, kAnyCritical, Target::Any, ErrorCode::PermissionDenied},
    {false, kCritWriteProtect, Target::Any, ErrorCode::PermissionDenied},
    {false, kCritBadUnit, Target::Any, ErrorCode::DeviceUnavailable},
    {false, kCritOutOfPaper, Target::Any, ErrorCode::OutOfPaper},
    {false, kCritWriteFault, Target::Any, ErrorCode::DeviceFault},
    {false, kCritNotReady, Target::Disk, ErrorCode::DiskNotReady},
    {false, kCritUnknownMedium, Target::Disk, ErrorCode::DiskMediaError},
    {false, kAnyCritical, Target::Disk, ErrorCode::DeviceIoError},
    {false, kCritNotReady, Target::Other, ErrorCode::DeviceTimeout},
    {false, kAnyCritical, Target::Other, ErrorCode::DeviceIoError},
};

constexpr uint16_t kDeviceAttributeBit7 = 0x0080;

}  // namespace

ErrorCode HardwareFailureCode(const HardwareFailure& failure, bool dos3) {
  const bool disk =
      failure.Disk || (failure.DeviceAttribute & kDeviceAttributeBit7) != 0;
  uint16_t extended = 0;
  if (dos3) extended = Dos.ExtendedError();
  for (const HardwareRow& row : kHardwareTable) {
    if (row.SharingOrLock) {
      if (dos3 &&
          (extended == kExtSharingViolation || extended == kExtLockViolation)) {
        return row.Code;
      }
      continue;
    }
    if (row.Critical != kAnyCritical && row.Critical != failure.Critical) {
      continue;
    }
    if (row.Applies == Target::Disk && !disk) continue;
    if (row.Applies == Target::Other && disk) continue;
    return row.Code;
  }
  return ErrorCode::DeviceIoError;
}

void OnHardwareFailure(const HardwareFailure& failure) {
  // A failure while the disk buffers are reset for a write-protected disk
  // is ignored; the first failure stands.
  if (ResettingDisk) return;
  PendingHardware = failure;
}

void LockTheRun() {
  const DosAnswer locked = Answer(Dos.LockRun(SayOnConsole));
  LockOutcome = locked.Error == kDosOk ? LockState::Taken : LockState::Refused;
  if (locked.Error == kDosOk) return;
  // Another process that holds the lock past the wait is named as such.
  FailureCause cause{"", DosIsVersion3() && locked.Extended == kExtLockViolation
                             ? locked.Reason
                             : "the working directory cannot be locked"};
  RaiseCallFailure(locked, RefusalCode(false, locked.Extended),
                   at::ConversionRun, std::move(cause));
}

bool LockForTheEnd() {
  if (LockOutcome == LockState::NotAsked) {
    LockOutcome = Dos.LockRun(SayOnConsole) == kDosOk ? LockState::Taken
                                                      : LockState::Refused;
  }
  return LockOutcome == LockState::Taken;
}

void RaiseHardwareFailure(Location where, FailureCause cause) {
  const HardwareFailure failure = PendingHardware;
  const ErrorCode code = HardwareFailureCode(failure, DosIsVersion3());
  if (failure.Critical == kCritWriteProtect) {
    ResettingDisk = true;
    Dos.DiskReset();
    ResettingDisk = false;
  }
  RaiseError(code, where, std::move(cause));
}

void RaiseCallFailure(const DosAnswer& answer, ErrorCode code, Location where,
                      FailureCause cause) {
  if (answer.Error == kDosCriticalFail) {
    RaiseHardwareFailure(where, std::move(cause));
  }
  RaiseError(code, where, std::move(cause));
}

}  // namespace velta
