// The report of velta --dry-run.
#include "velta/report.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/dry_run.h"
#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "text/text_ops.h"
#include "velta/batch.h"
#include "velta/door.h"

namespace velta {

namespace {

// These names are both the text the report prints and, through Seen, the key under which the dry
// run's files are looked up, so a changed spelling touches both.
constexpr std::string_view kDoorFile = "PCBOARD.SYS";
constexpr std::string_view kExtensionFile = "VELTA.DAT";
constexpr std::string_view kSettingsFile = "VELTA.SET";
constexpr std::string_view kBatchFile = "VELTA.BAT";
// The order here is the order of the lines under "Files:" in the report.
constexpr std::string_view kFiles[] = {kDoorFile, kExtensionFile, kSettingsFile,
                                       kBatchFile};
// The longest line cmd.exe takes whole.
constexpr std::size_t kCommandLineLimit = 8191;
// Placeholders that board programs write in place of the password.
constexpr std::string_view kPlaceholders[] = {"XXX", "SECRET", "PASSWORD"};
// A full new door file of 159 bytes fills ten rows at this width; the last starts at offset 144
// and holds 15 bytes.
constexpr std::size_t kDumpWidth = 16;
// One mask character stands for one password byte, so the length stays visible while the content
// does not.
constexpr char kMask = '*';

// The fields of the door record, from 0.
constexpr std::size_t kFirstNameAt = kFirstNameStart - 1;
// The header counts positions from 1 and strings count from 0: position 41 is offset 40, and the
// field covers offsets 40-51.
constexpr std::size_t kPasswordAt = kPasswordStart - 1;
// The header keeps this position as a float, so it is cast before the 1 is taken off: 85 gives
// offset 84.
constexpr std::size_t kFullNameAt =
    static_cast<std::size_t>(kFullNameStart) - 1;
// One past the last byte of the full name: 84 + 25 = 109, so the field covers offsets 84-108.
constexpr std::size_t kFullNameEnd =
    kFullNameAt + static_cast<std::size_t>(kFullNameWidth);

// Only exactly 1 takes the singular; 0 reads "0 bytes".
std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string Bytes(std::size_t n) { return Count(n, "byte", "bytes"); }

// Offsets first..first+count-1 as "first-last", or "first" for one.
std::string Range(std::size_t first, std::size_t count) {
  if (count <= 1) return std::to_string(first);
  return std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// Gives two lower-case digits, high half first, so byte 10 is "0a". The callers add "0x" or "\x"
// themselves.
std::string Hex(uint8_t byte) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  return std::string{kDigits[byte >> 4], kDigits[byte & 0xF]};
}

// A byte of 0x80 or more fails either way: it is negative where char is signed, and above the
// upper bound where it is not. DEL (0x7F) is left out too.
bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

// Bytes as text: printable ASCII as it is, every other byte as \xHH.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    shown +=
        Printable(c) ? std::string(1, c) : "\\x" + Hex(static_cast<uint8_t>(c));
  }
  return shown;
}

// Pads on the right and never cuts: text longer than the width pushes the next column along, and
// text exactly as long leaves no blank after it.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The bytes of s at [at, at+width), as far as s reaches.
std::string Slice(const std::string& s, std::size_t at, std::size_t width) {
  // substr throws when the start lies past the end, which a short door record would cause, so that
  // case gives an empty string here. substr itself cuts a width that reaches too far.
  if (at >= s.size()) return {};
  return s.substr(at, width);
}

// A null result means the run stopped before it reached the file, so callers test the pointer
// before they use it.
const DryRunFile* Seen(std::string_view name) {
  return FindDryRunFile(FullName(name));
}

