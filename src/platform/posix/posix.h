// What the POSIX services share: the errno translation, the names, what is
// known of each descriptor, the table of the rules' effects, and the retry
// of interrupted calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

using host::LastExtendedError;
using host::Refuse;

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

// --- names (names.cpp) ---

// Finds the name on disk in directory `dir` ("" = working directory) that
// matches `name` ignoring case; `variants` gets every match without the
// exact name. 0, or the errno of a listing that could not be completed.
int FindOnDisk(const std::string& dir, const std::string& name,
               std::string& found, std::vector<std::string>& variants);
// Lists the names in `dir` that match `name` ignoring case, in byte order;
// with `stopAtExact`, the listing ends at the exact name, which is then the
// one name given. 0, or the errno of a listing that could not be completed.
int ListMatching(const std::string& dir, const std::string& name,
                 bool stopAtExact, std::vector<std::string>& matches);
// Turns a full DOS name into its host directory ("" or ending in '/') and
// last part; kDosOk, or the DOS error.
uint16_t ToHostPath(const std::string& full, std::string& dir,
                    std::string& name);
// The host name that the last listing for it found missing in every case
// (an open's lookup, or the clearing of case variants), until the program
// opens or makes that name: its opens and its create meanwhile do not list
// the directory again. A case variant that another process makes meanwhile
// is met by the clearing of case variants once the file is written.
extern std::string LastMissing;

// --- the run's lock (lock.cpp) ---

// The working directory's descriptor that the run's lock holds, or -1.
int HeldNodeDirectory();

// --- the entry at a name, by the node's rules (entry.cpp) ---

// Opens the entry at `path` in directory `dir` with `flags` (the access,
// and O_CREAT for a create) by the node's rules, for a file of the
// program's own where `own`: kDosOk and the descriptor in fd, or the DOS
// error; `call` is what a failure of the open itself counts as.
// Where the rules refused another account's file in a sticky directory,
// `foreign` (if given) is set.
uint16_t OpenEntry(const std::string& dir, const std::string& path, int flags,
                   bool own, int& fd, Call call, bool* foreign = nullptr);
// Why a removal and new file did not happen: the errno of the removal, or
// (0) a refusal of the rules, with its extended error; the words either way.
struct NotRenewed {
  int Failure = 0;
  uint16_t Extended = 0;
  std::string Why;
};
// Removes the entry at `path` and makes a new empty file of this user's in
// its place, by the rules: true once the entry is gone, else why not.
bool RemoveAndRecreate(const std::string& path, NotRenewed& why);
// Fails an open or create of a name that stands for several case variants
// and for none exactly, a file of the program's own having each emptied or
// renewed first (`empty`); the verdict goes to Variants.
uint16_t RefuseCaseVariants(const std::string& dir,
                            const std::vector<std::string>& variants,
                            bool empty);
// The verdict on the case variants of the last open, create or renewal.
extern CaseVariants Variants;
// Removes every entry among `matches` (the names that match a name in
// `dir` ignoring case) but `name`, the one kept; a variant that cannot be
// removed is emptied where the rules let it be. kDosOk, or kDosFileExists with
// each variant that stays, its owner and why, in the words.
uint16_t ClearVariants(const std::string& dir, const std::string& name,
                       const std::vector<std::string>& matches);
// The owner of the entry at `path`, as ", owned by user N" ("" unknown).
std::string OwnerOf(const std::string& path);
// An owner in the words of OwnerOf: ", owned by user N".
std::string OwnerWords(uid_t owner);
// What the owner rule asks of a directory: whether it is sticky, and whose.
struct DirectoryFacts {
  bool Sticky = false;
  uid_t Owner = 0;
};
// Learns the facts of directory `dir` ("" = working directory) from its
// status: true, or false where its status cannot be had.
bool LearnDirectory(const std::string& dir, DirectoryFacts& facts);
// Whether an entry of `owner` is followed or written as it is in a
// directory of those facts: the running user's (`user`), or the
// directory owner's.
bool TrustedOwner(uid_t owner, uid_t user, const DirectoryFacts& directory);

