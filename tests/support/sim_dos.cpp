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
enum class Call {
  Open,
  Create,
  Close,
  Read,
  Write,
  Seek,
  DeviceInformation,
  Replace
};

uint16_t Fail(uint16_t error, uint16_t extended) {
  Machine.ExtendedError = extended;
  Machine.HostErrorText = HostWords(extended == kExtSharingViolation ||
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
  FaultInject& f = Machine.Inject;
  if (!CanHit(f.Kind, call, count)) return false;
  if (f.Count > 0) {
    if (--f.Count > 0) return false;
    f.Left = f.Fails < 0 ? -1 : std::max(f.Fails - 1, 0);
  } else if (f.Left == 0) {
    return false;
  } else if (f.Left > 0) {
    --f.Left;
  }
  ++f.Fired;
  return true;
}

// Logs and counts a file-service call; the fault it suffers, or None.
Fault Counted(Call call, const std::string& entry, uint16_t count = 0) {
  Machine.Calls.push_back(entry);
  if (!Machine.RunLocked) ++Machine.CallsUnlocked;
  return Fires(call, count) ? Machine.Inject.Kind : Fault::None;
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
      Machine.ExtendedError = kExtCriticalFail;
      Machine.HostErrorText = HostWords(kDosCriticalFail);
      if (Machine.InstalledCriticalHandler != nullptr) {
        Machine.InstalledCriticalHandler(
            HardwareFailure{Machine.Inject.Critical, true, 0});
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
  if (Machine.Directories.count(name) != 0) return true;
  const auto found = Machine.Files.find(name);
  return found != Machine.Files.end() && found->second.Directory;
}

// Whether the directory a full name lies in exists.
bool ParentExists(const std::string& fullName) {
  const std::size_t slash = fullName.rfind('\\');
  if (slash == std::string::npos || slash + 1 == fullName.size()) return false;
  const std::string parent = fullName.substr(0, slash);
  if (parent.size() == 2 && parent[1] == ':') {
    return parent[0] == 'C' || Machine.Directories.count(parent + "\\") != 0;
  }
  return IsDirectory(parent);
}

uint16_t NewHandle(const std::string& key, DosAccess access, bool device) {
  uint16_t number = kFirstFileHandle;
  while (Machine.Handles.count(number) != 0) ++number;
  Machine.Handles[number] = OpenHandle{key, access, 0, device};
  --Machine.FreeHandles;
  return number;
}

OpenHandle* Find(uint16_t handle) {
  const auto found = Machine.Handles.find(handle);
  return found == Machine.Handles.end() ? nullptr : &found->second;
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
bool Reads(DosAccess access) { return access != DosAccess::Write; }

// Stores up to count bytes at the handle's position; how many it took.
uint16_t Store(uint16_t number, OpenHandle& handle, const uint8_t* bytes,
               uint16_t count) {
  const char* text = reinterpret_cast<const char*>(bytes);
  if (handle.Key.empty()) {
    if (number == 1) Machine.StdoutBytes.append(text, count);
    if (number == 2) Machine.StderrBytes.append(text, count);
    return count;
  }
  SimFile& file = Machine.Files[handle.Key];
  if (handle.Device) {
    file.Bytes.append(text, count);
    return count;
  }
  const uint16_t taken =
      static_cast<uint16_t>(std::min<uint32_t>(count, Machine.DiskFree));
  Machine.DiskFree -= taken;
  if (file.Bytes.size() < handle.Position) file.Bytes.resize(handle.Position);
  file.Bytes.replace(handle.Position, taken, text, taken);
  handle.Position += taken;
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
  return kDevDriveC;  // a disk file on drive C:
}

// --- the entries -----------------------------------------------------------------

// Reports the version set in the state.
void SimVersion(uint8_t& major, uint8_t& minor) {
  major = Machine.Major;
  minor = Machine.Minor;
}

// Tells whether the state says floating-point support is there.
bool SimFloatingPointPresent() { return Machine.FloatingPoint; }

// The memory the state offers.
uint32_t SimMemoryAvailable() { return Machine.Memory; }

// A heap block, or nullptr on the AllocFailAt-th call.
void* SimAllocate(std::size_t bytes) {
  ++Machine.AllocCalls;
  if (Machine.AllocFailAt > 0 && Machine.AllocCalls == Machine.AllocFailAt) {
    return nullptr;
  }
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++Machine.BlocksInUse;
  return block;
}

// Gives a block from SimAllocate back to the heap.
void SimFree(void* block) {
  if (block == nullptr) return;
  --Machine.BlocksInUse;
  std::free(block);
}

// Ends the simulated process by throwing ProcessEnded.
void SimExit(uint8_t status) { throw ProcessEnded{status}; }

// The drive letter in the state.
char SimCurrentDrive() { return Machine.Drive; }

// The directory in the state, whatever the drive.
uint16_t SimCurrentDirectory(char /*drive*/, std::string& path) {
  path = Machine.Directory;
  return kDosOk;
}

// Opens an existing file by the DOS checks; a handle at position 0.
uint16_t SimOpen(const std::string& fullName, DosAccess access, uint8_t sharing,
                 uint16_t& handle) {
  const Fault fault =
      Counted(Call::Open, "Open " + fullName + " " + AccessName(access) + " " +
                              std::to_string(sharing));
  if (fault != Fault::None) return Injected(fault);
  if (!ParentExists(fullName)) return Fail(kDosPathNotFound, kDosPathNotFound);
  if (Machine.Directories.count(fullName) != 0) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  const auto found = Machine.Files.find(fullName);
  if (found == Machine.Files.end()) {
    return Fail(kDosFileNotFound, kDosFileNotFound);
  }
  const SimFile& file = found->second;
  if (file.Directory) return Fail(kDosAccessDenied, kDosAccessDenied);
  if (file.OtherDeniesAll || (file.OtherDeniesWrite && Writes(access)) ||
      (file.OtherDeniesRead && Reads(access))) {
    return Fail(kDosAccessDenied, kExtSharingViolation);
  }
  if (file.ReadOnly && Writes(access)) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (Machine.FreeHandles <= 0) return Fail(kDosNoHandles, kDosNoHandles);
  handle = NewHandle(fullName, access, file.Device);
  return kDosOk;
}

// Creates or empties a file with normal attributes; a read/write handle.
uint16_t SimCreate(const std::string& fullName, uint16_t& handle) {
  const Fault fault = Counted(Call::Create, "Create " + fullName);
  if (fault != Fault::None) return Injected(fault);
  if (!ParentExists(fullName)) return Fail(kDosPathNotFound, kDosPathNotFound);
  const auto found = Machine.Files.find(fullName);
  const bool exists = found != Machine.Files.end();
  if (IsDirectory(fullName) || (exists && found->second.ReadOnly)) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (exists &&
      (found->second.OtherDeniesAll || found->second.OtherDeniesWrite ||
       found->second.OtherDeniesRead)) {
    return Fail(kDosAccessDenied, kExtSharingViolation);
  }
  if (Machine.CreateRefused) return Fail(kDosAccessDenied, kDosAccessDenied);
  if (!exists && Machine.DirectoryFull) {
    return Fail(kDosAccessDenied, kExtNoDirectoryEntry);
  }
  if (Machine.FreeHandles <= 0) return Fail(kDosNoHandles, kDosNoHandles);
  SimFile& file = Machine.Files[fullName];
  if (!file.Device) file.Bytes.clear();
  handle = NewHandle(fullName, DosAccess::ReadWrite, file.Device);
  return kDosOk;
}

// Removes the file and puts a new empty one in its place, where a handle is
// left for making it; a read-only file is removed all the same, one that
// another program holds, or that cannot be removed, is refused.
uint16_t SimRemoveAndRecreate(const std::string& fullName) {
  const Fault fault = Counted(Call::Replace, "Replace " + fullName);
  if (fault != Fault::None) return Injected(fault);
  if (!ParentExists(fullName)) return Fail(kDosPathNotFound, kDosPathNotFound);
  const auto found = Machine.Files.find(fullName);
  if (found == Machine.Files.end()) return kDosOk;
  const SimFile& file = found->second;
  if (file.OtherDeniesAll || file.OtherDeniesWrite || file.OtherDeniesRead) {
    return Fail(kDosAccessDenied, kExtSharingViolation);
  }
  if (file.Directory || file.Device || file.Undeletable) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  Machine.Files.erase(found);
  if (Machine.FreeHandles > 0) Machine.Files[fullName] = SimFile{};
  return kDosOk;
}

// Frees an open handle.
uint16_t SimClose(uint16_t handle) {
  const Fault fault = Counted(Call::Close, "Close " + std::to_string(handle));
  if (fault != Fault::None) return Injected(fault);
  if (Machine.Handles.erase(handle) == 0) {
    return Fail(kDosBadHandle, kDosBadHandle);
  }
  ++Machine.FreeHandles;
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
  if (open == nullptr) return Fail(kDosBadHandle, kDosBadHandle);
  if (open->Access == DosAccess::Write) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (open->Key.empty()) return kDosOk;
  SimFile& file = Machine.Files[open->Key];
  if (open->Device) {
    delivered =
        static_cast<uint16_t>(std::min<std::size_t>(count, file.Bytes.size()));
    if (delivered > 0) std::memcpy(bytes, file.Bytes.data(), delivered);
    file.Bytes.erase(0, delivered);
    return kDosOk;
  }
  if (open->Position < file.Bytes.size()) {
    delivered = static_cast<uint16_t>(
        std::min<std::size_t>(count, file.Bytes.size() - open->Position));
    std::memcpy(bytes, file.Bytes.data() + open->Position, delivered);
    open->Position += delivered;
  }
  return kDosOk;
}

// Writes at the position within DiskFree; zero bytes cut a disk file there.
uint16_t SimWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                  uint16_t& taken) {
  taken = 0;
  const Fault fault = Counted(
      Call::Write,
      "Write " + std::to_string(handle) + " " + std::to_string(count), count);
  if (fault != Fault::None && fault != Fault::ShortWrite) {
    return Injected(fault);
  }
  OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(kDosBadHandle, kDosBadHandle);
  if (open->Access == DosAccess::Read) {
    return Fail(kDosAccessDenied, kDosAccessDenied);
  }
  if (count == 0) {
    if (!open->Key.empty() && !open->Device) {
      Machine.Files[open->Key].Bytes.resize(open->Position);
    }
    return kDosOk;
  }
  const uint16_t asked = fault == Fault::ShortWrite ? count / 2 : count;
  taken = Store(handle, *open, bytes, asked);
  if (taken < count) Machine.HostErrorText = HostWords(kHostShortWrite);
  return kDosOk;
}

// Moves the position from the start or the end; devices stay at 0.
uint16_t SimSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                 uint32_t& position) {
  const bool fromEnd = origin == SeekOrigin::FromEnd;
  const Fault fault = Counted(Call::Seek, "Seek " + std::to_string(handle) +
                                              " " + std::to_string(offset) +
                                              (fromEnd ? " end" : " start"));
  if (fault != Fault::None) return Injected(fault);
  OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(kDosBadHandle, kDosBadHandle);
  if (open->Key.empty() || open->Device) {
    position = 0;
    return kDosOk;
  }
  const int64_t base =
      fromEnd ? static_cast<int64_t>(Machine.Files[open->Key].Bytes.size()) : 0;
  const int64_t result = base + offset;
  if (result < 0 || result > static_cast<int64_t>(UINT32_MAX)) {
    return Fail(kDosSeekError, kDosSeekError);
  }
  open->Position = static_cast<uint32_t>(result);
  position = open->Position;
  return kDosOk;
}

// The device information word: standard handles by their kind in the state.
uint16_t SimDeviceInformation(uint16_t handle, uint16_t& info) {
  const Fault fault = Counted(Call::DeviceInformation,
                              "DeviceInformation " + std::to_string(handle));
  if (fault != Fault::None) return Injected(fault);
  const OpenHandle* open = Find(handle);
  if (open == nullptr) return Fail(kDosBadHandle, kDosBadHandle);
  if (open->Key.empty()) {
    info = handle == 0
               ? StandardInformation(Machine.StdinKind, kDevConsoleInput)
               : StandardInformation(handle == 2 && Machine.StderrKind
                                         ? *Machine.StderrKind
                                         : Machine.StdoutKind,
                                     kDevConsoleOutput);
  } else {
    info = open->Device ? kDevCharacter : kDevDriveC;
  }
  return kDosOk;
}

// The extended error of the last failing call.
uint16_t SimExtendedError() { return Machine.ExtendedError; }

// Keeps the handler that the Hardware fault calls.
void SimSetCriticalHandler(CriticalHandler handler) {
  Machine.InstalledCriticalHandler = handler;
}

// Reads breakChecking.
bool SimGetBreakChecking() { return Machine.BreakChecking; }

// Sets breakChecking.
void SimSetBreakChecking(bool on) { Machine.BreakChecking = on; }

// Marks the arithmetic vectors installed.
void SimInstallArithmeticVectors() { Machine.VectorsInstalled = true; }

// Marks the arithmetic vectors put back.
void SimRestoreArithmeticVectors() { Machine.VectorsInstalled = false; }

// Counts a disk reset.
void SimDiskReset() { ++Machine.DiskResets; }

// Appends the raw bytes to StdoutBytes.
bool SimWriteStandardOutput(const uint8_t* bytes, std::size_t count) {
  Machine.StdoutBytes.append(reinterpret_cast<const char*>(bytes), count);
  return true;
}

// StdoutClosed, with the host's words for a bad handle.
bool SimStandardOutputClosed() {
  if (Machine.StdoutClosed) Machine.HostErrorText = HostWords(kDosBadHandle);
  return Machine.StdoutClosed;
}

// Drops every queued key and logs "flush".
void SimFlushKeyboard() {
  Machine.Keys.clear();
  Machine.KeyboardLog.emplace_back("flush");
}

// Takes one queued key if there is one and logs "wait".
void SimWaitKey() {
  if (!Machine.Keys.empty()) Machine.Keys.pop_front();
  Machine.KeyboardLog.emplace_back("wait");
}

// The display size in the state.
void SimVideoMode(uint8_t& columns, uint8_t& lines) {
  columns = Machine.Columns;
  lines = Machine.Lines;
}

// The cursor position in the state.
void SimGetCursor(uint8_t& line, uint8_t& column) {
  line = Machine.CursorLine;
  column = Machine.CursorColumn;
}

// Moves the cursor in the state.
void SimSetCursor(uint8_t line, uint8_t column) {
  Machine.CursorLine = line;
  Machine.CursorColumn = column;
}

int ShownLines() { return std::min<int>(Machine.Lines, kScreenLines); }
int ShownColumns() { return std::min<int>(Machine.Columns, kScreenColumns); }

// Scrolls full-width lines top..bottom up by count; 0 blanks them all.
void SimScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                 uint8_t attribute) {
  const int first = std::max<int>(top, 1);
  const int last = std::min<int>(bottom, ShownLines());
  if (first > last) return;
  const int height = last - first + 1;
  const int shift = count == 0 ? height : std::min<int>(count, height);
  for (int line = first; line <= last; ++line) {
    Cell* row = Machine.Screen[line - 1];
    if (line + shift <= last) {
      std::copy(Machine.Screen[line + shift - 1],
                Machine.Screen[line + shift - 1] + kScreenColumns, row);
    } else {
      std::fill(row, row + kScreenColumns, Cell{' ', attribute});
    }
  }
}

