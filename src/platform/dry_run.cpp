// The filling of the DOS services for a run that only looks.
#include "platform/dry_run.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "platform/platform.h"

namespace velta {

namespace {

// The host's own filling, which the dry run's entries call.
DosServices Host{};

std::vector<DryRunFile> Files;

// The bytes kept of a file's start: far more than the run ever reads.
constexpr std::size_t kKeptBytes = 1 << 20;
constexpr uint16_t kReadChunk = 4096;

// The handles of the copies in memory start here, above any host handle.
constexpr uint16_t kFirstCopyHandle = 0x8000;
constexpr std::size_t kCopyHandles = 64;

// An open handle of the dry run: a copy in memory (Copy) or a host handle
// opened for reading, whose bytes are kept as they are read.
struct DryHandle {
  bool Open = false;
  std::size_t File = 0;  // index into Files
  uint32_t Position = 0;
  // The host's handle of a copy opened only to write, which a read goes
  // through first: it fails as the real one would.
  uint16_t WriteOnly = host::kNewFileHandle;
};
DryHandle Copies[kCopyHandles];

struct ReadHandle {
  uint16_t Host;
  std::size_t File;
};
std::vector<ReadHandle> ReadHandles;

DryRunFile& FileFor(const std::string& full) {
  for (DryRunFile& file : Files) {
    if (file.FullName == full) return file;
  }
  Files.push_back(DryRunFile{});
  Files.back().FullName = full;
  return Files.back();
}

std::size_t IndexOf(const DryRunFile& file) {
  return static_cast<std::size_t>(&file - Files.data());
}

DryHandle* CopyFor(uint16_t handle) {
  if (handle < kFirstCopyHandle || handle >= kFirstCopyHandle + kCopyHandles) {
    return nullptr;
  }
  DryHandle& copy = Copies[handle - kFirstCopyHandle];
  return copy.Open ? &copy : nullptr;
}

ReadHandle* ReadHandleFor(uint16_t handle) {
  for (ReadHandle& read : ReadHandles) {
    if (read.Host == handle) return &read;
  }
  return nullptr;
}

// A handle on the file's copy at its start; kDosNoHandles when all are in
// use.
uint16_t OpenCopy(const DryRunFile& file, uint16_t& handle,
                  uint16_t writeOnly = host::kNewFileHandle) {
  for (std::size_t i = 0; i < kCopyHandles; ++i) {
    if (!Copies[i].Open) {
      Copies[i] = DryHandle{true, IndexOf(file), 0, writeOnly};
      handle = static_cast<uint16_t>(kFirstCopyHandle + i);
      return kDosOk;
    }
  }
  return kDosNoHandles;
}

// Notes the size of the file of a host handle, which is then put back at
// its start; a handle that cannot seek (one that may only be written,
// looked at without being opened) leaves the size unknown.
void NoteSize(DryRunFile& file, uint16_t handle) {
  uint32_t size = 0;
  uint32_t start = 0;
  file.SizeKnown = Host.Seek(handle, 0, SeekOrigin::FromEnd, size) == kDosOk;
  file.SizeOnDisk = file.SizeKnown ? size : 0;
  Host.Seek(handle, 0, SeekOrigin::FromStart, start);
}

// Keeps the file's bytes on disk, read through the host handle.
void KeepBytes(DryRunFile& file, uint16_t handle) {
  uint8_t chunk[kReadChunk];
  while (file.BytesOnDisk.size() < kKeptBytes) {
    uint16_t got = 0;
    if (Host.Read(handle, chunk, kReadChunk, got) != kDosOk || got == 0) break;
    file.BytesOnDisk.append(reinterpret_cast<const char*>(chunk), got);
  }
}

// The first open of a file: through the host, its bytes kept as they are
// read (an open for reading) or taken as its copy (an open for writing).
uint16_t OpenFirst(const std::string& full, DosAccess access, uint8_t sharing,
                   uint16_t& handle) {
  uint16_t hostHandle = 0;
  const uint16_t error = Host.Open(full, access, sharing, hostHandle);
  if (error != kDosOk) {
    DryRunFile& file = FileFor(full);
    if (!file.Found) file.OpenError = error;
    return error;
  }
  DryRunFile& file = FileFor(full);
  file.Found = true;
  if (access == DosAccess::Read) {
    NoteSize(file, hostHandle);
    ReadHandles.push_back(ReadHandle{hostHandle, IndexOf(file)});
    handle = hostHandle;
    return kDosOk;
  }
  file.InMemory = true;
  if (hostHandle == host::kNewFileHandle) {
    file.Replaced = true;
  } else {
    NoteSize(file, hostHandle);
    // A handle opened only to write may not read (on Windows): its copy
    // stands for the bytes with NUL bytes, which the run's writes and its
    // cut replace before anything reads them.
    if (access == DosAccess::ReadWrite) {
      KeepBytes(file, hostHandle);
      file.Bytes = file.BytesOnDisk;
    } else {
      file.Bytes.assign(std::min<std::size_t>(file.SizeOnDisk, kKeptBytes),
                        '\0');
      const uint16_t error = OpenCopy(file, handle, hostHandle);
      if (error != kDosOk) Host.Close(hostHandle);
      return error;
    }
    Host.Close(hostHandle);
  }
  return OpenCopy(file, handle);
}

// An open for writing takes the file's copy in memory: the bytes on disk
// where the handle may read them, else none (the run then writes the copy
// from its start and cuts it, so what it holds after the run is known).
// A file on disk that has its copy already is opened through the host as
// well, with the access and sharing asked: the open meets what the real one
// would (another program's handle, say; the host's probes answer for a
// file they would have replaced), and the copy is taken. A handle opened
// only to write is kept, for a read to fail as it would.
uint16_t DryOpen(const std::string& full, DosAccess access, uint8_t sharing,
                 uint16_t& handle) {
  for (const DryRunFile& file : Files) {
    if (file.FullName != full || !file.InMemory) continue;
    if (file.Found) {
      uint16_t hostHandle = 0;
      const uint16_t error = Host.Open(full, access, sharing, hostHandle);
      if (error != kDosOk) return error;
      if (hostHandle != host::kNewFileHandle) Host.Close(hostHandle);
    }
    return OpenCopy(file, handle);
  }
  return OpenFirst(full, access, sharing, handle);
}

uint16_t DryCreate(const std::string& full, uint16_t& handle) {
  DryRunFile* existing = nullptr;
  for (DryRunFile& file : Files) {
    if (file.FullName == full && file.InMemory) existing = &file;
  }
  if (existing == nullptr) {
    uint16_t hostHandle = 0;
    const uint16_t error = Host.Create(full, hostHandle);
    if (error != kDosOk) {
      FileFor(full).OpenError = error;
      return error;
    }
    if (hostHandle != host::kNewFileHandle) Host.Close(hostHandle);
    existing = &FileFor(full);
    existing->InMemory = true;
  }
  existing->Created = true;
  existing->Changed = existing->Changed || !existing->Bytes.empty();
  existing->Bytes.clear();
  return OpenCopy(*existing, handle);
}

// The host's probes answer as its removal would. Where the entry would go,
// the file's copy is the new empty file.
uint16_t DryRemoveAndRecreate(const std::string& full) {
  const uint16_t error = Host.RemoveAndRecreate(full);
  if (error != kDosOk) return error;
  DryRunFile& file = FileFor(full);
  file.Found = true;
  file.OpenError = 0;
  file.InMemory = true;
  file.Replaced = true;
  file.NotEmptiable = true;
  file.Changed = file.Changed || !file.Bytes.empty();
  file.Bytes.clear();
  return kDosOk;
}

uint16_t DryClose(uint16_t handle) {
  if (DryHandle* copy = CopyFor(handle)) {
    if (copy->WriteOnly != host::kNewFileHandle) Host.Close(copy->WriteOnly);
    *copy = DryHandle{};
    return kDosOk;
  }
  ReadHandles.erase(std::remove_if(ReadHandles.begin(), ReadHandles.end(),
                                   [&](const ReadHandle& read) {
                                     return read.Host == handle;
                                   }),
                    ReadHandles.end());
  return Host.Close(handle);
}

uint16_t DryRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                 uint16_t& delivered) {
  delivered = 0;
  if (DryHandle* copy = CopyFor(handle)) {
    if (copy->WriteOnly != host::kNewFileHandle) {
      const uint16_t error =
          Host.Read(copy->WriteOnly, bytes, count, delivered);
      delivered = 0;
      if (error != kDosOk) return error;
    }
    const std::string& held = Files[copy->File].Bytes;
    if (copy->Position < held.size()) {
      delivered = static_cast<uint16_t>(
          std::min<std::size_t>(count, held.size() - copy->Position));
      std::memcpy(bytes, held.data() + copy->Position, delivered);
      copy->Position += delivered;
    }
    return kDosOk;
  }
  const uint16_t error = Host.Read(handle, bytes, count, delivered);
  if (error == kDosOk) {
    if (const ReadHandle* read = ReadHandleFor(handle)) {
      std::string& kept = Files[read->File].BytesOnDisk;
      if (kept.size() < kKeptBytes) {
        kept.append(reinterpret_cast<const char*>(bytes), delivered);
      }
    }
  }
  return error;
}

// Writes and cuts change the copy; a write of no bytes cuts it at the
// position.
uint16_t DryWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                  uint16_t& taken) {
  taken = 0;
  DryHandle* copy = CopyFor(handle);
  if (copy == nullptr) return Host.Write(handle, bytes, count, taken);
  DryRunFile& file = Files[copy->File];
  if (count == 0) {
    if (file.Bytes.size() != copy->Position) {
      file.Bytes.resize(copy->Position);
      file.Changed = true;
    }
    return kDosOk;
  }
  if (file.Bytes.size() < copy->Position + count) {
    file.Bytes.resize(copy->Position + count);
  }
  std::memcpy(file.Bytes.data() + copy->Position, bytes, count);
  copy->Position += count;
  file.Changed = true;
  taken = count;
  return kDosOk;
}

