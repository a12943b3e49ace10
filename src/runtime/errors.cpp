// The message catalogue, the failure classes, the trap and the fatal report.
#include "runtime/errors.h"

#include <cstdio>
#include <exception>
#include <new>

#include "platform/platform.h"
#include "runtime/process.h"
#include "text/text.h"

namespace velta {

// Turns a failure number into either a jump to the trap or a report that ends the process, and
// later into the exit status and the diagnostic line. RaiseFailure records the failure in Err and
// chooses between the two. The first failure reported through NoteShown stays in Err.FirstShown,
// from which the status and the line are made. ResetErrorState also routes the faults of text
// operations here, and LastResort takes over when the normal report cannot be completed.
ErrorState Err;

namespace {

// Shifts error codes to their own range of catalogue keys: error 7 has key 0x1007. KeyOf must
// apply the same base, or its lookups would miss these rows.
constexpr uint16_t kErrorKeyBase = 0x1000;
constexpr uint8_t kFatalStatus = 255;
constexpr const char kProgramName[] = "velta";
constexpr const char kModuleName[] = "VELTA   ";  // filled to eight bytes

constexpr uint16_t KeyOfCode(ErrorCode code) {
  return static_cast<uint16_t>(kErrorKeyBase + NumberOf(code));
}

struct CatalogueEntry {
  uint16_t Key;
  const char* Text;
};

// Searched from the top, first match wins. Some texts carry their own spaces and line breaks
// because the reports join them without adding separators.
constexpr CatalogueEntry kCatalogue[] = {
    {KeyOfCode(ErrorCode::SyntaxError), "Syntax error"},
    {KeyOfCode(ErrorCode::ReturnWithoutGosub), "RETURN without GOSUB"},
    {KeyOfCode(ErrorCode::OutOfData), "Out of DATA"},
    {KeyOfCode(ErrorCode::IllegalFunctionCall), "Illegal function call"},
    {KeyOfCode(ErrorCode::Overflow), "Overflow"},
    {KeyOfCode(ErrorCode::OutOfMemory), "Out of memory"},
    {KeyOfCode(ErrorCode::SubscriptOutOfRange), "Subscript out of range"},
    {KeyOfCode(ErrorCode::DuplicateDefinition), "Duplicate definition"},
    {KeyOfCode(ErrorCode::DivisionByZero), "Division by zero"},
    {KeyOfCode(ErrorCode::TypeMismatch), "Type mismatch"},
    {KeyOfCode(ErrorCode::OutOfStringSpace), "Out of string space"},
    {KeyOfCode(ErrorCode::StringFormulaTooComplex),
     "String formula too complex"},
    {KeyOfCode(ErrorCode::NoResume), "No RESUME"},
    {KeyOfCode(ErrorCode::ResumeWithoutError), "RESUME without error"},
    {KeyOfCode(ErrorCode::DeviceTimeout), "Device timeout"},
    {KeyOfCode(ErrorCode::DeviceFault), "Device fault"},
    {KeyOfCode(ErrorCode::OutOfPaper), "Out of paper"},
    {KeyOfCode(ErrorCode::CaseElseExpected), "CASE ELSE expected"},
    {KeyOfCode(ErrorCode::VariableRequired), "Variable required"},
    {KeyOfCode(ErrorCode::FieldOverflow), "FIELD overflow"},
    {KeyOfCode(ErrorCode::InternalError), "Internal error"},
    {KeyOfCode(ErrorCode::BadFileNameOrNumber), "Bad file name or number"},
    {KeyOfCode(ErrorCode::FileNotFound), "File not found"},
    {KeyOfCode(ErrorCode::BadFileMode), "Bad file mode"},
    {KeyOfCode(ErrorCode::FileAlreadyOpen), "File already open"},
    {KeyOfCode(ErrorCode::FieldStatementActive), "FIELD statement active"},
    {KeyOfCode(ErrorCode::DeviceIoError), "Device I/O error"},
    {KeyOfCode(ErrorCode::FileAlreadyExists), "File already exists"},
    {KeyOfCode(ErrorCode::BadRecordLength), "Bad record length"},
    {KeyOfCode(ErrorCode::DiskFull), "Disk full"},
    {KeyOfCode(ErrorCode::InputPastEndOfFile), "Input past end of file"},
    {KeyOfCode(ErrorCode::BadRecordNumber), "Bad record number"},
    {KeyOfCode(ErrorCode::BadFileName), "Bad file name"},
    {KeyOfCode(ErrorCode::TooManyFiles), "Too many files"},
    {KeyOfCode(ErrorCode::DeviceUnavailable), "Device unavailable"},
    {KeyOfCode(ErrorCode::CommunicationBufferOverflow),
     "Communication-buffer overflow"},
    {KeyOfCode(ErrorCode::PermissionDenied), "Permission denied"},
    {KeyOfCode(ErrorCode::DiskNotReady), "Disk not ready"},
    {KeyOfCode(ErrorCode::DiskMediaError), "Disk-media error"},
    {KeyOfCode(ErrorCode::AdvancedFeatureUnavailable),
     "Advanced feature unavailable"},
    {KeyOfCode(ErrorCode::RenameAcrossDisks), "Rename across disks"},
    {KeyOfCode(ErrorCode::PathFileAccessError), "Path/File access error"},
    {KeyOfCode(ErrorCode::PathNotFound), "Path not found"},
    {kKeyUnprintable, "Unprintable error"},
    {kKeyPrompt, "Hit any key to return to system"},
    {kKeyIn, " in "},
    {kKeyLine, "line "},
    {kKeyModule, "module "},
    {kKeyAtAddress, " at address "},
    {kStringSpaceCorrupt, "String space corrupt"},
    {kOutOfStackSpace, "Out of stack space"},
    {kNoLineNumber, "No line number in "},
    {kRequiresDos210, "Requires DOS 2.10 or later"},
    {kStartUpOutOfMemory, "Out of memory"},
    {kFloatingPointNotLoaded, "R6002\r\n- floating point not loaded\r\n"},
    {kKeyRunTimeError, "\r\nrun-time error "},
};

// What each failure of a text operation becomes.
struct TextFaultRow {
  TextFault Fault;
  ErrorCode Code;
  Location Where;
};

constexpr TextFaultRow kTextFaults[] = {
    {TextFault::BadArgument, ErrorCode::IllegalFunctionCall, at::TextOperation},
    {TextFault::NumberRange, ErrorCode::Overflow, at::NumberConversion},
    {TextFault::NoStringSpace, ErrorCode::OutOfStringSpace, at::StringSpace},
};

void RaiseFromText(TextFault fault) {
  for (const TextFaultRow& row : kTextFaults) {
    if (row.Fault == fault) RaiseError(row.Code, row.Where);
  }
  // Reached only by a fault that has no row in kTextFaults.
  RaiseError(ErrorCode::InternalError, at::TextOperation);
}

std::string Hex4(uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value);
  return digits;
}

}  // namespace

