// Helpers shared by the end-to-end tests.
#include "e2e/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#ifndef VELTA_E2E_WINDOWS
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/pty.h"

#ifndef VELTA_BINARY
#error "VELTA_BINARY must name the built velta"
#endif

namespace velta::e2e {

namespace {

// An empty TMPDIR counts as unset; taken as it stands, it would put the scratch files in the root
// folder.
std::string TempParent() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The message is built from errno, so this must follow the failed call directly, with no other
// system call between them that could change it.
[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads the descriptor to its end into bytes and closes it; whether every
// read succeeded (bytes holds what was read before one failed).
bool ReadAll(int fd, std::string& bytes) {
  // The loop ends with got at 0 at the end of the data and at -1 on an error, which is what the
  // return value tells apart. A read interrupted by a signal counts as failed too.
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return got == 0;
}

// A new empty file made by mkstemp; its name.
std::string ScratchFile(const char* stem) {
  // mkstemp overwrites the six X's in the string's own buffer, so name holds the real path
  // afterwards. The file stays on disk until the caller unlinks it.
  std::string name = TempParent() + "/" + stem + "-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) Die("mkstemp " + name);
  close(fd);
  return name;
}

}  // namespace

// --- no process left behind -----------------------------------------------------

#ifndef VELTA_E2E_WINDOWS  // Wine's server outlives each run by design
namespace {

// What a failure message needs to name a process: Uid is the first number of the Uid line in
// /proc, or "?" where that could not be read, and Command is its argument list joined by blanks.
struct Leftover {
  pid_t Pid;
  std::string Uid;
  std::string Command;
};

// A file of /proc, or "" where it cannot be read whole: its process may
// end while it is read (the read then fails with ESRCH), which a stream
// would throw for.
std::string ProcFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A partial read is dropped, so a caller gets either the whole file or nothing to parse.
  if (fd < 0 || !ReadAll(fd, bytes)) bytes.clear();
  return bytes;
}

// The processes that are still running and whose parent is this one: with
// this process their subreaper, every descendant whose own parent ended.
std::vector<Leftover> RunningChildren() {
  std::vector<Leftover> found;
  DIR* proc = opendir("/proc");
  // Without a readable /proc the list is empty, which the callers take as nothing left running.
  if (proc == nullptr) return found;
  const std::string self = std::to_string(getpid());
  while (const dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only the folders whose names are all digits are processes; /proc holds other entries as
    // well.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ProcFile("/proc/" + pid + "/stat");
    // The second field is the command name in parentheses, and that name may itself hold blanks
    // and ')'. Searching from the end skips it: "12 (a) b) S 1" leaves " S 1", so state is "S" and
    // parent is "1".
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 1));
    std::string state;
    std::string parent;
    fields >> state >> parent;
    // A zombie ("Z") or dead ("X") process has already ended and only waits to be reaped, so it is
    // not a leftover.
    if (parent != self || state == "Z" || state == "X") continue;
    Leftover leftover{static_cast<pid_t>(std::stol(pid)), "?", ""};
    std::istringstream status(ProcFile("/proc/" + pid + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) {
        std::istringstream(line.substr(4)) >> leftover.Uid;
      }
    }
    // The arguments in cmdline are each ended by a NUL byte, shown here as a blank.
    for (const char c : ProcFile("/proc/" + pid + "/cmdline")) {
      leftover.Command += c == '\0' ? ' ' : c;
    }
    found.push_back(leftover);
  }
  closedir(proc);
  return found;
}

