// The DOS services that open, create and renew a file by name on POSIX:
// the name is found in its case on disk, and the entry at it opened by the
// node's rules (entry.cpp).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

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
// name found in `found`, "" for none (the caller then notes LastMissing
// where it needs to), or the refusal of several variants.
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

// The names among `names` in `dir` that may be read as inputs: in a sticky
// directory only the entries of the running user and of the directory's
// owner, every one elsewhere. The first that is set aside, with its owner,
// goes to `foreign`.
std::vector<std::string> TrustedAmong(const std::string& dir,
                                      const std::vector<std::string>& names,
                                      std::string& foreign) {
  DirectoryFacts directory;
  if (names.empty() || !LearnDirectory(dir, directory) || !directory.Sticky) {
    return names;
  }
  const uid_t user = Sys.Geteuid();
  std::vector<std::string> trusted;
  for (const std::string& name : names) {
    struct stat entry {};
    if (Interruptible(
            [&] { return Sys.Lstat((dir + name).c_str(), &entry); }) == 0 &&
        !TrustedOwner(entry.st_uid, user, directory)) {
      if (foreign.empty()) foreign = dir + name + OwnerWords(entry.st_uid);
      continue;
    }
    trusted.push_back(name);
  }
  return trusted;
}

// Opens an input whose exact name is missing or another account's (in a
// sticky directory, `refused` then holds that refusal): a trusted entry
// at the name in another case stands in for it; several are refused as
// case variants; where only another account's is there, the run fails
// rather than use it, and a missing name is created only where no other
// account's variant is there.
uint16_t OpenTrustedVariant(const std::string& dir, const std::string& name,
                            int flags, bool refused, int& fd) {
  std::vector<std::string> matches;
  if (const int failure = ListMatching(dir, name, false, matches);
      failure != 0) {
    return DosErrorFor(failure, Call::Any);
  }
  std::erase(matches, name);
  std::string foreign;
  const std::vector<std::string> trusted = TrustedAmong(dir, matches, foreign);
  if (trusted.size() > 1) return RefuseCaseVariants(dir, trusted, false);
  if (trusted.size() == 1) {
    return OpenEntry(dir, dir + trusted.front(), flags, false, fd, Call::Any);
  }
  if (refused) {
    return Refuse(kDosAccessDenied, kDosAccessDenied, host::RefusalReason);
  }
  if (!foreign.empty()) {
    return Refuse(kDosAccessDenied, kDosAccessDenied,
                  "another account's file at the name, " + foreign +
                      ", in a sticky directory: not read");
  }
  LastMissing = dir + name;
  return DosErrorFor(ENOENT, Call::Any);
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
  const bool writeOwn = own && access != DosAccess::Read;
  const int flags = OpenFlags(access);
  int fd = -1;
  bool foreign = false;
  uint16_t error =
      OpenEntry(dir, dir + name, flags, own, fd, Call::Any, &foreign);
  const bool missing = error == kDosFileNotFound && LastHostErrno == ENOENT;
  if (!writeOwn && (missing || foreign)) {
    error = OpenTrustedVariant(dir, name, flags, foreign, fd);
  } else if (missing) {
    std::string found;
    if (const uint16_t refused =
            LastMissing == dir + name
                ? kDosOk
                : LookUpInEveryCase(dir, name, writeOwn, found);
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
  if (LastMissing == dir + name) LastMissing.clear();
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

// Only where the directory can be listed: where it cannot, the next
// program cannot list it to find a variant either.
uint16_t PosixClearCaseVariants(const std::string& full) {
  std::string dir;
  std::string name;
  if (const uint16_t error = StartCall(full, dir, name); error != kDosOk) {
    return error;
  }
  std::vector<std::string> matches;
  LastMissing.clear();
  if (const int failure = ListMatching(dir, name, false, matches);
      failure != 0) {
    if (failure == EACCES) return kDosOk;
    return DosErrorFor(failure, Call::Any);
  }
  // A name missing in every case need not be listed again by the open
  // that follows.
  if (matches.empty()) LastMissing = dir + name;
  // The file the program writes: the exact name, else a lone variant
  // (a velta.bat of the sysop's, say); with several and none exact, none.
  const bool exact =
      std::find(matches.begin(), matches.end(), name) != matches.end();
  const std::string kept = exact                 ? name
                           : matches.size() == 1 ? matches.front()
                                                 : std::string();
  return ClearVariants(dir, kept, matches);
}

}  // namespace velta::posix
