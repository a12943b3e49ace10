// Operations on text values: substring, trim, case, joining, rounding.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "text/text.h"

namespace velta {

// The n characters of s from position start (from 1); BadArgument for a
// start below 1 or a negative n.
Text Substring(const Text& s, int start, int n);
// s without its trailing blanks.
Text RightTrim(const Text& s);
// s with a-z upper-cased and every other byte unchanged.
Text UpperCase(const Text& s);
// a followed by b; BadArgument when the result is longer than 32,767 bytes.
Text Concat(std::string_view a, std::string_view b);
inline Text Concat(const Text& a, const Text& b) {
  return Concat(std::string_view(a.data(), a.size()),
                std::string_view(b.data(), b.size()));
}
// A single-precision value rounded to the nearest 16-bit integer;
// NumberRange when it is out of range.
int16_t RoundToInt16(float value);

// View of a text value as bytes.
inline std::string_view View(const Text& text) {
  return std::string_view(text.data(), text.size());
}

}  // namespace velta