// Every process a test starts ends with the test, whatever account it runs
// as: the test program is the subreaper of its descendants, and fails when
// one is still running at its end (after a moment for those already told to
// end). Those left are killed, and every child is reaped.
class NoProcessLeftBehind : public ::testing::Environment {
 public:
  void SetUp() override {
    // As subreaper, this process becomes the parent of orphaned descendants in place of init. If
    // the call fails, such orphans could not be found by their parent, so TearDown then checks
    // nothing.
    watching_ = prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) == 0;
  }
  void TearDown() override {
    if (!watching_) return;
    std::vector<Leftover> left = RunningChildren();
    // Up to 200 waits of 10 ms give processes that are already ending about two seconds before
    // they count as left behind.
    for (int i = 0; i < 200 && !left.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = RunningChildren();
    }
    // Those left, and the descendants each leaves in turn, until none runs.
    std::vector<pid_t> reported;
    // Killing a process hands its own children to this one, so the next scan can find new pids.
    // The limit of 100 rounds keeps a process that will not go away from hanging the test program.
    for (int round = 0; round < 100 && !left.empty(); ++round) {
      for (const Leftover& leftover : left) {
        // A process may still show up in a later round after its SIGKILL; it is killed again but
        // reported once.
        if (std::find(reported.begin(), reported.end(), leftover.Pid) ==
            reported.end()) {
          ADD_FAILURE() << "process " << leftover.Pid << " of uid "
                        << leftover.Uid
                        << " is left running: " << leftover.Command;
          reported.push_back(leftover.Pid);
        }
        kill(leftover.Pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Reaping between rounds clears the zombies just made. WNOHANG returns 0 while children
      // still run, so this never blocks.
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      left = RunningChildren();
    }
    // The loop above does not run at all when nothing was left, so children that ended by
    // themselves are reaped here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

 private:
  bool watching_ = false;
};

::testing::Environment* const kNoProcessLeftBehind =
    ::testing::AddGlobalTestEnvironment(new NoProcessLeftBehind);

}  // namespace
#endif

// --- running the binary -------------------------------------------------------

namespace {

// Whether the terminal reads key by key without echo, as velta's key wait.
bool WaitsForAKey(int tty) {
  // A descriptor whose modes cannot be read counts as not waiting. ICANON off means input arrives
  // without a line end, ECHO off that it is not shown; both must be off.
  termios modes{};
  return tcgetattr(tty, &modes) == 0 && (modes.c_lflag & ICANON) == 0 &&
         (modes.c_lflag & ECHO) == 0;
}

// Reads what the terminal shows until the child has ended, typing the key
// (or sending the signal) when it waits for one; then whatever is still on
// its way.
void WatchPty(pid_t pid, const test::Pty& pty, const RunOptions& options,
              std::chrono::steady_clock::time_point deadline,
              node::RunResult& result, int& status) {
  char buffer[4096];
  for (;;) {
    // The child is polled rather than waited for, because between polls its output must be read,
    // its key typed and the deadline watched.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Die("waitpid");
    if (std::chrono::steady_clock::now() > deadline) {
      result.TimedOut = true;
      // After the kill a blocking waitpid is in order: it reaps the child and sets status, from
      // which the caller then reports signal 9.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    // The key or signal goes out once, and not before the terminal is in key mode, so the child
    // gets it during its wait and not during startup. With both options set, the signal wins and
    // the key is not typed. KeyTyped is set for a signal too.
    if (!result.KeyTyped && (!options.Key.empty() || options.Signal != 0) &&
        WaitsForAKey(pty.Tty)) {
      if (options.Signal != 0) {
        kill(pid, options.Signal);
      } else if (write(pty.Master, options.Key.data(), options.Key.size()) !=
                 static_cast<ssize_t>(options.Key.size())) {
        Die("typing the key");
      }
      result.KeyTyped = true;
    }
    // Reading on every pass keeps the child from blocking on a terminal whose buffer is full.
    test::ReadPty(pty, result.Out, 10);
  }
  // The child may have written just before it ended, so its last output is collected after the
  // loop.
  if (!test::ReadPtyToEnd(pty, result.Out, deadline)) {
    ADD_FAILURE() << "the terminal's output did not come to its end";
  }

  termios modes{};
  // This process has the terminal open as well, so the modes the child left can still be read.
  // That must come before the lines below change them for their own reading.
  if (tcgetattr(pty.Tty, &modes) != 0) Die("tcgetattr");
  result.LineModesBack =
      (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
  // What was typed and not read, line or not, without waiting for more.
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // With both VMIN and VTIME at 0, read returns at once with what is there, or with 0 when there
  // is nothing, which ends the loop below.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  // TCSANOW changes the modes without discarding pending input; a flushing change would throw away
  // the very bytes to be counted as unread.
  if (tcsetattr(pty.Tty, TCSANOW, &modes) != 0) Die("tcsetattr");
  for (ssize_t got = 0; (got = read(pty.Tty, buffer, sizeof buffer)) > 0;) {
    result.UnreadInput.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// Runs one command in cwd and collects its output, error text and end. The command line is Prefix,
// then Program or else the built binary (behind its runner, if one is set), then Args: with
// kNobody as Prefix and "--version" as Args it is setpriv with its options, the binary, --version.
// Trouble in setting up the run throws, while failures in the child come back as exit code 126 or
// 127.
node::RunResult RunVelta(const std::string& cwd, const RunOptions& options) {
  std::vector<std::string> argv = options.Prefix;
  if (!options.Program.empty()) {
    argv.insert(argv.end(), options.Program.begin(), options.Program.end());
  } else {
#ifdef VELTA_RUNNER
    argv.emplace_back(VELTA_RUNNER);  // what runs the binary, e.g. Wine
#endif
    argv.emplace_back(VELTA_BINARY);
  }
  argv.insert(argv.end(), options.Args.begin(), options.Args.end());
  // These pointers lead into the strings of argv, which must not change from here to the exec. The
  // array is built before the fork because the child must not allocate memory.
  std::vector<char*> cargv;
  cargv.reserve(argv.size());
  for (std::string& arg : argv) cargv.push_back(arg.data());
  cargv.push_back(nullptr);

  // Standard error goes to a file, so it can never fill up and block the child while only standard
  // output is being read.
  const std::string errPath = ScratchFile("velta-e2e-stderr");
  // An empty outPath marks a run without an output file; the end of the function goes by that.
  const std::string outPath =
      options.Stdout == StdoutTo::File ? ScratchFile("velta-e2e-stdout") : "";
  int pipeFds[2] = {-1, -1};
  // Close-on-exec drops both original pipe ends in the started program. Only the copy dup2 makes
  // as descriptor 1 survives, since dup2 does not carry the flag over, so the pipe ends when the
  // last holder of that copy is gone.
  if (options.Stdout == StdoutTo::Pipe && pipe2(pipeFds, O_CLOEXEC) != 0) {
    Die("pipe2");
  }
  test::Pty pty;
  if (options.Stdout == StdoutTo::Terminal) {
    pty = test::OpenPty(options.Window.Columns, options.Window.Lines);
  }
  // Room for the inherited descriptors, where the soft limit is lower.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) Die("getrlimit");
  // For 1000 inherited descriptors this asks for 1064. A soft limit of 1024 is then raised to
  // 1064, or to the hard limit if that is lower. The value is worked out here but set in the child
  // alone, so the test program keeps its own limit.
  const rlim_t wanted = static_cast<rlim_t>(options.InheritedDescriptors) + 64;
  if (files.rlim_cur < wanted)
    files.rlim_cur = std::min(wanted, files.rlim_max);

  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    // The child: only async-signal-safe calls from here on.
    setsid();  // no controlling terminal: the display stays untouched
    // The child gets a fixed umask, so the modes of files it creates do not depend on the account
    // that runs the tests.
    umask(options.Umask);
    // Exit code 126 marks a failed step of the preparation and 127 a failed exec, as shells use
    // them.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = -1;
    int out = -1;
    if (options.Stdout == StdoutTo::Terminal) {
      // The session's controlling terminal, as the display and keyboard.
      in = out = open(pty.Name.c_str(), O_RDWR);
      // A terminal can only be made the controlling one by a session leader that has none yet,
      // which is why setsid comes first.
      if (in < 0 || ioctl(in, TIOCSCTTY, 0) != 0) _exit(126);
    } else {
      in = open("/dev/null", O_RDONLY);
      out = options.Stdout == StdoutTo::Pipe
                ? pipeFds[1]
                : open(outPath.c_str(), O_WRONLY | O_TRUNC);
    }
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
    // The raised limit must be in force before the loop below, since dup2 refuses a target number
    // at or above the soft limit.
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
    // Fills the numbers from 3 up with /dev/null, without close-on-exec, so that the program
    // inherits them: a count of 2 gives 3 and 4. Whatever held those numbers is replaced, so this
    // must come after 0, 1 and 2 are set up.
    if (options.InheritedDescriptors > 0) {
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0) _exit(126);
      for (int fd = 3; fd < 3 + options.InheritedDescriptors; ++fd) {
        // When /dev/null itself was opened at a number within the range it is already in place,
        // and is left alone.
        if (fd != null && dup2(null, fd) < 0) _exit(126);
      }
      // Opened above the range, it would be one inherited descriptor too many.
      if (null >= 3 + options.InheritedDescriptors) close(null);
    }
    // execvp returns only when it fails. It searches PATH for names without a slash, such as
    // setpriv or env.
    execvp(cargv[0], cargv.data());
    _exit(127);
  }

  node::RunResult result;
  // One deadline covers both reading the output and waiting for the end; neither stage starts a
  // new count.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.TimeoutSeconds);
  int status = 0;
  if (options.Stdout == StdoutTo::Terminal) {
    WatchPty(pid, pty, options, deadline, result, status);
    test::ClosePty(pty);
  } else {
    if (options.Stdout == StdoutTo::Pipe) {
      // While this process held the write end, the read below would never see the end of the pipe.
      close(pipeFds[1]);
      char buffer[65536];
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
          // Reading stops here and the output so far is kept; the wait loop below reaps the killed
          // child.
          result.TimedOut = true;
          kill(pid, SIGKILL);
          break;
        }
        pollfd watch{pipeFds[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // Nothing arrived in the time left, or poll failed; the top of the loop decides by the
        // deadline whether to go on.
        if (ready <= 0) continue;
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every writer is gone
        result.Out.append(buffer, static_cast<std::size_t>(got));
      }
      close(pipeFds[0]);
    }
    // A child may close its output long before it ends, so the deadline is watched here as well.
    // Once TimedOut is set the kill is not repeated, and the loop just waits for the child to go.
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) Die("waitpid");
      if (std::chrono::steady_clock::now() > deadline && !result.TimedOut) {
        result.TimedOut = true;
        kill(pid, SIGKILL);
      }
      usleep(2000);
    }
  }
  // Exactly one of the two ways to end is filled in: a child killed at the deadline gives Exited
  // false, ExitCode -1 and Signal 9, and one that exits with 5 gives ExitCode 5 and Signal 0.
  result.Exited = WIFEXITED(status);
  result.ExitCode = result.Exited ? WEXITSTATUS(status) : -1;
  result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (!outPath.empty()) {
    result.Out = test::ReadWholeFile(outPath);
    unlink(outPath.c_str());
  }
  result.Err = test::ReadWholeFile(errPath);
  unlink(errPath.c_str());
#ifdef VELTA_E2E_WINDOWS
  // Windows ends the diagnostic line with CR LF; the tables expect LF.
  for (std::size_t at = 0;
       (at = result.Err.find("\r\n", at)) != std::string::npos;) {
    // Only the CR is removed. The search goes on from the LF now at this place, so every pair is
    // found in one pass.
    result.Err.erase(at, 1);
  }
#endif
  return result;
}

// --- files ----------------------------------------------------------------------

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes as given, so line ends in the test data are not translated.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // The content goes first: a mode without write permission, such as 0400, would otherwise keep
  // the file from being written. Setting the mode by chmod also leaves the umask out of it.
  WriteFile(path, bytes);
  ChangeMode(path, mode);
}

std::string ReadFile(const std::string& path) {
  // A missing file, a folder or a symbolic link is a test failure but not an exception: the caller
  // goes on with an empty string.
  if (!IsRegularFile(path)) {
    ADD_FAILURE() << "no regular file " << path;
    return {};
  }
  return test::ReadWholeFile(path);
}

bool Exists(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself, so a link that leads nowhere still exists.
  return lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return 0;
  }
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100644
  // becomes 0644.
  return info.st_mode & 07777;
}

void MakeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) Die("mkdir " + path);
  // mkdir takes the umask off the mode, so 0777 under umask 022 would make 0755; the second call
  // sets the mode asked for.
  ChangeMode(path, mode);
}

void ChangeMode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) Die("chmod " + path);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) Die("opendir " + path);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives names in no set order; sorting makes lists comparable between folders and runs.
  std::sort(names.begin(), names.end());
  return names;
}

// --- inputs -----------------------------------------------------------------------

void PutExampleInputs(const std::string& dir) {
  WriteFile(dir + "/PCBOARD.SYS", node::ExampleDoor());
  WriteFile(dir + "/VELTA.DAT", node::kExtension);
  WriteFile(dir + "/VELTA.SET", node::SettingsFile(node::kExampleSettings));
}

// Runs velta with one settings line replaced and checks the whole result. An empty diagnostic
// stands for a run that must succeed and write the expected batch file; any other text must be the
// exact error output of a run that is refused and leaves VELTA.BAT empty. The checks do not stop
// the test, and the batch file's content is returned for further ones.
std::string ExpectBatchLineRun(const std::string& dir, const std::string& name,
                               std::size_t entry, const std::string& line,
                               const std::string& diagnostic) {
  const std::vector<std::string> settings =
      node::SettingsWithEntry(entry, line);
  WriteFile(dir + "/PCBOARD.SYS", node::ExampleDoor());
  WriteFile(dir + "/VELTA.DAT", node::kExtension);
  WriteFile(dir + "/VELTA.SET", node::SettingsFile(settings));
  // A batch file is already there, so the checks below show what the run does to an existing one.
  WriteFile(dir + "/VELTA.BAT", node::kOldBatch);
  const node::RunResult run = RunVelta(dir);
  EXPECT_EQ(run.Err, diagnostic) << name;
  std::string batch = ReadFile(dir + "/VELTA.BAT");
  if (!diagnostic.empty()) {
    EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::IllegalFunctionCall)) << name;
    EXPECT_EQ(run.Out, node::kFourLines +
                           node::ErrorLine(ErrorCode::IllegalFunctionCall))
        << name;
    EXPECT_EQ(batch, "") << name;
    return batch;
  }
  EXPECT_EQ(run.ExitCode, 0) << name;
  EXPECT_EQ(batch, node::NewBatchFile(node::ExampleDoor(),
                                      node::SettingsFile(settings))
                       .Content)
      << name;
  return batch;
}

