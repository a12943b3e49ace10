// velta on a terminal of its own (a pseudo-terminal as its controlling
// terminal, standard input and output): the bytes of the display for each
// window size, and the key prompt after a fatal report, which waits for one
// key and takes it; with standard output captured, nothing at all.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

using node::FourLinesOnTerminal;
using node::kTerminalClear;
using node::TerminalAt;
using node::TerminalScroll;

// The progress line without its CR LF, or the part of it from column
// `first` (from 1) that is `count` characters long.
std::string Progress(int line, std::size_t first = 1,
                     std::size_t count = std::string::npos) {
  const std::string& text = node::kProgress[line - 1];
  return text.substr(0, text.size() - 2).substr(first - 1, count);
}

// 20 columns: a line longer than the width goes on at the start of the next.
std::string FourLinesOn20Columns() {
  return kTerminalClear + TerminalAt(1, 1) + Progress(1, 1, 20) +
         TerminalAt(2, 1) + Progress(1, 21) + TerminalAt(3, 1) + Progress(2) +
         TerminalAt(4, 1) + Progress(3, 1, 20) + TerminalAt(5, 1) +
         Progress(3, 21) + TerminalAt(6, 1) + Progress(4) + TerminalAt(7, 1);
}

// 3 lines: the text area is the two lines above the last, which scroll.
std::string FourLinesOn3Lines() {
  std::string bytes = kTerminalClear + TerminalAt(1, 1) + Progress(1) +
                      TerminalAt(2, 1) + Progress(2);
  for (int line = 3; line <= 4; ++line) {
    bytes += TerminalScroll(1, 2) + TerminalAt(2, 1) + Progress(line);
  }
  return bytes + TerminalScroll(1, 2) + TerminalAt(2, 1);
}

// The fatal node's screen up to its report: the four lines, the error line
// on the display, then the report written to standard output.
const std::string kFatalScreen =
    FourLinesOnTerminal() + "Error  5 " + TerminalAt(6, 1) +
    node::FatalReportLine("Disk full", "1180:0020");
const std::string kPrompt = "\r\nHit any key to return to system\r\n";
const std::string kFatalDiagnostic =
    "velta: Error 5 (Illegal function call): VELTA.SET line 6 makes a batch "
    "line of 32,768 bytes, longer than the 4,094 that DOSBox's shell "
    "reads\n";

// Standard input closed, the rest on the terminal.
const std::vector<std::string> kStdinClosed = {"sh", "-c",
                                               R"(exec "$0" "$@" <&-)"};
// Standard output captured in a file of the node, as a node script does,
// with the terminal still the controlling one and standard input.
const std::vector<std::string> kStdoutCaptured = {
    "sh", "-c", R"(exec "$0" "$@" >captured.txt)"};

TEST(TerminalE2E, DisplayAndKeyPrompt) {
  struct Case {
    const char* name;
    WindowSize window;
    bool fatal;        // the fatal node under its file-size limit
    bool stdinClosed;  // in place of the terminal
    std::string key;   // velta must wait for it, and take it
    std::string screen;
    int status;
    bool captured = false;  // standard output in captured.txt
  };
  const int fatal = NumberOf(ErrorCode::IllegalFunctionCall);
  const Case cases[] = {
      {"80x25", {80, 25}, false, false, "", FourLinesOnTerminal(), 0},
      // As script(1) reports its terminal.
      {"0x0 is 80x25", {0, 0}, false, false, "", FourLinesOnTerminal(), 0},
      {"256 columns are 255",
       {256, 25},
       false,
       false,
       "",
       FourLinesOnTerminal(),
       0},
      {"20 columns wrap",
       {20, 25},
       false,
       false,
       "",
       FourLinesOn20Columns(),
       0},
      {"3 lines scroll", {80, 3}, false, false, "", FourLinesOn3Lines(), 0},
      {"the fatal report waits for a key",
       {80, 25},
       true,
       false,
       "x",
       kFatalScreen + kPrompt,
       fatal},
      // An arrow key sends three bytes in one write: the run takes them as
      // one key, and none is left for the next program.
      {"an arrow key is one key",
       {80, 25},
       true,
       false,
       "\x1b[A",
       kFatalScreen + kPrompt,
       fatal},
      // A closed standard input is put on the null device: input counts as
      // redirected, so there is no prompt and no wait. Left closed, it would
      // give descriptor 0 to the display's own /dev/tty, which would then
      // pass for the keyboard.
      {"standard input closed: no prompt",
       {80, 25},
       true,
       true,
       "",
       kFatalScreen,
       fatal},
      // A captured run leaves the terminal alone: no clear, no cursor move
      // and no prompt; its controlling terminal may be a caller's.
      {"standard output captured: nothing on the terminal",
       {80, 25},
       false,
       false,
       "",
       "",
       0,
       true},
      {"standard output captured: the fatal report neither",
       {80, 25},
       true,
       false,
       "",
       "",
       fatal,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    RunOptions options;
    options.Stdout = StdoutTo::Terminal;
    options.Window = c.window;
    options.Key = c.key;
    if (c.stdinClosed) options.Prefix = kStdinClosed;
    if (c.captured) options.Prefix = kStdoutCaptured;
    if (c.fatal) {
      if (!OnPath("prlimit")) {
        if (InCi()) ADD_FAILURE() << "prlimit is needed in CI";
        continue;
      }
      WriteFile(dir.path("VELTA.SET"),
                node::SettingsFile(node::FatalSettings()));
      const std::vector<std::string> limit =
          FileSizeLimit(node::kFatalFileSizeLimit);
      options.Prefix.insert(options.Prefix.begin(), limit.begin(), limit.end());
    }
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut) << "velta waited for a key that never came";
    EXPECT_TRUE(run.Exited) << "signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, c.status);
    EXPECT_TRUE(SameBytes(run.Out, c.screen));
    if (c.captured) {
      EXPECT_EQ(ReadFile(dir.path("captured.txt")),
                c.fatal ? node::kFourLines +
                              node::ErrorLine(ErrorCode::IllegalFunctionCall) +
                              node::FatalReportLine("Disk full", "1180:0020")
                        : node::kFourLines);
    }
    EXPECT_EQ(run.Err, c.fatal ? kFatalDiagnostic : "");
    EXPECT_EQ(run.KeyTyped, !c.key.empty()) << "velta waited for a key";
    EXPECT_EQ(Show(run.UnreadInput), "") << "typed bytes left for the next "
                                            "program";
    EXPECT_TRUE(run.LineModesBack) << "line input and echo are put back";
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")),
              c.fatal ? "" : node::kExampleBatch);
  }
}

// A signal that ends the process at the key prompt puts the terminal's line
// input and echo back before the process ends by it.
TEST(TerminalE2E, SignalAtTheKeyPromptPutsTheLineModesBack) {
  VELTA_E2E_REQUIRE(OnPath("prlimit"), "needs prlimit");
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::FatalSettings()));
    RunOptions options;
    options.Stdout = StdoutTo::Terminal;
    options.Prefix = FileSizeLimit(node::kFatalFileSizeLimit);
    options.Signal = signal;
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.KeyTyped) << "velta waited for a key";
    EXPECT_FALSE(run.Exited);
    EXPECT_EQ(run.Signal, signal);
    EXPECT_TRUE(SameBytes(run.Out, kFatalScreen + "\r\nHit any key to return "
                                                  "to system"));
    EXPECT_TRUE(run.LineModesBack) << "line input and echo are put back";
  }
}

}  // namespace
}  // namespace velta::e2e
