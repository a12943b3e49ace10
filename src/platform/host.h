// What the real hosts (posix/, win32/) share: the split of a DOS name, the
// shape and search of their error tables, the kinds of handle, the
// process entries that have nothing to do on a modern system, the loop
// that hands a write to the host until it is taken, and the run's lock's
// notice and refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velta::host {

// The call a host error comes from, where its meaning depends on it: a
// create, a write of bytes, or the cut of a file (a write of zero bytes).
enum class Call : uint8_t { Any, Create, Write, Cut };

// What a host error becomes.
enum class Outcome : uint8_t {
  Error,       // a DOS error and extended error
  ShortWrite,  // a write that took fewer bytes than it was given
  Fault,       // an I/O error: a read or write fault by the call
  NotReady,    // no medium: the drive is not ready
  Critical,    // a hardware failure with its own critical error number
};

// The first row of an error table whose number and call match (a row from
// Call::Any matches every call); `other` when none does.
template <class Row, std::size_t N, class Number>
const Row& FindRow(const Row (&rows)[N], Number number, Call call,
                   const Row& other) {
  for (const Row& row : rows) {
    if (row.Number == number && (row.From == Call::Any || row.From == call)) {
      return row;
    }
  }
  return other;
}

// What a handle is: a disk file, or a device (character device, pipe,
// FIFO or socket).
enum class Kind : uint8_t { Unknown, Disk, Device };

// Splits a full DOS name "C:\A\B\NAME" into the directories on the way
// ("A", "B") and the last part ("NAME"). False when the name is not on
// drive C: or has an empty part.
bool SplitDosName(std::string_view full, std::vector<std::string>& directories,
                  std::string& name);

// One write handed to the host: the bytes it took, or that it failed.
struct HostWrite {
  bool Failed;
  std::size_t Put;
};

// Hands count bytes to `put` (called with the bytes left and their count)
// until all are taken or it takes none; `taken` counts them. A failed write
// is given to `failed`, which returns kDosOk for a full disk (a short
// write) or the DOS error. `noReason` is called when the host takes no
// bytes without saying why.
template <class Put, class Failed, class NoReason>
uint16_t WriteEach(const uint8_t* bytes, uint16_t count, uint16_t& taken,
                   Put put, Failed failed, NoReason noReason) {
  taken = 0;
  while (taken < count) {
    const HostWrite result =
        put(bytes + taken, static_cast<std::size_t>(count - taken));
    if (result.Failed) return failed();
    if (result.Put == 0) {
      noReason();
      return kDosOk;
    }
    taken = static_cast<uint16_t>(taken + result.Put);
  }
  return kDosOk;
}

// --- the files that are the program's own ---

// Marks the file of a full DOS name as the program's own, for the life of
// the process.
void OwnFile(const std::string& fullName);
// Whether the file of a full DOS name is marked as the program's own.
bool IsOwn(const std::string& fullName);

// --- the effects of the node's rules ---

// Fills the host's table of the rules' effects with its probes (velta
// --dry-run): nothing on disk changes, and each effect answers as the real
// one would, as far as that can be known without it (the probes' limits
// are stated beside them).
void InstallProbeEffects();
// Fills it with the real effects again.
void InstallRealEffects();
// The handle a probe gives for a file it would create, empty or replace:
// nothing to read or close, the file starts empty.
inline constexpr uint16_t kNewFileHandle = 0xFFFF;

// --- the refusals of the hosts' own, and the extended error ---

// The extended error of the last failed call.
extern uint16_t LastExtendedError;
// The words of the last refusal of a host's own.
extern std::string RefusalReason;
// Fails a call for a reason of the host's own rather than a host error's:
// the DOS error and extended error, and the words the diagnostic shows.
uint16_t Refuse(uint16_t error, uint16_t extended, std::string reason);
// Notes, in the host's own error state, that the last failure is a refusal
// of its own (each host defines it).
void MarkRefused();
// The extended error of the last failed call.
uint16_t ExtendedError();

// --- the run's lock ---

// The line a run says once it has waited kLockNoticeSeconds for the lock.
inline constexpr std::string_view kLockWaitNotice =
    "velta: waiting for the node's lock, which another process holds";
// Refuses the run's lock, which another process held for kLockWaitSeconds.
uint16_t RefuseLockHeld();

// --- process entries with nothing of the host's own ---

// The working directory is the root of drive C:.
char CurrentDrive();
// The root, the working directory, is the current directory.
uint16_t CurrentDirectory(char drive, std::string& path);

// A modern host reports itself as DOS 5.0.
void Version(uint8_t& major, uint8_t& minor);
// The floating-point support is always there.
bool FloatingPointPresent();
// Memory is virtual: the string budget is the program's own limit.
uint32_t MemoryAvailable();
// A block from the C library's heap, or nullptr.
void* Allocate(std::size_t bytes);
// Gives a block back to the C library's heap.
void Free(void* block);
// The host checks for the break key only at the terminal, never per call:
// there is no extended checking to read.
bool GetBreakChecking();
// Nothing to switch (see GetBreakChecking).
void SetBreakChecking(bool on);
// Arithmetic faults are the host's own signals or exceptions, and nothing
// in the program divides or overflows: there is no vector to take over.
void InstallArithmeticVectors();
// Nothing to put back (see InstallArithmeticVectors).
void RestoreArithmeticVectors();

}  // namespace velta::host
