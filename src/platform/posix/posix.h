// What the POSIX services share: the errno translation, what is known of
// each descriptor, and the retry of interrupted calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velta::posix {

// The call an errno comes from, where the mapping depends on it: a create,
// a write of bytes, or the cut of a file (a write of zero bytes).
enum class Call : uint8_t { Any, Create, Write, Cut };

// What an errno becomes.
enum class Outcome : uint8_t { Error, ShortWrite, Fault, NotReady };

struct ErrnoRow {
  int Number;
  Call From;  // Any matches every call
  Outcome Result;
  uint16_t Error;     // DOS error for Outcome::Error
  uint16_t Extended;  // extended error for Outcome::Error
};

// The row of the errno table for an errno from a call.
const ErrnoRow& RowFor(int number, Call call);

// Turns a failed call's errno into its DOS error; a hardware failure goes to
// the critical-error handler and abandons the call.
uint16_t Fail(int number, Call call);

// The extended error of the last failed call.
extern uint16_t LastExtendedError;
// The errno behind the last failed call or short write; 0 for none.
extern int LastHostErrno;
// The handler for hardware failures, or nullptr.
extern CriticalHandler Handler;

// Runs a system call again for as long as it is interrupted by a signal.
template <class F>
auto Interruptible(F call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// What a descriptor is: a disk file, or a device (character device, FIFO
// or socket).
enum class Kind : uint8_t { Unknown, Disk, Device };

// The kind of a file from its status.
Kind KindOf(const struct stat& info);
// Records a descriptor's kind, and whether it stands at the start.
void Remember(int fd, Kind kind, bool atStart);

// Writes all bytes to a descriptor; false when a write was refused or took
// nothing.
bool WriteAll(int fd, const uint8_t* bytes, std::size_t count);

// --- the entries of the table, by concern ---

uint16_t PosixExtendedError();
std::string PosixHostErrorText();
std::string PosixNameOnDisk(const std::string& full);
void PosixWriteErrorLine(std::string_view text);
void PosixSetCriticalHandler(CriticalHandler handler);

char PosixCurrentDrive();
uint16_t PosixCurrentDirectory(char drive, std::string& path);
uint16_t PosixOpen(const std::string& full, DosAccess access, uint8_t sharing,
                   uint16_t& handle);
uint16_t PosixCreate(const std::string& full, uint16_t& handle);
uint16_t PosixClose(uint16_t handle);
uint16_t PosixRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered);
uint16_t PosixWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken);
uint16_t PosixSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position);
uint16_t PosixDeviceInformation(uint16_t handle, uint16_t& info);

void OpenDisplay();
bool PosixWriteStandardOutput(const uint8_t* bytes, std::size_t count);
void PosixFlushKeyboard();
void PosixWaitKey();
void PosixVideoMode(uint8_t& columns, uint8_t& lines);
void PosixGetCursor(uint8_t& line, uint8_t& column);
void PosixSetCursor(uint8_t line, uint8_t column);
void PosixScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t attribute);
void PosixWriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t attribute);

uint16_t PosixLockRun();
void PosixUnlockRun();

}  // namespace velta::posix
