// Text operations over counted byte strings.
#include "text/text_ops.h"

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

// Halves go to the even neighbour. Rounded here rather than by the maths
// library, which the program would otherwise load for this alone.
int16_t RoundToInt16(float value) {
  // Outside this span (and for NaN) the result is out of range whatever the
  // rounding; inside it the value converts to an integer without overflow.
  if (!(value > -32769.0F && value < 32768.0F)) {
    RaiseTextFault(TextFault::NumberRange);
  }
  const auto whole = static_cast<int32_t>(value);  // toward zero
  // Exact: the integer part is 0 or within a factor of two of the value.
  const float fraction = value - static_cast<float>(whole);
  const bool odd = (whole & 1) != 0;
  int32_t rounded = whole;
  if (fraction > 0.5F || (fraction == 0.5F && odd)) ++rounded;
  if (fraction < -0.5F || (fraction == -0.5F && odd)) --rounded;
  if (rounded < -32768 || rounded > 32767) {
    RaiseTextFault(TextFault::NumberRange);
  }
  return static_cast<int16_t>(rounded);
}

}  // namespace velta
