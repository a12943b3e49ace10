// The console on Windows: standard output, the keyboard, and the display,
// which is the console screen buffer, written cell by cell.
#include <algorithm>
#include <string>

#include "platform/win32/win32.h"

namespace velta::win32 {

// A refused write keeps its reason for the host's error text.
bool Win32WriteStandardOutput(const uint8_t* bytes, std::size_t count) {
  const HANDLE host = HostHandle(1);
  if (host == nullptr) return true;  // closed at start: the bytes go nowhere
  while (count > 0) {
    DWORD put = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 65536));
    if (!Sys.WriteFile(host, bytes, chunk, &put, nullptr)) {
      LastHostError = Sys.GetLastError();
      return false;
    }
    if (put == 0) return false;
    bytes += put;
    count -= put;
  }
  return true;
}

// The line and its CR LF go out in one write, so that lines of two
// processes sharing standard error never mix.
void Win32WriteErrorLine(std::string_view text) {
  const HANDLE host = HostHandle(2);
  if (host == nullptr) return;
  std::string line(text);
  line += "\r\n";
  DWORD put = 0;
  Sys.WriteFile(host, line.data(), static_cast<DWORD>(line.size()), &put,
                nullptr);
}

namespace {

// The console's input and screen buffer, opened by their names so that
// they are found whatever standard input and output were redirected to.
HANDLE OpenConsole(const wchar_t* name) {
  const HANDLE host = Sys.CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  return host == INVALID_HANDLE_VALUE ? nullptr : host;
}

HANDLE Keyboard() {
  static const HANDLE input = OpenConsole(L"CONIN$");
  return input;
}

// The input mode found before the wait, put back on every way out of it.
HANDLE SavedModeHandle = nullptr;
DWORD SavedMode = 0;

void RestoreMode() {
  const HANDLE input = SavedModeHandle;
  SavedModeHandle = nullptr;
  if (input != nullptr) Sys.SetConsoleMode(input, SavedMode);
}

// Ctrl+Break and the closing of the console end the process while it
// waits; its console mode is put back first.
BOOL WINAPI RestoreModeOnSignal(DWORD /*signal*/) {
  RestoreMode();
  return FALSE;
}

// Keys that only modify others are no key press of their own.
bool IsModifier(WORD key) {
  constexpr WORD kModifiers[] = {VK_SHIFT,   VK_CONTROL, VK_MENU, VK_CAPITAL,
                                 VK_NUMLOCK, VK_SCROLL,  VK_LWIN, VK_RWIN};
  return std::find(std::begin(kModifiers), std::end(kModifiers), key) !=
         std::end(kModifiers);
}

}  // namespace

void Win32FlushKeyboard() {
  if (const HANDLE input = Keyboard()) Sys.FlushConsoleInputBuffer(input);
}

