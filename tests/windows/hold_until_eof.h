// What the stand-ins that hold something for a Windows test share.
#pragma once

#include <windows.h>

#include <cstdio>

namespace velta::test {

// Says "held" on standard output and waits until standard input ends, the
// test's sign that the holder may let go.
inline void HoldUntilInputEnds() {
  std::printf("held\n");
  std::fflush(stdout);
  char byte = 0;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) &&
         got == 1) {
  }
}

}  // namespace velta::test