uint16_t DrySeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                 uint32_t& position) {
  DryHandle* copy = CopyFor(handle);
  if (copy == nullptr) return Host.Seek(handle, offset, origin, position);
  const int64_t base =
      origin == SeekOrigin::FromEnd
          ? static_cast<int64_t>(Files[copy->File].Bytes.size())
          : 0;
  copy->Position = static_cast<uint32_t>(std::max<int64_t>(0, base + offset));
  position = copy->Position;
  return kDosOk;
}

uint16_t DryDeviceInformation(uint16_t handle, uint16_t& info) {
  if (CopyFor(handle) != nullptr) {
    info = kDevDriveC;
    return kDosOk;
  }
  return Host.DeviceInformation(handle, info);
}

// The run's console is not shown: the report stands in its place.
bool DryWriteStandardOutput(const uint8_t* /*bytes*/, std::size_t /*count*/) {
  return true;
}
void DryFlushKeyboard() {}
void DryWaitKey() {}
void DrySetCursor(uint8_t /*line*/, uint8_t /*column*/) {}
void DryScrollUp(uint8_t /*top*/, uint8_t /*bottom*/, uint8_t /*count*/,
                 uint8_t /*attribute*/) {}
void DryWriteCells(uint8_t /*line*/, uint8_t /*column*/,
                   const uint8_t* /*bytes*/, std::size_t /*count*/,
                   uint8_t /*attribute*/) {}
