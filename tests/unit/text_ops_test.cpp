// Rounding to a 16-bit integer: halves to the even neighbour, the range
// check, and agreement with the maths library's rounding everywhere near the
// range.
#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velta {
namespace {

struct Raised {
  TextFault fault;
};

void ThrowFault(TextFault fault) { throw Raised{fault}; }

// The rounded value, or the fault raised instead.
struct Outcome {
  bool raised;
  int value;
};

Outcome Round(float value) {
  const TextFaultHandler saved = OnTextFault;
  OnTextFault = ThrowFault;
  Outcome outcome{false, 0};
  try {
    outcome.value = RoundToInt16(value);
  } catch (const Raised& raised) {
    EXPECT_EQ(raised.fault, TextFault::NumberRange);
    outcome.raised = true;
  }
  OnTextFault = saved;
  return outcome;
}

TEST(TextOpsTest, RoundToInt16) {
  struct Case {
    const char* name;
    float value;
    bool raised;
    int expected;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"whole number", 90.0F, false, 90},
      {"zero", 0.0F, false, 0},
      {"negative whole number", -7.0F, false, -7},
      {"below a half", 2.49F, false, 2},
      {"above a half", 2.51F, false, 3},
      {"half to even, down", 2.5F, false, 2},
      {"half to even, up", 3.5F, false, 4},
      {"negative half to even, up", -2.5F, false, -2},
      {"negative half to even, down", -3.5F, false, -4},
      {"half below one", 0.5F, false, 0},
      {"small negative", -0.4F, false, 0},
      {"largest", 32767.0F, false, 32767},
      {"rounds down to the largest", 32767.4F, false, 32767},
      {"half above the largest goes to the even 32768", 32767.5F, true, 0},
      {"smallest", -32768.0F, false, -32768},
      {"half below the smallest goes to the even -32768", -32768.5F, false,
       -32768},
      {"rounds below the smallest", -32768.6F, true, 0},
      {"far out", 1.0e9F, true, 0},
      {"far out, negative", -1.0e9F, true, 0},
      {"infinity", kInf, true, 0},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), true, 0},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Round(c.value);
    EXPECT_EQ(outcome.raised, c.raised) << c.name;
    if (!c.raised) {
      EXPECT_EQ(outcome.value, c.expected) << c.name;
    }
  }
}

// Every quarter step from beyond one end of the range to beyond the other,
// and every float next to a half near the ends, against nearbyint.
TEST(TextOpsTest, RoundToInt16AgreesWithNearbyint) {
  const auto check = [](float value) {
    const float model = std::nearbyint(value);
    const bool inRange = model >= -32768.0F && model <= 32767.0F;
    const Outcome outcome = Round(value);
    EXPECT_EQ(outcome.raised, !inRange) << value;
    if (inRange && !outcome.raised) {
      EXPECT_EQ(outcome.value, static_cast<int>(model)) << value;
    }
  };
  for (int quarter = -4 * 32770; quarter <= 4 * 32770; ++quarter) {
    check(static_cast<float>(quarter) / 4.0F);
  }
  const float halves[] = {0.5F,     -0.5F,     1.5F,      -1.5F,    32766.5F,
                          32767.5F, -32767.5F, -32768.5F, -32769.5F};
  for (const float half : halves) {
    check(std::nextafter(half, 0.0F));
    check(std::nextafter(half, half * 2.0F));
  }
}

}  // namespace
}  // namespace velta
