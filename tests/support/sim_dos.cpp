#include "support/sim_dos.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velta::sim {

namespace {

SimState Machine;

// --- errors and fault injection ----------------------------------------------

// The counted calls, as the fault kinds tell them apart.
enum class Call { Open, Create, Close, Read, Write, Seek, DeviceInformation };

uint16_t Fail(uint16_t error, uint16_t extended) {
  Machine.extendedError = extended;
  Machine.hostErrorText = HostWords(extended == kExtSharingViolation ||
                                            extended == kExtLockViolation
                                        ? extended
                                        : error);
  return error;
}

bool CanHit(Fault kind, Call call, uint16_t count) {
  switch (kind) {
    case Fault::None:
      return false;
    case Fault::ShortWrite:
      return call == Call::Write && count > 0;
    case Fault::NoHandles:
      return call == Call::Open || call == Call::Create;
    case Fault::Refuse:
    case Fault::Sharing:
    case Fault::Lock:
    case Fault::Hardware:
      break;
  }
  return true;
}

// Moves the countdown on for a call the kind can hit; true when it fails.
bool Fires(Call call, uint16_t count) {
  FaultInject& f = Machine.fault;
  if (!CanHit(f.eFault, call, count)) return false;
  if (f.iCnt > 0) {
    if (--f.iCnt > 0) return false;
    f.left = f.nFail < 0 ? -1 : std::max(f.nFail - 1, 0);
  } else if (f.left == 0) {
    return false;
  } else if (f.left > 0) {
    --f.left;
  }
  ++f.fired;
  return true;
}

// Logs and counts a file-service call; the fault it suffers, or None.
Fault Counted(Call call, const std::string& entry, uint16_t count = 0) {
  Machine.calls.push_back(entry);
  ++Machine.countedCalls;
  if (!Machine.runLocked) ++Machine.callsUnlocked;
  return Fires(call, count) ? Machine.fault.eFault : Fault::None;
}

// The result of a call that an injected fault other than ShortWrite fails.
uint16_t Injected(Fault fault) {
  switch (fault) {
    case Fault::Refuse:
      return Fail(kDosAccessDenied, kDosAccessDenied);
    case Fault::Sharing:
      return Fail(kDosAccessDenied, kExtSharingViolation);
    case Fault::Lock:
      return Fail(kDosAccessDenied, kExtLockViolation);
    case Fault::NoHandles:
      return Fail(kDosNoHandles, kDosNoHandles);
    case Fault::Hardware:
      Machine.extendedError = kExtCriticalFail;
      Machine.hostErrorText = HostWords(kDosCriticalFail);
      if (Machine.criticalHandler != nullptr) {
        Machine.criticalHandler(
            HardwareFailure{Machine.fault.critical, true, 0});
      }
      return kDosCriticalFail;
    case Fault::None:
    case Fault::ShortWrite:
      break;
  }
  return kDosOk;
}

// --- names and handles ---------------------------------------------------------

bool IsDirectory(const std::string& name) {
  if (Machine.directories.count(name) != 0) return true;
  const auto found = Machine.files.find(name);
  return found != Machine.files.end() && found->second.directory;
}

// Whether the directory a full name lies in exists.
bool ParentExists(const std::string& fullName) {
  const std::size_t slash = fullName.rfind('\\');
  if (slash == std::string::npos || slash + 1 == fullName.size()) return false;
  const std::string parent = fullName.substr(0, slash);
  if (parent.size() == 2 && parent[1] == ':') {
    return parent[0] == 'C' || Machine.directories.count(parent + "\\") != 0;
  }
  return IsDirectory(parent);
}

uint16_t NewHandle(const std::string& key, DosAccess access, bool device) {
  uint16_t number = kFirstFileHandle;
  while (Machine.handles.count(number) != 0) ++number;
  Machine.handles[number] = OpenHandle{key, access, 0, device};
  --Machine.freeHandles;
  return number;
}

OpenHandle* Find(uint16_t handle) {
  const auto found = Machine.handles.find(handle);
  return found == Machine.handles.end() ? nullptr : &found->second;
}

const char* AccessName(DosAccess access) {
  switch (access) {
    case DosAccess::Read:
      return "r";
    case DosAccess::Write:
      return "w";
    case DosAccess::ReadWrite:
      break;
  }
  return "rw";
}

bool Writes(DosAccess access) { return access != DosAccess::Read; }

// Stores up to count bytes at the handle's position; how many it took.
uint16_t Store(uint16_t number, OpenHandle& handle, const uint8_t* bytes,
               uint16_t count) {
  const char* text = reinterpret_cast<const char*>(bytes);
  if (handle.key.empty()) {
    if (number == 1) Machine.stdoutBytes.append(text, count);
    if (number == 2) Machine.stderrBytes.append(text, count);
    return count;
  }
  SimFile& file = Machine.files[handle.key];
  if (handle.device) {
    file.bytes.append(text, count);
    return count;
  }
  const uint16_t taken =
      static_cast<uint16_t>(std::min<uint32_t>(count, Machine.diskFree));
  Machine.diskFree -= taken;
  if (file.bytes.size() < handle.position) file.bytes.resize(handle.position);
  file.bytes.replace(handle.position, taken, text, taken);
  handle.position += taken;
  return taken;
}

uint16_t StandardInformation(DeviceKind kind, uint16_t consoleBit) {
  switch (kind) {
    case DeviceKind::Console:
      return kDevCharacter | consoleBit;
    case DeviceKind::CharDevice:
      return kDevCharacter;
    case DeviceKind::DiskFile:
      break;
  }
  return 0x0002;  // a disk file on drive C:
}

// --- the entries -----------------------------------------------------------------

// Reports the version set in the state.
void SimVersion(uint8_t& major, uint8_t& minor) {
  major = Machine.major;
  minor = Machine.minor;
}

// Tells whether the state says floating-point support is there.
bool SimFloatingPointPresent() { return Machine.floatingPoint; }

// The memory the state offers.
uint32_t SimMemoryAvailable() { return Machine.memory; }

// A heap block, or nullptr on the allocFailAt-th call.
void* SimAllocate(std::size_t bytes) {
  ++Machine.allocCalls;
  if (Machine.allocFailAt > 0 && Machine.allocCalls == Machine.allocFailAt) {
    return nullptr;
  }
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++Machine.blocksInUse;
  return block;
}

// Gives a block from SimAllocate back to the heap.
void SimFree(void* block) {
  if (block == nullptr) return;
  --Machine.blocksInUse;
  std::free(block);
}

// Ends the simulated process by throwing ProcessEnded.
void SimExit(uint8_t status) { throw ProcessEnded{status}; }

// The drive letter in the state.
char SimCurrentDrive() { return Machine.drive; }

// The directory in the state, whatever the drive.
uint16_t SimCurrentDirectory(char /*drive*/, std::string& path) {
  path = Machine.directory;
  return kDosOk;
}

// Opens an existing file by the DOS checks; a handle at position 0.
uint16_t SimOpen(const std::string& fullName, DosAccess access,
                 uint8_t sharing, uint16_t& handle) {
  const Fault fault =
      Counted(Call::Open, "Open " + fullName + " " + AccessName(access) + " " +
                              std::to_string(sharing));
  if (fault != Fault::None) return Injected(fault);
  if (!ParentExists(fullName)) return Fail(kDosPathNotFound, kDosPathNotFound);
  if (Machine.directories.count(fullName) != 0) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  const auto found = Machine.files.find(fullName);
  if (found == Machine.files.end()) {
    return Fail(kDosFileNotFound, kDosFileNotFound);
  }
  const SimFile& file = found->second;
  if (file.directory) return Fail(kDosAccessDenied, kDosAccessDenied);
  if (file.otherDeniesAll || (file.otherDeniesWrite && Writes(access))) {
    return Fail(kDosAccessDenied, kExtSharingViolation);
  }
  if (file.readOnly && Writes(access)) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (Machine.freeHandles <= 0) return Fail(kDosNoHandles, kDosNoHandles);
  handle = NewHandle(fullName, access, file.device);
  return kDosOk;
}

// Creates or empties a file with normal attributes; a read/write handle.
uint16_t SimCreate(const std::string& fullName, uint16_t& handle) {
  const Fault fault = Counted(Call::Create, "Create " + fullName);
  if (fault != Fault::None) return Injected(fault);
  if (!ParentExists(fullName)) return Fail(kDosPathNotFound, kDosPathNotFound);
  const auto found = Machine.files.find(fullName);
  const bool exists = found != Machine.files.end();
  if (IsDirectory(fullName) || (exists && found->second.readOnly)) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (exists && (found->second.otherDeniesAll || found->second.otherDeniesWrite)) {
    return Fail(kDosAccessDenied, kExtSharingViolation);
  }
  if (Machine.createRefused) return Fail(kDosAccessDenied, kDosAccessDenied);
  if (!exists && Machine.directoryFull) {
    return Fail(kDosAccessDenied, kExtNoDirectoryEntry);
  }
  if (Machine.freeHandles <= 0) return Fail(kDosNoHandles, kDosNoHandles);
  SimFile& file = Machine.files[fullName];
  if (!file.device) file.bytes.clear();
  handle = NewHandle(fullName, DosAccess::ReadWrite, file.device);
  return kDosOk;
}

// Frees an open handle.
uint16_t SimClose(uint16_t handle) {
  const Fault fault = Counted(Call::Close, "Close " + std::to_string(handle));
  if (fault != Fault::None) return Injected(fault);
  if (Machine.handles.erase(handle) == 0) return Fail(6, 6);
  ++Machine.freeHandles;
  return kDosOk;
}

// Delivers up to count bytes from the position; none past the end.
uint16_t SimRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                 uint16_t& delivered) {
  delivered = 0;
  const Fault fault = Counted(Call::Read, "Read " + std::to_string(handle) +
                                              " " + std::to_string(count));
  if (fault != Fault::None) return Injected(fault);
  OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(6, 6);
  if (open->access == DosAccess::Write) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (open->key.empty()) return kDosOk;
  SimFile& file = Machine.files[open->key];
  if (open->device) {
    delivered =
        static_cast<uint16_t>(std::min<std::size_t>(count, file.bytes.size()));
    if (delivered > 0) std::memcpy(bytes, file.bytes.data(), delivered);
    file.bytes.erase(0, delivered);
    return kDosOk;
  }
  if (open->position < file.bytes.size()) {
    delivered = static_cast<uint16_t>(
        std::min<std::size_t>(count, file.bytes.size() - open->position));
    std::memcpy(bytes, file.bytes.data() + open->position, delivered);
    open->position += delivered;
  }
  return kDosOk;
}

