// Fault sweep on the real operating system: whole runs of the program on
// the POSIX services, in a real temporary directory, in which the Nth call
// through the table of system calls fails with an errno (once, or from then
// on), for every N until a run no longer reaches the fault, for each errno
// of the table below. Whatever fails, the status and the console are legal,
// every file is old or as far as its new content got (created empty only
// where the program creates files), no file gets a second case variant, no
// descriptor is left open, and an interrupted call changes nothing at all.
// The legal states come from the model the simulated sweep uses.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_dos.h"
#include "platform/posix/system_calls.h"
#include "runtime/channels.h"
#include "runtime/process.h"
#include "support/harness.h"
#include "support/node.h"
#include "support/posix_calls.h"
#include "support/scratch.h"
#include "text/text.h"
#include "velta/run.h"

namespace velta {
namespace {

// --- the injection, through every row of the table --------------------------------

struct Injection {
  long Target = 0;  // the call that fails first, 0 for none
  int Number = 0;   // its errno
  bool Persistent = false;
  long Calls = 0;  // calls counted so far
  int Fired = 0;
  bool Interrupted = false;  // the last call was interrupted
  const char* First = "";    // the name of the call that failed first
  // Out of descriptors at an open of one file: its Nth open (from 1) fails
  // with Number; where Persistent, so does every open after it.
  const char* OpenOf = nullptr;
  int NthOpen = 0;
  int OpensOf = 0;  // the file's opens counted so far
  bool OutOfDescriptors = false;
  // A file whose every removal is refused (EPERM), as another account's in
  // a sticky directory; not counted as a fault.
  const char* RemovalRefusedOf = nullptr;
};
Injection Now;

// Whether `path` names the file `name`: by its name in any case, whatever
// directory the path gives.
bool NamesFile(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  return EqualIgnoringCase(slash == nullptr ? path : slash + 1, name);
}

// Whether the open of `path` is to fail for OpenOf.
bool FailsForOpenOf(const char* path) {
  if (Now.OpenOf == nullptr) return false;
  if (Now.OutOfDescriptors) return true;
  if (!NamesFile(path, Now.OpenOf) || ++Now.OpensOf != Now.NthOpen) {
    return false;
  }
  Now.OutOfDescriptors = Now.Persistent;
  if (Now.Fired++ == 0) Now.First = "open";
  return true;
}

// Counts a call; true (with errno set) when it is to fail. Interrupted
// calls fail one at a time: the retry that follows an interruption passes.
bool Fires(const char* name) {
  ++Now.Calls;
  if (Now.Target == 0 || Now.Calls < Now.Target) return false;
  if (Now.Calls > Now.Target && !Now.Persistent) return false;
  if (Now.Number == EINTR && Now.Persistent) {
    Now.Interrupted = !Now.Interrupted;
    if (!Now.Interrupted) return false;
  }
  if (Now.Fired++ == 0) Now.First = name;
  errno = Now.Number;
  return true;
}

const posix::SystemCalls& Host = posix::kHostSystemCalls;

int Open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = test::OpenMode(flags, rest);
  va_end(rest);
  // The sweep runs without a terminal, whatever the test runs under.
  if (std::strcmp(path, "/dev/tty") == 0) {
    errno = ENXIO;
    return -1;
  }
  if (FailsForOpenOf(path)) {
    errno = Now.Number;
    return -1;
  }
  if (Fires("open")) return -1;
  return Host.Open(path, flags, mode);
}
// Linux lets go of the descriptor even when close reports a failure.
int Close(int fd) {
  const bool fails = Fires("close");
  const int saved = errno;
  const int result = Host.Close(fd);
  if (!fails) return result;
  errno = saved;
  return -1;
}
ssize_t Read(int fd, void* bytes, std::size_t count) {
  if (Fires("read")) return -1;
  return Host.Read(fd, bytes, count);
}
// The console's writes are not the node's: a refused one is lost by
// contract, and the console check could not tell it from a fault.
ssize_t Write(int fd, const void* bytes, std::size_t count) {
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO && Fires("write")) return -1;
  return Host.Write(fd, bytes, count);
}
off_t Lseek(int fd, off_t offset, int whence) noexcept {
  if (Fires("lseek")) return -1;
  return Host.Lseek(fd, offset, whence);
}
int Ftruncate(int fd, off_t length) noexcept {
  if (Fires("ftruncate")) return -1;
  return Host.Ftruncate(fd, length);
}
int Fstat(int fd, struct stat* info) noexcept {
  if (Fires("fstat")) return -1;
  return Host.Fstat(fd, info);
}
ssize_t Getdents64(int fd, void* block, std::size_t length) noexcept {
  if (Fires("getdents64")) return -1;
  return Host.Getdents64(fd, block, length);
}
int Flock(int fd, int operation) noexcept {
  if (Fires("flock")) return -1;
  return Host.Flock(fd, operation);
}
int Isatty(int fd) noexcept {
  if (Fires("isatty")) return 0;
  return Host.Isatty(fd);
}
int Tcgetattr(int fd, termios* modes) noexcept {
  if (Fires("tcgetattr")) return -1;
  return Host.Tcgetattr(fd, modes);
}
int Tcsetattr(int fd, int when, const termios* modes) noexcept {
  if (Fires("tcsetattr")) return -1;
  return Host.Tcsetattr(fd, when, modes);
}
int Tcflush(int fd, int queue) noexcept {
  if (Fires("tcflush")) return -1;
  return Host.Tcflush(fd, queue);
}
// The one request made is the window size.
int Ioctl(int fd, unsigned long request, ...) noexcept {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (Fires("ioctl")) return -1;
  return Host.Ioctl(fd, request, argument);
}
int Dup2(int from, int to) noexcept {
  if (Fires("dup2")) return -1;
  return Host.Dup2(from, to);
}
void Sync() noexcept {
  if (!Fires("sync")) Host.Sync();
}
int Sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept {
  if (Fires("sigprocmask")) return -1;
  return Host.Sigprocmask(how, set, old);
}
int Lstat(const char* path, struct stat* info) noexcept {
  if (Fires("lstat")) return -1;
  return Host.Lstat(path, info);
}
int Stat(const char* path, struct stat* info) noexcept {
  if (Fires("stat")) return -1;
  return Host.Stat(path, info);
}
int Unlink(const char* path) noexcept {
  if (Fires("unlink")) return -1;
  if (Now.RemovalRefusedOf != nullptr &&
      NamesFile(path, Now.RemovalRefusedOf)) {
    errno = EPERM;
    return -1;
  }
  return Host.Unlink(path);
}
int Faccessat(int dir, const char* path, int mode, int flags) noexcept {
  if (Fires("faccessat")) return -1;
  return Host.Faccessat(dir, path, mode, flags);
}
int Statx(int dir, const char* path, int flags, unsigned int mask,
          struct statx* info) noexcept {
  if (Fires("statx")) return -1;
  return Host.Statx(dir, path, flags, mask, info);
}
int ClockGettime(clockid_t clock, timespec* now) noexcept {
  if (Fires("clock_gettime")) return -1;
  return Host.ClockGettime(clock, now);
}
int Nanosleep(const timespec* pause, timespec* left) {
  if (Fires("nanosleep")) return -1;
  return Host.Nanosleep(pause, left);
}
// geteuid cannot fail; it is counted all the same.
uid_t Geteuid() noexcept {
  Fires("geteuid");
  return Host.Geteuid();
}

