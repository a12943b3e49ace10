// An independent model of what a run may leave behind: the line rules of the
// settings file, the new door file, the new batch file, and the legal states
// of the console and of the node's four files after a run that may have
// failed anywhere. Shared by the fault sweep (tests/unit) and the fuzz
// targets; it uses nothing of the product.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::model {

// The longest line the reader keeps; one byte more is too long (code 5).
inline constexpr std::size_t kLongestLine = 32766;

// --- the line rules -------------------------------------------------------------

struct Lines {
  std::vector<std::string> lines;  // every line, or those before a too-long one
  bool tooLong = false;            // a line reached kLongestLine + 1 bytes
};

// Splits file bytes into lines: CR ends a line and an LF right after it
// belongs to the line end; an LF (and a run of them) is data, and so is a CR
// directly after a stored LF; NUL is dropped; Ctrl-Z or the end of the bytes
// ends the file and its last line.
inline Lines SplitLines(std::string_view bytes) {
  const std::size_t end = std::min(bytes.find('\x1A'), bytes.size());
  Lines result;
  std::size_t i = 0;
  while (i < end) {
    std::string line;
    bool afterStoredLf = false;
    while (i < end) {
      const char c = bytes[i++];
      if (c == '\r' && !afterStoredLf) {
        if (i < end && bytes[i] == '\n') ++i;
        break;
      }
      afterStoredLf = c == '\n';
      if (c == '\0') continue;
      if (line.size() == kLongestLine) {
        result.tooLong = true;
        return result;
      }
      line += c;
    }
    result.lines.push_back(std::move(line));
  }
  return result;
}

// --- the two files a run writes ---------------------------------------------------

