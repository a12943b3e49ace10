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

#include "platform/platform.h"
#include "platform/win32/win32.h"
#include "runtime/channels.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "support/harness.h"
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

std::string Get(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
    EXPECT_EQ(Get("DATA"), std::string(30, 'w')) << full;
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
    EXPECT_EQ(Get(file.c_str()), "new") << c.name;
    EXPECT_EQ(Get("OTHER"), c.after) << c.name;
    DeleteFileW(L"OTHER");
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
  EXPECT_EQ(Get("velta.bat"), "");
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
    EXPECT_EQ(Dos.Close(handle), 0);
    EXPECT_EQ(Get("FILE"), "");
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
  bool BreakWhileWaiting = false;
  BOOL HandlerAnswer = TRUE;
  DWORD ModeSeenByHandler = 0;
  static constexpr SHORT kWidth = 80;
  static constexpr SHORT kHeight = 60;
  static constexpr SHORT kWindowTop = 30;  // a window of 25 lines
  char Cells[kHeight][kWidth];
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
BOOL WINAPI FakeReadInput(HANDLE, PINPUT_RECORD record, DWORD, LPDWORD got) {
  if (Console.BreakWhileWaiting && Console.CtrlHandler != nullptr) {
    Console.HandlerAnswer = Console.CtrlHandler(CTRL_BREAK_EVENT);
    Console.ModeSeenByHandler = Console.Mode;
    Console.BreakWhileWaiting = false;
  }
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
}

TEST_F(Win32DosTest, WaitKeyTakesOneKeyPressAndPutsTheModeBack) {
  struct Case {
    const char* name;
    std::vector<INPUT_RECORD> events;
    std::size_t taken;  // events read
    bool breakWhileWaiting;
  };
  const Case cases[] = {
      {"a key", {Key('A', true, 'a'), Key('A', false, 'a')}, 1, false},
      {"releases, modifiers and the mouse are no key",
       {Key('X', false), Mouse(), Key(VK_SHIFT, true), Key(VK_CONTROL, true),
        Key(VK_F1, true)},
       5,
       false},
      {"Ctrl+C is a key", {Key('C', true, 3, LEFT_CTRL_PRESSED)}, 1, false},
      {"the console fails", {}, 0, false},
      {"Ctrl+Break while waiting", {Key('A', true, 'a')}, 1, true},
  };
  for (const Case& c : cases) {
    UseFakeKeyboard();
    InstallWin32Dos();
    Console.Events = c.events;
    Console.Next = 0;
    Console.Mode = kFoundMode;
    Console.ModesSet.clear();
    Console.Flushes = 0;
    Console.BreakWhileWaiting = c.breakWhileWaiting;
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
    if (c.breakWhileWaiting) {
      EXPECT_EQ(Console.ModeSeenByHandler, kFoundMode)
          << c.name << ": put back before the process ends";
      EXPECT_FALSE(Console.HandlerAnswer) << c.name;
    }
  }
}

// --- the display -------------------------------------------------------------------

BOOL WINAPI FakeBufferInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
  *info = CONSOLE_SCREEN_BUFFER_INFO{};
  info->dwSize = COORD{FakeConsole::kWidth, FakeConsole::kHeight};
  info->dwCursorPosition = Console.Cursor;
  info->srWindow =
      SMALL_RECT{0, FakeConsole::kWindowTop, 79, FakeConsole::kWindowTop + 24};
  return TRUE;
}
BOOL WINAPI FakeSetCursor(HANDLE, COORD at) {
  Console.Cursor = at;
  return TRUE;
}
void PutCells(const char* bytes, DWORD count, COORD at, LPDWORD done) {
  DWORD cell =
      static_cast<DWORD>(at.Y) * FakeConsole::kWidth + static_cast<DWORD>(at.X);
  *done = 0;
  for (DWORD i = 0;
       i < count && cell < DWORD{FakeConsole::kWidth} * FakeConsole::kHeight;
       ++i, ++cell, ++*done) {
    Console.Cells[cell / FakeConsole::kWidth][cell % FakeConsole::kWidth] =
        bytes == nullptr ? ' ' : bytes[i];
  }
}
BOOL WINAPI FakeWriteCells(HANDLE, LPCSTR bytes, DWORD count, COORD at,
                           LPDWORD done) {
  PutCells(bytes, count, at, done);
  return TRUE;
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
BOOL WINAPI FakeScroll(HANDLE, const SMALL_RECT* area, const SMALL_RECT*,
                       COORD to, const CHAR_INFO*) {
  const int shift = area->Top - to.Y;
  for (int y = area->Top; y <= area->Bottom; ++y) {
    for (int x = area->Left; x <= area->Right; ++x) {
      const int from = y + shift;
      Console.Cells[y][x] = from <= area->Bottom ? Console.Cells[from][x] : ' ';
    }
  }
  return TRUE;
}

std::string WindowLine(int line) {
  std::string text(Console.Cells[FakeConsole::kWindowTop + line - 1],
                   FakeConsole::kWidth);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(Win32DosTest, DisplayIsTheWindowOfTheScreenBuffer) {
  std::memset(Console.Cells, 'x', sizeof Console.Cells);
  Console.Cursor = COORD{5, FakeConsole::kWindowTop + 10};
  UseFakeKeyboard();
  Sys.GetConsoleScreenBufferInfo = FakeBufferInfo;
  Sys.SetConsoleCursorPosition = FakeSetCursor;
  Sys.WriteConsoleOutputCharacterA = FakeWriteCells;
  Sys.WriteConsoleOutputAttribute = FakeAttributes;
  Sys.FillConsoleOutputCharacterA = FakeFill;
  Sys.FillConsoleOutputAttribute = FakeFillAttributes;
  Sys.ScrollConsoleScreenBufferA = FakeScroll;
  InstallWin32Dos();
  uint8_t columns = 0;
  uint8_t lines = 0;
  Dos.VideoMode(columns, lines);
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(lines, 25);
  uint8_t line = 0;
  uint8_t column = 0;
  Dos.GetCursor(line, column);
  EXPECT_EQ(line, 11);
  EXPECT_EQ(column, 6);

  Dos.ScrollUp(1, 25, 0, 0x07);  // the clear: the window only
  EXPECT_EQ(WindowLine(1), "");
  EXPECT_EQ(WindowLine(25), "");
  EXPECT_EQ(std::string(Console.Cells[FakeConsole::kWindowTop - 1], 2), "xx");
  EXPECT_EQ(std::string(Console.Cells[FakeConsole::kWindowTop + 25], 2), "xx");
  Dos.WriteCells(1, 1, reinterpret_cast<const uint8_t*>("first"), 5, 0x07);
  Dos.WriteCells(2, 3, reinterpret_cast<const uint8_t*>("second"), 6, 0x07);
  Dos.SetCursor(3, 4);
  EXPECT_EQ(Console.Cursor.X, 3);
  EXPECT_EQ(Console.Cursor.Y, FakeConsole::kWindowTop + 2);
  Dos.ScrollUp(1, 24, 1, 0x07);
  EXPECT_EQ(WindowLine(1), "  second");
  EXPECT_EQ(WindowLine(24), "");
}

// --- whole runs ---------------------------------------------------------------------

using node::kExtension;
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
    Put("velta.set", test::SettingsFile(test::ExampleSettings()));
    Creates = 0;
    Injected = c.error;
    Sys = kRealSystemCalls;
    Sys.CreateFileW = FailOpenExisting;
    EXPECT_EQ(RunHere(), NumberOf(c.code)) << c.name;
    Sys = kRealSystemCalls;
    EXPECT_EQ(Creates, 0) << c.name;
    EXPECT_EQ(Get("pcboard.sys"), kDoor) << c.name;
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

TEST_F(Win32DosTest, AFailedCutLeavesTheOldFile) {
  const std::string old = kDoor + std::string(300, 'o');
  Put("PCBOARD.SYS", old);
  Put("VELTA.DAT", kExtension);
  Put("VELTA.SET", test::SettingsFile(test::ExampleSettings()));
  Injected = ERROR_DISK_FULL;
  Sys.SetEndOfFile = FailCut;
  EXPECT_EQ(RunHere(), NumberOf(ErrorCode::DiskFull));
  Sys = kRealSystemCalls;
  EXPECT_EQ(Get("PCBOARD.SYS"), old) << "never new bytes over old ones";
}

TEST_F(Win32DosTest, ACleanRunWritesBothFiles) {
  Put("PCBOARD.SYS", kDoor);
  Put("VELTA.DAT", kExtension);
  Put("VELTA.SET", test::SettingsFile(test::ExampleSettings()));
  EXPECT_EQ(RunHere(), 0);
  Sys = kRealSystemCalls;
  EXPECT_EQ(Get("PCBOARD.SYS"), node::ExpectedDoorFile(kDoor, kExtension));
  EXPECT_EQ(Get("VELTA.BAT"), node::kExampleBatch);
}

}  // namespace
}  // namespace velta