// A member of the table, its counting entry, and how to tell it is in force.
struct CountedCall {
  const char* name;
  void (*install)();
  bool (*installed)();
};
template <auto Member, auto Counting>
constexpr CountedCall Counted(const char* name) {
  return {name, [] { posix::Sys.*Member = Counting; },
          [] { return posix::Sys.*Member == Counting; }};
}
using Table = posix::SystemCalls;
const CountedCall kCountedCalls[] = {
    Counted<&Table::Open, Open>("open"),
    Counted<&Table::Close, Close>("close"),
    Counted<&Table::Read, Read>("read"),
    Counted<&Table::Write, Write>("write"),
    Counted<&Table::Lseek, Lseek>("lseek"),
    Counted<&Table::Ftruncate, Ftruncate>("ftruncate"),
    Counted<&Table::Fstat, Fstat>("fstat"),
    Counted<&Table::Getdents64, Getdents64>("getdents64"),
    Counted<&Table::Flock, Flock>("flock"),
    Counted<&Table::Isatty, Isatty>("isatty"),
    Counted<&Table::Tcgetattr, Tcgetattr>("tcgetattr"),
    Counted<&Table::Tcsetattr, Tcsetattr>("tcsetattr"),
    Counted<&Table::Tcflush, Tcflush>("tcflush"),
    Counted<&Table::Ioctl, Ioctl>("ioctl"),
    Counted<&Table::Dup2, Dup2>("dup2"),
    Counted<&Table::Sync, Sync>("sync"),
    Counted<&Table::Lstat, Lstat>("lstat"),
    Counted<&Table::Stat, Stat>("stat"),
    Counted<&Table::Unlink, Unlink>("unlink"),
    Counted<&Table::Geteuid, Geteuid>("geteuid"),
    Counted<&Table::Sigprocmask, Sigprocmask>("sigprocmask"),
    Counted<&Table::Faccessat, Faccessat>("faccessat"),
    Counted<&Table::Statx, Statx>("statx"),
    Counted<&Table::ClockGettime, ClockGettime>("clock_gettime"),
    Counted<&Table::Nanosleep, Nanosleep>("nanosleep"),
};
// Every member of the table is a function pointer, and each has its row.
static_assert(sizeof(posix::SystemCalls) ==
              std::size(kCountedCalls) * sizeof(void (*)()));

