// What a failed run tells its caller and what it leaves for the next
// program: the exit status, the one diagnostic line on standard error, and
// a VELTA.BAT emptied whatever had failed; and the lone --help and
// --version, which touch nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// A stale VELTA.BAT that still holds an earlier caller's data.
const std::string kStaleBatch =
    "C:\\DOOR\\RUNDOOR /USERSYS;DANA;QUILLFEATHER;PWRD:moonbeam7;TPA:60\r\n";

using Arrange = std::function<void(const test::TempDir&)>;

void Remove(const test::TempDir& dir, const std::string& name) {
  ASSERT_EQ(unlink(dir.path(name).c_str()), 0) << name;
}

// Makes the directory `at` and mounts `from` there again, read-only: ""
// when it is, else why it could not be (it is then not mounted).
std::string MountReadOnly(const std::string& from, const std::string& at) {
  MakeDir(at);
  if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "cannot bind-mount here";
  }
  if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
            nullptr) != 0) {
    umount(at.c_str());
    return "cannot remount read-only here";
  }
  return "";
}

// Entry 6 too long for "SET " and it: the batch writer traps Error 5 after
// writing lines 1 to 5.
std::vector<std::string> LongLine6() {
  return node::SettingsWithEntry(6, std::string(32764, 'x'));
}

