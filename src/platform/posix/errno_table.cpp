// The errno table: what each host failure is to DOS.
#include <cerrno>

#include "platform/posix/posix.h"

namespace velta::posix {

namespace {

// Searched in order; the first row whose errno and call match decides.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOSPC, Call::Write, Outcome::ShortWrite, 0, 0},
    {EDQUOT, Call::Write, Outcome::ShortWrite, 0, 0},
    {EFBIG, Call::Write, Outcome::ShortWrite, 0, 0},
    {ENOSPC, Call::Create, Outcome::Error, 5, kExtNoDirectoryEntry},
    {EDQUOT, Call::Create, Outcome::Error, 5, kExtNoDirectoryEntry},
    {ENOENT, Call::Any, Outcome::Error, 2, 2},
    {ENOTDIR, Call::Any, Outcome::Error, 3, 3},
    {ENAMETOOLONG, Call::Any, Outcome::Error, 3, 3},
    {ELOOP, Call::Any, Outcome::Error, 3, 3},
    {EACCES, Call::Any, Outcome::Error, 5, 5},
    {EPERM, Call::Any, Outcome::Error, 5, 5},
    {EISDIR, Call::Any, Outcome::Error, 5, 5},
    {EROFS, Call::Any, Outcome::Error, 5, 5},
    {EMFILE, Call::Any, Outcome::Error, 4, 4},
    {ENFILE, Call::Any, Outcome::Error, 4, 4},
    {ETXTBSY, Call::Any, Outcome::Error, 5, kExtSharingViolation},
    {EBUSY, Call::Any, Outcome::Error, 5, kExtSharingViolation},
    {EBADF, Call::Any, Outcome::Error, 6, 6},
    {EIO, Call::Any, Outcome::Fault, 0, 0},
    {ENOMEDIUM, Call::Any, Outcome::NotReady, 0, 0},
};

constexpr ErrnoRow kOtherErrno{0, Call::Any, Outcome::Error, 5, 5};

}  // namespace

const ErrnoRow& RowFor(int number, Call call) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.Number == number && (row.From == Call::Any || row.From == call)) {
      return row;
    }
  }
  return kOtherErrno;
}

uint16_t LastExtendedError = 0;
CriticalHandler Handler = nullptr;

uint16_t Fail(int number, Call call) {
  const ErrnoRow& row = RowFor(number, call);
  if (row.Result == Outcome::Fault || row.Result == Outcome::NotReady) {
    const uint8_t critical = row.Result == Outcome::NotReady ? kCritNotReady
                             : call == Call::Write           ? kCritWriteFault
                                                             : kCritReadFault;
    LastExtendedError = kDosCriticalFail;
    if (Handler != nullptr) Handler(HardwareFailure{critical, true, 0});
    return kDosCriticalFail;
  }
  LastExtendedError = row.Extended;
  return row.Error;
}

uint16_t PosixExtendedError() { return LastExtendedError; }

void PosixSetCriticalHandler(CriticalHandler handler) { Handler = handler; }

}  // namespace velta::posix
