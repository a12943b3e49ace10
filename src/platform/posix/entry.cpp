// The node's rules on POSIX: an entry is examined (its facts learnt from
// the descriptor of an O_NOFOLLOW open), the rules decide (Decide), and the
// decision is acted on through the table of effects in force (Act), which
// a dry run fills with probes. Handles are descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/entry_rules.h"
#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

namespace {

using host::Decide;
using host::Decision;
using host::EntryFacts;
using host::EntryKind;
using host::LinkKind;
using host::Purpose;
using host::Verdict;

// What an open's flags and the file's mark ask the entry for.
Purpose PurposeOf(int flags, bool own) {
  if ((flags & O_ACCMODE) == O_RDONLY) return Purpose::Read;
  return own ? Purpose::WriteOwn : Purpose::Write;
}

// What a file that is not a regular file is, in words.
struct SpecialFile {
  mode_t Type;
  const char* Words;
};
constexpr SpecialFile kSpecialFiles[] = {
    {S_IFIFO, "a FIFO"},
    {S_IFSOCK, "a socket"},
    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"},
};

// The kind of an entry from its mode, with a special file's words.
void LearnKind(mode_t mode, EntryFacts& facts) {
  facts.Kind = S_ISREG(mode)   ? EntryKind::Regular
               : S_ISDIR(mode) ? EntryKind::Directory
                               : EntryKind::Special;
  for (const SpecialFile& row : kSpecialFiles) {
    if ((mode & S_IFMT) == row.Type) facts.SpecialWords = row.Words;
  }
}

// Whether an entry of that owner in directory `dir` is followed or written
// as it is: the running user's, or the directory owner's. It is the rule
// the kernel keeps for links in sticky directories, kept here in every
// node directory, since a node is often shared with other accounts. Where
// the owner is not trusted, `sticky` tells whether the directory is sticky.
bool Trusted(const std::string& dir, uid_t owner, bool* sticky = nullptr) {
  const uid_t user = Sys.Geteuid();
  if (owner == user) return true;
  DirectoryFacts directory;
  if (!LearnDirectory(dir, directory)) return false;
  if (sticky != nullptr) *sticky = directory.Sticky;
  return TrustedOwner(owner, user, directory);
}

// Learns whose the symbolic link at `path` is, after an O_NOFOLLOW open
// met it: a trusted or a foreign link. kDosOk, or the DOS error.
uint16_t ExamineLink(const std::string& dir, const std::string& path,
                     EntryFacts& facts) {
  struct stat link {};
  if (Interruptible([&] { return Sys.Lstat(path.c_str(), &link); }) != 0) {
    return DosErrorFor(errno, Call::Any);
  }
  if (!S_ISLNK(link.st_mode)) return DosErrorFor(ELOOP, Call::Any);
  facts.LinkOwner = link.st_uid;
  facts.Link =
      Trusted(dir, link.st_uid) ? LinkKind::Trusted : LinkKind::Foreign;
  return kDosOk;
}

// Whether an entry the open was refused is another account's regular file
// in a sticky directory: then its facts say so, and the rules refuse it as
// such rather than for the open's rights (a trusted entry in another case
// may stand in for it). Its status is asked by name, to refuse only.
bool Foreign(const std::string& dir, const std::string& path,
             EntryFacts& facts) {
  struct stat info {};
  if (Interruptible([&] { return Sys.Lstat(path.c_str(), &info); }) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  bool sticky = false;
  if (Trusted(dir, info.st_uid, &sticky) || !sticky) return false;
  facts.Owner = info.st_uid;
  facts.OwnerTrusted = false;
  facts.StickyDirectory = true;
  return true;
}

// Opens the entry at `path` in directory `dir` with `flags` (the access,
// and O_CREAT for a create) and learns its facts: a symbolic link is
// followed only when Trusted, and nothing waits (for a FIFO's other end,
// say) before it is known to be a regular file. kDosOk with the facts, and
// the descriptor in fd where there is one (-1 for another account's link
// or a special file that could not be opened), else the DOS error of the
// open; `call` is what a failure of the open itself counts as.
uint16_t Examine(const std::string& dir, const std::string& path, int flags,
                 Purpose purpose, EntryFacts& facts, int& fd, Call call) {
  const int base = flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  fd = Act.Open(path, base | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    if (const uint16_t error = ExamineLink(dir, path, facts); error != kDosOk) {
      return error;
    }
    if (facts.Link == LinkKind::Foreign) return kDosOk;
    fd = Act.Open(path, base);
  }
  if (fd < 0 && errno == ENXIO) {
    // A FIFO with no reader, a socket, or a device without its driver.
    struct stat info {};
    if (Interruptible([&] { return Sys.Stat(path.c_str(), &info); }) == 0 &&
        !S_ISREG(info.st_mode)) {
      LearnKind(info.st_mode, facts);
      return kDosOk;
    }
    errno = ENXIO;
  }
  if (fd < 0) {
    const int failure = errno;
    if ((failure == EACCES || failure == EPERM) &&
        purpose != Purpose::WriteOwn && Foreign(dir, path, facts)) {
      return kDosOk;
    }
    return DosErrorFor(failure, call);
  }
  struct stat info {};
  if (Act.Status(fd, info) != 0) {
    const int failure = errno;
    Act.Close(fd);
    fd = -1;
    return DosErrorFor(failure, Call::Any);
  }
  LearnKind(info.st_mode, facts);
  facts.Owner = info.st_uid;
  facts.SecondName = info.st_nlink > 1;
  // The owner is asked only where a rule reads it: it may cost a status of
  // the directory.
  if (facts.Kind == EntryKind::Regular && facts.Link == LinkKind::None &&
      (purpose != Purpose::WriteOwn || !facts.SecondName)) {
    facts.OwnerTrusted = Trusted(dir, info.st_uid, &facts.StickyDirectory);
  }
  Remember(fd, Kind::Disk, true);
  LearnSize(fd, info);
  return kDosOk;
}

// Puts a new empty file of this user's, mode 0600, in place of the entry at
// `path`: the entry is removed and the new file created exclusively, with
// no link followed, so nothing is written to what was there. The new
// descriptor, or -1 with errno set.
int ReplaceByNewFile(const std::string& path, int access) {
  if (const int failure = Act.Remove(path); failure != 0) {
    errno = failure;
    return -1;
  }
  return Act.CreateNew(path, access);
}

}  // namespace

CaseVariants Variants = CaseVariants::None;

bool LearnDirectory(const std::string& dir, DirectoryFacts& facts) {
  struct stat info {};
  if (Interruptible([&] {
        return Sys.Stat(dir.empty() ? "." : dir.c_str(), &info);
      }) != 0) {
    return false;
  }
  facts.Sticky = (info.st_mode & S_ISVTX) != 0;
  facts.Owner = info.st_uid;
  return true;
}

bool TrustedOwner(uid_t owner, uid_t user, const DirectoryFacts& directory) {
  return owner == user || owner == directory.Owner;
}

// Opens the entry at `path` by the node's rules: examined, decided for the
// purpose the flags and `own` give, and acted on. kDosOk and the
// descriptor in fd, or the DOS error.
uint16_t OpenEntry(const std::string& dir, const std::string& path, int flags,
                   bool own, int& fd, Call call, bool* foreign) {
  const Purpose purpose = PurposeOf(flags, own);
  EntryFacts facts;
  if (const uint16_t error =
          Examine(dir, path, flags, purpose, facts, fd, call);
      error != kDosOk) {
    return error;
  }
  const Decision decision = Decide(facts, purpose);
  if (decision.Answer != Verdict::Take && fd >= 0) {
    Act.Close(fd);
    fd = -1;
  }
  if (decision.Answer == Verdict::Refuse) {
    if (foreign != nullptr) *foreign = decision.Foreign;
    return Refuse(decision.Error, decision.Extended, decision.Why);
  }
  if (decision.Answer == Verdict::Take) return kDosOk;
  fd = ReplaceByNewFile(path, flags & O_ACCMODE);
  if (fd >= 0) return kDosOk;
  // It could not be replaced (in a sticky directory, say): the errno's DOS
  // error, with what the entry is in the words.
  const int failure = errno;
  const uint16_t error = DosErrorFor(failure, Call::Create);
  if (error == kDosCriticalFail) return error;
  return Refuse(
      error, LastExtendedError,
      decision.Why + " could not be replaced: " + std::strerror(failure));
}

// Removes the entry at `path` and puts a new empty file in its place, where
// what counts is that the old entry is gone: the new file is made where it
// can be. An entry that is, or leads to, no regular file (a FIFO, a device,
// a directory) holds no caller's bytes and is left as it is. True once it
// is gone, else why not.
bool RemoveAndRecreate(const std::string& path, NotRenewed& why) {
  EntryFacts facts;
  struct stat info {};
  if (Interruptible([&] { return Sys.Stat(path.c_str(), &info); }) == 0) {
    LearnKind(info.st_mode, facts);
  }
  const Decision decision = Decide(facts, Purpose::Renew);
  if (decision.Answer == Verdict::Refuse) {
    why = NotRenewed{0, decision.Extended, decision.Why};
    return false;
  }
  // The new file, made exclusively after the removal, is the gate: where
  // another entry took the name meanwhile (a race lost), the name is not
  // this program's.
  const int fd = ReplaceByNewFile(path, O_WRONLY);
  if (fd < 0) {
    const int failure = errno;
    why = NotRenewed{failure, 0, std::strerror(failure)};
    return false;
  }
  Act.Close(fd);
  return true;
}

namespace {

// Opens the entry at `path` as a file of the program's own to write, by the
// node's rules, and cuts it at its start: true once it is empty.
bool EmptiedInPlace(const std::string& dir, const std::string& path) {
  int fd = -1;
  if (OpenEntry(dir, path, O_WRONLY, true, fd, Call::Any) != kDosOk) {
    return false;
  }
  const bool cut = Act.Cut(fd) == kDosOk;
  Act.Close(fd);
  return cut;
}

}  // namespace

// Fails an open or create of a name that stands for several case variants
// and for none exactly. A file of the program's own has every variant
// emptied first (`empty`), or replaced by a new empty file where it cannot
// be emptied: none is left holding an earlier run's bytes for the program
// that reads the first it finds. A variant that can be neither emptied nor
// removed is named in the words, and the extended error is then that of
// the removal, not kDosFileExists; the verdict says which (Variants).
uint16_t RefuseCaseVariants(const std::string& dir,
                            const std::vector<std::string>& variants,
                            bool empty) {
  std::string names;
  std::string left;
  uint16_t extended = kDosFileExists;
  for (const std::string& variant : variants) {
    names += (names.empty() ? "" : ", ") + variant;
    if (!empty) continue;
    if (EmptiedInPlace(dir, dir + variant)) continue;
    NotRenewed why;
    if (!RemoveAndRecreate(dir + variant, why)) {
      left += "; ";
      left += dir;
      left += variant;
      left += " could be neither emptied nor removed: ";
      left += why.Why;
      const ErrnoRow& row = RowFor(why.Failure, Call::Any);
      extended = why.Failure == 0               ? why.Extended
                 : row.Result == Outcome::Error ? row.Extended
                                                : kDosAccessDenied;
    }
  }
  Variants = !empty                       ? CaseVariants::Found
             : extended == kDosFileExists ? CaseVariants::Emptied
                                          : CaseVariants::Left;
  return Refuse(kDosFileExists, extended,
                "the name stands for more than one file: " + names + left);
}

// The owner of the entry at `path` (a link's own), in words for a
// diagnostic; "" where it cannot be learnt.
std::string OwnerOf(const std::string& path) {
  struct stat entry {};
  if (Interruptible([&] { return Sys.Lstat(path.c_str(), &entry); }) != 0) {
    return "";
  }
  return OwnerWords(entry.st_uid);
}

std::string OwnerWords(uid_t owner) {
  return ", owned by user " + std::to_string(owner);
}

uint16_t ClearVariants(const std::string& dir, const std::string& name,
                       const std::vector<std::string>& matches) {
  std::string left;
  for (const std::string& match : matches) {
    if (match == name) continue;
    const std::string path = dir + match;
    const std::string owner = OwnerOf(path);
    const int failure = Act.Remove(path);
    if (failure == 0 || EmptiedInPlace(dir, path)) continue;
    if (!left.empty()) left += "; ";
    left += path;
    left += owner;
    left += ", could be neither removed nor emptied: ";
    left += std::strerror(failure);
  }
  if (left.empty()) return kDosOk;
  Variants = CaseVariants::Left;
  return Refuse(
      kDosFileExists, kDosFileExists,
      "a case variant stays, which the next program may run: " + left);
}

CaseVariants PosixLastCaseVariants() { return Variants; }

}  // namespace velta::posix
