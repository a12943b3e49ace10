// Helpers shared by the end-to-end tests: a temporary node directory per
// test, runs of the built binary in it, files as bytes, and the usual inputs.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velta::e2e {

// The four progress lines of a run, each ended by CR LF, and all of them.
extern const std::string kLine1;
extern const std::string kLine2;
extern const std::string kLine3;
extern const std::string kLine4;
extern const std::string kFourLines;  // 101 bytes

// The console line of a trapped failure: "Error", a blank, the code with a
// blank for its sign, a trailing blank, CR LF ("Error  53 \r\n").
std::string ErrorLine(int code);

// Where the child's standard output goes.
enum class StdoutTo { Pipe, File };

struct RunOptions {
  std::vector<std::string> args;    // arguments given to velta
  std::vector<std::string> prefix;  // wrapper argv put before velta
  mode_t umask = 022;
  StdoutTo stdoutTo = StdoutTo::Pipe;
  int timeoutSeconds = 60;
};

struct RunResult {
  bool exited = false;   // ended by _exit/exit (not by a signal)
  int exitCode = -1;     // valid when exited
  int signal = 0;        // the signal that ended it, when not exited
  bool timedOut = false;
  std::string out;       // every byte written to standard output
  std::string err;       // standard error, for diagnostics only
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

  const std::string& root() const { return root_; }
  const std::string& node() const { return node_; }
  // node()/name
  std::string path(const std::string& name) const;

 private:
  std::string root_;
  std::string node_;
};

// Runs the built velta with the working directory cwd, standard input from
// /dev/null, in a new session (no controlling terminal), through the
// wrapper prefix when one is given.
RunResult RunVelta(const std::string& cwd, const RunOptions& options = {});

// Files as bytes.
void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode);
std::string ReadFile(const std::string& path);  // fails the test when missing
bool Exists(const std::string& path);           // any kind of entry (lstat)
bool IsRegularFile(const std::string& path);
mode_t ModeOf(const std::string& path);         // permission bits only
void MakeDir(const std::string& path, mode_t mode = 0755);
void ChangeMode(const std::string& path, mode_t mode);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// A door record: 129 bytes of blanks with the first name at offset 25
// (15 bytes), the password at 40 (12 bytes) and the full name at 84
// (25 bytes), each filled with blanks; byte 66 set to byte66. Fields longer
// than their width are an error in the test itself.
std::string DoorRecord(const std::string& firstName,
                       const std::string& password,
                       const std::string& fullName, char byte66 = ' ');

// Lines joined, each followed by `end`.
std::string SettingsFile(const std::vector<std::string>& lines,
                         const std::string& end = "\r\n");

// The eight settings lines of the worked example.
std::vector<std::string> ExampleSettings();
// The worked example's door record ("Kim", "Secret", "Kim Example").
std::string ExampleDoor();
// 30 extension bytes.
extern const std::string kExtension;
// The 182-byte VELTA.BAT of the worked example.
extern const std::string kExampleBatch;

// The expected new PCBOARD.SYS for door and extension file contents, by the
// contract: door bytes (at most 129), extension bytes 0..13 as exist, door
// byte 66 when the door has one, extension bytes 15..29 as exist.
std::string ExpectedDoorFile(const std::string& door,
                             const std::string& extension);

// Puts the worked example's input files into dir: PCBOARD.SYS, VELTA.DAT,
// VELTA.SET.
void PutExampleInputs(const std::string& dir);

// Whether the tests run as root, and whether they run in CI ($CI set and
// not empty).
bool IsRoot();
bool InCi();

// Shows bytes for a failure message: printable ASCII as is, others as \xHH.
std::string Show(const std::string& bytes);

// Byte-for-byte equality that stays readable for long values: on a
// difference it tells both sizes and the first differing offset, with a
// little context of each side.
::testing::AssertionResult SameBytes(const std::string& actual,
                                     const std::string& expected);

}  // namespace velta::e2e

// Skips the test outside CI and fails it in CI when the condition holds.
#define VELTA_E2E_REQUIRE(condition, why)                       \
  do {                                                          \
    if (!(condition)) {                                         \
      if (::velta::e2e::InCi()) {                               \
        FAIL() << "required in CI: " << (why);                  \
      } else {                                                  \
        GTEST_SKIP() << (why);                                  \
      }                                                         \
    }                                                           \
  } while (false)
