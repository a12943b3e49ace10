// The DOS services that open, create and renew a file by name on POSIX:
// the name is found in its case on disk, and the entry at it opened by the
// node's rules (entry.cpp).
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/posix.h"

namespace velta::posix {

namespace {

int OpenFlags(DosAccess access) {
  switch (access) {
    case DosAccess::Read:
      return O_RDONLY;
    case DosAccess::Write:
      return O_WRONLY;
    case DosAccess::ReadWrite:
      break;
  }
  return O_RDWR;
}

// Looks a missing name up in every case: a listing that fails is the
// open's failure, as the name may well be on disk in another case. The
// name found in `found`, "" for none (then LastMissing is noted), or the
// refusal of several variants.
uint16_t LookUpInEveryCase(const std::string& dir, const std::string& name,
                           bool empty, std::string& found) {
  std::vector<std::string> variants;
  if (const int failure = FindOnDisk(dir, name, found, variants);
      failure != 0) {
    return DosErrorFor(failure, Call::Any);
  }
  if (variants.size() > 1) return RefuseCaseVariants(dir, variants, empty);
  return kDosOk;
}

// Starts a call by name: no verdict on variants yet, and the name's host
// directory and last part.
uint16_t StartCall(const std::string& full, std::string& dir,
                   std::string& name) {
  Variants = CaseVariants::None;
  return ToHostPath(full, dir, name);
}

}  // namespace

// Linux has no mandatory sharing modes: deny-none and the compatibility
// mode both open without locks.
uint16_t PosixOpen(const std::string& full, DosAccess access,
                   uint8_t /*sharing*/, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (const uint16_t error = StartCall(full, dir, name); error != kDosOk) {
    return error;
  }
  const bool own = host::IsOwn(full);
  const int flags = OpenFlags(access);
  int fd = -1;
  uint16_t error = OpenEntry(dir, dir + name, flags, own, fd, Call::Any);
  if (error == kDosFileNotFound && LastHostErrno == ENOENT) {
    std::string found;
    if (const uint16_t refused = LookUpInEveryCase(
            dir, name, own && access != DosAccess::Read, found);
        refused != kDosOk) {
      return refused;
    }
    if (found.empty()) {
      LastMissing = dir + name;
    } else if (found != name) {
      error = OpenEntry(dir, dir + found, flags, own, fd, Call::Any);
    }
  }
  if (error != kDosOk) return error;
  LastMissing.clear();
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

// A created file is readable and writable by its owner only: the files this
// program writes carry the caller's password.
uint16_t PosixCreate(const std::string& full, uint16_t& handle) {
  std::string dir;
  std::string name;
  if (const uint16_t error = StartCall(full, dir, name); error != kDosOk) {
    return error;
  }
  const bool own = host::IsOwn(full);
  // A create never follows a listing that failed: it would put the name
  // beside a variant that the listing did not show.
  std::string found;
  const bool listed = LastMissing == dir + name;
  LastMissing.clear();
  if (!listed) {
    if (const uint16_t refused = LookUpInEveryCase(dir, name, own, found);
        refused != kDosOk) {
      return refused;
    }
  }
  // A file of the program's own is emptied only once it is known to be
  // its own: another account's is replaced, never cut.
  int fd = -1;
  if (const uint16_t error = OpenEntry(
          dir, dir + (found.empty() ? name : found),
          O_RDWR | O_CREAT | (own ? 0 : O_TRUNC), own, fd, Call::Create);
      error != kDosOk) {
    return error;
  }
  if (own) {
    if (const uint16_t error = Act.Cut(fd); error != kDosOk) {
      Act.Close(fd);
      return error;
    }
  }
  handle = static_cast<uint16_t>(Act.Emptied(fd));
  return kDosOk;
}

// The entry the name stands for, in its case on disk, is removed and a new
// empty file put in its place; several case variants are each emptied or
// replaced as an open for writing does, and answer as it does.
uint16_t PosixRemoveAndRecreate(const std::string& full) {
  std::string dir;
  std::string name;
  if (const uint16_t error = StartCall(full, dir, name); error != kDosOk) {
    return error;
  }
  std::string found;
  if (const uint16_t refused = LookUpInEveryCase(dir, name, true, found);
      refused != kDosOk) {
    return refused;
  }
  if (found.empty()) return kDosOk;
  NotRenewed why;
  if (RemoveAndRecreate(dir + found, why)) return kDosOk;
  if (why.Failure != 0) return DosErrorFor(why.Failure, Call::Any);
  return Refuse(kDosAccessDenied, why.Extended, why.Why);
}

}  // namespace velta::posix
