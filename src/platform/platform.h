// The DOS services that the run-time rests on, as one table of entry points.
//
// A real platform (posix/, win32/) fills the table once at start-up, by
// name; the tests fill it with a simulated DOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velta {

// Whether the program is built for Windows, where cmd.exe runs VELTA.BAT.
#ifdef _WIN32
inline constexpr bool kHostIsWindows = true;
#else
inline constexpr bool kHostIsWindows = false;
#endif

// DOS error numbers that the callers tell apart.
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosNoHandles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosBadHandle = 6;
// The name stands for more than one file (its case variants on a host that
// tells case apart), so no one of them can be chosen.
inline constexpr uint16_t kDosFileExists = 80;
// A call abandoned because the critical-error handler failed it: the
// hardware failure itself was handed to the handler before the call returned.
inline constexpr uint16_t kDosCriticalFail = 83;

// Extended error numbers (DOS 3.0 and later).
inline constexpr uint16_t kExtSharingViolation = 32;
inline constexpr uint16_t kExtLockViolation = 33;
inline constexpr uint16_t kExtDiskFull = 39;
inline constexpr uint16_t kExtNoDirectoryEntry = 82;

// File access asked of DOS when opening.
enum class DosAccess : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// Origin of a position change.
enum class SeekOrigin : uint8_t { FromStart = 0, FromEnd = 2 };

// Bits of the device information word of a handle.
inline constexpr uint16_t kDevConsoleInput = 0x0001;
inline constexpr uint16_t kDevConsoleOutput = 0x0002;
inline constexpr uint16_t kDevCharacter = 0x0080;
// A disk file on drive C: (bits 0-5 of a disk file's word give the drive).
inline constexpr uint16_t kDevDriveC = 0x0002;

// What a call did with the case variants a name stands for, where it found
// several and none by the exact name.
enum class CaseVariants : uint8_t {
  None,     // the call found no such variants
  Found,    // it found them and failed, emptying none (a read)
  Emptied,  // every variant of a file of the program's own is empty now
  Left,     // one could be neither emptied nor removed (named in the
            // host's reason)
};

// Critical error numbers that a hardware failure hands to the handler.
inline constexpr uint8_t kCritWriteProtect = 0;
inline constexpr uint8_t kCritBadUnit = 1;
inline constexpr uint8_t kCritNotReady = 2;
inline constexpr uint8_t kCritDataError = 4;
inline constexpr uint8_t kCritUnknownMedium = 7;
inline constexpr uint8_t kCritOutOfPaper = 9;
inline constexpr uint8_t kCritWriteFault = 10;
inline constexpr uint8_t kCritReadFault = 11;
inline constexpr uint8_t kCritGeneralFailure = 12;

// What a hardware failure tells the critical-error handler.
struct HardwareFailure {
  uint8_t Critical;          // critical error number
  bool Disk;                 // the operating system marks it as a disk error
  uint16_t DeviceAttribute;  // attribute word of the device header (non-disk)
};

// The system's handler for hardware failures. It is called inside the DOS
// call; the call then returns kDosCriticalFail and is not carried out.
using CriticalHandler = void (*)(const HardwareFailure& failure);

// Where a service hands a line of text that the run is to say while it
// works (the wait for the lock): the caller shows it and logs it.
using SayLine = void (*)(std::string_view line);

// Every entry's contract is the comment above it. Everything above this
// layer calls the services through the table in force (`Dos.Open(...)`);
// only the end of the process has a wrapper, which cannot return.
struct DosServices {
  // --- process and version ---

  // Reports the DOS version as major and minor number.
  void (*Version)(uint8_t& major, uint8_t& minor);
  // Tells whether the floating-point support can be set up.
  bool (*FloatingPointPresent)();
  // Bytes of memory the program may use for strings.
  uint32_t (*MemoryAvailable)();
  // A block of dynamic memory, or nullptr when there is no room.
  void* (*Allocate)(std::size_t bytes);
  // Gives back a block from Allocate.
  void (*Free)(void* block);
  // Ends the process with the exit status; never returns (see DosExit).
  void (*Exit)(uint8_t status);

  // --- file services by handle ---

  // The current drive letter.
  char (*CurrentDrive)();
  // The current directory of the drive, from the root, without leading '\'.
  uint16_t (*CurrentDirectory)(char drive, std::string& path);
  // Opens an existing file; a handle or a DOS error.
  uint16_t (*Open)(const std::string& fullName, DosAccess access,
                   uint8_t sharing, uint16_t& handle);
  // Creates (or empties) a file with normal attributes; a handle or an error.
  uint16_t (*Create)(const std::string& fullName, uint16_t& handle);
  // Closes a handle.
  uint16_t (*Close)(uint16_t handle);
  // Reads up to count bytes; fewer at the end of the file, none past it.
  uint16_t (*Read)(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered);
  // Writes bytes; taken below count means the disk is full; zero bytes cut
  // the file at the current position.
  uint16_t (*Write)(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken);
  // Moves the position of a handle.
  uint16_t (*Seek)(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position);
  // The device information word of a handle.
  uint16_t (*DeviceInformation)(uint16_t handle, uint16_t& info);
  // The extended error of the last failed call.
  uint16_t (*ExtendedError)();

