// Runs a program on a console whose screen buffer is wider than its window,
// every cell of the buffer holding old text ('x'), and afterwards writes
// the window's lines, as the console holds them, to a file; ends with the
// program's exit status, or 120 when the console could not be set up.
//   velta_wide WIDTH FILE PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Refuse(const char* what) {
  std::fprintf(stderr, "velta_wide: %s failed: %lu\n", what, GetLastError());
  return 120;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: velta_wide WIDTH FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(console, &info)) {
    return Refuse("the console");
  }
  const COORD size{static_cast<SHORT>(std::atoi(argv[1])), info.dwSize.Y};
  if (!SetConsoleScreenBufferSize(console, size)) {
    return Refuse("SetConsoleScreenBufferSize");
  }
  DWORD done = 0;
  if (!FillConsoleOutputCharacterA(console, 'x',
                                   static_cast<DWORD>(size.X) * size.Y,
                                   COORD{0, 0}, &done) ||
      !GetConsoleScreenBufferInfo(console, &info)) {
    return Refuse("the fill");
  }

  std::string command;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) command += ' ';
    command += '"' + std::string(argv[i]) + '"';
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &start, &process)) {
    return Refuse("CreateProcess");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);

  CONSOLE_SCREEN_BUFFER_INFO after{};
  if (!GetConsoleScreenBufferInfo(console, &after)) return Refuse("the info");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return Refuse("the file");
  std::fprintf(out, "buffer %d, window %d..%d\n", after.dwSize.X,
               after.srWindow.Left, after.srWindow.Right);
  const int width = after.srWindow.Right - after.srWindow.Left + 1;
  for (SHORT y = after.srWindow.Top; y <= after.srWindow.Bottom; ++y) {
    std::string line(static_cast<std::size_t>(width), ' ');
    ReadConsoleOutputCharacterA(console, line.data(), static_cast<DWORD>(width),
                                COORD{after.srWindow.Left, y}, &done);
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fclose(out);
  return static_cast<int>(status);
}
