// Whole runs of velta through its own main on the POSIX services, each in a
// child process of the test, in a real temporary directory, with one entry
// of the table of system calls replaced: what no outside fault can do to
// the built binary. A size request the terminal refuses, and no memory for
// a library value after the run (an exception that gets past it to main).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"
#include "runtime/channels.h"
#include "runtime/process.h"
#include "support/node.h"
#include "support/posix_calls.h"
#include "support/pty.h"
#include "support/scratch.h"
#include "text/text.h"
#include "velta/run.h"

// velta's main, renamed for the test program (tests/CMakeLists.txt).
int VeltaMain(int argc, char** argv);

namespace velta {
namespace {

// The one write that throws, as if the library found no memory: the first
// on descriptor Fd whose bytes start with Start.
struct NoMemoryAt {
  int Fd = -1;
  std::string_view Start;
};
NoMemoryAt NoMemory;

ssize_t WriteWithoutMemory(int fd, const void* bytes, std::size_t count) {
  const std::string_view text(static_cast<const char*>(bytes), count);
  if (fd == NoMemory.Fd && text.starts_with(NoMemory.Start)) {
    NoMemory.Fd = -1;
    throw std::bad_alloc();
  }
  return posix::kHostSystemCalls.Write(fd, bytes, count);
}

// What the open of the working directory for the run's lock does, once:
// throw, as if the library found no memory (the run fails before it has its
// lock), or end in the C++ run-time's terminate, as when there is no memory
// even to throw (the run's last resort takes over).
enum class AtTheLock { Open, Throw, Terminate };
AtTheLock NoMemoryAtTheLock = AtTheLock::Open;
int OpenWithoutMemory(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = test::OpenMode(flags, rest);
  va_end(rest);
  if (NoMemoryAtTheLock != AtTheLock::Open && std::strcmp(path, ".") == 0) {
    const AtTheLock what = NoMemoryAtTheLock;
    NoMemoryAtTheLock = AtTheLock::Open;
    if (what == AtTheLock::Throw) throw std::bad_alloc();
    std::terminate();
  }
  return posix::kHostSystemCalls.Open(path, flags, mode);
}

int RefusedWindowSize(int /*fd*/, unsigned long /*request*/, ...) noexcept {
  errno = ENOTTY;
  return -1;
}

struct MainRun {
  bool Exited = false;
  int Status = -1;
  bool TimedOut = false;
  std::string Console;  // standard output, or all the terminal showed
  std::string Diagnostic;
};

class PosixProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(dir_.node().c_str(), 0700), 0); }

  void Put(const char* name, const std::string& bytes) const {
    std::ofstream(dir_.path(name), std::ios::binary) << bytes;
  }
  std::string Get(const char* name) const {
    return test::ReadWholeFile(dir_.path(name));
  }

  // Runs main in a child process in a new session, with the node as its
  // working directory and standard error in a file; on a terminal of that
  // size (as controlling terminal, standard input and output) or with
  // standard input empty and standard output in a file. `install` puts the
  // test's entries in the table of system calls first.
  MainRun RunMain(void (*install)(), const test::Pty* terminal) {
    const std::string consolePath = dir_.root() + "/console";
    const std::string diagnosticPath = dir_.root() + "/diagnostic";
    MainRun run;
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return run;
    }
    if (pid == 0) {
      setsid();
      int in = -1;
      int out = -1;
      if (terminal != nullptr) {
        in = out = open(terminal->Name.c_str(), O_RDWR);
        if (in < 0 || ioctl(in, TIOCSCTTY, 0) != 0) _exit(126);
      } else {
        in = open("/dev/null", O_RDONLY);
        out = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
      const int err =
          open(diagnosticPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(dir_.node().c_str()) != 0) {
        _exit(126);
      }
      // What earlier tests of this process left behind.
      ForgetChannels();
      ResetFailureState();
      ClearProgramVariables();
      Strings = StringSpace{};
      install();
      char name[] = "velta";
      char* argv[] = {name, nullptr};
      _exit(VeltaMain(1, argv));
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        run.TimedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      if (terminal != nullptr) {
        test::ReadPty(*terminal, run.Console, 10);
      } else {
        usleep(2000);
      }
    }
    run.Exited = WIFEXITED(status);
    run.Status = run.Exited ? WEXITSTATUS(status) : -1;
    if (terminal != nullptr) {
      EXPECT_TRUE(test::ReadPtyToEnd(*terminal, run.Console, deadline));
    } else {
      run.Console = test::ReadWholeFile(consolePath);
    }
    run.Diagnostic = test::ReadWholeFile(diagnosticPath);
    return run;
  }

  test::TempDir dir_;
};

