// The conversion run: the program's main sequence and its error trap.
#pragma once

namespace velta {

// The end hooks of the run, in their order: every channel closed, then the
// batch file of a failed run emptied, then the program's text memory given
// back.
void RegisterRunEndHooks();
// Prints the error line when a failure occurred.
void ErrorTrap();
// The whole run, from the screen clear to the end of the process.
[[noreturn]] void ConversionRun();
// Empties every variable of the program (the state at process start).
void ClearProgramVariables();

}  // namespace velta
