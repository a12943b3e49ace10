// Console bytes on redirected output and on the display.
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace velta {
namespace {

using sim::Sim;

// Checks the exact bytes that the print calls put on redirected output, and the cells and cursor
// position they leave on the simulated display. A test picks the device kinds, runs start-up,
// prints, and then reads the result back from Sim(), the shared state of the simulated machine.
// Start has to come before the printing, because the flags that tell redirected output from the
// display follow from the kinds it sets. The display tests clear the screen first, so that their
// line numbers count from the top.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshProcess(); }
  // Start-up with standard output of the given kind.
  void Start(sim::DeviceKind out,
             sim::DeviceKind in = sim::DeviceKind::DiskFile) {
    Sim().StdoutKind = out;
    Sim().StdinKind = in;
    // The result -1 means that start-up returned instead of ending the process. A failed ASSERT
    // leaves only this helper, so the calling test would still go on.
    ASSERT_EQ(test::StartUpProcess(), -1);
  }
};

TEST_F(ConsoleTest, RedirectedStatementsGiveExactBytes) {
  struct Case {
    const char* name;
    void (*print)();
    std::string bytes;
  };
  // A number has a sign place in front, blank unless it is negative, and one blank behind. "Error
  // " followed by 53 therefore shows two blanks in the middle.
  const Case cases[] = {
      {"number 0", [] { PrintNumberLine(0); }, " 0 \r\n"},
      {"number 53", [] { PrintNumberLine(53); }, " 53 \r\n"},
      {"number -7", [] { PrintNumberLine(-7); }, "-7 \r\n"},
      {"error line 5",
       [] {
         PrintText("Error ");
         PrintNumberLine(5);
       },
       "Error  5 \r\n"},
      {"error line 53",
       [] {
         PrintText("Error ");
         PrintNumberLine(53);
       },
       "Error  53 \r\n"},
      {"lone CR", [] { PrintLine("a\rb"); }, "a\r\nb\r\n"},
      {"lone LF", [] { PrintLine("a\nb"); }, "a\r\nb\r\n"},
      {"NUL dropped", [] { PrintLine(std::string("a\0b", 3)); }, "ab\r\n"},
      {"empty line", [] { PrintLine(""); }, "\r\n"},
  };
  for (const Case& c : cases) {
    Start(sim::DeviceKind::DiskFile);
    Sim().StdoutBytes.clear();
    c.print();
    EXPECT_EQ(Sim().StdoutBytes, c.bytes) << c.name;
  }
}

TEST_F(ConsoleTest, FitRuleAndColumns) {
  struct Case {
    const char* name;
    std::string before;  // printed with PrintText first
    std::string item;
    bool lineEndFirst;
    int columnAfter;
  };
  // From column 1, 74 characters lead to column 75. An item fits while column plus length is at
  // most 81: 75 + 6 = 81 stays on the line, but 75 + 7 = 82 gets a line end first and then
  // finishes at 1 + 7 = 8.
  const std::string col75(74, 'x');
  const Case cases[] = {
      {"7 bytes at column 75 wrap", col75, "1234567", true, 8},
      {"6 bytes at column 75 fit", col75, "123456", false, 81},
      // The column is an 8-bit count: 1 + 300 wraps to 45.
      {"long item in column 1", "", std::string(300, 'y'), false, 45},
      {"256 bytes after column 1", "a", std::string(256, 'y'), true, 1},
      {"TAB to column 9", "ab", "\t", false, 9},
      {"TAB from column 9 to 17", "12345678", "\t", false, 17},
      {"CR resets the column", "abc", "\rde", false, 3},
      {"FF resets the column", "abc", "\f", false, 1},
      {"VT resets the column", "abc", "\v", false, 1},
  };
  for (const Case& c : cases) {
    // The rows count on start-up to put the column back to 1: the 6-byte row leaves it at 81, yet
    // the next row expects its 300 bytes to begin without a line end.
    Start(sim::DeviceKind::DiskFile);
    if (!c.before.empty()) PrintText(c.before);
    Sim().StdoutBytes.clear();
    PrintText(c.item);
    // Searching backwards from position 0 tests for a prefix. An item that begins with CR puts out
    // CR LF by itself, which must not be taken for a wrap.
    const bool lineEnd =
        Sim().StdoutBytes.rfind("\r\n", 0) == 0 && c.item.rfind('\r', 0) != 0;
    EXPECT_EQ(lineEnd, c.lineEndFirst) << c.name;
    EXPECT_EQ(OutputColumn(), c.columnAfter) << c.name;
  }
}

TEST_F(ConsoleTest, ClearScreenNeverWritesToRedirectedOutput) {
  Start(sim::DeviceKind::DiskFile);
  Sim().Screen[3][4].Character = 'Q';
  ClearScreen();
  EXPECT_EQ(Sim().StdoutBytes, "");
  EXPECT_EQ(sim::ScreenLine(4), "");
  EXPECT_EQ(Sim().CursorLine, 1);
  EXPECT_EQ(Sim().CursorColumn, 1);
}

TEST_F(ConsoleTest, RedirectionFlagsFollowDeviceKinds) {
  struct Case {
    const char* name;
    sim::DeviceKind out, in;
    bool outputRedirected, inputRedirected;
  };
  const Case cases[] = {
      {"console both", sim::DeviceKind::Console, sim::DeviceKind::Console,
       false, false},
      {"file output", sim::DeviceKind::DiskFile, sim::DeviceKind::Console, true,
       false},
      {"null device output", sim::DeviceKind::CharDevice,
       sim::DeviceKind::Console, true, false},
      {"file input", sim::DeviceKind::Console, sim::DeviceKind::DiskFile, false,
       true},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so a row needs its own fresh process before start-up
    // works out the flags again.
    test::FreshProcess();
    Start(c.out, c.in);
    EXPECT_EQ(OutputRedirected, c.outputRedirected) << c.name;
    EXPECT_EQ(InputRedirected, c.inputRedirected) << c.name;
  }
}

TEST_F(ConsoleTest, DisplayLinesCursorAndNothingOnStandardOutput) {
  Start(sim::DeviceKind::Console, sim::DeviceKind::Console);
  ClearScreen();
  PrintLine("Reading Prodoors PCBOARD.SYS");
  PrintText("Error ");
  PrintNumberLine(53);
  EXPECT_EQ(sim::ScreenLine(1), "Reading Prodoors PCBOARD.SYS");
  // The blank that PrintNumberLine puts after the number is missing here because ScreenLine leaves
  // out blanks at the end of a line.
  EXPECT_EQ(sim::ScreenLine(2), "Error  53");
  EXPECT_EQ(Sim().CursorLine, 3);
  EXPECT_EQ(Sim().CursorColumn, 1);
  EXPECT_EQ(Sim().StdoutBytes, "");
}

TEST_F(ConsoleTest, DisplayScrollsTextAreaAndLeavesLastLine) {
  Start(sim::DeviceKind::Console, sim::DeviceKind::Console);
  ClearScreen();
  Sim().Screen[24][0].Character = 'Z';  // the last display line
  for (int i = 1; i <= 26; ++i) PrintLine("line " + std::to_string(i));
  // 24 text lines; after 26 line ends the area shows lines 4..26 and a
  // blank line where the cursor stands.
  EXPECT_EQ(sim::ScreenLine(1), "line 4");
  EXPECT_EQ(sim::ScreenLine(23), "line 26");
  EXPECT_EQ(sim::ScreenLine(24), "");
  EXPECT_EQ(sim::ScreenLine(25), "Z");
  EXPECT_EQ(Sim().CursorLine, 24);
}

TEST_F(ConsoleTest, DisplayWrapsPastTheLastColumn) {
  Start(sim::DeviceKind::Console, sim::DeviceKind::Console);
  ClearScreen();
  PrintText(std::string(80, 'a'));
  EXPECT_EQ(sim::ScreenLine(1), std::string(80, 'a'));
  PrintLine("");  // a full line then a line end: one line down, not two
  EXPECT_EQ(Sim().CursorLine, 2);
  PrintLine(std::string(85, 'b'));
  EXPECT_EQ(sim::ScreenLine(2), std::string(80, 'b'));
  EXPECT_EQ(sim::ScreenLine(3), "bbbbb");
  EXPECT_EQ(Sim().CursorLine, 4);
}

}  // namespace
}  // namespace velta
