// The report of velta --dry-run.
#include "velta/report.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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

constexpr std::string_view kDoorFile = "PCBOARD.SYS";
constexpr std::string_view kExtensionFile = "VELTA.DAT";
constexpr std::string_view kSettingsFile = "VELTA.SET";
constexpr std::string_view kBatchFile = "VELTA.BAT";
constexpr std::string_view kFiles[] = {kDoorFile, kExtensionFile, kSettingsFile,
                                       kBatchFile};
// What board programs write in place of the password, compared without
// case, blanks or NUL bytes (all blanks and all NUL bytes are the empty
// one).
constexpr std::string_view kPlaceholders[] = {"", "X", "XXX", "SECRET",
                                              "PASSWORD"};
constexpr std::size_t kDumpWidth = 16;
constexpr char kMask = '*';
// The password in VELTA.BAT as the report shows it, whatever its length.
constexpr std::string_view kPasswordMask = "********";
// The report's lines fit a console of 80 columns: a line of all 80 would
// put the cursor past the last column, where a Windows console starts a
// new line before the line end does, and shows an empty line after it.
constexpr std::size_t kColumns = 79;
// The most minutes a day has: a time above it is likely in seconds.
constexpr int kMinutesADay = 1440;
// A node or conference byte of this value says the number stands elsewhere.
constexpr uint8_t kElsewhere = 255;

// --- the fields of the new door file ---

// How a field's bytes are read.
enum class Kind : uint8_t {
  Flag,      // "-1" yes, " 0" no
  Letter,    // one character
  Text,      // characters padded with blanks
  Password,  // never shown
  Number,    // 16 bits, low byte first
  Byte,      // one byte, 0-255
  Map,       // bits, shown as bytes in hex
  Raw,       // bytes in hex
};

struct Field {
  std::size_t At;
  std::size_t Width;
  std::string_view Name;
  Kind What;
};

// The 159-byte door file: the 129-byte record and its 30-byte extension.
constexpr Field kFields[] = {
    {0, 2, "display", Kind::Flag},
    {2, 2, "printer", Kind::Flag},
    {4, 2, "page bell", Kind::Flag},
    {6, 2, "caller alarm", Kind::Flag},
    {8, 1, "sysop flag", Kind::Letter},
    {9, 2, "error-corrected", Kind::Flag},
    {11, 1, "graphics mode", Kind::Letter},
    {12, 1, "node chat status", Kind::Letter},
    {13, 5, "port speed", Kind::Text},
    {18, 5, "connect speed", Kind::Text},
    {23, 2, "user record number", Kind::Number},
    {25, 15, "first name", Kind::Text},
    {40, 12, "password", Kind::Password},
    {52, 2, "logon minute", Kind::Number},
    {54, 2, "time used today", Kind::Number},
    {56, 5, "logon time", Kind::Text},
    {61, 2, "time allowed", Kind::Number},
    {63, 2, "download K-bytes", Kind::Number},
    {65, 1, "conference", Kind::Byte},
    {66, 5, "conferences joined", Kind::Map},
    {71, 5, "conferences scanned", Kind::Map},
    {76, 2, "conference add time", Kind::Number},
    {78, 2, "credit minutes", Kind::Number},
    {80, 4, "language extension", Kind::Text},
    {84, 25, "full name", Kind::Text},
    {109, 2, "minutes left", Kind::Number},
    {111, 1, "node number", Kind::Byte},
    {112, 5, "event time", Kind::Text},
    {117, 2, "event active", Kind::Flag},
    {119, 2, "event slide", Kind::Flag},
    {121, 4, "memorised message", Kind::Raw},
    {125, 1, "COM port", Kind::Letter},
    {126, 1, "pack flag", Kind::Letter},
    {127, 1, "reserved or flags", Kind::Raw},
    {128, 1, "ANSI flag", Kind::Letter},
    {129, 8, "last event date", Kind::Text},
    {137, 2, "last event minute", Kind::Number},
    {139, 1, "dropped to DOS", Kind::Letter},
    {140, 1, "event coming up", Kind::Letter},
    {141, 1, "uploads stopped", Kind::Letter},
    {142, 2, "conference word", Kind::Number},
    {144, 15, "high-conference maps", Kind::Map},
};

// The field of a name, from the table; a name the table lacks does not
// compile.
consteval const Field& FieldNamed(std::string_view name) {
  for (const Field& field : kFields) {
    if (field.Name == name) return field;
  }
  throw "no field of that name";
}

// The fields the batch writer cuts are where it cuts them (its positions
// count from 1). The rows above keep their numbers, which docs.fields reads.
constexpr bool CutAt(const Field& field, auto start, auto width) {
  return field.At == static_cast<std::size_t>(start) - 1 &&
         field.Width == static_cast<std::size_t>(width);
}
static_assert(CutAt(FieldNamed("first name"), kFirstNameStart,
                    kFirstNameWidth));