// The example's settings with one entry of `length` bytes.
Arrange LongEntry(std::size_t entry, std::size_t length) {
  return [entry, length](const test::TempDir& d) {
    WriteFile(d.path("VELTA.SET"), node::SettingsFile(node::SettingsWithEntry(
                                       entry, std::string(length, 'x'))));
  };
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
      {"clean run", [](const test::TempDir&) {}, {}, 0, node::kFourLines, ""},
      {"53: settings file missing",
       [](const test::TempDir& d) { Remove(d, "VELTA.SET"); },
       {},
       NumberOf(ErrorCode::FileNotFound),
       node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound),
       "velta: Error 53 (File not found): VELTA.SET: No such file or "
       "directory\n"},
      {"62: LF-only line ends, the name as it is on disk",
       [](const test::TempDir& d) {
         Remove(d, "VELTA.SET");
         WriteFile(d.path("velta.set"),
                   node::SettingsFile(node::kExampleSettings, "\n"));
       },
       {},
       NumberOf(ErrorCode::InputPastEndOfFile),
       node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): velta.set: it has 1 line, 8 "
       "are needed; its lines end in LF alone, they must end in CR LF "
       "(convert it, e.g. with unix2dos)\n"},
      {"62: seven lines ended by CR LF",
       [](const test::TempDir& d) {
         std::vector<std::string> lines = node::kExampleSettings;
         lines.pop_back();
         WriteFile(d.path("VELTA.SET"), node::SettingsFile(lines));
       },
       {},
       NumberOf(ErrorCode::InputPastEndOfFile),
       node::kFourLines + node::ErrorLine(ErrorCode::InputPastEndOfFile),
       "velta: Error 62 (Input past end of file): VELTA.SET: it has 7 lines, "
       "8 are needed\n"},
      {"75: a directory in place of the extension file",
       [](const test::TempDir& d) {
         Remove(d, "VELTA.DAT");
         MakeDir(d.path("Velta.Dat"));
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       node::kLine1 + node::kLine2 +
           node::ErrorLine(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): Velta.Dat: Is a directory\n"},
      {"61: a file-size limit while the door file is written",
       [](const test::TempDir&) {}, FileSizeLimit(100),
       NumberOf(ErrorCode::DiskFull),
       node::kLine1 + node::kLine2 + node::kLine3 +
           node::ErrorLine(ErrorCode::DiskFull),
       "velta: Error 61 (Disk full): PCBOARD.SYS: File too large\n"},
      // A sparse file of NUL bytes only, 100 GB long, which costs no disk:
      // every byte counts towards the line's limit, NUL included, so the run
      // ends at the first 32,767 bytes.
      {"5: a sparse VELTA.SET of 100 GB",
       [](const test::TempDir& d) {
         WriteFile(d.path("VELTA.SET"), "");
         ASSERT_EQ(truncate(d.path("VELTA.SET").c_str(), 100LL << 30), 0);
       },
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): VELTA.SET line 1 has 32,767 "
       "bytes or more\n"},
      {"5: the caller check",
       [](const test::TempDir& d) {
         WriteFile(d.path("PCBOARD.SYS"),
                   node::DoorRecord("Kim", "a%b", "Kim Example"));
       },
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): " + node::kPasswordRefused +
           "\n"},
      // A batch line built from a settings line passes the text limit:
      // "SET " and 32,765 bytes; line 8 leads the caller line, whose text
      // up to the password is too long; line 7 ends it, and the text from
      // the password on is too long. The whole line's length is given, and
      // the shell's limit it passes too.
      {"5: SET and settings line 1",
       LongEntry(1, 32765),
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): VELTA.SET line 1 makes a "
       "batch line of 32,769 bytes" +
           kLongerThanDosBoxReads},
      {"5: settings line 8 in the caller line",
       LongEntry(8, 32757),
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): VELTA.SET line 8 makes a "
       "batch line of 32,797 bytes" +
           kLongerThanDosBoxReads},
      {"5: settings line 7 at the end of the caller line",
       LongEntry(7, 32766),
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall),
       "velta: Error 5 (Illegal function call): VELTA.SET line 7 makes a "
       "batch line of 32,819 bytes" +
           kLongerThanDosBoxReads},
      // Only a regular file is written or emptied: the run fails at its
      // first file action, and the end of the run cannot empty it either.
      {"75: a device as the batch file",
       [](const test::TempDir& d) {
         ASSERT_EQ(symlink("/dev/full", d.path("VELTA.BAT").c_str()), 0);
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       node::ErrorLine(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.BAT: a character "
       "device, not a regular file; VELTA.BAT could be neither emptied nor "
       "removed: a "
       "character device, not a regular file\n"},
      // The close at the end of the run can write only 200 bytes of the
      // batch lines still buffered when Error 5 was trapped.
      {"error line, then a fatal report while ending",
       [](const test::TempDir& d) {
         WriteFile(d.path("VELTA.SET"),
                   node::SettingsFile(node::FatalSettings()));
       },
       FileSizeLimit(node::kFatalFileSizeLimit),
       NumberOf(ErrorCode::IllegalFunctionCall),
       node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall) +
           node::FatalReportLine("Disk full", "1180:0020"),
       "velta: Error 5 (Illegal function call): VELTA.SET line 6 makes a "
       "batch line of 32,768 bytes" +
           kLongerThanDosBoxReads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.prefix.empty() && !OnPath("prlimit")) {
      if (InCi()) ADD_FAILURE() << "prlimit is needed in CI";
      continue;
    }
    test::TempDir dir;
    PutExampleInputs(dir.node());
    c.arrange(dir);
    RunOptions options;
    options.Prefix = c.prefix;
    const node::RunResult run = RunVelta(dir.node(), options);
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
       [](const test::TempDir& d) {
         Remove(d, "PCBOARD.SYS");
         MakeDir(d.path("PCBOARD.SYS"));
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       false},
      {"extension file read",
       [](const test::TempDir& d) {
         Remove(d, "VELTA.DAT");
         MakeDir(d.path("VELTA.DAT"));
       },
       {},
       NumberOf(ErrorCode::PathFileAccessError),
       false},
      {"door file write", [](const test::TempDir&) {}, FileSizeLimit(100),
       NumberOf(ErrorCode::DiskFull), false},
      {"settings file read",
       [](const test::TempDir& d) { Remove(d, "VELTA.SET"); },
       {},
       NumberOf(ErrorCode::FileNotFound),
       false},
      {"batch file write, caller check",
       [](const test::TempDir& d) {
         WriteFile(d.path("PCBOARD.SYS"),
                   node::DoorRecord("Kim", "a>b", "Kim Example"));
       },
       {},
       NumberOf(ErrorCode::IllegalFunctionCall),
       true},
      {"batch file write, lines already written out",
       [](const test::TempDir& d) {
         std::vector<std::string> settings = LongLine6();
         for (int i = 0; i < 5; ++i) {
           settings[static_cast<std::size_t>(i)] = std::string(200, 'a');
         }
         WriteFile(d.path("VELTA.SET"), node::SettingsFile(settings));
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
      test::TempDir dir;
      PutExampleInputs(dir.node());
      if (name) WriteFile(dir.path(*name), kStaleBatch);
      phase.arrange(dir);
      const std::vector<std::string> namesBefore = ListDir(dir.node());
      RunOptions options;
      options.Prefix = phase.prefix;
      const node::RunResult run = RunVelta(dir.node(), options);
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
      EXPECT_EQ(run.Err.find("could be neither emptied nor removed"),
                std::string::npos)
          << run.Err;
    }
  }
}

