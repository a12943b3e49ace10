// Whole runs on the simulated DOS: what the console shows and what the
// files hold for each way a run can go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace velta {
namespace {

using sim::Sim;

std::string NewDoorFile(const std::string& door = node::ExampleDoor()) {
  return node::ExpectedDoorFile(door, node::kExtension);
}

// The four progress lines as the screen shows them: node::kProgress
// without their line ends.
std::vector<std::string> ProgressOnScreen() {
  std::vector<std::string> lines;
  for (const std::string& line : node::kProgress) {
    lines.push_back(line.substr(0, line.size() - 2));
  }
  return lines;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshProcess();
    test::PutFile("PCBOARD.SYS", node::ExampleDoor());
    test::PutFile("VELTA.DAT", node::kExtension);
    test::PutFile("VELTA.SET", node::SettingsFile(node::kExampleSettings));
    test::PutFile("VELTA.BAT", node::kOldBatch);
  }
};

TEST_F(RunTest, SuccessfulRunWritesBothFiles) {
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().StdoutBytes, node::kFourLines);
  EXPECT_EQ(Sim().StderrBytes, "");
  EXPECT_EQ(Sim().StdoutBytes.size(), 101u);
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile());
  EXPECT_EQ(test::File("VELTA.BAT"), node::kExampleBatch);
  EXPECT_EQ(node::kExampleBatch.size(), 182u);
  EXPECT_EQ(test::File("VELTA.DAT"), node::kExtension);
  EXPECT_EQ(Sim().FreeHandles, 15);  // every handle given back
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
    int freeHandles = 15;  // after the run: 15 when every channel is closed
  };
  const Case cases[] = {
      {"DOS older than 3.0",
       [] {
         Sim().Major = 2;
         Sim().Minor = 10;
       },
       node::kLine1 + node::ErrorLine(ErrorCode::AdvancedFeatureUnavailable),
       false, "", NumberOf(ErrorCode::AdvancedFeatureUnavailable),
       "velta: Error 73 (Advanced feature unavailable)\n"},
      {"read-only door file",
       [] { Sim().Files["C:\\PCBOARD.SYS"].ReadOnly = true; },
       node::kLine1 + node::kLine2 + node::kLine3 +
           node::ErrorLine(ErrorCode::PathFileAccessError),
       false, "", NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): PCBOARD.SYS: access "
       "denied\n"},
      {"door file held by a program denying writes",
       [] { Sim().Files["C:\\PCBOARD.SYS"].OtherDeniesWrite = true; },
       node::kLine1 + node::kLine2 + node::kLine3 +
           node::ErrorLine(ErrorCode::PermissionDenied),
       false, "", NumberOf(ErrorCode::PermissionDenied),
       "velta: Error 70 (Permission denied): PCBOARD.SYS: sharing violation\n"},
      // A write-only handle could not read the file: no fall back to it.
      {"door file held by a program denying reads",
       [] { Sim().Files["C:\\PCBOARD.SYS"].OtherDeniesRead = true; },
       node::kLine1 + node::ErrorLine(ErrorCode::PermissionDenied), false, "",
       NumberOf(ErrorCode::PermissionDenied),
       "velta: Error 70 (Permission denied): PCBOARD.SYS: sharing violation\n"},
      {"door file held by a program denying everything",
       [] { Sim().Files["C:\\PCBOARD.SYS"].OtherDeniesAll = true; },
       node::kLine1 + node::ErrorLine(ErrorCode::PermissionDenied), false, "",
       NumberOf(ErrorCode::PermissionDenied),
       "velta: Error 70 (Permission denied): PCBOARD.SYS: sharing violation\n"},
      {"settings missing", [] { Sim().Files.erase("C:\\VELTA.SET"); },
       node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound), true, "",
       NumberOf(ErrorCode::FileNotFound),
       "velta: Error 53 (File not found): VELTA.SET: file not found\n"},
      {"seven settings lines",
       [] {
         auto lines = node::kExampleSettings;
         lines.pop_back();
         test::PutFile("VELTA.SET", node::SettingsFile(lines));
       },
       node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile), true,
       "", NumberOf(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): VELTA.SET: it has 7 lines, "
       "8 are needed\n"},
      {"empty settings file", [] { test::PutFile("VELTA.SET", ""); },
       node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile), true,
       "", NumberOf(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): VELTA.SET: it has 0 lines, "
       "8 are needed\n"},
      {"settings lines ended by LF alone",
       [] {
         std::string bytes;
         for (const std::string& line : node::kExampleSettings)
           bytes += line + "\n";
         test::PutFile("VELTA.SET", bytes);
       },
       node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile), true,
       "", NumberOf(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): VELTA.SET: it has 1 line, 8 "
       "are needed; its lines end in LF alone, they must end in CR LF "
       "(convert it, e.g. with unix2dos)\n"},
      {"a settings line too long for the reader",
       [] {
         test::PutFile("VELTA.SET",
                       node::SettingsFile(node::SettingsWithEntry(
                           3, std::string(node::kLongestLine + 1, 'x'))));
       },
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall), true,
       "", NumberOf(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): VELTA.SET line 3 has 32,767 "
       "bytes or more\n"},
      {"caller check",
       [] {
         test::PutFile("PCBOARD.SYS",
                       node::DoorRecord("Kim", "a|b", "Kim Example"));
       },
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall), true,
       "", NumberOf(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): " + node::kPasswordRefused +
           "\n"},
      // Fields are checked in the order first name, last name, password, and
      // the first refused byte of the field is named.
      {"caller check, two fields refused",
       [] {
         test::PutFile("PCBOARD.SYS",
                       node::DoorRecord("Kim", "a%b", "Kim Ex>a\rple"));
       },
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall), true,
       "", NumberOf(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): the caller's last name holds "
       "'>', which VELTA.BAT cannot carry\n"},
      {"no room for a channel record", [] { Sim().AllocFailAt = 1; },
       node::kLine1 + node::ErrorLine(ErrorCode::OutOfMemory), false, "",
       NumberOf(ErrorCode::OutOfMemory), "velta: Error 7 (Out of memory)\n"},
      // The old batch file is emptied before the door file is touched, and
      // that needs a handle, as the batch file's output open does: with
      // none, the run fails there with that open's code, and the file is
      // removed (a new one needs a handle too).
      {"no free handle", [] { Sim().FreeHandles = 0; },
       node::ErrorLine(ErrorCode::TooManyFiles), false, "",
       NumberOf(ErrorCode::TooManyFiles),
       "velta: Error 67 (Too many files): VELTA.BAT: too many open files\n", 0},
      // A batch file that cannot be emptied is put aside for a new one, and
      // the run goes on; only one that can be neither emptied nor removed
      // fails the run, before the door file is touched.
      {"read-only batch file, in a failing run",
       [] {
         Sim().Files["C:\\VELTA.BAT"].ReadOnly = true;
         Sim().Files.erase("C:\\VELTA.SET");
       },
       node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound), true, "",
       NumberOf(ErrorCode::FileNotFound),
       "velta: Error 53 (File not found): VELTA.SET: file not found\n"},
      {"batch file held by another program, in a failing run",
       [] {
         Sim().Files["C:\\VELTA.BAT"].OtherDeniesWrite = true;
         Sim().Files.erase("C:\\VELTA.SET");
       },
       node::ErrorLine(ErrorCode::PermissionDenied), false, node::kOldBatch,
       NumberOf(ErrorCode::PermissionDenied),
       "velta: Error 70 (Permission denied): VELTA.BAT: sharing violation; "
       "VELTA.BAT could be neither emptied nor removed: sharing violation\n"},
      {"batch file that can be neither emptied nor removed",
       [] {
         Sim().Files["C:\\VELTA.BAT"].ReadOnly = true;
         Sim().Files["C:\\VELTA.BAT"].Undeletable = true;
       },
       node::ErrorLine(ErrorCode::PathFileAccessError), false, node::kOldBatch,
       NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.BAT: access denied; "
       "VELTA.BAT could be neither emptied nor removed: access denied\n"},
      // A run that cannot take its lock touches no file: another run may be
      // working on them.
      {"the run's lock refused", [] { Sim().LockError = kDosAccessDenied; },
       node::ErrorLine(ErrorCode::PathFileAccessError), false, node::kOldBatch,
       NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): the working directory "
       "cannot be locked\n"},
      {"the run's lock held elsewhere past the wait",
       [] { Sim().LockError = kExtLockViolation; },
       node::ErrorLine(ErrorCode::PermissionDenied), false, node::kOldBatch,
       NumberOf(ErrorCode::PermissionDenied),
       "velta: Error 70 (Permission denied): lock violation\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    const std::string doorBefore = test::File("PCBOARD.SYS");
    EXPECT_EQ(test::RunProgram(), c.status) << c.name;
    EXPECT_EQ(Sim().StdoutBytes, c.console) << c.name;
    EXPECT_EQ(Sim().StderrBytes, c.diagnostic) << c.name;
    EXPECT_EQ(test::File("PCBOARD.SYS"),
              c.doorRewritten ? NewDoorFile(doorBefore) : doorBefore)
        << c.name;
    EXPECT_EQ(test::File("VELTA.BAT"), c.batch) << c.name;
    EXPECT_EQ(Sim().FreeHandles, c.freeHandles)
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
      {"failed run, no batch file: none is created",
       false,
       false,
       {"Open C:\\VELTA.BAT w 0"},
       false},
      {"clean run: the batch writer's close comes last",
       true,
       true,
       {"Write 5 182", "Write 5 0", "Seek 5 0 end", "Close 5"},
       true},
  };
  for (const Case& c : cases) {
    SetUp();
    if (!c.batchBefore) Sim().Files.erase("C:\\VELTA.BAT");
    if (!c.settings) Sim().Files.erase("C:\\VELTA.SET");
    test::RunProgram();
    const std::vector<std::string>& calls = Sim().Calls;
    ASSERT_GE(calls.size(), c.lastCalls.size()) << c.name;
    EXPECT_EQ(
        std::vector<std::string>(
            calls.end() - static_cast<long>(c.lastCalls.size()), calls.end()),
        c.lastCalls)
        << c.name;
    EXPECT_EQ(test::Exists("VELTA.BAT"), c.batchAfter) << c.name;
    if (c.batchAfter) {
      EXPECT_EQ(test::File("VELTA.BAT"), c.settings ? node::kExampleBatch : "")
          << c.name;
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
      {"a run that fails", [] { Sim().Files.erase("C:\\VELTA.SET"); }, 53},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    EXPECT_EQ(test::RunProgram(), c.status) << c.name;
    EXPECT_GT(Sim().Calls.size(), 0u) << c.name;
    // Only start-up's two questions about standard output and input come
    // before the lock.
    EXPECT_EQ(Sim().CallsUnlocked, 2) << c.name;
    EXPECT_EQ(Sim().Calls[0], "DeviceInformation 1") << c.name;
    EXPECT_EQ(Sim().Calls[1], "DeviceInformation 0") << c.name;
    EXPECT_EQ(Sim().LocksTaken, 1) << c.name;
    EXPECT_FALSE(Sim().RunLocked) << c.name;
  }
}

