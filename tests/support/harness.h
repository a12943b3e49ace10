// Helpers shared by the unit tests: a fresh process on the simulated DOS,
// whole runs, and files in the root of drive C:. The test nodes themselves
// come from support/node.h.
#pragma once

#include <functional>
#include <string>

#include "support/node.h"
#include "support/sim_dos.h"

namespace velta::test {

// A new process on a new simulated machine: the simulated DOS with its
// defaults, and every run-time and program variable at rest.
void FreshProcess();

// What Ends returns when fn returned without ending the process, and when
// a failure escaped where no trap catches it.
inline constexpr int kDidNotEnd = -1;
inline constexpr int kStrayTrap = -3;

// Runs fn, which is expected to end the process; returns the exit status,
// kDidNotEnd or kStrayTrap.
int Ends(const std::function<void()>& fn);

// Start-up as the program does it; the exit status when start-up ended the
// process, else -1.
int StartUpProcess();

// Start-up and the whole conversion run; the exit status.
int RunProgram();

// Puts a file in the root of drive C: ("PCBOARD.SYS" -> "C:\PCBOARD.SYS").
void PutFile(const std::string& name, const std::string& bytes);
// The bytes of a file in the root of drive C:, "" when missing.
std::string File(const std::string& name);
// Whether a file exists in the root of drive C:.
bool Exists(const std::string& name);

}  // namespace velta::test
