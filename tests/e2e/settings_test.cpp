// VELTA.SET and VELTA.BAT: the settings file's lines, its failures, and what
// is left in VELTA.BAT after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

std::vector<std::string> FirstLines(std::size_t count) {
  std::vector<std::string> lines = ExampleSettings();
  lines.resize(count);
  return lines;
}

struct SettingsCase {
  const char* name;
  std::string settings;
  std::string console;
  std::string batch;  // VELTA.BAT after the run: a failed run empties it
  int status = 0;     // the error line's code, 0 for none
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsE2E : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsE2E, ConsoleAndBatchFile) {
  const SettingsCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), kExtension);
  WriteFile(dir.path("VELTA.SET"), c.settings);
  WriteFile(dir.path("VELTA.BAT"), kOldBatch);

  const RunResult run = RunVelta(dir.node());
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, c.status);
  EXPECT_EQ(run.Out, c.console);
  EXPECT_EQ(run.Err.empty(), c.status == 0) << run.Err;
  // The door file is rewritten before the settings are read.
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            ExpectedDoorFile(ExampleDoor(), kExtension));
  const std::string batch = ReadFile(dir.path("VELTA.BAT"));
  EXPECT_EQ(batch.size(), c.batch.size());
  EXPECT_TRUE(SameBytes(batch, c.batch));
  EXPECT_TRUE(
      SameBytes(ReadFile(dir.path("VELTA.SET")), c.settings));  // only read
}

std::string Long(std::size_t n, char c = 'L') { return std::string(n, c); }

std::string BatchWithLine1(const std::string& line1) {
  return "SET " + line1 + "\r\n" +
         kExampleBatch.substr(std::string("SET NODE=1\r\n").size());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsE2E,
    ::testing::Values(
        SettingsCase{"EightLines", SettingsFile(ExampleSettings()), kFourLines,
                     kExampleBatch},
        SettingsCase{"SevenLines", SettingsFile(FirstLines(7)),
                     kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile), "",
                     NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"OneLine", SettingsFile(FirstLines(1)),
                     kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile), "",
                     NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"EmptyFile", "",
                     kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile), "",
                     NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"NineLines", SettingsFile([] {
                       auto l = ExampleSettings();
                       l.emplace_back("EXTRA=9");
                       return l;
                     }()),
                     kFourLines, kExampleBatch},
        SettingsCase{"TwelveLines", SettingsFile([] {
                       auto l = ExampleSettings();
                       for (int i = 0; i < 4; ++i) l.emplace_back("%EXTRA%|<>");
                       return l;
                     }()),
                     kFourLines, kExampleBatch},
        SettingsCase{"LfOnlyLineEndsMakeOneLine",
                     SettingsFile(ExampleSettings(), "\n"),
                     kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile), "",
                     NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"LastLineWithoutLineEnd",
                     SettingsFile(FirstLines(7)) + "C:\\DOOR\\RUNDOOR",
                     kFourLines, kExampleBatch},
        SettingsCase{"CrOnlyLineEnds", SettingsFile(ExampleSettings(), "\r"),
                     kFourLines, kExampleBatch},
        SettingsCase{
            "CtrlZEndsTheFile",
            SettingsFile(FirstLines(7)) + "\x1a" + "C:\\DOOR\\RUNDOOR\r\n",
            kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile), "",
            NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"CtrlZAfterEightLines",
                     SettingsFile(ExampleSettings()) + "\x1a" + "garbage",
                     kFourLines, kExampleBatch},
        // The line reader's limit: a line of 32,767 bytes or more.
        SettingsCase{
            "Entry1Of32767BytesIsTooLongForTheReader",
            SettingsFile(SettingsWithEntry(1, Long(node::kLongestLine + 1))),
            kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), "",
            NumberOf(ErrorCode::IllegalFunctionCall)},
        SettingsCase{"Entry8Of40000BytesIsTooLongForTheReader",
                     SettingsFile(SettingsWithEntry(8, Long(40000))),
                     kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), "",
                     NumberOf(ErrorCode::IllegalFunctionCall)},
        // "SET " + 32,764 bytes = 32,768 bytes: lines 1..5 are already
        // written when entry 6 fails, and emptied with the rest.
        SettingsCase{"SetPlusEntry6Of32764BytesIsTooLong",
                     SettingsFile(SettingsWithEntry(6, Long(32764))),
                     kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), "",
                     NumberOf(ErrorCode::IllegalFunctionCall)},
        // "SET " + 32,764 bytes is too long for entry 1 as well; VELTA.BAT
        // is open by then and stays empty.
        SettingsCase{"SetPlusEntry1Of32764BytesIsTooLong",
                     SettingsFile(SettingsWithEntry(1, Long(32764))),
                     kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), "",
                     NumberOf(ErrorCode::IllegalFunctionCall)},
        // Entry 8 starts line 7: with the caller fields its piece passes
        // 32,767 bytes after the six SET lines are written (and emptied).
        SettingsCase{"Entry8TooLongForLine7",
                     SettingsFile(SettingsWithEntry(8, Long(32757))),
                     kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), "",
                     NumberOf(ErrorCode::IllegalFunctionCall)},
        // "SET " + 32,763 bytes = 32,767 bytes is the longest batch line.
        SettingsCase{"SetPlusEntry1Of32763BytesReachesTheBatchFile",
                     SettingsFile(SettingsWithEntry(1, Long(32763))),
                     kFourLines, BatchWithLine1(Long(32763))},
        // 32,766 bytes is the longest line the reader takes: the run gets
        // past the reads (VELTA.BAT is opened and emptied) and only "SET "
        // plus the entry is too long.
        SettingsCase{
            "Entry1Of32766BytesIsReadButTooLongAfterSet",
            SettingsFile(SettingsWithEntry(1, Long(node::kLongestLine))),
            kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall), "",
            NumberOf(ErrorCode::IllegalFunctionCall)}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
      return std::string(info.param.name);
    });

