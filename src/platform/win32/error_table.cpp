// The error table: what each Windows error is to DOS.
#include <string>

#include "platform/win32/win32.h"

namespace velta::win32 {

namespace {

// Searched in order; the first row whose error and call match decides.
// A full disk shortens a write of bytes; a cut that a full disk refuses is
// no short write but a failed write-out (see Call::Cut below). A lookup
// that could not be made is never "file not found": only
// ERROR_FILE_NOT_FOUND leads the run-time to create a file.
constexpr ErrorRow kErrorTable[] = {
    {ERROR_DISK_FULL, Call::Write, Outcome::ShortWrite, 0, 0, 0},
    {ERROR_HANDLE_DISK_FULL, Call::Write, Outcome::ShortWrite, 0, 0, 0},
    {ERROR_DISK_QUOTA_EXCEEDED, Call::Write, Outcome::ShortWrite, 0, 0, 0},
    {ERROR_FILE_TOO_LARGE, Call::Write, Outcome::ShortWrite, 0, 0, 0},
    {ERROR_DISK_FULL, Call::Cut, Outcome::Error, kDosAccessDenied, kExtDiskFull,
     0},
    {ERROR_HANDLE_DISK_FULL, Call::Cut, Outcome::Error, kDosAccessDenied,
     kExtDiskFull, 0},
    {ERROR_DISK_QUOTA_EXCEEDED, Call::Cut, Outcome::Error, kDosAccessDenied,
     kExtDiskFull, 0},
    {ERROR_FILE_TOO_LARGE, Call::Cut, Outcome::Error, kDosAccessDenied,
     kExtDiskFull, 0},
    {ERROR_DISK_FULL, Call::Create, Outcome::Error, kDosAccessDenied,
     kExtNoDirectoryEntry, 0},
    {ERROR_HANDLE_DISK_FULL, Call::Create, Outcome::Error, kDosAccessDenied,
     kExtNoDirectoryEntry, 0},
    {ERROR_DISK_QUOTA_EXCEEDED, Call::Create, Outcome::Error, kDosAccessDenied,
     kExtNoDirectoryEntry, 0},
    {ERROR_FILE_NOT_FOUND, Call::Any, Outcome::Error, kDosFileNotFound,
     kDosFileNotFound, 0},
    {ERROR_PATH_NOT_FOUND, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound, 0},
    {ERROR_INVALID_NAME, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound, 0},
    {ERROR_BAD_PATHNAME, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound, 0},
    {ERROR_FILENAME_EXCED_RANGE, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound, 0},
    {ERROR_DIRECTORY, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound, 0},
    {ERROR_CANT_RESOLVE_FILENAME, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound, 0},
    {ERROR_TOO_MANY_OPEN_FILES, Call::Any, Outcome::Error, kDosNoHandles,
     kDosNoHandles, 0},
    {ERROR_ACCESS_DENIED, Call::Any, Outcome::Error, kDosAccessDenied,
     kDosAccessDenied, 0},
    {ERROR_SHARING_VIOLATION, Call::Any, Outcome::Error, kDosAccessDenied,
     kExtSharingViolation, 0},
    {ERROR_LOCK_VIOLATION, Call::Any, Outcome::Error, kDosAccessDenied,
     kExtLockViolation, 0},
    // Another program has the file mapped into its memory.
    {ERROR_USER_MAPPED_FILE, Call::Any, Outcome::Error, kDosAccessDenied,
     kExtSharingViolation, 0},
    {ERROR_INVALID_HANDLE, Call::Any, Outcome::Error, kDosBadHandle,
     kDosBadHandle, 0},
    {ERROR_WRITE_PROTECT, Call::Any, Outcome::Critical, 0, 0,
     kCritWriteProtect},
    {ERROR_BAD_UNIT, Call::Any, Outcome::Critical, 0, 0, kCritBadUnit},
    {ERROR_NOT_READY, Call::Any, Outcome::Critical, 0, 0, kCritNotReady},
    {ERROR_NO_MEDIA_IN_DRIVE, Call::Any, Outcome::Critical, 0, 0,
     kCritNotReady},
    {ERROR_DEVICE_NOT_CONNECTED, Call::Any, Outcome::Critical, 0, 0,
     kCritNotReady},
    {ERROR_CRC, Call::Any, Outcome::Critical, 0, 0, kCritDataError},
    {ERROR_NOT_DOS_DISK, Call::Any, Outcome::Critical, 0, 0,
     kCritUnknownMedium},
    {ERROR_OUT_OF_PAPER, Call::Any, Outcome::Critical, 0, 0, kCritOutOfPaper},
    {ERROR_WRITE_FAULT, Call::Any, Outcome::Critical, 0, 0, kCritWriteFault},
    {ERROR_READ_FAULT, Call::Any, Outcome::Critical, 0, 0, kCritReadFault},
    {ERROR_GEN_FAILURE, Call::Any, Outcome::Critical, 0, 0,
     kCritGeneralFailure},
    {ERROR_IO_DEVICE, Call::Any, Outcome::Fault, 0, 0, 0},
    // A node directory shared over the network that fails beneath a call.
    {ERROR_NETNAME_DELETED, Call::Any, Outcome::Fault, 0, 0, 0},
    {ERROR_UNEXP_NET_ERR, Call::Any, Outcome::Fault, 0, 0, 0},
    {ERROR_SEM_TIMEOUT, Call::Any, Outcome::Fault, 0, 0, 0},
};

constexpr ErrorRow kOtherError{
    0, Call::Any, Outcome::Error, kDosAccessDenied, kDosAccessDenied, 0};

}  // namespace

const ErrorRow& RowFor(DWORD number, Call call) {
  return host::FindRow(kErrorTable, number, call, kOtherError);
}

DWORD LastHostError = 0;
CriticalHandler Handler = nullptr;

uint16_t DosErrorFor(DWORD number, Call call, bool device) {
  LastHostError = number;
  const ErrorRow& row = RowFor(number, call);
  if (row.Result == Outcome::Critical || row.Result == Outcome::Fault) {
    const uint8_t critical = row.Result == Outcome::Critical ? row.Critical
                             : call == Call::Write || call == Call::Cut
                                 ? kCritWriteFault
                                 : kCritReadFault;
    LastExtendedError = kDosCriticalFail;
    if (Handler != nullptr) Handler(HardwareFailure{critical, !device, 0});
    return kDosCriticalFail;
  }
  LastExtendedError = row.Extended;
  return row.Error;
}

// The system's message for the error, in English where the system has it,
// without the full stop and line end that end it; the program's own words
// for a refusal of its own.
std::string Win32HostErrorText() {
  if (LastHostError == kRefused) return host::RefusalReason;
  if (LastHostError == 0) return {};
  char text[512];
  const DWORD flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD size = Sys.FormatMessageA(flags, nullptr, LastHostError,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  text, sizeof text, nullptr);
  if (size == 0) {
    size = Sys.FormatMessageA(flags, nullptr, LastHostError, 0, text,
                              sizeof text, nullptr);
  }
  std::string message(text, size);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty())
    message = "Windows error " + std::to_string(LastHostError);
  return message;
}

void Win32SetCriticalHandler(CriticalHandler handler) { Handler = handler; }

}  // namespace velta::win32

namespace velta::host {

void MarkRefused() { win32::LastHostError = win32::kRefused; }

}  // namespace velta::host
