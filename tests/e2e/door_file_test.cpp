// The new PCBOARD.SYS: which bytes of the door file and of VELTA.DAT it is
// made of, for every length of the two inputs, and that any byte value is
// carried unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// --- lengths ----------------------------------------------------------------------

// A length of an input file; nullopt = the file is missing.
using Length = std::optional<std::size_t>;

// Door bytes: all >= 0x80, so the caller fields pass the caller check and
// the run goes on to write VELTA.BAT; door byte i differs from byte i+128.
std::string DoorBytes(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    bytes += static_cast<char>(0x80 + (i * 5 + i / 128) % 128);
  }
  return bytes;
}

// Extension bytes: printable, none of them >= 0x80, so they never equal a
// door byte.
std::string ExtensionBytes(std::size_t m) {
  std::string bytes;
  for (std::size_t i = 0; i < m; ++i) bytes += static_cast<char>(0x21 + i * 2);
  return bytes;
}

std::string LengthName(const Length& length) {
  return length ? std::to_string(*length) : std::string("Missing");
}

class DoorLengthE2E
    : public ::testing::TestWithParam<std::tuple<Length, Length>> {};

TEST_P(DoorLengthE2E, OutputIsTheSlotsThatExistJoined) {
  const auto [doorLength, extensionLength] = GetParam();
  test::TempDir dir;
  const std::string door = DoorBytes(doorLength.value_or(0));
  const std::string extension = ExtensionBytes(extensionLength.value_or(0));
  if (doorLength) WriteFile(dir.path("PCBOARD.SYS"), door, 0644);
  if (extensionLength) WriteFile(dir.path("VELTA.DAT"), extension, 0644);
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings));

  const node::RunResult run = RunVelta(dir.node());
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines);

  const std::string expected = node::ExpectedDoorFile(door, extension);
  const std::size_t n = door.size();
  const std::size_t m = extension.size();
  const std::size_t expectedSize =
      std::min<std::size_t>(n, 129) + std::min<std::size_t>(m, 14) +
      (n >= 67 ? 1 : 0) + (m > 15 ? std::min<std::size_t>(m, 30) - 15 : 0);
  ASSERT_EQ(expected.size(), expectedSize);  // the two readings agree
  const std::string written = ReadFile(dir.path("PCBOARD.SYS"));
  EXPECT_EQ(written.size(), expectedSize);
  EXPECT_EQ(Show(written), Show(expected));

  // A missing input is created empty, under the upper-case name, mode 0600;
  // an existing one keeps its mode, VELTA.DAT its bytes.
#ifdef VELTA_E2E_WINDOWS
  // Windows has no modes: under Wine a new file gets 0666 less the umask.
  const mode_t created = 0644;
#else
  const mode_t created = 0600;
#endif
  EXPECT_EQ(ModeOf(dir.path("PCBOARD.SYS")), doorLength ? 0644u : created);
  EXPECT_EQ(ReadFile(dir.path("VELTA.DAT")), extension);
  EXPECT_EQ(ModeOf(dir.path("VELTA.DAT")), extensionLength ? 0644u : created);
  EXPECT_EQ(ListDir(dir.node()),
            (std::vector<std::string>{"PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT",
                                      "VELTA.SET"}));
  EXPECT_TRUE(IsRegularFile(dir.path("VELTA.BAT")));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DoorLengthE2E,
    ::testing::Combine(::testing::Values(Length{}, Length{0}, Length{60},
                                         Length{66}, Length{67}, Length{128},
                                         Length{129}, Length{200}),
                       ::testing::Values(Length{}, Length{0}, Length{14},
                                         Length{15}, Length{29}, Length{30},
                                         Length{40})),
    [](const ::testing::TestParamInfo<std::tuple<Length, Length>>& info) {
      return "Door" + LengthName(std::get<0>(info.param)) + "Dat" +
             LengthName(std::get<1>(info.param));
    });

