// Whole runs on the simulated DOS: what the console shows and what the
// files hold for each way a run can go.
#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(Sim().stdoutBytes.size(), 101u);
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile());
  EXPECT_EQ(test::File("VELTA.BAT"), kExampleBatch);
  EXPECT_EQ(kExampleBatch.size(), 182u);
  EXPECT_EQ(test::File("VELTA.DAT"), kExtension);
  EXPECT_EQ(Sim().freeHandles, 15);  // every handle given back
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
      {"DOS older than 3.0", [] { Sim().major = 2; Sim().minor = 10; },
       kLine1 + "Error  73 \r\n", false, kOldBatch},
      {"read-only door file",
       [] { Sim().files["C:\\PCBOARD.SYS"].readOnly = true; },
       kLine1 + kLine2 + kLine3 + "Error  75 \r\n", false, kOldBatch},
      {"door file held by a program denying writes",
       [] { Sim().files["C:\\PCBOARD.SYS"].otherDeniesWrite = true; },
       kLine1 + kLine2 + kLine3 + "Error  70 \r\n", false, kOldBatch},
      {"door file held by a program denying everything",
       [] { Sim().files["C:\\PCBOARD.SYS"].otherDeniesAll = true; },
       kLine1 + "Error  70 \r\n", false, kOldBatch},
      {"settings missing", [] { Sim().files.erase("C:\\VELTA.SET"); },
       kAll + "Error  53 \r\n", true, kOldBatch},
      {"seven settings lines",
       [] {
         auto lines = test::ExampleSettings();
         lines.pop_back();
         test::PutFile("VELTA.SET", test::SettingsFile(lines));
       },
       kAll + "Error  62 \r\n", true, kOldBatch},
      {"caller check",
       [] { test::PutFile("PCBOARD.SYS", test::DoorRecord("Kim", "a|b", "Kim Example")); },
       kAll + "Error  5 \r\n", true, ""},
      {"no room for a channel record", [] { Sim().allocFailAt = 1; },
       kLine1 + "Error  7 \r\n", false, kOldBatch},
      {"no free handle", [] { Sim().freeHandles = 0; },
       kLine1 + "Error  75 \r\n", false, kOldBatch},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    const std::string doorBefore = test::File("PCBOARD.SYS");
    EXPECT_EQ(test::RunProgram(), 0) << c.name;
    EXPECT_EQ(Sim().stdoutBytes, c.console) << c.name;
    EXPECT_EQ(test::File("PCBOARD.SYS"),
              c.doorRewritten ? NewDoorFile(doorBefore) : doorBefore)
        << c.name;
    EXPECT_EQ(test::File("VELTA.BAT"), c.batch) << c.name;
    EXPECT_EQ(Sim().freeHandles, c.name == std::string("no free handle") ? 0 : 15)
        << c.name << ": the end of the run closes every channel";
  }
}

TEST_F(RunTest, ShortWriteOfTheDoorFileKeepsWhatTheDiskTook) {
  Sim().diskFree = 100;
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().stdoutBytes, kLine1 + kLine2 + kLine3 + "Error  61 \r\n");
  EXPECT_EQ(test::File("PCBOARD.SYS"), NewDoorFile().substr(0, 100));
}

TEST_F(RunTest, FailureInsideTheBatchWriterNeverComesBack) {
  // "SET " and an entry of 32,764 bytes make 32,768 bytes: too long.
  auto lines = test::ExampleSettings();
  lines[5] = std::string(32764, 'x');
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().stdoutBytes, kAll + "Error  5 \r\n");
  // Lines 1 to 5 were still buffered; the end of the run wrote them out.
  EXPECT_EQ(test::File("VELTA.BAT"),
            "SET NODE=1\r\nSET WORK=C:\\WORK\r\nSET TEMP=C:\\TEMP\r\n"
            "SET PORT=1\r\nSET COLOR=Y\r\n");
}

TEST_F(RunTest, ExhaustedStringMemoryGivesFourteen) {
  Sim().memory = 70000;  // the budget of string memory
  std::vector<std::string> lines(8, std::string(20000, 's'));
  test::PutFile("VELTA.SET", test::SettingsFile(lines));
  EXPECT_EQ(test::RunProgram(), 0);
  EXPECT_EQ(Sim().stdoutBytes, kAll + "Error  14 \r\n");
  EXPECT_EQ(test::File("VELTA.BAT"), kOldBatch);
}

TEST_F(RunTest, DisplayShowsTheLinesOnAClearedScreen) {
  Sim().stdoutKind = sim::DeviceKind::Console;
  Sim().stdinKind = sim::DeviceKind::Console;
  for (auto& line : Sim().screen) line[0].ch = '#';
  Sim().files.erase("C:\\VELTA.SET");
  EXPECT_EQ(test::RunProgram(), 0);
  const char* expected[] = {"Reading Prodoors PCBOARD.SYS", "Reading VELTA.DAT",
                            "Writing 14.5 Format PCBOARD.SYS", "Writing VELTA.BAT",
                            "Error  53", ""};
  for (int line = 1; line <= 6; ++line) {
    EXPECT_EQ(sim::ScreenLine(line), expected[line - 1]) << "line " << line;
  }
  EXPECT_EQ(sim::ScreenLine(25), "");
  EXPECT_EQ(Sim().stdoutBytes, "");
  EXPECT_TRUE(Sim().keyboardLog.empty()) << "an error line never prompts";
}

}  // namespace
}  // namespace velta