// What the report knows of the run: the door record as it is, the caller's
// fields, and how the run ended.
struct RunFacts {
  std::string Door;  // the door bytes read (up to 129)
  // Tells a run that got as far as the door file from one that stopped earlier; an empty Door
  // alone cannot, since the file itself may be empty.
  bool DoorRead = false;
  std::string First;
  std::string Last;
  std::string Password;
  // An offset into Door, worked out from the length of the first name; LastWidth is 0 when nothing
  // of the full name is left.
  std::size_t LastAt = 0;
  std::size_t LastWidth = 0;
  uint8_t Status = 0;
  // Filled only when Status is not 0.
  std::string Diagnostic;
};

// Cuts the caller's fields again from the door text, so that they are there whatever point the run
// stopped at. This overwrites FirstName, LastName and Password, and must come before they are
// copied into the facts.
RunFacts Gather() {
  RunFacts facts;
  const DryRunFile* door = Seen(kDoorFile);
  facts.DoorRead = door != nullptr && door->InMemory;
  facts.Door = std::string(View(DoorText));
  CutCallerFields();
  facts.First = std::string(View(FirstName));
  facts.Last = std::string(View(LastName));
  facts.Password = std::string(View(Password));
  // The last name follows the first name and one separator inside the full name. With "JOHN" it
  // starts at 84 + 4 + 1 = 89 and has 109 - 89 = 20 bytes. The comparison below keeps the unsigned
  // subtraction from wrapping when the first name uses up the field.
  facts.LastAt = kFullNameAt + facts.First.size() + 1;
  facts.LastWidth =
      facts.LastAt < kFullNameEnd ? kFullNameEnd - facts.LastAt : 0;
  facts.Status = RunExitStatus();
  if (facts.Status != 0) facts.Diagnostic = DiagnosticLine();
  return facts;
}

// Whether door byte i is a byte of the caller's password.
bool IsPasswordByte(const RunFacts& facts, std::size_t i) {
  // Covers the length of the cut password, not the 12-byte field, so padding after it is not
  // counted. The last test matters for offsets in the new door file: past the end of a short door
  // record they hold extension bytes.
  return i >= kPasswordAt && i < kPasswordAt + facts.Password.size() &&
         i < facts.Door.size();
}

// --- the files ---

std::string FileLine(std::string_view name) {
  // Builds one line from the file's state before the run (Found, SizeOnDisk, BytesOnDisk) and
  // after it (Bytes). A full door file gives "129 bytes: read, then rewritten as 159 bytes".
  std::string line = "  " + Padded(std::string(name), 13);
  const DryRunFile* file = Seen(name);
  if (file == nullptr) return line + "not reached: the run stops before it";
  const std::size_t after = file->Bytes.size();
  if (!file->Found) {
    // Not found and not in memory means that opening failed. Any error other than the two for a
    // missing file is referred to the diagnostic under "Result:", which the report prints first.
    if (!file->InMemory) {
      const bool missing = file->OpenError == kDosFileNotFound ||
                           file->OpenError == kDosPathNotFound;
      return line + (missing ? "not found" : "cannot be opened (see above)");
    }
    line += "not found: would be created";
    return line + (after == 0 ? " empty" : ", " + Bytes(after));
  }
  line += "found as " + Dos.NameOnDisk(file->FullName);
  // Tested before the size and the change flags, because here the existing entry is not rewritten
  // in place but gives way to a new file.
  if (file->Replaced) {
    return line +
           (file->NotEmptiable
                ? ", which cannot be emptied"
                : ", another account's entry or one with a second name") +
           ": would be replaced by a new file of " + Bytes(after);
  }
  line += ", " + Bytes(file->SizeOnDisk) + ": ";
  if (file->Changed || file->Created) {
    if (after == 0) return line + "would be emptied";
    return line + (file->BytesOnDisk.empty() ? "" : "read, then ") +
           "rewritten as " + Bytes(after);
  }
  return line + "read, left as it is";
}

// --- the door record ---

std::string FieldLine(std::string_view field, std::size_t at, std::size_t width,
                      const std::string& shown, const std::string& gives) {
  // Sets the raw field beside the value cut from it. The range is the field's nominal one, even
  // where the record is too short to fill it.
  return "  " + Padded(std::string(field), 12) + Padded(Range(at, width), 9) +
         "\"" + shown + "\"  gives  " + gives + "\n";
}

