// The caller check on its own: which bytes of a caller field stop the run.
// Windows runs VELTA.BAT with cmd.exe, which also chains commands at '&',
// escapes at '^', ends the line at Ctrl-Z and the file at NUL; elsewhere
// all four are text.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velta
