// End-to-end cases of velta.exe that only Windows has: files held open by
// another program, the read-only attribute, the working directory's name,
// and cmd.exe running VELTA.BAT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// A program started in a directory, with pipes to its standard input and
// from its standard output.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child Start(const std::string& cwd, std::vector<std::string> argv) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> cargv;
  for (std::string& arg : argv) cargv.push_back(arg.data());
  cargv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return Child{pid, in[1], out[0]};
}

// Reads the child's output up to and including the first line end.
std::string FirstLine(const Child& child) {
  std::string line;
  char byte = 0;
  while (read(child.out, &byte, 1) == 1) {
    line += byte;
    if (byte == '\n') break;
  }
  return line;
}

// Closes the child's input, reads the rest of its output, and waits for it.
std::string Finish(Child& child) {
  close(child.in);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(child.out, buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return output;
}

// Runs a Windows program of the build under Wine in a directory; its output.
std::string RunWindows(const std::string& cwd,
                       const std::vector<std::string>& argv) {
  std::vector<std::string> command = {VELTA_RUNNER};
  command.insert(command.end(), argv.begin(), argv.end());
  Child child = Start(cwd, command);
  return Finish(child);
}

// --- another program holds the door file ------------------------------------------

TEST(HeldFileE2E, SharingDecidesWhatVeltaMayDo) {
  struct Case {
    const char* name;
    const char* access;  // the other program's access and share flags
    const char* share;
    std::string console;
    bool rewritten;
  };
  const Case cases[] = {
      // The first opening falls back to reading; the rewrite is refused.
      {"read, shared for reading only", "r", "r",
       node::kLine1 + node::kLine2 + node::kLine3 +
           node::ErrorLine(ErrorCode::PermissionDenied),
       false},
      // The rewrite is taken as deny write, which another writer forbids.
      {"read and write, shared for both", "rw", "rw",
       node::kLine1 + node::kLine2 + node::kLine3 +
           node::ErrorLine(ErrorCode::PermissionDenied),
       false},
      {"read, shared for both", "r", "rw", node::kFourLines, true},
      {"read, shared for nothing", "r", "",
       node::kLine1 + node::ErrorLine(ErrorCode::PermissionDenied), false},
      // Writing is shared but reading is not: no fall back to writing only,
      // which could not read the file.
      {"write, shared for writing only", "w", "w",
       node::kLine1 + node::ErrorLine(ErrorCode::PermissionDenied), false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    PutExampleInputs(dir.node());
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    Child holder = Start(dir.node(), {VELTA_RUNNER, VELTA_HOLD, "PCBOARD.SYS",
                                      c.access, c.share});
    ASSERT_EQ(FirstLine(holder), "held\r\n") << c.name;
    // The dry run meets the same sharing, and changes nothing.
    RunOptions dry;
    dry.Args = {"--dry-run"};
    const node::RunResult looked = RunVelta(dir.node(), dry);
    EXPECT_EQ(looked.ExitCode,
              c.rewritten ? 0 : NumberOf(ErrorCode::PermissionDenied))
        << c.name << ": --dry-run";
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), node::ExampleDoor())
        << c.name << ": --dry-run";
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kOldBatch)
        << c.name << ": --dry-run";
    const node::RunResult run = RunVelta(dir.node());
    Finish(holder);
    ExpectSameOutcome(looked, run, c.name);
    EXPECT_EQ(run.ExitCode,
              c.rewritten ? 0 : NumberOf(ErrorCode::PermissionDenied))
        << c.name;
    EXPECT_EQ(run.Out, c.console) << c.name;
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              c.rewritten ? node::ExpectedDoorFile(node::ExampleDoor(),
                                                   node::kExtension)
                          : node::ExampleDoor())
        << c.name;
    // A failed run empties the stale batch file.
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")),
              c.rewritten ? node::kExampleBatch : "")
        << c.name;
  }
}

