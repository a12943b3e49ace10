// The errno table: what each host failure is to DOS.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/posix.h"

namespace velta::posix {

namespace {

// Searched in order; the first row whose errno and call match decides.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOSPC, Call::Write, Outcome::ShortWrite, 0, 0},
    {EDQUOT, Call::Write, Outcome::ShortWrite, 0, 0},
    {EFBIG, Call::Write, Outcome::ShortWrite, 0, 0},
    // A cut takes no bytes, so it cannot be short: the disk refused it.
    {ENOSPC, Call::Cut, Outcome::Error, kDosAccessDenied, kExtDiskFull},
    {EDQUOT, Call::Cut, Outcome::Error, kDosAccessDenied, kExtDiskFull},
    {EFBIG, Call::Cut, Outcome::Error, kDosAccessDenied, kExtDiskFull},
    {ENOSPC, Call::Create, Outcome::Error, kDosAccessDenied,
     kExtNoDirectoryEntry},
    {EDQUOT, Call::Create, Outcome::Error, kDosAccessDenied,
     kExtNoDirectoryEntry},
    {ENOENT, Call::Any, Outcome::Error, kDosFileNotFound, kDosFileNotFound},
    {ENOTDIR, Call::Any, Outcome::Error, kDosPathNotFound, kDosPathNotFound},
    {ENAMETOOLONG, Call::Any, Outcome::Error, kDosPathNotFound,
     kDosPathNotFound},
    {ELOOP, Call::Any, Outcome::Error, kDosPathNotFound, kDosPathNotFound},
    {EACCES, Call::Any, Outcome::Error, kDosAccessDenied, kDosAccessDenied},
    {EPERM, Call::Any, Outcome::Error, kDosAccessDenied, kDosAccessDenied},
    {EISDIR, Call::Any, Outcome::Error, kDosAccessDenied, kDosAccessDenied},
    {EROFS, Call::Any, Outcome::Error, kDosAccessDenied, kDosAccessDenied},
    {EMFILE, Call::Any, Outcome::Error, kDosNoHandles, kDosNoHandles},
    {ENFILE, Call::Any, Outcome::Error, kDosNoHandles, kDosNoHandles},
    {ETXTBSY, Call::Any, Outcome::Error, kDosAccessDenied,
     kExtSharingViolation},
    {EBUSY, Call::Any, Outcome::Error, kDosAccessDenied, kExtSharingViolation},
    {EBADF, Call::Any, Outcome::Error, kDosBadHandle, kDosBadHandle},
    {EIO, Call::Any, Outcome::Fault, 0, 0},
    {ENOMEDIUM, Call::Any, Outcome::NotReady, 0, 0},
};

constexpr ErrnoRow kOtherErrno{0, Call::Any, Outcome::Error, kDosAccessDenied,
                               kDosAccessDenied};

}  // namespace

const ErrnoRow& RowFor(int number, Call call) {
  return host::FindRow(kErrnoTable, number, call, kOtherErrno);
}

int LastHostErrno = 0;
CriticalHandler Handler = nullptr;

uint16_t DosErrorFor(int number, Call call) {
  LastHostErrno = number;
  const ErrnoRow& row = RowFor(number, call);
  // Only a write of bytes can be short, and PosixWrite answers that itself;
  // anything else that reaches here failed, whatever the row says.
  if (row.Result == Outcome::ShortWrite) return DosErrorFor(number, Call::Cut);
  if (row.Result != Outcome::Error) {
    // A cut is part of writing the file out, as on every other host.
    const bool writing = call == Call::Write || call == Call::Cut;
    const uint8_t critical = row.Result == Outcome::NotReady ? kCritNotReady
                             : writing                       ? kCritWriteFault
                                                             : kCritReadFault;
    LastExtendedError = kDosCriticalFail;
    if (Handler != nullptr) Handler(HardwareFailure{critical, true, 0});
    return kDosCriticalFail;
  }
  LastExtendedError = row.Extended;
  return row.Error;
}

// The C library's text for the errno; it is the same in every locale the
// program runs in, as the program never sets one.
std::string PosixHostErrorText() {
  if (LastHostErrno == kRefused) return host::RefusalReason;
  return LastHostErrno == 0 ? std::string() : std::strerror(LastHostErrno);
}

void PosixSetCriticalHandler(CriticalHandler handler) { Handler = handler; }

}  // namespace velta::posix

namespace velta::host {

void MarkRefused() { posix::LastHostErrno = posix::kRefused; }

}  // namespace velta::host
