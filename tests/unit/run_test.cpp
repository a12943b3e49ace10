// Whole runs on the simulated DOS: what the console shows and what the
// files hold for each way a run can go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace velta {
namespace {

using sim::Sim;

const std::string kLine1 = "Reading Prodoors PCBOARD.SYS\r\n";
const std::string kLine2 = "Reading VELTA.DAT\r\n";
const std::string kLine3 = "Writing 14.5 Format PCBOARD.SYS\r\n";
const std::string kLine4 = "Writing VELTA.BAT\r\n";
const std::string kAll = kLine1 + kLine2 + kLine3 + kLine4;

const std::string kExtension = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
const std::string kOldBatch = "old batch file\r\n";

std::string Door() { return test::DoorRecord("Kim", "Secret", "Kim Example"); }

std::string NewDoorFile(const std::string& door = Door()) {
  return door + kExtension.substr(0, 14) + door[66] + kExtension.substr(15);
}

const std::string kExampleBatch =
    "SET NODE=1\r\nSET WORK=C:\\WORK\r\nSET TEMP=C:\\TEMP\r\nSET PORT=1\r\n"
    "SET COLOR=Y\r\nSET HOME=C:\\DOOR\r\n"
    "C:\\DOOR\\RUNDOOR /USERSYS;KIM;Example;PWRD:Secret;TPA:60\r\n"
    "QX-200\r\nC:\\DOOR\\RUNDOOR /READSYS\r\n";

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshProcess();
    test::PutFile("PCBOARD.SYS", Door());
    test::PutFile("VELTA.DAT", kExtension);
    test::PutFile("VELTA.SET", test::SettingsFile(test::ExampleSettings()));
    test::PutFile("VELTA.BAT", kOldBatch);
  }
};

TEST_F(RunTest, SuccessfulRunWritesBothFiles) {
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().stdoutBytes, kAll);
  EXPECT_EQ(Sim().stderrBytes, "");
  EXPECT_EQ(Sim().stdoutBytes.size(), 101u);
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile());
  EXPECT_EQ(test::File("VELTA.BAT"), kExampleBatch);
  EXPECT_EQ(kExampleBatch.size(), 182u);
  EXPECT_EQ(test::File("VELTA.DAT"), kExtension);
  EXPECT_EQ(Sim().freeHandles, 15);  // every handle given back
}

TEST_F(RunTest, FailuresEndWithTheErrorLineTheirCodeAndAnEmptyBatchFile) {
  struct Case {
    const char* name;
    void (*arrange)();
    std::string console;
    bool doorRewritten;
    std::string batch;
    int status;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"DOS older than 3.0", [] { Sim().major = 2; Sim().minor = 10; },
       kLine1 + "Error  73 \r\n", false, "", 73,
       "velta: Error 73 (Advanced feature unavailable)\n"},
      {"read-only door file",
       [] { Sim().files["C:\\PCBOARD.SYS"].readOnly = true; },
       kLine1 + kLine2 + kLine3 + "Error  75 \r\n", false, "", 75,
       "velta: Error 75 (Path/File access error): PCBOARD.SYS: access denied\n"},
      {"door file held by a program denying writes",
       [] { Sim().files["C:\\PCBOARD.SYS"].otherDeniesWrite = true; },
       kLine1 + kLine2 + kLine3 + "Error  70 \r\n", false, "", 70,
       "velta: Error 70 (Permission denied): PCBOARD.SYS: sharing violation\n"},
      {"door file held by a program denying everything",
       [] { Sim().files["C:\\PCBOARD.SYS"].otherDeniesAll = true; },
       kLine1 + "Error  70 \r\n", false, "", 70,
       "velta: Error 70 (Permission denied): PCBOARD.SYS: sharing violation\n"},
      {"settings missing", [] { Sim().files.erase("C:\\VELTA.SET"); },
       kAll + "Error  53 \r\n", true, "", 53,
       "velta: Error 53 (File not found): VELTA.SET: file not found\n"},
      {"seven settings lines",
       [] {
         auto lines = test::ExampleSettings();
         lines.pop_back();
         test::PutFile("VELTA.SET", test::SettingsFile(lines));
       },
       kAll + "Error  62 \r\n", true, "", 62,
       "velta: Error 62 (Input past end of file): VELTA.SET\n"},
      {"settings lines ended by LF alone",
       [] {
         std::string bytes;
         for (const std::string& line : test::ExampleSettings()) bytes += line + "\n";
         test::PutFile("VELTA.SET", bytes);
       },
       kAll + "Error  62 \r\n", true, "", 62,
       "velta: Error 62 (Input past end of file): VELTA.SET: its lines end in "
       "LF alone, they must end in CR LF (convert it, e.g. with unix2dos)\n"},
      {"a settings line too long for the reader",
       [] {
         auto lines = test::ExampleSettings();
         lines[2] = std::string(32767, 'x');
         test::PutFile("VELTA.SET", test::SettingsFile(lines));
       },
       kAll + "Error  5 \r\n", true, "", 5,
       "velta: Error 5 (Illegal function call): VELTA.SET: a line of 32,767 "
       "bytes or more\n"},
      {"caller check",
       [] { test::PutFile("PCBOARD.SYS", test::DoorRecord("Kim", "a|b", "Kim Example")); },
       kAll + "Error  5 \r\n", true, "", 5,
       "velta: Error 5 (Illegal function call)\n"},
      {"no room for a channel record", [] { Sim().allocFailAt = 1; },
       kLine1 + "Error  7 \r\n", false, "", 7, "velta: Error 7 (Out of memory)\n"},
      // The emptying needs a handle too: the old batch file stays, and the
      // line says so.
      {"no free handle", [] { Sim().freeHandles = 0; },
       kLine1 + "Error  75 \r\n", false, kOldBatch, 75,
       "velta: Error 75 (Path/File access error): PCBOARD.SYS: too many open "
       "files; VELTA.BAT could not be emptied: too many open files\n"},
      {"the run's lock refused", [] { Sim().lockError = kDosAccessDenied; },
       "Error  75 \r\n", false, "", 75,
       "velta: Error 75 (Path/File access error): the working directory "
       "cannot be locked\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    const std::string doorBefore = test::File("PCBOARD.SYS");
    EXPECT_EQ(test::RunProgram(), c.status) << c.name;
    EXPECT_EQ(Sim().stdoutBytes, c.console) << c.name;
    EXPECT_EQ(Sim().stderrBytes, c.diagnostic) << c.name;
    EXPECT_EQ(test::File("PCBOARD.SYS"),
              c.doorRewritten ? NewDoorFile(doorBefore) : doorBefore)
        << c.name;
    EXPECT_EQ(test::File("VELTA.BAT"), c.batch) << c.name;
    EXPECT_EQ(Sim().freeHandles, c.name == std::string("no free handle") ? 0 : 15)
        << c.name << ": the end of the run closes every channel";
  }
}

