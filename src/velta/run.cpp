// The conversion run.
#include "velta/run.h"

#include <new>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "velta/batch.h"
#include "velta/door.h"

namespace velta {

void ClearProgramVariables() {
  for (Text& slot : DoorSlots) Empty(slot);
  Empty(DoorText);
  ClearBatchValues();
}

void ErrorTrap() {
  if (CurrentError > 0) {
    PrintText("Error ");
    PrintNumberLine(static_cast<int16_t>(CurrentError));
    NoteErrorLine();
  }
}

void RegisterRunEndHooks() {
  RegisterChannelEndHook();
  AddEndHook(EmptyStaleBatchFile);
  AddEndHook(ClearProgramVariables);
}

void ConversionRun() {
  ClearProgramVariables();
  OwnBatchFile();
  ClearScreen();
  ArmTrap(ErrorTrap);
  try {
    try {
      LockTheRun();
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
  TrapTarget();
  EndRun();
}

}  // namespace velta