namespace {

// A count as the diagnostics write it, with a comma between thousands.
std::string Grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so the places still to come do not shift: 1234567 becomes 1234,567 and
  // then 1,234,567. With three digits or fewer the loop does not run.
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, ",");
  }
  return digits;
}

}  // namespace

// Builds settings lines that land exactly on the limit or just past it. The limit must be at least
// 52, or the unsigned subtractions below would wrap to huge lengths, and line8 must be long enough
// that 40 more bytes pass the limit, since that case expects a refusal.
std::vector<BatchLineCase> BatchLineCases(std::size_t limit,
                                          const std::string& longer,
                                          std::size_t line8) {
  // "SET " leads a SET line. Settings line 8 leads the caller line, 40
  // bytes longer for the example caller (with the example's line 7), and
  // "@ECHO " leads the line 8 of a clean run; line 7 ends the caller line,
  // 53 bytes longer with the example's line 8.
  constexpr std::size_t kSet = 4;
  constexpr std::size_t kAfterLine8 = 40;
  constexpr std::size_t kEcho = 6;
  constexpr std::size_t kAroundLine7 = 53;
  const std::string refused = "velta: Error 5 (Illegal function call): ";
  const auto makes = [&](std::size_t entry, std::size_t bytes) {
    return refused + "VELTA.SET line " + std::to_string(entry) +
           " makes a batch line of " + Grouped(bytes) + " bytes" + longer;
  };
  return {
      {"a SET line of " + Grouped(limit) + " bytes", 1,
       std::string(limit - kSet, 's'), ""},
      {"a SET line of " + Grouped(limit + 1) + " bytes", 1,
       std::string(limit + 1 - kSet, 's'), makes(1, limit + 1)},
      {"a caller line of " + Grouped(limit) + " bytes", 8,
       "@ECHO " + std::string(limit - kAfterLine8 - kEcho, 'x'), ""},
      {"line 8 of " + Grouped(line8) + " bytes", 8, std::string(line8, 'x'),
       makes(8, line8 + kAfterLine8)},
      {"line 7 makes the caller line " + Grouped(limit + 1) + " bytes", 7,
       std::string(limit + 1 - kAroundLine7, 'y'), makes(7, limit + 1)},
  };
}

