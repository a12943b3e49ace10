// The caller's fields in VELTA.BAT line 7: how the names are cut, which
// bytes pass, and the caller check that stops the run with Error 5.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

using namespace std::string_literals;

// VELTA.BAT of the example settings with the caller fields as given.
std::string BatchWith(const std::string& first, const std::string& last,
                      const std::string& password) {
  return "SET NODE=1\r\nSET WORK=C:\\WORK\r\nSET TEMP=C:\\TEMP\r\nSET "
         "PORT=1\r\n"
         "SET COLOR=Y\r\nSET HOME=C:\\DOOR\r\n"
         "C:\\DOOR\\RUNDOOR /USERSYS;" +
         first + ";" + last + ";PWRD:" + password +
         ";TPA:60\r\n"
         "QX-200\r\nC:\\DOOR\\RUNDOOR /READSYS\r\n";
}

// What one run leaves behind, held as strings so that a test can compare it after the run's
// directory has gone out of scope.
struct DoorRun {
  node::RunResult result;
  // The PCBOARD.SYS bytes given to the run. They are kept because the run writes its output under
  // the same name, and the expected new file is computed from them.
  std::string door;
  std::string batch;
  std::string newDoor;
};

// Sets up a node directory of its own, runs velta in it once and collects the files. The extension
// and the settings are the same for each caller, so differences between cases come from the door
// record and from whether a VELTA.BAT was there before.
DoorRun RunWithDoor(const std::string& door, bool oldBatch) {
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), door);
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings));
  if (oldBatch) WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
  DoorRun run;
  run.result = RunVelta(dir.node());
  run.door = door;
  // Both files are read here, while `dir` is still in scope.
  run.batch = ReadFile(dir.path("VELTA.BAT"));
  run.newDoor = ReadFile(dir.path("PCBOARD.SYS"));
  return run;
}

// --- the caller check -------------------------------------------------------------

enum class Field { FirstName, Password, LastName };

// Gives a word for use in a test name, where gtest accepts only letters, digits and underscores.
std::string FieldName(Field field) {
  switch (field) {
    case Field::FirstName:
      return "FirstName";
    case Field::Password:
      return "Password";
    case Field::LastName:
      return "LastName";
  }
  // Reached only for a value outside the enum. The question mark is no valid character of a test
  // name, so a new field needs a case of its own above.
  return "?";
}

// Spells the byte as a word, since bytes such as % or CR cannot stand in a test name. The words
// must differ from each other, or two parameters of one field would get the same name.
std::string ByteName(char byte) {
  switch (byte) {
    case '\r':
      return "CR";
    case '\n':
      return "LF";
    case '%':
      return "Percent";
    case '<':
      return "Less";
    case '>':
      return "Greater";
    case '|':
      return "Bar";
    case '&':
      return "Ampersand";
    case '^':
      return "Caret";
    case '\x1a':
      return "CtrlZ";
    case '\0':
      return "Nul";
    default:
      // The cast keeps the number positive where char is signed: 0x80 gives Byte128, not Byte-128,
      // whose minus sign gtest would refuse.
      return "Byte" + std::to_string(static_cast<unsigned char>(byte));
  }
}

// The field's name and the byte as the diagnostic line gives them; of the
// password, the rule in place of the byte.
std::string Refusal(Field field, char byte) {
  // The password's message is the same whatever the byte is, so the expected line gives away
  // nothing of the password's content.
  if (field == Field::Password) {
    return "velta: Error 5 (Illegal function call): " + node::kPasswordRefused +
           "\n";
  }
  // Indexed by the numeric value of Field, so the order must stay that of the enum: FirstName 0,
  // Password 1, LastName 2.
  const char* names[] = {"first name", "password", "last name"};
  const auto value = static_cast<unsigned char>(byte);
  // The longest text is four characters and the closing NUL, as in 0x0D; a quoted character takes
  // three and the NUL.
  char shown[8];
  // Printable ASCII is shown in quotes and the rest in hex: 0x25 becomes '%' and 0x0D becomes
  // 0x0D. The unsigned value matters, because a negative char would miss this range and print with
  // its sign bits extended.
  if (value >= 0x20 && value < 0x7F) {
    std::snprintf(shown, sizeof shown, "'%c'", byte);
  } else {
    std::snprintf(shown, sizeof shown, "0x%02X", value);
  }
  return "velta: Error 5 (Illegal function call): the caller's " +
         std::string(names[static_cast<int>(field)]) + " holds " + shown +
         ", which VELTA.BAT cannot carry\n";
}

