// The console: progress and error lines on the display or on redirected
// standard output.
#pragma once

#include <cstdint>
#include <string_view>

namespace velta {

// Set when standard output / standard input is not the console; fixed at
// start-up.
extern bool OutputRedirected;
extern bool InputRedirected;

// Reads the display's size and cursor, leaving its contents alone.
void ConsoleSetUpDisplay();
// Tests standard output and standard input for the console.
void ConsoleTestRedirection();

// Clears the display; never writes to standard output.
void ClearScreen();
// Prints text as one item and leaves the line open.
void PrintText(std::string_view text);
// Prints text as one item, then the line end.
void PrintLine(std::string_view text);
// Prints a number item, then the line end.
void PrintNumberLine(int16_t number);

// Says a line of the run's own while it works (the wait for the node's
// lock): on the display, at the console's cursor, as a line of the screen
// that only this console writes; and on standard error for a log, unless
// standard error is that console, where the line stands once. With
// standard output redirected, only standard error gets it: the redirected
// bytes are the run's report alone.
void SayOnConsole(std::string_view line);

// The column of the next byte, from 1.
int OutputColumn();
// The line width used by the fit rule.
int LineWidth();

}  // namespace velta