bool IsRoot() { return geteuid() == 0; }

bool InCi() {
  const char* ci = std::getenv("CI");
  // A CI variable that is set but empty counts as not being in CI.
  return ci != nullptr && *ci != '\0';
}

// Finds out whether a program started with descriptor 1 closed really sees it closed, by running a
// small probe through RunVelta in place of velta.
bool ClosedStandardOutputStaysClosed() {
  RunOptions options;
  // For sh -c the words after the script become $0 and "$@", so the script closes its output and
  // then executes the Program below in its place.
  options.Prefix = {"sh", "-c", R"(exec "$0" "$@" >&-)"};
  options.Program = {"env", "test", "-e", "/proc/self/fd/1"};
  const node::RunResult probe = RunVelta("/", options);
  // test answers 0 for a path that exists and 1 for one that does not. Anything higher, or an end
  // by a signal, means that the probe itself did not work and says nothing about the descriptor.
  if (!probe.Exited || probe.ExitCode > 1) {
    throw std::runtime_error("the probe of a closed descriptor 1 failed: " +
                             probe.Err);
  }
  return probe.ExitCode == 1;
}

const char* const kStandardOutputTaken =
    "something preloaded into every program takes descriptor 1 when a "
    "program starts with it closed, so no run here has it closed";

bool NobodyCannotRunVelta() {
  // The probe runs at the first call only, and its answer holds for the rest of the test program.
  static const bool shutOut = [] {
    RunOptions options;
    options.Prefix = kNobody;
    options.Args = {"--version"};
    // Every way to fail counts as shut out: setpriv refusing, the binary not being reachable, or
    // an end by a signal or timeout, which gives -1.
    return RunVelta("/", options).ExitCode != 0;
  }();
  return shutOut;
}

const char* const kNobodyShutOut =
    "uid 65534 cannot run the built velta here: a folder on the way to the "
    "build tree is closed to it (a private temporary folder, or a FUSE file "
    "system mounted without allow_other)";

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // Without a further colon find returns npos, which min turns into the end of the string. For
    // "a:b" the parts are 0 to 1 and 2 to 3; start is then 4, past the size of 3, and the loop
    // ends.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate =
        dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A Prefix that runs the command as another account. The supplementary groups are cleared too, as
// they could otherwise still give access through a file's group.
const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534",
                                          "--regid=65534", "--clear-groups"};

std::vector<std::string> FileSizeLimit(std::size_t bytes) {
  // A Prefix as well: prlimit sets the largest file size and then runs the command, which inherits
  // the limit, so writes beyond it fail.
  return {"prlimit", "--fsize=" + std::to_string(bytes)};
}

