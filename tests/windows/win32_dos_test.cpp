// The Win32 DOS services, run under Wine on the real file system, with any
// one Windows call failed through the services' table of system calls: the
// error table, the share flags, the cut, closed standard handles, the
// keyboard's console mode, the display, and whole runs.
#include "platform/win32/win32_dos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"
#include "runtime/channels.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "support/harness.h"
#include "support/scratch.h"
#include "text/text.h"
#include "velta/run.h"

namespace velta {
namespace {

using win32::kRealSystemCalls;
using win32::Sys;

// The error a failing fake sets, and what the critical-error handler got.
DWORD Injected = 0;
int HardwareCalls = 0;
uint8_t HardwareCritical = 0xFF;
bool HardwareDisk = false;

void RecordHardware(const HardwareFailure& failure) {
  ++HardwareCalls;
  HardwareCritical = failure.Critical;
  HardwareDisk = failure.Disk;
}

HANDLE WINAPI FailCreate(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                         DWORD, HANDLE) {
  SetLastError(Injected);
  return INVALID_HANDLE_VALUE;
}

// The creates asked for with CREATE_ALWAYS, by way of the real call.
int Creates = 0;
HANDLE WINAPI CountCreate(LPCWSTR name, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  if (disposition == CREATE_ALWAYS) ++Creates;
  return kRealSystemCalls.CreateFileW(name, access, share, security,
                                      disposition, flags, model);
}

// Opens of existing files fail with the injected error; the rest are real.
HANDLE WINAPI FailOpenExisting(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model) {
  if (disposition == OPEN_EXISTING && std::wcscmp(name, L".") != 0) {
    SetLastError(Injected);
    return INVALID_HANDLE_VALUE;
  }
  return CountCreate(name, access, share, security, disposition, flags, model);
}

// Takes at most `WriteRoom` bytes in all, then fails with the injected
// error.
DWORD WriteRoom = 0;
BOOL WINAPI FailWriteWhenFull(HANDLE file, LPCVOID bytes, DWORD count,
                              LPDWORD put, LPOVERLAPPED overlapped) {
  if (WriteRoom == 0) {
    *put = 0;
    SetLastError(Injected);
    return FALSE;
  }
  const DWORD take = std::min(count, WriteRoom);
  WriteRoom -= take;
  return kRealSystemCalls.WriteFile(file, bytes, take, put, overlapped);
}

BOOL WINAPI FailCut(HANDLE) {
  SetLastError(Injected);
  return FALSE;
}

BOOL WINAPI FailRead(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
  *got = 0;
  SetLastError(Injected);
  return FALSE;
}

// The ending of the process, for runs inside the test.
[[noreturn]] void WINAPI EndInTest(UINT status) {
  throw sim::ProcessEnded{static_cast<int>(status)};
}

void Put(const char* name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test runs in a fresh directory, which stands for the root of C:.
class Win32DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    previous_ = previous;
    wchar_t base[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
    dir_ = std::wstring(base) + L"velta-win32-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++serial_);
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    Sys = kRealSystemCalls;
    Injected = 0;
    HardwareCalls = 0;
    HardwareCritical = 0xFF;
    Creates = 0;
    InstallWin32Dos();
    Dos.SetCriticalHandler(RecordHardware);
  }
  void TearDown() override {
    Sys = kRealSystemCalls;
    for (uint16_t handle = 5; handle < 64; ++handle) Dos.Close(handle);
    ASSERT_TRUE(SetCurrentDirectoryW(previous_.c_str()));
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileW((dir_ + L"\\*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring path = dir_ + L"\\" + found.cFileName;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      } while (FindNextFileW(listing, &found));
      FindClose(listing);
    }
    RemoveDirectoryW(dir_.c_str());
  }

  std::wstring previous_;
  std::wstring dir_;
  static inline int serial_ = 0;
};

// --- the error table ------------------------------------------------------

TEST_F(Win32DosTest, OpenErrorsBecomeDosErrorsOrHardwareFailures) {
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    DWORD error;
    uint16_t dosError;
    uint16_t extended;
    int critical;  // kNone: no hardware failure
  };
  const Case cases[] = {
      {"file not found", ERROR_FILE_NOT_FOUND, kDosFileNotFound,
       kDosFileNotFound, kNone},
      {"path not found", ERROR_PATH_NOT_FOUND, kDosPathNotFound,
       kDosPathNotFound, kNone},
      {"too many open files", ERROR_TOO_MANY_OPEN_FILES, kDosNoHandles,
       kDosNoHandles, kNone},
      {"access denied", ERROR_ACCESS_DENIED, kDosAccessDenied, kDosAccessDenied,
       kNone},
      {"sharing violation", ERROR_SHARING_VIOLATION, kDosAccessDenied,
       kExtSharingViolation, kNone},
      {"lock violation", ERROR_LOCK_VIOLATION, kDosAccessDenied,
       kExtLockViolation, kNone},
      {"an error of no row", ERROR_INVALID_PARAMETER, kDosAccessDenied,
       kDosAccessDenied, kNone},
      {"not ready", ERROR_NOT_READY, kDosCriticalFail, kDosCriticalFail,
       kCritNotReady},
      {"write protect", ERROR_WRITE_PROTECT, kDosCriticalFail, kDosCriticalFail,
       kCritWriteProtect},
      {"crc", ERROR_CRC, kDosCriticalFail, kDosCriticalFail, kCritDataError},
      {"read fault", ERROR_READ_FAULT, kDosCriticalFail, kDosCriticalFail,
       kCritReadFault},
      {"write fault", ERROR_WRITE_FAULT, kDosCriticalFail, kDosCriticalFail,
       kCritWriteFault},
      {"general failure", ERROR_GEN_FAILURE, kDosCriticalFail, kDosCriticalFail,
       kCritGeneralFailure},
  };
  Sys.CreateFileW = FailCreate;
  for (const Case& c : cases) {
    Injected = c.error;
    HardwareCalls = 0;
    uint16_t handle = 0;
    EXPECT_EQ(Dos.Open("C:\\PCBOARD.SYS", DosAccess::Read, 4, handle),
              c.dosError)
        << c.name;
    EXPECT_EQ(Dos.ExtendedError(), c.extended) << c.name;
    EXPECT_EQ(HardwareCalls, c.critical == kNone ? 0 : 1) << c.name;
    if (c.critical != kNone) {
      EXPECT_EQ(HardwareCritical, c.critical) << c.name;
      EXPECT_TRUE(HardwareDisk) << c.name;
    }
  }
}

TEST_F(Win32DosTest, FullDiskShortensAWriteButFailsACut) {
  const std::string text(100, 'w');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (const DWORD full :
       {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_HANDLE_DISK_FULL}}) {
    Put("DATA", "0123456789");
    uint16_t handle = 0;
    ASSERT_EQ(Dos.Open("C:\\DATA", DosAccess::Write, 0, handle), 0) << full;
    Sys.WriteFile = FailWriteWhenFull;
    Sys.SetEndOfFile = FailCut;
    Injected = full;
    WriteRoom = 30;
    uint16_t taken = 99;
    EXPECT_EQ(Dos.Write(handle, bytes, 100, taken), 0) << full;
    EXPECT_EQ(taken, 30) << full;
    uint32_t position = 0;
    ASSERT_EQ(Dos.Seek(handle, 10, SeekOrigin::FromStart, position), 0) << full;
    HardwareCalls = 0;
    EXPECT_EQ(Dos.Write(handle, nullptr, 0, taken), kDosAccessDenied)
        << full << ": a refused cut is no short write";
    EXPECT_EQ(Dos.ExtendedError(), kExtDiskFull) << full;
    EXPECT_EQ(HardwareCalls, 0) << full;
    EXPECT_EQ(taken, 0) << full;
    // Where the file already ends there is nothing to cut, and nothing the
    // full disk could refuse.
    ASSERT_EQ(Dos.Seek(handle, 0, SeekOrigin::FromEnd, position), 0) << full;
    EXPECT_EQ(Dos.Write(handle, nullptr, 0, taken), 0) << full;
    Sys = kRealSystemCalls;
    EXPECT_EQ(Dos.Close(handle), 0) << full;
    EXPECT_EQ(test::ReadWholeFile("DATA"), std::string(30, 'w')) << full;
  }
}

// Standard output on the null device: a device comes in to the services as
// a standard handle, never by a name.
HANDLE NullDevice = nullptr;
HANDLE WINAPI OutputOnNull(DWORD which) {
  return which == STD_OUTPUT_HANDLE ? NullDevice
                                    : kRealSystemCalls.GetStdHandle(which);
}

TEST_F(Win32DosTest, DeviceFailuresGoToTheHandlerAsNoDiskError) {
  uint16_t handle = 0;
  ASSERT_EQ(Dos.Open("C:\\NUL", DosAccess::Read, 0, handle), kDosAccessDenied);
  EXPECT_EQ(Dos.HostErrorText(), "not a disk file");
  NullDevice = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(NullDevice, INVALID_HANDLE_VALUE);
  Sys.GetStdHandle = OutputOnNull;
  InstallWin32Dos();
  Dos.SetCriticalHandler(RecordHardware);
  handle = 1;
  uint16_t info = 0;
  ASSERT_EQ(Dos.DeviceInformation(handle, info), 0);
  EXPECT_NE(info & kDevCharacter, 0);
  EXPECT_EQ(info & (kDevConsoleInput | kDevConsoleOutput), 0);
  Sys.ReadFile = FailRead;
  Injected = ERROR_NOT_READY;
  uint8_t byte = 0;
  uint16_t got = 0;
  EXPECT_EQ(Dos.Read(handle, &byte, 1, got), kDosCriticalFail);
  EXPECT_EQ(HardwareCritical, kCritNotReady);
  EXPECT_FALSE(HardwareDisk);
  Sys = kRealSystemCalls;
  InstallWin32Dos();
  CloseHandle(NullDevice);
}

// Every handle as the services' own calls see it: a reparse point, or a
// pipe.
BOOL WINAPI AsReparsePoint(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  const BOOL ok = kRealSystemCalls.GetFileInformationByHandle(file, info);
  info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return ok;
}
DWORD WINAPI AsPipe(HANDLE) { return FILE_TYPE_PIPE; }

// VELTA.BAT is the program's own: a reparse point at its name is replaced
// by a new file, and what it leads to (here a second link of the same file)
// keeps its bytes. Another name is opened as it is.
TEST_F(Win32DosTest, AReparsePointAtAnOwnFileIsReplaced) {
  struct Case {
    const char* name;
    const char* full;
    bool own;
    std::string after;  // the bytes of the other link afterwards
  };
  const Case cases[] = {
      {"own file", "C:\\VELTA.BAT", true, "old"},
      {"other file", "C:\\PCBOARD.SYS", false, "new"},
  };
  for (const Case& c : cases) {
    const std::string file = std::string(c.full).substr(3);
    Put(file.c_str(), "old");
    const std::wstring wide(file.begin(), file.end());
    ASSERT_TRUE(CreateHardLinkW(L"OTHER", wide.c_str(), nullptr)) << c.name;
    if (c.own) Dos.OwnFile(c.full);
    Sys.GetFileInformationByHandle = AsReparsePoint;
    uint16_t handle = 0;
    ASSERT_EQ(Dos.Open(c.full, DosAccess::Write, 0, handle), 0) << c.name;
    Sys = kRealSystemCalls;
    uint16_t taken = 0;
    ASSERT_EQ(
        Dos.Write(handle, reinterpret_cast<const uint8_t*>("new"), 3, taken), 0)
        << c.name;
    EXPECT_EQ(Dos.Close(handle), 0) << c.name;
    EXPECT_EQ(test::ReadWholeFile(file.c_str()), "new") << c.name;
    EXPECT_EQ(test::ReadWholeFile("OTHER"), c.after) << c.name;
    DeleteFileW(L"OTHER");
  }
}

// The services looking only (velta --dry-run) answer as the real calls
// would and change nothing: no create, no cut, no reparse point replaced.
TEST_F(Win32DosTest, LookingOnlyChangesNothing) {
  struct Case {
    const char* name;
    bool create;  // else an open for writing
    const char* full;
    bool reparsePoint;  // the entry shows as a reparse point
  };
  const Case cases[] = {
      {"create of a new file", true, "C:\\NEW", false},
      {"create of an existing file", true, "C:\\DATA", false},
      {"reparse point at an own file", false, "C:\\VELTA.BAT", true},
  };
  Dos.OwnFile("C:\\VELTA.BAT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("DATA", "old");
    Put("VELTA.BAT", "old");
    if (c.reparsePoint) Sys.GetFileInformationByHandle = AsReparsePoint;
    host::InstallProbeEffects();
    uint16_t handle = 0;
    const uint16_t error = c.create
                               ? Dos.Create(c.full, handle)
                               : Dos.Open(c.full, DosAccess::Write, 0, handle);
    host::InstallRealEffects();
    Sys = kRealSystemCalls;
    EXPECT_EQ(error, kDosOk);
    EXPECT_EQ(handle, host::kNewFileHandle) << "the file would start empty";
    EXPECT_EQ(test::ReadWholeFile("DATA"), "old");
    EXPECT_EQ(test::ReadWholeFile("VELTA.BAT"), "old");
    EXPECT_EQ(GetFileAttributesW(L"NEW"), INVALID_FILE_ATTRIBUTES);
  }
}

// A file of the program's own with a second name is replaced too, and the
// other name keeps its bytes; one that cannot be emptied is removed (its
// read-only attribute cleared first) and a new empty file made in its
// place, unless another program holds it without sharing its deletion:
// then it stays as it was, attribute and all. Looking only (velta
// --dry-run), the answers are the same and nothing is replaced: the file
// keeps its bytes, its read-only attribute and its other name.
TEST_F(Win32DosTest, AnOwnFileWithASecondNameOrThatCannotBeEmptiedIsReplaced) {
  Dos.OwnFile("C:\\VELTA.BAT");
  struct Case {
    const char* name;
    DWORD holderShare;  // 0: nobody holds the file
    uint16_t error;
    uint16_t extended;
  };
  const Case cases[] = {
      {"read-only", 0, kDosOk, 0},
      {"held, sharing reading only", FILE_SHARE_READ, kDosAccessDenied,
       kExtSharingViolation},
  };
  for (const bool look : {false, true}) {
    SCOPED_TRACE(look ? "looking only" : "replacing");
    Put("VELTA.BAT", "old");
    ASSERT_TRUE(CreateHardLinkW(L"OTHER", L"VELTA.BAT", nullptr));
    uint16_t handle = 0;
    if (look) host::InstallProbeEffects();
    ASSERT_EQ(Dos.Open("C:\\VELTA.BAT", DosAccess::Write, 0, handle), 0);
    host::InstallRealEffects();
    if (look) {
      EXPECT_EQ(handle, host::kNewFileHandle) << "a new file would be made";
    } else {
      EXPECT_EQ(Dos.Close(handle), 0);
    }
    EXPECT_EQ(test::ReadWholeFile("VELTA.BAT"), look ? "old" : "");
    EXPECT_EQ(test::ReadWholeFile("OTHER"), "old");
    DeleteFileW(L"OTHER");

    for (const Case& c : cases) {
      Put("VELTA.BAT", "old");
      ASSERT_TRUE(SetFileAttributesW(L"VELTA.BAT", FILE_ATTRIBUTE_READONLY));
      const HANDLE holder =
          c.holderShare == 0
              ? INVALID_HANDLE_VALUE
              : CreateFileW(L"VELTA.BAT", GENERIC_READ, c.holderShare, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (look) host::InstallProbeEffects();
      EXPECT_EQ(Dos.RemoveAndRecreate("C:\\VELTA.BAT"), c.error) << c.name;
      host::InstallRealEffects();
      if (c.error != kDosOk) {
        EXPECT_EQ(Dos.ExtendedError(), c.extended) << c.name;
      }
      if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
      const bool stays = look || c.error != kDosOk;
      const DWORD attributes = GetFileAttributesW(L"VELTA.BAT");
      ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.name;
      EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, stays) << c.name;
      EXPECT_EQ(test::ReadWholeFile("VELTA.BAT"), stays ? "old" : "") << c.name;
      SetFileAttributesW(L"VELTA.BAT", FILE_ATTRIBUTE_NORMAL);
    }
    if (look) host::InstallProbeEffects();
    EXPECT_EQ(Dos.RemoveAndRecreate("C:\\MISSING.BAT"), kDosOk) << "none there";
    host::InstallRealEffects();
    EXPECT_EQ(GetFileAttributesW(L"MISSING.BAT"), INVALID_FILE_ATTRIBUTES);
  }
}

// A name that is no disk file is refused at its opening.
TEST_F(Win32DosTest, ANameThatIsNoDiskFileIsRefused) {
  Put("PCBOARD.SYS", "door");
  Sys.GetFileType = AsPipe;
  uint16_t handle = 0;
  EXPECT_EQ(Dos.Open("C:\\PCBOARD.SYS", DosAccess::Read, 0, handle),
            kDosAccessDenied);
  EXPECT_EQ(Dos.ExtendedError(), kDosAccessDenied);
  EXPECT_EQ(Dos.HostErrorText(), "not a disk file");
}

// --- files on the real file system ---------------------------------------

TEST_F(Win32DosTest, SharingModesMeetAnotherProgramsHandle) {
  struct Case {
    const char* name;
    DWORD otherAccess;
    DWORD otherShare;
    DosAccess access;
    uint8_t sharing;
    uint16_t error;
    uint16_t extended;
  };
  const DWORD kRead = GENERIC_READ;
  const DWORD kBoth = GENERIC_READ | GENERIC_WRITE;
  const DWORD kShareRead = FILE_SHARE_READ;
  const DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const uint8_t kCompatibility = 0;
  const uint8_t kDenyNone = 4;
  const Case cases[] = {
      {"held without share write: read, deny none", kRead, kShareRead,
       DosAccess::Read, kDenyNone, kDosOk, 0},
      {"held without share write: read and write, deny none", kRead, kShareRead,
       DosAccess::ReadWrite, kDenyNone, kDosAccessDenied, kExtSharingViolation},
      {"held without share write: write, compatibility", kRead, kShareRead,
       DosAccess::Write, kCompatibility, kDosAccessDenied,
       kExtSharingViolation},
      {"held for writing, shared: read, deny none", kBoth, kShareBoth,
       DosAccess::Read, kDenyNone, kDosOk, 0},
      {"held for writing, shared: write, deny none", kBoth, kShareBoth,
       DosAccess::Write, kDenyNone, kDosOk, 0},
      {"held for writing, shared: compatibility is deny write", kBoth,
       kShareBoth, DosAccess::Read, kCompatibility, kDosAccessDenied,
       kExtSharingViolation},
      {"held for reading, shared: compatibility lets it be read", kRead,
       kShareBoth, DosAccess::Write, kCompatibility, kDosOk, 0},
      {"held exclusively: read, deny none", kRead, 0, DosAccess::Read,
       kDenyNone, kDosAccessDenied, kExtSharingViolation},
  };
  Put("PCBOARD.SYS", "door");
  for (const Case& c : cases) {
    const HANDLE other =
        CreateFileW(L"PCBOARD.SYS", c.otherAccess, c.otherShare, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << c.name;
    uint16_t handle = 0;
    const uint16_t error =
        Dos.Open("C:\\PCBOARD.SYS", c.access, c.sharing, handle);
    EXPECT_EQ(error, c.error) << c.name;
    if (error == kDosOk) {
      EXPECT_GE(handle, 5) << c.name;
      EXPECT_EQ(Dos.Close(handle), 0) << c.name;
    } else {
      EXPECT_EQ(Dos.ExtendedError(), c.extended) << c.name;
    }
    CloseHandle(other);
  }
}

TEST_F(Win32DosTest, NamesAreFoundWhateverTheirCaseAndKeepIt) {
  Put("velta.bat", "old");
  uint16_t handle = 0;
  ASSERT_EQ(Dos.Open("C:\\VELTA.BAT", DosAccess::Read, 0, handle), 0);
  uint8_t bytes[8] = {};
  uint16_t got = 0;
  ASSERT_EQ(Dos.Read(handle, bytes, sizeof bytes, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "old");
  EXPECT_EQ(Dos.Close(handle), 0);
  ASSERT_EQ(Dos.Create("C:\\VELTA.BAT", handle), 0);
  EXPECT_EQ(Dos.Close(handle), 0);
  WIN32_FIND_DATAW found{};
  const HANDLE listing = FindFirstFileW(L"VELTA.BAT", &found);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), L"velta.bat");
  EXPECT_FALSE(FindNextFileW(listing, &found)) << "no second file";
  FindClose(listing);
  EXPECT_EQ(test::ReadWholeFile("velta.bat"), "");
}

// --- standard handles --------------------------------------------------------

int Writes = 0;
BOOL WINAPI CountWrite(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD put,
                       LPOVERLAPPED overlapped) {
  ++Writes;
  return kRealSystemCalls.WriteFile(file, bytes, count, put, overlapped);
}

HANDLE StdHandle = nullptr;
HANDLE WINAPI ClosedStandardOutput(DWORD which) {
  return which == STD_OUTPUT_HANDLE ? StdHandle
                                    : kRealSystemCalls.GetStdHandle(which);
}

TEST_F(Win32DosTest, ClosedStandardOutputTakesNoBytesAndNoFileStandsForIt) {
  for (const HANDLE closed : {HANDLE{nullptr}, INVALID_HANDLE_VALUE,
                              reinterpret_cast<HANDLE>(0x7ff0)}) {
    StdHandle = closed;
    Sys.GetStdHandle = ClosedStandardOutput;
    InstallWin32Dos();
    Put("FILE", "");
    uint16_t handle = 0;
    ASSERT_EQ(Dos.Open("C:\\FILE", DosAccess::Write, 0, handle), 0);
    EXPECT_GE(handle, 5);
    uint16_t info = 0;
    EXPECT_EQ(Dos.DeviceInformation(1, info), kDosBadHandle);
    Writes = 0;
    Sys.WriteFile = CountWrite;
    Dos.WriteStandardOutput(reinterpret_cast<const uint8_t*>("Error"), 5);
    EXPECT_EQ(Writes, 0);
    // An answer to --help would go nowhere: it is a write error.
    EXPECT_TRUE(Dos.StandardOutputClosed());
    EXPECT_NE(Dos.HostErrorText(), "");
    EXPECT_EQ(Dos.Close(handle), 0);
    EXPECT_EQ(test::ReadWholeFile("FILE"), "");
    Sys = kRealSystemCalls;
  }
}

// --- the keyboard ----------------------------------------------------------------

const HANDLE kConsoleIn = reinterpret_cast<HANDLE>(0x7101);
const HANDLE kConsoleOut = reinterpret_cast<HANDLE>(0x7102);
constexpr DWORD kFoundMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                             ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT;

// A console with a scripted keyboard and a screen buffer of cells.
struct FakeConsole {
  std::vector<INPUT_RECORD> Events;
  std::size_t Next = 0;
  DWORD Mode = kFoundMode;
  std::vector<DWORD> ModesSet;
  int Flushes = 0;
  PHANDLER_ROUTINE CtrlHandler = nullptr;
  bool Signal = false;  // SignalWhileWaiting reaches the handler at the wait
  DWORD SignalWhileWaiting = 0;
  BOOL HandlerAnswer = FALSE;
  DWORD ModeSeenByHandler = 0;
  static constexpr SHORT kMostWidth = 120;
  static constexpr SHORT kHeight = 60;
  SHORT Width = 80;  // of the screen buffer
  SMALL_RECT Window{0, 30, 79, 54};
  char Cells[kHeight][kMostWidth];
  COORD Cursor{0, 40};
};
FakeConsole Console;

HANDLE WINAPI OpenFakeConsole(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition,
                              DWORD flags, HANDLE model) {
  if (std::wcscmp(name, L"CONIN$") == 0) return kConsoleIn;
  if (std::wcscmp(name, L"CONOUT$") == 0) return kConsoleOut;
  return kRealSystemCalls.CreateFileW(name, access, share, security,
                                      disposition, flags, model);
}
BOOL WINAPI FakeGetMode(HANDLE handle, LPDWORD mode) {
  if (handle != kConsoleIn)
    return kRealSystemCalls.GetConsoleMode(handle, mode);
  *mode = Console.Mode;
  return TRUE;
}
BOOL WINAPI FakeSetMode(HANDLE, DWORD mode) {
  Console.Mode = mode;
  Console.ModesSet.push_back(mode);
  return TRUE;
}
BOOL WINAPI FakeFlush(HANDLE) {
  ++Console.Flushes;
  return TRUE;
}
BOOL WINAPI FakeCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  Console.CtrlHandler = add ? handler : nullptr;
  return TRUE;
}
// The wait for the keyboard: the signal of the case reaches the handler
// while it lasts, and ends it when the handler set the wait's event.
DWORD WINAPI FakeWait(DWORD count, const HANDLE* handles, BOOL, DWORD) {
  if (Console.Signal && Console.CtrlHandler != nullptr) {
    Console.HandlerAnswer = Console.CtrlHandler(Console.SignalWhileWaiting);
    Console.ModeSeenByHandler = Console.Mode;
    Console.Signal = false;
    if (count == 2 &&
        kRealSystemCalls.WaitForSingleObject(handles[1], 0) == WAIT_OBJECT_0) {
      return WAIT_OBJECT_0 + 1;
    }
  }
  return WAIT_OBJECT_0;
}
BOOL WINAPI FakeReadInput(HANDLE, PINPUT_RECORD record, DWORD, LPDWORD got) {
  if (Console.Next >= Console.Events.size()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *record = Console.Events[Console.Next++];
  *got = 1;
  return TRUE;
}

INPUT_RECORD Key(WORD key, bool down, char text = 0, DWORD state = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wVirtualKeyCode = key;
  record.Event.KeyEvent.uChar.AsciiChar = text;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD Mouse() {
  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  return record;
}

void UseFakeKeyboard() {
  Sys.CreateFileW = OpenFakeConsole;
  Sys.GetConsoleMode = FakeGetMode;
  Sys.SetConsoleMode = FakeSetMode;
  Sys.FlushConsoleInputBuffer = FakeFlush;
  Sys.SetConsoleCtrlHandler = FakeCtrlHandler;
  Sys.ReadConsoleInputA = FakeReadInput;
  Sys.WaitForMultipleObjects = FakeWait;
}

TEST_F(Win32DosTest, WaitKeyTakesOneKeyPressAndPutsTheModeBack) {
  struct Case {
    const char* name;
    std::vector<INPUT_RECORD> events;
    std::size_t taken;  // events read
    bool signalled;     // the signal reaches the handler while waiting
    DWORD signal;
    BOOL handled;  // the handler's answer: TRUE keeps the process
  };
  const Case cases[] = {
      {"a key",
       {Key('A', true, 'a'), Key('A', false, 'a')},
       1,
       false,
       0,
       FALSE},
      {"releases, modifiers and the mouse are no key",
       {Key('X', false), Mouse(), Key(VK_SHIFT, true), Key(VK_CONTROL, true),
        Key(VK_F1, true)},
       5,
       false,
       0,
       FALSE},
      {"Ctrl+C is a key",
       {Key('C', true, 3, LEFT_CTRL_PRESSED)},
       1,
       false,
       0,
       FALSE},
      {"the console fails", {}, 0, false, 0, FALSE},
      // The run then ends with its own status, not the console's.
      {"Ctrl+C signalled while waiting is the key",
       {Key('A', true, 'a')},
       0,
       true,
       CTRL_C_EVENT,
       TRUE},
      {"Ctrl+Break while waiting is the key",
       {Key('A', true, 'a')},
       0,
       true,
       CTRL_BREAK_EVENT,
       TRUE},
      {"the console closed while waiting",
       {Key('A', true, 'a')},
       1,
       true,
       CTRL_CLOSE_EVENT,
       FALSE},
      {"a key after Ctrl+C at an earlier wait",
       {Key('A', true, 'a')},
       1,
       false,
       0,
       FALSE},
  };
  for (const Case& c : cases) {
    UseFakeKeyboard();
    InstallWin32Dos();
    Console.Events = c.events;
    Console.Next = 0;
    Console.Mode = kFoundMode;
    Console.ModesSet.clear();
    Console.Flushes = 0;
    Console.Signal = c.signalled;
    Console.SignalWhileWaiting = c.signal;
    Console.HandlerAnswer = !c.handled;
    Console.ModeSeenByHandler = 0;
    Dos.FlushKeyboard();
    EXPECT_EQ(Console.Flushes, 1) << c.name;
    Dos.WaitKey();
    EXPECT_EQ(Console.Next, c.taken) << c.name;
    ASSERT_GE(Console.ModesSet.size(), 2u) << c.name;
    EXPECT_EQ(Console.ModesSet.front() & ENABLE_PROCESSED_INPUT, 0u)
        << c.name << ": Ctrl+C reaches the wait as a key";
    EXPECT_EQ(Console.Mode, kFoundMode) << c.name;
    EXPECT_EQ(Console.Flushes, 2) << c.name << ": the key's rest is dropped";
    EXPECT_EQ(Console.CtrlHandler, nullptr) << c.name;
    if (c.signalled) {
      EXPECT_EQ(Console.HandlerAnswer, c.handled) << c.name;
    }
    if (c.signalled && c.signal == CTRL_CLOSE_EVENT) {
      EXPECT_EQ(Console.ModeSeenByHandler, kFoundMode)
          << c.name << ": put back before the process ends";
    }
  }
}

// --- the display -------------------------------------------------------------------

BOOL WINAPI FakeBufferInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
  *info = CONSOLE_SCREEN_BUFFER_INFO{};
  info->dwSize = COORD{Console.Width, FakeConsole::kHeight};
  info->dwCursorPosition = Console.Cursor;
  info->srWindow = Console.Window;
  return TRUE;
}
// The console calls made since the display was opened.
int DisplayCalls = 0;
BOOL WINAPI FakeSetCursor(HANDLE, COORD at) {
  ++DisplayCalls;
  Console.Cursor = at;
  return TRUE;
}
// Cells from a place on, wrapping at the buffer's width, as the console
// writes a run of them.
void PutCells(const char* bytes, DWORD count, COORD at, LPDWORD done) {
  ++DisplayCalls;
  const DWORD width = static_cast<DWORD>(Console.Width);
  DWORD cell = static_cast<DWORD>(at.Y) * width + static_cast<DWORD>(at.X);
  *done = 0;
  for (DWORD i = 0; i < count && cell < width * FakeConsole::kHeight;
       ++i, ++cell, ++*done) {
    Console.Cells[cell / width][cell % width] =
        bytes == nullptr ? ' ' : bytes[i];
  }
}
BOOL WINAPI FakeWriteCells(HANDLE, LPCSTR bytes, DWORD count, COORD at,
                           LPDWORD done) {
  PutCells(bytes, count, at, done);
  return TRUE;
}
BOOL WINAPI FailWriteCells(HANDLE, LPCSTR, DWORD, COORD, LPDWORD done) {
  ++DisplayCalls;
  *done = 0;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
BOOL WINAPI FakeFill(HANDLE, CHAR, DWORD count, COORD at, LPDWORD done) {
  PutCells(nullptr, count, at, done);
  return TRUE;
}
BOOL WINAPI FakeAttributes(HANDLE, const WORD*, DWORD count, COORD,
                           LPDWORD done) {
  *done = count;
  return TRUE;
}
BOOL WINAPI FakeFillAttributes(HANDLE, WORD, DWORD count, COORD, LPDWORD done) {
  *done = count;
  return TRUE;
}
bool Inside(const SMALL_RECT& area, int x, int y) {
  return x >= area.Left && x <= area.Right && y >= area.Top && y <= area.Bottom;
}
// The move of a rectangle of cells as the console makes it: only cells
// inside the clip change, and those of the source that the destination
// does not cover are blanked. A destination outside the buffer is refused,
// as Wine refuses it.
BOOL WINAPI FakeScroll(HANDLE, const SMALL_RECT* from, const SMALL_RECT* clip,
                       COORD to, const CHAR_INFO*) {
  ++DisplayCalls;
  if (to.X < 0 || to.Y < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SMALL_RECT limit = clip != nullptr ? *clip : *from;
  const SMALL_RECT dest{to.X, to.Y,
                        static_cast<SHORT>(to.X + from->Right - from->Left),
                        static_cast<SHORT>(to.Y + from->Bottom - from->Top)};
  FakeConsole before = Console;
  for (int y = from->Top; y <= from->Bottom; ++y) {
    for (int x = from->Left; x <= from->Right; ++x) {
      if (Inside(limit, x, y) && !Inside(dest, x, y)) Console.Cells[y][x] = ' ';
    }
  }
  for (int y = dest.Top; y <= dest.Bottom; ++y) {
    for (int x = dest.Left; x <= dest.Right; ++x) {
      if (Inside(limit, x, y)) {
        Console.Cells[y][x] =
            before.Cells[y - dest.Top + from->Top][x - dest.Left + from->Left];
      }
    }
  }
  return TRUE;
}

std::string WindowLine(int line) {
  std::string text(
      Console.Cells[Console.Window.Top + line - 1] + Console.Window.Left,
      static_cast<std::size_t>(Console.Window.Right - Console.Window.Left + 1));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The cells of the buffer outside the window that are no longer 'x'.
int ChangedOutsideTheWindow() {
  int changed = 0;
  for (int y = 0; y < FakeConsole::kHeight; ++y) {
    for (int x = 0; x < Console.Width; ++x) {
      if (!Inside(Console.Window, x, y) && Console.Cells[y][x] != 'x') {
        ++changed;
      }
    }
  }
  return changed;
}

void UseFakeDisplay() {
  UseFakeKeyboard();
  Sys.GetConsoleScreenBufferInfo = FakeBufferInfo;
  Sys.SetConsoleCursorPosition = FakeSetCursor;
  Sys.WriteConsoleOutputCharacterA = FakeWriteCells;
  Sys.WriteConsoleOutputAttribute = FakeAttributes;
  Sys.FillConsoleOutputCharacterA = FakeFill;
  Sys.FillConsoleOutputAttribute = FakeFillAttributes;
  Sys.ScrollConsoleScreenBufferA = FakeScroll;
}

TEST_F(Win32DosTest, DisplayIsTheWindowOfTheScreenBuffer) {
  struct Case {
    const char* name;
    SHORT width;  // of the buffer
    SMALL_RECT window;
  };
  const Case cases[] = {
      {"window as wide as the buffer, at its top", 80, {0, 0, 79, 24}},
      {"window as wide as the buffer, further down", 80, {0, 30, 79, 54}},
      {"buffer wider than the window", 120, {0, 30, 79, 54}},
      {"window moved right in the buffer", 120, {20, 30, 99, 54}},
  };
  for (const Case& c : cases) {
    std::memset(Console.Cells, 'x', sizeof Console.Cells);
    Console.Width = c.width;
    Console.Window = c.window;
    Console.Cursor = COORD{static_cast<SHORT>(c.window.Left + 5),
                           static_cast<SHORT>(c.window.Top + 10)};
    UseFakeDisplay();
    InstallWin32Dos();
    uint8_t columns = 0;
    uint8_t lines = 0;
    Dos.VideoMode(columns, lines);
    EXPECT_EQ(columns, 80) << c.name;
    EXPECT_EQ(lines, 25) << c.name;
    uint8_t line = 0;
    uint8_t column = 0;
    Dos.GetCursor(line, column);
    EXPECT_EQ(line, 11) << c.name;
    EXPECT_EQ(column, 6) << c.name;

    Dos.ScrollUp(1, 25, 0, 0x07);  // the clear: the window only
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(WindowLine(row), "") << c.name << ": line " << row;
    }
    EXPECT_EQ(ChangedOutsideTheWindow(), 0) << c.name;
    Dos.WriteCells(1, 1, reinterpret_cast<const uint8_t*>("first"), 5, 0x07);
    Dos.WriteCells(2, 3, reinterpret_cast<const uint8_t*>("second"), 6, 0x07);
    Dos.WriteCells(25, 1, reinterpret_cast<const uint8_t*>("last"), 4, 0x07);
    Dos.SetCursor(3, 4);
    EXPECT_EQ(Console.Cursor.X, c.window.Left + 3) << c.name;
    EXPECT_EQ(Console.Cursor.Y, c.window.Top + 2) << c.name;
    Dos.ScrollUp(1, 24, 1, 0x07);  // the text area: all lines but the last
    EXPECT_EQ(WindowLine(1), "  second") << c.name;
    EXPECT_EQ(WindowLine(2), "") << c.name;
    EXPECT_EQ(WindowLine(24), "") << c.name;
    EXPECT_EQ(WindowLine(25), "last") << c.name;
    EXPECT_EQ(ChangedOutsideTheWindow(), 0) << c.name;
  }
}

// A console call that fails ends the display for the rest of the run, as
// a closed terminal does: nothing more is asked of the console.
TEST_F(Win32DosTest, ARefusedConsoleCallEndsTheDisplay) {
  std::memset(Console.Cells, 'x', sizeof Console.Cells);
  Console.Width = 80;
  Console.Window = SMALL_RECT{0, 30, 79, 54};
  UseFakeDisplay();
  Sys.WriteConsoleOutputCharacterA = FailWriteCells;
  InstallWin32Dos();
  DisplayCalls = 0;
  Dos.WriteCells(1, 1, reinterpret_cast<const uint8_t*>("first"), 5, 0x07);
  EXPECT_EQ(DisplayCalls, 1);
  Dos.SetCursor(3, 4);
  Dos.ScrollUp(1, 24, 1, 0x07);
  Dos.ScrollUp(1, 25, 0, 0x07);
  Dos.WriteCells(2, 1, reinterpret_cast<const uint8_t*>("second"), 6, 0x07);
  EXPECT_EQ(DisplayCalls, 1) << "no console call after the refused one";
  EXPECT_EQ(WindowLine(1), std::string(80, 'x'));
}

// --- whole runs ---------------------------------------------------------------------

const std::string kDoor = node::ExampleDoor();

// Runs the program in the test's process on the Win32 services, as the
// harness runs it on the simulated DOS.
int RunHere() {
  ForgetChannels();
  ResetFailureState();
  ClearProgramVariables();
  Strings.Capacity = kStringSpaceBudget;
  Sys.ExitProcess = EndInTest;
  InstallWin32Dos();
  return test::RunProgram();
}

TEST_F(Win32DosTest, ALookupThatFailsNeverLeadsToACreate) {
  struct Case {
    const char* name;
    DWORD error;
    ErrorCode code;  // of the error line, and the exit status
  };
  const Case cases[] = {
      {"access denied", ERROR_ACCESS_DENIED, ErrorCode::PathFileAccessError},
      {"not ready", ERROR_NOT_READY, ErrorCode::DiskNotReady},
      {"invalid name", ERROR_INVALID_NAME, ErrorCode::PathNotFound},
      {"sharing violation", ERROR_SHARING_VIOLATION,
       ErrorCode::PermissionDenied},
      {"general failure", ERROR_GEN_FAILURE, ErrorCode::DeviceIoError},
      {"an error of no row", ERROR_INVALID_PARAMETER,
       ErrorCode::PathFileAccessError},
  };
  for (const Case& c : cases) {
    Put("pcboard.sys", kDoor);
    Put("velta.set", node::SettingsFile(node::kExampleSettings));
    Creates = 0;
    Injected = c.error;
    Sys = kRealSystemCalls;
    Sys.CreateFileW = FailOpenExisting;
    EXPECT_EQ(RunHere(), NumberOf(c.code)) << c.name;
    Sys = kRealSystemCalls;
    EXPECT_EQ(Creates, 0) << c.name;
    EXPECT_EQ(test::ReadWholeFile("pcboard.sys"), kDoor) << c.name;
    WIN32_FIND_DATAW found{};
    int files = 0;
    const HANDLE listing = FindFirstFileW(L"*", &found);
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++files;
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    EXPECT_EQ(files, 2) << c.name << ": nothing created";
  }
}

// The door file is cut only after its new bytes are written: a cut that a
// full disk refuses leaves them over the start of the old file, and the old
// bytes after them, never a file cut short.
TEST_F(Win32DosTest, AFailedCutLeavesTheNewBytesOverTheOld) {
  const std::string old = kDoor + std::string(300, 'o');
  Put("PCBOARD.SYS", old);
  Put("VELTA.DAT", node::kExtension);
  Put("VELTA.SET", node::SettingsFile(node::kExampleSettings));
  Injected = ERROR_DISK_FULL;
  Sys.SetEndOfFile = FailCut;
  EXPECT_EQ(RunHere(), NumberOf(ErrorCode::DiskFull));
  Sys = kRealSystemCalls;
  const std::string written = node::ExpectedDoorFile(kDoor, node::kExtension);
  EXPECT_EQ(test::ReadWholeFile("PCBOARD.SYS"),
            written + old.substr(written.size()));
}

TEST_F(Win32DosTest, ACleanRunWritesBothFiles) {
  Put("PCBOARD.SYS", kDoor);
  Put("VELTA.DAT", node::kExtension);
  Put("VELTA.SET", node::SettingsFile(node::kExampleSettings));
  EXPECT_EQ(RunHere(), 0);
  Sys = kRealSystemCalls;
  EXPECT_EQ(test::ReadWholeFile("PCBOARD.SYS"),
            node::ExpectedDoorFile(kDoor, node::kExtension));
  EXPECT_EQ(test::ReadWholeFile("VELTA.BAT"), node::kExampleBatch);
}

// Each Windows error ends the run with the code Linux gives for the same
// situation (a full disk or quota, a medium gone, a network share failing
// beneath a read or a write, a mapped file, a name that cannot be resolved).
TEST_F(Win32DosTest, WindowsErrorsEndTheRunAsOnLinux) {
  enum class Failing : uint8_t { Open, Read, Write, Cut };
  struct Case {
    const char* name;
    Failing call;
    DWORD error;
    ErrorCode code;
  };
  const Case cases[] = {
      {"quota, write", Failing::Write, ERROR_DISK_QUOTA_EXCEEDED,
       ErrorCode::DiskFull},
      {"quota, cut", Failing::Cut, ERROR_DISK_QUOTA_EXCEEDED,
       ErrorCode::DiskFull},
      {"file too large, write", Failing::Write, ERROR_FILE_TOO_LARGE,
       ErrorCode::DiskFull},
      {"file too large, cut", Failing::Cut, ERROR_FILE_TOO_LARGE,
       ErrorCode::DiskFull},
      {"no medium", Failing::Open, ERROR_NO_MEDIA_IN_DRIVE,
       ErrorCode::DiskNotReady},
      {"device not connected", Failing::Open, ERROR_DEVICE_NOT_CONNECTED,
       ErrorCode::DiskNotReady},
      {"share gone, read", Failing::Read, ERROR_NETNAME_DELETED,
       ErrorCode::DeviceIoError},
      {"share gone, write", Failing::Write, ERROR_NETNAME_DELETED,
       ErrorCode::DeviceFault},
      {"network error, read", Failing::Read, ERROR_UNEXP_NET_ERR,
       ErrorCode::DeviceIoError},
      {"network error, write", Failing::Write, ERROR_UNEXP_NET_ERR,
       ErrorCode::DeviceFault},
      {"network timeout, read", Failing::Read, ERROR_SEM_TIMEOUT,
       ErrorCode::DeviceIoError},
      {"network timeout, write", Failing::Write, ERROR_SEM_TIMEOUT,
       ErrorCode::DeviceFault},
      {"mapped by another program, cut", Failing::Cut, ERROR_USER_MAPPED_FILE,
       ErrorCode::PermissionDenied},
      {"name cannot be resolved", Failing::Open, ERROR_CANT_RESOLVE_FILENAME,
       ErrorCode::PathNotFound},
  };
  for (const Case& c : cases) {
    // Longer than the new door file, so that its rewrite cuts it.
    Put("PCBOARD.SYS", kDoor + std::string(300, 'o'));
    Put("VELTA.DAT", node::kExtension);
    Put("VELTA.SET", node::SettingsFile(node::kExampleSettings));
    Injected = c.error;
    Sys = kRealSystemCalls;
    switch (c.call) {
      case Failing::Open:
        Sys.CreateFileW = FailOpenExisting;
        break;
      case Failing::Read:
        Sys.ReadFile = FailRead;
        break;
      case Failing::Write:
        WriteRoom = 0;
        Sys.WriteFile = FailWriteWhenFull;
        break;
      case Failing::Cut:
        Sys.SetEndOfFile = FailCut;
        break;
    }
    EXPECT_EQ(RunHere(), NumberOf(c.code)) << c.name;
    Sys = kRealSystemCalls;
  }
}

// --- the run's lock -------------------------------------------------------------

// The mutexes the lock asks for, what it opens and waits on, and what it
// says on standard error.
struct LockCalls {
  std::vector<std::wstring> Made;
  std::vector<std::wstring> Opened;
  DWORD OpenAccess = 0;
  HANDLE Given = nullptr;  // the last mutex handed to the run
  HANDLE Waited = nullptr;
  std::string Said;
};
LockCalls Lock;

HANDLE Given(HANDLE mutex) {
  Lock.Given = mutex;
  return mutex;
}
bool IsGlobal(LPCWSTR name) { return std::wcsncmp(name, L"Global\\", 7) == 0; }
// Another account made the global mutex: it cannot be made here.
HANDLE WINAPI RefuseGlobalMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  Lock.Made.emplace_back(name);
  if (IsGlobal(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return Given(kRealSystemCalls.CreateMutexW(nullptr, FALSE, name));
}
HANDLE WINAPI RefuseEveryMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  Lock.Made.emplace_back(name);
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}
// Opens the other account's mutex: a mutex of this test stands for it.
HANDLE WINAPI OpenOthersMutex(DWORD access, BOOL, LPCWSTR name) {
  Lock.Opened.emplace_back(name);
  Lock.OpenAccess = access;
  return Given(kRealSystemCalls.CreateMutexW(nullptr, FALSE, nullptr));
}
HANDLE WINAPI RefuseOpenMutex(DWORD access, BOOL, LPCWSTR name) {
  Lock.Opened.emplace_back(name);
  Lock.OpenAccess = access;
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}
DWORD WINAPI RecordWait(HANDLE object, DWORD timeout) {
  Lock.Waited = object;
  return kRealSystemCalls.WaitForSingleObject(object, timeout);
}
BOOL WINAPI RecordStandardError(HANDLE file, LPCVOID bytes, DWORD count,
                                LPDWORD put, LPOVERLAPPED overlapped) {
  if (file != kRealSystemCalls.GetStdHandle(STD_ERROR_HANDLE)) {
    return kRealSystemCalls.WriteFile(file, bytes, count, put, overlapped);
  }
  Lock.Said.append(static_cast<const char*>(bytes), count);
  *put = count;
  return TRUE;
}

TEST_F(Win32DosTest, TheLockWaitsOnAMutexAnotherAccountMade) {
  struct Case {
    const char* name;
    decltype(&::CreateMutexW) make;
    decltype(&::OpenMutexW) open;
    bool global;  // the lock waited on is the global one
    bool locked;
  };
  const Case cases[] = {
      {"made by another account: opened", RefuseGlobalMutex, OpenOthersMutex,
       true, true},
      {"neither made nor opened globally: this session's", RefuseGlobalMutex,
       RefuseOpenMutex, false, true},
      {"no mutex at all: unlocked, and said so", RefuseEveryMutex,
       RefuseOpenMutex, false, false},
  };
  for (const Case& c : cases) {
    Lock = LockCalls{};
    Sys.CreateMutexW = c.make;
    Sys.OpenMutexW = c.open;
    Sys.WaitForSingleObject = RecordWait;
    Sys.WriteFile = RecordStandardError;
    InstallWin32Dos();
    EXPECT_EQ(Dos.LockRun(Dos.WriteErrorLine), kDosOk) << c.name;
    Dos.UnlockRun();
    Sys = kRealSystemCalls;
    ASSERT_FALSE(Lock.Made.empty()) << c.name;
    EXPECT_TRUE(IsGlobal(Lock.Made.front().c_str())) << c.name;
    ASSERT_FALSE(Lock.Opened.empty()) << c.name;
    EXPECT_EQ(Lock.Opened.front(), Lock.Made.front())
        << c.name << ": the global name that could not be made is opened";
    EXPECT_EQ(Lock.OpenAccess, DWORD{SYNCHRONIZE}) << c.name;
    if (c.locked) {
      EXPECT_NE(Lock.Waited, nullptr) << c.name;
      EXPECT_EQ(Lock.Waited, Lock.Given) << c.name;
      EXPECT_EQ(Lock.Made.size(), c.global ? 1u : 2u) << c.name;
      EXPECT_EQ(Lock.Said, "") << c.name;
    } else {
      EXPECT_EQ(Lock.Waited, nullptr) << c.name;
      EXPECT_NE(Lock.Said.find("cannot be locked"), std::string::npos)
          << c.name << ": " << Lock.Said;
      EXPECT_EQ(Lock.Said.substr(Lock.Said.size() - 2), "\r\n") << c.name;
    }
  }
}

// A lock that another process holds past the wait: the run waits a second,
// says that it waits, waits to ten seconds in all, and fails with a lock
// violation. The waits are the table's, so no real time passes.
std::vector<DWORD> Timeouts;
DWORD WINAPI TimeOut(HANDLE /*object*/, DWORD timeout) {
  Timeouts.push_back(timeout);
  return WAIT_TIMEOUT;
}

TEST_F(Win32DosTest, TheWaitForALockHeldElsewhereEnds) {
  Lock = LockCalls{};
  Timeouts.clear();
  Sys.WaitForSingleObject = TimeOut;
  Sys.WriteFile = RecordStandardError;
  InstallWin32Dos();
  EXPECT_EQ(Dos.LockRun(Dos.WriteErrorLine), kDosAccessDenied);
  EXPECT_EQ(Dos.ExtendedError(), kExtLockViolation);
  EXPECT_EQ(Dos.HostErrorText(),
            "another process holds the node's lock; gave up after 10 seconds");
  Dos.UnlockRun();
  Sys = kRealSystemCalls;
  EXPECT_EQ(Timeouts, (std::vector<DWORD>{1000, 9000}));
  EXPECT_EQ(Lock.Said,
            "velta: waiting for the node's lock, which another process "
            "holds\r\n");
}

// The process answers Ctrl+C, Ctrl+Break and the console's closing itself
// from the filling of the table on, and ends with the status Windows gives
// a process that Ctrl+C ended, never 0. While the run holds the node they
// are held until its files are done; before the lock, during the wait for
// it too, and after the files they end the process at once.
DWORD Event = 0;  // the console event that comes during the wait
int EndedDuringTheWait = -1;
DWORD WINAPI EventDuringTheWait(HANDLE /*object*/, DWORD /*timeout*/) {
  try {
    Console.CtrlHandler(Event);
  } catch (const sim::ProcessEnded& ended) {
    EndedDuringTheWait = ended.Status;
  }
  return WAIT_TIMEOUT;
}

TEST_F(Win32DosTest, CtrlCAndTheConsolesCloseEndTheProcessNeverWithStatus0) {
  constexpr int kCtrlCExit = static_cast<int>(STATUS_CONTROL_C_EXIT);
  struct Case {
    const char* name;
    DWORD event;
    bool pressed;  // while the run holds the node
  };
  const Case cases[] = {
      {"Ctrl+C", CTRL_C_EVENT, true},
      {"Ctrl+Break", CTRL_BREAK_EVENT, true},
      {"the console's closing", CTRL_CLOSE_EVENT, false},
      {"no key", CTRL_C_EVENT, false},
  };
  // Ends the process through the handler; the status, or -1.
  const auto statusOf = [](PHANDLER_ROUTINE handler, DWORD event) {
    try {
      handler(event);
    } catch (const sim::ProcessEnded& ended) {
      return ended.Status;
    }
    return -1;
  };
  for (const Case& c : cases) {
    Console.CtrlHandler = nullptr;
    Sys.SetConsoleCtrlHandler = FakeCtrlHandler;
    Sys.ExitProcess = EndInTest;
    InstallWin32Dos();
    const PHANDLER_ROUTINE handler = Console.CtrlHandler;
    ASSERT_NE(handler, nullptr) << c.name << ": in place from the start";
    EXPECT_EQ(statusOf(handler, c.event), kCtrlCExit)
        << c.name << ": before the lock";
    ASSERT_EQ(Dos.LockRun(Dos.WriteErrorLine), kDosOk) << c.name;
    if (c.pressed) {
      EXPECT_EQ(handler(c.event), TRUE) << c.name << ": held";
    }
    int status = -1;
    try {
      Dos.UnlockRun();
    } catch (const sim::ProcessEnded& ended) {
      status = ended.Status;
    }
    EXPECT_EQ(status, c.pressed ? kCtrlCExit : -1) << c.name;
    EXPECT_EQ(Console.CtrlHandler, handler) << c.name << ": still in place";
    EXPECT_EQ(statusOf(handler, c.event), kCtrlCExit)
        << c.name << ": once the files are done";
    Sys = kRealSystemCalls;
  }
  // During the wait for a lock held elsewhere, the event ends the process
  // at once: the lock was never had, and no file is touched.
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_CLOSE_EVENT}}) {
    Console.CtrlHandler = nullptr;
    Sys.SetConsoleCtrlHandler = FakeCtrlHandler;
    Sys.ExitProcess = EndInTest;
    Sys.WaitForSingleObject = EventDuringTheWait;
    Sys.WriteFile = RecordStandardError;
    InstallWin32Dos();
    Event = event;
    EndedDuringTheWait = -1;
    Dos.LockRun(Dos.WriteErrorLine);
    Dos.UnlockRun();
    Sys = kRealSystemCalls;
    EXPECT_EQ(EndedDuringTheWait, kCtrlCExit) << "event " << event;
  }
}

}  // namespace
}  // namespace velta
