// Holds the node's lock of its working directory as a velta.exe run holds
// it, until its standard input ends; prints "held" once it has the lock, or
// "error N" with the DOS error when it cannot be had.
//   velta_hold_lock
#include <windows.h>

#include <cstdio>
#include <string_view>

#include "hold_until_eof.h"
#include "platform/platform.h"

namespace {

void Say(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

int main() {
  velta::InstallHostDos();
  if (const uint16_t error = velta::Dos.LockRun(Say); error != velta::kDosOk) {
    std::printf("error %u\n", error);
    return 1;
  }
  velta::test::HoldUntilInputEnds();
  velta::Dos.UnlockRun();
  return 0;
}
