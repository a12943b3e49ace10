// Text operations over counted byte strings.
#include "text/text_ops.h"

#include <cmath>

namespace velta {

Text Substring(const Text& s, int start, int n) {
  if (start < 1 || n < 0) RaiseTextFault(TextFault::BadArgument);
  const auto from = static_cast<std::size_t>(start - 1);
  if (from >= s.size() || n == 0) return Text();
  return s.substr(from, static_cast<std::size_t>(n));
}

Text RightTrim(const Text& s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}

Text UpperCase(const Text& s) {
  Text upper = s;
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

Text Concat(std::string_view a, std::string_view b) {
  if (a.size() + b.size() > kMaxTextLength)
    RaiseTextFault(TextFault::BadArgument);
  Text joined;
  joined.reserve(a.size() + b.size());
  joined.append(a.data(), a.size());
  joined.append(b.data(), b.size());
  return joined;
}

int16_t RoundToInt16(float value) {
  const float rounded = std::nearbyint(value);
  if (!(rounded >= -32768.0F && rounded <= 32767.0F)) {
    RaiseTextFault(TextFault::NumberRange);
  }
  return static_cast<int16_t>(rounded);
}

}  // namespace velta
