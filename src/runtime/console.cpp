// Console output: items, the fit rule, line ends, the display path and the
// redirected path.
#include "runtime/console.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace velta {

// Prints text either as cells on the display or, when OutputRedirected is set, as bytes gathered
// in Con.Pending for standard output. A print call places its item by the fit rule, may add a line
// end, and finishes with EndStatement, which sends the gathered bytes or moves the visible cursor.
// Both paths share Con, and ConsoleSetUpDisplay replaces it whole, dropping anything still
// pending.
bool OutputRedirected = false;
bool InputRedirected = false;

namespace {

constexpr uint8_t kNormalAttribute = 0x07;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kVerticalTab = 0x0B;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr std::size_t kAlwaysNewLine = 256;

struct ConsoleState {
  int Columns = 80;
  int Lines = 25;
  int CursorLine = 1;
  int CursorColumn = 1;  // may stand one past the last column
  // Eight bits wide, so it wraps: 300 bytes printed from column 1 leave it at 45.
  uint8_t RedirectedColumn = 1;
  uint8_t Attribute = kNormalAttribute;
  std::string Pending;  // redirected bytes of the statement in progress
};
ConsoleState Con;

// The bottom line stays out of scrolling: 25 lines give 24, and a one-line display still gives 1.
int TextAreaLines() { return std::max(1, Con.Lines - 1); }

void FlushPending() {
  if (Con.Pending.empty()) return;
  Dos.WriteStandardOutput(reinterpret_cast<const uint8_t*>(Con.Pending.data()),
                          Con.Pending.size());
  Con.Pending.clear();
}

void DisplayNewLine() {
  Con.CursorColumn = 1;
  if (Con.CursorLine >= TextAreaLines()) {
    Con.CursorLine = TextAreaLines();
    Dos.ScrollUp(1, static_cast<uint8_t>(TextAreaLines()), 1, Con.Attribute);
  } else {
    ++Con.CursorLine;
  }
}

void PlaceCursor() {
  Dos.SetCursor(static_cast<uint8_t>(Con.CursorLine),
                static_cast<uint8_t>(std::min(Con.CursorColumn, Con.Columns)));
}

void ShowOnDisplay(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    // A full line wraps only when another byte arrives. Eighty bytes from column 1 of 80 leave the
    // column at 81, so a line end that follows moves down one line, not two.
    if (Con.CursorColumn > Con.Columns) DisplayNewLine();
    const auto room = static_cast<std::size_t>(Con.Columns) + 1 -
                      static_cast<std::size_t>(Con.CursorColumn);
    const std::size_t count = std::min(left, room);
    Dos.WriteCells(static_cast<uint8_t>(Con.CursorLine),
                   static_cast<uint8_t>(Con.CursorColumn), data, count,
                   Con.Attribute);
    Con.CursorColumn += static_cast<int>(count);
    data += count;
    left -= count;
  }
}

void WriteRedirected(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    // NUL bytes are dropped and take no column. CR and LF each become a full CR LF, so a CR LF
    // pair in the text gives two line ends.
    if (byte == 0) continue;
    if (byte == kCarriageReturn || byte == kLineFeed) {
      Con.Pending += "\r\n";
    } else {
      Con.Pending += c;
    }
    if (byte == kTab) {
      // Moves to the next stop of eight: columns 1 to 8 go to 9, column 9 goes to 17.
      Con.RedirectedColumn =
          static_cast<uint8_t>(((Con.RedirectedColumn - 1) / 8 + 1) * 8 + 1);
    } else if (byte == kCarriageReturn || byte == kLineFeed ||
               byte == kVerticalTab || byte == kFormFeed) {
      Con.RedirectedColumn = 1;
    } else {
      ++Con.RedirectedColumn;
    }
  }
}

void LineEnd() {
  if (OutputRedirected) {
    Con.Pending += "\r\n";
    Con.RedirectedColumn = 1;
  } else {
    DisplayNewLine();
  }
}

void PrintItem(std::string_view item) {
  const int column = OutputColumn();
  const int room = LineWidth() - column + 1;
  // At column 70 of 80 the room is 11: an item of 11 bytes stays, one of 12 starts a new line. At
  // column 1 an item stays whatever its length, as a line end there would only leave a blank line.
  if (column > 1 &&
      (static_cast<int>(item.size()) > room || item.size() >= kAlwaysNewLine)) {
    LineEnd();
  }
  if (OutputRedirected) {
    WriteRedirected(item);
  } else {
    ShowOnDisplay(item);
  }
}

void EndStatement() {
  if (OutputRedirected) {
    FlushPending();
  } else {
    PlaceCursor();
  }
}

std::string NumberItem(int16_t number) {
  // Widened first, so that -32768 can be negated. 5 gives " 5 " and -5 gives "-5 ".
  const int value = number;
  std::string item(1, value < 0 ? '-' : ' ');
  item += std::to_string(value < 0 ? -value : value);
  item += ' ';
  return item;
}

}  // namespace

void ConsoleSetUpDisplay() {
  Con = ConsoleState{};
  uint8_t columns = 80;
  uint8_t lines = 25;
  Dos.VideoMode(columns, lines);
  Con.Columns = std::max<int>(1, columns);
  Con.Lines = std::max<int>(1, lines);
  uint8_t line = 1;
  uint8_t column = 1;
  Dos.GetCursor(line, column);
  // A cursor found on the bottom line is pulled up into the text area, from 25 to 24.
  Con.CursorLine = std::clamp<int>(line, 1, TextAreaLines());
  Con.CursorColumn = std::clamp<int>(column, 1, Con.Columns);
}

namespace {

// Whether a standard handle is the console: a character device that DOS
// marks as console input or output.
bool IsConsole(uint16_t handle) {
  uint16_t info = 0;
  // A handle whose query fails counts as redirected.
  return Dos.DeviceInformation(handle, info) == kDosOk &&
         (info & kDevCharacter) != 0 &&
         (info & (kDevConsoleInput | kDevConsoleOutput)) != 0;
}

}  // namespace

void ConsoleTestRedirection() {
  OutputRedirected = !IsConsole(1);
  InputRedirected = !IsConsole(0);
}

void ClearScreen() {
  // Covers the bottom line too, which DisplayNewLine leaves alone.
  Dos.ScrollUp(1, static_cast<uint8_t>(Con.Lines), 0, Con.Attribute);
  Con.CursorLine = 1;
  Con.CursorColumn = 1;
  Dos.SetCursor(1, 1);
}

void PrintText(std::string_view text) {
  PrintItem(text);
  EndStatement();
}

void PrintLine(std::string_view text) {
  PrintItem(text);
  LineEnd();
  EndStatement();
}

void PrintNumberLine(int16_t number) {
  PrintItem(NumberItem(number));
  LineEnd();
  EndStatement();
}

void SayOnConsole(std::string_view line) {
  if (!OutputRedirected) PrintLine(line);
  // With output on the display, the error line is added only if handle 2 leads elsewhere, so the
  // console doesn't show the message twice.
  if (OutputRedirected || !IsConsole(2)) Dos.WriteErrorLine(line);
}

int OutputColumn() {
  return OutputRedirected ? Con.RedirectedColumn : Con.CursorColumn;
}

// The display's width also governs the fit rule for redirected output.
int LineWidth() { return Con.Columns; }

}  // namespace velta