// Stores bytes in cells of one line from the column, clipped at its end.
void SimWriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                   std::size_t count, uint8_t attribute) {
  if (line < 1 || line > ShownLines() || column < 1) return;
  Cell* row = Machine.Screen[line - 1];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = column - 1 + i;
    if (at >= static_cast<std::size_t>(ShownColumns())) break;
    row[at] = Cell{bytes[i], attribute};
  }
}

// The simulated host's reason for the last failure.
std::string SimHostErrorText() { return Machine.HostErrorText; }

// The last part of the full name: the simulated disk keeps upper-case names.
std::string SimNameOnDisk(const std::string& fullName) {
  return fullName.substr(fullName.rfind('\\') + 1);
}

// Appends the line and LF to StderrBytes.
void SimWriteErrorLine(std::string_view text) {
  Machine.StderrBytes.append(text);
  Machine.StderrBytes += '\n';
}

// Says LockSays (when set) through the caller's function, then takes the
// lock, or fails with LockError.
uint16_t SimLockRun(SayLine say) {
  if (!Machine.LockSays.empty()) say(Machine.LockSays);
  if (Machine.LockError != 0) return Fail(Machine.LockError, Machine.LockError);
  Machine.RunLocked = true;
  ++Machine.LocksTaken;
  return kDosOk;
}