// The door file in the 14.5 layout: the first 129 door bytes, extension bytes
// 0..13, door byte 66 in place of extension byte 14, extension bytes 15..29.
// Bytes a short file does not have are simply absent.
inline std::string NewDoorFile(std::string_view door, std::string_view dat) {
  std::string bytes(door.substr(0, 129));
  for (std::size_t i = 0; i < 30; ++i) {
    if (i == 14) {
      if (door.size() > 66) bytes += door[66];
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

inline bool ChangesTheBatch(const std::string& field) {
  return field.find_first_of("\r\n%<>|") != std::string::npos;
}

// What the settings file makes of the batch file.
struct Batch {
  bool written = false;    // the settings give eight lines: the file is written
  int code = 0;            // the error code of the batch phase, 0 for none
  std::string content;     // the new content when written ("" on the check)
};

inline Batch NewBatchFile(std::string_view door,
                          const std::optional<std::string>& settings) {
  Batch batch;
  if (!settings) {
    batch.code = 53;
    return batch;
  }
  const Lines split = SplitLines(*settings);
  if (split.lines.size() < 8) {
    batch.code = split.tooLong ? 5 : 62;
    return batch;
  }
  const std::vector<std::string>& e = split.lines;  // e[0] is entry 1
  std::string first = TrimBlanks(Chars(door, 26, 40));
  for (char& c : first) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string last = TrimBlanks(Chars(door, 85 + first.size() + 1, 109));
  const std::string password = TrimBlanks(Chars(door, 41, 52));
  batch.written = true;
  if (ChangesTheBatch(first) || ChangesTheBatch(last) ||
      ChangesTheBatch(password)) {
    batch.code = 5;
    return batch;
  }
  for (int i = 0; i < 6; ++i) batch.content += "SET " + e[i] + "\r\n";
  batch.content += e[7] + " /USERSYS;" + first + ";" + last + ";PWRD:" +
                   password + ";TPA:" + e[6] + "\r\n";
  batch.content += "QX-200\r\n";
  batch.content += e[7] + " /READSYS\r\n";
  return batch;
}

// --- the node before and after -------------------------------------------------------

// The four files of a node; nullopt for a missing file.
struct Node {
  std::optional<std::string> door;      // PCBOARD.SYS
  std::optional<std::string> dat;       // VELTA.DAT
  std::optional<std::string> settings;  // VELTA.SET
  std::optional<std::string> batch;     // VELTA.BAT
};

inline bool IsPrefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0 && part.size() <= whole.size();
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

// "" when `after` is a state a run (failed anywhere or not) may leave;
// otherwise which file is wrong and how.
inline std::string CheckFiles(const Node& before, const Node& after) {
  std::string wrong;
  const std::string newDoor =
      NewDoorFile(before.door.value_or(""), before.dat.value_or(""));
  // PCBOARD.SYS: unchanged (a missing one may have been created empty), or
  // the new layout or a prefix of it.
  if (after.door != before.door && !(after.door && IsPrefix(*after.door, newDoor))) {
    wrong += "PCBOARD.SYS is " + Show(after.door) + ", was " + Show(before.door) +
             ", new layout " + Show(newDoor) + "; ";
  }
  // VELTA.DAT: read only; a missing one may have been created empty.
  if (after.dat != before.dat && !(!before.dat && after.dat == std::string())) {
    wrong += "VELTA.DAT is " + Show(after.dat) + ", was " + Show(before.dat) + "; ";
  }
  if (after.settings != before.settings) {
    wrong += "VELTA.SET is " + Show(after.settings) + ", was " +
             Show(before.settings) + "; ";
  }
  // VELTA.BAT: untouched, or a prefix of its new content.
  const Batch batch = NewBatchFile(before.door.value_or(""), before.settings);
  if (after.batch != before.batch &&
      !(batch.written && after.batch && IsPrefix(*after.batch, batch.content))) {
    wrong += "VELTA.BAT is " + Show(after.batch) + ", was " + Show(before.batch) +
             (batch.written ? ", new content " + Show(batch.content)
                            : std::string(", and must stay untouched")) +
             "; ";
  }
  return wrong;
}

// --- the console ---------------------------------------------------------------------

inline const std::string kProgress[4] = {
    "Reading Prodoors PCBOARD.SYS\r\n", "Reading VELTA.DAT\r\n",
    "Writing 14.5 Format PCBOARD.SYS\r\n", "Writing VELTA.BAT\r\n"};

inline std::string ErrorLine(int code) {
  return "Error  " + std::to_string(code) + " \r\n";
}

// The codes a run on DOS 3 or later may show, with their messages. The
// internal codes 52, 54 and 55 (a channel not open, wrong mode, in use) and
// 73 (DOS older than 3.0) have no place in a run.
struct Message {
  int code;
  const char* text;
};
inline constexpr Message kMessages[] = {
    {5, "Illegal function call"},  {7, "Out of memory"},
    {14, "Out of string space"},   {24, "Device timeout"},
    {25, "Device fault"},          {27, "Out of paper"},
    {53, "File not found"},        {57, "Device I/O error"},
    {61, "Disk full"},             {62, "Input past end of file"},
    {67, "Too many files"},        {68, "Device unavailable"},
    {70, "Permission denied"},     {71, "Disk not ready"},
    {72, "Disk-media error"},      {75, "Path/File access error"},
    {76, "Path not found"},
};

inline bool IsRunCode(int code) {
  for (const Message& m : kMessages) {
    if (m.code == code) return true;
  }
  return false;
}

inline bool IsRunMessage(std::string_view text) {
  for (const Message& m : kMessages) {
    if (text == m.text) return true;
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
struct Console {
  int progress = 0;    // progress lines, 0..4
  int errorCode = 0;   // the code of the error line, 0 for none
  bool fatal = false;  // a fatal report follows
};

// Parses out as progress lines, at most one error line and at most one fatal
// report; "" in *wrong when that is all it holds.
inline Console ParseConsole(std::string_view out, std::string* wrong) {
  Console console;
  std::size_t at = 0;
  while (console.progress < 4 &&
         out.substr(at).starts_with(kProgress[console.progress])) {
    at += kProgress[console.progress++].size();
  }
  constexpr std::string_view kError = "Error  ";
  if (out.substr(at).starts_with(kError)) {
    std::size_t digits = at + kError.size();
    int code = 0;
    while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9' &&
           code < 100000) {
      code = code * 10 + (out[digits++] - '0');
    }
    if (digits > at + kError.size() && out.substr(digits).starts_with(" \r\n")) {
      console.errorCode = code;
      at = digits + 3;
      if (!IsRunCode(code)) *wrong += "error code " + std::to_string(code) + " has no place in a run; ";
    }
  }
  constexpr std::string_view kTail =
      " in line No line number in module VELTA    at address ";
  if (out.substr(at).starts_with("\r\n")) {
    const std::size_t lineEnd = out.find("\r\n", at + 2);
    const std::string_view line =
        lineEnd == std::string_view::npos ? std::string_view()
                                          : out.substr(at + 2, lineEnd - at - 2);
    const std::size_t tail = line.find(kTail);
    if (tail != std::string_view::npos && tail + kTail.size() + 9 == line.size() &&
        IsHex4(line.substr(tail + kTail.size(), 4)) &&
        line[tail + kTail.size() + 4] == ':' &&
        IsHex4(line.substr(tail + kTail.size() + 5, 4))) {
      console.fatal = true;
      at = lineEnd + 2;
      if (!IsRunMessage(line.substr(0, tail))) {
        *wrong += "fatal report of \"" + std::string(line.substr(0, tail)) +
                  "\", which has no place in a run; ";
      }
    }
  }
  if (at != out.size()) {
    *wrong += "console holds more than progress lines, an error line and a "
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

// --- a run that suffers no failure -----------------------------------------------------

struct Outcome {
  std::string console;
  Node after;
};

// The one outcome of a run in which no call fails and the disk has room.
inline Outcome CleanRun(const Node& before) {
  Outcome outcome;
  outcome.console = kProgress[0] + kProgress[1] + kProgress[2] + kProgress[3];
  const std::string door = before.door.value_or("");
  const std::string dat = before.dat.value_or("");
  outcome.after = before;
  outcome.after.door = NewDoorFile(door, dat);
  outcome.after.dat = dat;
  const Batch batch = NewBatchFile(door, before.settings);
  if (batch.written) outcome.after.batch = batch.content;
  if (batch.code != 0) outcome.console += ErrorLine(batch.code);
  return outcome;
}

}  // namespace velta::model