std::string Show(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and print as a row of F's; as
    // unsigned char, 0xFF gives \xFF.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, as \x5C, so that an escape in the output cannot be
    // mistaken for text of the data.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

::testing::AssertionResult SameBytes(const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Ends at the first differing byte or, when one string is the start of the other, at the length
  // of the shorter.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  // The excerpt starts up to 16 bytes before the difference and shows at most 48: for offset 100
  // it covers 84 to 131.
  const std::size_t from = at < 16 ? 0 : at - 16;
  return ::testing::AssertionFailure()
         << "sizes: actual " << actual.size() << ", expected "
         << expected.size() << "; first difference at offset " << at
         << "\n  actual   [" << from << "..]: \""
         << Show(actual.substr(std::min(from, actual.size()), 48))
         << "\"\n  expected [" << from << "..]: \""
         << Show(expected.substr(std::min(from, expected.size()), 48)) << "\"";
}

std::vector<SettingsTrap> SettingsTraps() {
  const auto with = [](std::size_t entry, const std::string& value) {
    std::vector<std::string> lines = node::SettingsWithEntry(8, "@ECHO");
    lines.at(entry - 1) = value;
    return node::SettingsFile(lines);
  };
  const std::string plain =
      node::SettingsFile(node::SettingsWithEntry(8, "@ECHO"));
  // Little-endian UTF-16 with its byte-order mark. Putting a zero byte after each character is
  // enough as long as the settings are plain ASCII: "N" becomes 4E 00.
  std::string utf16 = "\xFF\xFE";
  for (const char c : plain) {
    utf16 += c;
    utf16 += '\0';
  }
  // Several expected outputs follow from how a batch file is read: '&' starts a second command, so
  // TRAPPED is printed on its own line; a lone '%' is dropped; a blank at the end becomes part of
  // the value; and '^' at a line's end joins the next line to it.
  return {
      {"an ampersand", with(1, "NODE=1&ECHO TRAPPED"),
       "VELTA.SET line 1: holds '&'", true, "\nTRAPPED", true},
      {"a percent sign", with(2, "WORK=100%"), "VELTA.SET line 2: holds '%'",
       false, "\nWORK=100\r\n", true},
      {"a pipe", with(4, "PORT=1|X"), "VELTA.SET line 4: holds '|'", false,
       "\nPORT=1|X\r\n", false},
      {"a redirection", with(5, "COLOR=Y>OUT"), "VELTA.SET line 5: holds '>'",
       false, "\nCOLOR=Y>OUT\r\n", false},
      {"a trailing blank", with(3, "TEMP=C:\\TEMP "),
       "VELTA.SET line 3: ends in a blank", true, "\nTEMP=C:\\TEMP \r\n", true},
      {"a caret at a line's end", with(6, "HOME=C:\\DOOR^"),
       "VELTA.SET line 6: ends in '^'", true,
       "ECHO /USERSYS;KIM;Example;PWRD:", true},
      {"a blank in the program's path", with(8, "C:\\NO SUCH\\DOOR.EXE"),
       "VELTA.SET line 8 (the program): holds a blank outside quotes", false,
       "", true},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + plain,
       "VELTA.SET (0-2): starts with a UTF-8 byte-order mark", false,
       "\nNODE=1\r\n", false},
      {"UTF-16", utf16, "VELTA.SET (0-1): saved as UTF-16", false,
       "\nNODE=1\r\n", false},
  };
}

// --- fates ---