TEST_F(PosixProgramTest, WholeRunsThroughMain) {
  struct Case {
    const char* name;
    std::string door;  // PCBOARD.SYS
    bool settings;     // VELTA.SET is there
    bool onTerminal;   // of 20 columns and 3 lines
    void (*install)();
    std::string console;
    int status;
    std::string diagnostic;
    bool oldBatch = false;  // an old VELTA.BAT, which the run must empty
  };
  const Case cases[] = {
      {"a refused size request is taken as 80x25", node::ExampleDoor(), true,
       true, [] { posix::Sys.Ioctl = RefusedWindowSize; },
       node::FourLinesOnTerminal(), 0, ""},
      // The caller check: Error 5, a failure with no file as its cause.
      {"no memory while the error line is shown",
       node::DoorRecord("Kim", "a|b", "Kim Example"), true, false,
       [] {
         NoMemory = {STDOUT_FILENO, "Error"};
         posix::Sys.Write = WriteWithoutMemory;
       },
       node::kFourLines + node::FatalReportLine("Out of memory", "1000:0010"),
       NumberOf(ErrorCode::OutOfMemory), "velta: Error 7 (Out of memory)\n"},
      // The report comes after the error line: the status stays its code.
      {"no memory while the diagnostic line is written", node::ExampleDoor(),
       false, false,
       [] {
         NoMemory = {STDERR_FILENO, "velta:"};
         posix::Sys.Write = WriteWithoutMemory;
       },
       node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound) +
           node::FatalReportLine("Out of memory", "1000:0010"),
       NumberOf(ErrorCode::FileNotFound),
       "velta: Error 53 (File not found): VELTA.SET: No such file or "
       "directory\n"},
      // The end of the failed run takes the lock itself to empty the old
      // batch file.
      {"no memory as the run takes its lock", node::ExampleDoor(), true, false,
       [] {
         NoMemoryAtTheLock = AtTheLock::Throw;
         posix::Sys.Open = OpenWithoutMemory;
       },
       node::ErrorLine(ErrorCode::OutOfMemory),
       NumberOf(ErrorCode::OutOfMemory), "velta: Error 7 (Out of memory)\n",
       true},
      // The last resort empties it too, taking the lock first, and writes
      // the line.
      {"no memory even to throw as the run takes its lock", node::ExampleDoor(),
       true, false,
       [] {
         NoMemoryAtTheLock = AtTheLock::Terminate;
         posix::Sys.Open = OpenWithoutMemory;
       },
       node::FatalReportLine("Out of memory", "1000:0010"),
       NumberOf(ErrorCode::OutOfMemory), "velta: Error 7 (Out of memory)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("PCBOARD.SYS", c.door);
    Put("VELTA.DAT", node::kExtension);
    if (c.settings) {
      Put("VELTA.SET", node::SettingsFile(node::kExampleSettings));
    } else {
      unlink(dir_.path("VELTA.SET").c_str());
    }
    unlink(dir_.path("VELTA.BAT").c_str());
    if (c.oldBatch) Put("VELTA.BAT", node::kOldBatch);
    test::Pty terminal;
    if (c.onTerminal) terminal = test::OpenPty(20, 3);
    const MainRun run = RunMain(c.install, c.onTerminal ? &terminal : nullptr);
    if (c.onTerminal) test::ClosePty(terminal);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Console, c.console);
    EXPECT_EQ(run.Diagnostic, c.diagnostic);
    if (c.oldBatch) {
      EXPECT_EQ(Get("VELTA.BAT"), "");
      EXPECT_EQ(Get("PCBOARD.SYS"), c.door);
    } else {
      EXPECT_EQ(Get("PCBOARD.SYS"),
                node::ExpectedDoorFile(c.door, node::kExtension));
    }
  }
}

