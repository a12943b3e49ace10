// The batch file writer.
#include "velta/batch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "text/text_ops.h"
#include "velta/door.h"

namespace velta {

BatchRecord BatchWritten;
Text SetupLines[kSetupLineCount];
Text FirstName;
float NameSkip = 0.0F;
Text LastName;
Text Password;

namespace {

// Bytes of a caller field that would change what the batch file does: a
// line end, a variable, a redirection or a pipe. Windows runs VELTA.BAT
// with cmd.exe, where `&` also starts a second command, `^` escapes the
// byte after it, Ctrl-Z ends the line (what follows runs as a command of
// its own) and NUL ends the batch file; the DOS shells that run it
// elsewhere take all four as text.
#ifdef _WIN32
constexpr std::string_view kCallerCheckBytes{"\r\n%<>|&^\x1a\0", 10};
#else
constexpr std::string_view kCallerCheckBytes = "\r\n%<>|";
#endif
// The longest batch line each shell that runs VELTA.BAT reads whole, in
// bytes before the line end; a longer line is refused with Error 5, so that
// no shell runs a caller line without its end. cmd.exe reads at most 8,191
// characters of a line and runs the rest as a line of its own, where a
// caller's field would be a command; bytes are counted, so a line that a
// multi-byte code page shortens is refused too.
[[maybe_unused]] constexpr std::size_t kLongestCmdLine = 8191;
// DOSBox's shell (measured on 0.74-3 by tests/peers/dos_limits.sh) reads
// 4,094 bytes of a line and drops the rest unseen: a cut caller line would
// lose its password and line 7, and the run would seem to succeed.
[[maybe_unused]] constexpr std::size_t kLongestDosBoxLine = 4094;
#ifdef _WIN32
constexpr std::size_t kLongestBatchLine = kLongestCmdLine;
constexpr std::string_view kBatchShell = "cmd.exe";
#else
constexpr std::size_t kLongestBatchLine = kLongestDosBoxLine;
constexpr std::string_view kBatchShell = "DOSBox's shell";
#endif
constexpr std::string_view kBatchFile = "velta.bat";

// Fails the run for a call on VELTA.BAT that failed: the listing of its
// case variants, or its emptying. 58, the code of a name that stands for
// more than one file, names the variants that stay (in the answer's
// reason; the next program may run the first it lists): it tells the sysop
// that another file is in the way rather than that VELTA.BAT cannot be
// reached.
void RaiseBatchFileFailure(const DosAnswer& failed) {
  if (failed.Error == kDosOk) return;
  FailureCause cause{FullName(kBatchFile), failed.Reason};
  // A hardware failure is told as one, as at any other opening or write. No
  // handle free: the output open's code for it, Too many files. Any other
  // failure is refused as any other call on the file.
  ErrorCode code = RefusalCode(false, failed.Extended);
  if (failed.Error == kDosNoHandles) code = ErrorCode::TooManyFiles;
  if (failed.Error == kDosFileExists) code = ErrorCode::FileAlreadyExists;
  RaiseCallFailure(failed, code, at::BatchWriter, std::move(cause));
}
// The settings lines the writer reads.
constexpr uint16_t kSettingsLines = 8;

// A caller field by the name the diagnostic line gives it; a secret one's
// bytes are never shown.
struct CallerField {
  std::string_view Name;
  const Text* Value;
  bool Secret;
};

Text Join(std::initializer_list<std::string_view> pieces) {
  Text joined;
  for (const std::string_view piece : pieces) {
    joined = Concat(View(joined), piece);
  }
  return joined;
}

// A count as the diagnostic line shows it, its thousands grouped: 32,769.
std::string Grouped(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

// Fails the run with Error 5 for a batch line that passes the text limit in
// a text built from a settings line, or that is longer than the shell
// reads; the diagnostic names the settings line and the whole line's length.
[[noreturn]] void RaiseBatchLineTooLong(int entry, std::size_t whole) {
  std::string reason = "VELTA.SET line " + std::to_string(entry) +
                       " makes a batch line of " + Grouped(whole) + " bytes";
  if (whole > kLongestBatchLine) {
    reason += ", longer than the " + Grouped(kLongestBatchLine) + " that " +
              std::string(kBatchShell) + " reads";
  }
  RaiseError(ErrorCode::IllegalFunctionCall, at::BatchWriter,
             FailureCause{"", reason});
}

// Whether a batch line built as one text can be written.
bool Fits(std::size_t line) {
  return line <= kMaxTextLength && line <= kLongestBatchLine;
}

// Writes text to the batch file, with CR LF when ended, and counts its bytes.
void Put(std::string_view text, bool ended = true) {
  if (ended) {
    WriteLine(1, text);
  } else {
    WriteText(1, text);
  }
  BatchWritten.Bytes += text.size() + (ended ? 2 : 0);
}

// Records a program line of the batch file: its number and the length of
// the command tail after the program's name.
void RecordProgramLine(int line, std::size_t length) {
  BatchRecord::ProgramLine& program =
      BatchWritten.ProgramLines[BatchWritten.ProgramLineCount++];
  program.Line = line;
  program.Tail = length - ProgramNameLength(View(SetupLines[8]));
}

}  // namespace

std::size_t ProgramNameLength(std::string_view line) {
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  const std::size_t blank = line.find_first_of(" \t");
  return blank == std::string_view::npos ? line.size() : blank;
}

bool FailsCallerCheck(const Text& field) {
  return View(field).find_first_of(kCallerCheckBytes) != std::string_view::npos;
}

std::string ShownByte(uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) {
    return std::string{'\'', static_cast<char>(byte), '\''};
  }
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return std::string{'0', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
}

std::string CallerCheckAdvice(std::string_view field, bool secret,
                              uint8_t byte) {
  if (secret) {
    std::string rule;
    for (const char refused : kCallerCheckBytes) {
      if (!rule.empty()) rule += ' ';
      rule += ShownByte(static_cast<uint8_t>(refused));
    }
    return "the caller's password holds a byte that VELTA.BAT cannot carry "
           "(one of " +
           rule + ")";
  }
  return "the caller's " + std::string(field) + " holds " + ShownByte(byte) +
         ", which VELTA.BAT cannot carry";
}

void ClearBatchValues() {
  BatchWritten = BatchRecord{};
  for (Text& line : SetupLines) Empty(line);
  Empty(FirstName);
  NameSkip = 0.0F;
  Empty(LastName);
  Empty(Password);
}

void CutCallerFields() {
  FirstName = RightTrim(Substring(DoorText, kFirstNameStart, kFirstNameWidth));
  FirstName = UpperCase(FirstName);
  NameSkip = static_cast<float>(FirstName.size()) + 1.0F;
  LastName =
      RightTrim(Substring(DoorText, RoundToInt16(kFullNameStart + NameSkip),
                          RoundToInt16(kFullNameWidth - NameSkip)));
  Password = RightTrim(Substring(DoorText, kPasswordStart, kPasswordWidth));
}

void BatchWriter() {
  PrintLine("Writing VELTA.BAT");
  // The case of the name does not matter: OpenChannel upper-cases it before
  // the operating system sees it.
  OpenChannel("velTA.set", 1, kDefaultRecordLength, kOpenInput);
  ExpectLines(1, kSettingsLines);
  for (int entry = 1; entry <= kSettingsLines; ++entry) {
    SetupLines[entry] = ReadLine(1);
  }
  CloseChannels({});

  OpenChannel(kBatchFile, 1, kDefaultRecordLength, kOpenOutput);
  CutCallerFields();
  const CallerField fields[] = {
      {"first name", &FirstName, false},
      {"last name", &LastName, false},
      {"password", &Password, true},
  };
  for (const CallerField& field : fields) {
    const std::string_view value = View(*field.Value);
    const std::size_t refused = value.find_first_of(kCallerCheckBytes);
    if (refused != std::string_view::npos) {
      RaiseError(ErrorCode::IllegalFunctionCall, at::BatchWriter,
                 FailureCause{"", CallerCheckAdvice(
                                      field.Name, field.Secret,
                                      static_cast<uint8_t>(value[refused]))});
    }
  }

  // Each line is checked before it is built, where building it would pass
  // the text limit: the lines before it are written by then.
  for (int entry = 1; entry <= 6; ++entry) {
    const std::size_t line =
        std::string_view("SET ").size() + SetupLines[entry].size();
    if (!Fits(line)) RaiseBatchLineTooLong(entry, line);
    Put(View(Join({"SET ", View(SetupLines[entry])})));
  }
  // The caller line is built as two texts: up to ";PWRD:", led by line 8,
  // and from the password on, ended by line 7. The shell's limit is the
  // whole line's; line 7 is named when the line fits without it.
  const std::size_t head = SetupLines[8].size() +
                           std::string_view(" /USERSYS;;;PWRD:").size() +
                           FirstName.size() + LastName.size();
  const std::size_t tail =
      Password.size() + std::string_view(";TPA:").size() + SetupLines[7].size();
  const std::size_t whole = head + tail;
  if (head > kMaxTextLength ||
      whole - SetupLines[7].size() > kLongestBatchLine) {
    RaiseBatchLineTooLong(8, whole);
  }
  if (whole > kLongestBatchLine) RaiseBatchLineTooLong(7, whole);
  Put(View(Join({View(SetupLines[8]), " /USERSYS;", View(FirstName), ";",
                 View(LastName), ";PWRD:"})),
      false);
  if (tail > kMaxTextLength) RaiseBatchLineTooLong(7, whole);
  BatchWritten.PasswordAt = BatchWritten.Bytes;
  BatchWritten.CallerLine = 7;
  Put(View(Join({View(Password), ";TPA:", View(SetupLines[7])})));
  RecordProgramLine(7, whole);
  Put("QX-200");
  const std::size_t last =
      SetupLines[8].size() + std::string_view(" /READSYS").size();
  if (!Fits(last)) RaiseBatchLineTooLong(8, last);
  Put(View(Join({View(SetupLines[8]), " /READSYS"})));
  RecordProgramLine(9, last);
  CloseChannels({1});
  // A variant may have come meanwhile: the failed run then empties
  // VELTA.BAT.
  RaiseBatchFileFailure(ClearCaseVariants(kBatchFile));
}

// The batch file holds the caller's password and all of its bytes are this
// program's: no other account's file or link at its name is written.
void OwnBatchFile() { OwnFile(kBatchFile); }

void EmptyBatchFileFirst() {
  // The variants go first, so that none keeps the previous caller even
  // where VELTA.BAT itself cannot be emptied; VELTA.BAT is emptied even
  // where one stays.
  const DosAnswer variants = ClearCaseVariants(kBatchFile);
  const DosAnswer failed = EmptyExistingFile(kBatchFile);
  if (variants.Error == kDosOk && failed.Error == kDosOk) return;
  // The end of the failed run tries the emptying again, and only a second
  // failure is told apart.
  Err.NotEmptied = FailureCause{};
  // A variant that stays is told first: it is why the name is not velta's
  // alone, and the line names each with its owner. The end of the failed
  // run says whether VELTA.BAT could be emptied then.
  RaiseBatchFileFailure(variants);
  RaiseBatchFileFailure(failed);
}

void EmptyStaleBatchFile() {
  if (RunFailed() && LockForTheEnd()) EmptyExistingFile(kBatchFile);
}

void EmptyBatchFileAtLastResort() {
  OwnBatchFile();
  if (LockForTheEnd()) EmptyExistingFile(kBatchFile);
}

}  // namespace velta
