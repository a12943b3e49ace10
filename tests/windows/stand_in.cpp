// A stand-in for velta.exe in the node batch files' tests: writes nothing
// and ends with the exit status in VELTA_STAND_IN_STATUS (0 when unset), as
// given (0xC000013A: the status of a process that Ctrl+C ended).
#include <windows.h>

#include <cstdlib>

int main() {
  const char* status = std::getenv("VELTA_STAND_IN_STATUS");
  ExitProcess(status == nullptr
                  ? 0
                  : static_cast<UINT>(std::strtoul(status, nullptr, 0)));
}
