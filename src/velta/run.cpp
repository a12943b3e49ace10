// The conversion run.
#include "velta/run.h"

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
}

void ConversionRun() {
  ClearProgramVariables();
  ClearScreen();
  ArmTrap(ErrorTrap);
  try {
    ReadDoorFile();
    ReadExtensionFile();
    WriteDoorFile();
    BatchWriter();
  } catch (const TrapJump&) {
    // A trapped failure abandons the phases; CurrentError holds its code.
  }
  TrapTarget();
  EndRun();
}

}  // namespace velta
