// Start-up, the end hooks, the end of the process, refused calls and
// hardware failures.
#include "runtime/process.h"

#include <chrono>
#include <thread>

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
  bool breakChecked = false;
  bool breakFound = false;
  bool handlersInstalled = false;
};
StartUpRecord StartUpDone;

HardwareFailure PendingHardware{};
bool ResettingDisk = false;

void Prompt() {
  WriteRaw("\r\n" + CatalogueText(kKeyPrompt));
  std::this_thread::sleep_for(kPromptPause);
  DosFlushKeyboard();
  DosWaitKey();
  WriteRaw("\r\n");
}

void PutBackStartUpChanges() {
  if (StartUpDone.breakChecked) DosSetBreakChecking(StartUpDone.breakFound);
  if (StartUpDone.handlersInstalled) {
    DosRestoreArithmeticVectors();
    DosSetCriticalHandler(nullptr);
  }
  StartUpDone = StartUpRecord{};
}

[[noreturn]] void StartUpReport(uint16_t number) {
  CurrentError = number;
  WriteRaw("\r\n" + CatalogueText(number) + "\r\n");
  EndProcess();
}

}  // namespace

bool DosIsVersion3() { return DosMajor >= 3; }

void AddEndHook(EndHook hook) {
  if (EndHookCount < kMaxEndHooks) EndHooks[EndHookCount++] = hook;
}

void EndRun() {
  CurrentError = 0;
  EndProcess();
}

void EndProcess() {
  InTrap = true;
  for (int i = 0; i < EndHookCount; ++i) EndHooks[i]();
  if (CurrentError != 0 && ClassOf(CurrentError) != FailureClass::StartUp &&
      !OutputRedirected && !InputRedirected) {
    Prompt();
  }
  // Handlers installed before a start-up failure are removed as well: the
  // process is gone afterwards, and nothing may point into it.
  PutBackStartUpChanges();
  DosExit(0);
}

void ResetFailureState() {
  ResetErrorState();
  EndHookCount = 0;
  StartUpDone = StartUpRecord{};
  PendingHardware = HardwareFailure{};
  ResettingDisk = false;
}

void StartUp(void (*registerEndHooks)()) {
  ResetFailureState();
  DosVersion(DosMajor, DosMinor);
  if (DosMajor < 2) DosExit(0);
  if (!DosFloatingPointPresent()) LowLevelReport(kFloatingPointNotLoaded);
  if (registerEndHooks != nullptr) registerEndHooks();
  if (DosMajor == 2 && DosMinor < 10) StartUpReport(kRequiresDos210);
  DosInstallArithmeticVectors();
  DosSetCriticalHandler(OnHardwareFailure);
  StartUpDone.handlersInstalled = true;
  ConsoleSetUpDisplay();
  if (!SetUpStringSpace(DosMemoryAvailable())) {
    StartUpReport(kStartUpOutOfMemory);
  }
  ConsoleTestRedirection();
  StartUpDone.breakFound = DosGetBreakChecking();
  StartUpDone.breakChecked = true;
  DosSetBreakChecking(false);
  ResetErrorState();
}

ErrorCode RefusalCode(bool characterDevice) {
  if (characterDevice) return ErrorCode::DeviceIoError;
  if (!DosIsVersion3()) return ErrorCode::PathFileAccessError;
  const uint16_t extended = DosExtendedError();
  return (extended == kExtSharingViolation || extended == kExtLockViolation)
             ? ErrorCode::PermissionDenied
             : ErrorCode::PathFileAccessError;
}

namespace {

enum class Target : uint8_t { Any, Disk, Other };
constexpr int kAnyCritical = -1;

struct HardwareRow {
  bool sharingOrLock;  // matches on the extended error alone
  int critical;
  Target target;
  ErrorCode code;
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
      failure.disk || (failure.deviceAttribute & kDeviceAttributeBit7) != 0;
  uint16_t extended = 0;
  if (dos3) extended = DosExtendedError();
  for (const HardwareRow& row : kHardwareTable) {
    if (row.sharingOrLock) {
      if (dos3 &&
          (extended == kExtSharingViolation || extended == kExtLockViolation)) {
        return row.code;
      }
      continue;
    }
    if (row.critical != kAnyCritical && row.critical != failure.critical) {
      continue;
    }
    if (row.target == Target::Disk && !disk) continue;
    if (row.target == Target::Other && disk) continue;
    return row.code;
  }
  return ErrorCode::DeviceIoError;
}

void OnHardwareFailure(const HardwareFailure& failure) {
  // A failure while the disk buffers are reset for a write-protected disk
  // is ignored; the first failure stands.
  if (ResettingDisk) return;
  PendingHardware = failure;
}

void RaiseHardwareFailure(Location where) {
  const HardwareFailure failure = PendingHardware;
  const ErrorCode code = HardwareFailureCode(failure, DosIsVersion3());
  if (failure.critical == kCritWriteProtect) {
    ResettingDisk = true;
    DosDiskReset();
    ResettingDisk = false;
  }
  RaiseError(code, where);
}

}  // namespace velta