// What the test's entries for the node's races do.
// A racer that takes the name VELTA.BAT again as soon as it is removed.
int UnlinkLosingTheRace(const char* path) noexcept {
  const int removed = posix::kHostSystemCalls.Unlink(path);
  if (removed == 0 && std::strcmp(path, "VELTA.BAT") == 0) {
    std::ofstream(path, std::ios::binary) << "racer";
  }
  return removed;
}

// The opens that fail with EACCES, set by a row's install: each of Path
// (by its exact name) to write, but where CreateSpared the exclusive create
// of a new file. A VELTA.BAT that cannot be emptied spares the create; a
// case variant that stays does not.
struct OpenRefusal {
  const char* Path = nullptr;
  bool CreateSpared = false;
};
OpenRefusal RefusedOpen;
int OpenRefusing(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = test::OpenMode(flags, rest);
  va_end(rest);
  if (RefusedOpen.Path != nullptr && std::strcmp(path, RefusedOpen.Path) == 0 &&
      (flags & O_ACCMODE) != O_RDONLY &&
      !(RefusedOpen.CreateSpared && (flags & O_EXCL) != 0)) {
    errno = EACCES;
    return -1;
  }
  return posix::kHostSystemCalls.Open(path, flags, mode);
}

// The case variant of VELTA.BAT that appears during the run, set by a
// row's install: Variant, with "planted" in it, made anew by each write
// whose bytes start with At. One appears while VELTA.BAT is written at its
// bytes ("SET NODE"), or as the batch phase starts (after the node was
// listed for VELTA.BAT, before it is opened) at its progress line.
struct Planting {
  const char* Variant = nullptr;
  std::string_view At;
};
Planting Plant;
ssize_t WritePlanting(int fd, const void* bytes, std::size_t count) {
  const std::string_view text(static_cast<const char*>(bytes), count);
  if (Plant.Variant != nullptr && text.starts_with(Plant.At)) {
    std::ofstream(Plant.Variant, std::ios::binary) << "planted";
  }
  return posix::kHostSystemCalls.Write(fd, bytes, count);
}
// A planted variant that stays: its removal is refused, as another
// account's in a sticky directory.
int UnlinkRefusingTheVariant(const char* path) noexcept {
  if (std::strcmp(path, Plant.Variant) == 0) {
    errno = EPERM;
    return -1;
  }
  return posix::kHostSystemCalls.Unlink(path);
}
// Plants the variant at each write that starts with `at`: one of this
// user's, removable, or one that stays, which can be neither removed nor
// written.
enum class Planted { Removable, Stays };
void InstallPlanting(const char* variant, std::string_view at, Planted kind) {
  Plant = {variant, at};
  posix::Sys.Write = WritePlanting;
  if (kind == Planted::Removable) return;
  RefusedOpen = {variant, false};
  posix::Sys.Unlink = UnlinkRefusingTheVariant;
  posix::Sys.Open = OpenRefusing;
}

