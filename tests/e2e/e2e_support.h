// Helpers shared by the end-to-end tests: a temporary node directory per
// test, runs of the built binary in it, and files as bytes. The test nodes
// come from support/node.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/node.h"

namespace velta::e2e {

using node::DoorRecord;
using node::ErrorLine;
using node::ExampleDoor;
using node::ExampleSettings;
using node::ExpectedDoorFile;
using node::kExampleBatch;
using node::kExtension;
using node::kFourLines;
using node::kLine1;
using node::kLine2;
using node::kLine3;
using node::kLine4;
using node::kOldBatch;
using node::SettingsFile;
using node::SettingsWithEntry;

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
};

struct RunResult {
  bool Exited = false;  // ended by _exit/exit (not by a signal)
  int ExitCode = -1;    // valid when exited
  int Signal = 0;       // the signal that ended it, when not exited
  bool TimedOut = false;
  std::string Out;  // every byte written to standard output (or the terminal)
  std::string Err;  // standard error, for diagnostics only
  // On a terminal: whether velta waited for a key and got RunOptions::Key,
  // the typed bytes it left unread, and whether line input and echo were on
  // again at its end.
  bool KeyTyped = false;
  std::string UnreadInput;
  bool LineModesBack = false;
};

// A fresh directory for one test: root() is made by mkdtemp under `parent`
// (default: $TMPDIR or /tmp), node() = root()/node is the working directory
// the program runs in. Both are removed with everything in them at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::string& node() const { return node_; }
  // node()/name
  [[nodiscard]] std::string path(const std::string& name) const;

 private:
  std::string root_;
  std::string node_;
};

// Runs the built velta with the working directory cwd, standard input from
// /dev/null, in a new session (no controlling terminal, unless on a
// terminal), through the wrapper prefix when one is given.
RunResult RunVelta(const std::string& cwd, const RunOptions& options = {});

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

// Whether the tests run as root, and whether they run in CI ($CI set and
// not empty).
bool IsRoot();
bool InCi();

// Whether an executable of that name is in a directory of $PATH.
bool OnPath(const std::string& program);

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

}  // namespace velta::e2e

// Skips the test outside CI and fails it in CI when the condition holds.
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
