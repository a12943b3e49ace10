// Whole successful runs of the built binary: the console lines, the exit
// status, and the worked example's files byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

TEST(RunE2E, SuccessfulRunPrintsExactlyTheFourProgressLines) {
  EXPECT_EQ(node::kFourLines.size(), 101u);
  struct Case {
    const char* name;
    StdoutTo stdoutTo;
    int inherited;  // open descriptors inherited beside 0, 1 and 2
  };
  const Case cases[] = {
      {"stdout to a pipe", StdoutTo::Pipe, 0},
      {"stdout to a file", StdoutTo::File, 0},
      // As from BBS software that leaks descriptors to its children: the
      // run's own files get numbers of 256 and above.
      {"600 inherited descriptors", StdoutTo::Pipe, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    RunOptions options;
    options.Stdout = c.stdoutTo;
    options.InheritedDescriptors = c.inherited;
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out,
              "Reading Prodoors PCBOARD.SYS\r\nReading VELTA.DAT\r\n"
              "Writing 14.5 Format PCBOARD.SYS\r\nWriting VELTA.BAT\r\n");
    EXPECT_EQ(run.Out.size(), 101u);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
  }
}

TEST(RunE2E, ArgumentsAreIgnored) {
  // Plain words are ignored (a node script's node number, say); what an
  // option among them does, DryRunE2E.MistypedSwitchesNeverDoARealRun
  // shows.
  const std::vector<std::vector<std::string>> argumentLists = {
      {},
      {"x"},
      {"?"},
      {"3", "PCBOARD.SYS"},
      {"NODE=9", "", "C:\\OTHER", "x y z"},
  };
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(::testing::PrintToString(args));
    test::TempDir dir;
    PutExampleInputs(dir.node());
    RunOptions options;
    options.Args = args;
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, node::kFourLines);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
  }
}

TEST(RunE2E, ClosedStandardOutputNeverLetsConsoleBytesIntoAFile) {
  // With descriptor 1 closed, the file open when the error line is printed
  // (here VELTA.BAT, with lines 1 to 5 still buffered) would take its number
  // and receive the line.
  if (!ClosedStandardOutputStaysClosed()) GTEST_SKIP() << kStandardOutputTaken;
  for (const char* redirect : {">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(redirect);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    // "SET " + entry 6: too long.
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::SettingsWithEntry(
                                         6, std::string(32764, 'x'))));
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    RunOptions options;
    options.Prefix = {"sh", "-c", std::string(R"(exec "$0" "$@" )") + redirect};
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::IllegalFunctionCall));
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "");
    // The failed run empties the batch file last of all, so what its close
    // wrote is gone; the door file was closed before the error line.
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "");
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  }
}

TEST(RunE2E, WorkedExampleWritesBothFilesByteForByte) {
  test::TempDir dir;
  std::string door(129, ' ');
  door.replace(25, 3, "Kim");
  door.replace(40, 6, "Secret");
  door.replace(84, 11, "Kim Example");
  WriteFile(dir.path("PCBOARD.SYS"), door);
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  WriteFile(dir.path("VELTA.SET"),
            "NODE=1\r\nWORK=C:\\WORK\r\nTEMP=C:\\TEMP\r\nPORT=1\r\nCOLOR=Y\r\n"
            "HOME=C:\\DOOR\r\n60\r\nC:\\DOOR\\RUNDOOR\r\n");

  RunOptions options;
  options.Args = {"ignored", "too"};
  const node::RunResult run = RunVelta(dir.node(), options);
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(run.Err, "");

  const std::string batch = ReadFile(dir.path("VELTA.BAT"));
  EXPECT_EQ(batch,
            "SET NODE=1\r\nSET WORK=C:\\WORK\r\nSET TEMP=C:\\TEMP\r\n"
            "SET PORT=1\r\nSET COLOR=Y\r\nSET HOME=C:\\DOOR\r\n"
            "C:\\DOOR\\RUNDOOR /USERSYS;KIM;Example;PWRD:Secret;TPA:60\r\n"
            "QX-200\r\nC:\\DOOR\\RUNDOOR /READSYS\r\n");
  EXPECT_EQ(batch.size(), 182u);

  // 129 door bytes, extension 0..13, door byte 66, extension 15..29.
  const std::string expectedDoor =
      door + "ABCDEFGHIJKLMN" + door[66] + "PQRSTUVWXYZ0123";
  const std::string newDoor = ReadFile(dir.path("PCBOARD.SYS"));
  EXPECT_EQ(newDoor, expectedDoor);
  EXPECT_EQ(newDoor.size(), 159u);
  EXPECT_EQ(ReadFile(dir.path("VELTA.DAT")), node::kExtension);  // only read
  EXPECT_EQ(ReadFile(dir.path("VELTA.SET")),
            "NODE=1\r\nWORK=C:\\WORK\r\nTEMP=C:\\TEMP\r\nPORT=1\r\nCOLOR=Y\r\n"
            "HOME=C:\\DOOR\r\n60\r\nC:\\DOOR\\RUNDOOR\r\n");
  EXPECT_EQ(ListDir(dir.node()),
            (std::vector<std::string>{"PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT",
                                      "VELTA.SET"}));
}

TEST(RunE2E, ExampleNodeDirectoryOfTheRepositoryConverts) {
  test::TempDir dir;
  const std::string source = std::string(VELTA_SOURCE_DIR) + "/examples/node/";
  const std::string door = ReadFile(source + "PCBOARD.SYS");
  const std::string extension = ReadFile(source + "VELTA.DAT");
  WriteFile(dir.path("PCBOARD.SYS"), door);
  WriteFile(dir.path("VELTA.DAT"), extension);
  WriteFile(dir.path("VELTA.SET"), ReadFile(source + "VELTA.SET"));
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile(door, extension));
}

}  // namespace
}  // namespace velta::e2e
