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

// A standard output closed at the start has no handle; a write to it is one
// to a handle that is not valid.
bool Win32StandardOutputClosed() {
  if (HostHandle(1) != nullptr) return false;
  LastHostError = ERROR_INVALID_HANDLE;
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

// Set by the console's handler when Ctrl+C or Ctrl+Break is pressed at the
// wait, which takes it as the key; the wait that sees it set resets it. It
// is made once and stays open: the handler runs on a thread of its own and
// may still set it after the wait.
HANDLE BreakPressed = nullptr;

// Ctrl+C and Ctrl+Break end the wait as a key does, and the run ends with
// its own status. The closing of the console ends the process while it
// waits; its console mode is put back first.
BOOL WINAPI OnConsoleSignal(DWORD signal) {
  if (signal == CTRL_C_EVENT || signal == CTRL_BREAK_EVENT) {
    if (BreakPressed != nullptr) Sys.SetEvent(BreakPressed);
    return TRUE;
  }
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
// process on it is off while the wait lasts, and where the console still
// signals it (or Ctrl+Break), the handler ends the wait.
void Win32WaitKey() {
  const HANDLE input = Keyboard();
  DWORD mode = 0;
  if (input == nullptr || !Sys.GetConsoleMode(input, &mode)) return;
  if (BreakPressed == nullptr) {
    BreakPressed = Sys.CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  SavedMode = mode;
  SavedModeHandle = input;
  Sys.SetConsoleCtrlHandler(OnConsoleSignal, TRUE);
  Sys.SetConsoleMode(
      input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT |
                                        ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  const HANDLE waits[] = {input, BreakPressed};
  const DWORD count = BreakPressed != nullptr ? 2 : 1;
  for (;;) {
    const DWORD woken =
        Sys.WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) break;  // the break key, or a failed wait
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
  Sys.SetConsoleCtrlHandler(OnConsoleSignal, FALSE);
}

namespace {

struct Display {
  HANDLE Host = nullptr;
  SHORT Left = 0;  // the window's place in the screen buffer
  SHORT Top = 0;
  SHORT BufferWidth = 80;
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

// Takes the result of a console call: after a refused one the display is
// gone for the rest of the run, as a terminal that has been closed, and
// nothing more is shown.
bool Shown(BOOL done) {
  if (!done) Screen.Host = nullptr;
  return done != FALSE;
}

// Fills cells from a place in the screen buffer with blanks in the
// attribute; the run wraps at the buffer's width.
bool Blank(COORD at, DWORD cells, uint8_t attribute) {
  DWORD done = 0;
  return Shown(Sys.FillConsoleOutputCharacterA(Screen.Host, ' ', cells, at,
                                               &done)) &&
         Shown(Sys.FillConsoleOutputAttribute(Screen.Host, attribute, cells, at,
                                              &done));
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
  Screen.BufferWidth = info.dwSize.X;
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
  Shown(Sys.SetConsoleCursorPosition(Screen.Host, At(line, column)));
}

void Win32ScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t attribute) {
  if (Screen.Host == nullptr) return;
  bottom = std::min(bottom, Screen.Lines);
  if (top < 1 || top > bottom) return;
  if (count == 0 || count > bottom - top) {  // the lines are blanked
    // Whole lines of the buffer are one run of cells only when the window
    // is as wide as the buffer; else each line of the window is its own.
    if (Screen.Left == 0 && Screen.BufferWidth == Screen.Columns) {
      Blank(At(top, 1), static_cast<DWORD>(bottom - top + 1) * Screen.Columns,
            attribute);
      return;
    }
    for (int line = top; line <= bottom; ++line) {
      if (!Blank(At(static_cast<uint8_t>(line), 1), Screen.Columns,
                 attribute)) {
        return;
      }
    }
    return;
  }
  // Lines top+count..bottom move up to top; clipped to lines top..bottom,
  // the lines they leave are blanked. (A destination above the clip, as a
  // move of the whole area would take, is refused by some consoles.)
  const COORD first = At(top, 1);
  const COORD last = At(bottom, Screen.Columns);
  const SMALL_RECT moved{first.X, static_cast<SHORT>(first.Y + count), last.X,
                         last.Y};
  const SMALL_RECT clip{first.X, first.Y, last.X, last.Y};
  CHAR_INFO fill{};
  fill.Char.AsciiChar = ' ';
  fill.Attributes = attribute;
  Shown(
      Sys.ScrollConsoleScreenBufferA(Screen.Host, &moved, &clip, first, &fill));
}

void Win32WriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t attribute) {
  if (Screen.Host == nullptr || column > Screen.Columns) return;
  const auto room = static_cast<std::size_t>(Screen.Columns - column + 1);
  const auto cells = static_cast<DWORD>(std::min(count, room));
  DWORD done = 0;
  if (!Shown(Sys.WriteConsoleOutputCharacterA(
          Screen.Host, reinterpret_cast<const char*>(bytes), cells,
          At(line, column), &done))) {
    return;
  }
  WORD attributes[255];
  std::fill_n(attributes, cells, attribute);
  Shown(Sys.WriteConsoleOutputAttribute(Screen.Host, attributes, cells,
                                        At(line, column), &done));
}

}  // namespace velta::win32