std::string DoorFields(const RunFacts& facts) {
  std::string text = "Door record fields (" + std::string(kDoorFile) +
                     " as it is, offsets from 0):\n";
  const std::string& door = facts.Door;
  text += FieldLine("first name", kFirstNameAt, kFirstNameWidth,
                    Shown(Slice(door, kFirstNameAt, kFirstNameWidth)),
                    facts.First.empty() ? "(empty)" : Shown(facts.First));
  if (facts.LastWidth == 0) {
    text +=
        "  last name   none: the first name leaves nothing of the full "
        "name\n";
  } else {
    text += FieldLine("last name", facts.LastAt, facts.LastWidth,
                      Shown(Slice(door, facts.LastAt, facts.LastWidth)),
                      facts.Last.empty() ? "(empty)" : Shown(facts.Last));
  }
  std::string field = Slice(door, kPasswordAt, kPasswordWidth);
  // Masks before Shown runs: Shown turns one unprintable byte into four characters, after which
  // the offsets would no longer fit. A 7-letter password padded with blanks shows as 7 mask
  // characters and 5 blanks, so the padding can still be judged.
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (IsPasswordByte(facts, kPasswordAt + i)) field[i] = kMask;
  }
  text += FieldLine("password", kPasswordAt, kPasswordWidth, Shown(field),
                    facts.Password.empty() ? "(empty)"
                                           : Count(facts.Password.size(),
                                                   "character", "characters") +
                                                 ", masked");
  text += "  " + Padded("byte 66", 12) + Padded("66", 9);
  // Offset 66 exists only from a record of 67 bytes on; indexing a shorter one would read past its
  // end.
  if (door.size() > kCopiedSlot) {
    text += "0x" + Hex(static_cast<uint8_t>(door[kCopiedSlot])) +
            "  also written at offset 143\n";
  } else {
    text += "missing: the door record is shorter\n";
  }
  return text;
}

// --- the new door file ---

// Where one byte of the new door file comes from.
struct Source {
  // True also for the copied byte, whose Index is then 66, its place in the door record.
  bool Door;          // the door record, else the extension file
  std::size_t Index;  // its offset there
  bool Copied;        // door byte 66 in place of extension byte 14
};

// Repeats the loop and the slot swap of WriteDoorFile, so the two must change together. Each entry
// stands for one byte written, and its position in the vector is that byte's offset in the new
// file.
std::vector<Source> Sources() {
  std::vector<Source> sources;
  for (int i = 0; i <= kLastSlot; ++i) {
    const int slot = i == kReplacedSlot ? kCopiedSlot : i;
    // An empty slot writes nothing, so what follows moves up: with a door file of 128 bytes, slot
    // 128 is empty and extension byte 0 lands at offset 128. For the replaced slot it is door slot
    // 66 that decides.
    if (DoorSlots[slot].empty()) continue;
    const bool door = slot < kExtensionFirst;
    sources.push_back(Source{
        door, static_cast<std::size_t>(door ? slot : slot - kExtensionFirst),
        i == kReplacedSlot});
  }
  return sources;
}

