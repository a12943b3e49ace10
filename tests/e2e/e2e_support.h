// Helpers shared by the end-to-end tests: runs of the built binary, and
// files as bytes. The test nodes and the run's record come from
// support/node.h, the scratch directory from support/scratch.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/node.h"
#include "support/scratch.h"

namespace velta::e2e {

// Where the child's standard output goes. Terminal: a pseudo-terminal of the
// run's own is its controlling terminal, standard input and output.
enum class StdoutTo { Pipe, File, Terminal };

// The window size of the terminal, as the terminal reports it.
struct WindowSize {
  unsigned short Columns = 80;
  unsigned short Lines = 25;
};

struct RunOptions {
  std::vector<std::string> Args;    // arguments given to velta
  std::vector<std::string> Prefix;  // wrapper argv put before velta
  // What runs in place of the built velta (and its runner), when not empty.
  std::vector<std::string> Program;
  mode_t Umask = 022;
  StdoutTo Stdout = StdoutTo::Pipe;
  int TimeoutSeconds = 60;  // a guard against a hang, never a speed limit
  // How many descriptors from 3 up the run inherits open (on /dev/null),
  // so that its own files get the numbers above them.
  int InheritedDescriptors = 0;
  // On a terminal: its window size, and the key typed once velta reads the
  // keyboard key by key without echo ("": none is typed).
  WindowSize Window;
  std::string Key;
  // On a terminal: a signal sent to the run in place of the key, once it
  // waits for one (0: none).
  int Signal = 0;
};

// Runs the built velta with the working directory cwd, standard input from
// /dev/null, in a new session (no controlling terminal, unless on a
// terminal), through the wrapper prefix when one is given.
node::RunResult RunVelta(const std::string& cwd,
                         const RunOptions& options = {});

// Files as bytes.
void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode);
std::string ReadFile(const std::string& path);  // fails the test when missing
bool Exists(const std::string& path);           // any kind of entry (lstat)
bool IsRegularFile(const std::string& path);
mode_t ModeOf(const std::string& path);  // permission bits only
void MakeDir(const std::string& path, mode_t mode = 0755);
void ChangeMode(const std::string& path, mode_t mode);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// Puts the worked example's input files into dir: PCBOARD.SYS, VELTA.DAT,
// VELTA.SET.
void PutExampleInputs(const std::string& dir);

// Runs velta in dir, the example node with settings line `entry` made
// `line` and a previous caller's VELTA.BAT, and checks what a batch line's
// limit gives: with a diagnostic, that line on standard error, Error 5
// after the four progress lines and VELTA.BAT empty; without one, a clean
// run and VELTA.BAT the new batch file of those settings. VELTA.BAT's bytes
// after the run.
std::string ExpectBatchLineRun(const std::string& dir, const std::string& name,
                               std::size_t entry, const std::string& line,
                               const std::string& diagnostic);
// A case of a shell's batch line limit for ExpectBatchLineRun: settings
// line `entry` made `line`, and the diagnostic ("" for a clean run).
struct BatchLineCase {
  std::string name;
  std::size_t entry;
  std::string line;
  std::string diagnostic;
};
// The cases at a batch line limit of `limit` bytes, whose diagnostic ends
// in `longer`: a SET line of the limit and of one byte more, a caller line
// of the limit, settings line 8 of `line8` bytes (past the limit), and line
// 7 that makes the caller line one byte longer than the limit.
std::vector<BatchLineCase> BatchLineCases(std::size_t limit,
                                          const std::string& longer,
                                          std::size_t line8);
// The end of the diagnostic line for a batch line that DOSBox's shell
// would cut.
inline const std::string kLongerThanDosBoxReads =
    ", longer than the 4,094 that DOSBox's shell reads\n";

// A VELTA.SET that the next program's shell reads otherwise than the
// sysop meant, the dry run's warning of it, and what cmd.exe, running the
// VELTA.BAT of a real run and then SET, shows of the break (`shows` is in
// its output when `present`, else missing from it; "" where a missing
// program is the break). Line 8 is "@ECHO": the program lines only echo,
// so "ECHO /USERSYS" shows only where a line took the caller line in.
struct SettingsTrap {
  const char* name;
  std::string settings;  // the file's bytes
  const char* warning;
  bool windowsOnly;  // DOSBox's shell reads it as the sysop meant
  const char* shows;
  bool present;
};
std::vector<SettingsTrap> SettingsTraps();

// Whether the tests run as root, and whether they run in CI ($CI set and
// not empty).
bool IsRoot();
bool InCi();

// Whether an executable of that name is in a directory of $PATH.
bool OnPath(const std::string& program);

// Whether a program started with descriptor 1 closed still finds it
// closed: something preloaded into every program (LD_PRELOAD or
// /etc/ld.so.preload; libfaketime's shared memory, say) may take the
// lowest free descriptor before main. Tested with a program started as the
// closed-output tests start velta.
bool ClosedStandardOutputStaysClosed();
extern const char* const kStandardOutputTaken;  // the reason to skip

// Whether uid 65534 cannot run velta here, as where a folder on the way to
// the build tree is closed to it (a private temporary folder; a FUSE file
// system such as disorderfs that lets in only the account that mounted it);
// the reason to skip. Asked once.
bool NobodyCannotRunVelta();
extern const char* const kNobodyShutOut;