std::string CatalogueText(uint16_t key) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.Key == key) return entry.Text;
  }
  // The row for kKeyUnprintable must stay in the catalogue: without it this call would recurse
  // without end.
  return CatalogueText(kKeyUnprintable);
}

uint16_t KeyOf(uint16_t number) {
  return ClassOf(number) == FailureClass::ErrorCode
             ? static_cast<uint16_t>(kErrorKeyBase + number)
             : number;
}

// The low-level range lies inside the start-up range, so it has to be tested first: 0x9A05 is
// LowLevel, while 0x9905 and 0x9B00 are StartUp. Zero and 256 to 0x97FF are Fatal.
FailureClass ClassOf(uint16_t number) {
  if (number >= 1 && number <= 255) return FailureClass::ErrorCode;
  if (number >= 0x9A00 && number <= 0x9AFF) return FailureClass::LowLevel;
  if (number >= 0x9800) return FailureClass::StartUp;
  return FailureClass::Fatal;
}

// Goes straight to standard output, past the console's pending bytes and column count.
void WriteRaw(const std::string& bytes) {
  Dos.WriteStandardOutput(reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size());
}

void LowLevelReport(uint16_t number) {
  WriteRaw(CatalogueText(kKeyRunTimeError) + CatalogueText(number));
  DosExit(kFatalStatus);
}