// Joins neighbouring bytes into rows. Full input files give four rows: 0-128 from the door file,
// 129-142 from extension bytes 0-13, 143 from door byte 66, and 144-158 from extension bytes
// 15-29.
std::string LayoutTable() {
  const std::vector<Source> sources = Sources();
  std::string text =
      "  " + Padded("offsets", 10) + Padded("bytes", 7) + "taken from\n";
  std::size_t start = 0;
  while (start < sources.size()) {
    std::size_t end = start + 1;
    // A row grows while the bytes come from the same file at consecutive offsets; the copied byte
    // always gets a row of its own. The index test also splits the row when door byte 66 is absent
    // and extension byte 15 directly follows byte 13.
    while (!sources[start].Copied && end < sources.size() &&
           !sources[end].Copied && sources[end].Door == sources[start].Door &&
           sources[end].Index == sources[start].Index + (end - start)) {
      ++end;
    }
    const Source& first = sources[start];
    const std::size_t count = end - start;
    std::string from = std::string(first.Door ? kDoorFile : kExtensionFile) +
                       (count == 1 ? " byte " : " bytes ") +
                       Range(first.Index, count);
    if (first.Copied) {
      from += " (in place of " + std::string(kExtensionFile) + " byte 14)";
    }
    text += "  " + Padded(Range(start, count), 10) +
            Padded(std::to_string(count), 7) + from + "\n";
    start = end;
  }
  return text;
}

// A text drop file: its first two lines are printable and end in CR LF.
bool LooksLikeText(const std::string& door) {
  std::size_t start = 0;
  for (int line = 0; line < 2; ++line) {
    const std::size_t end = door.find("\r\n", start);
    // An empty line has to be refused here, because all_of is true for an empty range and would
    // accept it.
    if (end == std::string::npos || end == start) return false;
    if (!std::all_of(door.begin() + static_cast<std::ptrdiff_t>(start),
                     door.begin() + static_cast<std::ptrdiff_t>(end),
                     Printable)) {
      return false;
    }
    // Steps over the CR LF to the start of the second line.
    start = end + 2;
  }
  return true;
}

// The dump masks the caller's password; of a text drop file it masks every
// door byte, since such a file may hold the password on any line.
std::string Dump(const std::string& bytes, const RunFacts& facts,
                 bool maskDoor) {
  // The password test can use offsets in the new file because the door bytes come first there, at
  // their old offsets. With maskDoor, the offsets below the door record's length are masked as
  // well.
  std::string text;
  for (std::size_t row = 0; row < bytes.size(); row += kDumpWidth) {
    std::string hex;
    std::string ascii;
    for (std::size_t i = row; i < row + kDumpWidth; ++i) {
      if (i >= bytes.size()) {
        // Fills the place of a missing byte in the last row with the width of " hh", so that the
        // text column stays in line.
        hex += "   ";
        continue;
      }
      const char c = bytes[i];
      // Both columns are masked, since either one alone would show the byte.
      if (IsPasswordByte(facts, i) || (maskDoor && i < facts.Door.size())) {
        hex += ' ';
        hex += kMask;
        hex += kMask;
        ascii += kMask;
      } else {
        hex += ' ';
        hex += Hex(static_cast<uint8_t>(c));
        ascii += Printable(c) ? c : '.';
      }
    }
    std::string offset = std::to_string(row);
    // Right-aligns the offset to four places. The condition keeps the unsigned subtraction from
    // wrapping for an offset of more than four digits.
    offset.insert(0, offset.size() < 4 ? 4 - offset.size() : 0, ' ');
    text += "  ";
    text += offset;
    text += " ";
    text += hex;
    text += "  |";
    text += ascii;
    text += "|\n";
  }
  return text;
}

std::string NewDoorFile(const RunFacts& facts) {
  const DryRunFile* door = Seen(kDoorFile);
  if (door == nullptr || !door->Changed) {
    return "New " + std::string(kDoorFile) + ": not written.\n";
  }
  std::string text = "New " + std::string(kDoorFile) + ", " +
                     Bytes(door->Bytes.size()) + ":\n";
  text += LayoutTable() + "\n";
  // Judges the content from before the run; Bytes already holds the rewritten record at this
  // point.
  const bool dropFile = LooksLikeText(door->BytesOnDisk);
  if (dropFile) {
    text +=
        "  (the door bytes of a text drop file are masked: it may hold "
        "the password on any line)\n";
  }
  text += Dump(door->Bytes, facts, dropFile);
  return text;
}

// --- the batch file ---