// Ctrl+C counts as a key here: the processed input that would end the
// process on it is off while the wait lasts.
void Win32WaitKey() {
  const HANDLE input = Keyboard();
  DWORD mode = 0;
  if (input == nullptr || !Sys.GetConsoleMode(input, &mode)) return;
  SavedMode = mode;
  SavedModeHandle = input;
  Sys.SetConsoleCtrlHandler(RestoreModeOnSignal, TRUE);
  Sys.SetConsoleMode(
      input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT |
                                        ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!Sys.ReadConsoleInputA(input, &record, 1, &got)) break;
    if (got == 1 && record.EventType == KEY_EVENT &&
        record.Event.KeyEvent.bKeyDown &&
        !IsModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  // The rest of what the key sent (its release) is no key for the next
  // program.
  Sys.FlushConsoleInputBuffer(input);
  RestoreMode();
  Sys.SetConsoleCtrlHandler(RestoreModeOnSignal, FALSE);
}

namespace {

struct Display {
  HANDLE Host = nullptr;
  SHORT Left = 0;  // the window's place in the screen buffer
  SHORT Top = 0;
  uint8_t Columns = 80;
  uint8_t Lines = 25;
  uint8_t CursorLine = 1;
  uint8_t CursorColumn = 1;
};
Display Screen;

COORD At(uint8_t line, uint8_t column) {
  return COORD{static_cast<SHORT>(Screen.Left + column - 1),
               static_cast<SHORT>(Screen.Top + line - 1)};
}

}  // namespace

// The display is the window onto the console screen buffer: its size and
// the cursor in it are what the console reports at start.
void OpenDisplay() {
  Screen = Display{};
  const HANDLE host = OpenConsole(L"CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (host == nullptr || !Sys.GetConsoleScreenBufferInfo(host, &info)) {
    if (host != nullptr) Sys.CloseHandle(host);
    return;
  }
  Screen.Host = host;
  Screen.Left = info.srWindow.Left;
  Screen.Top = info.srWindow.Top;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int lines = info.srWindow.Bottom - info.srWindow.Top + 1;
  Screen.Columns = static_cast<uint8_t>(std::clamp(columns, 1, 255));
  Screen.Lines = static_cast<uint8_t>(std::clamp(lines, 1, 255));
  const int line = info.dwCursorPosition.Y - Screen.Top + 1;
  const int column = info.dwCursorPosition.X - Screen.Left + 1;
  Screen.CursorLine = static_cast<uint8_t>(std::clamp(line, 1, +Screen.Lines));
  Screen.CursorColumn =
      static_cast<uint8_t>(std::clamp(column, 1, +Screen.Columns));
}

void Win32VideoMode(uint8_t& columns, uint8_t& lines) {
  columns = Screen.Columns;
  lines = Screen.Lines;
}

void Win32GetCursor(uint8_t& line, uint8_t& column) {
  line = Screen.CursorLine;
  column = Screen.CursorColumn;
}

void Win32SetCursor(uint8_t line, uint8_t column) {
  if (Screen.Host == nullptr) return;
  Sys.SetConsoleCursorPosition(Screen.Host, At(line, column));
}

void Win32ScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t attribute) {
  if (Screen.Host == nullptr) return;
  bottom = std::min(bottom, Screen.Lines);
  if (top < 1 || top > bottom) return;
  if (count == 0 || count > bottom - top) {  // the lines are blanked
    const DWORD cells = static_cast<DWORD>(bottom - top + 1) * Screen.Columns;
    DWORD done = 0;
    if (Screen.Left == 0) {
      Sys.FillConsoleOutputCharacterA(Screen.Host, ' ', cells, At(top, 1),
                                      &done);
      Sys.FillConsoleOutputAttribute(Screen.Host, attribute, cells, At(top, 1),
                                     &done);
      return;
    }
    for (int line = top; line <= bottom; ++line) {
      const auto at = At(static_cast<uint8_t>(line), 1);
      Sys.FillConsoleOutputCharacterA(Screen.Host, ' ', Screen.Columns, at,
                                      &done);
      Sys.FillConsoleOutputAttribute(Screen.Host, attribute, Screen.Columns, at,
                                     &done);
    }
    return;
  }
  const COORD first = At(top, 1);
  const COORD last = At(bottom, Screen.Columns);
  const SMALL_RECT area{first.X, first.Y, last.X, last.Y};
  CHAR_INFO fill{};
  fill.Char.AsciiChar = ' ';
  fill.Attributes = attribute;
  Sys.ScrollConsoleScreenBufferA(
      Screen.Host, &area, &area,
      COORD{first.X, static_cast<SHORT>(first.Y - count)}, &fill);
}

void Win32WriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t attribute) {
  if (Screen.Host == nullptr || column > Screen.Columns) return;
  const auto room = static_cast<std::size_t>(Screen.Columns - column + 1);
  const auto cells = static_cast<DWORD>(std::min(count, room));
  DWORD done = 0;
  Sys.WriteConsoleOutputCharacterA(Screen.Host,
                                   reinterpret_cast<const char*>(bytes), cells,
                                   At(line, column), &done);
  WORD attributes[255];
  std::fill_n(attributes, cells, attribute);
  Sys.WriteConsoleOutputAttribute(Screen.Host, attributes, cells,
                                  At(line, column), &done);
}

}  // namespace velta::win32