// Writes at the position within diskFree; zero bytes cut a disk file there.
uint16_t SimWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                  uint16_t& taken) {
  taken = 0;
  const Fault fault =
      Counted(Call::Write,
              "Write " + std::to_string(handle) + " " + std::to_string(count),
              count);
  if (fault != Fault::None && fault != Fault::ShortWrite) {
    return Injected(fault);
  }
  OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(6, 6);
  if (open->access == DosAccess::Read) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (count == 0) {
    if (!open->key.empty() && !open->device) {
      Machine.files[open->key].bytes.resize(open->position);
    }
    return kDosOk;
  }
  const uint16_t asked = fault == Fault::ShortWrite ? count / 2 : count;
  taken = Store(handle, *open, bytes, asked);
  if (taken < count) Machine.hostErrorText = HostWords(kHostShortWrite);
  return kDosOk;
}

// Moves the position from the start or the end; devices stay at 0.
uint16_t SimSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                 uint32_t& position) {
  const bool fromEnd = origin == SeekOrigin::FromEnd;
  const Fault fault =
      Counted(Call::Seek, "Seek " + std::to_string(handle) + " " +
                              std::to_string(offset) +
                              (fromEnd ? " end" : " start"));
  if (fault != Fault::None) return Injected(fault);
  OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(6, 6);
  if (open->key.empty() || open->device) {
    position = 0;
    return kDosOk;
  }
  const int64_t base =
      fromEnd ? static_cast<int64_t>(Machine.files[open->key].bytes.size()) : 0;
  const int64_t result = base + offset;
  if (result < 0 || result > static_cast<int64_t>(UINT32_MAX)) {
    return Fail(kDosSeekError, kDosSeekError);
  }
  open->position = static_cast<uint32_t>(result);
  position = open->position;
  return kDosOk;
}

