// The names of the POSIX services: a DOS name's host path, each part found
// on disk whatever its case, and the case variants a name stands for.
//
// The working directory stands for the root of drive C:, the way a DOS
// emulator mounts a host folder: "C:\\NAME" is the file NAME in the working
// directory, found whatever the case of its name on disk.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

std::string LastMissing;

namespace {

// A listing reads the directory in blocks of this many bytes, on the stack:
// no memory of the heap's, and about 200 names a call.
constexpr std::size_t kListingBlock = 8192;

}  // namespace

int ListMatching(const std::string& dir, const std::string& name,
                 bool stopAtExact, std::vector<std::string>& matches) {
  matches.clear();
  // The working directory is read through the descriptor the run's lock
  // holds, from its start; any other through a descriptor of its own.
  const int held = dir.empty() ? HeldNodeDirectory() : -1;
  int fd = held;
  if (held >= 0) {
    if (Interruptible([&] { return Sys.Lseek(held, 0, SEEK_SET); }) != 0) {
      return errno;
    }
  } else {
    fd = Interruptible([&] {
      return Sys.Open(dir.empty() ? "." : dir.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0) return errno;
  }
  alignas(dirent64) char block[kListingBlock];
  int failure = 0;
  for (bool ended = false; !ended;) {
    const ssize_t got =
        Interruptible([&] { return Sys.Getdents64(fd, block, sizeof block); });
    if (got <= 0) {
      if (got < 0) failure = errno;
      break;
    }
    for (ssize_t at = 0; at < got && !ended;) {
      const auto* listed = reinterpret_cast<const dirent64*>(block + at);
      at += listed->d_reclen;
      if (!EqualIgnoringCase(name, listed->d_name)) continue;
      if (stopAtExact && name == listed->d_name) {
        matches.assign(1, name);
        ended = true;
      } else {
        matches.emplace_back(listed->d_name);
      }
    }
  }
  // A failure to let go of a complete listing changes nothing.
  if (held < 0) Sys.Close(fd);
  if (failure != 0) {
    matches.clear();
    return failure;
  }
  Act.Listed(dir, name, matches);
  if (stopAtExact &&
      std::find(matches.begin(), matches.end(), name) != matches.end()) {
    matches.assign(1, name);
  }
  std::sort(matches.begin(), matches.end());
  return 0;
}

// Finds the name on disk in directory `dir` ("" = working directory) that
// matches `name` ignoring case: the exact name first, else the first in byte
// order; `found` is empty when there is none. Without the exact name,
// `variants` gets every name that matches, in byte order. 0, or the errno
// of a listing that could not be completed: a name that was not seen is not
// known to be missing.
int FindOnDisk(const std::string& dir, const std::string& name,
               std::string& found, std::vector<std::string>& variants) {
  found.clear();
  if (const int failure = ListMatching(dir, name, true, variants);
      failure != 0) {
    variants.clear();
    return failure;
  }
  if (variants.size() == 1 && variants.front() == name) {
    found = name;
    variants.clear();
    return 0;
  }
  if (!variants.empty()) found = variants.front();
  return 0;
}

int FindOnDisk(const std::string& dir, const std::string& name,
               std::string& found) {
  std::vector<std::string> variants;
  return FindOnDisk(dir, name, found, variants);
}

namespace {

uint16_t PathNotFound() {
  LastExtendedError = kDosPathNotFound;
  LastHostErrno = ENOENT;
  return kDosPathNotFound;
}

}  // namespace

// Turns a full DOS name "C:\A\B" into the host directory it names (each
// directory on the way in its case on disk, "" for the working directory)
// and the last part as given. kDosOk, or the DOS error: path not found when
// the name is not on drive C: or a directory on the way does not exist,
// the errno's error when a listing failed.
uint16_t ToHostPath(const std::string& full, std::string& dir,
                    std::string& name) {
  std::vector<std::string> directories;
  if (!host::SplitDosName(full, directories, name)) return PathNotFound();
  dir.clear();
  for (const std::string& component : directories) {
    std::string found;
    if (const int failure = FindOnDisk(dir, component, found); failure != 0) {
      return DosErrorFor(failure, Call::Any);
    }
    if (found.empty()) return PathNotFound();
    dir += found + "/";
  }
  return kDosOk;
}

// The path from the working directory, each part in its case on disk; the
// name as given where it stands for several files.
std::string PosixNameOnDisk(const std::string& full) {
  std::string dir;
  std::string name;
  if (ToHostPath(full, dir, name) != kDosOk) {
    return full.substr(full.rfind('\\') + 1);
  }
  std::string found;
  std::vector<std::string> variants;
  if (FindOnDisk(dir, name, found, variants) != 0 || variants.size() > 1) {
    found.clear();
  }
  return dir + (found.empty() ? name : found);
}

}  // namespace velta::posix
