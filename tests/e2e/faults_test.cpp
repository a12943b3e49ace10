// Real faults of the file system and the operating system: directories in
// place of files, files an unprivileged user may not write or read, and a
// file-size limit (prlimit --fsize) that shows as a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// --- a directory in place of a file ---------------------------------------------------

struct DirectoryCase {
  const char* name;
  std::string directory;  // the file name that is a directory
  std::string console;
  bool doorRewritten;
  std::string diagnostic;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class DirectoryInPlaceE2E : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryInPlaceE2E, GivesError75) {
  const DirectoryCase& c = GetParam();
  test::TempDir dir;
  const std::string door = node::ExampleDoor();
  if (c.directory != "PCBOARD.SYS") WriteFile(dir.path("PCBOARD.SYS"), door);
  if (c.directory != "VELTA.DAT")
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  if (c.directory != "VELTA.SET") {
    WriteFile(dir.path("VELTA.SET"),
              node::SettingsFile(node::kExampleSettings));
  }
  if (c.directory != "VELTA.BAT")
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
  MakeDir(dir.path(c.directory));
  WriteFile(dir.path(c.directory) + "/inside", "kept");

  const node::RunResult run = RunVelta(dir.node());
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PathFileAccessError));
  EXPECT_EQ(run.Out, c.console);
  EXPECT_EQ(run.Err, c.diagnostic);
  EXPECT_EQ(ReadFile(dir.path(c.directory) + "/inside"), "kept");
  if (c.directory != "PCBOARD.SYS") {
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              c.doorRewritten ? node::ExpectedDoorFile(door, node::kExtension)
                              : door);
  }
  if (c.directory != "VELTA.BAT") {
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "") << "a failed run empties it";
  }
  EXPECT_EQ(ListDir(dir.node()),
            (std::vector<std::string>{"PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT",
                                      "VELTA.SET"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DirectoryInPlaceE2E,
    ::testing::Values(
        DirectoryCase{
            "DoorFile", "PCBOARD.SYS",
            node::kLine1 + node::ErrorLine(ErrorCode::PathFileAccessError),
            false,
            "velta: Error 75 (Path/File access error): PCBOARD.SYS: "
            "Is a directory\n"},
        DirectoryCase{"ExtensionFile", "VELTA.DAT",
                      node::kLine1 + node::kLine2 +
                          node::ErrorLine(ErrorCode::PathFileAccessError),
                      false,
                      "velta: Error 75 (Path/File access error): VELTA.DAT: "
                      "Is a directory\n"},
        DirectoryCase{
            "SettingsFile", "VELTA.SET",
            node::kFourLines + node::ErrorLine(ErrorCode::PathFileAccessError),
            true,
            "velta: Error 75 (Path/File access error): VELTA.SET: "
            "Is a directory\n"},
        // A directory is no batch file to empty: the run fails at its first
        // file action, before the door file, and the line says why.
        DirectoryCase{"BatchFile", "VELTA.BAT",
                      node::ErrorLine(ErrorCode::PathFileAccessError), false,
                      "velta: Error 75 (Path/File access error): VELTA.BAT: "
                      "Is a directory; VELTA.BAT could be neither emptied nor "
                      "removed: Is a "
                      "directory\n"}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) {
      return std::string(info.param.name);
    });

// --- an unprivileged user ----------------------------------------------------------------

// A node directory every user may write in, below a parent every user may
// pass through: the temporary root is made in /tmp.
class UnprivilegedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTA_E2E_REQUIRE_NOBODY();
    dir_ = std::make_unique<test::TempDir>("/tmp");
    ChangeMode(dir_->root(), 0755);
    ChangeMode(dir_->node(), 0777);
  }
  std::unique_ptr<test::TempDir> dir_;
};

TEST_F(UnprivilegedE2E, ReadOnlyDoorFileGivesError75AndStaysUnchanged) {
  const std::string door = node::ExampleDoor();
  WriteFile(dir_->path("PCBOARD.SYS"), door, 0444);
  WriteFile(dir_->path("VELTA.DAT"), node::kExtension, 0644);
  WriteFile(dir_->path("VELTA.SET"), node::SettingsFile(node::kExampleSettings),
            0644);
  RunOptions options;
  options.Prefix = kNobody;
  const node::RunResult run = RunVelta(dir_->node(), options);
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited) << run.Err;
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PathFileAccessError)) << run.Err;
  EXPECT_EQ(run.Out, node::kLine1 + node::kLine2 + node::kLine3 +
                         node::ErrorLine(ErrorCode::PathFileAccessError))
      << run.Err;
  EXPECT_EQ(run.Err,
            "velta: Error 75 (Path/File access error): PCBOARD.SYS: Permission "
            "denied\n");
  EXPECT_EQ(ReadFile(dir_->path("PCBOARD.SYS")), door);
  EXPECT_EQ(ModeOf(dir_->path("PCBOARD.SYS")), 0444u);
  EXPECT_FALSE(Exists(dir_->path("VELTA.BAT")));
}