// The device information word: standard handles by their kind in the state.
uint16_t SimDeviceInformation(uint16_t handle, uint16_t& info) {
  const Fault fault = Counted(Call::DeviceInformation,
                              "DeviceInformation " + std::to_string(handle));
  if (fault != Fault::None) return Injected(fault);
  const OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(6, 6);
  if (open->key.empty()) {
    info = handle == 0 ? StandardInformation(Machine.stdinKind, kDevConsoleInput)
                       : StandardInformation(Machine.stdoutKind,
                                             kDevConsoleOutput);
  } else {
    info = open->device ? kDevCharacter : 0x0002;
  }
  return kDosOk;
}

// The extended error of the last failing call.
uint16_t SimExtendedError() { return Machine.extendedError; }

// Keeps the handler that the Hardware fault calls.
void SimSetCriticalHandler(CriticalHandler handler) {
  Machine.criticalHandler = handler;
}

// Reads breakChecking.
bool SimGetBreakChecking() { return Machine.breakChecking; }

// Sets breakChecking.
void SimSetBreakChecking(bool on) { Machine.breakChecking = on; }

// Marks the arithmetic vectors installed.
void SimInstallArithmeticVectors() { Machine.vectorsInstalled = true; }

// Marks the arithmetic vectors put back.
void SimRestoreArithmeticVectors() { Machine.vectorsInstalled = false; }

