// The trap, the fatal report, the end of the process and start-up.
#include "failures/failures.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "console/console.h"
#include "failures/string_space.h"

namespace velta {

// Carries a failure from where it is raised to a trap or to a printed report and exit. RaiseError
// records the number and place, then throws TrapJump or goes through FatalReport to EndProcess,
// which runs the hooks, prompts and puts back what start-up changed. Hardware failures take two
// steps: OnHardwareFailure records them, and RaiseHardwareFailure later turns the record into a
// code. StartUp comes first, since it clears this shared state and installs the handlers.
uint16_t CurrentError = 0;
// RaiseError only tests this for null; it throws and does not call the target.
TrapTargetFn TrapTarget = nullptr;
// While this is set, a further failure is fatal instead of being thrown again.
bool InTrap = false;
Location FailureLocation{0, 0};
uint8_t DosMajor = 0;
uint8_t DosMinor = 0;

namespace {

constexpr int kMaxEndHooks = 4;
constexpr const char kModuleName[] = "VELTA   ";  // filled to eight bytes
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

void WriteRaw(const std::string& bytes) {
  DosWriteStandardOutput(reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
}

std::string Hex4(uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value);
  return digits;
}

void Prompt() {
  WriteRaw("\r\n" + CatalogueText(kKeyPrompt));
  std::this_thread::sleep_for(kPromptPause);
  // Keys pressed before the prompt are thrown away, so they cannot answer it.
  DosFlushKeyboard();
  DosWaitKey();
  WriteRaw("\r\n");
}

// Undoes only the steps StartUp reached, and clears the record so that a second call changes
// nothing.
void PutBackStartUpChanges() {
  if (StartUpDone.breakChecked) DosSetBreakChecking(StartUpDone.breakFound);
  if (StartUpDone.handlersInstalled) {
    DosRestoreArithmeticVectors();
    DosSetCriticalHandler(nullptr);
  }
  StartUpDone = StartUpRecord{};
}

[[noreturn]] void StartUpReport(uint16_t number) {
  // EndProcess sees a start-up number here and leaves out the key prompt.
  CurrentError = number;
  WriteRaw("\r\n" + CatalogueText(number) + "\r\n");
  EndProcess();
}

[[noreturn]] void LowLevelReport(uint16_t number) {
  WriteRaw(CatalogueText(kKeyRunTimeError) + CatalogueText(number));
  // Leaves at once, without end hooks, prompt or restoring.
  DosExit(255);
}

}  // namespace

bool DosIsVersion3() { return DosMajor >= 3; }

void ArmTrap(TrapTargetFn target) { TrapTarget = target; }

void RaiseError(uint16_t number, Location where) {
  CurrentError = number;
  FailureLocation = where;
  if (ClassOf(number) == FailureClass::ErrorCode && TrapTarget != nullptr &&
      !InTrap) {
    // Set before the throw, so that a failure during trap handling reaches the fatal report.
    InTrap = true;
    throw TrapJump{};
  }
  if (ClassOf(number) == FailureClass::LowLevel) LowLevelReport(number);
  FatalReport();
}

std::string FatalReportBytes(uint16_t number, Location where) {
  std::string bytes = "\r\n" + CatalogueText(KeyOf(number));
  // From 0x9800 the text stands alone, and from 0x9400 the line part is left out. Number 62 at
  // ReadBytes has both parts and ends in "1180:0040".
  if (number < kRequiresDos210) {
    if (number < kNoLineNumber) {
      // The program carries no line numbers, so the line part never has one.
      bytes += CatalogueText(kKeyIn) + CatalogueText(kKeyLine) +
               CatalogueText(kNoLineNumber);
    }
    bytes += CatalogueText(kKeyModule) + kModuleName +
             CatalogueText(kKeyAtAddress) + Hex4(where.segment) + ":" +
             Hex4(where.offset);
  }
  return bytes + "\r\n";
}

void FatalReport() {
  WriteRaw(FatalReportBytes(CurrentError, FailureLocation));
  EndProcess();
}

void AddEndHook(EndHook hook) {
  // With four hooks held, a further one is not added.
  if (EndHookCount < kMaxEndHooks) EndHooks[EndHookCount++] = hook;
}

void EndRun() {
  // With 0 here, EndProcess does not prompt.
  CurrentError = 0;
  EndProcess();
}

void EndProcess() {
  // Keeps a failure raised inside a hook from being thrown to the trap.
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
  CurrentError = 0;
  TrapTarget = nullptr;
  InTrap = false;
  FailureLocation = Location{0, 0};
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
  // Must follow the reset, which empties the hook list, and precede the version check, whose
  // failure runs the hooks.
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
  // The user's setting is read before it is switched off, so that the end can restore it.
  StartUpDone.breakFound = DosGetBreakChecking();
  StartUpDone.breakChecked = true;
  DosSetBreakChecking(false);
  CurrentError = 0;
  TrapTarget = nullptr;
  InTrap = false;
}

uint8_t RefusalCode(bool characterDevice) {
  if (characterDevice) return 57;
  // The extended error exists only from DOS 3 on; earlier versions cannot tell a sharing refusal
  // apart.
  if (!DosIsVersion3()) return 75;
  const uint16_t extended = DosExtendedError();
  return (extended == kExtSharingViolation || extended == kExtLockViolation)
             ? 70
             : 75;
}

namespace {

enum class Target : uint8_t { Any, Disk, Other };
constexpr int kAnyCritical = -1;

struct HardwareRow {
  bool sharingOrLock;  // matches on the extended error alone
  int critical;
  Target target;
  uint8_t code;
};

// The first matching row wins, so the kAnyCritical rows must follow the specific ones of their
// target. kCritNotReady gives 71 on a disk but 24 elsewhere.
constexpr HardwareRow kHardwareTable[] = {
    {true, kAnyCritical, Target::Any, 70},
    {false, kCritWriteProtect, Target::Any, 70},
    {false, kCritBadUnit, Target::Any, 68},
    {false, kCritOutOfPaper, Target::Any, 27},
    {false, kCritWriteFault, Target::Any, 25},
    {false, kCritNotReady, Target::Disk, 71},
    {false, kCritUnknownMedium, Target::Disk, 72},
    {false, kAnyCritical, Target::Disk, 57},
    {false, kCritNotReady, Target::Other, 24},
    {false, kAnyCritical, Target::Other, 57},
};

constexpr uint16_t kDeviceAttributeBit7 = 0x0080;

}  // namespace

uint8_t HardwareFailureCode(const HardwareFailure& failure, bool dos3) {
  const bool disk =
      failure.disk || (failure.deviceAttribute & kDeviceAttributeBit7) != 0;
  uint16_t extended = 0;
  if (dos3) extended = DosExtendedError();
  for (const HardwareRow& row : kHardwareTable) {
    if (row.sharingOrLock) {
      // Before DOS 3 extended stays 0 and this row is passed over.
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
  return 57;
}

void OnHardwareFailure(const HardwareFailure& failure) {
  // A failure while the disk buffers are reset for a write-protected disk
  // is ignored; the first failure stands.
  if (ResettingDisk) return;
  PendingHardware = failure;
}

void RaiseHardwareFailure(Location where) {
  const HardwareFailure failure = PendingHardware;
  // The code is settled before the disk reset, which makes DOS calls of its own.
  const uint8_t code = HardwareFailureCode(failure, DosIsVersion3());
  if (failure.critical == kCritWriteProtect) {
    ResettingDisk = true;
    DosDiskReset();
    ResettingDisk = false;
  }
  RaiseError(code, where);
}

}  // namespace velta