// Puts the counting entries in every member of the table.
void InstallCountingCalls() {
  for (const CountedCall& call : kCountedCalls) {
    call.install();
    ASSERT_TRUE(call.installed()) << call.name << " is not counted";
  }
}

// --- the nodes ---------------------------------------------------------------------

const char* const kNames[4] = {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET",
                               "VELTA.BAT"};

struct NodeCase {
  const char* Name;
  bool LowerCase;  // the four files have lower-case names on disk
  std::vector<std::string> Settings;
  std::optional<std::string> Batch;  // VELTA.BAT before the run
};
const NodeCase kNodes[] = {
    {"example node", false, node::kExampleSettings, std::nullopt},
    {"lower-case names", true, node::kExampleSettings, node::kOldBatch},
    {"longer old VELTA.BAT", false, node::kExampleSettings,
     node::kLongOldBatch},
    // 300-byte lines: the batch file takes several 512-byte write-outs.
    {"long settings lines", false, node::LongSettings(), node::kLongOldBatch},
};

node::Node Before(const NodeCase& node) {
  return node::Node{node::ExampleDoor(), node::kExtension,
                    node::SettingsFile(node.Settings), node.Batch};
}

std::string DiskName(const char* name, bool lowerCase) {
  std::string disk = name;
  if (lowerCase) {
    for (char& c : disk) c = static_cast<char>(std::tolower(c));
  }
  return disk;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

int OpenDescriptors() {
  return static_cast<int>(Entries("/proc/self/fd").size());
}

// --- one run -------------------------------------------------------------------------

// Every entry is one of the four files; none has a second case variant; a
// file there before keeps its name, a new one has the upper-case name and
// is one the program creates.
std::string CheckNames(const std::vector<std::string>& names,
                       const node::Node& before, bool lowerCase) {
  std::string wrong;
  for (const std::string& name : names) {
    bool known = false;
    for (const char* file : kNames)
      known = known || EqualIgnoringCase(name, file);
    if (!known) wrong += "stray entry " + name + "; ";
  }
  const std::optional<std::string> was[4] = {before.Door, before.Dat,
                                             before.Settings, before.Batch};
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> variants;
    for (const std::string& name : names) {
      if (EqualIgnoringCase(name, kNames[i])) variants.push_back(name);
    }
    if (variants.size() > 1)
      wrong += std::string("two variants of ") + kNames[i] + "; ";
    if (variants.size() != 1) continue;
    const std::string expected =
        was[i] ? DiskName(kNames[i], lowerCase) : kNames[i];
    if (variants[0] != expected)
      wrong += variants[0] + " in place of " + expected + "; ";
    if (!was[i] && i == 2) wrong += "VELTA.SET was created; ";
  }
  return wrong;
}

class PosixSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    root_ = dir_.root();
    node_ = dir_.node();
    ASSERT_EQ(chmod(node_.c_str(), 0700), 0);
    ASSERT_EQ(chdir(node_.c_str()), 0);
    for (int fd = 0; fd <= 2; ++fd) saved_[fd] = dup(fd);
  }
  void TearDown() override {
    posix::Sys = posix::kHostSystemCalls;
    for (int fd = 0; fd <= 2; ++fd) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
    ASSERT_EQ(chdir(previous_.c_str()), 0);
  }

  // The node's files as they were before the run, under their disk names.
  void PutNode(const node::Node& before, bool lowerCase) {
    for (const std::string& name : Entries(node_))
      unlink((node_ + "/" + name).c_str());
    const std::optional<std::string> files[4] = {before.Door, before.Dat,
                                                 before.Settings, before.Batch};
    for (int i = 0; i < 4; ++i) {
      if (!files[i]) continue;
      std::ofstream(node_ + "/" + DiskName(kNames[i], lowerCase),
                    std::ios::binary)
          << *files[i];
    }
  }

  // The whole program, start-up and run, on the POSIX services, with
  // standard output and error in files beside the node and standard input
  // empty.
  node::RunResult Run(const node::Node& before, bool lowerCase,
                      const Injection& fault) {
    PutNode(before, lowerCase);
    const std::string consolePath = root_ + "/console";
    const std::string diagnosticPath = root_ + "/diagnostic";
    const int out =
        open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        open(diagnosticPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    dup2(in, STDIN_FILENO);
    close(out);
    close(err);
    close(in);
    const int open = OpenDescriptors();

    ForgetChannels();
    ResetFailureState();
    ClearProgramVariables();
    Strings = StringSpace{};
    InstallCountingCalls();
    Now = fault;
    InstallPosixDos();
    // The only entry of the POSIX table a test may change: the end of the
    // process, so that the test process goes on.
    Dos.Exit = [](uint8_t status) { throw sim::ProcessEnded{status}; };
    node::RunResult result;
    result.Exited = true;
    result.ExitCode = test::Ends([] {
      StartUp(RegisterRunEndHooks);
      ConversionRun();
    });
    result.Fired = Now.Fired;
    result.First = Now.First;
    Now = Injection{};
    posix::Sys = posix::kHostSystemCalls;
    Dos.UnlockRun();
    result.Leaked = OpenDescriptors() - open;
    dup2(saved_[0], STDIN_FILENO);
    dup2(saved_[1], STDOUT_FILENO);
    dup2(saved_[2], STDERR_FILENO);

    result.Out = test::ReadWholeFile(consolePath);
    result.Err = test::ReadWholeFile(diagnosticPath);
    result.Names = Entries(node_);
    std::optional<std::string>* files[4] = {
        &result.After.Door, &result.After.Dat, &result.After.Settings,
        &result.After.Batch};
    for (int i = 0; i < 4; ++i) {
      for (const std::string& name : result.Names) {
        if (EqualIgnoringCase(name, kNames[i]))
          *files[i] = test::ReadWholeFile(node_ + "/" + name);
      }
    }
    return result;
  }

  test::TempDir dir_;  // removed after TearDown has left it
  std::string previous_;
  std::string root_;
  std::string node_;
  int saved_[3] = {-1, -1, -1};
};

struct ErrnoCase {
  const char* Name;
  int Number;
};
const ErrnoCase kErrnos[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},   {"EACCES", EACCES}, {"EROFS", EROFS},
    {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}, {"EINTR", EINTR},
    {"EAGAIN", EAGAIN}, {"EBADF", EBADF},
};

