// The POSIX DOS services on the real file system: names found whatever
// their case, the errno translation, short writes and the cut.
#include "platform/posix/posix_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"
#include "support/posix_calls.h"
#include "support/scratch.h"

namespace velta {
namespace {

// The test runs in a fresh directory, which stands for the root of C:.
class PosixDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    ASSERT_EQ(chdir(dir_.node().c_str()), 0);
    InstallPosixDos();
  }
  void TearDown() override {
    posix::Sys = posix::kHostSystemCalls;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
  }
  static void Put(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // DATA holding 0123456789, open for reading and writing at position 4;
  // 0 when it could not be had.
  static uint16_t OpenDataAtFour() {
    Put("DATA", "0123456789");
    uint16_t handle = 0;
    uint32_t position = 0;
    if (Dos.Open("C:\\DATA", DosAccess::ReadWrite, 0, handle) != 0 ||
        Dos.Seek(handle, 4, SeekOrigin::FromStart, position) != 0) {
      return 0;
    }
    return handle;
  }
  test::TempDir dir_;  // removed after TearDown has left it
  std::string previous_;
};

TEST_F(PosixDosTest, OpenErrorsBecomeDosErrors) {
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  Put("PLAIN", "x");
  struct Case {
    const char* name;
    const char* full;
    DosAccess access;
    uint16_t error;
    uint16_t extended;
  };
  const Case cases[] = {
      {"missing file", "C:\\MISSING.TXT", DosAccess::Read, 2, 2},
      {"missing directory", "C:\\NODIR\\X.TXT", DosAccess::Read, 3, 3},
      {"a file on the way", "C:\\PLAIN\\X.TXT", DosAccess::Read, 3, 3},
      {"directory read", "C:\\SUB", DosAccess::Read, 5, 5},
      {"directory write", "C:\\SUB", DosAccess::ReadWrite, 5, 5},
      {"another drive", "D:\\PLAIN", DosAccess::Read, 3, 3},
  };
  for (const Case& c : cases) {
    uint16_t handle = 0;
    EXPECT_EQ(Dos.Open(c.full, c.access, 0, handle), c.error) << c.name;
    EXPECT_EQ(Dos.ExtendedError(), c.extended) << c.name;
  }
}

TEST_F(PosixDosTest, NoFreeDescriptorIsErrorFour) {
  Put("PLAIN", "x");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 3;  // only the standard handles
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  uint16_t handle = 0;
  const uint16_t error = Dos.Open("C:\\PLAIN", DosAccess::Read, 0, handle);
  const uint16_t extended = Dos.ExtendedError();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(extended, 4);
}

TEST_F(PosixDosTest, NamesAreFoundWhateverTheirCase) {
  struct Case {
    const char* name;
    std::vector<const char*> onDisk;
    const char* opened;  // the name whose bytes the open reads, or the
                         // host's words for the open's failure
    uint16_t error = kDosOk;
  };
  const Case cases[] = {
      {"lower case", {"pcboard.sys"}, "pcboard.sys"},
      {"exact name first", {"pcboard.sys", "PCBOARD.SYS"}, "PCBOARD.SYS"},
      // No one of them is the name more than the other.
      {"two variants and no exact name",
       {"pcboard.sys", "PcBoard.Sys"},
       "the name stands for more than one file: PcBoard.Sys, pcboard.sys",
       kDosFileExists},
  };
  for (const Case& c : cases) {
    for (const char* name : c.onDisk) Put(name, name);
    uint16_t handle = 0;
    const uint16_t error =
        Dos.Open("C:\\PCBOARD.SYS", DosAccess::Read, 4, handle);
    ASSERT_EQ(error, c.error) << c.name;
    if (error != kDosOk) {
      EXPECT_EQ(Dos.ExtendedError(), kDosFileExists) << c.name;
      EXPECT_EQ(Dos.HostErrorText(), c.opened) << c.name;
      EXPECT_EQ(Dos.NameOnDisk("C:\\PCBOARD.SYS"), "PCBOARD.SYS") << c.name;
      for (const char* name : c.onDisk) unlink(name);
      continue;
    }
    uint8_t bytes[32] = {};
    uint16_t got = 0;
    ASSERT_EQ(Dos.Read(handle, bytes, sizeof bytes, got), 0) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), c.opened)
        << c.name;
    EXPECT_EQ(Dos.Close(handle), 0) << c.name;
    for (const char* name : c.onDisk) unlink(name);
  }
}

