// Helpers shared by the unit tests: a fresh process on the simulated DOS,
// whole runs, and the usual input files.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// A door record: 129 bytes of blanks with the three caller fields and
// door byte 66 set.
std::string DoorRecord(const std::string& firstName,
                       const std::string& password,
                       const std::string& fullName, char byte66 = 'J');

// Settings lines joined, each ended by CR LF.
std::string SettingsFile(const std::vector<std::string>& lines);

// The eight lines of the worked example.
std::vector<std::string> ExampleSettings();

// Puts a file in the root of drive C: ("PCBOARD.SYS" -> "C:\PCBOARD.SYS").
void PutFile(const std::string& name, const std::string& bytes);
// The bytes of a file in the root of drive C:, "" when missing.
std::string File(const std::string& name);
// Whether a file exists in the root of drive C:.
bool Exists(const std::string& name);

}  // namespace velta::test
