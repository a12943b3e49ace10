#include "support/harness.h"

#include "runtime/channels.h"
#include "runtime/process.h"
#include "text/text.h"
#include "velta/run.h"

namespace velta::test {

void FreshProcess() {
  ForgetChannels();  // records left open by the last test, while their DOS stands
  sim::InstallSimDos();
  ResetFailureState();
  ClearProgramVariables();
  Strings.Capacity = kStringSpaceBudget;
}

int Ends(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const sim::ProcessEnded& ended) {
    return ended.status;
  } catch (const TrapJump&) {
    return kStrayTrap;
  }
  return kDidNotEnd;
}

int StartUpProcess() {
  return Ends([] { StartUp(RegisterChannelEndHook); });
}

int RunProgram() {
  return Ends([] {
    StartUp(RegisterRunEndHooks);
    ConversionRun();
  });
}

std::string DoorRecord(const std::string& firstName,
                       const std::string& password,
                       const std::string& fullName, char byte66) {
  std::string record(129, ' ');
  record.replace(25, std::min<std::size_t>(firstName.size(), 15), firstName,
                 0, 15);
  record.replace(40, std::min<std::size_t>(password.size(), 12), password, 0,
                 12);
  record.replace(84, std::min<std::size_t>(fullName.size(), 25), fullName, 0,
                 25);
  record[66] = byte66;
  return record;
}

std::string SettingsFile(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::vector<std::string> ExampleSettings() {
  return {"NODE=1", "WORK=C:\\WORK", "TEMP=C:\\TEMP", "PORT=1",
          "COLOR=Y", "HOME=C:\\DOOR", "60", "C:\\DOOR\\RUNDOOR"};
}

void PutFile(const std::string& name, const std::string& bytes) {
  sim::Sim().files["C:\\" + name].bytes = bytes;
}

std::string File(const std::string& name) {
  return sim::FileBytes("C:\\" + name);
}

bool Exists(const std::string& name) { return sim::FileExists("C:\\" + name); }

}  // namespace velta::test