// The worked example's door with `byte` in the middle of one field.
std::string DoorWithByteIn(Field field, char byte) {
  std::string first = "Kim";
  std::string password = "Secret";
  std::string full = "Kim Example";
  switch (field) {
    case Field::FirstName:
      // The same byte goes into the full name too, so that it still begins with the first name and
      // the last name is still cut as "Example".
      first[1] = byte;  // "K?m": still three bytes
      full[1] = byte;
      break;
    case Field::Password:
      password[3] = byte;  // "Sec?et"
      break;
    case Field::LastName:
      // With "Kim" as first name the last name starts at index 4, so index 7 lies inside it. A
      // byte at index 0 to 3 would fall in the part that is skipped.
      full[7] = byte;  // "Kim Exa?ple": in the part after the first name
      break;
  }
  return node::DoorRecord(first, password, full);
}

// Each parameter pairs one field with one byte; the fixture itself holds no state.
class CallerCheckE2E
    : public ::testing::TestWithParam<std::tuple<Field, char>> {};

TEST_P(CallerCheckE2E, ByteInFieldGivesError5AndAnEmptyBatchFile) {
  const auto [field, byte] = GetParam();
  // A refused caller must leave an empty VELTA.BAT both when an earlier one has to be emptied and
  // when there was none.
  for (const bool oldBatch : {true, false}) {
    SCOPED_TRACE(oldBatch ? "VELTA.BAT existed" : "no VELTA.BAT before");
    const DoorRun run = RunWithDoor(DoorWithByteIn(field, byte), oldBatch);
    ASSERT_FALSE(run.result.TimedOut);
    EXPECT_TRUE(run.result.Exited);
    EXPECT_EQ(run.result.ExitCode, NumberOf(ErrorCode::IllegalFunctionCall));
    // The error line follows the four normal lines on standard output, while the line that names
    // the field goes to standard error and is checked separately.
    EXPECT_EQ(
        run.result.Out,
        node::kFourLines + node::ErrorLine(ErrorCode::IllegalFunctionCall));
    EXPECT_EQ(run.result.Err, Refusal(field, byte));
    EXPECT_EQ(run.batch, "");
    // ConversionRun calls WriteDoorFile before BatchWriter, so the new PCBOARD.SYS is expected
    // complete even though the caller was refused.
    EXPECT_EQ(Show(run.newDoor),
              Show(node::ExpectedDoorFile(run.door, node::kExtension)));
  }
}

// Runs every field with every byte of the list, so a byte added to kCallerCheckBytes is tested in
// all three fields; it also needs a distinct name from ByteName.
INSTANTIATE_TEST_SUITE_P(
    Bytes, CallerCheckE2E,
    // On Windows, where cmd.exe runs the batch file, also &, ^, Ctrl-Z and
    // NUL.
    ::testing::Combine(::testing::Values(Field::FirstName, Field::Password,
                                         Field::LastName),
                       ::testing::ValuesIn(node::kCallerCheckBytes.begin(),
                                           node::kCallerCheckBytes.end())),
    [](const ::testing::TestParamInfo<std::tuple<Field, char>>& info) {
      // Joins the two words, for example FirstNamePercent or PasswordCR.
      return FieldName(std::get<0>(info.param)) +
             ByteName(std::get<1>(info.param));
    });

// --- fields that pass --------------------------------------------------------------

