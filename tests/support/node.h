// The one home of the test nodes, shared by the unit tests, the end-to-end
// tests, the fault sweep and the fuzz targets: the door-record builder, the
// worked example, the console lines, and an independent model of what a run
// may leave behind (the line rules of the settings file, the new door file,
// the new batch file, and the legal states of the console, of the exit
// status and diagnostic line, and of the node's four files after a run that
// may have failed anywhere).
//
// It uses nothing of the product but the names of the error codes
// (runtime/errors.h, whose enumeration and NumberOf need nothing linked), so
// that the end-to-end tests can use it without the run-time library.
// tests/fuzz/make_seeds.py reads the worked example from the kExample...
// constants below.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors.h"

namespace velta::node {

// --- door records -------------------------------------------------------------

// Where the caller's fields lie in the 129-byte door record (from 0), and
// their widths.
inline constexpr std::size_t kDoorRecordLength = 129;
inline constexpr std::size_t kFirstNameAt = 25, kFirstNameWidth = 15;
inline constexpr std::size_t kPasswordAt = 40, kPasswordWidth = 12;
inline constexpr std::size_t kDoorByte = 66;  // moved into the extension part
inline constexpr std::size_t kFullNameAt = 84, kFullNameWidth = 25;

// The worked example: its caller, its extension file and its settings.
inline const std::string kExampleFirstName = "Kim";
inline const std::string kExamplePassword = "Secret";
inline const std::string kExampleFullName = "Kim Example";
inline constexpr char kExampleDoorByte = 'J';
inline const std::string kExtension = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
inline const std::vector<std::string> kExampleSettings = {
    "NODE=1", "WORK=C:\\WORK",    "TEMP=C:\\TEMP",
    "PORT=1", "COLOR=Y",          "HOME=C:\\DOOR",
    "60",     "C:\\DOOR\\RUNDOOR"};

// A door record: 129 blanks with the first name at offset 25 (15 bytes), the
// password at 40 (12 bytes) and the full name at 84 (25 bytes), each filled
// with blanks, and door byte 66 set. A field wider than its place is an
// error in the test itself.
inline std::string DoorRecord(const std::string& firstName,
                              const std::string& password,
                              const std::string& fullName,
                              char byte66 = kExampleDoorByte) {
  std::string record(kDoorRecordLength, ' ');
  const auto put = [&record](std::size_t at, std::size_t width,
                             const std::string& value) {
    if (value.size() > width) {
      throw std::invalid_argument("door field wider than " +
                                  std::to_string(width));
    }
    record.replace(at, value.size(), value);
  };
  put(kFirstNameAt, kFirstNameWidth, firstName);
  put(kPasswordAt, kPasswordWidth, password);
  put(kFullNameAt, kFullNameWidth, fullName);
  record[kDoorByte] = byte66;
  return record;
}

// The worked example's door record.
inline std::string ExampleDoor() {
  return DoorRecord(kExampleFirstName, kExamplePassword, kExampleFullName);
}

// Lines joined, each followed by `end`.
inline std::string SettingsFile(const std::vector<std::string>& lines,
                                const std::string& end = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + end;
  return bytes;
}

// The worked example's settings lines with entry `entry` (from 1) replaced.
inline std::vector<std::string> SettingsWithEntry(std::size_t entry,
                                                  const std::string& value) {
  std::vector<std::string> lines = kExampleSettings;
  lines.at(entry - 1) = value;
  return lines;
}

// The 182-byte VELTA.BAT of the worked example, spelled out.
inline const std::string kExampleBatch =
    "SET NODE=1\r\nSET WORK=C:\\WORK\r\nSET TEMP=C:\\TEMP\r\nSET PORT=1\r\n"
    "SET COLOR=Y\r\nSET HOME=C:\\DOOR\r\n"
    "C:\\DOOR\\RUNDOOR /USERSYS;KIM;Example;PWRD:Secret;TPA:60\r\n"
    "QX-200\r\nC:\\DOOR\\RUNDOOR /READSYS\r\n";

// Eight settings lines of 300 bytes, each longer than half a block.
inline std::vector<std::string> LongSettings() {
  std::vector<std::string> lines;
  for (char c = '1'; c <= '8'; ++c) lines.emplace_back(300, c);
  return lines;
}

// The settings of a run that ends in a fatal report: entry 6 is too long for
// "SET " and it, so the batch writer traps Error 5 while the 305 bytes of
// SET lines 1 to 5 are still in its buffer. Under a 200-byte file-size
// limit, the close at the end of the run can write only 200 of them: Disk
// full, reported in full after the error line.
inline constexpr std::size_t kFatalFileSizeLimit = 200;
inline std::vector<std::string> FatalSettings() {
  std::vector<std::string> lines =
      SettingsWithEntry(6, std::string(32764, 'x'));
  for (int i = 0; i < 5; ++i) {
    lines[static_cast<std::size_t>(i)] =
        "V" + std::to_string(i) + "=" + std::string(52, 'X');
  }
  return lines;
}

// A VELTA.BAT left by an earlier run: a clean run replaces it, a failed one
// empties it.
inline const std::string kOldBatch = "@ECHO OFF\r\nREM the old batch file\r\n";

// An old VELTA.BAT longer than any new one: a write-out that does not cut
// the file first shows as old bytes after the new ones.
inline const std::string kLongOldBatch = [] {
  std::string bytes;
  while (bytes.size() < 4000) {
    bytes += "C:\\OLD\\DOORS\\QX\\QXDOOR /READSYS\r\n";
  }
  return bytes;
}();

// --- the console lines --------------------------------------------------------

// The four progress lines of a run, each ended by CR LF, and all of them.
inline const std::string kLine1 = "Reading Prodoors PCBOARD.SYS\r\n";
inline const std::string kLine2 = "Reading VELTA.DAT\r\n";
inline const std::string kLine3 = "Writing 14.5 Format PCBOARD.SYS\r\n";
inline const std::string kLine4 = "Writing VELTA.BAT\r\n";
inline const std::string kFourLines = kLine1 + kLine2 + kLine3 + kLine4;  // 101
inline const std::string kProgress[4] = {kLine1, kLine2, kLine3, kLine4};

// The console line of a trapped failure: "Error", a blank for the sign of
// the code, the code, a trailing blank, CR LF ("Error  53 \r\n").
inline std::string ErrorLine(ErrorCode code) {
  return "Error  " + std::to_string(NumberOf(code)) + " \r\n";
}

// The longest line the reader keeps; one byte more is too long (code 5).
inline constexpr std::size_t kLongestLine = 32766;

// The fatal report: a line end, the message, this tail, the address
// ("1180:0020"), CR LF.
inline const std::string kFatalTail =
    " in line No line number in module VELTA    at address ";

inline std::string FatalReportLine(std::string_view message,
                                   std::string_view address) {
  return "\r\n" + std::string(message) + kFatalTail + std::string(address) +
         "\r\n";
}

// --- the console on a POSIX terminal ------------------------------------------

// What the display sends the terminal: the clear of the whole screen, the
// cursor put at a line and column (from 1), and lines top..bottom scrolled
// up by one.
inline const std::string kTerminalClear = "\x1b[H\x1b[2J";

inline std::string TerminalAt(int line, int column) {
  return "\x1b[" + std::to_string(line) + ";" + std::to_string(column) + "H";
}

inline std::string TerminalScroll(int top, int bottom) {
  return "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r" +
         TerminalAt(bottom, 1) + "\033D\x1b[r";
}

// A clean run on a terminal of 80 columns and 25 lines: the screen cleared,
// each progress line at the start of a line of its own, the cursor below.
inline std::string FourLinesOnTerminal() {
  std::string bytes = kTerminalClear;
  for (int i = 0; i < 4; ++i) {
    const std::string& line = kProgress[i];
    bytes += TerminalAt(i + 1, 1) + line.substr(0, line.size() - 2);
  }
  return bytes + TerminalAt(5, 1);
}

// --- the line rules -------------------------------------------------------------

struct LineSplit {
  std::vector<std::string> Lines;  // every line, or those before a too-long one
  bool TooLong = false;  // a line reached kLongestLine + 1 bytes in the file
};

// Splits file bytes into lines: CR ends a line and an LF right after it
// belongs to the line end; an LF (and a run of them) is data, and so is a CR
// directly after a stored LF; NUL is dropped, but counts towards the line's
// length in the file; Ctrl-Z or the end of the bytes ends the file and its
// last line.
inline LineSplit SplitLines(std::string_view bytes) {
  const std::size_t end = std::min(bytes.find('\x1A'), bytes.size());
  LineSplit result;
  std::size_t i = 0;
  while (i < end) {
    std::string line;
    std::size_t inFile = 0;
    bool afterStoredLf = false;
    while (i < end) {
      const char c = bytes[i++];
      if (c == '\r' && !afterStoredLf) {
        if (i < end && bytes[i] == '\n') ++i;
        break;
      }
      afterStoredLf = c == '\n';
      if (inFile++ == kLongestLine) {
        result.TooLong = true;
        return result;
      }
      if (c == '\0') continue;
      line += c;
    }
    result.Lines.push_back(std::move(line));
  }
  return result;
}

// --- the two files a run writes ---------------------------------------------------

// The door file in the 14.5 layout: the first 129 door bytes, extension bytes
// 0..13, door byte 66 in place of extension byte 14, extension bytes 15..29.
// Bytes a short file does not have are simply absent.
inline std::string ExpectedDoorFile(std::string_view door,
                                    std::string_view dat) {
  std::string bytes(door.substr(0, kDoorRecordLength));
  for (std::size_t i = 0; i < 30; ++i) {
    if (i == 14) {
      if (door.size() > kDoorByte) bytes += door[kDoorByte];
    } else if (i < dat.size()) {
      bytes += dat[i];
    }
  }
  return bytes;
}

// Characters first..last (from 1) of s, as far as s has them.
inline std::string Chars(std::string_view s, std::size_t first,
                         std::size_t last) {
  if (first > s.size() || last < first) return {};
  return std::string(s.substr(first - 1, last - first + 1));
}

inline std::string TrimBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The bytes of a caller field that would change what the batch file does.
// Windows runs VELTA.BAT with cmd.exe, which also chains commands at '&',
// escapes at '^', ends the line at Ctrl-Z and the file at NUL; the DOS
// shells that run it elsewhere take all four as text.
#if defined(_WIN32) || defined(VELTA_E2E_WINDOWS)
inline constexpr std::string_view kCallerCheckBytes{"\r\n%<>|&^\x1a\0", 10};
#else
inline constexpr std::string_view kCallerCheckBytes = "\r\n%<>|";
#endif

// The longest text a batch line is built from, and the longest batch line
// the shell that runs VELTA.BAT reads whole: cmd.exe reads 8,191 characters
// of a line and runs the rest as a command; DOSBox's shell reads 4,094
// bytes and drops the rest.
inline constexpr std::size_t kLongestText = 32767;
#if defined(_WIN32) || defined(VELTA_E2E_WINDOWS)
inline constexpr std::size_t kLongestBatchLine = 8191;
#else
inline constexpr std::size_t kLongestBatchLine = 4094;
#endif

// What the diagnostic line says of a password that fails the check: the
// rule, never the byte.
#if defined(_WIN32) || defined(VELTA_E2E_WINDOWS)
inline const std::string kPasswordRefused =
    "the caller's password holds a byte that VELTA.BAT cannot carry (one of "
    "0x0D 0x0A '%' '<' '>' '|' '&' '^' 0x1A 0x00)";
#else
inline const std::string kPasswordRefused =
    "the caller's password holds a byte that VELTA.BAT cannot carry (one of "
    "0x0D 0x0A '%' '<' '>' '|')";
#endif

inline bool ChangesTheBatch(const std::string& field) {
  return field.find_first_of(kCallerCheckBytes) != std::string::npos;
}

// What the settings file makes of the batch file.
struct BatchOutcome {
  bool Written = false;  // the settings give eight lines: the file is written
  std::optional<ErrorCode> Code;  // the error of the batch phase, if any
  std::string Content;  // the new content when written ("" on the check)
};

inline BatchOutcome NewBatchFile(std::string_view door,
                                 const std::optional<std::string>& settings) {
  BatchOutcome batch;
  if (!settings) {
    batch.Code = ErrorCode::FileNotFound;
    return batch;
  }
  const LineSplit split = SplitLines(*settings);
  if (split.Lines.size() < 8) {
    batch.Code = split.TooLong ? ErrorCode::IllegalFunctionCall
                               : ErrorCode::InputPastEndOfFile;
    return batch;
  }
  const std::vector<std::string>& e = split.Lines;  // e[0] is entry 1
  // Chars counts from 1, the field offsets from 0.
  std::string first =
      TrimBlanks(Chars(door, kFirstNameAt + 1, kFirstNameAt + kFirstNameWidth));
  for (char& c : first) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string last = TrimBlanks(Chars(
      door, kFullNameAt + 1 + first.size() + 1, kFullNameAt + kFullNameWidth));
  const std::string password =
      TrimBlanks(Chars(door, kPasswordAt + 1, kPasswordAt + kPasswordWidth));
  batch.Written = true;
  if (ChangesTheBatch(first) || ChangesTheBatch(last) ||
      ChangesTheBatch(password)) {
    batch.Code = ErrorCode::IllegalFunctionCall;
    return batch;
  }
  // The caller line is built as two texts, split before the password.
  const std::vector<std::vector<std::string>> lines = {
      {"SET " + e[0]},
      {"SET " + e[1]},
      {"SET " + e[2]},
      {"SET " + e[3]},
      {"SET " + e[4]},
      {"SET " + e[5]},
      {e[7] + " /USERSYS;" + first + ";" + last + ";PWRD:",
       password + ";TPA:" + e[6]},
      {"QX-200"},
      {e[7] + " /READSYS"},
  };
  for (const std::vector<std::string>& texts : lines) {
    std::string line;
    for (const std::string& text : texts) {
      if (text.size() > kLongestText)
        batch.Code = ErrorCode::IllegalFunctionCall;
      line += text;
    }
    if (line.size() > kLongestBatchLine) {
      batch.Code = ErrorCode::IllegalFunctionCall;
    }
    if (batch.Code) {
      batch.Content.clear();
      return batch;
    }
    batch.Content += line + "\r\n";
  }
  return batch;
}

// --- the node before and after -------------------------------------------------------

// The four files of a node; nullopt for a missing file.
struct Node {
  std::optional<std::string> Door;      // PCBOARD.SYS
  std::optional<std::string> Dat;       // VELTA.DAT
  std::optional<std::string> Settings;  // VELTA.SET
  std::optional<std::string> Batch;     // VELTA.BAT
};

// What one run of the program left: how it ended, what it wrote on
// standard output (the console) and standard error, and, where the test
// takes them, the node's files and what the injected faults hit. A run in
// the test process always counts as exited.
struct RunResult {
  bool Exited = false;  // ended by _exit/exit (not by a signal)
  int ExitCode = -1;    // valid when exited
  int Signal = 0;       // the signal that ended it, when not exited
  bool TimedOut = false;
  std::string Out;  // every byte written to standard output (or the terminal)
  std::string Err;  // standard error
  // On a terminal: whether velta waited for a key and got the key typed,
  // the typed bytes it left unread, and whether line input and echo were on
  // again at its end.
  bool KeyTyped = false;
  std::string UnreadInput;
  bool LineModesBack = false;
  Node After;                      // the node's four files after the run
  std::vector<std::string> Names;  // the node directory after the run
  int Fired = 0;                   // injected faults that struck
  const char* First = "";          // the call the first of them struck
  int Leaked = 0;                  // descriptors left open by the run
};

inline bool IsPrefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0 &&
         part.size() <= whole.size();
}