TEST_F(UnprivilegedE2E, WritableFilesConvertAsThatUser) {
  // The same setup with a door file the user may write: the switch of user
  // itself is not what fails above.
  WriteFile(dir_->path("PCBOARD.SYS"), node::ExampleDoor(), 0666);
  WriteFile(dir_->path("VELTA.DAT"), node::kExtension, 0644);
  WriteFile(dir_->path("VELTA.SET"), node::SettingsFile(node::kExampleSettings),
            0644);
  RunOptions options;
  options.Prefix = kNobody;
  const node::RunResult run = RunVelta(dir_->node(), options);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, node::kFourLines) << run.Err;
  EXPECT_EQ(ReadFile(dir_->path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir_->path("VELTA.BAT")), node::kExampleBatch);
  struct stat info {};
  ASSERT_EQ(stat(dir_->path("VELTA.BAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UnprivilegedE2E, UnreadableSettingsFileGivesError75) {
  WriteFile(dir_->path("PCBOARD.SYS"), node::ExampleDoor(), 0666);
  WriteFile(dir_->path("VELTA.DAT"), node::kExtension, 0644);
  WriteFile(dir_->path("VELTA.SET"), node::SettingsFile(node::kExampleSettings),
            0600);
  WriteFile(dir_->path("VELTA.BAT"), node::kOldBatch, 0666);
  RunOptions options;
  options.Prefix = kNobody;
  const node::RunResult run = RunVelta(dir_->node(), options);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PathFileAccessError)) << run.Err;
  EXPECT_EQ(run.Out,
            node::kFourLines + node::ErrorLine(ErrorCode::PathFileAccessError))
      << run.Err;
  EXPECT_EQ(run.Err,
            "velta: Error 75 (Path/File access error): VELTA.SET: Permission "
            "denied\n");
  EXPECT_EQ(ReadFile(dir_->path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir_->path("VELTA.BAT")), "");
}