struct FieldCase {
  // Becomes the last part of the test's name, so it holds letters and digits only.
  const char* name;
  // A value with a NUL byte needs the s suffix, because a plain literal would end at the first
  // NUL. Its pieces are also split after \x00 where a hex digit follows: "\x00cret" would read the
  // c as part of the escape.
  std::string first;     // door field at offset 25
  std::string password;  // door field at offset 40
  std::string full;      // door field at offset 84
  // Right-hand blanks are trimmed and ASCII letters are put in upper case; other bytes stay, so
  // the two bytes of a UTF-8 ü are unchanged.
  std::string firstOut;  // expected FirstName
  // The full name from the trimmed first name's length plus one, whatever stands before that.
  // "Bob" with "Robert Smith" starts at index 4 and gives "rt Smith"; a first name of 15
  // characters starts at 16 and leaves the last 9 of the 25 bytes.
  std::string lastOut;   // expected LastName
  // The case and the leading blanks are kept.
  std::string passOut;   // expected Password
};

// gtest finds this by the argument's type, so it must stay in the namespace of FieldCase. A
// failure then shows the case's name instead of a dump of the object's bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class CallerFieldsE2E : public ::testing::TestWithParam<FieldCase> {};

// Starts with an old VELTA.BAT in each case, so the comparison of the whole file also shows that
// nothing of the previous caller is left.
TEST_P(CallerFieldsE2E, LineSevenHoldsTheCutFields) {
  const FieldCase& c = GetParam();
  const DoorRun run =
      RunWithDoor(node::DoorRecord(c.first, c.password, c.full), true);
  ASSERT_FALSE(run.result.TimedOut);
  EXPECT_EQ(run.result.ExitCode, 0);
  EXPECT_EQ(run.result.Out, node::kFourLines);
  EXPECT_EQ(Show(run.batch), Show(BatchWith(c.firstOut, c.lastOut, c.passOut)));
  EXPECT_EQ(Show(run.newDoor),
            Show(node::ExpectedDoorFile(run.door, node::kExtension)));
}