// The emptying of a failed run's batch file is its last file action, opens
// the batch file without creating it, and is left out of a clean run.
TEST_F(RunTest, EmptyingTheBatchFileIsTheLastFileActionOfAFailedRunOnly) {
  struct Case {
    const char* name;
    bool batchBefore;
    bool settings;  // VELTA.SET present
    std::vector<std::string> lastCalls;
    bool batchAfter;
  };
  const std::vector<std::string> kEmptying = {"Open C:\\VELTA.BAT w 0",
                                              "Write 5 0", "Close 5"};
  const Case cases[] = {
      {"failed run, old batch file", true, false, kEmptying, true},
      {"failed run, no batch file: none is created", false, false,
       {"Open C:\\VELTA.BAT w 0"}, false},
      {"clean run: the batch writer's close comes last", true, true,
       {"Write 5 182", "Seek 5 0 end", "Close 5"}, true},
  };
  for (const Case& c : cases) {
    SetUp();
    if (!c.batchBefore) Sim().files.erase("C:\\VELTA.BAT");
    if (!c.settings) Sim().files.erase("C:\\VELTA.SET");
    test::RunProgram();
    const std::vector<std::string>& calls = Sim().calls;
    ASSERT_GE(calls.size(), c.lastCalls.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.lastCalls.size()),
                                       calls.end()),
              c.lastCalls)
        << c.name;
    EXPECT_EQ(test::Exists("VELTA.BAT"), c.batchAfter) << c.name;
    if (c.batchAfter) {
      EXPECT_EQ(test::File("VELTA.BAT"), c.settings ? kExampleBatch : "") << c.name;
    }
  }
}

// The run holds the lock of the working directory around every file call
// it makes, and has let go of it when the process ends, whether the run
// went through or failed.
TEST_F(RunTest, EveryFileCallIsMadeUnderTheRunsLock) {
  struct Case {
    const char* name;
    void (*arrange)();
    int status;
  };
  const Case cases[] = {
      {"a run that goes through", [] {}, 0},
      {"a run that fails", [] { Sim().files.erase("C:\\VELTA.SET"); }, 53},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    EXPECT_EQ(test::RunProgram(), c.status) << c.name;
    EXPECT_GT(Sim().countedCalls, 0) << c.name;
    // Only start-up's two questions about standard output and input come
    // before the lock.
    EXPECT_EQ(Sim().callsUnlocked, 2) << c.name;
    EXPECT_EQ(Sim().calls[0], "DeviceInformation 1") << c.name;
    EXPECT_EQ(Sim().calls[1], "DeviceInformation 0") << c.name;
    EXPECT_EQ(Sim().locksTaken, 1) << c.name;
    EXPECT_FALSE(Sim().runLocked) << c.name;
  }
}

TEST_F(RunTest, ShortWriteOfTheDoorFileKeepsWhatTheDiskTook) {
  Sim().diskFree = 100;
  EXPECT_EQ(test::RunProgram(), 61);
  EXPECT_EQ(Sim().stdoutBytes, kLine1 + kLine2 + kLine3 + "Error  61 \r\n");
  EXPECT_EQ(Sim().stderrBytes, "velta: Error 61 (Disk full): PCBOARD.SYS: disk full\n");
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile().substr(0, 100));
  EXPECT_EQ(test::File("VELTA.BAT"), "");
}

