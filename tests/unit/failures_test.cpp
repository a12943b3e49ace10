// The catalogue, the trap, the fatal report, the end of the process and
// start-up on the simulated DOS.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "runtime/channels.h"
#include "runtime/process.h"
#include "velta/run.h"
#include "support/harness.h"

namespace velta {
namespace {

using sim::Sim;

const std::string kLocation = " in line No line number in module VELTA    at address ";

class FailuresTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshProcess(); }
  void Start() { ASSERT_EQ(test::StartUpProcess(), -1); }
};

TEST_F(FailuresTest, CatalogueTexts) {
  struct Case {
    uint16_t number;
    const char* text;
  };
  const Case cases[] = {
      {5, "Illegal function call"}, {7, "Out of memory"},
      {14, "Out of string space"},  {24, "Device timeout"},
      {25, "Device fault"},          {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"},
      {57, "Device I/O error"},      {61, "Disk full"},
      {62, "Input past end of file"}, {67, "Too many files"},
      {70, "Permission denied"},     {73, "Advanced feature unavailable"},
      {75, "Path/File access error"}, {76, "Path not found"},
      {1, "Unprintable error"},      {8, "Unprintable error"},
      {60, "Unprintable error"},     {255, "Unprintable error"},
      {0x9000, "String space corrupt"}, {0x9007, "Out of stack space"},
      {0x9800, "Requires DOS 2.10 or later"}, {0x9802, "Out of memory"},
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
    bool inTrap;
    std::string report;
    int status;  // the report's code when it is an error code, else 255
    std::string diagnostic;
  };
  const Case cases[] = {
      {"code before the trap is armed", 53, false, false,
       "\r\nFile not found" + kLocation + "1180:0010\r\n", 53,
       "velta: Error 53 (File not found)\n"},
      {"code while in the trap", 61, true, true,
       "\r\nDisk full" + kLocation + "1180:0010\r\n", 61,
       "velta: Error 61 (Disk full)\n"},
      {"code without a text", 8, false, false,
       "\r\nUnprintable error" + kLocation + "1180:0010\r\n", 8,
       "velta: Error 8 (Unprintable error)\n"},
      {"fatal failure while armed", 0x9007, true, false,
       "\r\nOut of stack space" + kLocation + "1180:0010\r\n", 255,
       "velta: Out of stack space\n"},
      {"fatal failure without line part", 0x9400, true, false,
       "\r\nNo line number in module VELTA    at address 1180:0010\r\n", 255,
       "velta: No line number in\n"},
      {"start-up class: text only", 0x9800, true, false,
       "\r\nRequires DOS 2.10 or later\r\n", 255,
       "velta: Requires DOS 2.10 or later\n"},
  };
  for (const Case& c : cases) {
    test::FreshProcess();
    Start();
    if (c.armed) ArmTrap(ErrorTrap);
    InTrap = c.inTrap;
    Sim().stdoutBytes.clear();
    const int status = test::Ends([&] { RaiseFailure(c.number, at::OpenChannel); });
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(Sim().stdoutBytes, c.report) << c.name;
    EXPECT_EQ(Sim().stderrBytes, c.diagnostic) << c.name;
  }
}

TEST_F(FailuresTest, TrappedCodeReachesTheTrapOnce) {
  Start();
  ArmTrap(ErrorTrap);
  EXPECT_THROW(RaiseError(ErrorCode::FileNotFound, at::OpenChannel), TrapJump);
  EXPECT_EQ(CurrentError, 53);
  EXPECT_TRUE(InTrap);
  // A second failure is not trapped again, though the trap stays armed. No
  // error line was printed for the first, so the report's code is the status.
  EXPECT_EQ(test::Ends([] { RaiseError(ErrorCode::IllegalFunctionCall, at::TextOperation); }), 5);
  EXPECT_NE(Sim().stdoutBytes.find("Illegal function call"), std::string::npos);
}

TEST_F(FailuresTest, PromptOnlyOnTheConsoleAfterAFatalReport) {
  struct Case {
    const char* name;
    sim::DeviceKind out, in;
    bool prompts;
  };
  const Case cases[] = {
      {"display", sim::DeviceKind::Console, sim::DeviceKind::Console, true},
      {"redirected output", sim::DeviceKind::DiskFile, sim::DeviceKind::Console, false},
      {"redirected input", sim::DeviceKind::Console, sim::DeviceKind::DiskFile, false},
  };
  for (const Case& c : cases) {
    test::FreshProcess();
    Sim().stdoutKind = c.out;
    Sim().stdinKind = c.in;
    Sim().keys = {'a', 'b'};
    Start();
    EXPECT_EQ(test::Ends([] { RaiseFailure(kOutOfStackSpace, at::ConversionRun); }), 255) << c.name;
    const std::string prompt = "\r\n\r\nHit any key to return to system\r\n";
    const std::string& out = Sim().stdoutBytes;
    EXPECT_EQ(Sim().stderrBytes, "velta: Out of stack space\n")
        << c.name << ": the diagnostic stays off the console, after the prompt";
    const bool prompted = out.size() >= prompt.size() &&
                          out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0;
    EXPECT_EQ(prompted, c.prompts) << c.name;
    if (c.prompts) {
      EXPECT_EQ(Sim().keyboardLog, (std::vector<std::string>{"flush", "wait"})) << c.name;
    } else {
      EXPECT_TRUE(Sim().keyboardLog.empty()) << c.name;
    }
  }
}

TEST_F(FailuresTest, EndRunRestoresWhatStartUpChanged) {
  Sim().breakChecking = true;
  Start();
  EXPECT_FALSE(Sim().breakChecking);
  EXPECT_TRUE(Sim().vectorsInstalled);
  EXPECT_NE(Sim().criticalHandler, nullptr);
  CurrentError = 53;  // no error line was printed: the run has not failed
  EXPECT_EQ(test::Ends([] { EndRun(); }), 0);
  EXPECT_EQ(Sim().stderrBytes, "");
  EXPECT_EQ(CurrentError, 0);
  EXPECT_TRUE(Sim().breakChecking);
  EXPECT_FALSE(Sim().vectorsInstalled);
  EXPECT_EQ(Sim().criticalHandler, nullptr);
  EXPECT_TRUE(Sim().keyboardLog.empty());
}

TEST_F(FailuresTest, FailureWhileEndingClosesTheRestThroughTheHooksAgain) {
  Start();
  OpenChannel("first.txt", 1, -1, 0x0002);
  OpenChannel("second.txt", 2, -1, 0x0002);
  WriteText(1, "one");
  WriteText(2, "two");
  // The first write-out (channel 1's, at its close) is short.
  Sim().fault = sim::FaultInject{1, sim::Fault::ShortWrite, 1};
  EXPECT_EQ(test::Ends([] { EndRun(); }), 61);
  EXPECT_EQ(Sim().stderrBytes, "velta: Error 61 (Disk full): FIRST.TXT: disk full\n");
  EXPECT_EQ(Sim().stdoutBytes, "\r\nDisk full" + kLocation + "1180:0020\r\n");
  EXPECT_EQ(test::File("FIRST.TXT"), "o");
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
    test::FreshProcess();
    Sim().major = c.major;
    Sim().minor = c.minor;
    Sim().floatingPoint = c.floatingPoint;
    Sim().memory = c.memory;
    Sim().stdoutKind = sim::DeviceKind::Console;  // a start-up report never prompts
    Sim().stdinKind = sim::DeviceKind::Console;
    EXPECT_EQ(test::StartUpProcess(), c.status) << c.name;
    EXPECT_EQ(Sim().stdoutBytes, c.out) << c.name;
    EXPECT_EQ(Sim().stderrBytes, "") << c.name << ": start-up keeps its statuses";
    EXPECT_TRUE(Sim().keyboardLog.empty()) << c.name;
  }
}