// VELTA.SET and VELTA.DAT are only read: another program that holds one
// for reading, and shares reading, lets velta read it; one that writes it,
// or shares nothing, gives Error 70. VELTA.BAT is written: a program that
// holds it lets velta write it only when it shares writing and does not
// write itself; else the run fails at once, and the file cannot be emptied.
TEST(HeldFileE2E, EachFileByTheWayItIsHeld) {
  struct Case {
    const char* file;
    const char* access;
    const char* share;
    bool clean;
  };
  const Case cases[] = {
      {"VELTA.SET", "r", "r", true},    {"VELTA.SET", "r", "rw", true},
      {"VELTA.SET", "rw", "rw", false}, {"VELTA.SET", "r", "", false},
      {"VELTA.SET", "w", "w", false},   {"VELTA.DAT", "r", "r", true},
      {"VELTA.DAT", "r", "rw", true},   {"VELTA.DAT", "rw", "rw", false},
      {"VELTA.DAT", "r", "", false},    {"VELTA.DAT", "w", "w", false},
      {"VELTA.BAT", "r", "r", false},   {"VELTA.BAT", "r", "rw", true},
      {"VELTA.BAT", "rw", "rw", false}, {"VELTA.BAT", "r", "", false},
      {"VELTA.BAT", "w", "w", false},
  };
  for (const Case& c : cases) {
    const std::string file = c.file;
    const std::string name = file + " held " + c.access + ", shared " + c.share;
    test::TempDir dir;
    PutExampleInputs(dir.node());
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    Child holder = Start(dir.node(),
                         {VELTA_RUNNER, VELTA_HOLD, c.file, c.access, c.share});
    ASSERT_EQ(FirstLine(holder), "held\r\n") << name;
    const node::RunResult run = RunVelta(dir.node());
    Finish(holder);
    const std::string before = file == "VELTA.SET" ? node::kFourLines
                               : file == "VELTA.DAT"
                                   ? node::kLine1 + node::kLine2
                                   : "";
    EXPECT_EQ(run.ExitCode, c.clean ? 0 : NumberOf(ErrorCode::PermissionDenied))
        << name << ": " << run.Err;
    EXPECT_EQ(run.Out,
              c.clean ? node::kFourLines
                      : before + node::ErrorLine(ErrorCode::PermissionDenied))
        << name;
    const std::string batch = c.clean               ? node::kExampleBatch
                              : file == "VELTA.BAT" ? node::kOldBatch
                                                    : "";
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), batch) << name;
  }
}

// A VELTA.BAT that another program holds without sharing writing cannot be
// emptied. The run deletes it where the holder shares its deletion (it is
// gone once the holder closes it, and no one may open it meanwhile); where
// the holder does not, the file stays and the run fails before the door
// file is touched, naming it. After the run, no VELTA.BAT holds the
// previous caller unless the diagnostic names it.
TEST(HeldFileE2E, AHeldBatchFileIsRemovedOrNamed) {
  struct Case {
    const char* name;
    const char* share;
    bool secondName = false;  // VELTA.BAT has a second name
  };
  const Case cases[] = {
      {"shared for reading only", "r"},
      {"shared for reading and deletion", "rd"},
      // It may be written, but its second name makes it one to replace,
      // and the holder refuses the deletion.
      {"with a second name, shared for reading and writing", "rw", true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    PutExampleInputs(dir.node());
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    if (c.secondName) {
      ASSERT_EQ(link(dir.path("VELTA.BAT").c_str(), dir.path("OTHER").c_str()),
                0);
    }
    Child holder = Start(dir.node(),
                         {VELTA_RUNNER, VELTA_HOLD, "VELTA.BAT", "r", c.share});
    ASSERT_EQ(FirstLine(holder), "held\r\n") << c.name;
    // --dry-run foresees the real run's status and line, the holder's
    // refusals included, and leaves the file as it is.
    RunOptions dry;
    dry.Args = {"--dry-run"};
    const node::RunResult looked = RunVelta(dir.node(), dry);
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kOldBatch) << c.name;
    const node::RunResult run = RunVelta(dir.node());
    Finish(holder);
    ExpectSameOutcome(looked, run, c.name);
    const bool named =
        run.Err.find("; VELTA.BAT could be neither emptied nor removed") !=
        std::string::npos;
    if (Exists(dir.path("VELTA.BAT")) &&
        ReadFile(dir.path("VELTA.BAT")) == node::kOldBatch) {
      EXPECT_TRUE(named) << c.name << ": " << run.Err;
      EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PermissionDenied)) << c.name;
      EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), node::ExampleDoor())
          << c.name;
    }
    EXPECT_EQ(node::CheckDiagnostic(run.ExitCode, run.Err), "") << c.name;
    if (std::string(c.share) != "rd") {
      EXPECT_TRUE(named) << c.name << ": " << run.Err;
    }
    if (c.secondName) {
      EXPECT_EQ(ReadFile(dir.path("OTHER")), node::kOldBatch) << c.name;
    }
  }
}