// The batch file's lines, without their CR LF.
std::vector<std::string> BatchLines(const std::string& bytes) {
  // A CR LF at the very end adds no empty line, but an empty line in the middle is kept: "A", CR
  // LF, CR LF, "B" gives three entries. An LF alone stays inside its line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The line with the caller's password in it, masked.
std::string Masked(std::string line, const RunFacts& facts) {
  // Finds the password by rebuilding what stands before it, such as "NEXT /USERSYS;JOHN;DOE;PWRD:"
  // for the command NEXT. This must match the batch writer's line byte for byte: with any
  // difference the comparison fails and the line is returned unmasked.
  const std::string prefix = std::string(View(SetupLines[8])) + " /USERSYS;" +
                             facts.First + ";" + facts.Last + ";PWRD:";
  if (line.compare(0, prefix.size(), prefix) == 0) {
    // Limits the mask to what the line holds after the prefix, so that the replacement does not
    // lengthen a shorter line.
    const std::size_t count =
        std::min(facts.Password.size(), line.size() - prefix.size());
    line.replace(prefix.size(), count, count, kMask);
  }
  return line;
}

std::string NewBatchFile(const RunFacts& facts) {
  // After a failure the diagnostic takes the place of the contents.
  if (facts.Status != 0) {
    return std::string(kBatchFile) + ": not written; a real run stops with\n" +
           "  " + facts.Diagnostic + "\n";
  }
  const DryRunFile* batch = Seen(kBatchFile);
  const std::vector<std::string> lines =
      BatchLines(batch != nullptr ? batch->Bytes : std::string());
  std::string text =
      std::string(kBatchFile) + ", " + Count(lines.size(), "line", "lines") +
      " (the password " +
      (facts.Password.empty() ? std::string("is empty")
                              : "masked: " + Count(facts.Password.size(),
                                                   "character", "characters")) +
      "):\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Masked must see the raw line: once Shown has escaped a byte, the prefix might no longer
    // match. The numbers count from 1, as they do in the warnings.
    text += "  " + Padded(std::to_string(i + 1), 3) +
            Shown(Masked(lines[i], facts)) + "\n";
  }
  return text;
}

// --- the warnings ---

