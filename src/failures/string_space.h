// Text values and the string memory they live in.
//
// Text values are counted byte strings of at most 32,767 bytes; any byte may
// occur in them. Their memory is a fixed budget set at start-up: a text
// operation that needs more than is left raises 14 "Out of string space".
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "failures/failures.h"

namespace velta {

inline constexpr std::size_t kMaxTextLength = 32767;
// The budget of string memory: far above the largest run (eight settings
// lines of the longest length and the pieces of the batch file's lines).
inline constexpr std::size_t kStringSpaceBudget = 1u << 20;
// Less memory than this at start-up is a start-up failure.
inline constexpr std::size_t kStringSpaceMinimum = 4096;

struct StringSpace {
  std::size_t capacity = kStringSpaceBudget;
  std::size_t used = 0;
};
extern StringSpace Strings;

// Sets the budget from the memory DOS offers; false when too little.
bool SetUpStringSpace(uint32_t available);

// Claims bytes of string memory, or raises 14.
void ClaimStringSpace(std::size_t bytes);
// Gives back bytes of string memory.
void ReleaseStringSpace(std::size_t bytes);

template <class T>
struct TextAllocator {
  using value_type = T;
  TextAllocator() = default;
  template <class U>
  explicit TextAllocator(const TextAllocator<U>& /*other*/) {}
  T* allocate(std::size_t n) {
    ClaimStringSpace(n * sizeof(T));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) {
    ::operator delete(block);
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

// The byte at a position from 0, as an unsigned value.
inline uint8_t ByteAt(const Text& text, std::size_t index) {
  return static_cast<uint8_t>(text[index]);
}

}  // namespace velta
