// The catalogue, the trap, the fatal report, the end of the process and
// start-up on the simulated DOS.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "runtime/channels.h"
#include "runtime/process.h"
#include "support/harness.h"
#include "support/node.h"
#include "velta/run.h"

namespace velta {
namespace {

using sim::Sim;

// The exit status of a fatal report of a number that is no error code.
constexpr int kFatalStatus = 255;

// Checks how a failure travels from the place that raises it to the console, standard error and
// the exit status. A code raised while the trap is armed and not yet entered becomes a TrapJump;
// otherwise the failure prints a fatal report and ends the process, which test::Ends turns into a
// status to compare. Err holds the current error and the in-trap mark, and Sim() holds what the
// simulated DOS saw, so both need a fresh process between cases. The remaining tests cover
// start-up refusals, the clean-up at the end of a run, and the tables that map DOS and hardware
// failures to codes.
class FailuresTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshProcess(); }
  // Start-up leaves the trap unarmed, so a test that wants a TrapJump has to call ArmTrap after
  // this.
  void Start() { ASSERT_EQ(test::StartUpProcess(), -1); }
};

TEST_F(FailuresTest, CatalogueTexts) {
  struct Case {
    uint16_t number;
    const char* text;
  };
  // Numbers without a text of their own, small or large, fall back to "Unprintable error".
  // Different numbers may share a text: the start-up failure for lack of memory reads the same as
  // the ordinary code.
  const Case cases[] = {
      {NumberOf(ErrorCode::IllegalFunctionCall), "Illegal function call"},
      {NumberOf(ErrorCode::OutOfMemory), "Out of memory"},
      {NumberOf(ErrorCode::OutOfStringSpace), "Out of string space"},
      {NumberOf(ErrorCode::DeviceTimeout), "Device timeout"},
      {NumberOf(ErrorCode::DeviceFault), "Device fault"},
      {NumberOf(ErrorCode::OutOfPaper), "Out of paper"},
      {NumberOf(ErrorCode::BadFileNameOrNumber), "Bad file name or number"},
      {NumberOf(ErrorCode::FileNotFound), "File not found"},
      {NumberOf(ErrorCode::DeviceIoError), "Device I/O error"},
      {NumberOf(ErrorCode::DiskFull), "Disk full"},
      {NumberOf(ErrorCode::InputPastEndOfFile), "Input past end of file"},
      {NumberOf(ErrorCode::TooManyFiles), "Too many files"},
      {NumberOf(ErrorCode::PermissionDenied), "Permission denied"},
      {NumberOf(ErrorCode::AdvancedFeatureUnavailable),
       "Advanced feature unavailable"},
      {NumberOf(ErrorCode::PathFileAccessError), "Path/File access error"},
      {NumberOf(ErrorCode::PathNotFound), "Path not found"},
      {1, "Unprintable error"},
      {8, "Unprintable error"},
      {60, "Unprintable error"},
      {255, "Unprintable error"},
      {kStringSpaceCorrupt, "String space corrupt"},
      {kOutOfStackSpace, "Out of stack space"},
      {kRequiresDos210, "Requires DOS 2.10 or later"},
      {kStartUpOutOfMemory, "Out of memory"},
      {0x9123, "Unprintable error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CatalogueText(KeyOf(c.number)), c.text) << c.number;
  }
}

TEST_F(FailuresTest, UntrappedFailuresGiveTheFatalReport) {
  struct Case {
    const char* name;
    uint16_t number;
    bool armed;
    // Written straight into Err.InTrap, which stands in for a first failure that has already
    // entered the trap.
    bool inTrap;
    std::string report;
    int status;  // the report's code, or kFatalStatus for a non-code
    std::string diagnostic;
  };
  // The trap takes only codes, so the failures without a code end the process even while it is
  // armed. They also exit with 255, and their diagnostic has no "Error" and number. The
  // kNoLineNumber text already ends in "in", so its report goes straight on with the module, and
  // the start-up class prints no address at all.
  const Case cases[] = {
      {"code before the trap is armed", NumberOf(ErrorCode::FileNotFound),
       false, false, node::FatalReportLine("File not found", "1180:0010"),
       NumberOf(ErrorCode::FileNotFound), "velta: Error 53 (File not found)\n"},
      {"code while in the trap", NumberOf(ErrorCode::DiskFull), true, true,
       node::FatalReportLine("Disk full", "1180:0010"),
       NumberOf(ErrorCode::DiskFull), "velta: Error 61 (Disk full)\n"},
      {"code without a text", 8, false, false,
       node::FatalReportLine("Unprintable error", "1180:0010"), 8,
       "velta: Error 8 (Unprintable error)\n"},
      {"fatal failure while armed", kOutOfStackSpace, true, false,
       node::FatalReportLine("Out of stack space", "1180:0010"), kFatalStatus,
       "velta: Out of stack space\n"},
      {"fatal failure without line part", kNoLineNumber, true, false,
       "\r\nNo line number in module VELTA    at address 1180:0010\r\n",
       kFatalStatus, "velta: No line number in\n"},
      {"start-up class: text only", kRequiresDos210, true, false,
       "\r\nRequires DOS 2.10 or later\r\n", kFatalStatus,
       "velta: Requires DOS 2.10 or later\n"},
  };
  for (const Case& c : cases) {
    test::FreshProcess();
    Start();
    // Arming comes after Start and before the failure. In the "Disk full" row the trap is armed,
    // so only the in-trap mark keeps the code from being trapped.
    if (c.armed) ArmTrap(ErrorTrap);
    Err.InTrap = c.inTrap;
    // Drops what start-up may have printed, so the comparison sees the report alone. Standard
    // error is not cleared, so start-up must have left it empty.
    Sim().StdoutBytes.clear();
    const int status =
        test::Ends([&] { RaiseFailure(c.number, at::OpenChannel); });
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(Sim().StdoutBytes, c.report) << c.name;
    EXPECT_EQ(Sim().StderrBytes, c.diagnostic) << c.name;
  }
}

TEST_F(FailuresTest, TrappedCodeReachesTheTrapOnce) {
  Start();
  ArmTrap(ErrorTrap);
  // The jump is a C++ exception, so control comes back here with the process still running.
  // CurrentError and InTrap are set before the throw and stay set after it.
  EXPECT_THROW(RaiseError(ErrorCode::FileNotFound, at::OpenChannel), TrapJump);
  EXPECT_EQ(Err.CurrentError, NumberOf(ErrorCode::FileNotFound));
  EXPECT_TRUE(Err.InTrap);
  // A second failure is not trapped again, though the trap stays armed. No
  // error line was printed for the first, so the report's code is the status.
  EXPECT_EQ(test::Ends([] {
              RaiseError(ErrorCode::IllegalFunctionCall, at::TextOperation);
            }),
            NumberOf(ErrorCode::IllegalFunctionCall));
  // Looks only for the text, because the status above has already shown which code ended the
  // process.
  EXPECT_NE(Sim().StdoutBytes.find("Illegal function call"), std::string::npos);
}

TEST_F(FailuresTest, PromptOnlyOnTheConsoleAfterAFatalReport) {
  struct Case {
    const char* name;
    sim::DeviceKind out, in;
    bool prompts;
  };
  // Both ends must be the console. With either one redirected the report ends without the prompt,
  // and the keyboard is not touched.
  const Case cases[] = {
      {"display", sim::DeviceKind::Console, sim::DeviceKind::Console, true},
      {"redirected output", sim::DeviceKind::DiskFile, sim::DeviceKind::Console,
       false},
      {"redirected input", sim::DeviceKind::Console, sim::DeviceKind::DiskFile,
       false},
  };
  for (const Case& c : cases) {
    test::FreshProcess();
    Sim().StdoutKind = c.out;
    Sim().StdinKind = c.in;
    // Two keys are waiting before the report comes. The log checked below must show the flush
    // ahead of the wait, so that keys typed earlier do not answer the prompt.
    Sim().Keys = {'a', 'b'};
    Start();
    EXPECT_EQ(
        test::Ends([] { RaiseFailure(kOutOfStackSpace, at::ConversionRun); }),
        kFatalStatus)
        << c.name;
    const std::string prompt = "\r\n\r\nHit any key to return to system\r\n";
    const std::string& out = Sim().StdoutBytes;
    EXPECT_EQ(Sim().StderrBytes, "velta: Out of stack space\n")
        << c.name << ": the diagnostic stays off the console, after the prompt";
    // The prompt has to be the very end of the output. The size test comes first because the
    // subtraction is unsigned: with a shorter output it would wrap to a huge position, and compare
    // would throw.
    const bool prompted =
        out.size() >= prompt.size() &&
        out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0;
    EXPECT_EQ(prompted, c.prompts) << c.name;
    if (c.prompts) {
      EXPECT_EQ(Sim().KeyboardLog, (std::vector<std::string>{"flush", "wait"}))
          << c.name;
    } else {
      EXPECT_TRUE(Sim().KeyboardLog.empty()) << c.name;
    }
  }
}

TEST_F(FailuresTest, EndRunRestoresWhatStartUpChanged) {
  // Set to true beforehand, because start-up switches it off. With false on both sides the test
  // could not tell restoring from leaving alone.
  Sim().BreakChecking = true;
  Start();
  EXPECT_FALSE(Sim().BreakChecking);
  EXPECT_TRUE(Sim().VectorsInstalled);
  EXPECT_NE(Sim().InstalledCriticalHandler, nullptr);
  // No error line was printed: the run has not failed.
  Err.CurrentError = NumberOf(ErrorCode::FileNotFound);
  // The status stays 0 although CurrentError holds 53: it follows the error line that was printed,
  // not the variable. EndRun also sets the variable back to 0.
  EXPECT_EQ(test::Ends([] { EndRun(); }), 0);
  EXPECT_EQ(Sim().StderrBytes, "");
  EXPECT_EQ(Err.CurrentError, 0);
  EXPECT_TRUE(Sim().BreakChecking);
  EXPECT_FALSE(Sim().VectorsInstalled);
  EXPECT_EQ(Sim().InstalledCriticalHandler, nullptr);
  EXPECT_TRUE(Sim().KeyboardLog.empty());
}

TEST_F(FailuresTest, FailureWhileEndingClosesTheRestThroughTheHooksAgain) {
  Start();
  // Both channels are still open when the run ends, so closing them, and writing out their text,
  // is left to the end-of-run hooks.
  OpenChannel("first.txt", 1, -1, kOpenOutput);
  OpenChannel("second.txt", 2, -1, kOpenOutput);
  WriteText(1, "one");
  WriteText(2, "two");
  // The first write-out (channel 1's, at its close) is short.
  Sim().Inject = sim::FaultInject{1, sim::Fault::ShortWrite, 1};
  // The fault hits once. Closing channel 1 writes 1 of its 3 bytes, which raises "Disk full" in
  // the middle of EndRun; that failure ends the process itself and runs the hooks again, now
  // without a fault.
  EXPECT_EQ(test::Ends([] { EndRun(); }), NumberOf(ErrorCode::DiskFull));
  EXPECT_EQ(Sim().StderrBytes,
            "velta: Error 61 (Disk full): FIRST.TXT: disk full\n");
  EXPECT_EQ(Sim().StdoutBytes, node::FatalReportLine("Disk full", "1180:0020"));
  EXPECT_EQ(test::File("FIRST.TXT"), "o");
  // Channel 1 must be gone as well, although its close failed. If it stayed open, the second pass
  // would meet it again.
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_EQ(FindChannel(2), nullptr);
  // The hooks' second pass closed channel 2 with all of its bytes.
  EXPECT_EQ(test::File("SECOND.TXT"), "two");
}

TEST_F(FailuresTest, StartUpVariants) {
  struct Case {
    const char* name;
    uint8_t major, minor;
    bool floatingPoint;
    uint32_t memory;
    int status;
    std::string out;
  };
  // The version is compared by major number first and then by minor number as a plain count: 2.09
  // has minor 9, below 10, and is refused, while 3.0 starts despite its minor 0. The refusals for
  // version and memory exit with 0, the missing floating point with 255, and -1 means that
  // start-up returned.
  const Case cases[] = {
      {"DOS 1.x ends silently", 1, 10, true, 600000, 0, ""},
      {"DOS 2.00", 2, 0, true, 600000, 0, "\r\nRequires DOS 2.10 or later\r\n"},
      {"DOS 2.09", 2, 9, true, 600000, 0, "\r\nRequires DOS 2.10 or later\r\n"},
      {"DOS 2.10 starts", 2, 10, true, 600000, -1, ""},
      {"DOS 3.0 starts", 3, 0, true, 600000, -1, ""},
      {"no floating point", 5, 0, false, 600000, 255,
       "\r\nrun-time error R6002\r\n- floating point not loaded\r\n"},
      {"no string memory", 5, 0, true, 100, 0, "\r\nOut of memory\r\n"},
  };
  for (const Case& c : cases) {
    // The fresh process comes before the settings, and the settings before StartUpProcess, which
    // decides by them.
    test::FreshProcess();
    Sim().Major = c.major;
    Sim().Minor = c.minor;
    Sim().FloatingPoint = c.floatingPoint;
    Sim().Memory = c.memory;
    Sim().StdoutKind =
        sim::DeviceKind::Console;  // a start-up report never prompts
    Sim().StdinKind = sim::DeviceKind::Console;
    EXPECT_EQ(test::StartUpProcess(), c.status) << c.name;
    EXPECT_EQ(Sim().StdoutBytes, c.out) << c.name;
    EXPECT_EQ(Sim().StderrBytes, "")
        << c.name << ": start-up keeps its statuses";
    EXPECT_TRUE(Sim().KeyboardLog.empty()) << c.name;
  }
}

TEST_F(FailuresTest, RefusalRule) {
  struct Case {
    const char* name;
    uint8_t major;
    bool device;
    uint16_t extended;
    ErrorCode code;
  };
  // The device question outranks the others: on a character device even a full disk or a sharing
  // violation gives DeviceIoError. For files, disk full has its own code, and sharing and lock
  // violations give PermissionDenied except under DOS 2, where the sharing row falls back to
  // PathFileAccessError like a plain access denial.
  const Case cases[] = {
      {"sharing violation", 3, false, kExtSharingViolation,
       ErrorCode::PermissionDenied},
      {"lock violation", 5, false, kExtLockViolation,
       ErrorCode::PermissionDenied},
      {"access denied", 5, false, kDosAccessDenied,
       ErrorCode::PathFileAccessError},
      {"DOS 2 never 70", 2, false, kExtSharingViolation,
       ErrorCode::PathFileAccessError},
      {"character device", 5, true, kExtSharingViolation,
       ErrorCode::DeviceIoError},
      {"disk full", 5, false, kExtDiskFull, ErrorCode::DiskFull},
      {"disk full on a device", 5, true, kExtDiskFull,
       ErrorCode::DeviceIoError},
  };
  for (const Case& c : cases) {
    // Set directly, since no start-up runs here to fill it in from the simulated version.
    DosMajor = c.major;
    EXPECT_EQ(NumberOf(RefusalCode(c.device, c.extended)), NumberOf(c.code))
        << c.name;
  }
}

TEST_F(FailuresTest, HardwareFailureTable) {
  struct Case {
    const char* name;
    // The braces hold the critical error code, whether the failure is on a disk, and a device word
    // whose bit 7 (0x0080) makes it count as a disk after all.
    HardwareFailure failure;
    uint16_t extended;
    ErrorCode code;
  };
  // One critical code can end in different errors. kCritNotReady gives PermissionDenied when the
  // extended error is a sharing violation, DiskNotReady on a disk, DeviceTimeout on a device, and
  // DiskNotReady again for a device with bit 7 set. The extended error therefore has to be looked
  // at before the critical code.
  const Case cases[] = {
      {"sharing by extended error",
       {kCritNotReady, true, 0},
       kExtSharingViolation,
       ErrorCode::PermissionDenied},
      {"write protect",
       {kCritWriteProtect, true, 0},
       0,
       ErrorCode::PermissionDenied},
      {"bad unit", {kCritBadUnit, true, 0}, 0, ErrorCode::DeviceUnavailable},
      {"out of paper", {kCritOutOfPaper, false, 0}, 0, ErrorCode::OutOfPaper},
      {"write fault", {kCritWriteFault, true, 0}, 0, ErrorCode::DeviceFault},
      {"disk not ready", {kCritNotReady, true, 0}, 0, ErrorCode::DiskNotReady},
      {"unknown medium",
       {kCritUnknownMedium, true, 0},
       0,
       ErrorCode::DiskMediaError},
      {"other disk error",
       {kCritReadFault, true, 0},
       0,
       ErrorCode::DeviceIoError},
      {"device not ready",
       {kCritNotReady, false, 0},
       0,
       ErrorCode::DeviceTimeout},
      {"device with bit 7 is a disk",
       {kCritNotReady, false, 0x0080},
       0,
       ErrorCode::DiskNotReady},
      {"other device error",
       {kCritReadFault, false, 0},
       0,
       ErrorCode::DeviceIoError},
  };
  for (const Case& c : cases) {
    // Written for every row, zeros included; otherwise the sharing violation of the first row
    // would carry over and decide the later ones.
    Sim().ExtendedError = c.extended;
    EXPECT_EQ(NumberOf(HardwareFailureCode(c.failure, true)), NumberOf(c.code))
        << c.name;
  }
}

TEST_F(FailuresTest, WriteProtectResetsTheDiskBeforeTheCode) {
  Start();
  ArmTrap(ErrorTrap);
  // This call only notes the failure and returns. The code is raised by RaiseHardwareFailure
  // afterwards, outside the handler.
  OnHardwareFailure(HardwareFailure{kCritWriteProtect, true, 0});
  EXPECT_THROW(RaiseHardwareFailure(at::WriteOut), TrapJump);
  EXPECT_EQ(Err.CurrentError, NumberOf(ErrorCode::PermissionDenied));
  // Nothing runs between the throw and this check, so a count of 1 shows that the reset was made
  // on the way to the trap.
  EXPECT_EQ(Sim().DiskResets, 1);
}

// An exception of the C++ library never leaves the program: no memory for a
// library value inside a phase is trapped as 7; one that gets past the run
// ends the process with a fatal report.
TEST_F(FailuresTest, LibraryExceptionsEndCleanly) {
  // The last-resort bytes must equal the report composed in the normal way for the same code and
  // place. Whoever changes the wording or layout of the fatal report has to keep the two in step.
  EXPECT_EQ(
      LastResortBytes(),
      FatalReportBytes(NumberOf(ErrorCode::OutOfMemory), at::ConversionRun));
  struct Case {
    const char* name;
    void (*run)();
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"no memory inside a phase",
       [] {
         // Only the first open of the door file: the run empties the batch
         // file before it, and the end of the run opens files too.
         static const auto simOpen = Dos.Open;
         // The lambda captures nothing and can use simOpen only because that is static. It
         // replaces the open call for the whole program until it puts the old one back.
         Dos.Open = [](const std::string& full, DosAccess access,
                       uint8_t sharing, uint16_t& handle) -> uint16_t {
           if (full.find("PCBOARD.SYS") == std::string::npos) {
             return simOpen(full, access, sharing, handle);
           }
           // Put back before the throw, because nothing after the throw runs and the end of the
           // run still has files to open.
           Dos.Open = simOpen;
           throw std::bad_alloc();
         };
         // This row goes through real start-up and the run itself, so the exception meets the trap
         // and shows as an error line after the first progress line, not as a fatal report.
         StartUp(RegisterRunEndHooks);
         ConversionRun();
       },
       node::kLine1 + node::ErrorLine(ErrorCode::OutOfMemory),
       NumberOf(ErrorCode::OutOfMemory)},
      {"no memory past the run",
       [] {
         try {
           throw std::bad_alloc();
         } catch (...) {
           // Takes no argument and finds the exception being handled by itself, so it has to be
           // called inside a catch block. It must also work without start-up, which this row never
           // runs.
           LibraryFailureReport();
         }
       },
       node::FatalReportLine("Out of memory", "1000:0010"),
       NumberOf(ErrorCode::OutOfMemory)},
      {"another exception past the run",
       [] {
         // Any library exception other than bad_alloc will do here: it is reported as "Internal
         // error" instead of "Out of memory".
         try {
           throw std::length_error("too long");
         } catch (...) {
           LibraryFailureReport();
         }
       },
       node::FatalReportLine("Internal error", "1000:0010"),
       NumberOf(ErrorCode::InternalError)},
  };
  for (const Case& c : cases) {
    test::FreshProcess();
    EXPECT_EQ(test::Ends(c.run), c.status) << c.name;
    EXPECT_EQ(Sim().StdoutBytes, c.out) << c.name;
  }
}

}  // namespace
}  // namespace velta
