// The batch file writer.
#include "velta/batch.h"

#include <string_view>
#include <utility>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "text/text_ops.h"
#include "velta/door.h"

namespace velta {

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
constexpr std::string_view kBatchFile = "velta.bat";
// The settings lines the writer reads.
constexpr uint16_t kSettingsLines = 8;

// A caller field by the name the diagnostic line gives it.
struct CallerField {
  std::string_view Name;
  const Text* Value;
};

Text Join(std::initializer_list<std::string_view> pieces) {
  Text joined;
  for (const std::string_view piece : pieces) {
    joined = Concat(View(joined), piece);
  }
  return joined;
}

}  // namespace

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

std::string CallerCheckAdvice(std::string_view field, uint8_t byte) {
  return "the caller's " + std::string(field) + " holds " + ShownByte(byte) +
         ", which VELTA.BAT cannot carry";
}

void ClearBatchValues() {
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
      {"first name", &FirstName},
      {"last name", &LastName},
      {"password", &Password},
  };
  for (const CallerField& field : fields) {
    const std::string_view value = View(*field.Value);
    const std::size_t refused = value.find_first_of(kCallerCheckBytes);
    if (refused != std::string_view::npos) {
      RaiseError(
          ErrorCode::IllegalFunctionCall, at::BatchWriter,
          FailureCause{"", CallerCheckAdvice(field.Name, static_cast<uint8_t>(
                                                             value[refused]))});
    }
  }

  for (int entry = 1; entry <= 6; ++entry) {
    WriteLine(1, View(Join({"SET ", View(SetupLines[entry])})));
  }
  WriteText(1, View(Join({View(SetupLines[8]), " /USERSYS;", View(FirstName),
                          ";", View(LastName), ";PWRD:"})));
  WriteLine(1, View(Join({View(Password), ";TPA:", View(SetupLines[7])})));
  WriteLine(1, "QX-200");
  WriteLine(1, View(Join({View(SetupLines[8]), " /READSYS"})));
  CloseChannels({1});
}

// The batch file holds the caller's password and all of its bytes are this
// program's: no other account's file or link at its name is written.
void OwnBatchFile() { OwnFile(kBatchFile); }

void EmptyBatchFileFirst() {
  const DosAnswer failed = EmptyExistingFile(kBatchFile);
  if (failed.Error == kDosOk) return;
  // The file and the reason are this failure's cause; the end of the failed
  // run tries the emptying again, and only a second failure is told apart.
  FailureCause cause = std::move(Err.NotEmptied);
  Err.NotEmptied = FailureCause{};
  // A hardware failure is told as one, as at any other opening or write.
  if (failed.Error == kDosCriticalFail) {
    RaiseHardwareFailure(at::BatchWriter, std::move(cause));
  }
  RaiseError(RefusalCode(false, failed.Extended), at::BatchWriter,
             std::move(cause));
}

void EmptyStaleBatchFile() {
  if (RunFailed()) EmptyExistingFile(kBatchFile);
}

}  // namespace velta