// A node directory on a file system mounted read-only: nothing can be
// written, so the stale batch file stays, but the status and the line on
// standard error say that the run failed and that the file was not emptied.
TEST(FailedRunE2E, ReadOnlyFileSystemStillFailsTheRun) {
  if (!IsRoot()) GTEST_SKIP() << "a read-only bind mount needs root";
  test::TempDir dir;
  PutExampleInputs(dir.node());
  WriteFile(dir.path("velta.bat"), kStaleBatch);
  const std::string mounted = dir.root() + "/readonly";
  const std::string unmounted = MountReadOnly(dir.node(), mounted);
  if (!unmounted.empty()) GTEST_SKIP() << unmounted;
  const node::RunResult run = RunVelta(mounted);
  umount(mounted.c_str());
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PathFileAccessError));
  // The old batch file cannot be emptied, so the door file is never touched.
  EXPECT_EQ(run.Out, node::ErrorLine(ErrorCode::PathFileAccessError));
  EXPECT_EQ(run.Err,
            "velta: Error 75 (Path/File access error): velta.bat: Read-only "
            "file system; velta.bat could be neither emptied nor removed: "
            "Read-only file "
            "system\n");
  EXPECT_EQ(ReadFile(dir.path("velta.bat")), kStaleBatch);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), node::ExampleDoor());
}