TEST_F(RunTest, ShortWriteOfTheDoorFileKeepsWhatTheDiskTook) {
  const std::string doorBefore = test::File("PCBOARD.SYS");
  Sim().DiskFree = 100;
  EXPECT_EQ(test::RunProgram(), NumberOf(ErrorCode::DiskFull));
  EXPECT_EQ(Sim().StdoutBytes, node::kLine1 + node::kLine2 + node::kLine3 +
                                   node::ErrorLine(ErrorCode::DiskFull));
  EXPECT_EQ(Sim().StderrBytes,
            "velta: Error 61 (Disk full): PCBOARD.SYS: disk full\n");
  // The bytes the disk took lie over the old ones; the rest stays old.
  EXPECT_EQ(test::File("PCBOARD.SYS"),
            NewDoorFile().substr(0, 100) + doorBefore.substr(100));
  EXPECT_EQ(test::File("VELTA.BAT"), "");
}

TEST_F(RunTest, FailureInsideTheBatchWriterNeverComesBack) {
  // "SET " and an entry of 32,764 bytes make 32,768 bytes: too long.
  test::PutFile("VELTA.SET", node::SettingsFile(node::SettingsWithEntry(
                                 6, std::string(32764, 'x'))));
  EXPECT_EQ(test::RunProgram(), NumberOf(ErrorCode::IllegalFunctionCall));
  EXPECT_EQ(Sim().StdoutBytes,
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall));
  // Lines 1 to 5 were still buffered; the end of the run wrote them out,
  // and the emptying of the failed run's batch file came after that.
  EXPECT_EQ(test::File("VELTA.BAT"), "");
  const std::vector<std::string> tail(Sim().Calls.end() - 7, Sim().Calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Write 5 73", "Write 5 0", "Seek 5 0 end", "Close 5",
                      "Open C:\\VELTA.BAT w 0", "Write 5 0", "Close 5"}));
}