TEST(SettingsFileE2E, MissingSettingsFileGivesError53AndEmptiesTheBatchFile) {
  TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), kExtension);
  WriteFile(dir.path("VELTA.BAT"), kOldBatch);

  const RunResult run = RunVelta(dir.node());
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::FileNotFound));
  EXPECT_EQ(run.Out, kFourLines + ErrorLine(ErrorCode::FileNotFound));
  EXPECT_EQ(run.Out.size(), 113u);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            ExpectedDoorFile(ExampleDoor(), kExtension));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "")
      << "the old caller's data is gone";
  EXPECT_FALSE(Exists(dir.path("VELTA.SET")));
  EXPECT_EQ(ListDir(dir.node()), (std::vector<std::string>{
                                     "PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT"}));
}

TEST(SettingsFileE2E, MissingSettingsFileWithoutBatchFileCreatesNoBatchFile) {
  TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), kExtension);
  const RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::FileNotFound));
  EXPECT_EQ(run.Out, kFourLines + ErrorLine(ErrorCode::FileNotFound));
  EXPECT_EQ(ListDir(dir.node()),
            (std::vector<std::string>{"PCBOARD.SYS", "VELTA.DAT"}));
}

TEST(SettingsFileE2E, LongerBatchFileIsCutToTheNewContent) {
  TempDir dir;
  PutExampleInputs(dir.node());
  std::string old;
  for (int i = 0; i < 200; ++i)
    old += "REM an old and much longer batch file\r\n";
  WriteFile(dir.path("VELTA.BAT"), old);
  const RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, kFourLines);
  const std::string batch = ReadFile(dir.path("VELTA.BAT"));
  EXPECT_EQ(batch.size(), 182u);
  EXPECT_EQ(batch, kExampleBatch);
}

TEST(SettingsFileE2E, SettingsLinesReachTheBatchFileInTheirPlaces) {
  TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), kExtension);
  WriteFile(dir.path("VELTA.SET"),
            SettingsFile({"A=1", "B=two words", "", "D=%PATH%", "E=x|y<z>",
                          "F=;;", "", "RUN.EXE"}));
  const RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, kFourLines);
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")),
            "SET A=1\r\nSET B=two words\r\nSET \r\nSET D=%PATH%\r\n"
            "SET E=x|y<z>\r\nSET F=;;\r\n"
            "RUN.EXE /USERSYS;KIM;Example;PWRD:Secret;TPA:\r\n"
            "QX-200\r\nRUN.EXE /READSYS\r\n");
}

}  // namespace
}  // namespace velta::e2e
