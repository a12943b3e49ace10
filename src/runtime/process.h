// The process: start-up, the end hooks, the end of the run and of the
// process, and the handling of refused calls and hardware failures.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "runtime/errors.h"

namespace velta {

using EndHook = void (*)();

// Appends an operation to the end hooks (start-up only).
void AddEndHook(EndHook hook);

// Ends the run: CurrentError back to 0, then the end of the process.
[[noreturn]] void EndRun();

// The end of the process, keeping CurrentError: hooks, prompt, the
// diagnostic line of a failed run, restore, exit with RunExitStatus().
[[noreturn]] void EndProcess();

// An end hook's own failure (the dry run's report that could not be
// written): the process then exits with `status`, and `line` (never empty)
// follows the run's own diagnostic line on standard error.
void FailTheEnd(uint8_t status, std::string line);

// Start-up in its order; registerEndHooks adds the parts' end hooks.
void StartUp(void (*registerEndHooks)());

// Puts the error state, the end hooks and the start-up record at rest.
void ResetFailureState();

// The code the refusal rule gives a refused call, from the extended error
// that came with its answer: a refusal for want of disk space is Disk full.
ErrorCode RefusalCode(bool characterDevice, uint16_t extended);

// The code that the hardware-failure table gives a failure.
ErrorCode HardwareFailureCode(const HardwareFailure& failure, bool dos3);

// The critical-error handler installed at start-up: records the failure.
void OnHardwareFailure(const HardwareFailure& failure);

// Takes the run's lock on the working directory, waiting for another run
// to end (for a bounded time); a lock that cannot be taken is a failure
// like a refused open, 70 for a lock that another process holds on.
void LockTheRun();
// Whether the run holds its lock for the work of its end: a run that failed
// before it asked for the lock asks now. False where the lock was refused:
// such a run may touch no file, since another may be working on them.
bool LockForTheEnd();

// Raises the hardware failure last recorded by the handler, with its cause.
[[noreturn]] void RaiseHardwareFailure(Location where, FailureCause cause = {});
// Raises the failure of a DOS call with its cause: a hardware failure as
// the handler recorded it, any other with the code given.
[[noreturn]] void RaiseCallFailure(const DosAnswer& answer, ErrorCode code,
                                   Location where, FailureCause cause);

// Whether DOS is 3.0 or later (read at start-up).
bool DosIsVersion3();
extern uint8_t DosMajor;
extern uint8_t DosMinor;

}  // namespace velta