// --- the read-only attribute ----------------------------------------------------------

// Wine lets root write whatever the attribute says, so velta runs as an
// unprivileged user, in a node directory it may write in. That user may not
// reach the build directory, so it runs copies of the runner and velta.exe
// from a directory of its own, where its Wine prefix is made too; the
// prefix goes when the test ends.
TEST(ReadOnlyAttributeE2E,
     AReadOnlyDoorFileFailsTheRunAReadOnlyBatchFileIsReplaced) {
  VELTA_E2E_REQUIRE(IsRoot(), "needs root to switch to uid 65534");
  VELTA_E2E_REQUIRE(OnPath("setpriv"), "needs setpriv");
  test::TempDir programs("/tmp");
  ChangeMode(programs.root(), 0755);
  ASSERT_EQ(chown(programs.node().c_str(), 65534, 65534), 0);
  const std::string runner = programs.path("wine-run");
  const std::string velta = programs.path("velta.exe");
  WriteFile(runner, ReadFile(VELTA_RUNNER), 0755);
  WriteFile(velta, ReadFile(VELTA_BINARY), 0755);
  struct Case {
    const char* name;
    const char* file;  // the read-only file, or (nullptr) none and no
                       // VELTA.BAT, in a folder that takes no new file
    bool settings;     // VELTA.SET is there
    int status;
    std::string console;
    std::string after;  // the file's bytes after the run
  };
  const std::string door = node::ExampleDoor();
  const Case cases[] = {
      {"door file", "PCBOARD.SYS", true,
       NumberOf(ErrorCode::PathFileAccessError),
       node::kLine1 + node::kLine2 + node::kLine3 +
           node::ErrorLine(ErrorCode::PathFileAccessError),
       door},
      // A read-only VELTA.BAT cannot be emptied: the attribute is cleared,
      // the file removed and a new one made, and the run goes on.
      {"batch file", "VELTA.BAT", true, 0, node::kFourLines,
       node::kExampleBatch},
      {"batch file, in a failing run", "VELTA.BAT", false,
       NumberOf(ErrorCode::FileNotFound),
       node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound), ""},
      // The files velta only reads are read as ever.
      {"settings file", "VELTA.SET", true, 0, node::kFourLines,
       node::SettingsFile(node::kExampleSettings)},
      {"extension file", "VELTA.DAT", true, 0, node::kFourLines,
       node::kExtension},
      // A first set-up whose folder refuses new files: VELTA.BAT cannot be
      // made, and the dry run asks the folder as the create would.
      {"no VELTA.BAT, in a folder that takes no new file", nullptr, true,
       NumberOf(ErrorCode::PathFileAccessError),
       node::kFourLines + node::ErrorLine(ErrorCode::PathFileAccessError), ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir("/tmp");
    ChangeMode(dir.root(), 0755);
    ChangeMode(dir.node(), 0777);
    PutExampleInputs(dir.node());
    if (c.file != nullptr) WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    for (const std::string& name : ListDir(dir.node())) {
      ChangeMode(dir.path(name), 0666);
    }
    if (!c.settings) {
      ASSERT_EQ(unlink(dir.path("VELTA.SET").c_str()), 0);
    }
    if (c.file != nullptr) RunWindows(dir.node(), {"attrib.exe", "+r", c.file});
    // The files are the running user's own, as a node's files are.
    for (const std::string& name : ListDir(dir.node())) {
      ASSERT_EQ(chown(dir.path(name).c_str(), 65534, 65534), 0) << name;
    }
    if (c.file == nullptr) {
      ASSERT_EQ(chown(dir.node().c_str(), 65534, 65534), 0);
      ChangeMode(dir.node(), 0555);
    } else {
      EXPECT_EQ(ModeOf(dir.path(c.file)) & 0222, 0u) << c.name;
    }
    RunOptions options;
    options.Prefix = kNobody;
    options.Program = {runner, velta};
    // --dry-run foresees the run's status and line, and changes nothing:
    // the read-only file keeps its bytes and its attribute.
    const std::vector<std::string> names = ListDir(dir.node());
    std::vector<std::string> before;
    for (const std::string& name : names) {
      before.push_back(ReadFile(dir.path(name)));
    }
    RunOptions dry = options;
    dry.Args = {"--dry-run"};
    const node::RunResult looked = RunVelta(dir.node(), dry);
    EXPECT_EQ(looked.ExitCode, c.status)
        << c.name << ": --dry-run: " << looked.Err;
    EXPECT_EQ(ListDir(dir.node()), names) << c.name << ": --dry-run";
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(ReadFile(dir.path(names[i])), before[i])
          << c.name << ": --dry-run: " << names[i];
    }
    if (c.file != nullptr) {
      EXPECT_EQ(ModeOf(dir.path(c.file)) & 0222, 0u) << c.name << ": --dry-run";
    }
    const node::RunResult run = RunVelta(dir.node(), options);
    ExpectSameOutcome(looked, run, c.name);
    EXPECT_EQ(run.ExitCode, c.status) << c.name << ": " << run.Err;
    EXPECT_EQ(run.Out, c.console) << c.name;
    if (c.file != nullptr) {
      EXPECT_EQ(ReadFile(dir.path(c.file)), c.after) << c.name;
    } else {
      EXPECT_FALSE(Exists(dir.path("VELTA.BAT"))) << c.name;
      ChangeMode(dir.node(), 0777);
    }
  }
  RunOptions end;
  end.Prefix = kNobody;
  end.Program = {runner, "--end"};
  RunVelta(programs.node(), end);
  EXPECT_TRUE(Exists(programs.path("wineprefix-65534")));
}