TEST_F(PosixDosTest, CreateKeepsAVariantsNameElseUpperCaseAndOwnerOnly) {
  Put("velta.bat", "old");
  ASSERT_EQ(chmod("velta.bat", 0644), 0);
  uint16_t handle = 0;
  ASSERT_EQ(Dos.Create("C:\\VELTA.BAT", handle), 0);
  EXPECT_EQ(Dos.Close(handle), 0);
  EXPECT_EQ(test::ReadWholeFile("velta.bat"), "") << "the variant was emptied";
  EXPECT_NE(access("VELTA.BAT", F_OK), 0) << "no second file";
  struct stat info {};
  ASSERT_EQ(stat("velta.bat", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "an existing file keeps its mode";

  const mode_t old = umask(022);
  ASSERT_EQ(Dos.Create("C:\\VELTA.DAT", handle), 0);
  umask(old);
  EXPECT_EQ(Dos.Close(handle), 0);
  ASSERT_EQ(stat("VELTA.DAT", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The cut is spared where the file is known to end at the position already;
// everywhere else it must still cut.
TEST_F(PosixDosTest, CutIsSparedOnlyWhereTheFileEnds) {
  struct Case {
    const char* name;
    const char* before;   // the file's bytes, nullptr when there is none
    bool create;          // Dos.Create, else Dos.Open for reading and writing
    uint16_t read;        // bytes read first
    const char* written;  // bytes written before the cut
    int32_t seek;         // position sought before the cut, -1 for none
    const char* after;
  };
  const Case cases[] = {
      {"found empty at its opening", "", false, 0, "", -1, "X"},
      {"just created", nullptr, true, 0, "", -1, "X"},
      {"created over an old file", "old bytes", true, 0, "", -1, "X"},
      {"found full at its opening", "0123456789", false, 0, "", -1, "X"},
      {"grown after an empty opening, cut back", "", false, 0, "abcde", 2,
       "abX"},
      {"grown after an empty opening, cut to its start", "", false, 0, "abcde",
       0, "X"},
      {"created, written, cut back", nullptr, true, 0, "abcde", 1, "aX"},
      {"read to its end", "0123456789", false, 10, "", -1, "0123456789X"},
      {"read part of the way", "0123456789", false, 4, "", -1, "0123X"},
  };
  for (const Case& c : cases) {
    unlink("DATA");
    if (c.before != nullptr) Put("DATA", c.before);
    uint16_t handle = 0;
    ASSERT_EQ(c.create ? Dos.Create("C:\\DATA", handle)
                       : Dos.Open("C:\\DATA", DosAccess::ReadWrite, 0, handle),
              0)
        << c.name;
    uint8_t bytes[16];
    uint16_t delivered = 0;
    if (c.read > 0) {
      ASSERT_EQ(Dos.Read(handle, bytes, c.read, delivered), 0) << c.name;
    }
    uint16_t taken = 0;
    const std::string written = c.written;
    if (!written.empty()) {
      ASSERT_EQ(
          Dos.Write(handle, reinterpret_cast<const uint8_t*>(written.data()),
                    static_cast<uint16_t>(written.size()), taken),
          0)
          << c.name;
    }
    uint32_t position = 0;
    if (c.seek >= 0) {
      ASSERT_EQ(Dos.Seek(handle, c.seek, SeekOrigin::FromStart, position), 0)
          << c.name;
    }
    ASSERT_EQ(Dos.Write(handle, nullptr, 0, taken), 0) << c.name;
    ASSERT_EQ(
        Dos.Write(handle, reinterpret_cast<const uint8_t*>("X"), 1, taken), 0)
        << c.name;
    ASSERT_EQ(Dos.Seek(handle, 0, SeekOrigin::FromEnd, position), 0) << c.name;
    EXPECT_EQ(position, std::string(c.after).size()) << c.name;
    EXPECT_EQ(Dos.Close(handle), 0) << c.name;
    EXPECT_EQ(test::ReadWholeFile("DATA"), c.after) << c.name;
  }
}

TEST_F(PosixDosTest, FullDiskAndSizeLimitGiveShortWrites) {
  const std::string text(100, 'w');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // A device that is always full. A name in the working directory is never
  // opened as a device; a device comes in as a standard handle does.
  ASSERT_EQ(symlink("/dev/full", "FULL"), 0);
  uint16_t handle = 0;
  ASSERT_EQ(Dos.Open("C:\\FULL", DosAccess::Write, 0, handle),
            kDosAccessDenied);
  EXPECT_EQ(Dos.HostErrorText(), "a character device, not a regular file");
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  posix::Remember(full, posix::Kind::Device, false);
  handle = static_cast<uint16_t>(full);
  uint16_t info = 0;
  ASSERT_EQ(Dos.DeviceInformation(handle, info), 0);
  EXPECT_NE(info & kDevCharacter, 0);
  EXPECT_EQ(info & (kDevConsoleInput | kDevConsoleOutput), 0);
  uint16_t taken = 99;
  EXPECT_EQ(Dos.Write(handle, bytes, 100, taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(Dos.Close(handle), 0);

  // A file-size limit: the write takes what fits, and the process lives.
  ASSERT_EQ(Dos.Create("C:\\LIMITED", handle), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 30;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const uint16_t error = Dos.Write(handle, bytes, 100, taken);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(taken, 30);
  EXPECT_EQ(Dos.Close(handle), 0);
  EXPECT_EQ(test::ReadWholeFile("LIMITED"), std::string(30, 'w'));
}

// Links in the working directory, with the calls that judge them failed:
// a link is followed only when its owner is known to be the running user
// or the directory's owner, and an own file's link only when it can be
// removed is replaced. Nothing is written where an untrusted link leads.
uid_t NotTheOwner() noexcept { return 65534; }
int RefusedStat(const char* /*path*/, struct stat* /*info*/) noexcept {
  errno = EACCES;
  return -1;
}
int RefusedUnlink(const char* /*path*/) noexcept {
  errno = EPERM;
  return -1;
}

TEST_F(PosixDosTest, LinksAreFollowedOnlyOnTheirOwnersWord) {
  if (geteuid() != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << "required in CI: root";
    GTEST_SKIP() << "needs root to give links away";
  }
  struct Case {
    const char* name;
    const char* link;  // in the working directory, to TARGET
    uid_t owner;
    bool own;  // the link stands at a file of the program's own
    void (*inject)();
    uint16_t error;
    const char* reason;  // the host's words for the failure
    const char* target;  // TARGET's bytes afterwards
  };
  const Case cases[] = {
      {"the directory owner's link", "DIROWNER", 0, false,
       [] { posix::Sys.Geteuid = NotTheOwner; }, kDosOk, "", "new"},
      {"the directory's owner unknown", "UNKNOWN", 0, false,
       [] {
         posix::Sys.Geteuid = NotTheOwner;
         posix::Sys.Stat = RefusedStat;
       },
       kDosAccessDenied, "not following a symbolic link owned by user 0",
       "old"},
      {"the link's owner unknown", "NOSTAT", 12345, false,
       [] { posix::Sys.Lstat = RefusedStat; }, kDosAccessDenied,
       "Permission denied", "old"},
      {"another account's link at an own file", "OWNED", 12345, true, [] {},
       kDosOk, "", "old"},
      {"an own file's link that cannot be removed", "KEPT", 12345, true,
       [] { posix::Sys.Unlink = RefusedUnlink; }, kDosAccessDenied,
       "a symbolic link owned by user 12345 could not be replaced: Operation "
       "not permitted",
       "old"},
  };
  for (const Case& c : cases) {
    Put("TARGET", "old");
    ASSERT_EQ(symlink("TARGET", c.link), 0) << c.name;
    ASSERT_EQ(lchown(c.link, c.owner, c.owner), 0) << c.name;
    const std::string full = std::string("C:\\") + c.link;
    if (c.own) Dos.OwnFile(full);
    c.inject();
    uint16_t handle = 0;
    const uint16_t error = Dos.Open(full, DosAccess::Write, 0, handle);
    posix::Sys = posix::kHostSystemCalls;
    EXPECT_EQ(error, c.error) << c.name;
    if (error == kDosOk) {
      uint16_t taken = 0;
      EXPECT_EQ(
          Dos.Write(handle, reinterpret_cast<const uint8_t*>("new"), 3, taken),
          0)
          << c.name;
      EXPECT_EQ(Dos.Close(handle), 0) << c.name;
      EXPECT_EQ(test::ReadWholeFile(c.link), "new") << c.name;
    } else {
      EXPECT_EQ(Dos.HostErrorText(), c.reason) << c.name;
    }
    EXPECT_EQ(test::ReadWholeFile("TARGET"), c.target) << c.name;
    unlink(c.link);
  }
}

// The errno a swapped-in call fails with, and how many more times it fails.
int InjectedErrno = 0;
int FailuresLeft = 0;

bool Fails() {
  if (FailuresLeft == 0) return false;
  if (FailuresLeft > 0) --FailuresLeft;
  errno = InjectedErrno;
  return true;
}
// Fails the opens of directories only: those of files pass.
int FailingDirectoryOpen(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = test::OpenMode(flags, rest);
  va_end(rest);
  if ((flags & O_DIRECTORY) != 0 && Fails()) return -1;
  return open(path, flags, mode);
}
ssize_t FailingGetdents64(int fd, void* block, std::size_t length) noexcept {
  return Fails() ? -1 : getdents64(fd, block, length);
}
int FailingFtruncate(int fd, off_t length) noexcept {
  return Fails() ? -1 : ftruncate(fd, length);
}

// A listing that cannot be completed is the failure of the open or create
// that needed it, through the errno table; it never counts as "no such file"
// and never leads to a create beside the real file.
TEST_F(PosixDosTest, FailedListingIsTheFailureOfTheOpenOrCreate) {
  struct Case {
    const char* name;
    const char* call;
    int number;
    int times;  // -1: every time
    bool create;
    uint16_t error;
    uint16_t extended;
  };
  const Case cases[] = {
      {"directory's open refused, open", "open", EACCES, -1, false, 5, 5},
      {"directory's open out of descriptors, open", "open", EMFILE, -1, false,
       4, 4},
      {"getdents64 I/O error, open", "getdents64", EIO, -1, false,
       kDosCriticalFail, kDosCriticalFail},
      {"directory's open refused, create", "open", EACCES, -1, true, 5, 5},
      {"getdents64 out of memory, create", "getdents64", ENOMEM, -1, true, 5,
       5},
      {"directory's open interrupted once, open", "open", EINTR, 1, false, 0,
       0},
      {"getdents64 interrupted once, create", "getdents64", EINTR, 1, true, 0,
       0},
  };
  for (const Case& c : cases) {
    Put("velta.bat", "old");
    if (std::string(c.call) == "open") {
      posix::Sys.Open = FailingDirectoryOpen;
    } else {
      posix::Sys.Getdents64 = FailingGetdents64;
    }
    InjectedErrno = c.number;
    FailuresLeft = c.times;
    uint16_t handle = 0;
    const uint16_t error =
        c.create ? Dos.Create("C:\\VELTA.BAT", handle)
                 : Dos.Open("C:\\VELTA.BAT", DosAccess::Read, 0, handle);
    const uint16_t extended = Dos.ExtendedError();
    posix::Sys = posix::kHostSystemCalls;
    EXPECT_EQ(error, c.error) << c.name;
    if (error != 0) {
      EXPECT_EQ(extended, c.extended) << c.name;
    }
    if (error == 0) {
      EXPECT_EQ(Dos.Close(handle), 0) << c.name;
    }
    EXPECT_NE(access("VELTA.BAT", F_OK), 0) << c.name << ": a second file";
    EXPECT_EQ(test::ReadWholeFile("velta.bat"),
              c.create && error == 0 ? "" : "old")
        << c.name;
    unlink("velta.bat");
  }
}

// A cut that the disk refuses is no short write: the write of zero bytes
// fails with the extended error of a full disk, and the file keeps its bytes.
TEST_F(PosixDosTest, RefusedCutIsAFailureOfAFullDisk) {
  struct Case {
    const char* name;
    int number;
    int times;
    uint16_t error;
    uint16_t extended;
    const char* after;
  };
  const Case cases[] = {
      {"no space", ENOSPC, 1, 5, kExtDiskFull, "0123456789"},
      {"quota", EDQUOT, 1, 5, kExtDiskFull, "0123456789"},
      {"file too big", EFBIG, 1, 5, kExtDiskFull, "0123456789"},
      {"read-only file system", EROFS, 1, 5, 5, "0123456789"},
      {"interrupted", EINTR, 1, 0, 0, "0123"},
  };
  for (const Case& c : cases) {
    const uint16_t handle = OpenDataAtFour();
    ASSERT_NE(handle, 0) << c.name;
    posix::Sys.Ftruncate = FailingFtruncate;
    InjectedErrno = c.number;
    FailuresLeft = c.times;
    uint16_t taken = 99;
    const uint16_t error = Dos.Write(handle, nullptr, 0, taken);
    const uint16_t extended = Dos.ExtendedError();
    posix::Sys = posix::kHostSystemCalls;
    EXPECT_EQ(error, c.error) << c.name;
    if (error != 0) {
      EXPECT_EQ(extended, c.extended) << c.name;
    }
    EXPECT_EQ(Dos.Close(handle), 0) << c.name;
    EXPECT_EQ(test::ReadWholeFile("DATA"), c.after) << c.name;
  }
}

ssize_t FailingRead(int fd, void* bytes, std::size_t count) {
  return Fails() ? -1 : read(fd, bytes, count);
}
ssize_t FailingWrite(int fd, const void* bytes, std::size_t count) {
  return Fails() ? -1 : write(fd, bytes, count);
}

uint8_t HandedCritical = 0xFF;
void RecordCritical(const HardwareFailure& failure) {
  HandedCritical = failure.Critical;
}

// An I/O error or a missing medium goes to the critical-error handler: a
// write fault for a write or a cut, which are both the writing out of a
// file, a read fault for a read, not ready for a missing medium.
TEST_F(PosixDosTest, HardwareFailuresReachTheHandler) {
  struct Case {
    const char* name;
    const char* call;
    int number;
    uint8_t critical;
  };
  const Case cases[] = {
      {"read I/O error", "read", EIO, kCritReadFault},
      {"write I/O error", "write", EIO, kCritWriteFault},
      {"cut I/O error", "ftruncate", EIO, kCritWriteFault},
      {"no medium", "read", ENOMEDIUM, kCritNotReady},
  };
  Dos.SetCriticalHandler(RecordCritical);
  for (const Case& c : cases) {
    const uint16_t handle = OpenDataAtFour();
    ASSERT_NE(handle, 0) << c.name;
    const std::string call = c.call;
    if (call == "read") {
      posix::Sys.Read = FailingRead;
    } else if (call == "write") {
      posix::Sys.Write = FailingWrite;
    } else {
      posix::Sys.Ftruncate = FailingFtruncate;
    }
    InjectedErrno = c.number;
    FailuresLeft = 1;
    HandedCritical = 0xFF;
    uint8_t bytes[2] = {'a', 'b'};
    uint16_t done = 0;
    const uint16_t error = call == "read" ? Dos.Read(handle, bytes, 2, done)
                           : call == "write"
                               ? Dos.Write(handle, bytes, 2, done)
                               : Dos.Write(handle, nullptr, 0, done);
    posix::Sys = posix::kHostSystemCalls;
    EXPECT_EQ(error, kDosCriticalFail) << c.name;
    EXPECT_EQ(HandedCritical, c.critical) << c.name;
    EXPECT_EQ(Dos.Close(handle), 0) << c.name;
  }
  Dos.SetCriticalHandler(nullptr);
}

int FailingOpen(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = test::OpenMode(flags, rest);
  va_end(rest);
  return Fails() ? -1 : open(path, flags, mode);
}
int FailingFlock(int fd, int operation) noexcept {
  return Fails() ? -1 : flock(fd, operation);
}

// Whether another open of the directory could take its lock now.
bool DirectoryIsLocked() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// The run's lock is held on the working directory until it is let go.
// Where it cannot be had (no locks on the file system, or a directory that
// may be searched but not read) the run goes on unlocked; any other failure
// is the run's failure.
TEST_F(PosixDosTest, RunLockOnTheWorkingDirectory) {
  ASSERT_EQ(Dos.LockRun(Dos.WriteErrorLine), 0);
  EXPECT_TRUE(DirectoryIsLocked());
  Dos.UnlockRun();
  EXPECT_FALSE(DirectoryIsLocked());

  struct Case {
    const char* name;
    const char* call;
    int number;
    uint16_t error;  // 0: the run goes on, unlocked
  };
  const Case cases[] = {
      {"directory not readable", "open", EACCES, 0},
      {"opening not permitted", "open", EPERM, 0},
      {"no locks on the file system", "flock", ENOLCK, 0},
      {"locks not supported", "flock", EOPNOTSUPP, 0},
      {"out of descriptors", "open", EMFILE, kDosNoHandles},
      {"interrupted, then taken", "flock", EINTR, 0},
  };
  for (const Case& c : cases) {
    const bool opening = std::string(c.call) == "open";
    if (opening) {
      posix::Sys.Open = FailingOpen;
    } else {
      posix::Sys.Flock = FailingFlock;
    }
    InjectedErrno = c.number;
    FailuresLeft = 1;
    EXPECT_EQ(Dos.LockRun(Dos.WriteErrorLine), c.error) << c.name;
    posix::Sys = posix::kHostSystemCalls;
    EXPECT_EQ(DirectoryIsLocked(), c.number == EINTR) << c.name;
    Dos.UnlockRun();
    EXPECT_FALSE(DirectoryIsLocked()) << c.name;
  }
}

// A clock that the pauses of the wait move on, and a lock that another
// process holds until the clock reaches LockFreeAt.
long long FakeMilliseconds = 0;
long long LockFreeAt = 0;
bool ClockBroken = false;
int Pauses = 0;
bool EndingSignalHeldWhileWaiting = false;
int HeldFlock(int /*fd*/, int operation) noexcept {
  if ((operation & LOCK_NB) != 0 && FakeMilliseconds < LockFreeAt) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return 0;
}
int FakeClock(clockid_t /*clock*/, timespec* now) noexcept {
  if (ClockBroken) {
    errno = EINVAL;
    return -1;
  }
  now->tv_sec = static_cast<time_t>(FakeMilliseconds / 1000);
  now->tv_nsec = static_cast<long>(FakeMilliseconds % 1000) * 1000000L;
  return 0;
}
int FakeSleep(const timespec* pause, timespec* /*left*/) {
  ++Pauses;
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  if (sigismember(&mask, SIGTERM) == 1) EndingSignalHeldWhileWaiting = true;
  FakeMilliseconds += pause->tv_sec * 1000LL + pause->tv_nsec / 1000000;
  return 0;
}

// What standard error got while `call` ran.
template <class F>
std::string StandardErrorOf(F call) {
  std::fflush(stderr);
  char name[] = "/tmp/velta-stderr-XXXXXX";
  const int file = mkstemp(name);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  call();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text(4096, '\0');
  const ssize_t got = pread(file, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  close(file);
  unlink(name);
  return text;
}

// The wait for a lock that another process holds ends: the run asks again
// every 10 ms, says after a second that it waits, and gives up after ten
// seconds with a lock violation; the ending signals are not held while it
// waits. The clock and the pauses are the table's,
// so no real time passes; a clock that cannot be read counts the pauses.
TEST_F(PosixDosTest, TheWaitForALockHeldElsewhereEnds) {
  const std::string notice =
      "velta: waiting for the node's lock, which another process holds\n";
  struct Case {
    const char* name;
    long long freeAt;  // when the holder lets go, in milliseconds
    bool clockBroken;
    uint16_t error;
    int pauses;
    std::string err;
  };
  const Case cases[] = {
      {"free at once", 0, false, 0, 0, ""},
      {"free after half a second", 500, false, 0, 50, ""},
      {"free after three seconds", 3000, false, 0, 300, notice},
      {"held past the wait", 60000, false, kDosAccessDenied, 1000, notice},
      {"held, the clock broken", 60000, true, kDosAccessDenied, 1000, notice},
  };
  for (const Case& c : cases) {
    posix::Sys.Flock = HeldFlock;
    posix::Sys.ClockGettime = FakeClock;
    posix::Sys.Nanosleep = FakeSleep;
    FakeMilliseconds = 1000000;  // the monotonic clock starts anywhere
    LockFreeAt = FakeMilliseconds + c.freeAt;
    ClockBroken = c.clockBroken;
    Pauses = 0;
    EndingSignalHeldWhileWaiting = false;
    uint16_t error = 0;
    EXPECT_EQ(StandardErrorOf([&] { error = Dos.LockRun(Dos.WriteErrorLine); }),
              c.err)
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(Pauses, c.pauses) << c.name;
    EXPECT_FALSE(EndingSignalHeldWhileWaiting) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(Dos.ExtendedError(), kExtLockViolation) << c.name;
      EXPECT_EQ(Dos.HostErrorText(),
                "another process holds the node's lock; gave up after 10 "
                "seconds")
          << c.name;
    }
    Dos.UnlockRun();
    posix::Sys = posix::kHostSystemCalls;
  }
}

// The table of system calls: the host's entries are in force until a test
// puts its own in a member, and come back when the constant is assigned.
// A file system that refuses every write: what faccessat says of a file or
// directory on a read-only mount.
int ReadOnlyMount(int /*dir*/, const char* /*path*/, int mode,
                  int /*flags*/) noexcept {
  if ((mode & W_OK) == 0) return 0;
  errno = EROFS;
  return -1;
}

// The host looking only (velta --dry-run): opens for writing, creates, the
// emptying of a file of the program's own's case variants and the
// replacement of a file that could not be emptied answer as the real calls
// would, and change nothing.
TEST_F(PosixDosTest, LookingOnlyChangesNothing) {
  enum class Call : uint8_t { Open, Create, Replace };
  struct Case {
    const char* name;
    bool readOnlyMount;
    Call call;
    const char* full;
    uint16_t error;
    bool newFile;  // the answer's handle is kNewFileHandle
  };
  const Case cases[] = {
      {"open for writing", false, Call::Open, "C:\\DATA", kDosOk, false},
      {"open for writing on a read-only mount", true, Call::Open, "C:\\DATA",
       kDosAccessDenied, false},
      {"create of an existing file", false, Call::Create, "C:\\DATA", kDosOk,
       true},
      {"create of a new file", false, Call::Create, "C:\\NEW", kDosOk, true},
      {"create on a read-only mount", true, Call::Create, "C:\\NEW",
       kDosAccessDenied, false},
      {"own file with case variants", false, Call::Open, "C:\\VELTA.BAT",
       kDosFileExists, false},
      // The replacement of a file that could not be emptied.
      {"replace of a file", false, Call::Replace, "C:\\DATA", kDosOk, false},
      {"replace on a read-only mount", true, Call::Replace, "C:\\DATA",
       kDosAccessDenied, false},
      {"replace of a missing file", false, Call::Replace, "C:\\NEW", kDosOk,
       false},
      {"replace of case variants", false, Call::Replace, "C:\\VELTA.BAT",
       kDosFileExists, false},
      {"replace of case variants on a read-only mount", true, Call::Replace,
       "C:\\VELTA.BAT", kDosFileExists, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("DATA", "0123456789");
    Put("velta.BAT", "old");
    Put("vELTA.BAT", "old");
    Dos.OwnFile("C:\\VELTA.BAT");
    host::InstallProbeEffects();
    if (c.readOnlyMount) posix::Sys.Faccessat = ReadOnlyMount;
    uint16_t handle = 0;
    const uint16_t error = c.call == Call::Create ? Dos.Create(c.full, handle)
                           : c.call == Call::Open
                               ? Dos.Open(c.full, DosAccess::Write, 0, handle)
                               : Dos.RemoveAndRecreate(c.full);
    const uint16_t extended = Dos.ExtendedError();
    host::InstallRealEffects();
    posix::Sys = posix::kHostSystemCalls;
    EXPECT_EQ(error, c.error);
    if (error == kDosFileExists) {
      // Each variant could be emptied, or (read-only) none could be removed.
      EXPECT_EQ(extended, c.readOnlyMount ? kDosAccessDenied : kDosFileExists);
    }
    if (error == kDosOk && c.call != Call::Replace) {
      EXPECT_EQ(handle == host::kNewFileHandle, c.newFile);
      if (handle != host::kNewFileHandle) {
        uint16_t taken = 0;
        EXPECT_NE(
            Dos.Write(handle, reinterpret_cast<const uint8_t*>("x"), 1, taken),
            kDosOk)
            << "a look-only handle only reads";
        Dos.Close(handle);
      }
    }
    EXPECT_EQ(test::ReadWholeFile("DATA"), "0123456789");
    EXPECT_EQ(test::ReadWholeFile("velta.BAT"), "old");
    EXPECT_EQ(test::ReadWholeFile("vELTA.BAT"), "old");
    EXPECT_EQ(access("NEW", F_OK), -1);
  }
}

TEST(SystemCallTableTest,
     AMemberTakesATestsEntryAndTheConstantPutsTheHostsBack) {
  const auto inForce = [] {
    return std::memcmp(&posix::Sys, &posix::kHostSystemCalls,
                       sizeof posix::Sys) == 0;
  };
  EXPECT_TRUE(inForce());
  EXPECT_NE(posix::kHostSystemCalls.Ftruncate, nullptr);
  posix::Sys.Ftruncate = FailingFtruncate;
  EXPECT_NE(posix::Sys.Ftruncate, posix::kHostSystemCalls.Ftruncate);
  EXPECT_EQ(posix::Sys.Read, posix::kHostSystemCalls.Read);
  EXPECT_FALSE(inForce());
  posix::Sys = posix::kHostSystemCalls;
  EXPECT_EQ(posix::Sys.Ftruncate, posix::kHostSystemCalls.Ftruncate);
  EXPECT_TRUE(inForce());
}

}  // namespace
}  // namespace velta
