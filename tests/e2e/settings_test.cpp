// VELTA.SET and VELTA.BAT: the settings file's lines, its failures, and what
// is left in VELTA.BAT after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// Works on a copy, so the shared example stays whole for the other cases. A count above the eight
// example lines would not fail but pad the list with empty lines.
std::vector<std::string> FirstLines(std::size_t count) {
  std::vector<std::string> lines = node::kExampleSettings;
  lines.resize(count);
  return lines;
}

// One settings file and everything the run must make of it. The status is checked as the exit
// code, and it also decides whether standard error must be empty; successful cases leave it out
// and get 0.
struct SettingsCase {
  const char* name;
  std::string settings;
  std::string console;
  std::string batch;  // VELTA.BAT after the run: a failed run empties it
  int status = 0;     // the error line's code, 0 for none
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would dump the raw bytes of the struct in place of a readable case name.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsE2E : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsE2E, ConsoleAndBatchFile) {
  const SettingsCase& c = GetParam();
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  WriteFile(dir.path("VELTA.SET"), c.settings);
  // The batch file starts with old content, so an expected empty file shows that a failed run
  // clears it and does not merely leave it alone.
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);

  const node::RunResult run = RunVelta(dir.node());
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, c.status);
  EXPECT_EQ(run.Out, c.console);
  // Works in both directions: a successful run must write nothing to standard error, and a failed
  // one must write something there.
  EXPECT_EQ(run.Err.empty(), c.status == 0) << run.Err;
  // The door file is rewritten before the settings are read.
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  // Some cases have lines of more than 32,000 bytes. The sizes are compared first, as two short
  // numbers, and the content through SameBytes instead of a direct comparison that would print
  // both strings in full.
  const std::string batch = ReadFile(dir.path("VELTA.BAT"));
  EXPECT_EQ(batch.size(), c.batch.size());
  EXPECT_TRUE(SameBytes(batch, c.batch));
  EXPECT_TRUE(
      SameBytes(ReadFile(dir.path("VELTA.SET")), c.settings));  // only read
}

std::string Long(std::size_t n, char c = 'L') { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsE2E,
    ::testing::Values(
        SettingsCase{"EightLines", node::SettingsFile(node::kExampleSettings),
                     node::kFourLines, node::kExampleBatch},
        SettingsCase{
            "SevenLines", node::SettingsFile(FirstLines(7)),
            node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
            "", NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{
            "OneLine", node::SettingsFile(FirstLines(1)),
            node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
            "", NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{
            "EmptyFile", "",
            node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
            "", NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"NineLines", node::SettingsFile([] {
                       auto l = node::kExampleSettings;
                       l.emplace_back("EXTRA=9");
                       return l;
                     }()),
                     node::kFourLines, node::kExampleBatch},
        SettingsCase{"TwelveLines", node::SettingsFile([] {
                       auto l = node::kExampleSettings;
                       for (int i = 0; i < 4; ++i) l.emplace_back("%EXTRA%|<>");
                       return l;
                     }()),
                     node::kFourLines, node::kExampleBatch},
        SettingsCase{
            "LfOnlyLineEndsMakeOneLine",
            node::SettingsFile(node::kExampleSettings, "\n"),
            node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
            "", NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{"LastLineWithoutLineEnd",
                     node::SettingsFile(FirstLines(7)) + "C:\\DOOR\\RUNDOOR",
                     node::kFourLines, node::kExampleBatch},
        SettingsCase{"CrOnlyLineEnds",
                     node::SettingsFile(node::kExampleSettings, "\r"),
                     node::kFourLines, node::kExampleBatch},
        SettingsCase{
            "CtrlZEndsTheFile",
            node::SettingsFile(FirstLines(7)) + "\x1a" +
                "C:\\DOOR\\RUNDOOR\r\n",
            node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
            "", NumberOf(ErrorCode::InputPastEndOfFile)},
        SettingsCase{
            "CtrlZAfterEightLines",
            node::SettingsFile(node::kExampleSettings) + "\x1a" + "garbage",
            node::kFourLines, node::kExampleBatch},
        // The line reader's limit: a line of 32,767 bytes or more.
        SettingsCase{
            "Entry1Of32767BytesIsTooLongForTheReader",
            node::SettingsFile(
                node::SettingsWithEntry(1, Long(node::kLongestLine + 1))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)},
        SettingsCase{
            "Entry8Of40000BytesIsTooLongForTheReader",
            node::SettingsFile(node::SettingsWithEntry(8, Long(40000))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)},
        // "SET " + 32,764 bytes = 32,768 bytes: lines 1..5 are already
        // written when entry 6 fails, and emptied with the rest.
        SettingsCase{
            "SetPlusEntry6Of32764BytesIsTooLong",
            node::SettingsFile(node::SettingsWithEntry(6, Long(32764))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)},
        // "SET " + 32,764 bytes is too long for entry 1 as well; VELTA.BAT
        // is open by then and stays empty.
        SettingsCase{
            "SetPlusEntry1Of32764BytesIsTooLong",
            node::SettingsFile(node::SettingsWithEntry(1, Long(32764))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)},
        // Entry 8 starts line 7: with the caller fields its piece passes
        // 32,767 bytes after the six SET lines are written (and emptied).
        SettingsCase{
            "Entry8TooLongForLine7",
            node::SettingsFile(node::SettingsWithEntry(8, Long(32757))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)},
        // cmd.exe reads at most 8,191 characters of a line and DOSBox's
        // shell 4,094 bytes: velta refuses a longer one.
        SettingsCase{
            "SetPlusEntry1Of32763BytesIsTooLongForTheShell",
            node::SettingsFile(node::SettingsWithEntry(1, Long(32763))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)},
        // 32,766 bytes is the longest line the reader takes: the run gets
        // past the reads (VELTA.BAT is opened and emptied) and only "SET "
        // plus the entry is too long.
        SettingsCase{
            "Entry1Of32766BytesIsReadButTooLongAfterSet",
            node::SettingsFile(
                node::SettingsWithEntry(1, Long(node::kLongestLine))),
            node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
            "", NumberOf(ErrorCode::IllegalFunctionCall)}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
      return std::string(info.param.name);
    });

TEST(SettingsFileE2E, MissingSettingsFileGivesError53AndEmptiesTheBatchFile) {
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);

  const node::RunResult run = RunVelta(dir.node());
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::FileNotFound));
  EXPECT_EQ(run.Out,
            node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound));
  // The four progress lines take 101 bytes, so the error line with its line end takes the other
  // 12.
  EXPECT_EQ(run.Out.size(), 113u);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "")
      << "the old caller's data is gone";
  // A missing settings file is an error and is not created, unlike a missing VELTA.DAT, which the
  // run creates empty before going on.
  EXPECT_FALSE(Exists(dir.path("VELTA.SET")));
  EXPECT_EQ(ListDir(dir.node()), (std::vector<std::string>{
                                     "PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT"}));
}