// An error line, then a failure while the files are closed at the end: the
// error line's code is the status, and the diagnostic names its cause.
TEST_F(RunTest, ErrorLineThenFatalReportKeepsTheErrorLinesCode) {
  test::PutFile("VELTA.SET", node::SettingsFile(node::SettingsWithEntry(
                                 6, std::string(32764, 'x'))));
  Sim().DiskFree = 159 + 20;  // the close writes out only 20 of lines 1 to 5
  EXPECT_EQ(test::RunProgram(), NumberOf(ErrorCode::IllegalFunctionCall));
  EXPECT_EQ(Sim().StdoutBytes,
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall) +
                node::FatalReportLine("Disk full", "1180:0020"));
  EXPECT_EQ(Sim().StderrBytes,
            "velta: Error 5 (Illegal function call): VELTA.SET line 6 makes a "
            "batch line of 32,768 bytes"
#ifdef _WIN32
            ", longer than the 8,191 that cmd.exe reads"
#else
            ", longer than the 4,094 that DOSBox's shell reads"
#endif
            "\n");
  EXPECT_EQ(test::File("VELTA.BAT"), "");
}

TEST_F(RunTest, ExhaustedStringMemoryGivesFourteen) {
  Sim().Memory = 70000;  // the budget of string memory
  std::vector<std::string> lines(8, std::string(20000, 's'));
  test::PutFile("VELTA.SET", node::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), NumberOf(ErrorCode::OutOfStringSpace));
  EXPECT_EQ(Sim().StdoutBytes,
            node::kFourLines + node::ErrorLine(ErrorCode::OutOfStringSpace));
  EXPECT_EQ(test::File("VELTA.BAT"), "");
}