constexpr long kMaxCalls = 400;  // far more calls than any run makes

TEST_F(PosixSweepTest, EveryFailingSystemCallLeavesALegalNode) {
  for (const NodeCase& node : kNodes) {
    const node::Node before = Before(node);
    const node::Outcome model = node::CleanRun(before);
    const node::RunResult clean = Run(before, node.LowerCase, Injection{});
    ASSERT_EQ(clean.Out, model.Console) << node.Name;
    ASSERT_EQ(node::CheckFiles(before, clean.After), "") << node.Name;
    ASSERT_EQ(clean.After.Door, model.After.Door) << node.Name;
    ASSERT_EQ(clean.After.Batch, model.After.Batch) << node.Name;
    for (const ErrnoCase& e : kErrnos) {
      for (const bool persistent : {false, true}) {
        long n = 1;
        for (; n <= kMaxCalls; ++n) {
          Injection fault;
          fault.Target = n;
          fault.Number = e.Number;
          fault.Persistent = persistent;
          const node::RunResult run = Run(before, node.LowerCase, fault);
          const std::string where = std::string(node.Name) + ", " + e.Name +
                                    (persistent ? " from" : " at") + " call " +
                                    std::to_string(n) + " (" + run.First + ")";
          // The exit status is the code the console shows.
          EXPECT_EQ(run.ExitCode, node::StatusOf(run.Out)) << where;
          EXPECT_EQ(node::CheckConsole(run.Out), "") << where;
          EXPECT_EQ(node::CheckDiagnostic(run.ExitCode, run.Err), "") << where;
          EXPECT_EQ(node::CheckFiles(before, run.After), "") << where;
          EXPECT_EQ(CheckNames(run.Names, before, node.LowerCase), "") << where;
          EXPECT_EQ(run.Leaked, 0) << where << ": descriptors left open";
          if (e.Number == EINTR || run.Fired == 0) {
            EXPECT_EQ(run.ExitCode, clean.ExitCode) << where;
            EXPECT_EQ(run.Out, clean.Out) << where;
            EXPECT_EQ(run.Names, clean.Names) << where;
            EXPECT_EQ(run.After.Door, clean.After.Door) << where;
            EXPECT_EQ(run.After.Dat, clean.After.Dat) << where;
            EXPECT_EQ(run.After.Batch, clean.After.Batch) << where;
          }
          if (run.Fired == 0) break;  // the fault lay past the last call
        }
        EXPECT_GT(n, 10) << node.Name << ", " << e.Name << ": too few calls";
        EXPECT_LE(n, kMaxCalls)
            << node.Name << ", " << e.Name << ": never ended";
      }
    }
  }
}