TEST_F(FailuresTest, RefusalRule) {
  struct Case {
    const char* name;
    uint8_t major;
    bool device;
    uint16_t extended;
    uint8_t code;
  };
  const Case cases[] = {
      {"sharing violation", 3, false, 32, 70},
      {"lock violation", 5, false, 33, 70},
      {"access denied", 5, false, 5, 75},
      {"DOS 2 never 70", 2, false, 32, 75},
      {"character device", 5, true, 32, 57},
      {"disk full", 5, false, kExtDiskFull, 61},
      {"disk full on a device", 5, true, kExtDiskFull, 57},
  };
  for (const Case& c : cases) {
    DosMajor = c.major;
    Sim().extendedError = c.extended;
    EXPECT_EQ(NumberOf(RefusalCode(c.device)), c.code) << c.name;
  }
}

TEST_F(FailuresTest, HardwareFailureTable) {
  struct Case {
    const char* name;
    HardwareFailure failure;
    uint16_t extended;
    uint8_t code;
  };
  const Case cases[] = {
      {"sharing by extended error", {kCritNotReady, true, 0}, 32, 70},
      {"write protect", {kCritWriteProtect, true, 0}, 0, 70},
      {"bad unit", {kCritBadUnit, true, 0}, 0, 68},
      {"out of paper", {kCritOutOfPaper, false, 0}, 0, 27},
      {"write fault", {kCritWriteFault, true, 0}, 0, 25},
      {"disk not ready", {kCritNotReady, true, 0}, 0, 71},
      {"unknown medium", {kCritUnknownMedium, true, 0}, 0, 72},
      {"other disk error", {kCritReadFault, true, 0}, 0, 57},
      {"device not ready", {kCritNotReady, false, 0}, 0, 24},
      {"device with bit 7 is a disk", {kCritNotReady, false, 0x0080}, 0, 71},
      {"other device error", {kCritReadFault, false, 0}, 0, 57},
  };
  for (const Case& c : cases) {
    Sim().extendedError = c.extended;
    EXPECT_EQ(NumberOf(HardwareFailureCode(c.failure, true)), c.code) << c.name;
  }
}