namespace {

// A file's bytes, through a link too, leaving its access time alone where
// that may be.
std::string BytesOf(const std::string& path) {
  // O_NOATIME is refused for files of another owner, hence the second try without it. O_NONBLOCK
  // keeps the open from waiting when the name is a pipe without a writer. A file that cannot be
  // opened gives an empty string.
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  std::string bytes;
  if (fd >= 0) ReadAll(fd, bytes);
  return bytes;
}

// A file's bytes, read without changing its access time (the tests' own
// files: O_NOATIME needs their owner).
std::string ReadQuietly(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  // ReadFile also reports a test failure if the file is missing or not a regular one.
  if (fd < 0) return ReadFile(path);
  std::string bytes;
  ReadAll(fd, bytes);
  return bytes;
}

long long Nanoseconds(const timespec& t) {
  // One integer for the whole time lets entries be compared directly: 2 seconds and 5 nanoseconds
  // give 2000000005.
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The count of bytes the report gives after `at` ("182 bytes").
long long BytesAfter(const std::string& line, const std::string& at) {
  // The words in at must occur in the line; the caller checks that first. Commas between digits
  // are skipped, so "1,182 bytes" gives 1182, and -1 means that no number follows.
  const std::size_t from = line.find(at);
  std::string digits;
  for (std::size_t i = from + at.size(); i < line.size(); ++i) {
    if (line[i] == ',') continue;
    if (line[i] < '0' || line[i] > '9') break;
    digits += line[i];
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

}  // namespace

std::map<std::string, Entry> Snapshot(const std::string& dir,
                                      [[maybe_unused]] bool accessTimes) {
  // Records content and times under each name, so that comparing two snapshots shows any change in
  // between, even a file rewritten with the same bytes.
  std::map<std::string, Entry> entries;
  for (const std::string& name : ListDir(dir)) {
    struct stat info {};
    lstat((dir + "/" + name).c_str(), &info);
    // Files are read without touching their access times, as taking one snapshot would otherwise
    // show up as a change in the next. Links and folders are recorded by their times alone.
    entries[name] = Entry{
        S_ISREG(info.st_mode) ? ReadQuietly(dir + "/" + name) : std::string(),
        Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim),
#ifdef VELTA_E2E_WINDOWS
        // Wine's reads of a file are its own.
        0
#else
        accessTimes ? Nanoseconds(info.st_atim) : 0
#endif
    };
  }
  struct stat info {};
  lstat(dir.c_str(), &info);
  // The folder's own times change when a name in it is added, removed or renamed, even if the list
  // ends up the same. Its access time is left at 0, because listing the folder may change it.
  entries["."] =
      Entry{"", Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim), 0};
  return entries;
}

std::ostream& operator<<(std::ostream& out, const FileFate& f) {
  // The words are picked by the numeric value of Outcome, so their order must follow that of the
  // Fate values.
  static const char* const kWords[] = {"absent", "kept", "rewritten in place",
                                       "replaced", "created"};
  // The octal setting would stay with the stream and change later numbers, so it is set back to
  // decimal.
  return out << kWords[static_cast<int>(f.Outcome)] << ", " << f.Size
             << " bytes, mode " << std::oct << f.Mode << std::dec;
}

// The node's regular files. With `held`, each is held open until the
// caller closes the descriptors, so that a file removed meanwhile keeps its
// inode and a new one cannot take its number.
std::map<std::string, Seen> Entries(const std::string& dir,
                                    std::vector<int>* held) {
  std::map<std::string, Seen> entries;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat entry {};
    // A name that went away between the listing and this call is left out.
    if (lstat(path.c_str(), &entry) != 0) continue;
    const bool link = S_ISLNK(entry.st_mode);
    struct stat info {};
    // A link that leads nowhere, or to something other than a regular file, is recorded by its own
    // inode with no bytes and mode 0.
    if (link && (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
      entries[name] = Seen{entry.st_ino, "", 0, true};
      continue;
    }
    if (!link) info = entry;
    if (!S_ISREG(info.st_mode)) continue;
    // For a link to a regular file the inode, bytes and mode are those of the target; only the
    // last field tells that the name is a link.
    entries[name] =
        Seen{info.st_ino, BytesOf(path), info.st_mode & 07777, link};
    if (held != nullptr) {
      held->push_back(open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC));
    }
  }
  return entries;
}

// What the real run did to the file at `name`.
FileFate RealFate(const std::map<std::string, Seen>& before,
                  const std::map<std::string, Seen>& after,
                  const std::string& name) {
  const auto was = before.find(name);
  const auto is = after.find(name);
  if (is == after.end()) return FileFate{Fate::Absent, 0, 0};
  const auto size = static_cast<long long>(is->second.Bytes.size());
  const mode_t mode = is->second.Mode;
  if (was == before.end()) return FileFate{Fate::Created, size, mode};
  // A new file moved over the old name has another inode, so it counts as replaced even when its
  // bytes are the same. This relies on the old inode's number not having been used again, for
  // which Entries can hold the files open.
  if (was->second.Link != is->second.Link ||
      was->second.Inode != is->second.Inode) {
    return FileFate{Fate::Replaced, size, mode};
  }
  // With the same inode only the bytes decide, so a file rewritten with identical content counts
  // as kept.
  return FileFate{
      was->second.Bytes == is->second.Bytes ? Fate::Kept : Fate::InPlace, size,
      mode};
}

