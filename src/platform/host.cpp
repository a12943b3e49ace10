// What the real hosts share.
#include "platform/host.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace velta::host {

bool SplitDosName(std::string_view full, std::vector<std::string>& directories,
                  std::string& name) {
  directories.clear();
  name.clear();
  if (full.size() < 4 || full.substr(0, 3) != "C:\\") return false;
  std::string part;
  for (const char c : full.substr(3)) {
    if (c != '\\') {
      part += c;
      continue;
    }
    if (part.empty()) return false;
    directories.push_back(part);
    part.clear();
  }
  if (part.empty()) return false;
  name = part;
  return true;
}

namespace {

// The full DOS names of the files that are the program's own, in slots of
// their own: a short name is marked without memory of the heap, so that a
// run that has none left still knows its own files.
constexpr std::size_t kOwnSlots = 4;
std::string OwnNames[kOwnSlots];
std::size_t OwnCount = 0;

}  // namespace

void OwnFile(const std::string& fullName) {
  if (!IsOwn(fullName) && OwnCount < kOwnSlots) OwnNames[OwnCount++] = fullName;
}

bool IsOwn(const std::string& fullName) {
  return std::find(OwnNames, OwnNames + OwnCount, fullName) !=
         OwnNames + OwnCount;
}

uint16_t LastExtendedError = 0;
std::string RefusalReason;

uint16_t Refuse(uint16_t error, uint16_t extended, std::string reason) {
  MarkRefused();
  LastExtendedError = extended;
  RefusalReason = std::move(reason);
  return error;
}

uint16_t ExtendedError() { return LastExtendedError; }

uint16_t RefuseLockHeld() {
  return Refuse(kDosAccessDenied, kExtLockViolation,
                "another process holds the node's lock; gave up after " +
                    std::to_string(kLockWaitSeconds) + " seconds");
}

char CurrentDrive() { return 'C'; }

uint16_t CurrentDirectory(char /*drive*/, std::string& path) {
  path.clear();
  return kDosOk;
}

void Version(uint8_t& major, uint8_t& minor) {
  major = 5;
  minor = 0;
}

bool FloatingPointPresent() { return true; }

uint32_t MemoryAvailable() { return 0xFFFFFFFFu; }

void* Allocate(std::size_t bytes) { return std::malloc(bytes); }

void Free(void* block) { std::free(block); }

bool GetBreakChecking() { return false; }

void SetBreakChecking(bool /*on*/) {}

void InstallArithmeticVectors() {}

void RestoreArithmeticVectors() {}

}  // namespace velta::host