void DoorWarnings(const RunFacts& facts, std::vector<std::string>& out) {
  const DryRunFile* door = Seen(kDoorFile);
  if (door == nullptr || !facts.DoorRead) return;
  // Stops here because the checks below would only restate, field by field, that the record is
  // empty.
  if (!door->Found) {
    out.push_back(std::string(kDoorFile) +
                  " is missing: velta creates it empty, and the new one "
                  "holds no door record for the next program");
    return;
  }
  const std::size_t size = door->SizeOnDisk;
  // 128 bytes gets its own message, ahead of the general one for short files, because it can name
  // the exact shift of one byte.
  if (size == kDoorBytes - 1) {
    out.push_back(std::string(kDoorFile) +
                  " is 128 bytes, one short of the 129-byte door record: the "
                  "extension starts one byte early, at offset 128, so a "
                  "reader takes each extension field from the byte before "
                  "(its ANSI flag from VELTA.DAT byte 0, say)");
  } else if (size < kDoorBytes) {
    out.push_back(std::string(kDoorFile) + " is " + Bytes(size) +
                  ", not 129: the extension starts at offset " +
                  std::to_string(size) +
                  ", so a reader takes its fields from the wrong bytes");
  } else if (size > kDoorBytes) {
    out.push_back(std::string(kDoorFile) + " is " + Bytes(size) +
                  ", not 129: only its first 129 bytes are kept, the rest "
                  "is cut away");
  }
  if (LooksLikeText(door->BytesOnDisk)) {
    out.push_back(std::string(kDoorFile) +
                  " looks like a text drop file (printable lines ended by "
                  "CR LF): not the binary door record, so the names and "
                  "password velta takes from it are not the caller's");
  }
  struct Field {
    std::string_view Name;
    std::size_t At;
    std::size_t Width;
  };
  const Field fields[] = {
      {"first name", kFirstNameAt, kFirstNameWidth},
      {"password", kPasswordAt, kPasswordWidth},
      {"full name", kFullNameAt, kFullNameEnd - kFullNameAt},
  };
  for (const Field& field : fields) {
    // Slice returns only bytes that exist, so a field cut off by a short record does not count as
    // NUL padding.
    if (Slice(facts.Door, field.At, field.Width).find('\0') ==
        std::string::npos) {
      continue;
    }
#ifdef _WIN32
    const std::string effect = "velta.exe refuses them (Error 5)";
#else
    const std::string effect =
        "velta keeps them, and on Linux they reach VELTA.BAT";
#endif
    out.push_back("the " + std::string(field.Name) + " field (offsets " +
                  Range(field.At, field.Width) +
                  ") is padded with NUL bytes, not blanks: " + effect);
  }
  // The size test leaves out a record too short to hold a first name at all. With an empty first
  // name the last name starts at 84 + 0 + 1 = 85, which skips the character at offset 84.
  if (facts.Door.size() > kFirstNameAt && facts.First.empty()) {
    out.emplace_back(
        "the first name is empty: the last name is then taken from offset "
        "85 on, without the full name's first character");
  }
  // Blank means that the record reaches the password field but nothing was cut from it. The
  // comparison with the placeholders is exact, so "secret" in lower case does not match.
  const bool blank = facts.Door.size() > kPasswordAt && facts.Password.empty();
  if (blank || std::find(std::begin(kPlaceholders), std::end(kPlaceholders),
                         facts.Password) != std::end(kPlaceholders)) {
    out.emplace_back(
        "the password looks like a placeholder (XXX, SECRET, PASSWORD or "
        "blanks): the board did not hand on the caller's password, and the "
        "next program gets the placeholder");
  }
  // Door byte 66 becomes the high byte of the word, at offset 143, and extension byte 13 the low
  // byte at 142. With 1 and 5 a reader gets 5 + 256 x 1 = 261.
  if (facts.Door.size() > kCopiedSlot && facts.Door[kCopiedSlot] != '\0') {
    const auto high = static_cast<uint8_t>(facts.Door[kCopiedSlot]);
    std::string word = "VELTA.DAT byte 13 + 256 x " + std::to_string(high);
    // The slot is empty when the extension file has fewer than 14 bytes or was not read; the
    // message then gives the formula without a sum.
    if (!DoorSlots[kExtensionFirst + 13].empty()) {
      const auto low = static_cast<uint8_t>(DoorSlots[kExtensionFirst + 13][0]);
      word += " = " + std::to_string(low + 256 * high);
    }
    out.push_back("door byte 66 is 0x" + Hex(high) +
                  ", not 0: a reader of the conference word at offsets "
                  "142-143 of the new PCBOARD.SYS gets " +
                  word);
  }
}

void ExtensionWarnings(std::vector<std::string>& out) {
  const DryRunFile* dat = Seen(kExtensionFile);
  if (dat == nullptr || !dat->InMemory) return;
  if (!dat->Found) {
    out.push_back(std::string(kExtensionFile) +
                  " is missing: velta creates it empty, and the new "
                  "PCBOARD.SYS has no extension bytes, only the copy of "
                  "door byte 66");
  } else if (dat->SizeOnDisk < kExtensionBytes) {
    out.push_back(std::string(kExtensionFile) + " is " +
                  Bytes(dat->SizeOnDisk) +
                  ", fewer than 30: the extension bytes after it move up, "
                  "and the new PCBOARD.SYS is shorter than 159 bytes");
  }
}