// --- the working directory ------------------------------------------------------------

TEST(WorkingDirectoryNameE2E, NonAsciiAndLongDirectoriesWork) {
  struct Case {
    const char* name;
    std::string component;
    std::size_t levels;
    bool noLocale;  // run with LANG, LC_ALL and LC_CTYPE unset (the C locale)
  };
  const std::string nonAscii =
      "Knoten \xc3\xbc\xc3\xb1 \xe6\xbc\xa2\xe5\xad\x97";
  const Case cases[] = {
      {"non-ASCII name", nonAscii, 1, false},
      // A minimal system has no locale set: the name must still reach Wine.
      {"non-ASCII name, no locale set", nonAscii, 1, true},
      // Nine levels of ten CJK characters: 279 bytes below the temporary
      // root, 99 of the 260 characters a Windows working directory may
      // have in all (Wine starts a program in a longer one in C:\windows).
      {"longer than 260 bytes",
       "\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2"
       "\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97",
       9, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string path = dir.node();
    for (std::size_t level = 0; level < c.levels; ++level) {
      path += "/" + c.component;
      MakeDir(path);
    }
    ASSERT_GE(path.size() - dir.node().size(), c.levels > 1 ? 261u : 1u);
    PutExampleInputs(path);
    RunOptions options;
    if (c.noLocale) {
      options.Prefix = {"env", "-u", "LANG", "-u", "LC_ALL", "-u", "LC_CTYPE"};
    }
    const node::RunResult run = RunVelta(path, options);
    EXPECT_EQ(run.ExitCode, 0) << c.name;
    EXPECT_EQ(run.Out, node::kFourLines) << c.name;
    EXPECT_EQ(ReadFile(path + "/PCBOARD.SYS"),
              node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension))
        << c.name;
    EXPECT_EQ(ReadFile(path + "/VELTA.BAT"), node::kExampleBatch) << c.name;
  }
}

// --- cmd.exe's line limit --------------------------------------------------------------

// cmd.exe reads at most 8,191 characters of a batch line and runs the rest
// as a line of its own, where the caller's password would be a command:
// velta.exe refuses a longer line and leaves VELTA.BAT empty. Settings line
// 8 leads the caller line, 40 bytes longer for the example caller (with the
// example's line 7); line 7 ends it, 53 bytes longer with the example's
// line 8.
TEST(CmdLineLimitE2E, BatchLineLongerThanCmdReadsIsRefused) {
  std::vector<BatchLineCase> cases = BatchLineCases(
      8191, ", longer than the 8,191 that cmd.exe reads\n", 8300);
  cases.push_back(
      {"line 8 of 2,000 bytes", 8, "@ECHO " + std::string(1994, 'x'), ""});
  for (const BatchLineCase& c : cases) {
    test::TempDir dir;
    const std::string batch =
        ExpectBatchLineRun(dir.node(), c.name, c.entry, c.line, c.diagnostic);
    if (!c.diagnostic.empty() || c.entry != 8) continue;
    // cmd.exe echoes the caller line whole (line 8 is an ECHO).
    const std::string caller = batch.substr(0, batch.find("\r\nQX-200"));
    const std::string echoed =
        caller.substr(caller.rfind('\n') + 1 + std::string("@ECHO ").size());
    const std::string shown =
        RunWindows(dir.node(), {"cmd.exe", "/c", "VELTA.BAT"});
    EXPECT_NE(shown.find("\n" + echoed + "\r\n"), std::string::npos) << c.name;
  }
}

