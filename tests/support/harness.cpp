/*
 * Runs program code inside the test process: a simulated process end arrives as an exception that
 * Ends turns into a status, so state outlives a run until FreshProcess resets it.
 */
#include "support/harness.h"

#include "runtime/channels.h"
#include "runtime/process.h"
#include "text/text.h"
#include "velta/run.h"

namespace velta::test {

void FreshProcess() {
  ForgetChannels();  // records left open by the last test, while their DOS
                     // stands
  sim::InstallSimDos();
  ResetFailureState();
  ClearProgramVariables();
  Strings.Capacity = kStringSpaceBudget;
}

int Ends(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const sim::ProcessEnded& ended) {
    return ended.Status;
  } catch (const TrapJump&) {
    return kStrayTrap;
  }
  return kDidNotEnd;
}

// Registers the channel end hook in place of the run's end hooks that RunProgram registers.
int StartUpProcess() {
  return Ends([] { StartUp(RegisterChannelEndHook); });
}

int RunProgram() {
  return Ends([] {
    StartUp(RegisterRunEndHooks);
    // Skipped when StartUp ends the process: the exception leaves the lambda, and its status is
    // returned.
    ConversionRun();
  });
}

void PutFile(const std::string& name, const std::string& bytes) {
  sim::Sim().Files["C:\\" + name].Bytes = bytes;
}

std::string File(const std::string& name) {
  return sim::FileBytes("C:\\" + name);
}

bool Exists(const std::string& name) { return sim::FileExists("C:\\" + name); }

}  // namespace velta::test