// True when `file` is `fresh` itself, or `old` with the first k bytes of
// `fresh` written over its start, for some k (the file may have grown).
inline bool IsNewOverOld(const std::string& file, const std::string& fresh,
                         const std::string& old) {
  if (file == fresh) return true;
  for (std::size_t k = 0; k <= fresh.size(); ++k) {
    std::string state = fresh.substr(0, k);
    if (k < old.size()) state += old.substr(k);
    if (file == state) return true;
  }
  return false;
}

inline std::string Show(const std::optional<std::string>& file) {
  if (!file) return "(missing)";
  std::string shown = std::to_string(file->size()) + " bytes \"";
  for (const char c : file->substr(0, 60)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      shown += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      shown += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
    }
  }
  return shown + (file->size() > 60 ? "...\"" : "\"");
}

// What the end of a run may do to VELTA.BAT.
enum class Ending {
  Clean,          // the run went through: the batch file as written
  Failed,         // a failed run: an existing batch file is emptied
  FailedMaybeNot  // a failed run whose emptying may itself have failed
};

// "" when `after` is a state a run (failed anywhere or not) may leave;
// otherwise which file is wrong and how.
inline std::string CheckFiles(const Node& before, const Node& after,
                              Ending ending = Ending::FailedMaybeNot) {
  std::string wrong;
  const std::string newDoor =
      ExpectedDoorFile(before.Door.value_or(""), before.Dat.value_or(""));
  // PCBOARD.SYS: unchanged (a missing one may have been created empty), or
  // its old bytes with a prefix of the new layout written over them, or the
  // new layout: the old bytes past the new ones go only at the very end.
  if (after.Door != before.Door &&
      !(after.Door &&
        IsNewOverOld(*after.Door, newDoor, before.Door.value_or("")))) {
    wrong += "PCBOARD.SYS is " + Show(after.Door) + ", was " +
             Show(before.Door) + ", new layout " + Show(newDoor) + "; ";
  }
  // VELTA.DAT: read only; a missing one may have been created empty.
  if (after.Dat != before.Dat && !(!before.Dat && after.Dat == std::string())) {
    wrong +=
        "VELTA.DAT is " + Show(after.Dat) + ", was " + Show(before.Dat) + "; ";
  }
  if (after.Settings != before.Settings) {
    wrong += "VELTA.SET is " + Show(after.Settings) + ", was " +
             Show(before.Settings) + "; ";
  }
  // VELTA.BAT: untouched, or a prefix of its new content; after a failed
  // run emptied when it exists (the writer may have created it), and never
  // created for that. An emptying that may have failed leaves either.
  const BatchOutcome batch =
      NewBatchFile(before.Door.value_or(""), before.Settings);
  const bool asWritten =
      after.Batch == before.Batch ||
      (batch.Written && after.Batch && IsPrefix(*after.Batch, batch.Content));
  const bool emptied =
      after.Batch ? after.Batch->empty() && (before.Batch || batch.Written)
                  : !before.Batch;
  const bool legal = ending == Ending::Clean    ? asWritten
                     : ending == Ending::Failed ? emptied
                                                : asWritten || emptied;
  // Once PCBOARD.SYS has changed, the previous caller's VELTA.BAT is gone.
  const bool previousCaller =
      before.Batch && !before.Batch->empty() && after.Batch == before.Batch &&
      !(batch.Written && *before.Batch == batch.Content);
  if (after.Door != before.Door && previousCaller) {
    wrong +=
        "VELTA.BAT still holds the previous caller beside a changed "
        "PCBOARD.SYS; ";
  }
  if (!legal) {
    wrong += "VELTA.BAT is " + Show(after.Batch) + ", was " +
             Show(before.Batch) +
             (batch.Written ? ", new content " + Show(batch.Content)
                            : std::string(", and must stay untouched")) +
             (ending == Ending::Failed ? ", and must be emptied after a failure"
                                       : "") +
             "; ";
  }
  return wrong;
}