// What the dry run's report says a run would do to the file at `name`: a
// new file is the running user's of mode 0600, one kept or written in place
// keeps its mode. The report's line of the file is read with its
// continuation lines. A size the report does not give (VELTA.BAT's, which
// would tell the password's length) is kSizeNotStated.
FileFate ForeseenFate(const std::string& report,
                      const std::map<std::string, Seen>& before,
                      const std::string& name) {
  // Names fill a column of 13 after a line start and two blanks, so "VELTA.BAT" is looked up with
  // four blanks behind it, and a mention within other text does not match. A name longer than 13
  // would make the count wrap.
  const std::string start = "\n  " + name + std::string(13 - name.size(), ' ');
  std::string line;
  std::size_t at = report.find(start);
  if (at != std::string::npos) {
    std::size_t end = report.find('\n', at + 1);
    line = report.substr(at + 1, end - at - 1);
    // Further lines of the entry are indented deeper than the file names.
    while (end != std::string::npos &&
           report.compare(end + 1, 4, "    ") == 0) {
      const std::size_t next = report.find('\n', end + 1);
      std::string more = report.substr(end + 1, next - end - 1);
      // The indentation is cut and one blank put in its place, so a phrase broken over two lines
      // can still be found as a whole.
      more.erase(0, more.find_first_not_of(' '));
      line += " " + more;
      end = next;
    }
  }
  const auto was = before.find(name);
  const bool there = was != before.end();
  const long long size =
      there ? static_cast<long long>(was->second.Bytes.size()) : 0;
  const mode_t mode = there ? was->second.Mode : 0;
  const auto has = [&](const char* words) {
    return line.find(words) != std::string::npos;
  };
  const auto sizeAfter = [&](const char* words) {
    // BytesAfter needs its words to be in the line, so this tests for them first.
    return has(words) ? BytesAfter(line, words) : kSizeNotStated;
  };
  if (has("would be replaced by a new file")) {
    return FileFate{Fate::Replaced,
                    sizeAfter("would be replaced by a new file of "), 0600};
  }
  if (has("not found: would be created")) {
    // A new file described as empty has no number to read, so its size is set to 0 directly.
    return FileFate{Fate::Created,
                    has(" empty") ? 0 : sizeAfter("would be created, "), 0600};
  }
  if (has("would be emptied")) return FileFate{Fate::InPlace, 0, mode};
  if (has(": rewritten") || has(", rewritten")) {
    return FileFate{Fate::InPlace, sizeAfter("rewritten as "), mode};
  }
  // None of the phrases for a change was found, or the report has no line for this file: it stays
  // as it was, absent or kept.
  if (!there) return FileFate{Fate::Absent, 0, 0};
  return FileFate{Fate::Kept, size, mode};
}

// --- a dry run beside a real run ---

std::string CopyOf(const std::string& from, const std::string& to) {
  // Copies names and bytes but not modes or times. The target folder must exist, and anything
  // other than a regular file in the source is reported as a test failure by ReadFile.
  for (const std::string& name : ListDir(from)) {
    WriteFile(to + "/" + name, ReadFile(from + "/" + name));
  }
  return to;
}

void ExpectSameOutcome(const node::RunResult& dry, const node::RunResult& real,
                       const std::string& context) {
  // Standard output is not compared, since a dry run prints its report there.
  EXPECT_EQ(dry.ExitCode, real.ExitCode)
      << context << " --dry-run: " << dry.Err;
  EXPECT_EQ(dry.Err, real.Err) << context;
}

// The result comes back through a reference because the ASSERT macros can only be used in a
// function that returns void.
void DryRunAsARealRun(const std::string& at, node::RunResult& looked) {
  // Taken before the dry run, so that the comparison after it covers content, times and the list
  // of names.
  const auto before = Snapshot(at);
  RunOptions dry;
  dry.Args = {"--dry-run"};
  looked = RunVelta(at, dry);
  ASSERT_FALSE(looked.TimedOut);
  ASSERT_TRUE(looked.Exited);
  EXPECT_EQ(Snapshot(at), before) << "the node changed";
  test::TempDir copy;
  // The real run works on a copy, so the folder at `at` stays as it was for the caller. The copy
  // can be made after the dry run, as that must not have changed anything.
  const node::RunResult real = RunVelta(CopyOf(at, copy.node()));
  ExpectSameOutcome(looked, real);
}

// The dry and the real run may have worked in different folders, so each brings its own state from
// before: the forecast is read against dryBefore, the real fate from realBefore and realAfter.
void ExpectForeseenFates(const std::string& report,
                         const std::map<std::string, Seen>& dryBefore,
                         const std::map<std::string, Seen>& realBefore,
                         const std::map<std::string, Seen>& realAfter,
                         const std::string& context) {
  for (const char* name :
       {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET", "VELTA.BAT"}) {
    const FileFate foreseen = ForeseenFate(report, dryBefore, name);
    // The real fate is first matched to what the report states, since a forecast may carry
    // kSizeNotStated in place of a size. A mismatch does not end the loop, so all four files are
    // compared.
    EXPECT_EQ(foreseen,
              AsStated(RealFate(realBefore, realAfter, name), foreseen))
        << context << ": " << name << "\n"
        << report;
  }
}

}  // namespace velta::e2e