// A node directory its owner may write and search but not read: velta
// cannot list it. Exact upper-case names are opened without a listing and
// the run goes through; lower-case names cannot be found, and the run fails
// without creating an upper-case file beside them.
TEST_F(UnprivilegedE2E, DirectoryThatCannotBeListed) {
  struct Case {
    const char* name;
    bool lowerCase;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"upper-case names", false, 0, node::kFourLines, ""},
      // The batch file is emptied first: there the listing is refused.
      {"lower-case names", true, NumberOf(ErrorCode::PathFileAccessError),
       node::ErrorLine(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.BAT: Permission "
       "denied; VELTA.BAT could be neither emptied nor removed: Permission "
       "denied\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir("/tmp");
    ChangeMode(dir.root(), 0755);
    const auto name = [&](std::string upper) {
      if (c.lowerCase) {
        for (char& ch : upper) ch = static_cast<char>(std::tolower(ch));
      }
      return dir.path(upper);
    };
    const std::string door = node::ExampleDoor();
    const std::string settings = node::SettingsFile(node::kExampleSettings);
    WriteFile(name("PCBOARD.SYS"), door);
    WriteFile(name("VELTA.DAT"), node::kExtension);
    WriteFile(name("VELTA.SET"), settings);
    WriteFile(name("VELTA.BAT"), node::kOldBatch);
    const std::vector<std::string> before = ListDir(dir.node());
    ASSERT_EQ(
        std::system(("chown -R 65534:65534 '" + dir.node() + "'").c_str()), 0);
    ChangeMode(dir.node(), 0300);
    RunOptions options;
    options.Prefix = kNobody;
    const node::RunResult run = RunVelta(dir.node(), options);
    ChangeMode(dir.node(), 0755);
    ASSERT_FALSE(run.TimedOut) << c.name;
    EXPECT_EQ(run.ExitCode, c.status) << c.name << ": " << run.Err;
    EXPECT_EQ(run.Out, c.out) << c.name;
    EXPECT_EQ(run.Err, c.err) << c.name;
    EXPECT_EQ(ListDir(dir.node()), before) << c.name;
    const bool ran = c.status == 0;
    EXPECT_EQ(ReadFile(name("PCBOARD.SYS")),
              ran ? node::ExpectedDoorFile(door, node::kExtension) : door)
        << c.name;
    EXPECT_EQ(ReadFile(name("VELTA.DAT")), node::kExtension) << c.name;
    EXPECT_EQ(ReadFile(name("VELTA.BAT")),
              ran ? node::kExampleBatch : node::kOldBatch)
        << c.name;
  }
}

// --- a full file system ------------------------------------------------------------------

// Fills the file system that holds dir until it takes no more bytes.
void FillFileSystem(const std::string& dir) {
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(65536, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

// A fresh node on a small tmpfs that is full: the door file is rewritten in
// the page it already has, the new batch file finds no room. The run fails
// with Disk full and leaves the created batch file empty.
TEST(FullFileSystemE2E, NewBatchFileFindsNoRoom) {
  VELTA_E2E_REQUIRE(IsRoot(), "mounting a tmpfs needs root");
  test::TempDir dir;
  const std::string full = dir.root() + "/full";
  MakeDir(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  PutExampleInputs(full);
  FillFileSystem(full);
  const node::RunResult run = RunVelta(full);
  const std::string door = ReadFile(full + "/PCBOARD.SYS");
  const std::string batch = ReadFile(full + "/VELTA.BAT");
  umount(full.c_str());
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::DiskFull)) << run.Err;
  EXPECT_EQ(run.Out, node::kFourLines + node::ErrorLine(ErrorCode::DiskFull));
  // The host's own words for a full disk.
#ifdef VELTA_E2E_WINDOWS
  const std::string noSpace = "Disk full";
#else
  const std::string noSpace = "No space left on device";
#endif
  EXPECT_EQ(run.Err,
            "velta: Error 61 (Disk full): VELTA.BAT: " + noSpace + "\n");
  EXPECT_EQ(door,
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(batch, "");
}

// --- a file-size limit ---------------------------------------------------------------------

class FileSizeLimitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTA_E2E_REQUIRE(OnPath("prlimit"), "needs prlimit");
  }
};

TEST_F(FileSizeLimitE2E, DoorFileWriteCutAtTheLimitGivesError61) {
  test::TempDir dir;
  PutExampleInputs(dir.node());
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
  RunOptions options;
  options.Prefix = FileSizeLimit(100);
  const node::RunResult run = RunVelta(dir.node(), options);
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;  // not SIGXFSZ
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::DiskFull)) << run.Err;
  EXPECT_EQ(run.Out, node::kLine1 + node::kLine2 + node::kLine3 +
                         node::ErrorLine(ErrorCode::DiskFull))
      << run.Err;
  EXPECT_EQ(run.Err,
            "velta: Error 61 (Disk full): PCBOARD.SYS: File too large\n");
  // The 100 bytes the limit let through lie over the old ones.
  const std::string written = ReadFile(dir.path("PCBOARD.SYS"));
  EXPECT_EQ(written,
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension)
                    .substr(0, 100) +
                node::ExampleDoor().substr(100));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "");
}

TEST_F(FileSizeLimitE2E, DoorFileLimits) {
  const std::string full =
      node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension);
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{129}, std::size_t{158}}) {
    SCOPED_TRACE(limit);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    RunOptions options;
    options.Prefix = FileSizeLimit(limit);
    const node::RunResult run = RunVelta(dir.node(), options);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::DiskFull));
    EXPECT_EQ(run.Out, node::kLine1 + node::kLine2 + node::kLine3 +
                           node::ErrorLine(ErrorCode::DiskFull))
        << run.Err;
    const std::string old = node::ExampleDoor();
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              full.substr(0, limit) + old.substr(std::min(limit, old.size())));
  }
}

TEST_F(FileSizeLimitE2E, BatchFileFirstWriteOutCutAtTheLimitGivesError61) {
  // Six entries of 100 bytes: "SET " + 100 + CR LF = 106 bytes a line, so
  // the 512-byte buffer is written out before the batch file is complete.
  std::vector<std::string> settings = node::kExampleSettings;
  for (int i = 0; i < 6; ++i) {
    settings[static_cast<std::size_t>(i)] =
        "V" + std::to_string(i) + "=" +
        std::string(97, static_cast<char>('a' + i));
  }
  std::string batch;
  for (int i = 0; i < 6; ++i)
    batch += "SET " + settings[static_cast<std::size_t>(i)] + "\r\n";
  batch +=
      "C:\\DOOR\\RUNDOOR /USERSYS;KIM;Example;PWRD:Secret;TPA:60\r\n"
      "QX-200\r\nC:\\DOOR\\RUNDOOR /READSYS\r\n";
  ASSERT_GT(batch.size(), 512u);

  for (const std::size_t limit :
       {std::size_t{300}, std::size_t{159}, std::size_t{511}}) {
    SCOPED_TRACE(limit);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(settings));
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    RunOptions options;
    options.Prefix = FileSizeLimit(limit);
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::DiskFull));
    EXPECT_EQ(run.Out, node::kFourLines + node::ErrorLine(ErrorCode::DiskFull))
        << run.Err;
    EXPECT_EQ(run.Err,
              "velta: Error 61 (Disk full): VELTA.BAT: File too large\n");
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
              node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
    // What the limit let through is emptied with the rest.
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "");
  }
}