// Clearing the batch file on failure applies only to one that is already there. The console still
// shows the line about writing VELTA.BAT, so that line alone does not mean the file exists.
TEST(SettingsFileE2E, MissingSettingsFileWithoutBatchFileCreatesNoBatchFile) {
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::FileNotFound));
  EXPECT_EQ(run.Out,
            node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound));
  EXPECT_EQ(ListDir(dir.node()),
            (std::vector<std::string>{"PCBOARD.SYS", "VELTA.DAT"}));
}

TEST(SettingsFileE2E, LongerBatchFileIsCutToTheNewContent) {
  test::TempDir dir;
  PutExampleInputs(dir.node());
  std::string old;
  // Each line is 39 bytes with its line end, so the old file has 200 * 39 = 7,800 bytes. If the
  // run wrote over it without cutting it, 7,618 old bytes would remain behind the 182 new ones and
  // a caller's shell would go on to run them.
  for (int i = 0; i < 200; ++i)
    old += "REM an old and much longer batch file\r\n";
  WriteFile(dir.path("VELTA.BAT"), old);
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  const std::string batch = ReadFile(dir.path("VELTA.BAT"));
  EXPECT_EQ(batch.size(), 182u);
  EXPECT_EQ(batch, node::kExampleBatch);
}

TEST(SettingsFileE2E, SettingsLinesReachTheBatchFileInTheirPlaces) {
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  WriteFile(dir.path("VELTA.SET"),
            node::SettingsFile({"A=1", "B=two words", "", "D=%PATH%",
                                "E=x|y<z>", "F=;;", "", "RUN.EXE"}));
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")),
            "SET A=1\r\nSET B=two words\r\nSET \r\nSET D=%PATH%\r\n"
            "SET E=x|y<z>\r\nSET F=;;\r\n"
            "RUN.EXE /USERSYS;KIM;Example;PWRD:Secret;TPA:\r\n"
            "QX-200\r\nRUN.EXE /READSYS\r\n");
}

#ifndef VELTA_E2E_WINDOWS
// DOSBox's shell reads 4,094 bytes of a batch line and drops the rest unseen
// (tests/peers/dos_limits.sh measures it), so a long caller line would lose
// its password and line 7 without an error: velta refuses a longer line and
// leaves VELTA.BAT empty. Settings line 8 leads the caller line, 40 bytes
// longer for the example caller (with the example's line 7); line 7 ends
// it, 53 bytes longer with the example's line 8.
TEST(SettingsFileE2E, BatchLineLongerThanDosBoxReadsIsRefused) {
  for (const BatchLineCase& c :
       BatchLineCases(4094, kLongerThanDosBoxReads, 4100)) {
    test::TempDir dir;
    ExpectBatchLineRun(dir.node(), c.name, c.entry, c.line, c.diagnostic);
  }
}
#endif

}  // namespace
}  // namespace velta::e2e