// Counts a disk reset.
void SimDiskReset() { ++Machine.diskResets; }

// Appends the raw bytes to stdoutBytes.
void SimWriteStandardOutput(const uint8_t* bytes, std::size_t count) {
  Machine.stdoutBytes.append(reinterpret_cast<const char*>(bytes), count);
}

// Drops every queued key and logs "flush".
void SimFlushKeyboard() {
  Machine.keys.clear();
  ++Machine.keyboardFlushes;
  Machine.keyboardLog.push_back("flush");
}

// Takes one queued key if there is one and logs "wait".
void SimWaitKey() {
  if (!Machine.keys.empty()) Machine.keys.pop_front();
  ++Machine.keysWaited;
  Machine.keyboardLog.push_back("wait");
}

// The display size in the state.
void SimVideoMode(uint8_t& columns, uint8_t& lines) {
  columns = Machine.columns;
  lines = Machine.lines;
}

// The cursor position in the state.
void SimGetCursor(uint8_t& line, uint8_t& column) {
  line = Machine.cursorLine;
  column = Machine.cursorColumn;
}

// Moves the cursor in the state.
void SimSetCursor(uint8_t line, uint8_t column) {
  Machine.cursorLine = line;
  Machine.cursorColumn = column;
}

int ShownLines() { return std::min<int>(Machine.lines, kScreenLines); }
int ShownColumns() { return std::min<int>(Machine.columns, kScreenColumns); }

// Scrolls full-width lines top..bottom up by count; 0 blanks them all.
void SimScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                 uint8_t attribute) {
  const int first = std::max<int>(top, 1);
  const int last = std::min<int>(bottom, ShownLines());
  if (first > last) return;
  const int height = last - first + 1;
  const int shift = count == 0 ? height : std::min<int>(count, height);
  for (int line = first; line <= last; ++line) {
    Cell* row = Machine.screen[line - 1];
    if (line + shift <= last) {
      std::copy(Machine.screen[line + shift - 1],
                Machine.screen[line + shift - 1] + kScreenColumns, row);
    } else {
      std::fill(row, row + kScreenColumns, Cell{' ', attribute});
    }
  }
}

