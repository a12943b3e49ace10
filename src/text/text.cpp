// The string memory budget and the hand-over of text failures.
#include "text/text.h"

#include <algorithm>
#include <cstdlib>

namespace velta {

StringSpace Strings;
TextFaultHandler OnTextFault = nullptr;

void RaiseTextFault(TextFault fault) {
  if (OnTextFault != nullptr) OnTextFault(fault);
  std::abort();  // a handler that returns, or none, is a broken program
}

bool SetUpStringSpace(uint32_t available) {
  if (available < kStringSpaceMinimum) return false;
  Strings.capacity = std::min<std::size_t>(available, kStringSpaceBudget);
  return true;
}

void ClaimStringSpace(std::size_t bytes) {
  if (bytes > Strings.capacity - std::min(Strings.used, Strings.capacity)) {
    RaiseTextFault(TextFault::NoStringSpace);
  }
  Strings.used += bytes;
}

void ReleaseStringSpace(std::size_t bytes) {
  Strings.used -= std::min(bytes, Strings.used);
}

}  // namespace velta