  // --- hardware failures, break checking, vectors, disk ---

  // Installs the handler for hardware failures (nullptr removes it).
  void (*SetCriticalHandler)(CriticalHandler handler);
  // Reads the extended break-checking flag.
  bool (*GetBreakChecking)();
  // Sets the extended break-checking flag.
  void (*SetBreakChecking)(bool on);
  // Installs the division-by-zero and overflow handlers.
  void (*InstallArithmeticVectors)();
  // Puts back the division-by-zero and overflow handlers found at start.
  void (*RestoreArithmeticVectors)();
  // Writes all buffered disk data out.
  void (*DiskReset)();

  // --- console output and keyboard ---

  // Writes raw bytes to standard output; false when the system refused some
  // of them (the reason is then the host's error text).
  bool (*WriteStandardOutput)(const uint8_t* bytes, std::size_t count);
  // Whether standard output was closed when the process started (its writes
  // then go nowhere); when it was, the host's error text says so.
  bool (*StandardOutputClosed)();
  // Discards every key typed ahead.
  void (*FlushKeyboard)();
  // Waits for one key press without echo.
  void (*WaitKey)();

  // --- video: lines and columns count from 1 ---

  // The display's column and line count.
  void (*VideoMode)(uint8_t& columns, uint8_t& lines);
  // The display's cursor position.
  void (*GetCursor)(uint8_t& line, uint8_t& column);
  // Moves the display's cursor.
  void (*SetCursor)(uint8_t line, uint8_t column);
  // Scrolls full-width display lines top..bottom up by count (0 blanks them).
  void (*ScrollUp)(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t attribute);
  // Shows bytes on one display line starting at the column.
  void (*WriteCells)(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t attribute);

  // --- the diagnostic line of a failed run ---

  // The host's own words for why the last failed file service failed, or
  // why the last short write took fewer bytes (e.g. "No such file or
  // directory"); "" when the host gave no reason.
  std::string (*HostErrorText)();
  // The name of the file a full DOS name stands for, as the host shows it
  // (relative to the working directory, in the case found on disk); the
  // name's last part as given when no file has that name.
  std::string (*NameOnDisk)(const std::string& fullName);
  // Writes one line of text and the host's line end to standard error; a
  // refused or short write is ignored.
  void (*WriteErrorLine)(std::string_view text);

  // --- the run's lock on the working directory ---

  // Takes the exclusive lock of the working directory for the run, waiting
  // while another process holds it, for kLockWaitSeconds at most (saying
  // through `say` after kLockNoticeSeconds that the run waits, and any other
  // line of the lock's own); kDosOk also where the system has no locks, else
  // the DOS error, with the extended error of a lock violation when the wait
  // ran out. From then until the lock is let go the run works on its files:
  // a request to end the process (a polite signal, a console's closing)
  // waits till then.
  uint16_t (*LockRun)(SayLine say);
  // Lets go of the run's lock, if held, and lets a held request to end the
  // process act.
  void (*UnlockRun)();

  // --- files that are this program's alone ---
  // (What the node's rules do with such a file is in the rules' table,
  // platform/entry_rules.cpp.)

  // Marks the file of a full DOS name as this program's own for the rest of
  // the process.
  void (*OwnFile)(const std::string& fullName);
  // Puts a new empty file of this user's in place of a file of the
  // program's own that could not be emptied; kDosOk once no file is left at
  // the name (none there included), else the DOS error of the removal.
  uint16_t (*RemoveAndRecreate)(const std::string& fullName);
  // What the last Open, Create or RemoveAndRecreate that failed with
  // kDosFileExists did with the case variants its name stands for.
  CaseVariants (*LastCaseVariants)();
  // Leaves the exact name the one entry of a file of the program's own in
  // any case: each case variant is removed, or emptied where it cannot be;
  // kDosOk, else kDosFileExists with each variant that stays named.
  uint16_t (*ClearCaseVariants)(const std::string& fullName);
};

// The longest a run waits for the lock of its working directory, and when
// it says that it waits: a clean run holds the lock for milliseconds, a
// run on a slow disk for longer, and a node script must not hang.
inline constexpr int kLockWaitSeconds = 10;
inline constexpr int kLockNoticeSeconds = 1;

// The function type of an entry of the table, for declaring the functions
// that fill it: `Service<&DosServices::Open> PosixOpen;`.
template <class Member>
struct ServiceOf;
template <class F>
struct ServiceOf<F * DosServices::*> {
  using Type = F;
};
template <auto Member>
using Service = typename ServiceOf<decltype(Member)>::Type;

// The table in force. Filled once, before start-up.
extern DosServices Dos;

// Fills the table with the real services of the host the program is built
// for.
void InstallHostDos();

// DOS takes file names without regard to case; this is its fold.
// The byte with a-z upper-cased, every other byte unchanged.
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Whether two byte strings are equal when a-z and A-Z are taken as the same.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Ends the process through the table with the exit status; never returns,
// even when a broken platform's entry does.
[[noreturn]] void DosExit(uint8_t status);

}  // namespace velta