void SettingsWarnings(const RunFacts& facts, std::vector<std::string>& out) {
  const DryRunFile* set = Seen(kSettingsFile);
  if (set == nullptr || !set->Found) return;
  const std::string& bytes = set->BytesOnDisk;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The test for i == 0 comes first so that the byte before the start is never read. One LF
    // without a CR is enough for the warning, and the loop then ends.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
      out.push_back(std::string(kSettingsFile) +
                    " has lines ended by LF alone: LF does not end a line, "
                    "the lines must end in CR LF (convert it, e.g. with "
                    "unix2dos)");
      break;
    }
  }
  // Reading failed where the failure names the settings file.
  const bool read =
      !(facts.Status != 0 && Err.FirstShown.Cause.File == set->FullName);
  if (read && SetupLines[8].empty()) {
    out.push_back("line 8 of " + std::string(kSettingsFile) +
                  " (the command) is empty: lines 7 and 9 of VELTA.BAT start "
                  "with a blank and run no program");
  }
}

void BatchWarnings(const RunFacts& facts, std::vector<std::string>& out) {
#ifdef _WIN32
  const DryRunFile* batch = Seen(kBatchFile);
  // After a failure the file does not hold the lines a clean run would write, so their lengths
  // tell nothing.
  if (batch == nullptr || facts.Status != 0) return;
  const std::vector<std::string> lines = BatchLines(batch->Bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The length is that of the unmasked line without its CR LF: 8,191 characters pass, 8,192 are
    // reported.
    if (lines[i].size() > kCommandLineLimit) {
      out.push_back("line " + std::to_string(i + 1) + " of VELTA.BAT is " +
                    Count(lines[i].size(), "character", "characters") +
                    ": cmd.exe takes at most 8,191, and cannot run it whole");
    }
  }
#else
  (void)facts;
  (void)out;
#endif
}

std::string Warnings(const RunFacts& facts) {
  std::vector<std::string> warnings;
  DoorWarnings(facts, warnings);
  ExtensionWarnings(warnings);
  SettingsWarnings(facts, warnings);
  BatchWarnings(facts, warnings);
  // Says so when there is nothing to warn of, so the section is present in every report.
  if (warnings.empty()) return "Warnings: none.\n";
  std::string text = "Warnings:\n";
  for (const std::string& warning : warnings) text += "  - " + warning + "\n";
  return text;
}

}  // namespace

// Gathers the facts once, so that the sections agree, and builds the text from top to bottom. The
// sections also read what the run left in DoorSlots, SetupLines and the dry run's files, so this
// has to be called after the run has ended and before that state is cleared.
std::string DryRunReportText() {
  const RunFacts facts = Gather();
  std::string text =
      "velta --dry-run: what a run would do in this directory. No file is "
      "changed.\n\n";
  if (facts.Status == 0) {
    text += "Result: a run would succeed (exit status 0).\n\n";
  } else {
    text += "Result: a run would fail with exit status " +
            std::to_string(facts.Status) + ":\n  " + facts.Diagnostic + "\n\n";
  }
  text += "Files:\n";
  for (const std::string_view name : kFiles) text += FileLine(name) + "\n";
  text += "\n";
  // Left out when the door file was not read; the section on the new door file still appears and
  // says that it was not written.
  if (facts.DoorRead) text += DoorFields(facts) + "\n";
  text += NewDoorFile(facts) + "\n";
  text += NewBatchFile(facts) + "\n";
  text += Warnings(facts) + "\n";
  text +=
      "What only writing can show (a full disk, a refused write) cannot be "
      "foreseen:\na run would write the files as above.\n";
  return text;
}

// Expects lines ended by LF alone: on Windows a text that already had CR LF would come out with
// two CRs. Elsewhere the text is returned unchanged.
std::string WithHostLineEnds(std::string_view text) {
  std::string out;
  for (const char c : text) {
#ifdef _WIN32
    if (c == '\n') out += '\r';
#endif
    out += c;
  }
  return out;
}

// Converts the line ends once, over the finished text, so the functions that build the sections
// can use a plain LF throughout.
void DryRunReport() {
  const std::string out = WithHostLineEnds(DryRunReportText());
  WriteDryRunReport(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

}  // namespace velta
