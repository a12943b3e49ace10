// Error codes, the message catalogue, the single trap and the fatal report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velta {

// The numeric codes of trappable failures (1 to 255), one name per entry of
// the message catalogue.
enum class ErrorCode : uint16_t {
  SyntaxError = 2,
  ReturnWithoutGosub = 3,
  OutOfData = 4,
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  SubscriptOutOfRange = 9,
  DuplicateDefinition = 10,
  DivisionByZero = 11,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  StringFormulaTooComplex = 16,
  NoResume = 19,
  ResumeWithoutError = 20,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  CaseElseExpected = 39,
  VariableRequired = 40,
  FieldOverflow = 50,
  InternalError = 51,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  FieldStatementActive = 56,
  DeviceIoError = 57,
  FileAlreadyExists = 58,
  BadRecordLength = 59,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  CommunicationBufferOverflow = 69,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  AdvancedFeatureUnavailable = 73,
  RenameAcrossDisks = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The failure number of an error code.
constexpr uint16_t NumberOf(ErrorCode code) {
  return static_cast<uint16_t>(code);
}

// Where a failure was raised: a module number and an operation number,
// printed as SSSS:OOOO in the fatal report. Fixed per raising operation so
// that the report is the same on every run.
struct Location {
  uint16_t Segment;
  uint16_t Offset;
};

namespace at {
inline constexpr Location ConversionRun{0x1000, 0x0010};
inline constexpr Location ErrorTrap{0x1000, 0x0020};
inline constexpr Location BatchWriter{0x1100, 0x0010};
inline constexpr Location TextOperation{0x1100, 0x0020};
inline constexpr Location NumberConversion{0x1100, 0x0030};
inline constexpr Location OpenChannel{0x1180, 0x0010};
inline constexpr Location WriteOut{0x1180, 0x0020};
inline constexpr Location CloseChannel{0x1180, 0x0030};
inline constexpr Location ReadBytes{0x1180, 0x0040};
inline constexpr Location ReadLine{0x1180, 0x0050};
inline constexpr Location WriteText{0x1180, 0x0060};
inline constexpr Location StringSpace{0x1200, 0x0010};
}  // namespace at

// The four classes of failure numbers.
enum class FailureClass { ErrorCode, Fatal, StartUp, LowLevel };

// Failure numbers outside the error codes.
inline constexpr uint16_t kStringSpaceCorrupt = 0x9000;
inline constexpr uint16_t kOutOfStackSpace = 0x9007;
inline constexpr uint16_t kNoLineNumber = 0x9400;
inline constexpr uint16_t kRequiresDos210 = 0x9800;
inline constexpr uint16_t kStartUpOutOfMemory = 0x9802;
inline constexpr uint16_t kFloatingPointNotLoaded = 0x9A02;

// Catalogue keys of the report pieces.
inline constexpr uint16_t kKeyPrompt = 0x8007;
inline constexpr uint16_t kKeyIn = 0x8008;
inline constexpr uint16_t kKeyLine = 0x800A;
inline constexpr uint16_t kKeyModule = 0x800B;
inline constexpr uint16_t kKeyAtAddress = 0x800C;
inline constexpr uint16_t kKeyRunTimeError = 0x9AFF;
inline constexpr uint16_t kKeyUnprintable = 0x10FF;

// The class a failure number belongs to.
FailureClass ClassOf(uint16_t number);

// The catalogue text of a key; "Unprintable error" for a key without entry.
std::string CatalogueText(uint16_t key);

// The catalogue key of a failure number.
uint16_t KeyOf(uint16_t number);

// Thrown by RaiseError to reach the run's trap; caught only by the run.
struct TrapJump {};

using TrapTargetFn = void (*)();

// Where a failure came from, for the diagnostic line of a failed run.
struct FailureCause {
  std::string File;  // the DOS full name of the file involved; "" for none
  std::string
      Reason;  // the host's reason or the run-time's advice; "" for none
};

// The first failure the console showed, as an error line or as a fatal
// report, with its cause; Number 0 while the console has shown none.
struct ShownFailure {
  uint16_t Number;
  FailureCause Cause;
};

// The error state of the process, one record; at rest at start-up.
struct ErrorState {
  // The number of the last failure raised; 0 when none, and again from the
  // end of the run.
  uint16_t CurrentError = 0;
  // Where an armed trap sends control; nullptr until ArmTrap.
  TrapTargetFn TrapTarget = nullptr;
  // Set when the trap is entered and when the process begins to end; while
  // set, no failure is trapped.
  bool InTrap = false;
  // Where the last failure was raised, for the fatal report.
  Location FailureLocation{0, 0};
  // The cause the last failure was raised with.
  FailureCause Cause;
  // The first failure the console showed.
  ShownFailure FirstShown{0, {}};
  // A file that a failed run had to empty and could neither empty nor
  // remove, with the reason; File "" where the reason names the files.
  FailureCause NotEmptied;
};
extern ErrorState Err;

// Sets the trap target.
void ArmTrap(TrapTargetFn target);

// A DOS file service's error together with the host's reason for it. Made
// around the call itself, Answer(<the call>), it reads the reason as the
// call returns, so that no other call can come between the two.
struct DosAnswer {
  uint16_t Error;         // kDosOk or the DOS error
  std::string Reason;     // the host's reason when the call failed; else ""
  uint16_t Extended = 0;  // the extended error when the call failed
};
DosAnswer Answer(uint16_t error);

// Keeps CurrentError and its cause as the first failure the console shows,
// unless one was shown before; called once the console has shown it.
void NoteShown();

// The exit status the run has earned: 0 while the console has shown neither
// an error line nor a fatal report; else the code of the first one shown,
// or 255 for a fatal report of a number that is no error code.
uint8_t RunExitStatus();

// Whether the run has failed, i.e. its exit status is not 0.
bool RunFailed();

// The one diagnostic line of a failed run, without a line end, e.g.
// "velta: Error 53 (File not found): VELTA.SET: No such file or directory".
std::string DiagnosticLine();

// Reports a failure of any number with its cause; throws TrapJump when
// trapped, else ends the process through the fatal report.
[[noreturn]] void RaiseFailure(uint16_t number, Location where,
                               FailureCause cause = {});

// Reports a failure with an error code, as RaiseFailure.
[[noreturn]] inline void RaiseError(ErrorCode code, Location where,
                                    FailureCause cause = {}) {
  RaiseFailure(NumberOf(code), where, std::move(cause));
}

// The exact bytes of the fatal report of a number at a location.
std::string FatalReportBytes(uint16_t number, Location where);

// Prints the fatal report of CurrentError and ends the process.
[[noreturn]] void FatalReport();

// Writes report bytes straight to standard output.
void WriteRaw(const std::string& bytes);

// Prints the low-level report of a number and ends the process with 255.
[[noreturn]] void LowLevelReport(uint16_t number);

// Installs the report of the last resort as the C++ run-time's terminate
// handler: with no memory even to throw, the process ends with the fatal
// report of Out of memory, not an abort, having tried `lastWork` (what a
// failed run must still do to its files; nullptr for nothing) and written
// the diagnostic line as far as the memory allows. Needs the table of DOS
// services.
void PrepareLastResort(void (*lastWork)());
// The bytes of that report: the fatal report of Out of memory in the run.
std::string_view LastResortBytes();

// Ends the process for the exception being handled, which the library threw
// past the run: a fatal report of Out of memory when it found no memory,
// of Internal error for anything else. Called only inside a handler.
[[noreturn]] void LibraryFailureReport();

// Puts the error state at rest.
void ResetErrorState();

}  // namespace velta