// --- the console ---------------------------------------------------------------------

// The codes a run on DOS 3 or later may show, with their messages. The
// internal codes 52, 54 and 55 (a channel not open, wrong mode, in use) and
// 73 (DOS older than 3.0) have no place in a run.
struct Message {
  ErrorCode Code;
  const char* Text;
};
inline constexpr Message kMessages[] = {
    {ErrorCode::IllegalFunctionCall, "Illegal function call"},
    {ErrorCode::OutOfMemory, "Out of memory"},
    {ErrorCode::OutOfStringSpace, "Out of string space"},
    {ErrorCode::DeviceTimeout, "Device timeout"},
    {ErrorCode::DeviceFault, "Device fault"},
    {ErrorCode::OutOfPaper, "Out of paper"},
    {ErrorCode::FileNotFound, "File not found"},
    {ErrorCode::DeviceIoError, "Device I/O error"},
    {ErrorCode::DiskFull, "Disk full"},
    {ErrorCode::InputPastEndOfFile, "Input past end of file"},
    {ErrorCode::TooManyFiles, "Too many files"},
    {ErrorCode::DeviceUnavailable, "Device unavailable"},
    {ErrorCode::PermissionDenied, "Permission denied"},
    {ErrorCode::DiskNotReady, "Disk not ready"},
    {ErrorCode::DiskMediaError, "Disk-media error"},
    {ErrorCode::PathFileAccessError, "Path/File access error"},
    {ErrorCode::PathNotFound, "Path not found"},
};

