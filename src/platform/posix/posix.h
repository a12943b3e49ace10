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

#include "platform/host.h"
#include "platform/platform.h"

namespace velta::posix {

using host::Call;
using host::Kind;
using host::Outcome;

struct ErrnoRow {
  int Number;
  Call From;  // Any matches every call
  Outcome Result;
  uint16_t Error;     // DOS error for Outcome::Error
  uint16_t Extended;  // extended error for Outcome::Error
};

// The row of the errno table for an errno from a call.
const ErrnoRow& RowFor(int number, Call call);

// Turns a failed call's errno into its DOS error, noting it as the last
// failure; a hardware failure goes to the critical-error handler and
// abandons the call.
uint16_t DosErrorFor(int number, Call call);

// Fails a call for a reason of this layer's own rather than an errno's:
// the DOS error and extended error, and the words the diagnostic shows.
uint16_t Refuse(uint16_t error, uint16_t extended, std::string reason);

// The extended error of the last failed call.
extern uint16_t LastExtendedError;
// The errno behind the last failed call or short write; 0 for none, and
// kRefused for a refusal of this layer's own.
extern int LastHostErrno;
inline constexpr int kRefused = -1;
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

// The kind of a file from its status.
Kind KindOf(const struct stat& info);
// Records a descriptor's kind, and whether it stands at the start.
void Remember(int fd, Kind kind, bool atStart);
// Whether standard output was closed at the start (set by the filling of
// the table, which puts the null device in its place).
extern bool StandardOutputWasClosed;

// Writes all bytes to a descriptor; false when a write was refused or took
// nothing.
bool WriteAll(int fd, const void* bytes, std::size_t count);

// --- the entries of the table, by concern; each has its entry's type ---

Service<&DosServices::ExtendedError> PosixExtendedError;
Service<&DosServices::HostErrorText> PosixHostErrorText;
Service<&DosServices::NameOnDisk> PosixNameOnDisk;
Service<&DosServices::WriteErrorLine> PosixWriteErrorLine;
Service<&DosServices::SetCriticalHandler> PosixSetCriticalHandler;

Service<&DosServices::CurrentDrive> PosixCurrentDrive;
Service<&DosServices::CurrentDirectory> PosixCurrentDirectory;
Service<&DosServices::Open> PosixOpen;
Service<&DosServices::Create> PosixCreate;
Service<&DosServices::Close> PosixClose;
Service<&DosServices::Read> PosixRead;
Service<&DosServices::Write> PosixWrite;
Service<&DosServices::Seek> PosixSeek;
Service<&DosServices::DeviceInformation> PosixDeviceInformation;
Service<&DosServices::Replace> PosixReplace;

// Opens the terminal the display is shown on, if there is one and standard
// output is a terminal.
void OpenDisplay();
Service<&DosServices::WriteStandardOutput> PosixWriteStandardOutput;
Service<&DosServices::StandardOutputClosed> PosixStandardOutputClosed;
Service<&DosServices::FlushKeyboard> PosixFlushKeyboard;
Service<&DosServices::WaitKey> PosixWaitKey;
Service<&DosServices::VideoMode> PosixVideoMode;
Service<&DosServices::GetCursor> PosixGetCursor;
Service<&DosServices::SetCursor> PosixSetCursor;
Service<&DosServices::ScrollUp> PosixScrollUp;
Service<&DosServices::WriteCells> PosixWriteCells;

Service<&DosServices::LockRun> PosixLockRun;
Service<&DosServices::UnlockRun> PosixUnlockRun;

}  // namespace velta::posix