// The first emptying is the gate: where a VELTA.BAT that cannot be emptied
// is removed and another entry takes the name before the new file is made
// (a race lost), the run fails there, before the door file, with the whole
// line. A case variant that appears while VELTA.BAT is written, or on a
// node without one after it was looked for, is removed once it is written;
// one that can be neither removed nor emptied fails the run after it, and
// VELTA.BAT is emptied.
TEST_F(PosixProgramTest, TheNodesRacesFailTheRun) {
  struct Case {
    const char* name;
    void (*install)();
    std::string console;
    int status;
    std::string diagnostic;
    bool doorWritten;
    bool oldBatch;      // the node holds a previous caller's VELTA.BAT
    std::string batch;  // VELTA.BAT's bytes after the run
  };
  const std::string variantStays =
      "velta: Error 58 (File already exists): VELTA.BAT: a case variant "
      "stays, which the next program may run: Velta.Bat, owned by user " +
      std::to_string(geteuid()) +
      ", could be neither removed nor emptied: Operation not permitted\n";
  const Case cases[] = {
      {"the new file at the first emptying loses the race",
       [] {
         RefusedOpen = {"VELTA.BAT", true};
         posix::Sys.Unlink = UnlinkLosingTheRace;
         posix::Sys.Open = OpenRefusing;
       },
       node::ErrorLine(ErrorCode::PathFileAccessError),
       NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.BAT: Permission "
       "denied; VELTA.BAT could be neither emptied nor removed: Permission "
       "denied\n",
       false, true, "racer"},
      {"a variant appears while VELTA.BAT is written",
       [] { InstallPlanting("Velta.Bat", "SET NODE", Planted::Stays); },
       node::kFourLines + node::ErrorLine(ErrorCode::FileAlreadyExists),
       NumberOf(ErrorCode::FileAlreadyExists), variantStays, true, true, ""},
      {"a variant of this user's appears before VELTA.BAT is opened",
       [] { InstallPlanting("velta.bat", node::kLine4, Planted::Removable); },
       node::kFourLines, 0, "", true, false, node::kExampleBatch},
      {"a variant that stays appears before VELTA.BAT is opened",
       [] { InstallPlanting("Velta.Bat", node::kLine4, Planted::Stays); },
       node::kFourLines + node::ErrorLine(ErrorCode::FileAlreadyExists),
       NumberOf(ErrorCode::FileAlreadyExists), variantStays, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("PCBOARD.SYS", node::ExampleDoor());
    Put("VELTA.DAT", node::kExtension);
    Put("VELTA.SET", node::SettingsFile(node::kExampleSettings));
    unlink(dir_.path("VELTA.BAT").c_str());
    if (c.oldBatch) Put("VELTA.BAT", node::kOldBatch);
    unlink(dir_.path("Velta.Bat").c_str());
    unlink(dir_.path("velta.bat").c_str());
    const MainRun run = RunMain(c.install, nullptr);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Console, c.console);
    EXPECT_EQ(run.Diagnostic, c.diagnostic);
    EXPECT_EQ(Get("PCBOARD.SYS"),
              c.doorWritten ? node::ExpectedDoorFile(node::ExampleDoor(),
                                                     node::kExtension)
                            : node::ExampleDoor());
    EXPECT_EQ(Get("VELTA.BAT"), c.batch);
    if (c.status == 0) {
      EXPECT_NE(access(dir_.path("velta.bat").c_str(), F_OK), 0)
          << "the variant is still there";
    }
  }
}

// No run of the program moves the cursor by one coordinate alone (each
// statement ends at the start of a line, or where its text ended), so the
// display's own service is driven here, in a child process on a real
// pseudo-terminal: a move is made wherever the cursor stands elsewhere,
// also where only the line or only the column changes, and none where it
// stands already.
TEST(PosixDisplayTest, AMoveOfOneCoordinateIsMadeAndNoneToWhereTheCursorIs) {
  test::Pty pty = test::OpenPty(80, 25);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int tty = open(pty.Name.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
    // The display is the terminal's only where standard output is too.
    if (dup2(tty, STDOUT_FILENO) < 0) _exit(126);
    InstallHostDos();
    Dos.SetCursor(3, 4);
    Dos.SetCursor(3, 9);  // the column alone
    Dos.SetCursor(7, 9);  // the line alone
    Dos.SetCursor(7, 9);  // where it stands
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string shown;
  EXPECT_TRUE(test::ReadPtyToEnd(
      pty, shown, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  test::ClosePty(pty);
  EXPECT_EQ(shown, node::TerminalAt(3, 4) + node::TerminalAt(3, 9) +
                       node::TerminalAt(7, 9));
}

}  // namespace
}  // namespace velta
