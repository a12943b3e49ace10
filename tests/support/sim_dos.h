// A simulated DOS for the unit tests: one machine in memory, whose state the
// tests set up and inspect directly, behind the same table of entry points
// that the POSIX services fill.
//
// Files live in a map keyed by the full upper-case DOS name. Handles 0, 1 and
// 2 are the standard handles and are open from the start; files get handles
// from 5 upward, the lowest free number first.
//
// The file services are the counted calls: Open, Create, Close, Read, Write,
// Seek and DeviceInformation. Each one adds an entry to `calls` and adds one
// to `countedCalls`, then consults the fault injection (see FaultInject), and
// only then does its work. A call that an injected fault fails is not carried
// out at all: a failed Close leaves its handle open, a failed Write stores
// nothing (except ShortWrite, which stores half).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velta::sim {

// Thrown by the simulated Exit entry; the test catches it.
struct ProcessEnded {
  int status;
};

// What standard input or output is redirected to.
enum class DeviceKind { Console, DiskFile, CharDevice };

// The kinds of failure the fault injection produces, and the calls each kind
// can hit. Only the calls a kind can hit move its countdown on.
//   Refuse      any counted call: error 5, extended error 5
//   Sharing     any counted call: error 5, extended error 32
//   Lock        any counted call: error 5, extended error 33
//   Hardware    any counted call: the critical-error handler (if installed)
//               receives HardwareFailure{critical, true, 0}; the call returns
//               kDosCriticalFail with extended error 83
//   ShortWrite  Write with count > 0 only: takes count / 2 bytes (also
//               limited by diskFree on a disk file), which the file keeps;
//               returns 0 with taken < count
//   NoHandles   Open and Create only: error 4, extended error 4
enum class Fault { None, Refuse, Sharing, Lock, ShortWrite, Hardware, NoHandles };

// Countdown fault injection. Each call the kind can hit decrements iCnt; the
// call on which it reaches 0 fails, and so do the next nFail-1 calls the kind
// can hit (nFail < 0: every later one fails). iCnt 0 with no countdown under
// way (the default) injects nothing. fired counts the failures produced.
// Setting iCnt again starts a new countdown.
struct FaultInject {
  int iCnt = 0;
  Fault eFault = Fault::None;
  int nFail = 1;
  int fired = 0;
  uint8_t critical = kCritReadFault;  // critical error number for Hardware
  int left = 0;  // failures still due in the run under way; < 0 without end
};

// One file (or directory, or character device) of the simulated disk.
struct SimFile {
  std::string bytes;
  bool readOnly = false;
  bool directory = false;
  // A character device: DeviceInformation 0x80, never cut, no disk limit.
  // Writes append to bytes; reads take bytes from the front.
  bool device = false;
  // Another program holds the file: opens for write or read/write, and
  // creates, fail with error 5, extended error 32.
  bool otherDeniesWrite = false;
  // Another program holds the file: every open and create fails with
  // error 5, extended error 32.
  bool otherDeniesAll = false;
};

// One character cell of the display.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// An open handle. It keeps referring to files[key] whatever happens to the
// map entry. The standard handles have an empty key: 0 is open for reading
// and delivers nothing; 1 and 2 are open for writing and append to
// stdoutBytes and stderrBytes. All three stay at position 0.
struct OpenHandle {
  std::string key;
  DosAccess access = DosAccess::ReadWrite;
  uint32_t position = 0;
  bool device = false;
};

inline constexpr int kScreenLines = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr uint16_t kFirstFileHandle = 5;
inline constexpr uint16_t kExtCriticalFail = 83;  // extended error of Hardware
inline constexpr uint16_t kDosSeekError = 131;     // a seek before the start

struct SimState {
  uint8_t major = 5, minor = 0;
  bool floatingPoint = true;
  uint32_t memory = 600000;  // MemoryAvailable
  // > 0: the allocFailAt-th AllocateMemory call (1-based) returns nullptr.
  int allocFailAt = 0;
  int allocCalls = 0;
  int blocksInUse = 0;  // blocks allocated and not yet freed
  DeviceKind stdoutKind = DeviceKind::DiskFile;  // also stands for handle 2
  DeviceKind stdinKind = DeviceKind::DiskFile;
  char drive = 'C';
  std::string directory;  // current directory, no leading '\', "" = root
  // Key: full upper-case DOS name, e.g. "C:\\PCBOARD.SYS".
  std::map<std::string, SimFile> files;
  // Extra directories, full names like "C:\\DOOR". "C:\\" always exists;
  // "D:\\" here makes the root of drive D: exist.
  std::set<std::string> directories;
  bool directoryFull = false;  // Create of a new file: error 5, ext 82
  bool createRefused = false;  // Create: error 5, ext 5
  int freeHandles = 15;        // Open/Create with none left: error 4
  uint32_t diskFree = 1u << 30;  // bytes the disk still takes
  uint16_t extendedError = 0;    // set by every failing call
  FaultInject fault;
  int countedCalls = 0;  // file-service calls made so far
  // One entry per file-service call, e.g. "Open C:\\PCBOARD.SYS rw 4"
  // (access r / w / rw, then the sharing byte), "Create C:\\X", "Read 5 128",
  // "Write 5 159", "Seek 5 0 start", "Seek 5 -1 end", "Close 5",
  // "DeviceInformation 5".
  std::vector<std::string> calls;
  std::map<uint16_t, OpenHandle> handles;

  // display
  uint8_t columns = kScreenColumns, lines = kScreenLines;
  Cell screen[kScreenLines][kScreenColumns];
  uint8_t cursorLine = 1, cursorColumn = 1;

  // keyboard
  std::deque<uint8_t> keys;
  int keyboardFlushes = 0;
  int keysWaited = 0;
  std::vector<std::string> keyboardLog;  // "flush" / "wait" in order

  std::string stdoutBytes;  // WriteStandardOutput and writes to handle 1
  std::string stderrBytes;  // writes to handle 2, and WriteErrorLine
  // The host's reason HostErrorText gives: set by every failing call and
  // every short write to the simulated host's words for it (e.g. "file not
  // found" for error 2, "disk full" for a short write), "" by none.
  std::string hostErrorText;
  bool breakChecking = true;
  bool vectorsInstalled = false;
  int diskResets = 0;
  CriticalHandler criticalHandler = nullptr;

  // the run's lock (LockRun and UnlockRun are not counted calls)
  uint16_t lockError = 0;  // LockRun fails with it (extended error the same)
  bool runLocked = false;
  int locksTaken = 0;
  int callsUnlocked = 0;  // counted calls made while the lock was not held
};

// The one simulated machine.
SimState& Sim();

// The simulated host's words for a DOS error or an injected fault.
std::string HostWords(uint16_t error);
inline constexpr uint16_t kHostShortWrite = 0xFFFF;  // HostWords of a short write

// Resets Sim() to its defaults (standard handles open, empty disk, blank
// display) and fills velta::Dos with the simulated entries.
void InstallSimDos();

// Display line 1..25 as text, trailing blanks removed; "" out of range.
std::string ScreenLine(int line);

// The bytes of a file, "" when it is missing.
std::string FileBytes(const std::string& fullName);

// Whether the map holds an entry of that name.
bool FileExists(const std::string& fullName);

}  // namespace velta::sim