TEST_F(RunTest, FailureInsideTheBatchWriterNeverComesBack) {
  // "SET " and an entry of 32,764 bytes make 32,768 bytes: too long.
  auto lines = test::ExampleSettings();
  lines[5] = std::string(32764, 'x');
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), 5);
  EXPECT_EQ(Sim().stdoutBytes, kAll + "Error  5 \r\n");
  // Lines 1 to 5 were still buffered; the end of the run wrote them out,
  // and the emptying of the failed run's batch file came after that.
  EXPECT_EQ(test::File("VELTA.BAT"), "");
  const std::vector<std::string> tail(Sim().calls.end() - 6, Sim().calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Write 5 73", "Seek 5 0 end", "Close 5",
                                            "Open C:\\VELTA.BAT w 0", "Write 5 0",
                                            "Close 5"}));
}

// An error line, then a failure while the files are closed at the end: the
// error line's code is the status, and the diagnostic names its cause.
TEST_F(RunTest, ErrorLineThenFatalReportKeepsTheErrorLinesCode) {
  auto lines = test::ExampleSettings();
  lines[5] = std::string(32764, 'x');
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  Sim().diskFree = 159 + 20;  // the close writes out only 20 of lines 1 to 5
  EXPECT_EQ(test::RunProgram(), 5);
  EXPECT_EQ(Sim().stdoutBytes,
            kAll + "Error  5 \r\n\r\nDisk full in line No line number in module "
                   "VELTA    at address 1180:0020\r\n");
  EXPECT_EQ(Sim().stderrBytes, "velta: Error 5 (Illegal function call)\n");
  EXPECT_EQ(test::File("VELTA.BAT"), "");
}

TEST_F(RunTest, ExhaustedStringMemoryGivesFourteen) {
  Sim().memory = 70000;  // the budget of string memory
  std::vector<std::string> lines(8, std::string(20000, 's'));
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), 14);
  EXPECT_EQ(Sim().stdoutBytes, kAll + "Error  14 \r\n");
  EXPECT_EQ(test::File("VELTA.BAT"), "");
}

// Text memory and channel records both come from DOS's dynamic memory:
// whichever block finds no room, the run stops with 7 (a channel record) or
// 14 (text) like any other failure, and gives every block back.
TEST_F(RunTest, EveryAllocationWithoutRoomFailsCleanly) {
  EXPECT_EQ(test::RunProgram(), 0);
  const int blocks = Sim().allocCalls;
  ASSERT_GT(blocks, 4) << "the text memory does not come from DOS";
  int codes[2] = {0, 0};  // runs that ended with 7, with 14
  for (int n = 1; n <= blocks; ++n) {
    SetUp();
    Sim().allocFailAt = n;
    const std::string where = "block " + std::to_string(n);
    const int status = test::RunProgram();
    const std::string& out = Sim().stdoutBytes;
    const bool seven = out.ends_with("Error  7 \r\n");
    const bool fourteen = out.ends_with("Error  14 \r\n");
    EXPECT_EQ(status, seven ? 7 : 14) << where;
    EXPECT_TRUE(seven || fourteen) << where << ": " << out;
    EXPECT_TRUE(kAll.starts_with(out.substr(0, out.rfind("Error"))))
        << where << ": " << out;
    codes[0] += seven ? 1 : 0;
    codes[1] += fourteen ? 1 : 0;
    EXPECT_EQ(Sim().blocksInUse, 0) << where;
    EXPECT_EQ(Sim().freeHandles, 15) << where;
    const std::string batch = test::File("VELTA.BAT");
    EXPECT_TRUE(batch == kOldBatch || kExampleBatch.starts_with(batch))
        << where << ": " << batch;
  }
  EXPECT_EQ(codes[0], 5) << "a channel record for each of the five opens";
  EXPECT_GT(codes[1], 0);
}

TEST_F(RunTest, DisplayShowsTheLinesOnAClearedScreen) {
  Sim().stdoutKind = sim::DeviceKind::Console;
  Sim().stdinKind = sim::DeviceKind::Console;
  for (auto& line : Sim().screen) line[0].ch = '#';
  Sim().files.erase("C:\\VELTA.SET");
  EXPECT_EQ(test::RunProgram(), 53);
  const char* expected[] = {"Reading Prodoors PCBOARD.SYS", "Reading VELTA.DAT",
                            "Writing 14.5 Format PCBOARD.SYS", "Writing VELTA.BAT",
                            "Error  53", ""};
  for (int line = 1; line <= 6; ++line) {
    EXPECT_EQ(sim::ScreenLine(line), expected[line - 1]) << "line " << line;
  }
  EXPECT_EQ(sim::ScreenLine(25), "");
  EXPECT_EQ(Sim().stdoutBytes, "");
  EXPECT_EQ(Sim().stderrBytes,
            "velta: Error 53 (File not found): VELTA.SET: file not found\n");
  EXPECT_TRUE(Sim().keyboardLog.empty()) << "an error line never prompts";
}

}  // namespace
}  // namespace velta