// --- cmd.exe runs VELTA.BAT ---------------------------------------------------------------

// With settings line 8 "ECHO", line 7 of VELTA.BAT only echoes the caller's
// fields; a field that gets a second command past cmd.exe prints INJ...
TEST(BatchFileUnderCmdE2E, NoCallerFieldInjectsACommand) {
  struct Case {
    const char* name;
    std::string fullName;  // the door's full name, first name "BOB"
    std::string password;
  };
  const Case cases[] = {
      {"ampersand in the last name", "BOB X&echo INJECTED", "pw"},
      {"ampersand in the password", "BOB X", "p&echo INJ"},
      {"caret before an ampersand", "BOB X^&echo INJECTED", "pw"},
      {"caret at the end of the last name", "BOB X^", "&echo INJ"},
  };
  std::vector<std::string> settings = node::kExampleSettings;
  settings[7] = "ECHO";

  // The shell itself chains commands at '&': the check below would see it.
  test::TempDir shell;
  WriteFile(
      shell.path("PROBE.BAT"),
      "@ECHO OFF\r\nECHO /USERSYS;BOB;X&echo INJECTED;PWRD:pw;TPA:60\r\n");
  ASSERT_NE(RunWindows(shell.node(), {"cmd.exe", "/c", "PROBE.BAT"})
                .find("\nINJECTED"),
            std::string::npos);

  for (const Case& c : cases) {
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"),
              node::DoorRecord("BOB", c.password, c.fullName));
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(settings));
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    const node::RunResult run = RunVelta(dir.node());
    EXPECT_EQ(run.Out, node::kFourLines +
                           node::ErrorLine(ErrorCode::IllegalFunctionCall))
        << c.name;
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "") << c.name;
    const std::string shown =
        RunWindows(dir.node(), {"cmd.exe", "/c", "VELTA.BAT"});
    EXPECT_EQ(shown.find("INJ"), std::string::npos) << c.name << shown;
  }
}

TEST(BatchFileUnderCmdE2E, PlainCallerLineIsEchoedWhole) {
  std::vector<std::string> settings = node::kExampleSettings;
  settings[7] = "@ECHO";
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(settings));
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  const std::string shown =
      RunWindows(dir.node(), {"cmd.exe", "/c", "VELTA.BAT"});
  EXPECT_NE(shown.find("/USERSYS;KIM;Example;PWRD:Secret;TPA:60"),
            std::string::npos)
      << shown;
}

// Each VELTA.SET trap that velta.exe --dry-run warns of really breaks the
// VELTA.BAT of a real run under cmd.exe: what SET shows afterwards (or the
// caller line's echo) is not what the sysop wrote. A plain VELTA.SET shows
// that the probe sees the variables as written.
TEST(BatchFileUnderCmdE2E, EveryWarnedSettingsTrapBreaksTheBatchFile) {
  std::vector<SettingsTrap> traps = SettingsTraps();
  traps.push_back({"plain settings",
                   node::SettingsFile(node::SettingsWithEntry(8, "@ECHO")), "",
                   false, "\nTEMP=C:\\TEMP\r\n", true});
  traps.push_back({"plain settings, the caller line",
                   node::SettingsFile(node::SettingsWithEntry(8, "@ECHO")), "",
                   false, "\nHOME=C:\\DOOR\r\n", true});
  for (const SettingsTrap& trap : traps) {
    if (*trap.shows == '\0') continue;  // the break is a program not found
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"), trap.settings);
    const node::RunResult run = RunVelta(dir.node());
    EXPECT_EQ(run.ExitCode, 0) << trap.name << run.Err;
    const std::string shown = RunWindows(
        dir.node(), {"cmd.exe", "/c", "CALL", "VELTA.BAT", "&", "SET"});
    EXPECT_EQ(shown.find(trap.shows) != std::string::npos, trap.present)
        << trap.name << "\n"
        << shown;
  }
}

}  // namespace
}  // namespace velta::e2e