TEST_F(FileSizeLimitE2E, LimitAboveEveryFileIsANormalRun) {
  test::TempDir dir;
  PutExampleInputs(dir.node());
  RunOptions options;
  options.Prefix = FileSizeLimit(4096);
  const node::RunResult run = RunVelta(dir.node(), options);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines) << run.Err;
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
}

// --- an address-space limit --------------------------------------------------------------

// Eight settings lines of 30,000 bytes: the run needs some 500 KB of text
// memory. Limits from where the binary barely loads to where it has room
// enough: every run that loads either goes as far as the batch lines, which
// are longer than the shell reads (Error 5), or fails cleanly with 14 or 7,
// and leaves each file old or as far as its new content got; none is
// killed by an exception of the library.
TEST(AddressSpaceLimitE2E, NoRoomIsACleanFailure) {
#ifdef VELTA_E2E_SANITIZED
  // The sanitizers' run-time reserves more address space than any of the
  // limits, and a sanitized binary larger than the lowest limit is killed
  // by the kernel at its exec, before the loader can even refuse it.
  GTEST_SKIP() << "a sanitizer build does not load under these limits";
#endif
#ifdef VELTA_E2E_EMULATED
  GTEST_SKIP() << "under qemu-user the limit falls on the emulator, which "
                  "reserves the guest's whole address space at its start";
#endif
  VELTA_E2E_REQUIRE(OnPath("prlimit"), "needs prlimit");
  std::vector<std::string> settings;
  for (char c = '1'; c <= '8'; ++c) settings.emplace_back(30000, c);
  const std::string roomy =
      node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall);
  const std::string door = node::ExampleDoor();
  const std::string newDoor = node::ExpectedDoorFile(door, node::kExtension);
  int loaded = 0;
  int clean = 0;
  int noStringSpace = 0;
  for (std::size_t limit = 2000000; limit <= 8000000 && clean < 3;
       limit += 32768) {
    SCOPED_TRACE(limit);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), door);
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(settings));
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    RunOptions options;
    options.Prefix = {"prlimit", "--as=" + std::to_string(limit)};
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    // Below some limit the loader cannot even map the C library.
    if (run.Exited && run.ExitCode == 127 && run.Out.empty()) continue;
    ++loaded;
    EXPECT_TRUE(run.Exited)
        << "ended by signal " << run.Signal << ": " << run.Err;
    // The status is the code shown: the error line's, else the report's.
    EXPECT_EQ(run.ExitCode, node::StatusOf(run.Out)) << run.Err;
    // Progress lines in order, then the error line of the long batch line,
    // of no string space or of no memory, or the fatal report of no memory.
    std::string wrong;
    const node::ConsoleParts console = node::ParseConsole(run.Out, &wrong);
    EXPECT_EQ(wrong, "") << Show(run.Out);
    EXPECT_TRUE(console.ErrorNumber == 0 ||
                console.ErrorNumber ==
                    NumberOf(ErrorCode::IllegalFunctionCall) ||
                console.ErrorNumber == NumberOf(ErrorCode::OutOfMemory) ||
                console.ErrorNumber == NumberOf(ErrorCode::OutOfStringSpace))
        << Show(run.Out);
    EXPECT_TRUE(!console.Fatal ||
                console.FatalNumber == NumberOf(ErrorCode::OutOfMemory))
        << Show(run.Out);
    const std::string doorAfter = ReadFile(dir.path("PCBOARD.SYS"));
    EXPECT_TRUE(doorAfter == door || newDoor.rfind(doorAfter, 0) == 0)
        << Show(doorAfter);
    // A failed run empties the old batch file, also where the memory ran
    // out before the run began, and says so on standard error.
    const std::string batchAfter = ReadFile(dir.path("VELTA.BAT"));
    if (run.ExitCode != 0) {
      EXPECT_EQ(batchAfter, "") << batchAfter.size() << " bytes";
      EXPECT_EQ(node::CheckDiagnostic(run.ExitCode, run.Err), "");
    }
    if (run.Out == roomy) {
      ++clean;
      EXPECT_EQ(doorAfter, newDoor);
      EXPECT_EQ(run.Err,
                "velta: Error 5 (Illegal function call): VELTA.SET line 1 "
                "makes a batch line of 30,004 bytes, longer than the 4,094 "
                "that DOSBox's shell reads\n");
    }
    if (console.ErrorNumber == NumberOf(ErrorCode::OutOfStringSpace)) {
      ++noStringSpace;
    }
  }
  // A sanitizer build reserves more address space than any of the limits.
  if (loaded == 0) GTEST_SKIP() << "the binary does not load under 8 MB";
  EXPECT_GT(clean, 0) << "no limit gave room enough";
  EXPECT_GT(noStringSpace, 0) << "no limit ran out of text memory";
}