// Wrapper argvs for RunOptions::Prefix: the run as user and group 65534
// (nobody) without supplementary groups, and the run under a file-size
// limit of `bytes`.
extern const std::vector<std::string> kNobody;
std::vector<std::string> FileSizeLimit(std::size_t bytes);

// Shows bytes for a failure message: printable ASCII as is, others as \xHH.
std::string Show(const std::string& bytes);

// Byte-for-byte equality that stays readable for long values: on a
// difference it tells both sizes and the first differing offset, with a
// little context of each side.
::testing::AssertionResult SameBytes(const std::string& actual,
                                     const std::string& expected);

// Each entry of a directory: its bytes (a regular file's) and its times in
// nanoseconds (no access time under Wine, whose reads are its own).
struct Entry {
  std::string bytes;
  long long modified;
  long long changed;
  long long accessed;
  bool operator==(const Entry&) const = default;
};
// The node's entries, read without changing their access times, and "."
// for the directory itself (without its access time); with access times
// unless `accessTimes` is false (a run as another user than the files'
// owner may not leave them alone).
std::map<std::string, Entry> Snapshot(const std::string& dir,
                                      bool accessTimes = true);

// --- what a run did to each file, and what a dry run foresaw ---

// What became of one file: its fate, its size and mode afterwards.
enum class Fate : uint8_t { Absent, Kept, InPlace, Replaced, Created };
struct FileFate {
  Fate Outcome;
  long long Size;
  mode_t Mode;
  bool operator==(const FileFate&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FileFate& fate);
// A regular file of a node, or a symbolic link there: the inode, bytes
// and mode of the file it leads to (none for a link that leads to no
// regular file).
struct Seen {
  ino_t Inode;
  std::string Bytes;
  mode_t Mode;
  bool Link = false;
};
// The node's regular files and links. With `held`, each is held open until the
// caller closes the descriptors, so that a file removed meanwhile keeps its
// inode and a new one cannot take its number.
std::map<std::string, Seen> Entries(const std::string& dir,
                                    std::vector<int>* held = nullptr);
// What a real run did to the file at `name`, from the node before and
// after it.
FileFate RealFate(const std::map<std::string, Seen>& before,
                  const std::map<std::string, Seen>& after,
                  const std::string& name);
// What a dry run's report (LF line ends) says a run would do to the file
// at `name`: a new file is the running user's of mode 0600, one kept or
// written in place keeps its mode.
// A size the report leaves unstated is kSizeNotStated.
FileFate ForeseenFate(const std::string& report,
                      const std::map<std::string, Seen>& before,
                      const std::string& name);
// The size of a fate that the report does not state (VELTA.BAT's new size,
// which would tell the password's length).
inline constexpr long long kSizeNotStated = -1;
// The real fate as far as the report states the foreseen one: without its
// size where that is not stated.
inline FileFate AsStated(FileFate real, const FileFate& foreseen) {
  if (foreseen.Size == kSizeNotStated) real.Size = kSizeNotStated;
  return real;
}

// --- a dry run beside a real run ---

// Copies the files of the directory `from` into the directory `to`; `to`.
std::string CopyOf(const std::string& from, const std::string& to);
// Expects the dry run to exit with the real run's status and to write its
// line on standard error; `context` leads the failure messages.
void ExpectSameOutcome(const node::RunResult& dry, const node::RunResult& real,
                       const std::string& context = "");
// Runs velta --dry-run in the node `at` into `looked`, which must exit:
// the node is left as it was, and a real run in a copy of it gives the
// same status and standard error.
void DryRunAsARealRun(const std::string& at, node::RunResult& looked);
// Expects the dry run's report (LF line ends) to foresee the fate, size
// and mode of each of the four files as the real run left them:
// `dryBefore` is the node the dry run looked at, `realBefore` and
// `realAfter` the real run's node before and after it.
void ExpectForeseenFates(const std::string& report,
                         const std::map<std::string, Seen>& dryBefore,
                         const std::map<std::string, Seen>& realBefore,
                         const std::map<std::string, Seen>& realAfter,
                         const std::string& context = "");

}  // namespace velta::e2e

// Skips the test outside CI and fails it in CI when the condition holds.
// VELTA_E2E_REQUIRE_NOBODY: the same for running velta as uid 65534, which
// is skipped wherever the build tree's file system shuts that account out.
#define VELTA_E2E_REQUIRE_NOBODY()                                       \
  do {                                                                   \
    VELTA_E2E_REQUIRE(::velta::e2e::IsRoot(),                            \
                      "needs root to switch to uid 65534");              \
    VELTA_E2E_REQUIRE(::velta::e2e::OnPath("setpriv"), "needs setpriv"); \
    if (::velta::e2e::NobodyCannotRunVelta()) {                          \
      GTEST_SKIP() << ::velta::e2e::kNobodyShutOut;                      \
    }                                                                    \
  } while (false)

#define VELTA_E2E_REQUIRE(condition, why)      \
  do {                                         \
    if (!(condition)) {                        \
      if (::velta::e2e::InCi()) {              \
        FAIL() << "required in CI: " << (why); \
      } else {                                 \
        GTEST_SKIP() << (why);                 \
      }                                        \
    }                                          \
  } while (false)