// The faults found by hand, each with its one outcome.
TEST_F(PosixSweepTest, KnownFaultsFailCleanly) {
  struct Case {
    const char* Name;
    const char* Call;  // the call that fails at its first use
    int Number;
    bool Persistent;  // and from then on
    bool LowerCase;
    std::string Console;
    std::string Diagnostic;  // with the host's reason
    bool OldBatch;           // the node has an old VELTA.BAT
    std::size_t LongerDoor;  // bytes added to the old door file
  };
  const Case cases[] = {
      // A directory that may be searched but not read: the lower-case files
      // are there, the listing cannot show them. The old batch file is
      // emptied first, and that is where the listing fails.
      {"unreadable directory", "getdents64", EACCES, true, true,
       "Error  75 \r\n",
       "velta: Error 75 (Path/File access error): VELTA.BAT: Permission "
       "denied; VELTA.BAT could be neither emptied nor removed: Permission "
       "denied\n",
       true, 0},
      // The old batch file is emptied before anything else: where the cut
      // is refused, the file is removed and a new one made in its place,
      // and the run goes on.
      {"full disk refuses the emptying", "ftruncate", ENOSPC, false, false,
       node::kFourLines, "", true, 0},
      // Refused from then on, the removal included: the run fails there
      // with the door file untouched. The code is the cut's own refusal,
      // Disk full, as for the door file.
      {"quota refuses the emptying and the removal", "ftruncate", EDQUOT, true,
       false, "Error  61 \r\n",
       "velta: Error 61 (Disk full): VELTA.BAT: Disk quota exceeded; "
       "VELTA.BAT could be neither emptied nor removed: Disk quota exceeded\n",
       true, 0},
      // A door file longer than the new layout is cut at its close, after
      // the new bytes: a refused cut leaves them over the old ones.
      {"full disk refuses the door file's cut", "ftruncate", ENOSPC, false,
       false, node::kLine1 + node::kLine2 + node::kLine3 + "Error  61 \r\n",
       "velta: Error 61 (Disk full): PCBOARD.SYS: No space left on device\n",
       false, 100},
      // EPERM is errno 1, the first with a text of its own.
      {"the cut not permitted", "ftruncate", EPERM, false, false,
       node::kLine1 + node::kLine2 + node::kLine3 + "Error  75 \r\n",
       "velta: Error 75 (Path/File access error): PCBOARD.SYS: Operation not "
       "permitted\n",
       false, 100},
      // No errno is no reason, not the C library's text for 0.
      {"the cut refused without an errno", "ftruncate", 0, false, false,
       node::kLine1 + node::kLine2 + node::kLine3 + "Error  75 \r\n",
       "velta: Error 75 (Path/File access error): PCBOARD.SYS\n", false, 100},
  };
  for (const Case& c : cases) {
    node::Node before = Before(kNodes[2]);  // a longer old VELTA.BAT
    if (!c.OldBatch) before.Batch.reset();
    *before.Door += std::string(c.LongerDoor, 'z');
    // Count the calls of a clean run up to the first one of that name.
    long target = 0;
    for (long n = 1; n <= kMaxCalls && target == 0; ++n) {
      Injection probe;
      probe.Target = n;
      probe.Number = c.Number;
      probe.Persistent = true;
      const node::RunResult run = Run(before, c.LowerCase, probe);
      if (run.Fired > 0 && std::string(run.First) == c.Call) target = n;
    }
    ASSERT_GT(target, 0) << c.Name;
    Injection fault;
    fault.Target = target;
    fault.Number = c.Number;
    fault.Persistent = c.Persistent;
    const node::RunResult run = Run(before, c.LowerCase, fault);
    EXPECT_EQ(run.Out, c.Console) << c.Name;
    EXPECT_EQ(run.Err, c.Diagnostic) << c.Name;
    const node::Outcome clean = node::CleanRun(before);
    const std::string newDoor = clean.After.Door.value_or("");
    if (run.Out == clean.Console) {
      EXPECT_EQ(run.After.Door, clean.After.Door) << c.Name;
      EXPECT_EQ(run.After.Batch, clean.After.Batch) << c.Name;
    } else {
      EXPECT_EQ(run.After.Door,
                c.LongerDoor == 0
                    ? *before.Door
                    : newDoor + before.Door->substr(newDoor.size()))
          << c.Name;
      // Old, or emptied as a failed run leaves a stale batch file.
      EXPECT_TRUE(run.After.Batch == before.Batch ||
                  run.After.Batch == std::string())
          << c.Name;
    }
    EXPECT_EQ(run.ExitCode, node::StatusOf(run.Out)) << c.Name;
    EXPECT_EQ(CheckNames(run.Names, before, c.LowerCase), "") << c.Name;
    EXPECT_EQ(run.Names.size(), c.OldBatch ? 4u : 3u)
        << c.Name << ": no file created";
  }
}

