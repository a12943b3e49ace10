// The conversion run: the program's main sequence and its error trap.
#pragma once

namespace velta {

// The end hooks of the run, in their order: every channel closed, then the
// batch file of a failed run emptied, then the program's text memory given
// back.
void RegisterRunEndHooks();
// The end hooks of a dry run: those of the run, with the dry run's report
// made before the program's variables are emptied.
void RegisterDryRunEndHooks();
// Prints the error line when a failure occurred.
void ErrorTrap();
// The whole run, from the screen clear to the end of the process.
[[noreturn]] void ConversionRun();
// Empties every variable of the program (the state at process start).
void ClearProgramVariables();

}  // namespace velta