static_assert(CutAt(FieldNamed("password"), kPasswordStart, kPasswordWidth));
static_assert(CutAt(FieldNamed("full name"), kFullNameStart, kFullNameWidth));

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

// A field by its name and offsets, as a warning names it.
std::string Named(const Field& field) {
  return std::string(field.Name) + " (" + Range(field.At, field.Width) + ")";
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

// The text as a column of the width, with blanks after it; a text as wide
// as the column or wider keeps one blank before the next column.
std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size() + 1), ' ');
  return text;
}

// The bytes of s at [at, at+width), as far as s reaches.
std::string Slice(const std::string& s, std::size_t at, std::size_t width) {
  // substr throws when the start lies past the end, which a short door record would cause, so that
  // case gives an empty string here. substr itself cuts a width that reaches too far.
  if (at >= s.size()) return {};
  return s.substr(at, width);
}

std::string RightTrimmed(std::string text, std::string_view drop = " ") {
  const std::size_t last = text.find_last_not_of(drop);
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::string UpperCased(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

// Whether the password field's bytes are a placeholder: compared without
// case, blanks or NUL bytes.
bool IsPlaceholder(const std::string& bytes) {
  std::string compared;
  for (const char c : bytes) {
    if (c != ' ' && c != '\0') compared += c;
  }
  compared = UpperCased(compared);
  return std::find(std::begin(kPlaceholders), std::end(kPlaceholders),
                   compared) != std::end(kPlaceholders);
}

// A null result means the run stopped before it reached the file, so callers test the pointer
// before they use it.
const DryRunFile* Seen(std::string_view name) {
  return FindDryRunFile(FullName(name));
}

// Where one byte of the new door file comes from.
struct Source {
  // True also for the copied byte, whose Index is then 66, its place in the door record.
  bool Door;          // the door record, else the extension file
  std::size_t Index;  // its offset there
  bool Copied;        // door byte 66 in place of extension byte 14
};

// The sources of the new door file's bytes, as the run filled its slots.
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

// A text drop file: its first two lines are printable and end in CR LF or
// in LF alone.
bool LooksLikeText(const std::string& door) {
  std::size_t start = 0;
  for (int line = 0; line < 2; ++line) {
    std::size_t end = door.find('\n', start);
    if (end == std::string::npos) return false;
    const std::size_t next = end + 1;
    if (end > start && door[end - 1] == '\r') --end;
    if (end == start ||
        !std::all_of(door.begin() + static_cast<std::ptrdiff_t>(start),
                     door.begin() + static_cast<std::ptrdiff_t>(end),
                     Printable)) {
      return false;
    }
    start = next;
  }
  return true;
}

// What the report knows of the run: the door record as it is, the new door
// file as a reader would find it, the caller's fields, and how the run
// ended.
struct RunFacts {
  std::string Door;  // the door bytes read (up to 129)
  bool DoorRead = false;
  bool DoorFound = false;
  // The door bytes are a binary record: not a text drop file, and no text
  // field holds a line end (any line may hold the password).
  bool Record = true;
  std::string New;           // the new door file, or the door as read
  std::vector<Source> From;  // the source of each byte of New
  bool NewWritten = false;
  std::string First;
  std::string Last;
  std::string Password;
  uint8_t Status = 0;
  std::string Diagnostic;
};

// Whether a text field of the door holds a CR or LF byte.
bool TextFieldHoldsLineEnd(const std::string& door) {
  for (const Field& field : kFields) {
    if (field.What != Kind::Text && field.What != Kind::Password) continue;
    if (field.At >= kDoorBytes) continue;
    if (Slice(door, field.At, field.Width).find_first_of("\r\n") !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

RunFacts Gather() {
  RunFacts facts;
  const DryRunFile* door = Seen(kDoorFile);
  facts.DoorRead = door != nullptr && door->InMemory;
  facts.DoorFound = facts.DoorRead && door->Found;
  facts.Door = std::string(View(DoorText));
  facts.Record =
      !LooksLikeText(door != nullptr ? door->BytesOnDisk : std::string()) &&
      !TextFieldHoldsLineEnd(facts.Door);
  facts.NewWritten = door != nullptr && door->Changed;
  if (facts.NewWritten) {
    facts.New = door->Bytes;
    facts.From = Sources();
  } else {
    facts.New = facts.Door;
    for (std::size_t i = 0; i < facts.Door.size(); ++i) {
      facts.From.push_back(Source{true, i, false});
    }
  }
  CutCallerFields();
  facts.First = std::string(View(FirstName));
  facts.Last = std::string(View(LastName));
  facts.Password = std::string(View(Password));
  facts.Status = RunExitStatus();
  if (facts.Status != 0) facts.Diagnostic = DiagnosticLine();
  return facts;
}

// The field's bytes in the new door file, or nothing where the file ends
// before its end.
std::optional<std::string> FieldBytes(const RunFacts& facts,
                                      const Field& field) {
  if (field.At + field.Width > facts.New.size()) return std::nullopt;
  return facts.New.substr(field.At, field.Width);
}

std::optional<unsigned> FieldNumber(const RunFacts& facts, const Field& field) {
  const std::optional<std::string> bytes = FieldBytes(facts, field);
  if (!bytes) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = bytes->size(); i-- > 0;) {
    value = value * 256 + static_cast<uint8_t>((*bytes)[i]);
  }
  return value;
}

// Whether byte i of the new door file must not be shown: a byte of the
// password field, or of a door file that is not the binary record.
bool Masked(const RunFacts& facts, std::size_t i) {
  if (i >= facts.From.size() || !facts.From[i].Door) return false;
  const std::size_t at = facts.From[i].Index;
  const Field& password = FieldNamed("password");
  return !facts.Record ||
         (at >= password.At && at < password.At + password.Width);
}

// The end of the run of new offsets from start on, before end, whose bytes
// follow one another in one file; the copied byte is a run of its own.
std::size_t RunEnd(const std::vector<Source>& sources, std::size_t start,
                   std::size_t end) {
  std::size_t stop = start + 1;
  while (!sources[start].Copied && stop < end && !sources[stop].Copied &&
         sources[stop].Door == sources[start].Door &&
         sources[stop].Index == sources[start].Index + (stop - start)) {
    ++stop;
  }
  return stop;
}

// Where the bytes of new offsets [at, at+width) come from, the door file
// called "door": "door 0-1", "VELTA.DAT 13, door 66".
std::string TakenFrom(const RunFacts& facts, std::size_t at,
                      std::size_t width) {
  std::string from;
  std::size_t start = at;
  const std::size_t end = std::min(at + width, facts.From.size());
  while (start < end) {
    const std::size_t stop = RunEnd(facts.From, start, end);
    if (!from.empty()) from += ", ";
    from += std::string(facts.From[start].Door ? "door" : kExtensionFile) +
            " " + Range(facts.From[start].Index, stop - start);
    start = stop;
  }
  return from;
}

// What a field's bytes say.
std::string FieldValue(const RunFacts& facts, const Field& field,
                       const std::string& bytes) {
  switch (field.What) {
    case Kind::Flag:
      if (bytes == "-1") return "\"-1\" yes";
      if (bytes == " 0") return "\" 0\" no";
      return "\"" + Shown(bytes) + "\"";
    case Kind::Letter:
      return "\"" + Shown(bytes) + "\"";
    case Kind::Text: {
      const std::string text = RightTrimmed(bytes);
      return text.empty() ? "(blanks)" : "\"" + Shown(text) + "\"";
    }
    case Kind::Password:
      if (facts.Password.empty()) return "empty";
      return IsPlaceholder(bytes) ? "looks like a placeholder" : "set";
    case Kind::Number: {
      const unsigned value = *FieldNumber(facts, field);
      return std::to_string(value) +
             (value >= 0x8000
                  ? " (" + std::to_string(int(value) - 0x10000) + " signed)"
                  : "");
    }
    case Kind::Byte:
      return std::to_string(static_cast<uint8_t>(bytes[0]));
    case Kind::Map:
    case Kind::Raw: {
      std::string hex;
      for (const char c : bytes) {
        if (!hex.empty()) hex += ' ';
        hex += Hex(static_cast<uint8_t>(c));
      }
      return hex;
    }
  }
  return {};
}

// --- the files ---

std::string FileLine(std::string_view name) {
  std::string line = "  " + Padded(std::string(name), 13);
  const DryRunFile* file = Seen(name);
  if (file == nullptr) return line + "not reached: the run stops before it";
  // VELTA.BAT's size would tell the password's length.
  const bool sized = name != kBatchFile;
  const std::size_t after = file->Bytes.size();
  if (!file->Found) {
    if (!file->InMemory) {
      const bool missing = file->OpenError == kDosFileNotFound ||
                           file->OpenError == kDosPathNotFound;
      return line + (missing ? "not found" : "cannot be opened (see above)");
    }
    line += "not found: would be created";
    if (after == 0) return line + " empty";
    return line + (sized ? ", " + Bytes(after) : "");
  }
  line += "found as " + Dos.NameOnDisk(file->FullName);
  if (file->Replaced) {
    return line +
           (file->NotEmptiable
                ? ", which cannot be emptied"
                : ", another account's entry or one with a second name") +
           ": would be replaced by a new file" +
           (sized ? " of " + Bytes(after) : "");
  }
  // The old VELTA.BAT's size would tell the previous caller's.
  if (!file->SizeKnown) {
    line += " (its size cannot be read): ";
  } else if (sized) {
    line += ", " + Bytes(file->SizeOnDisk) + ": ";
  } else {
    line += file->SizeOnDisk == 0 ? ", empty: " : ", not empty: ";
  }
  if (file->Changed || file->Created) {
    if (after == 0) return line + "would be emptied";
    return line + (file->BytesOnDisk.empty() ? "" : "read, ") +
           (sized ? "rewritten as " + Bytes(after) : "rewritten");
  }
  return line + "read, left as it is";
}

// --- the new door file ---

std::string FieldTable(const RunFacts& facts) {
  std::string text;
  if (facts.NewWritten) {
    text = "New " + std::string(kDoorFile) +
           ", field by field as a reader finds it (offsets from 0):\n";
  } else {
    text = std::string(kDoorFile) +
           " as it is, field by field (offsets from 0; no new file is "
           "written):\n";
  }
  if (!facts.Record) {
    return text +
           "  not decoded: it is not the binary door record (see the "
           "warnings), and any of its lines may hold the password\n";
  }
  text += "  (taken from: door is " + std::string(kDoorFile) +
          " as it is, VELTA.DAT its extension)\n";
  text += "  " + Padded("offsets", 8) + Padded("field", 21) +
          Padded("taken from", 22) + "value\n";
  for (const Field& field : kFields) {
    if (!facts.NewWritten && field.At >= kDoorBytes) break;
    std::string value;
    std::string from;
    const std::optional<std::string> bytes = FieldBytes(facts, field);
    if (bytes) {
      value = FieldValue(facts, field, *bytes);
      from = TakenFrom(facts, field.At, field.Width);
    } else {
      value = field.At < facts.New.size()
                  ? "missing: cut short, the file ends at " +
                        std::to_string(facts.New.size())
                  : "missing";
      from = "-";
    }
    text += "  " + Padded(Range(field.At, field.Width), 8) +
            Padded(std::string(field.Name), 21) + Padded(from, 22) + value +
            "\n";
  }
  return text;
}

std::string LayoutTable(const RunFacts& facts) {
  std::string text =
      "  " + Padded("offsets", 10) + Padded("bytes", 7) + "taken from\n";
  const std::vector<Source>& sources = facts.From;
  std::size_t start = 0;
  while (start < sources.size()) {
    const std::size_t end = RunEnd(sources, start, sources.size());
    const Source& first = sources[start];
    const std::size_t count = end - start;
    std::string from = std::string(first.Door ? kDoorFile : kExtensionFile) +
                       (count == 1 ? " byte " : " bytes ") +
                       Range(first.Index, count);
    if (first.Copied) {
      // An extension file of 14 bytes or fewer has no byte 14 to drop.
      from +=
          (DoorSlots[kReplacedSlot].empty() ? " (" : " (in place of ") +
          std::string(kExtensionFile) +
          (DoorSlots[kReplacedSlot].empty() ? " has no byte 14)" : " byte 14)");
    }
    text += "  " + Padded(Range(start, count), 10) +
            Padded(std::to_string(count), 7) + from + "\n";
    start = end;
  }
  return text;
}

// The dump masks the whole password field; of a door file that is not the
// binary record it masks every door byte, since any line may hold the
// password.
std::string Dump(const RunFacts& facts) {
  const std::string& bytes = facts.New;
  std::string text;
  for (std::size_t row = 0; row < bytes.size(); row += kDumpWidth) {
    std::string hex;
    std::string ascii;
    for (std::size_t i = row; i < row + kDumpWidth; ++i) {
      if (i >= bytes.size()) {
        hex += "   ";
        continue;
      }
      const char c = bytes[i];
      if (Masked(facts, i)) {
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
  if (!facts.NewWritten) {
    return "New " + std::string(kDoorFile) + ": not written.\n";
  }
  std::string text =
      "New " + std::string(kDoorFile) + ", " + Bytes(facts.New.size()) + ":\n";
  text += LayoutTable(facts) + "\n";
  if (!facts.Record) {
    text +=
        "  (its door bytes are masked: a door file that is not the binary "
        "record may hold the password on any line)\n";
  }
  text += Dump(facts);
  return text;
}

// --- the batch file ---

// The lines of the text, each without the line end that ends it; the last
// may have none.
std::vector<std::string> Lines(std::string_view text,
                               std::string_view lineEnd) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(lineEnd, start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + lineEnd.size();
  }
  return lines;
}

// The batch file's bytes with the password, where the writer put it, in
// the mask.
std::string MaskedBatch(std::string bytes, const std::string& password) {
  if (BatchWritten.CallerLine > 0 && BatchWritten.PasswordAt < bytes.size()) {
    bytes.replace(BatchWritten.PasswordAt, password.size(),
                  password.empty() ? "" : kPasswordMask);
  }
  return bytes;
}

std::string NewBatchFile(const RunFacts& facts) {
  if (facts.Status != 0) {
    return std::string(kBatchFile) + ": not written; a real run stops with\n" +
           "  " + facts.Diagnostic + "\n";
  }
  const DryRunFile* batch = Seen(kBatchFile);
  const std::vector<std::string> lines =
      Lines(MaskedBatch(batch != nullptr ? batch->Bytes : std::string(),
                        facts.Password),
            "\r\n");
  std::string text =
      std::string(kBatchFile) + ", " + Count(lines.size(), "line", "lines") +
      " (the password " +
      (facts.Password.empty() ? std::string("is empty")
                              : "shown as " + std::string(kPasswordMask) +
                                    ", whatever its length") +
      "):\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Of a door file that is not the binary record, the names may hold
    // the password: the line with the caller's fields is not shown.
    const bool hidden =
        !facts.Record && BatchWritten.CallerLine > 0 &&
        i + 1 == static_cast<std::size_t>(BatchWritten.CallerLine);
    text += "  " + Padded(std::to_string(i + 1), 3) +
            (hidden ? "(not shown: the names come from a door file that is "
                      "not the binary record)"
                    : Shown(lines[i])) +
            "\n";
  }
  return text;
}

// --- the warnings ---

// One warning: the field it is about, with its offsets, and what it says.
struct Warning {
  std::string Where;
  std::string Says;
};
using Warnings = std::vector<Warning>;

void DoorFileSize(const RunFacts& facts, Warnings& out) {
  const DryRunFile* door = Seen(kDoorFile);
  if (door == nullptr || !facts.DoorRead) return;
  if (!door->Found) {
    out.push_back({std::string(kDoorFile),
                   "missing: velta creates it empty, and the new one holds no "
                   "door record for the next program"});
    return;
  }
  const std::size_t size = door->SizeOnDisk;
  const std::string where = std::string(kDoorFile) + " size";
  if (size < kDoorBytes && facts.NewWritten) {
    std::string says = Bytes(size) + ", not 129: in the new file the " +
                       std::string(kExtensionFile) + " bytes start at offset " +
                       std::to_string(size) +
                       ", so a reader takes each field from there on from "
                       "the wrong bytes";
    if (size < facts.New.size()) {
      for (const Field& field : kFields) {
        if (field.At == size) {
          says += " (its " + std::string(field.Name) + " from " +
                  TakenFrom(facts, field.At, 1) + ")";
        }
      }
    }
    out.push_back({where, says});
  } else if (size > kDoorBytes) {
    out.push_back({where, Bytes(size) +
                              ", not 129: only its first 129 bytes are kept; "
                              "its bytes from 129 on (an extension of the "
                              "board's own, it seems) are cut away, and the "
                              "new file takes its extension from " +
                              std::string(kExtensionFile)});
  }
}

void DoorFileKind(const RunFacts& facts, Warnings& out) {
  if (!facts.DoorFound || facts.Record) return;
  out.push_back(
      {std::string(kDoorFile) + " (0-" + std::to_string(kDoorBytes - 1) + ")",
       "not the binary door record: it looks like a text drop file, or its "
       "text fields hold line ends; the names and password velta takes from "
       "it are not the caller's, so no field is shown"});
}

// A text field that holds a byte that is no text: NUL padding when only NUL
// bytes and blanks follow, else bytes of other fields (the fields shifted).
void TextFieldBytes(const RunFacts& facts, Warnings& out) {
  for (const Field& field : {FieldNamed("first name"), FieldNamed("password"),
                             FieldNamed("full name")}) {
    const std::string bytes = Slice(facts.Door, field.At, field.Width);
    const std::size_t odd = static_cast<std::size_t>(
        std::find_if(bytes.begin(), bytes.end(),
                     [](char c) { return !Printable(c); }) -
        bytes.begin());
    if (odd == bytes.size()) continue;
    const bool padding = bytes.find_first_not_of(std::string_view(" \0", 2),
                                                 odd) == std::string::npos;
    if (padding && bytes.find('\0') != std::string::npos) {
#ifdef _WIN32
      const std::string effect = "velta.exe refuses them (Error 5)";
#else
      const std::string effect =
          "velta keeps them, and on Linux they reach VELTA.BAT";
#endif
      out.push_back(
          {Named(field), "padded with NUL bytes, not blanks: " + effect});
    } else if (!padding && field.What == Kind::Text) {
      out.push_back({Named(field),
                     "holds binary bytes with text after them, which is no "
                     "padding: the fields look shifted (the board writes "
                     "them at other offsets), so the names velta cuts are "
                     "not the caller's"});
    }
  }
}

void NameChecks(const RunFacts& facts, Warnings& out) {
  const Field& first = FieldNamed("first name");
  const Field& full = FieldNamed("full name");
  if (facts.Door.size() > first.At && facts.First.empty()) {
    out.push_back(
        {Named(first),
         "empty: the last name is then taken from offset 85 on, without the "
         "full name's first character"});
    return;
  }
  if (facts.Door.size() <= full.At) return;
  const std::string fullName =
      UpperCased(Slice(facts.Door, full.At, full.Width));
  if (fullName.compare(0, facts.First.size() + 1, facts.First + " ") == 0) {
    return;
  }
  out.push_back(
      {Named(full),
       "\"" + Shown(RightTrimmed(Slice(facts.Door, full.At, full.Width))) +
           "\" does not start with the first name \"" + Shown(facts.First) +
           "\" and a blank: velta cuts the last name " +
           (facts.Last.empty() ? std::string("empty")
                               : "\"" + Shown(facts.Last) + "\"") +
           " from it (a sysop's record, or another board's names?)"});
}

void PasswordCheck(const RunFacts& facts, Warnings& out) {
  const Field& field = FieldNamed("password");
  if (facts.Door.size() <= field.At) return;
  if (!IsPlaceholder(Slice(facts.Door, field.At, field.Width))) return;
  out.push_back({Named(field),
                 "looks like a placeholder (X, XXX, SECRET, PASSWORD, blanks "
                 "or NUL bytes): the board did not hand on the caller's "
                 "password, and the next program gets the placeholder"});
}

void TimeChecks(const RunFacts& facts, Warnings& out) {
  for (const Field& field :
       {FieldNamed("time allowed"), FieldNamed("minutes left")}) {
    const std::optional<unsigned> value = FieldNumber(facts, field);
    if (!value || *value >= 0x8000 || *value <= kMinutesADay) continue;
    out.push_back(
        {Named(field), std::to_string(*value) +
                           " minutes, more than a day's 1440: the board likely "
                           "writes seconds (" +
                           std::to_string(*value / 60) + " minutes)"});
  }
}

void NumberElsewhereChecks(const RunFacts& facts, Warnings& out) {
  const Field& node = FieldNamed("node number");
  if (FieldNumber(facts, node) == kElsewhere) {
    out.push_back({Named(node),
                   "255: the board keeps the node number after its "
                   "high-conference maps, which velta does not write; a "
                   "reader of offset 111 gets 255"});
  }
  const Field& conference = FieldNamed("conference");
  const Field& word = FieldNamed("conference word");
  const std::optional<unsigned> number = FieldNumber(facts, conference);
  if (number == kElsewhere) {
    out.push_back({Named(conference),
                   "255: the conference is in the conference word at " +
                       Range(word.At, word.Width) +
                       ", which velta takes from " +
                       (facts.NewWritten ? TakenFrom(facts, word.At, word.Width)
                                         : std::string(kExtensionFile)) +
                       ", not from the door record"});
    return;
  }
  const std::optional<unsigned> built = FieldNumber(facts, word);
  if (!number || !built || !facts.NewWritten || *built == *number) return;
  out.push_back(
      {Named(word), std::to_string(*built) + " (from " +
                        TakenFrom(facts, word.At, word.Width) +
                        "), but the door's conference at 65 is " +
                        std::to_string(*number) +
                        ": a reader of the word gets another conference"});
}

void ExtensionChecks(const RunFacts& /*facts*/, Warnings& out) {
  const DryRunFile* dat = Seen(kExtensionFile);
  if (dat == nullptr || !dat->InMemory) return;
  if (!dat->Found) {
    out.push_back({std::string(kExtensionFile),
                   "missing: velta creates it empty, and the new PCBOARD.SYS "
                   "has no extension bytes, only the copy of door byte 66"});
  } else if (dat->SizeOnDisk < kExtensionBytes) {
    out.push_back(
        {std::string(kExtensionFile) + " size",
         Bytes(dat->SizeOnDisk) +
             ", fewer than 30: the extension bytes after it move up, and "
             "the new PCBOARD.SYS is shorter than 159 bytes"});
  }
}

// Whether the settings file was read: the run did not fail on it.
bool SettingsRead(const RunFacts& facts) {
  const DryRunFile* set = Seen(kSettingsFile);
  return set != nullptr && set->Found &&
         !(facts.Status != 0 && Err.FirstShown.Cause.File == set->FullName);
}

std::string SettingsLine(int entry) {
  return std::string(kSettingsFile) + " line " + std::to_string(entry);
}

void SettingsFileChecks(const RunFacts& facts, Warnings& out) {
  const DryRunFile* set = Seen(kSettingsFile);
  if (set == nullptr || !set->Found) return;
  const std::string& bytes = set->BytesOnDisk;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // An LF before a CR is data of the line, not its end.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r') &&
        (i + 1 == bytes.size() || bytes[i + 1] != '\r')) {
      out.push_back({std::string(kSettingsFile),
                     "lines ended by LF alone: LF does not end a line, the "
                     "lines must end in CR LF (convert it, e.g. with "
                     "unix2dos)"});
      break;
    }
  }
  const bool utf16 =
      bytes.size() >= 2 && ((bytes.compare(0, 2, "\xFF\xFE") == 0 ||
                             bytes.compare(0, 2, "\xFE\xFF") == 0) ||
                            (bytes[0] != '\0' && bytes[1] == '\0'));
  if (utf16) {
    out.push_back({std::string(kSettingsFile) + " (0-1)",
                   "saved as UTF-16 (Notepad's \"Unicode\"): the shell reads "
                   "bytes, so line 1 starts with the byte-order mark and "
                   "every character is followed by a NUL byte; save it as "
                   "ANSI (plain ASCII)"});
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    out.push_back({std::string(kSettingsFile) + " (0-2)",
                   "starts with a UTF-8 byte-order mark: SET line 1 of "
                   "VELTA.BAT sets a variable whose name starts with its 3 "
                   "bytes; save it without the mark (ANSI)"});
  }
  if (SettingsRead(facts) && SetupLines[8].empty()) {
    out.push_back({SettingsLine(8) + " (the program)",
                   "empty: lines 7 and 9 of VELTA.BAT start with a blank and "
                   "run no program"});
  }
}

// A byte of a SET line that the shell running VELTA.BAT reads as more than
// text, and whether DOSBox's shell reads it as text.
struct ShellTrap {
  char Byte;
  bool WindowsOnly;
  std::string_view Effect;
};
constexpr ShellTrap kShellTraps[] = {
    {'&', true, "cmd.exe runs what follows it as a command of its own"},
    {'|', false, "the shell pipes the line into a program of what follows"},
    {'<', false, "the shell reads a file of what follows as the input"},
    {'>', false, "the shell writes a file of what follows"},
    {'^', true, "cmd.exe drops it and takes the byte after it as it is"},
    {'%', false,
     "the shell takes it for a variable and drops it with what follows up "
     "to the next %"},
};

void SettingsLineChecks(const RunFacts& facts, Warnings& out) {
  if (!SettingsRead(facts)) return;
  for (int entry = 1; entry <= 6; ++entry) {
    const std::string_view line = View(SetupLines[entry]);
    for (const ShellTrap& trap : kShellTraps) {
      if ((trap.WindowsOnly && !kHostIsWindows) ||
          line.find(trap.Byte) == std::string_view::npos) {
        continue;
      }
      out.push_back({SettingsLine(entry),
                     "holds '" + std::string(1, trap.Byte) +
                         "' in its SET line: " + std::string(trap.Effect)});
    }
    if (kHostIsWindows && !line.empty() && line.back() == ' ') {
      out.push_back({SettingsLine(entry),
                     "ends in a blank, which cmd.exe keeps in the variable's "
                     "value"});
    }
  }
  for (int entry = 1; entry <= 7; ++entry) {
    const std::string_view line = View(SetupLines[entry]);
    if (kHostIsWindows && !line.empty() && line.back() == '^') {
      out.push_back(
          {SettingsLine(entry),
           "ends in '^': cmd.exe joins the next line of VELTA.BAT "
           "to this one, which then never runs as its own" +
               std::string(entry == 6 ? " (that is the program line: the "
                                        "caller's password lands in the "
                                        "variable, and the door never "
                                        "starts)"
                                      : "")});
    }
  }
  const std::string_view program = View(SetupLines[8]);
  const std::size_t name = ProgramNameLength(program);
  if (!program.empty() && program[0] != '"' && name < program.size()) {
    out.push_back(
        {SettingsLine(8) + " (the program)",
         "holds a blank outside quotes: the shell runs \"" +
             Shown(program.substr(0, name)) +
             "\" and hands it the rest as arguments; a path with a blank "
             "must be in quotes (cmd.exe) or in its short form"});
  }
}

void BatchLineChecks(const RunFacts& facts, Warnings& out) {
  if (facts.Status != 0) return;
  for (int i = 0; i < BatchWritten.ProgramLineCount; ++i) {
    const BatchRecord::ProgramLine& line = BatchWritten.ProgramLines[i];
    if (line.Tail <= kLongestCommandTail) continue;
    out.push_back(
        {"VELTA.BAT line " + std::to_string(line.Line) + " (its command tail)",
         "longer than the " + std::to_string(kLongestCommandTail) +
             " characters a DOS program receives after its name (the "
             "127-byte command tail with its CR): the door gets the tail cut "
             "to " +
             std::to_string(kLongestCommandTail) + " and loses its end"});
  }
}

// The checks, in the order the report gives their warnings.
struct Check {
  void (*Run)(const RunFacts& facts, Warnings& out);
  // Made only of a door file found that is the binary record.
  bool OfTheRecord;
};
constexpr Check kChecks[] = {
    {DoorFileSize, false},         {DoorFileKind, false},
    {TextFieldBytes, true},        {NameChecks, true},
    {PasswordCheck, true},         {TimeChecks, true},
    {NumberElsewhereChecks, true}, {ExtensionChecks, false},
    {SettingsFileChecks, false},   {SettingsLineChecks, false},
    {BatchLineChecks, false},
};

std::string WarningsText(const RunFacts& facts) {
  Warnings warnings;
  for (const Check& check : kChecks) {
    if (check.OfTheRecord && !(facts.DoorFound && facts.Record)) continue;
    check.Run(facts, warnings);
  }
  if (warnings.empty()) return "Warnings: none.\n";
  std::string text = "Warnings (none of them changes the exit status):\n";
  for (const Warning& warning : warnings) {
    text += "  - " + warning.Where + ": " + warning.Says + "\n";
  }
  return text;
}

// A line cut at blanks into lines of at most kColumns, each further one
// indented under the text of the first (a word longer than a line is cut).
std::string Wrapped(std::string_view line) {
  if (line.size() <= kColumns) return std::string(line) + "\n";
  std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos) indent = 0;
  if (line.compare(indent, 2, "- ") == 0) {
    indent += 2;
  } else if (indent > 0) {
    indent += 4;
  }
  std::string text;
  std::string_view rest = line;
  std::size_t lead = 0;
  while (lead + rest.size() > kColumns) {
    const std::size_t room = kColumns - lead;
    std::size_t cut = rest.rfind(' ', room);
    if (cut == std::string_view::npos || cut == 0 ||
        rest.find_first_not_of(' ') >= cut) {
      cut = room;
    }
    std::string_view piece = rest.substr(0, cut);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    text += std::string(lead, ' ') + std::string(piece) + "\n";
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    lead = indent;
  }
  if (!rest.empty()) text += std::string(lead, ' ') + std::string(rest) + "\n";
  return text;
}

std::string WrappedLines(const std::string& text) {
  std::string wrapped;
  for (const std::string& line : Lines(text, "\n")) wrapped += Wrapped(line);
  return wrapped;
}

std::string ResultLine(const RunFacts& facts) {
  if (facts.Status == 0) {
    return "Result: a run would succeed (exit status 0).\n";
  }
  return "Result: a run would fail with exit status " +
         std::to_string(facts.Status) + ":\n  " + facts.Diagnostic + "\n";
}

}  // namespace

std::string DryRunReportText() {
  const RunFacts facts = Gather();
  std::string text =
      "velta --dry-run: what a run would do in this directory. No file is "
      "changed.\n\n";
  text += ResultLine(facts) + "\n";
  text += "Files:\n";
  for (const std::string_view name : kFiles) text += FileLine(name) + "\n";
  text += "\n";
  if (facts.DoorRead) text += FieldTable(facts) + "\n";
  text += NewDoorFile(facts) + "\n";
  text += NewBatchFile(facts) + "\n";
  text += WarningsText(facts) + "\n";
  text +=
      "What only writing can show (a full disk, a refused write) cannot be "
      "foreseen: a run would write the files as above.\n\n";
  text += ResultLine(facts);
  return WrappedLines(text);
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

bool WriteReport(std::string_view text,
                 bool (*write)(const uint8_t* bytes, std::size_t count)) {
  const std::string out = WithHostLineEnds(text);
  // A standard output closed at the start stands on the null device: the
  // text would go nowhere, which is a write error.
  return !Dos.StandardOutputClosed() &&
         write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

std::string ReportWriteError() {
  std::string line = "velta: write error";
  const std::string reason = Dos.HostErrorText();
  if (!reason.empty()) line += ": " + reason;
  return line;
}

void DryRunReport() {
  if (!WriteReport(DryRunReportText(), WriteDryRunReport)) {
    FailTheEnd(1, ReportWriteError());
  }
}

}  // namespace velta
