// The conversion run.
#include "velta/run.h"

#include <new>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "velta/batch.h"
#include "velta/door.h"
#include "velta/report.h"

namespace velta {

void ClearProgramVariables() {
  for (Text& slot : DoorSlots) Empty(slot);
  Empty(DoorText);
  ClearBatchValues();
}

void ErrorTrap() {
  if (Err.CurrentError > 0) {
    PrintText("Error ");
    PrintNumberLine(static_cast<int16_t>(Err.CurrentError));
    NoteShown();
  }
}

namespace {

// The run's end hooks, with the report (when there is one) made before the
// program's variables are emptied.
void AddRunEndHooks(EndHook report) {
  RegisterChannelEndHook();
  AddEndHook(EmptyStaleBatchFile);
  if (report != nullptr) AddEndHook(report);
  AddEndHook(ClearProgramVariables);
}

}  // namespace

void RegisterRunEndHooks() { AddRunEndHooks(nullptr); }

void RegisterDryRunEndHooks() { AddRunEndHooks(DryRunReport); }

void ConversionRun() {
  ClearProgramVariables();
  OwnBatchFile();
  ClearScreen();
  ArmTrap(ErrorTrap);
  try {
    try {
      LockTheRun();
      EmptyBatchFileFirst();
      ReadDoorFile();
      ReadExtensionFile();
      WriteDoorFile();
      BatchWriter();
    } catch (const std::bad_alloc&) {
      // The library found no memory for a value of its own: the same
      // failure as no room for a channel record.
      RaiseError(ErrorCode::OutOfMemory, at::ConversionRun);
    }
  } catch (const TrapJump&) {
    // A trapped failure abandons the phases; CurrentError holds its code.
  }
  Err.TrapTarget();
  EndRun();
}

}  // namespace velta
