// The caller check on its own: which bytes of a caller field stop the run.
// Windows runs VELTA.BAT with cmd.exe, which also chains commands at '&',
// escapes at '^', ends the line at Ctrl-Z and the file at NUL; elsewhere
// all four are text.
#include <gtest/gtest.h>

#include "support/node.h"
#include "velta/batch.h"

namespace velta {
namespace {

#ifdef _WIN32
constexpr bool kCmdShell = true;
#else
constexpr bool kCmdShell = false;
#endif

TEST(CallerCheckTest, BytesThatChangeWhatTheBatchFileDoes) {
  struct Case {
    const char* name;
    Text field;
    bool fails;
  };
  const Case cases[] = {
      {"plain name", "Kim Example", false},
      {"empty", "", false},
      {"tab and high bytes", "K\t\x80\xff", false},
      {"NUL", Text("Ki\0m", 4), kCmdShell},
      {"NUL at the end", Text("Kim\0", 4), kCmdShell},
      {"Ctrl-Z",
       "K\x1a"
       "echo INJ",
       kCmdShell},
      {"carriage return", "Ki\rm", true},
      {"line feed", "Ki\nm", true},
      {"percent", "%PATH%", true},
      {"less", "a<b", true},
      {"greater", "a>b", true},
      {"bar", "a|b", true},
      {"ampersand", "X&echo INJECTED", kCmdShell},
      {"caret", "X^", kCmdShell},
      {"ampersand and caret at the ends", "&Kim^", kCmdShell},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailsCallerCheck(c.field), c.fails) << c.name;
  }
}

// The diagnostic line shows a refused byte quoted when it is printable
// ASCII and in hexadecimal otherwise.
TEST(CallerCheckTest, RefusedByteIsShownPrintably) {
  struct Case {
    const char* name;
    uint8_t byte;
    const char* shown;
  };
  const Case cases[] = {
      {"percent", '%', "'%'"},
      {"blank", ' ', "' '"},
      {"tilde", '~', "'~'"},
      {"carriage return", 0x0D, "0x0D"},
      {"line feed", 0x0A, "0x0A"},
      {"NUL", 0x00, "0x00"},
      {"unit separator", 0x1F, "0x1F"},
      {"DEL", 0x7F, "0x7F"},
      {"high byte", 0xAF, "0xAF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownByte(c.byte), c.shown) << c.name;
  }
  EXPECT_EQ(CallerCheckAdvice("last name", false, '<'),
            "the caller's last name holds '<', which VELTA.BAT cannot carry");
  // The password's byte is never shown: the rule is.
  EXPECT_EQ(CallerCheckAdvice("password", true, '<'), node::kPasswordRefused);
}

}  // namespace
}  // namespace velta