// Text memory and channel records both come from DOS's dynamic memory:
// whichever block finds no room, the run stops with 7 (a channel record) or
// 14 (text) like any other failure, and gives every block back.
TEST_F(RunTest, EveryAllocationWithoutRoomFailsCleanly) {
  EXPECT_EQ(test::RunProgram(), 0);
  const int blocks = Sim().AllocCalls;
  ASSERT_GT(blocks, 4) << "the text memory does not come from DOS";
  int codes[2] = {0, 0};  // runs that ended with 7, with 14
  for (int n = 1; n <= blocks; ++n) {
    SetUp();
    Sim().AllocFailAt = n;
    const std::string where = "block " + std::to_string(n);
    const int status = test::RunProgram();
    const std::string& out = Sim().StdoutBytes;
    const bool seven = out.ends_with(node::ErrorLine(ErrorCode::OutOfMemory));
    const bool fourteen =
        out.ends_with(node::ErrorLine(ErrorCode::OutOfStringSpace));
    EXPECT_EQ(status, NumberOf(seven ? ErrorCode::OutOfMemory
                                     : ErrorCode::OutOfStringSpace))
        << where;
    EXPECT_TRUE(seven || fourteen) << where << ": " << out;
    EXPECT_TRUE(node::kFourLines.starts_with(out.substr(0, out.rfind("Error"))))
        << where << ": " << out;
    codes[0] += seven ? 1 : 0;
    codes[1] += fourteen ? 1 : 0;
    EXPECT_EQ(Sim().BlocksInUse, 0) << where;
    EXPECT_EQ(Sim().FreeHandles, 15) << where;
    const std::string batch = test::File("VELTA.BAT");
    EXPECT_TRUE(batch == node::kOldBatch ||
                node::kExampleBatch.starts_with(batch))
        << where << ": " << batch;
  }
  EXPECT_EQ(codes[0], 5) << "a channel record for each of the five opens";
  EXPECT_GT(codes[1], 0);
}

