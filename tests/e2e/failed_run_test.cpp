// What a failed run tells its caller and what it leaves for the next
// program: the exit status, the one diagnostic line on standard error, and
// a VELTA.BAT emptied whatever had failed; and the lone --help and
// --version, which touch nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// A stale VELTA.BAT that still holds an earlier caller's data.
const std::string kStaleBatch =
    "C:\\DOOR\\RUNDOOR /USERSYS;DANA;QUILLFEATHER;PWRD:moonbeam7;TPA:60\r\n";

using Arrange = std::function<void(const TempDir&)>;

void Remove(const TempDir& dir, const std::string& name) {
  ASSERT_EQ(unlink(dir.path(name).c_str()), 0) << name;
}

// Entry 6 too long for "SET " and it: the batch writer traps Error 5 after
// writing lines 1 to 5.
std::vector<std::string> LongLine6() {
  return SettingsWithEntry(6, std::string(32764, 'x'));
}

// --- the exit status and the diagnostic line ------------------------------------

TEST(FailedRunE2E, StatusAndDiagnosticLine) {
  struct Case {
    const char* name;
    Arrange arrange;
    std::vector<std::string> prefix;
    int status;
    std::string console;  // after the progress lines shown
    std::string diagnostic;
  };
  const Case cases[] = {
      {"clean run", [](const TempDir&) {}, {}, 0, kFourLines, ""},
      {"53: settings file missing",
       [](const TempDir& d) { Remove(d, "VELTA.SET"); },
       {},
       NumberOf(ErrorCode::FileNotFound),
       kFourLines + ErrorLine(ErrorCode::FileNotFound),
       "velta: Error 53 (File not found): VELTA.SET: No such file or "
       "directory\n"},
      {"62: LF-only line ends, the name as it is on disk",
       [](const TempDir& d) {
         Remove(d, "VELTA.SET");
         WriteFile(d.path("velta.set"), SettingsFile(ExampleSettings(), "\n"));
       },
       {},
       NumberOf(ErrorCode::InputPastEndOfFile),
       kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): velta.set: its lines end in "
       "LF alone, they must end in CR LF (convert it, e.g. with unix2dos)\n"},
      {"62: seven lines ended by CR LF",
       [](const TempDir& d) {
         std::vector<std::string> lines = ExampleSettings();
         lines.pop_back();
         WriteFile(d.path("VELTA.SET"), SettingsFile(lines));
       },
       {},
       NumberOf(ErrorCode::InputPastEndOfFile),
       kFourLines + ErrorLine(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): VELTA.SET\n"},
      {"75: a directory in place of the extension file",
       [](const TempDir& d) {
         Remove(d, "VELTA.DAT");
         MakeDir(d.path("Velta.Dat"));
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       kLine1 + kLine2 + ErrorLine(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): Velta.Dat: Is a directory\n"},
      {"61: a file-size limit while the door file is written",
       [](const TempDir&) {}, FileSizeLimit(100), NumberOf(ErrorCode::DiskFull),
       kLine1 + kLine2 + kLine3 + ErrorLine(ErrorCode::DiskFull),
       "velta: Error 61 (Disk full): PCBOARD.SYS: File too large\n"},
      {"5: the caller check",
       [](const TempDir& d) {
         WriteFile(d.path("PCBOARD.SYS"),
                   DoorRecord("Kim", "a%b", "Kim Example"));
       },
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call)\n"},
      // Only a regular file is written; the end of the run cannot empty a
      // device either.
      {"75: a device as the batch file",
       [](const TempDir& d) {
         ASSERT_EQ(symlink("/dev/full", d.path("VELTA.BAT").c_str()), 0);
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       kFourLines + ErrorLine(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.BAT: a character "
       "device, not a regular file; VELTA.BAT could not be emptied: a "
       "character device, not a regular file\n"},
      // The close at the end of the run can write only 200 bytes of the
      // batch lines still buffered when Error 5 was trapped.
      {"error line, then a fatal report while ending",
       [](const TempDir& d) {
         WriteFile(d.path("VELTA.SET"), SettingsFile(node::FatalSettings()));
       },
       FileSizeLimit(node::kFatalFileSizeLimit),
       NumberOf(ErrorCode::IllegalFunctionCall),
       kFourLines + ErrorLine(ErrorCode::IllegalFunctionCall) +
           node::FatalReportLine("Disk full", "1180:0020"),
       "velta: Error 5 (Illegal function call)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.prefix.empty() && !OnPath("prlimit")) {
      if (InCi()) ADD_FAILURE() << "prlimit is needed in CI";
      continue;
    }
    TempDir dir;
    PutExampleInputs(dir.node());
    c.arrange(dir);
    RunOptions options;
    options.Prefix = c.prefix;
    const RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, c.status);
    EXPECT_TRUE(SameBytes(run.Out, c.console))
        << "the console bytes stay as they were";
    EXPECT_EQ(run.Err, c.diagnostic);
  }
}

// --- no stale VELTA.BAT ------------------------------------------------------------

// Each phase that can fail, with the name VELTA.BAT has on disk (or none):
// after the run the old caller's data is gone, the file keeps its name, and
// none is created for the emptying.
TEST(FailedRunE2E, StaleBatchFileIsEmptiedWhateverFailed) {
  struct Phase {
    const char* name;
    Arrange arrange;
    std::vector<std::string> prefix;
    int status;
    bool writerOpensTheBatch;  // the batch phase has created it when missing
  };
  const Phase phases[] = {
      {"door file read",
       [](const TempDir& d) {
         Remove(d, "PCBOARD.SYS");
         MakeDir(d.path("PCBOARD.SYS"));
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       false},
      {"extension file read",
       [](const TempDir& d) {
         Remove(d, "VELTA.DAT");
         MakeDir(d.path("VELTA.DAT"));
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       false},
      {"door file write", [](const TempDir&) {}, FileSizeLimit(100),
       NumberOf(ErrorCode::DiskFull), false},
      {"settings file read",
       [](const TempDir& d) { Remove(d, "VELTA.SET"); },
       {},
       NumberOf(ErrorCode::FileNotFound),
       false},
      {"batch file write, caller check",
       [](const TempDir& d) {
         WriteFile(d.path("PCBOARD.SYS"),
                   DoorRecord("Kim", "a>b", "Kim Example"));
       },
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       true},
      {"batch file write, lines already written out",
       [](const TempDir& d) {
         std::vector<std::string> settings = LongLine6();
         for (int i = 0; i < 5; ++i) {
           settings[static_cast<std::size_t>(i)] = std::string(200, 'a');
         }
         WriteFile(d.path("VELTA.SET"), SettingsFile(settings));
       },
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       true},
  };
  const std::optional<std::string> batchNames[] = {"VELTA.BAT", "velta.bat",
                                                   "Velta.Bat", std::nullopt};
  for (const Phase& phase : phases) {
    for (const std::optional<std::string>& name : batchNames) {
      SCOPED_TRACE(std::string(phase.name) + ", " +
                   name.value_or("no VELTA.BAT"));
      if (!phase.prefix.empty() && !OnPath("prlimit")) {
        if (InCi()) ADD_FAILURE() << "prlimit is needed in CI";
        continue;
      }
      TempDir dir;
      PutExampleInputs(dir.node());
      if (name) WriteFile(dir.path(*name), kStaleBatch);
      phase.arrange(dir);
      const std::vector<std::string> namesBefore = ListDir(dir.node());
      RunOptions options;
      options.Prefix = phase.prefix;
      const RunResult run = RunVelta(dir.node(), options);
      ASSERT_FALSE(run.TimedOut);
      EXPECT_EQ(run.ExitCode, phase.status) << run.Err;
      std::vector<std::string> namesAfter = namesBefore;
      if (!name && phase.writerOpensTheBatch) {
        namesAfter.emplace_back("VELTA.BAT");
        std::sort(namesAfter.begin(), namesAfter.end());
      }
      EXPECT_EQ(ListDir(dir.node()), namesAfter);
      if (name || phase.writerOpensTheBatch) {
        EXPECT_EQ(ReadFile(dir.path(name.value_or("VELTA.BAT"))), "");
      }
      EXPECT_EQ(run.Err.find("could not be emptied"), std::string::npos)
          << run.Err;
    }
  }
}

// A node directory on a file system mounted read-only: nothing can be
// written, so the stale batch file stays, but the status and the line on
// standard error say that the run failed and that the file was not emptied.
TEST(FailedRunE2E, ReadOnlyFileSystemStillFailsTheRun) {
  if (!IsRoot()) GTEST_SKIP() << "a read-only bind mount needs root";
  TempDir dir;
  PutExampleInputs(dir.node());
  WriteFile(dir.path("velta.bat"), kStaleBatch);
  const std::string mounted = dir.root() + "/readonly";
  MakeDir(mounted);
  if (mount(dir.node().c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  if (mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
            nullptr) != 0) {
    umount(mounted.c_str());
    GTEST_SKIP() << "cannot remount read-only here";
  }
  const RunResult run = RunVelta(mounted);
  umount(mounted.c_str());
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PathFileAccessError));
  EXPECT_EQ(run.Out, kLine1 + kLine2 + kLine3 +
                         ErrorLine(ErrorCode::PathFileAccessError));
  EXPECT_EQ(
      run.Err,
      "velta: Error 75 (Path/File access error): PCBOARD.SYS: Read-only file "
      "system; velta.bat could not be emptied: Read-only file system\n");
  EXPECT_EQ(ReadFile(dir.path("velta.bat")), kStaleBatch);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), ExampleDoor());
}

// --- --help and --version ------------------------------------------------------------

#ifdef VELTA_E2E_WINDOWS
// velta.exe ends its lines with CR LF and points at the README.txt of its
// zip.
const std::string kAnswerLineEnd = "\r\n";
const std::string kMoreHelp = "README.txt";
#else
const std::string kAnswerLineEnd = "\n";
const std::string kMoreHelp = "man velta";
#endif

// Whether every LF of the text ends a line as the host's line end does.
bool EveryLineEndsAsTheHostsDo(const std::string& text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos;
       at = text.find('\n', at + 1)) {
    const bool crlf = at > 0 && text[at - 1] == '\r';
    if (crlf != (kAnswerLineEnd == "\r\n")) return false;
  }
  return true;
}

TEST(FailedRunE2E, LoneHelpAndVersionTouchNothing) {
  struct Case {
    const char* argument;
    std::vector<std::string> mustHold;
  };
  const Case cases[] = {
      {"--version", {std::string("velta ") + VELTA_VERSION + kAnswerLineEnd}},
      {"--help",
       {"Usage: velta", "PCBOARD.SYS", "VELTA.DAT", "VELTA.SET", "VELTA.BAT",
        "Exit status", kMoreHelp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    RunOptions options;
    options.Args = {c.argument};
    const RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    for (const std::string& piece : c.mustHold) {
      EXPECT_NE(run.Out.find(piece), std::string::npos)
          << piece << " in " << run.Out;
    }
    EXPECT_TRUE(EveryLineEndsAsTheHostsDo(run.Out)) << run.Out;
    EXPECT_EQ(run.Out.find('\x1b'), std::string::npos) << "no screen control";
    EXPECT_EQ(run.Out.find("Reading"), std::string::npos);
    EXPECT_TRUE(ListDir(dir.node()).empty()) << "the directory stays empty";
  }
  TempDir dir;
  RunOptions options;
  options.Args = {"--version"};
  EXPECT_EQ(RunVelta(dir.node(), options).Out,
            std::string("velta ") + VELTA_VERSION + kAnswerLineEnd);
}

}  // namespace
}  // namespace velta::e2e