// --- descriptors (descriptors.cpp) ---

// The kind of a file from its status.
Kind KindOf(const struct stat& info);
// Records a descriptor's kind, and whether it stands at the start.
void Remember(int fd, Kind kind, bool atStart);
// Records a descriptor of a file just created: a disk file, empty, at its
// start.
void RememberNewFile(int fd);
// Forgets what was known of a descriptor (it is being closed).
void Forget(int fd);
// Forgets what was known of a descriptor and closes it: 0, or -1 with
// errno set.
int ForgetAndClose(int fd);
// Notes a regular file's size from its status, taken where the position is
// known: a cut there has nothing to do.
void LearnSize(int fd, const struct stat& info);

// --- the effects of the node's rules (effects.cpp) ---

// What the rules do to the node, as one table: kRealEffects changes it,
// kProbeEffects (velta --dry-run) asks what each change would meet and
// changes nothing. `Act` is the table in force.
struct Effects {
  // Opens `path` with `flags`: the descriptor, or -1 with errno set.
  int (*Open)(const std::string& path, int flags);
  // The status of a descriptor Open or CreateNew gave: 0, or -1 with errno.
  int (*Status)(int fd, struct stat& info);
  // Removes the entry at `path` (never what a link leads to): 0 once it is
  // gone (none there included), else the errno.
  int (*Remove)(const std::string& path);
  // Creates a new empty file of this user's, mode 0600, exclusively and
  // with no link followed: the descriptor, or -1 with errno set.
  int (*CreateNew)(const std::string& path, int access);
  // Cuts the file of a descriptor at its start: kDosOk, or the DOS error.
  uint16_t (*Cut)(int fd);
  // Closes a descriptor Open or CreateNew gave.
  void (*Close)(int fd);
  // The descriptor a create gives for the file it opened and emptied (cut,
  // or opened with O_TRUNC): that one, or the probe's new file.
  int (*Emptied)(int fd);
  // The names a listing of `dir` found for `name` in any case, as the
  // effects so far leave them: the probe's removed names go, its new files
  // come, in no order (ListMatching sorts them after).
  void (*Listed)(const std::string& dir, const std::string& name,
                 std::vector<std::string>& matches);
};
extern const Effects kRealEffects;
extern const Effects kProbeEffects;
extern Effects Act;
// The descriptor a probe gives for a file it would create or replace.
inline constexpr int kNewFileFd = host::kNewFileHandle;

// Whether standard output was closed at the start (set by the filling of
// the table, which puts the null device in its place).
extern bool StandardOutputWasClosed;

// Writes all bytes to a descriptor; false when a write was refused or took
// nothing.
bool WriteAll(int fd, const void* bytes, std::size_t count);

// --- the entries of the table, by concern; each has its entry's type ---

Service<&DosServices::HostErrorText> PosixHostErrorText;
Service<&DosServices::NameOnDisk> PosixNameOnDisk;
Service<&DosServices::WriteErrorLine> PosixWriteErrorLine;
Service<&DosServices::SetCriticalHandler> PosixSetCriticalHandler;

Service<&DosServices::Open> PosixOpen;
Service<&DosServices::Create> PosixCreate;
Service<&DosServices::Close> PosixClose;
Service<&DosServices::Read> PosixRead;
Service<&DosServices::Write> PosixWrite;
Service<&DosServices::Seek> PosixSeek;
Service<&DosServices::DeviceInformation> PosixDeviceInformation;
Service<&DosServices::RemoveAndRecreate> PosixRemoveAndRecreate;
Service<&DosServices::LastCaseVariants> PosixLastCaseVariants;
Service<&DosServices::ClearCaseVariants> PosixClearCaseVariants;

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
