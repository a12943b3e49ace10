// Failure numbers, the message catalogue, the single trap, the reports and
// the end of the process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velta {

// Where a failure was raised: a module number and an operation number,
// printed as SSSS:OOOO in the fatal report. Fixed per raising operation so
// that the report is the same on every run.
struct Location {
  uint16_t segment;
  uint16_t offset;
};

namespace at {
inline constexpr Location ConversionRun{0x1000, 0x0010};
inline constexpr Location ErrorTrap{0x1000, 0x0020};
inline constexpr Location BatchWriter{0x1100, 0x0010};
inline constexpr Location TextOperation{0x1100, 0x0020};
inline constexpr Location NumberConversion{0x1100, 0x0030};
inline constexpr Location OpenChannel{0x1180, 0x0010};
inline constexpr Location WriteOut{0x1180, 0x0020};
inline constexpr Location CloseChannel{0x1180, 0x0030};
inline constexpr Location ReadBytes{0x1180, 0x0040};
inline constexpr Location ReadLine{0x1180, 0x0050};
inline constexpr Location WriteText{0x1180, 0x0060};
inline constexpr Location StringSpace{0x1200, 0x0010};
}  // namespace at

// The four classes of failure numbers.
enum class FailureClass { ErrorCode, Fatal, StartUp, LowLevel };

inline constexpr uint16_t kStringSpaceCorrupt = 0x9000;
inline constexpr uint16_t kOutOfStackSpace = 0x9007;
inline constexpr uint16_t kNoLineNumber = 0x9400;
inline constexpr uint16_t kRequiresDos210 = 0x9800;
inline constexpr uint16_t kStartUpOutOfMemory = 0x9802;
inline constexpr uint16_t kFloatingPointNotLoaded = 0x9A02;

inline constexpr uint16_t kKeyPrompt = 0x8007;
inline constexpr uint16_t kKeyIn = 0x8008;
inline constexpr uint16_t kKeyOf = 0x8009;
inline constexpr uint16_t kKeyLine = 0x800A;
inline constexpr uint16_t kKeyModule = 0x800B;
inline constexpr uint16_t kKeyAtAddress = 0x800C;
inline constexpr uint16_t kKeyRunTimeError = 0x9AFF;
inline constexpr uint16_t kKeyUnprintable = 0x10FF;

// The class a failure number belongs to.
FailureClass ClassOf(uint16_t number);

// The catalogue text of a key; "Unprintable error" for a key without entry.
std::string CatalogueText(uint16_t key);

// The catalogue key of a failure number.
uint16_t KeyOf(uint16_t number);

// Thrown by RaiseError to reach the run's trap; caught only by the run.
struct TrapJump {};

using TrapTargetFn = void (*)();
using EndHook = void (*)();

// Error state.
extern uint16_t CurrentError;
extern TrapTargetFn TrapTarget;
extern bool InTrap;
extern Location FailureLocation;

// Sets the trap target.
void ArmTrap(TrapTargetFn target);

// Reports a failure; throws TrapJump when trapped, else ends the process
// through the fatal report.
[[noreturn]] void RaiseError(uint16_t number, Location where);

// The exact bytes of the fatal report of a number at a location.
std::string FatalReportBytes(uint16_t number, Location where);

// Prints the fatal report of CurrentError and ends the process.
[[noreturn]] void FatalReport();

// Appends an operation to the end hooks (start-up only).
void AddEndHook(EndHook hook);

// Ends the run: CurrentError back to 0, then the end of the process.
[[noreturn]] void EndRun();

// The end of the process, keeping CurrentError: hooks, prompt, restore, exit.
[[noreturn]] void EndProcess();

// Start-up in its order; registerEndHooks adds the parts' end hooks.
void StartUp(void (*registerEndHooks)());

// Puts the error state, the end hooks and the start-up record at rest.
void ResetFailureState();

// The code the refusal rule gives a refused read, write, seek or close.
uint8_t RefusalCode(bool characterDevice);

// The code that the hardware-failure table gives a failure.
uint8_t HardwareFailureCode(const HardwareFailure& failure, bool dos3);

// The critical-error handler installed at start-up: records the failure.
void OnHardwareFailure(const HardwareFailure& failure);

// Raises the hardware failure last recorded by the handler.
[[noreturn]] void RaiseHardwareFailure(Location where);

// Whether DOS is 3.0 or later (read at start-up).
bool DosIsVersion3();
extern uint8_t DosMajor;
extern uint8_t DosMinor;

}  // namespace velta