void ArmTrap(TrapTargetFn target) { Err.TrapTarget = target; }

// Wrap the DOS call itself in this, so that the host's text and the extended error are fetched
// before another call is made. Success asks for neither and leaves the reason empty.
DosAnswer Answer(uint16_t error) {
  if (error == kDosOk) return DosAnswer{error, std::string()};
  return DosAnswer{error, Dos.HostErrorText(), Dos.ExtendedError()};
}

// Number 0 means that nothing has been shown yet. Later failures leave the first one in place, so
// a failure during the clean-up does not hide what started it.
void NoteShown() {
  if (Err.FirstShown.Number == 0) {
    Err.FirstShown = ShownFailure{Err.CurrentError, Err.Cause};
  }
}

uint8_t RunExitStatus() {
  const uint16_t number = Err.FirstShown.Number;
  if (number == 0) return 0;
  if (ClassOf(number) == FailureClass::ErrorCode) {
    // Error codes run from 1 to 255, so the cast loses nothing and a failure never yields status
    // 0.
    return static_cast<uint8_t>(number);
  }
  return kFatalStatus;
}

bool RunFailed() { return RunExitStatus() != 0; }

namespace {

// ": NAME" for the file of a cause, then ": REASON" when there is one.
std::string Described(const FailureCause& cause) {
  std::string text;
  if (!cause.File.empty()) text += ": " + Dos.NameOnDisk(cause.File);
  if (!cause.Reason.empty()) text += ": " + cause.Reason;
  return text;
}

}  // namespace

std::string DiagnosticLine() {
  const uint16_t number = Err.FirstShown.Number;
  std::string line = std::string(kProgramName) + ": ";
  if (ClassOf(number) == FailureClass::ErrorCode) {
    line += "Error " + std::to_string(number) + " (" +
            CatalogueText(KeyOf(number)) + ")";
  } else {
    // The program name and colon at the front stop the trimming even when the text is all spaces.
    line += CatalogueText(KeyOf(number));
    while (line.back() == ' ') line.pop_back();
  }
  line += Described(Err.FirstShown.Cause);
  const FailureCause& left = Err.NotEmptied;
  if (!left.File.empty()) {
    line += "; " + Dos.NameOnDisk(left.File) +
            " could be neither emptied nor removed";
    if (!left.Reason.empty()) line += ": " + left.Reason;
  } else if (!left.Reason.empty() &&
             left.Reason != Err.FirstShown.Cause.Reason) {
    // The host's words name the files that stay; said once.
    line += "; " + left.Reason;
  }
  return line;
}

// The record is filled before the choice, so the trap and the report both find it. TrapTarget is
// only tested here; the jump is the thrown TrapJump. InTrap lets one error through to the trap:
// another one raised while it is set goes to the fatal report, as do start-up and fatal numbers.
void RaiseFailure(uint16_t number, Location where, FailureCause cause) {
  Err.CurrentError = number;
  Err.FailureLocation = where;
  Err.Cause = std::move(cause);
  if (ClassOf(number) == FailureClass::ErrorCode && Err.TrapTarget != nullptr &&
      !Err.InTrap) {
    Err.InTrap = true;
    throw TrapJump{};
  }
  if (ClassOf(number) == FailureClass::LowLevel) LowLevelReport(number);
  FatalReport();
}

// The number decides how much is said: below kNoLineNumber the line and module parts, from there
// up to kRequiresDos210 the module part alone, and beyond that just the text.
std::string FatalReportBytes(uint16_t number, Location where) {
  std::string bytes = "\r\n" + CatalogueText(KeyOf(number));
  if (number < kRequiresDos210) {
    if (number < kNoLineNumber) {
      // The program carries no line numbers, so the line part never has one.
      bytes += CatalogueText(kKeyIn) + CatalogueText(kKeyLine) +
               CatalogueText(kNoLineNumber);
    }
    bytes += CatalogueText(kKeyModule) + kModuleName +
             CatalogueText(kKeyAtAddress) + Hex4(where.Segment) + ":" +
             Hex4(where.Offset);
  }
  return bytes + "\r\n";
}