#ifndef VELTA_E2E_WINDOWS
// What the documents say a failed run leaves in VELTA.BAT: emptied once the
// run holds the node's lock, except where it can be neither emptied nor
// removed, which the diagnostic line names; a run refused the lock touches
// no file. Each row holds a previous caller's VELTA.BAT (a FIFO for the
// special file) and checks its state and the status against that rule.
TEST(FailedRunE2E, WhatAFailedRunLeavesInTheBatchFile) {
  // Four descriptors: the standard three and the lock. Whatever the test
  // runner leaves open is closed first.
  const std::vector<std::string> kFourDescriptors = {
      "sh", "-c",
      R"(for fd in 3 4 5 6 7 8 9; do eval "exec $fd>&-"; done; )"
      R"(exec prlimit --nofile=4 "$0" "$@")"};
  struct Case {
    const char* name;
    int status;
    bool lockRefused;  // another process holds the node's lock
    bool fifo;         // a FIFO at VELTA.BAT
    bool readOnly;     // the node on a read-only bind mount (root)
    std::vector<std::string> prefix;
    bool stays;  // VELTA.BAT is as it was
  };
  const Case cases[] = {
      {"an ordinary failure: VELTA.SET missing",
       NumberOf(ErrorCode::FileNotFound),
       false,
       false,
       false,
       {},
       false},
      {"the lock held by another process",
       NumberOf(ErrorCode::PermissionDenied),
       true,
       false,
       false,
       {},
       true},
      {"a FIFO at VELTA.BAT",
       NumberOf(ErrorCode::PathFileAccessError),
       false,
       true,
       false,
       {},
       true},
      {"a read-only file system",
       NumberOf(ErrorCode::PathFileAccessError),
       false,
       false,
       true,
       {},
       true},
      {"no free file descriptor", NumberOf(ErrorCode::TooManyFiles), false,
       false, false, kFourDescriptors, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnly && !IsRoot()) continue;  // a bind mount needs root
    if (!c.prefix.empty() && !OnPath("prlimit")) {
      if (InCi()) ADD_FAILURE() << "prlimit is needed in CI";
      continue;
    }
#ifdef VELTA_E2E_EMULATED
    if (c.prefix == kFourDescriptors) {
      std::cerr << "skipped row \"" << c.name
                << "\": under qemu-user the descriptor limit falls on the "
                   "emulator, which needs more than four to start\n";
      continue;
    }
#endif
    test::TempDir dir;
    PutExampleInputs(dir.node());
    if (c.status == NumberOf(ErrorCode::FileNotFound)) Remove(dir, "VELTA.SET");
    const std::string batch = dir.path("VELTA.BAT");
    if (c.fifo) {
      ASSERT_EQ(mkfifo(batch.c_str(), 0600), 0);
    } else {
      WriteFile(batch, kStaleBatch);
    }
    std::string node = dir.node();
    if (c.readOnly) {
      node = dir.root() + "/readonly";
      if (!MountReadOnly(dir.node(), node).empty()) continue;
    }
    const int lock =
        c.lockRefused ? open(node.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : -1;
    if (c.lockRefused) {
      ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    RunOptions options;
    options.Prefix = c.prefix;
    options.TimeoutSeconds = 30;
    const node::RunResult run = RunVelta(node, options);
    if (lock >= 0) close(lock);
    if (c.readOnly) umount(node.c_str());
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, c.status) << run.Err;
    // The rule: it stays only where the lock was refused or the diagnostic
    // line names it.
    const bool named =
        run.Err.find("VELTA.BAT could be neither emptied nor removed") !=
            std::string::npos ||
        run.Err.find("no file descriptor was free to empty VELTA.BAT") !=
            std::string::npos;
    EXPECT_EQ(c.stays, c.lockRefused || named) << run.Err;
    if (c.fifo) {
      struct stat info {};
      EXPECT_EQ(lstat(batch.c_str(), &info), 0);
      EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is left as it is";
    } else if (c.prefix == kFourDescriptors) {
      // No descriptor is free for a new file: the old one is removed.
      EXPECT_NE(access(batch.c_str(), F_OK), 0) << "VELTA.BAT is still there";
    } else {
      EXPECT_EQ(ReadFile(batch), c.stays ? kStaleBatch : "");
    }
  }
}
#endif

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
  const std::vector<std::string> usage = {
      "Usage: velta", "PCBOARD.SYS", "VELTA.DAT", "VELTA.SET",
      "VELTA.BAT",    "Exit status", kMoreHelp};
  const Case cases[] = {
      {"--version",
       {std::string("velta ") + VELTA_VERSION + kAnswerLineEnd,
        "Copyright (C) ", kAnswerLineEnd + "License MIT", "NO WARRANTY"}},
      {"--help", usage},
      {"-h", usage},
      {"-?", usage},
      {"/?", usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    test::TempDir dir;
    RunOptions options;
    options.Args = {c.argument};
    const node::RunResult run = RunVelta(dir.node(), options);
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
  test::TempDir dir;
  RunOptions options;
  options.Args = {"--version"};
  EXPECT_EQ(
      RunVelta(dir.node(), options)
          .Out.rfind(std::string("velta ") + VELTA_VERSION + kAnswerLineEnd, 0),
      0u)
      << "the first line names the program and its version";
}

// An answer that cannot be written is a failure: status 1 and a line on
// standard error, never a silent 0.
// A standard output that refuses the text (a full device), or that was
// closed (the text would go nowhere), is a write error: status 1 and the
// system's reason. The conversion itself runs on with a closed standard
// output, as it always has.
TEST(FailedRunE2E, HelpOrVersionThatCannotBeWrittenExitsOne) {
  struct Case {
    const char* argument;
    const char* redirection;
    const char* err;  // "" for any reason the system gives
  };
  const Case cases[] = {
      {"--help", ">/dev/full", ""},
      {"/?", ">/dev/full", ""},
      {"--version", ">/dev/full", ""},
      {"--help", ">&-", "velta: write error: Bad file descriptor\n"},
      {"--version", ">&-", "velta: write error: Bad file descriptor\n"},
  };
  const bool closedStaysClosed = ClosedStandardOutputStaysClosed();
  for (const Case& c : cases) {
    const std::string name = std::string(c.argument) + " " + c.redirection;
    if (std::string(c.redirection) == ">&-" && !closedStaysClosed) {
      std::cout << "skipped " << name << ": " << kStandardOutputTaken << "\n";
      continue;
    }
    test::TempDir dir;
    RunOptions options;
    options.Prefix = {"sh", "-c",
                      std::string(R"(exec "$0" "$@" )") + c.redirection};
    options.Args = {c.argument};
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut) << name;
    EXPECT_TRUE(run.Exited) << name;
    EXPECT_EQ(run.ExitCode, 1) << name;
    EXPECT_EQ(run.Err.rfind("velta: write error", 0), 0u)
        << name << ": " << run.Err;
#ifndef VELTA_RUNNER  // Windows gives the reason in its own words
    if (*c.err != '\0') {
      EXPECT_EQ(run.Err, c.err) << name;
    }
#endif
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1)
        << name << ": one line";
    EXPECT_TRUE(ListDir(dir.node()).empty()) << name;
  }
  test::TempDir dir;
  PutExampleInputs(dir.node());
  RunOptions options;
  options.Prefix = {"sh", "-c", R"(exec "$0" "$@" >&-)"};
  const node::RunResult run = RunVelta(dir.node(), options);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
}

}  // namespace
}  // namespace velta::e2e
