// The string memory budget.
#include "failures/string_space.h"

#include <algorithm>

namespace velta {

// Counts string memory: after SetUpStringSpace sets the capacity, TextAllocator claims each block
// before allocating it and releases it after freeing.
StringSpace Strings;

bool SetUpStringSpace(uint32_t available) {
  if (available < kStringSpaceMinimum) return false;
  Strings.capacity = std::min<std::size_t>(available, kStringSpaceBudget);
  return true;
}

void ClaimStringSpace(std::size_t bytes) {
  // Capping used at capacity keeps the unsigned subtraction from wrapping.
  if (bytes > Strings.capacity - std::min(Strings.used, Strings.capacity)) {
    RaiseError(14, at::StringSpace);
  }
  Strings.used += bytes;
}

void ReleaseStringSpace(std::size_t bytes) {
  Strings.used -= std::min(bytes, Strings.used);
}

}  // namespace velta