// Lets go of the lock.
void SimUnlockRun() { Machine.RunLocked = false; }

// The simulated drive has one account and no links: every file is the
// program's own already.
void SimOwnFile(const std::string& /*fullName*/) {}

// The simulated DOS has one file per name: no case variants.
CaseVariants SimLastCaseVariants() { return CaseVariants::None; }
uint16_t SimClearCaseVariants(const std::string& /*fullName*/) {
  return kDosOk;
}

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
      {kDosBadHandle, "invalid handle"},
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
  Machine.Handles[0] = OpenHandle{"", DosAccess::Read, 0, false};
  Machine.Handles[1] = OpenHandle{"", DosAccess::Write, 0, false};
  Machine.Handles[2] = OpenHandle{"", DosAccess::Write, 0, false};
  Dos = DosServices{
      .Version = SimVersion,
      .FloatingPointPresent = SimFloatingPointPresent,
      .MemoryAvailable = SimMemoryAvailable,
      .Allocate = SimAllocate,
      .Free = SimFree,
      .Exit = SimExit,
      .CurrentDrive = SimCurrentDrive,
      .CurrentDirectory = SimCurrentDirectory,
      .Open = SimOpen,
      .Create = SimCreate,
      .Close = SimClose,
      .Read = SimRead,
      .Write = SimWrite,
      .Seek = SimSeek,
      .DeviceInformation = SimDeviceInformation,
      .ExtendedError = SimExtendedError,
      .SetCriticalHandler = SimSetCriticalHandler,
      .GetBreakChecking = SimGetBreakChecking,
      .SetBreakChecking = SimSetBreakChecking,
      .InstallArithmeticVectors = SimInstallArithmeticVectors,
      .RestoreArithmeticVectors = SimRestoreArithmeticVectors,
      .DiskReset = SimDiskReset,
      .WriteStandardOutput = SimWriteStandardOutput,
      .StandardOutputClosed = SimStandardOutputClosed,
      .FlushKeyboard = SimFlushKeyboard,
      .WaitKey = SimWaitKey,
      .VideoMode = SimVideoMode,
      .GetCursor = SimGetCursor,
      .SetCursor = SimSetCursor,
      .ScrollUp = SimScrollUp,
      .WriteCells = SimWriteCells,
      .HostErrorText = SimHostErrorText,
      .NameOnDisk = SimNameOnDisk,
      .WriteErrorLine = SimWriteErrorLine,
      .LockRun = SimLockRun,
      .UnlockRun = SimUnlockRun,
      .OwnFile = SimOwnFile,
      .RemoveAndRecreate = SimRemoveAndRecreate,
      .LastCaseVariants = SimLastCaseVariants,
      .ClearCaseVariants = SimClearCaseVariants,
  };
}

std::string ScreenLine(int line) {
  if (line < 1 || line > kScreenLines) return {};
  std::string text;
  for (const Cell& cell : Machine.Screen[line - 1]) {
    text += static_cast<char>(cell.Character);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string FileBytes(const std::string& fullName) {
  const auto found = Machine.Files.find(fullName);
  return found == Machine.Files.end() ? std::string() : found->second.Bytes;
}

bool FileExists(const std::string& fullName) {
  return Machine.Files.count(fullName) != 0;
}

}  // namespace velta::sim
