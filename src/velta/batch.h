// The batch file writer: reads the settings file and writes the batch file
// that hands the caller's name and password to the next program.
#pragma once

#include "text/text.h"

namespace velta {

inline constexpr int kSetupLineCount = 11;  // entries 1..8 are used

extern Text SetupLines[kSetupLineCount];
extern Text FirstName;
extern float NameSkip;
extern Text LastName;
extern Text Password;

// True when a caller field holds a byte that would change what the batch
// file does: CR, LF, '%', '<', '>' or '|', and on Windows '&', '^', Ctrl-Z
// or NUL.
bool FailsCallerCheck(const Text& field);

// Reads the settings, cuts the caller's fields and writes the batch file.
void BatchWriter();

// The end hook of a failed run: cuts an existing batch file to 0 bytes, so
// that the next program never starts with an earlier caller's data; never
// creates one. A cut that fails leaves the run failed and is told on
// standard error only.
void EmptyStaleBatchFile();
// Marks VELTA.BAT as the program's own file, before the run touches it.
void OwnBatchFile();

// Empties the writer's values (the state at the start of a run).
void ClearBatchValues();

}  // namespace velta
