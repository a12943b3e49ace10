// A simulated DOS for the unit tests: one machine in memory, whose state the
// tests set up and inspect directly, behind the same table of entry points
// that the POSIX services fill.
//
// Files live in a map keyed by the full upper-case DOS name. Handles 0, 1 and
// 2 are the standard handles and are open from the start; files get handles
// from 5 upward, the lowest free number first.
//
// The file services are the counted calls: Open, Create, Close, Read, Write,
// Seek, DeviceInformation and Replace. Each one adds an entry to `Calls`, then
// consults the fault injection (see FaultInject), and only then does its
// work. A call that an injected fault fails is not carried out at all: a
// failed Close leaves its handle open, a failed Write stores nothing (except
// ShortWrite, which stores half).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velta::sim {

// Thrown by the simulated Exit entry; the test catches it.
struct ProcessEnded {
  int Status;
};

// What standard input or output is redirected to.
enum class DeviceKind { Console, DiskFile, CharDevice };

// The kinds of failure the fault injection produces, and the calls each kind
// can hit. Only the calls a kind can hit move its countdown on.
//   Refuse      any counted call: error 5, extended error 5
//   Sharing     any counted call: error 5, extended error 32
//   Lock        any counted call: error 5, extended error 33
//   Hardware    any counted call: the critical-error handler (if installed)
//               receives HardwareFailure{Critical, true, 0}; the call returns
//               kDosCriticalFail with extended error 83
//   ShortWrite  Write with count > 0 only: takes count / 2 bytes (also
//               limited by DiskFree on a disk file), which the file keeps;
//               returns 0 with taken < count
//   NoHandles   Open and Create only: error 4, extended error 4
enum class Fault {
  None,
  Refuse,
  Sharing,
  Lock,
  ShortWrite,
  Hardware,
  NoHandles
};

// Countdown fault injection. Each call the kind can hit decrements Count; the
// call on which it reaches 0 fails, and so do the next Fails-1 calls the kind
// can hit (Fails < 0: every later one fails). Count 0 with no countdown under
// way (the default) injects nothing. Fired counts the failures produced.
// Setting Count again starts a new countdown.
struct FaultInject {
  int Count = 0;
  Fault Kind = Fault::None;
  int Fails = 1;
  int Fired = 0;
  uint8_t Critical = kCritReadFault;  // critical error number for Hardware
  int Left = 0;  // failures still due in the run under way; < 0 without end
};

// One file (or directory, or character device) of the simulated disk.
struct SimFile {
  std::string Bytes;
  bool ReadOnly = false;
  bool Directory = false;
  // A character device: DeviceInformation 0x80, never cut, no disk limit.
  // Writes append to bytes; reads take bytes from the front.
  bool Device = false;
  // Another program holds the file: opens for write or read/write, and
  // creates, fail with error 5, extended error 32.
  bool OtherDeniesWrite = false;
  // Another program holds the file sharing writing only: opens for read or
  // read/write, and creates, fail with error 5, extended error 32.
  bool OtherDeniesRead = false;
  // Another program holds the file: every open and create fails with
  // error 5, extended error 32.
  bool OtherDeniesAll = false;
  // The file cannot be removed: Replace fails with error 5, extended
  // error 5 (a file held by another program is refused there too, with
  // extended error 32).
  bool Undeletable = false;
};

// One character cell of the display.
struct Cell {
  uint8_t Character = ' ';
  uint8_t Attribute = 0x07;
};

// An open handle. It keeps referring to Files[Key] whatever happens to the
// map entry. The standard handles have an empty key: 0 is open for reading
// and delivers nothing; 1 and 2 are open for writing and append to
// StdoutBytes and StderrBytes. All three stay at position 0.
struct OpenHandle {
  std::string Key;
  DosAccess Access = DosAccess::ReadWrite;
  uint32_t Position = 0;
  bool Device = false;
};

inline constexpr int kScreenLines = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr uint16_t kFirstFileHandle = 5;
inline constexpr uint16_t kExtCriticalFail = 83;  // extended error of Hardware
inline constexpr uint16_t kDosSeekError = 131;    // a seek before the start

struct SimState {
  uint8_t Major = 5, Minor = 0;
  bool FloatingPoint = true;
  uint32_t Memory = 600000;  // MemoryAvailable
  // > 0: the AllocFailAt-th AllocateMemory call (1-based) returns nullptr.
  int AllocFailAt = 0;
  int AllocCalls = 0;
  int BlocksInUse = 0;  // blocks allocated and not yet freed
  DeviceKind StdoutKind = DeviceKind::DiskFile;  // also stands for handle 2
  std::optional<DeviceKind> StderrKind;          // handle 2, where it differs
  DeviceKind StdinKind = DeviceKind::DiskFile;
  // Standard output was closed when the process started.
  bool StdoutClosed = false;
  char Drive = 'C';
  std::string Directory;  // current directory, no leading '\', "" = root
  // Key: full upper-case DOS name, e.g. "C:\\PCBOARD.SYS".
  std::map<std::string, SimFile> Files;
  // Extra directories, full names like "C:\\DOOR". "C:\\" always exists;
  // "D:\\" here makes the root of drive D: exist.
  std::set<std::string> Directories;
  bool DirectoryFull = false;    // Create of a new file: error 5, ext 82
  bool CreateRefused = false;    // Create: error 5, ext 5
  int FreeHandles = 15;          // Open/Create with none left: error 4
  uint32_t DiskFree = 1u << 30;  // bytes the disk still takes
  uint16_t ExtendedError = 0;    // set by every failing call
  FaultInject Inject;
  // One entry per file-service call, e.g. "Open C:\\PCBOARD.SYS rw 4"
  // (access r / w / rw, then the sharing byte), "Create C:\\X", "Read 5 128",
  // "Write 5 159", "Seek 5 0 start", "Seek 5 -1 end", "Close 5",
  // "DeviceInformation 5", "Replace C:\\VELTA.BAT".
  std::vector<std::string> Calls;
  std::map<uint16_t, OpenHandle> Handles;

  // display
  uint8_t Columns = kScreenColumns, Lines = kScreenLines;
  Cell Screen[kScreenLines][kScreenColumns];
  uint8_t CursorLine = 1, CursorColumn = 1;

  // keyboard
  std::deque<uint8_t> Keys;
  std::vector<std::string> KeyboardLog;  // "flush" / "wait" in order

  std::string StdoutBytes;  // WriteStandardOutput and writes to handle 1
  // Writes to handle 2 and WriteErrorLine, kept apart from StdoutBytes so
  // that a test of what goes to standard error can read them.
  std::string StderrBytes;
  // The host's reason HostErrorText gives: set by every failing call and
  // every short write to the simulated host's words for it (e.g. "file not
  // found" for error 2, "disk full" for a short write), "" by none.
  std::string HostErrorText;
  bool BreakChecking = true;
  bool VectorsInstalled = false;
  int DiskResets = 0;
  CriticalHandler InstalledCriticalHandler = nullptr;

  // the run's lock (LockRun and UnlockRun are not counted calls)
  uint16_t LockError = 0;  // LockRun fails with it (extended error the same)
  std::string LockSays;    // a line LockRun says first, as a wait's notice
  bool RunLocked = false;
  int LocksTaken = 0;
  int CallsUnlocked = 0;  // counted calls made while the lock was not held
};

// The one simulated machine.
SimState& Sim();

// The simulated host's words for a DOS error or an injected fault.
std::string HostWords(uint16_t error);
// The number HostWords takes for a short write.
inline constexpr uint16_t kHostShortWrite = 0xFFFF;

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