// No descriptor free at each open of the run: the first emptying of
// VELTA.BAT and its open in the batch phase give the output open's 67, the
// binary opens of the door and extension files 75, the settings file's
// input open 53, and the lock's open of the node directory 75, with no
// file touched. Once only, the end of the failed run empties VELTA.BAT;
// from then on it is removed (a removal and the listing before it need no
// descriptor of their own) and not made anew. Where its removal is refused
// as well, the old file stays, and the diagnostic line says that no
// descriptor was free to empty it.
TEST_F(PosixSweepTest, NoFreeDescriptorAtEachOpen) {
  struct Case {
    const char* Name;
    const char* File;
    int NthOpen;
    bool Persistent;
    std::string Console;
    std::string Diagnostic;
    std::optional<std::string> Batch;  // VELTA.BAT after the run
    bool DoorRewritten;
    bool RemovalRefused = false;  // every removal of VELTA.BAT
  };
  const std::string tooMany = "velta: Error 67 (Too many files): VELTA.BAT: ";
  for (const ErrnoCase& e : {ErrnoCase{"EMFILE", EMFILE}, {"ENFILE", ENFILE}}) {
    const std::string reason = std::strerror(e.Number);
    const Case cases[] = {
        {"the first emptying", "VELTA.BAT", 1, false,
         node::ErrorLine(ErrorCode::TooManyFiles), tooMany + reason + "\n", "",
         false},
        {"the first emptying and from then on", "VELTA.BAT", 1, true,
         node::ErrorLine(ErrorCode::TooManyFiles), tooMany + reason + "\n",
         std::nullopt, false},
        {"the first emptying and from then on, no removal", "VELTA.BAT", 1,
         true, node::ErrorLine(ErrorCode::TooManyFiles),
         tooMany + reason +
             "; no file descriptor was free to empty VELTA.BAT\n",
         node::kOldBatch, false, true},
        {"the batch phase's open", "VELTA.BAT", 2, false,
         node::kFourLines + node::ErrorLine(ErrorCode::TooManyFiles),
         tooMany + reason + "\n", "", true},
        {"the door file's open", "PCBOARD.SYS", 1, false,
         node::kLine1 + node::ErrorLine(ErrorCode::PathFileAccessError),
         "velta: Error 75 (Path/File access error): PCBOARD.SYS: " + reason +
             "\n",
         "", false},
        {"the extension file's open", "VELTA.DAT", 1, false,
         node::kLine1 + node::kLine2 +
             node::ErrorLine(ErrorCode::PathFileAccessError),
         "velta: Error 75 (Path/File access error): VELTA.DAT: " + reason +
             "\n",
         "", false},
        // The lock's open of the node directory: no file is touched.
        {"the lock's open", ".", 1, false,
         node::ErrorLine(ErrorCode::PathFileAccessError),
         "velta: Error 75 (Path/File access error): the working directory "
         "cannot be locked\n",
         node::kOldBatch, false},
        {"the settings file's open", "VELTA.SET", 1, false,
         node::kFourLines + node::ErrorLine(ErrorCode::FileNotFound),
         "velta: Error 53 (File not found): VELTA.SET: " + reason + "\n", "",
         true},
    };
    for (const Case& c : cases) {
      const std::string name = std::string(c.Name) + ", " + e.Name;
      node::Node before = Before(kNodes[1]);  // an old VELTA.BAT
      Injection fault;
      fault.Number = e.Number;
      fault.Persistent = c.Persistent;
      fault.OpenOf = c.File;
      fault.NthOpen = c.NthOpen;
      if (c.RemovalRefused) fault.RemovalRefusedOf = "VELTA.BAT";
      const node::RunResult run = Run(before, false, fault);
      EXPECT_EQ(run.Fired, 1) << name;
      EXPECT_EQ(run.Out, c.Console) << name;
      EXPECT_EQ(run.Err, c.Diagnostic) << name;
      EXPECT_EQ(run.ExitCode, node::StatusOf(run.Out)) << name;
      EXPECT_EQ(run.After.Batch, c.Batch) << name;
      EXPECT_EQ(run.After.Door, c.DoorRewritten
                                    ? node::CleanRun(before).After.Door
                                    : before.Door)
          << name;
      EXPECT_EQ(run.Leaked, 0) << name << ": descriptors left open";
    }
  }
}

}  // namespace
}  // namespace velta