TEST_F(RunTest, DisplayShowsTheLinesOnAClearedScreen) {
  Sim().StdoutKind = sim::DeviceKind::Console;
  Sim().StdinKind = sim::DeviceKind::Console;
  for (auto& line : Sim().Screen) line[0].Character = '#';
  Sim().Files.erase("C:\\VELTA.SET");
  EXPECT_EQ(test::RunProgram(), NumberOf(ErrorCode::FileNotFound));
  std::vector<std::string> expected = ProgressOnScreen();
  expected.insert(expected.end(), {"Error  53", ""});
  ASSERT_EQ(expected.size(), 6u);
  for (int line = 1; line <= 6; ++line) {
    EXPECT_EQ(sim::ScreenLine(line), expected[line - 1]) << "line " << line;
  }
  EXPECT_EQ(sim::ScreenLine(25), "");
  EXPECT_EQ(Sim().StdoutBytes, "");
  EXPECT_EQ(Sim().StderrBytes,
            "velta: Error 53 (File not found): VELTA.SET: file not found\n");
  EXPECT_TRUE(Sim().KeyboardLog.empty()) << "an error line never prompts";
}

// A line the run says while it waits for the lock stands on the screen at
// the console's own cursor, above the progress lines and never under them,
// and goes to standard error for a log, once: not where standard error is
// the screen itself, and never into redirected standard output.
TEST_F(RunTest, TheWaitingNoticeHasItsOwnLineOnTheScreenAndOneOnStandardError) {
  const std::string logged(node::kLockNotice);
  const std::string notice = logged.substr(0, logged.size() - 1);
  using sim::DeviceKind;
  struct Case {
    const char* name;
    DeviceKind out;
    DeviceKind err;
    bool onScreen;
    bool onStandardError;
  };
  const Case cases[] = {
      {"standard error is the screen", DeviceKind::Console, DeviceKind::Console,
       true, false},
      {"standard error is a log file", DeviceKind::Console,
       DeviceKind::DiskFile, true, true},
      {"standard output is redirected", DeviceKind::DiskFile,
       DeviceKind::Console, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    Sim().StdoutKind = c.out;
    Sim().StderrKind = c.err;
    Sim().StdinKind = DeviceKind::Console;
    Sim().LockSays = notice;
    EXPECT_EQ(test::RunProgram(), 0) << c.name;
    std::vector<std::string> lines;
    if (c.onScreen) lines.push_back(notice);
    if (c.out == DeviceKind::Console) {
      const std::vector<std::string> progress = ProgressOnScreen();
      lines.insert(lines.end(), progress.begin(), progress.end());
    }
    lines.emplace_back("");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(sim::ScreenLine(static_cast<int>(i) + 1), lines[i])
          << c.name << ", line " << i + 1;
    }
    EXPECT_EQ(Sim().StdoutBytes,
              c.out == DeviceKind::Console ? "" : node::kFourLines)
        << c.name;
    EXPECT_EQ(Sim().StderrBytes, c.onStandardError ? logged : "") << c.name;
    EXPECT_EQ(test::File("VELTA.BAT"), node::kExampleBatch) << c.name;
  }
}

}  // namespace
}  // namespace velta
