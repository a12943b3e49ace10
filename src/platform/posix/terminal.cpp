// The console on POSIX: standard output, the keyboard, and the display,
// which is the controlling terminal driven with ANSI sequences.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

bool WriteAll(int fd, const void* data, std::size_t count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t put =
        Interruptible([&] { return Sys.Write(fd, bytes, count); });
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// A refused write keeps its reason for the host's error text.
bool PosixWriteStandardOutput(const uint8_t* bytes, std::size_t count) {
  errno = 0;
  if (WriteAll(STDOUT_FILENO, bytes, count)) return true;
  LastHostErrno = errno;
  return false;
}

bool StandardOutputWasClosed = false;

// The null device stands in for a standard output closed at the start; a
// write to a closed descriptor fails with EBADF.
bool PosixStandardOutputClosed() {
  if (StandardOutputWasClosed) LastHostErrno = EBADF;
  return StandardOutputWasClosed;
}

// The line and its LF go out in one write, so that lines of two processes
// sharing standard error never mix. A line of usual length needs no memory
// of the heap: it is also the last word of a run that has none left.
void PosixWriteErrorLine(std::string_view text) {
  char shortLine[256];
  if (text.size() < sizeof shortLine) {
    std::memcpy(shortLine, text.data(), text.size());
    shortLine[text.size()] = '\n';
    WriteAll(STDERR_FILENO, shortLine, text.size() + 1);
    return;
  }
  std::string line(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

namespace {

// The terminal the keyboard is read from, or -1.
int KeyboardFd() {
  if (Sys.Isatty(STDIN_FILENO)) return STDIN_FILENO;
  static const int tty = Sys.Open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return tty;
}

termios SavedTerminal{};
int SavedTerminalFd = -1;

void RestoreTerminalOnSignal(int number) {
  if (SavedTerminalFd >= 0) {
    Sys.Tcsetattr(SavedTerminalFd, TCSANOW, &SavedTerminal);
  }
  std::signal(number, SIG_DFL);
  std::raise(number);
}

// A function or arrow key sends several bytes at once (ESC [ A): after its
// first byte, whatever follows within a tenth of a second belongs to the
// same key press and is read away, so that none of it reaches the next
// program that reads the terminal.
void DrainKeyPress(int fd, termios raw) {
  constexpr int kMostReads = 16;  // a held key does not keep the run waiting
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 1;
  if (Sys.Tcsetattr(fd, TCSANOW, &raw) != 0) return;
  unsigned char rest[64];
  for (int i = 0; i < kMostReads; ++i) {
    if (Interruptible([&] { return Sys.Read(fd, rest, sizeof rest); }) <= 0) {
      return;
    }
  }
}

}  // namespace

void PosixFlushKeyboard() {
  const int fd = KeyboardFd();
  if (fd >= 0) Sys.Tcflush(fd, TCIFLUSH);
}

void PosixWaitKey() {
  const int fd = KeyboardFd();
  if (fd < 0 || Sys.Tcgetattr(fd, &SavedTerminal) != 0) return;
  SavedTerminalFd = fd;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction restore {};
  restore.sa_handler = RestoreTerminalOnSignal;
  struct sigaction previous[4]{};
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &restore, &previous[i]);
  termios raw = SavedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  Sys.Tcsetattr(fd, TCSANOW, &raw);
  unsigned char key = 0;
  if (Interruptible([&] { return Sys.Read(fd, &key, 1); }) == 1) {
    DrainKeyPress(fd, raw);
  }
  Sys.Tcsetattr(fd, TCSANOW, &SavedTerminal);
  SavedTerminalFd = -1;
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
}

namespace {

struct Display {
  int Fd = -1;
  uint8_t Columns = 80;
  uint8_t Lines = 25;
  int Line = 0;  // where the terminal's cursor is; 0 = not known
  int Column = 0;
};
Display Screen;

}  // namespace

void OpenDisplay() {
  // A run whose output is captured (a node script's) leaves the terminal
  // alone: its controlling terminal may be a caller's connection.
  if (!Sys.Isatty(STDOUT_FILENO)) return;
  Screen.Fd = Sys.Open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (Screen.Fd < 0) return;
  winsize size{};
  if (Sys.Ioctl(Screen.Fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    Screen.Columns = static_cast<uint8_t>(std::min<int>(size.ws_col, 255));
    Screen.Lines = static_cast<uint8_t>(std::min<int>(size.ws_row, 255));
  }
}

namespace {

void Emit(const std::string& bytes) {
  if (Screen.Fd >= 0) {
    WriteAll(Screen.Fd, bytes.data(), bytes.size());
  }
}

std::string MoveTo(int line, int column) {
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", line, column);
  Screen.Line = line;
  Screen.Column = column;
  return sequence;
}

}  // namespace

void PosixVideoMode(uint8_t& columns, uint8_t& lines) {
  columns = Screen.Columns;
  lines = Screen.Lines;
}

// The terminal is not asked where its cursor is: the run clears the screen
// before it prints, which puts the cursor at the top left.
void PosixGetCursor(uint8_t& line, uint8_t& column) {
  line = 1;
  column = 1;
}

void PosixSetCursor(uint8_t line, uint8_t column) {
  if (Screen.Fd < 0 || (Screen.Line == line && Screen.Column == column)) return;
  Emit(MoveTo(line, column));
}

// Colours are left to the terminal: the console prints in its normal
// attribute, which is the terminal's default.
void PosixScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t /*attribute*/) {
  if (Screen.Fd < 0) return;
  std::string bytes;
  if (count == 0) {
    if (top == 1 && bottom >= Screen.Lines) {
      bytes = "\x1b[H\x1b[2J";
    } else {
      for (int line = top; line <= bottom; ++line) {
        bytes += MoveTo(line, 1) + "\x1b[2K";
      }
    }
  } else {
    char region[32];
    std::snprintf(region, sizeof region, "\x1b[%d;%dr", top, bottom);
    bytes = region + MoveTo(bottom, 1);
    for (int i = 0; i < count; ++i) bytes += "\033D";
    bytes += "\x1b[r";
  }
  Screen.Line = 0;
  Screen.Column = 0;
  Emit(bytes);
}

void PosixWriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t /*attribute*/) {
  if (Screen.Fd < 0) return;
  std::string out;
  if (Screen.Line != line || Screen.Column != column)
    out = MoveTo(line, column);
  out.append(bytes, bytes + count);
  Emit(out);
  Screen.Column = column + static_cast<int>(count);
  if (Screen.Column > Screen.Columns) Screen.Line = Screen.Column = 0;
}

}  // namespace velta::posix