// Whether a number read off the console is one of those codes.
inline bool IsRunCode(int number) {
  for (const Message& m : kMessages) {
    if (NumberOf(m.Code) == number) return true;
  }
  return false;
}

inline bool IsHex4(std::string_view s) {
  if (s.size() != 4) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// What a redirected console shows, taken apart.
struct ConsoleParts {
  int Progress = 0;     // progress lines, 0..4
  int ErrorNumber = 0;  // the number on the error line, 0 for none
  bool Fatal = false;   // a fatal report follows
  int FatalNumber = 0;  // the code of its message, 0 for none
};

// The code of a run message, 0 for a text that is none.
inline int NumberOfMessage(std::string_view text) {
  for (const Message& m : kMessages) {
    if (text == m.Text) return NumberOf(m.Code);
  }
  return 0;
}

// The pieces of the console lines ParseConsole looks for.
inline constexpr std::string_view kErrorStart = "Error  ";  // "Error ", sign
inline constexpr std::string_view kNumberEnd = " \r\n";     // blank, line end
inline constexpr std::string_view kLineEnd = "\r\n";
// The location after the fatal report's fixed tail: SSSS:OOOO.
inline constexpr std::size_t kHexDigits = 4;
inline constexpr std::size_t kLocationLength = kHexDigits + 1 + kHexDigits;

// Parses out as progress lines, at most one error line and at most one fatal
// report; "" in *wrong when that is all it holds.
inline ConsoleParts ParseConsole(std::string_view out, std::string* wrong) {
  ConsoleParts console;
  std::size_t at = 0;
  while (console.Progress < 4 &&
         out.substr(at).starts_with(kProgress[console.Progress])) {
    at += kProgress[console.Progress++].size();
  }
  if (out.substr(at).starts_with(kErrorStart)) {
    const std::size_t first = at + kErrorStart.size();
    std::size_t digits = first;
    int code = 0;
    while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9' &&
           code < 100000) {
      code = code * 10 + (out[digits++] - '0');
    }
    if (digits > first && out.substr(digits).starts_with(kNumberEnd)) {
      console.ErrorNumber = code;
      at = digits + kNumberEnd.size();
      if (!IsRunCode(code))
        *wrong +=
            "error code " + std::to_string(code) + " has no place in a run; ";
    }
  }
  if (out.substr(at).starts_with(kLineEnd)) {
    const std::size_t lineStart = at + kLineEnd.size();
    const std::size_t lineEnd = out.find(kLineEnd, lineStart);
    const std::string_view line =
        lineEnd == std::string_view::npos
            ? std::string_view()
            : out.substr(lineStart, lineEnd - lineStart);
    const std::size_t tail = line.find(kFatalTail);
    const std::size_t segment = tail + kFatalTail.size();
    const std::size_t colon = segment + kHexDigits;
    const std::size_t offset = colon + 1;
    if (tail != std::string_view::npos &&
        segment + kLocationLength == line.size() &&
        IsHex4(line.substr(segment, kHexDigits)) && line[colon] == ':' &&
        IsHex4(line.substr(offset, kHexDigits))) {
      console.Fatal = true;
      console.FatalNumber = NumberOfMessage(line.substr(0, tail));
      at = lineEnd + kLineEnd.size();
      if (console.FatalNumber == 0) {
        *wrong += "fatal report of \"" + std::string(line.substr(0, tail)) +
                  "\", which has no place in a run; ";
      }
    }
  }
  if (at != out.size()) {
    *wrong +=
        "console holds more than progress lines, an error line and a "
        "fatal report: \"" +
        std::string(out.substr(at, 80)) + "\"; ";
  }
  return console;
}

