// Text values and the string memory they live in.
//
// Text values are counted byte strings of at most 32,767 bytes; any byte may
// occur in them. Their memory is a fixed budget set at start-up: a text
// operation that needs more than is left fails with TextFault::NoStringSpace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velta {

// The ways a text operation can fail. The run-time turns each into its error
// code; this layer only names them.
enum class TextFault : uint8_t {
  BadArgument,    // a position or length out of range, a result too long
  NumberRange,    // a number outside the 16-bit range
  NoStringSpace,  // the string memory budget is spent
};

// The handler of text failures, set by the run-time; it never returns.
using TextFaultHandler = void (*)(TextFault fault);
extern TextFaultHandler OnTextFault;

// Hands a failure to OnTextFault; never returns.
[[noreturn]] void RaiseTextFault(TextFault fault);

inline constexpr std::size_t kMaxTextLength = 32767;
// The budget of string memory: far above the largest run (eight settings
// lines of the longest length and the pieces of the batch file's lines).
inline constexpr std::size_t kStringSpaceBudget = 1u << 20;
// Less memory than this at start-up is a start-up failure.
inline constexpr std::size_t kStringSpaceMinimum = 4096;

struct StringSpace {
  std::size_t Capacity = kStringSpaceBudget;
  std::size_t Used = 0;
};
extern StringSpace Strings;

// Sets the budget from the memory DOS offers; false when too little.
bool SetUpStringSpace(uint32_t available);

// Claims bytes of string memory, or fails with NoStringSpace.
void ClaimStringSpace(std::size_t bytes);
// Gives back bytes of string memory.
void ReleaseStringSpace(std::size_t bytes);

// Text memory is claimed from the budget and taken from DOS's dynamic
// memory; when DOS has no room, that is NoStringSpace like a spent budget.
template <class T>
struct TextAllocator {
  using value_type = T;
  TextAllocator() = default;
  template <class U>
  explicit TextAllocator(const TextAllocator<U>& /*other*/) {}
  T* allocate(std::size_t n) {
    ClaimStringSpace(n * sizeof(T));
    void* block = Dos.Allocate(n * sizeof(T));
    if (block == nullptr) {
      ReleaseStringSpace(n * sizeof(T));
      RaiseTextFault(TextFault::NoStringSpace);
    }
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) {
    Dos.Free(block);
    ReleaseStringSpace(n * sizeof(T));
  }
  friend bool operator==(const TextAllocator&, const TextAllocator&) {
    return true;
  }
};

using Text =
    std::basic_string<char, std::char_traits<char>, TextAllocator<char>>;

// Empties a text value and gives its memory back.
inline void Empty(Text& text) { Text().swap(text); }

}  // namespace velta