// Nothing was written to flush.
void DryDiskReset() {}
// No lock is taken: a run that only looks waits for no other run.
uint16_t DryLockRun(SayLine /*say*/) { return kDosOk; }
void DryUnlockRun() {}

}  // namespace

void InstallDryRun() {
  Host = Dos;
  Files.clear();
  ReadHandles.clear();
  for (DryHandle& copy : Copies) copy = DryHandle{};
  host::InstallProbeEffects();
  Dos = DosServices{
      .Version = Host.Version,
      .FloatingPointPresent = Host.FloatingPointPresent,
      .MemoryAvailable = Host.MemoryAvailable,
      .Allocate = Host.Allocate,
      .Free = Host.Free,
      .Exit = Host.Exit,
      .CurrentDrive = Host.CurrentDrive,
      .CurrentDirectory = Host.CurrentDirectory,
      .Open = DryOpen,
      .Create = DryCreate,
      .Close = DryClose,
      .Read = DryRead,
      .Write = DryWrite,
      .Seek = DrySeek,
      .DeviceInformation = DryDeviceInformation,
      .ExtendedError = Host.ExtendedError,
      .SetCriticalHandler = Host.SetCriticalHandler,
      .GetBreakChecking = Host.GetBreakChecking,
      .SetBreakChecking = Host.SetBreakChecking,
      .InstallArithmeticVectors = Host.InstallArithmeticVectors,
      .RestoreArithmeticVectors = Host.RestoreArithmeticVectors,
      .DiskReset = DryDiskReset,
      .WriteStandardOutput = DryWriteStandardOutput,
      .StandardOutputClosed = Host.StandardOutputClosed,
      .FlushKeyboard = DryFlushKeyboard,
      .WaitKey = DryWaitKey,
      .VideoMode = Host.VideoMode,
      .GetCursor = Host.GetCursor,
      .SetCursor = DrySetCursor,
      .ScrollUp = DryScrollUp,
      .WriteCells = DryWriteCells,
      .HostErrorText = Host.HostErrorText,
      .NameOnDisk = Host.NameOnDisk,
      .WriteErrorLine = Host.WriteErrorLine,
      .LockRun = DryLockRun,
      .UnlockRun = DryUnlockRun,
      .OwnFile = Host.OwnFile,
      .RemoveAndRecreate = DryRemoveAndRecreate,
      .LastCaseVariants = Host.LastCaseVariants,
      .ClearCaseVariants = Host.ClearCaseVariants,
  };
}

const std::vector<DryRunFile>& DryRunFiles() { return Files; }

const DryRunFile* FindDryRunFile(const std::string& fullName) {
  for (const DryRunFile& file : Files) {
    if (file.FullName == fullName) return &file;
  }
  return nullptr;
}

bool WriteDryRunReport(const uint8_t* bytes, std::size_t count) {
  return Host.WriteStandardOutput(bytes, count);
}

}  // namespace velta