TEST(DoorFileE2E, NamedLengthsOfTheContract) {
  struct Case {
    const char* name;
    Length door;
    Length extension;
    std::size_t size;
  };
  const Case cases[] = {
      {"both full", 129, 30, 159},
      {"extension missing", 129, Length{}, 130},
      {"door missing, extension full", Length{}, 30, 29},
      {"both missing", Length{}, Length{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.door) WriteFile(dir.path("PCBOARD.SYS"), DoorBytes(*c.door));
    if (c.extension)
      WriteFile(dir.path("VELTA.DAT"), ExtensionBytes(*c.extension));
    WriteFile(dir.path("VELTA.SET"),
              node::SettingsFile(node::kExampleSettings));
    const node::RunResult run = RunVelta(dir.node());
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, node::kFourLines);
    EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")).size(), c.size);
    EXPECT_TRUE(IsRegularFile(dir.path("VELTA.DAT")));
    if (!c.extension) {
      EXPECT_EQ(ReadFile(dir.path("VELTA.DAT")), "");
    }
  }
}

TEST(DoorFileE2E, BytesBeyondWhatIsReadAreIgnored) {
  test::TempDir dir;
  std::string door = node::ExampleDoor();
  for (int i = 0; i < 4000; ++i)
    door += static_cast<char>("%<>|\r\n\x1a"[i % 7]);
  std::string extension = node::kExtension;
  for (int i = 0; i < 4000; ++i) extension += static_cast<char>(i % 256);
  WriteFile(dir.path("PCBOARD.SYS"), door);
  WriteFile(dir.path("VELTA.DAT"), extension);
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings));

  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(
      Show(ReadFile(dir.path("PCBOARD.SYS"))),
      Show(node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension)));
  EXPECT_EQ(ReadFile(dir.path("VELTA.DAT")), extension);
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
}

// --- door files as board software writes them -------------------------------

// A door file laid out as the public descriptions of PCBOARD.SYS give it:
// the first 128 bytes filled with blanks, then the fields written over them
// (the display, printer, page bell and alarm flags, the sysop flag, error
// correction, graphics mode, node chat, the two speeds, the user's record
// number, the first name at 25 and the password at 40, the log-on time and
// the time used and allowed), the full name at 84 and door byte 66. Files
// of the 14.5 layout go on to 144 bytes, with the conference number at
// 142-143 as a 16-bit word, low byte first. `fill` pads the name fields.
std::string BoardDoorFile(std::size_t length, char fill) {
  using namespace std::string_literals;
  std::string door(std::max<std::size_t>(length, 144), ' ');
  const auto put = [&door](std::size_t at, const std::string& bytes) {
    door.replace(at, bytes.size(), bytes);
  };
  const auto field = [fill](const std::string& value, std::size_t width) {
    return value + std::string(width - value.size(), fill);
  };
  put(0, "-1 0 0 0 -1YA3840014400");
  put(23, "\x2a\x00"s);  // user record 42
  put(25, field("KIM", 15));
  put(40, field("Secret", 12));
  put(52,
      "\x58\x02\xfb\xff"
      "10:00\x3c\x00"s);  // 600 minutes, -5 used, 10:00, 60 allowed
  door[66] = '\x03';
  put(84, field("KIM EXAMPLE", 25));
  put(128, "0123456789abcd");
  put(142, "\x07\x01"s);  // conference 263
  door.resize(length);
  return door;
}

