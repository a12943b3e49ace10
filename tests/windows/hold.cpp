// Holds a file open the way another program on the board would, until its
// standard input ends; prints "held" once the file is open, or the Windows
// error number when it cannot be opened.
//   velta_hold NAME ACCESS SHARE   (ACCESS: r, w, rw; SHARE: none, or any of
//                                   r, w and d, for sharing deletion)
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "hold_until_eof.h"

namespace {

DWORD Flags(const char* text, DWORD read, DWORD write) {
  DWORD flags = 0;
  if (std::strchr(text, 'r') != nullptr) flags |= read;
  if (std::strchr(text, 'w') != nullptr) flags |= write;
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velta_hold NAME ACCESS SHARE\n");
    return 2;
  }
  const HANDLE file = CreateFileA(
      argv[1], Flags(argv[2], GENERIC_READ, GENERIC_WRITE),
      Flags(argv[3], FILE_SHARE_READ, FILE_SHARE_WRITE) |
          (std::strchr(argv[3], 'd') != nullptr ? FILE_SHARE_DELETE : 0),
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  velta::test::HoldUntilInputEnds();
  CloseHandle(file);
  return 0;
}