#ifndef VELTA_E2E_WINDOWS
// --- device failures, end to end ----------------------------------------------------

// The failures of a device beneath a file, injected into the built binary's
// own system calls on that file (strace -P): a read with EIO gives 57, a
// write with EIO 25, and an open finding no medium (ENOMEDIUM) 71, each
// with its diagnostic line.
TEST(DeviceFailureE2E, ReadWriteAndMediumFailuresGiveTheirCodes) {
  VELTA_E2E_REQUIRE(OnPath("strace"), "needs strace");
  struct Case {
    const char* name;
    const char* file;
    const char* call;
    const char* error;
    ErrorCode code;
    std::string console;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"a read with EIO", "PCBOARD.SYS", "read", "EIO",
       ErrorCode::DeviceIoError,
       node::kLine1 + node::ErrorLine(ErrorCode::DeviceIoError),
       "velta: Error 57 (Device I/O error): PCBOARD.SYS: Input/output "
       "error\n"},
      {"a write with EIO", "VELTA.BAT", "write", "EIO", ErrorCode::DeviceFault,
       node::kFourLines + node::ErrorLine(ErrorCode::DeviceFault),
       "velta: Error 25 (Device fault): VELTA.BAT: Input/output error\n"},
      {"an open with no medium", "VELTA.SET", "openat", "ENOMEDIUM",
       ErrorCode::DiskNotReady,
       node::kFourLines + node::ErrorLine(ErrorCode::DiskNotReady),
       "velta: Error 71 (Disk not ready): VELTA.SET: No medium found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    RunOptions options;
    // The name as velta's opens give it, relative to the node.
    options.Prefix = {"strace", "-qq", "-o", "/dev/null", "-P", c.file};
    for (const std::string& rule :
         {std::string("trace=") + c.call,
          std::string("inject=") + c.call + ":error=" + c.error}) {
      options.Prefix.insert(options.Prefix.end(), {"-e", rule});
    }
    node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_FALSE(run.TimedOut);
    // strace says on the same standard error where the name leads.
    if (run.Err.starts_with("strace: ")) {
      run.Err.erase(0, run.Err.find('\n') + 1);
    }
    EXPECT_EQ(run.ExitCode, NumberOf(c.code));
    EXPECT_EQ(run.Out, c.console);
    EXPECT_EQ(run.Err, c.diagnostic);
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "") << "emptied after it";
  }
}
#endif

// --- a character device in place of the batch file ----------------------------------

struct DeviceCase {
  const char* name;
  const char* device;
  std::string console;
  int status;
};

// A device in place of the batch file is refused before a byte is written
// to it, whether it would take the bytes or is always full: at the run's
// first file action, the emptying of an old batch file, so the door file
// stays as it was.
TEST(DeviceInPlaceE2E, BatchFileOnADeviceIsRefused) {
  const DeviceCase cases[] = {
      {"null device", "/dev/null",
       node::ErrorLine(ErrorCode::PathFileAccessError),
       NumberOf(ErrorCode::PathFileAccessError)},
      {"full device", "/dev/full",
       node::ErrorLine(ErrorCode::PathFileAccessError),
       NumberOf(ErrorCode::PathFileAccessError)},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    ASSERT_EQ(symlink(c.device, dir.path("VELTA.BAT").c_str()), 0);
    const node::RunResult run = RunVelta(dir.node());
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, c.status);
    EXPECT_EQ(run.Out, c.console);
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), node::ExampleDoor());
  }
}

}  // namespace
}  // namespace velta::e2e
