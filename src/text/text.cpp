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
  Strings.Capacity = std::min<std::size_t>(available, kStringSpaceBudget);
  return true;
}

void ClaimStringSpace(std::size_t bytes) {
  if (bytes > Strings.Capacity - std::min(Strings.Used, Strings.Capacity)) {
    RaiseTextFault(TextFault::NoStringSpace);
  }
  Strings.Used += bytes;
}

void ReleaseStringSpace(std::size_t bytes) {
  Strings.Used -= std::min(bytes, Strings.Used);
}

}  // namespace velta