// Stores bytes in cells of one line from the column, clipped at its end.
void SimWriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                   std::size_t count, uint8_t attribute) {
  if (line < 1 || line > ShownLines() || column < 1) return;
  Cell* row = Machine.screen[line - 1];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = column - 1 + i;
    if (at >= static_cast<std::size_t>(ShownColumns())) break;
    row[at] = Cell{bytes[i], attribute};
  }
}

// The simulated host's reason for the last failure.
std::string SimHostErrorText() { return Machine.hostErrorText; }

// The last part of the full name: the simulated disk keeps upper-case names.
std::string SimNameOnDisk(const std::string& fullName) {
  return fullName.substr(fullName.rfind('\\') + 1);
}

// Appends the line and LF to stderrBytes.
void SimWriteErrorLine(std::string_view text) {
  Machine.stderrBytes.append(text);
  Machine.stderrBytes += '\n';
}

// Takes the lock, or fails with lockError.
uint16_t SimLockRun() {
  if (Machine.lockError != 0) return Fail(Machine.lockError, Machine.lockError);
  Machine.runLocked = true;
  ++Machine.locksTaken;
  return kDosOk;
}

// Lets go of the lock.
void SimUnlockRun() { Machine.runLocked = false; }

}  // namespace

std::string HostWords(uint16_t error) {
  struct Words {
    uint16_t Error;
    const char* Text;
  };
  static constexpr Words kWords[] = {
      {kDosFileNotFound, "file not found"},
      {kDosPathNotFound, "path not found"},
      {kDosNoHandles, "too many open files"},
      {kDosAccessDenied, "access denied"},
      {6, "invalid handle"},
      {kExtSharingViolation, "sharing violation"},
      {kExtLockViolation, "lock violation"},
      {kDosCriticalFail, "hardware failure"},
      {kDosSeekError, "seek error"},
      {kHostShortWrite, "disk full"},
  };
  for (const Words& words : kWords) {
    if (words.Error == error) return words.Text;
  }
  return "error " + std::to_string(error);
}

SimState& Sim() { return Machine; }

void InstallSimDos() {
  Machine = SimState{};
  Machine.handles[0] = OpenHandle{"", DosAccess::Read, 0, false};
  Machine.handles[1] = OpenHandle{"", DosAccess::Write, 0, false};
  Machine.handles[2] = OpenHandle{"", DosAccess::Write, 0, false};
  Dos = DosServices{
      SimVersion,
      SimFloatingPointPresent,
      SimMemoryAvailable,
      SimAllocate,
      SimFree,
      SimExit,
      SimCurrentDrive,
      SimCurrentDirectory,
      SimOpen,
      SimCreate,
      SimClose,
      SimRead,
      SimWrite,
      SimSeek,
      SimDeviceInformation,
      SimExtendedError,
      SimSetCriticalHandler,
      SimGetBreakChecking,
      SimSetBreakChecking,
      SimInstallArithmeticVectors,
      SimRestoreArithmeticVectors,
      SimDiskReset,
      SimWriteStandardOutput,
      SimFlushKeyboard,
      SimWaitKey,
      SimVideoMode,
      SimGetCursor,
      SimSetCursor,
      SimScrollUp,
      SimWriteCells,
      SimHostErrorText,
      SimNameOnDisk,
      SimWriteErrorLine,
      SimLockRun,
      SimUnlockRun,
  };
}

std::string ScreenLine(int line) {
  if (line < 1 || line > kScreenLines) return {};
  std::string text;
  for (const Cell& cell : Machine.screen[line - 1]) {
    text += static_cast<char>(cell.ch);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string FileBytes(const std::string& fullName) {
  const auto found = Machine.files.find(fullName);
  return found == Machine.files.end() ? std::string() : found->second.bytes;
}

bool FileExists(const std::string& fullName) {
  return Machine.files.count(fullName) != 0;
}

}  // namespace velta::sim
