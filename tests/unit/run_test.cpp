// Whole runs on the simulated DOS: what the console shows and what the
// files hold for each way a run can go.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace velta {
namespace {

using sim::Sim;

using node::ErrorLine;
using node::ExpectedDoorFile;
using node::kExampleBatch;
using node::kExtension;
using node::kFourLines;
using node::kLine1;
using node::kLine2;
using node::kLine3;

const std::string kOldBatch = "old batch file\r\n";

std::string Door() { return node::ExampleDoor(); }

std::string NewDoorFile(const std::string& door = Door()) {
  return ExpectedDoorFile(door, kExtension);
}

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
  EXPECT_EQ(Sim().StdoutBytes, kFourLines);
  EXPECT_EQ(Sim().StdoutBytes.size(), 101u);
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile());
  EXPECT_EQ(test::File("VELTA.BAT"), kExampleBatch);
  EXPECT_EQ(kExampleBatch.size(), 182u);
  EXPECT_EQ(test::File("VELTA.DAT"), kExtension);
  EXPECT_EQ(Sim().FreeHandles, 15);  // every handle given back
}

TEST_F(RunTest, FailuresEndWithTheErrorLineAndLeaveFilesAsFarAsTheyGot) {
  struct Case {
    const char* name;
    void (*arrange)();
    std::string console;
    bool doorRewritten;
    std::string batch;
  };
  const Case cases[] = {
      {"DOS older than 3.0",
       [] {
         Sim().Major = 2;
         Sim().Minor = 10;
       },
       kLine1 + ErrorLine(ErrorCode::AdvancedFeatureUnavailable), false,
       kOldBatch},
      {"read-only door file",
       [] { Sim().Files["C:\\PCBOARD.SYS"].ReadOnly = true; },
       kLine1 + kLine2 + kLine3 + ErrorLine(ErrorCode::PathFileAccessError),
       false, kOldBatch},
      {"door file held by a program denying writes",
       [] { Sim().Files["C:\\PCBOARD.SYS"].OtherDeniesWrite = true; },
       kLine1 + kLine2 + kLine3 + ErrorLine(ErrorCode::PermissionDenied), false,
       kOldBatch},
      {"door file held by a program denying everything",
       [] { Sim().Files["C:\\PCBOARD.SYS"].OtherDeniesAll = true; },
       kLine1 + ErrorLine(ErrorCode::PermissionDenied), false, kOldBatch},
      {"settings missing", [] { Sim().Files.erase("C:\\VELTA.SET"); },
       kFourLines + ErrorLine(ErrorCode::FileNotFound), true, kOldBatch},
      {"seven settings lines",
       [] {
         auto lines = test::ExampleSettings();
         lines.pop_back();
         test::PutFile("VELTA.SET", test::SettingsFile(lines));
       },
       kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile), true, kOldBatch},
      {"caller check",
       [] {
         test::PutFile("PCBOARD.SYS",
                       test::DoorRecord("Kim", "a|b", "Kim Example"));
       },
       kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), true, ""},
      {"no room for a channel record", [] { Sim().AllocFailAt = 1; },
       kLine1 + ErrorLine(ErrorCode::OutOfMemory), false, kOldBatch},
      {"no free handle", [] { Sim().FreeHandles = 0; },
       kLine1 + ErrorLine(ErrorCode::PathFileAccessError), false, kOldBatch},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    const std::string doorBefore = test::File("PCBOARD.SYS");
    EXPECT_EQ(test::RunProgram(), 0) << c.name;
    EXPECT_EQ(Sim().StdoutBytes, c.console) << c.name;
    EXPECT_EQ(test::File("PCBOARD.SYS"),
              c.doorRewritten ? NewDoorFile(doorBefore) : doorBefore)
        << c.name;
    EXPECT_EQ(test::File("VELTA.BAT"), c.batch) << c.name;
    EXPECT_EQ(Sim().FreeHandles,
              c.name == std::string("no free handle") ? 0 : 15)
        << c.name << ": the end of the run closes every channel";
  }
}

TEST_F(RunTest, ShortWriteOfTheDoorFileKeepsWhatTheDiskTook) {
  Sim().DiskFree = 100;
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().StdoutBytes,
            kLine1 + kLine2 + kLine3 + ErrorLine(ErrorCode::DiskFull));
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile().substr(0, 100));
}

TEST_F(RunTest, FailureInsideTheBatchWriterNeverComesBack) {
  // "SET " and an entry of 32,764 bytes make 32,768 bytes: too long.
  auto lines = test::ExampleSettings();
  lines[5] = std::string(32764, 'x');
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().StdoutBytes,
            kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall));
  // Lines 1 to 5 were still buffered; the end of the run wrote them out.
  EXPECT_EQ(test::File("VELTA.BAT"),
            "SET NODE=1\r\nSET WORK=C:\\WORK\r\nSET TEMP=C:\\TEMP\r\n"
            "SET PORT=1\r\nSET COLOR=Y\r\n");
}

TEST_F(RunTest, ExhaustedStringMemoryGivesFourteen) {
  Sim().Memory = 70000;  // the budget of string memory
  std::vector<std::string> lines(8, std::string(20000, 's'));
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().StdoutBytes,
            kFourLines + ErrorLine(ErrorCode::OutOfStringSpace));
  EXPECT_EQ(test::File("VELTA.BAT"), kOldBatch);
}

TEST_F(RunTest, DisplayShowsTheLinesOnAClearedScreen) {
  Sim().StdoutKind = sim::DeviceKind::Console;
  Sim().StdinKind = sim::DeviceKind::Console;
  for (auto& line : Sim().Screen) line[0].Character = '#';
  Sim().Files.erase("C:\\VELTA.SET");
  EXPECT_EQ(test::RunProgram(), 0);
  const char* expected[] = {"Reading Prodoors PCBOARD.SYS",
                            "Reading VELTA.DAT",
                            "Writing 14.5 Format PCBOARD.SYS",
                            "Writing VELTA.BAT",
                            "Error  53",
                            ""};
  for (int line = 1; line <= 6; ++line) {
    EXPECT_EQ(sim::ScreenLine(line), expected[line - 1]) << "line " << line;
  }
  EXPECT_EQ(sim::ScreenLine(25), "");
  EXPECT_EQ(Sim().StdoutBytes, "");
  EXPECT_TRUE(Sim().KeyboardLog.empty()) << "an error line never prompts";
}

}  // namespace
}  // namespace velta