inline std::string CheckConsole(std::string_view out) {
  std::string wrong;
  ParseConsole(out, &wrong);
  return wrong;
}

// The exit status a console earns: the error line's code, else the fatal
// report's, else 0.
inline int StatusOf(std::string_view out) {
  std::string wrong;
  const ConsoleParts console = ParseConsole(out, &wrong);
  if (console.ErrorNumber != 0) return console.ErrorNumber;
  return console.Fatal ? console.FatalNumber : 0;
}

// "" when standard error is right for the status: nothing after a clean
// run, else one line that starts with the status's code.
// The line of a run that waits for the node's lock, before any other.
inline constexpr std::string_view kLockNotice =
    "velta: waiting for the node's lock, which another process holds\n";

inline std::string CheckDiagnostic(int status, std::string_view err) {
  if (err.starts_with(kLockNotice)) err.remove_prefix(kLockNotice.size());
  if (status == 0) {
    return err.empty() ? "" : "standard error after a clean run; ";
  }
  const std::string start = "velta: Error " + std::to_string(status) + " (";
  if (!err.starts_with(start) || err.find('\n') + 1 != err.size()) {
    return "diagnostic \"" + std::string(err) + "\" is not one line for " +
           std::to_string(status) + "; ";
  }
  return "";
}

// --- a run that suffers no failure -----------------------------------------------------

struct Outcome {
  std::string Console;
  Node After;
};

// The one outcome of a run in which no call fails and the disk has room.
inline Outcome CleanRun(const Node& before) {
  Outcome outcome;
  outcome.Console = kFourLines;
  const std::string door = before.Door.value_or("");
  const std::string dat = before.Dat.value_or("");
  outcome.After = before;
  outcome.After.Door = ExpectedDoorFile(door, dat);
  outcome.After.Dat = dat;
  const BatchOutcome batch = NewBatchFile(door, before.Settings);
  if (batch.Written) outcome.After.Batch = batch.Content;
  if (batch.Code) {
    outcome.Console += ErrorLine(*batch.Code);
    // The failed run empties the batch file it finds; it makes none.
    if (outcome.After.Batch) outcome.After.Batch = "";
  }
  return outcome;
}

}  // namespace velta::node