// Bytes that are checked elsewhere do no harm in the skipped part of the full name: in
// "Kim|Example" the bar at index 3 is dropped and the last name starts at index 4. Trailing tabs
// and 0xA0 stay, as the trim takes blanks only.
INSTANTIATE_TEST_SUITE_P(
    Passing, CallerFieldsE2E,
    ::testing::Values(
        FieldCase{"BlankInsideFirstName", "Mary Ann", "pw", "Mary Ann Smith",
                  "MARY ANN", "Smith", "pw"},
        FieldCase{"BlankInsidePassword", "Kim", "open sesame", "Kim Example",
                  "KIM", "Example", "open sesame"},
        FieldCase{"LeadingBlanksOfPasswordKept", "Kim", "  Secret",
                  "Kim Example", "KIM", "Example", "  Secret"},
        FieldCase{"TabInEveryField", "Ki\tm", "Se\tcret\t", "Ki\tm Ex\tample",
                  "KI\tM", "Ex\tample", "Se\tcret\t"},
        FieldCase{"HighBytesInEveryField", "J\xc3\xbcrgen", "\xff\x80pass\xfe",
                  "J\xc3\xbcrgen M\xc3\xbcller\xa0", "J\xc3\xbcRGEN",
                  "M\xc3\xbcller\xa0", "\xff\x80pass\xfe"},
        FieldCase{"OtherControlBytesPass", "K\x01m", "\x1b[0m\x7f",
                  "K\x01m \x1b\x08x", "K\x01M", "\x1b\x08x", "\x1b[0m\x7f"},
        FieldCase{"CheckBytesInTheSkippedPartOfTheFullName", "Kim", "Secret",
                  "%<> Example", "KIM", "Example", "Secret"},
        FieldCase{"CheckByteRightAfterTheFirstNameIsSkipped", "Kim", "Secret",
                  "Kim|Example", "KIM", "Example", "Secret"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) {
      // A name must be unique within its own list; the prefix, such as Passing or NameCuts, keeps
      // the lists apart.
      return std::string(info.param.name);
    });

#ifndef VELTA_E2E_WINDOWS
// The DOS shells that run VELTA.BAT here take &, ^, Ctrl-Z and NUL as text;
// cmd.exe, which runs it on Windows, does not.
INSTANTIATE_TEST_SUITE_P(
    OffWindows, CallerFieldsE2E,
    ::testing::Values(FieldCase{"AmpersandAndCaretPass", "K&m", "Se^cret",
                                "K&m Ex&a^mple", "K&M", "Ex&a^mple", "Se^cret"},
                      FieldCase{"NulInEveryField",
                                "K"
                                "\x00"
                                "m"s,
                                "Se"
                                "\x00"
                                "cret"s,
                                "Kim Ex"
                                "\x00"
                                "ample"s,
                                "K"
                                "\x00"
                                "M"s,
                                "Ex"
                                "\x00"
                                "ample"s,
                                "Se"
                                "\x00"
                                "cret"s},
                      FieldCase{"TrailingNulKept",
                                "Kim"
                                "\x00"s,
                                "Secret"
                                "\x00"s,
                                "Kim"
                                "\x00"
                                " Example"
                                "\x00"s,
                                "KIM"
                                "\x00"s,
                                "Example"
                                "\x00"s,
                                "Secret"
                                "\x00"s},
                      FieldCase{"NulTabHighTogether",
                                "a\t"
                                "\x00"
                                "\x80"s,
                                "\x00\t\xff"s,
                                "a\t"
                                "\x00"
                                "\x80"
                                " b"
                                "\x00"
                                "\t\x81z"s,
                                "A\t"
                                "\x00"
                                "\x80"s,
                                "b"
                                "\x00"
                                "\t\x81z"s,
                                "\x00\t\xff"s},
                      FieldCase{"CtrlZPasses", "K\x1am",
                                "Se\x1a"
                                "cret",
                                "K\x1am \x1a\x08x", "K\x1aM", "\x1a\x08x",
                                "Se\x1a"
                                "cret"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) {
      return std::string(info.param.name);
    });
#endif

// --- how the names are cut ---------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    NameCuts, CallerFieldsE2E,
    ::testing::Values(
        // LastName starts one byte after the length of the trimmed first name.
        FieldCase{"BobInRobertSmith", "Bob", "pw", "Robert Smith", "BOB",
                  "rt Smith", "pw"},
        FieldCase{"BlankFirstNameDropsTheFirstCharacter", "", "pw",
                  "Kim Example", "", "im Example", "pw"},
        FieldCase{"BlankFirstNameFullField", "", "pw",
                  "ABCDEFGHIJKLMNOPQRSTUVWX ", "", "BCDEFGHIJKLMNOPQRSTUVWX",
                  "pw"},
        FieldCase{"FifteenCharFirstNameKeepsTheLastNine", "Maximilianjohan",
                  "pw", "Maximilianjohan Last Name", "MAXIMILIANJOHAN",
                  "Last Name", "pw"},
        FieldCase{"FifteenCharFirstNameLastNineOfAnyFullName",
                  "ABCDEFGHIJKLMNO", "pw", "abcdefghijklmnopqrstuvwxy",
                  "ABCDEFGHIJKLMNO", "qrstuvwxy", "pw"},
        FieldCase{"FifteenCharFirstNameLastNineTrimmed", "Maximilianjohan",
                  "pw", "Maximilianjohan Lee", "MAXIMILIANJOHAN", "Lee", "pw"},
        FieldCase{"LowerCaseFirstNameUpperCasedOnly", "kim", "SeCrEt",
                  "kim example", "KIM", "example", "SeCrEt"},
        FieldCase{"MixedCaseFirstName", "mArY-jo", "pw", "mArY-jo o'neil",
                  "MARY-JO", "o'neil", "pw"},
        FieldCase{"FullNameShorterThanFirstName", "Alexander", "pw", "Al",
                  "ALEXANDER", "", "pw"},
        FieldCase{"EmptyFullName", "Kim", "pw", "", "KIM", "", "pw"},
        FieldCase{"EmptyPassword", "Kim", "", "Kim Example", "KIM", "Example",
                  ""},
        FieldCase{"TwelveCharPassword", "Kim", "abcdefghijkl", "Kim Example",
                  "KIM", "Example", "abcdefghijkl"},
        FieldCase{"LastNameFillsTheRestOfTheField", "Kim", "pw",
                  "Kim Abcdefghijklmnopqrstu", "KIM", "Abcdefghijklmnopqrstu",
                  "pw"},
        FieldCase{"AllFieldsEmpty", "", "", "", "", "", ""}),
    [](const ::testing::TestParamInfo<FieldCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace velta::e2e