void FatalReport() {
  // Must come before EndProcess, so that the failure is on record for the exit status while the
  // process ends.
  NoteShown();
  WriteRaw(FatalReportBytes(Err.CurrentError, Err.FailureLocation));
  EndProcess();
}

namespace {

// The fatal report of Out of memory raised by the run itself, and its
// diagnostic line, fixed so that they need no memory to be made.
constexpr std::string_view kLastWords =
    "\r\nOut of memory in line No line number in module VELTA    at address "
    "1000:0010\r\n";
constexpr std::string_view kLastLine = "velta: Error 7 (Out of memory)";

// What the run still does at its last resort (set by PrepareLastResort).
void (*LastWork)() = nullptr;
// How far the last resort got: a step that ends in the last resort again
// (no memory even to throw) is not tried a second time.
int LastResortStep = 0;

// May be entered again from its own work, and LastResortStep makes each entry do less. The first
// writes the fixed report, runs LastWork and writes the line. If LastWork ends here again, step 1
// goes directly to the line; if the line does too, step 2 just exits.
[[noreturn]] void LastResort() {
  const int step = LastResortStep++;
  if (Err.FirstShown.Number == 0) {
    // Sets the number alone, since copying a cause could need memory.
    Err.FirstShown.Number = NumberOf(ErrorCode::OutOfMemory);
  }
  if (step == 0) {
    Dos.WriteStandardOutput(reinterpret_cast<const uint8_t*>(kLastWords.data()),
                            kLastWords.size());
    // Keeps an error raised inside LastWork from being sent to the trap.
    Err.InTrap = true;
    try {
      if (LastWork != nullptr) LastWork();
    } catch (...) {
      // As far as the memory allowed.
    }
  }
  if (step <= 1) {
    LastResortStep = 2;
    try {
      // Out of memory has its line ready made; an earlier failure of another kind needs one built,
      // which may fail.
      if (Err.FirstShown.Number == NumberOf(ErrorCode::OutOfMemory)) {
        Dos.WriteErrorLine(kLastLine);
      } else {
        Dos.WriteErrorLine(DiagnosticLine());
      }
    } catch (...) {
      // Not even the line found memory.
    }
  }
  DosExit(RunExitStatus());
}

}  // namespace

std::string_view LastResortBytes() { return kLastWords; }

void PrepareLastResort(void (*lastWork)()) {
  LastWork = lastWork;
  LastResortStep = 0;
  // From here on an exception that nobody catches also ends in LastResort.
  std::set_terminate(LastResort);
}

// Call it only from within a catch block: the bare throw raises the current exception again to
// learn its type, and with none it would terminate. Running out of memory becomes that error,
// anything else Internal error. It fills Err itself instead of calling RaiseFailure, so the trap
// is never tried.
void LibraryFailureReport() {
  uint16_t number = NumberOf(ErrorCode::InternalError);
  try {
    throw;
  } catch (const std::bad_alloc&) {
    number = NumberOf(ErrorCode::OutOfMemory);
  } catch (...) {
  }
  // A failure of its own: the cause of an earlier one is not its cause.
  Err.CurrentError = number;
  Err.FailureLocation = at::ConversionRun;
  Err.Cause = FailureCause{};
  Err.InTrap = true;
  try {
    // Only standard exceptions are held back here; anything else thrown while the process ends
    // passes on to the caller.
    FatalReport();
  } catch (const std::exception&) {
    // Not even the report found memory.
  }
  LastResort();
}

void ResetErrorState() {
  // This replaces an armed trap target as well, so ArmTrap has to come after it.
  Err = ErrorState{};
  OnTextFault = RaiseFromText;
}

}  // namespace velta