TEST_F(FailuresTest, WriteProtectResetsTheDiskBeforeTheCode) {
  Start();
  ArmTrap(ErrorTrap);
  OnHardwareFailure(HardwareFailure{kCritWriteProtect, true, 0});
  EXPECT_THROW(RaiseHardwareFailure(at::WriteOut), TrapJump);
  EXPECT_EQ(CurrentError, 70);
  EXPECT_EQ(Sim().diskResets, 1);
}

// An exception of the C++ library never leaves the program: no memory for a
// library value inside a phase is trapped as 7; one that gets past the run
// ends the process with a fatal report.
TEST_F(FailuresTest, LibraryExceptionsEndCleanly) {
  EXPECT_EQ(LastResortBytes(),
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
         // Only the first open: the end of the run opens files too.
         static const auto simOpen = Dos.Open;
         Dos.Open = [](const std::string&, DosAccess, uint8_t,
                       uint16_t&) -> uint16_t {
           Dos.Open = simOpen;
           throw std::bad_alloc();
         };
         StartUp(RegisterRunEndHooks);
         ConversionRun();
       },
       "Reading Prodoors PCBOARD.SYS\r\nError  7 \r\n", 7},
      {"no memory past the run",
       [] {
         try {
           throw std::bad_alloc();
         } catch (...) {
           LibraryFailureReport();
         }
       },
       "\r\nOut of memory" + kLocation + "1000:0010\r\n", 7},
      {"another exception past the run",
       [] {
         try {
           throw std::length_error("too long");
         } catch (...) {
           LibraryFailureReport();
         }
       },
       "\r\nInternal error" + kLocation + "1000:0010\r\n", 51},
  };
  for (const Case& c : cases) {
    test::FreshProcess();
    EXPECT_EQ(test::Ends(c.run), c.status) << c.name;
    EXPECT_EQ(Sim().stdoutBytes, c.out) << c.name;
  }
}

}  // namespace
}  // namespace velta