TEST(DoorFileE2E, DoorFilesAsBoardSoftwareWritesThem) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string door;
    std::string first;  // the caller's fields as VELTA.BAT line 7 gets them
    std::string last;
    std::string password;
  };
  const Case cases[] = {
      {"144 bytes, the conference word at 142-143", BoardDoorFile(144, ' '),
       "KIM", "EXAMPLE", "Secret"},
      {"128 bytes", BoardDoorFile(128, ' '), "KIM", "EXAMPLE", "Secret"},
      // The trim takes blanks only: NUL padding stays in each field and
      // counts in the first name's length, so the last name is cut after
      // the 15 bytes of the first-name field and one more.
      {"name fields padded with NUL", BoardDoorFile(144, '\0'),
       "KIM" + std::string(12, '\0'), std::string(9, '\0'),
       "Secret\0\0\0\0\0\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), c.door);
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"),
              node::SettingsFile(node::kExampleSettings));
    const node::RunResult run = RunVelta(dir.node());
    const std::string door = ReadFile(dir.path("PCBOARD.SYS"));
    const std::size_t kept = std::min<std::size_t>(c.door.size(), 129);
    EXPECT_EQ(Show(door.substr(0, kept)), Show(c.door.substr(0, kept)))
        << "the door bytes read are carried unchanged";
    // Door byte 66 follows VELTA.DAT byte 13: at 143 after a full door
    // part, one earlier after a 128-byte door file.
    ASSERT_EQ(door.size(), kept + 30);
    EXPECT_EQ(door[kept + 14], c.door[66]);
    EXPECT_EQ(Show(door),
              Show(node::ExpectedDoorFile(c.door, node::kExtension)));

    const std::string line7 = "C:\\DOOR\\RUNDOOR /USERSYS;" + c.first + ";" +
                              c.last + ";PWRD:" + c.password + ";TPA:60\r\n";
    const bool refused = node::ChangesTheBatch(c.first) ||
                         node::ChangesTheBatch(c.last) ||
                         node::ChangesTheBatch(c.password);
    if (refused) {  // cmd.exe would take a NUL as the end of the batch file
      EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::IllegalFunctionCall));
      EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), "");
    } else {
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      EXPECT_EQ(run.Out, node::kFourLines);
      EXPECT_NE(ReadFile(dir.path("VELTA.BAT")).find(line7), std::string::npos)
          << Show(ReadFile(dir.path("VELTA.BAT")));
    }
  }
}

// --- byte values --------------------------------------------------------------------

// Fills door offsets [from, to] with the bytes of pattern, cyclically.
void Fill(std::string& door, std::size_t from, std::size_t to,
          const std::string& pattern) {
  for (std::size_t i = from; i <= to; ++i)
    door[i] = pattern[(i - from) % pattern.size()];
}

TEST(DoorFileE2E, ControlBytesOutsideTheCallerFieldsAreCarriedUnchanged) {
  using namespace std::string_literals;
  const std::string control = "\x00\x0a\x0d\x1a"s;
  const std::string everything = "\x00\x0a\x0d\x1a%<>|\x09\xff\x80 "s;
  struct Case {
    const char* name;
    std::string pattern;
  };
  const Case cases[] = {
      {"NUL LF CR Ctrl-Z", control},
      {"with the caller-check bytes and high bytes", everything}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string door = node::ExampleDoor();
    Fill(door, 0, 24, c.pattern);
    Fill(door, 52, 65, c.pattern);
    Fill(door, 66, 83, c.pattern.substr(1) + c.pattern.substr(0, 1));
    Fill(door, 109, 128, c.pattern);
    std::string extension;
    for (int i = 0; i < 30; ++i)
      extension += c.pattern[static_cast<std::size_t>(i) % c.pattern.size()];
    WriteFile(dir.path("PCBOARD.SYS"), door);
    WriteFile(dir.path("VELTA.DAT"), extension);
    WriteFile(dir.path("VELTA.SET"),
              node::SettingsFile(node::kExampleSettings));

    const node::RunResult run = RunVelta(dir.node());
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, node::kFourLines);
    const std::string written = ReadFile(dir.path("PCBOARD.SYS"));
    EXPECT_EQ(written.size(), 159u);
    EXPECT_EQ(Show(written), Show(node::ExpectedDoorFile(door, extension)));
    EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
  }
}

TEST(DoorFileE2E, EveryByteValueOfTheExtensionIsCarried) {
  // VELTA.DAT read in chunks of 30 bytes over all 256 values.
  for (int start = 0; start < 256; start += 30) {
    SCOPED_TRACE(start);
    test::TempDir dir;
    std::string extension;
    for (int i = 0; i < 30; ++i)
      extension += static_cast<char>((start + i) % 256);
    WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
    WriteFile(dir.path("VELTA.DAT"), extension);
    WriteFile(dir.path("VELTA.SET"),
              node::SettingsFile(node::kExampleSettings));
    const node::RunResult run = RunVelta(dir.node());
    EXPECT_EQ(run.Out, node::kFourLines);
    EXPECT_EQ(Show(ReadFile(dir.path("PCBOARD.SYS"))),
              Show(node::ExpectedDoorFile(node::ExampleDoor(), extension)));
  }
}

}  // namespace
}  // namespace velta::e2e
