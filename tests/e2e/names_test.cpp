// File names and modes on disk: names found whatever their case, the
// upper-case name for files velta creates, modes of new and existing files,
// and a long working directory path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

using Names = std::vector<std::string>;

// The directory listing carries the weight here: it still holds exactly the four names put there,
// so velta opened the lower-case files themselves and left no upper-case twin beside them.
TEST(FileNamesE2E, LowerCaseNamesAreFoundAndRewrittenUnderTheirOwnNames) {
  test::TempDir dir;
  WriteFile(dir.path("pcboard.sys"), node::ExampleDoor());
  WriteFile(dir.path("velta.dat"), node::kExtension);
  WriteFile(dir.path("velta.set"), node::SettingsFile(node::kExampleSettings));
  WriteFile(dir.path("velta.bat"), node::kOldBatch);

  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ListDir(dir.node()),
            (Names{"pcboard.sys", "velta.bat", "velta.dat", "velta.set"}));
  // The expected record is built from the door bytes written above, not from the file on disk,
  // which the run has already overwritten.
  EXPECT_EQ(ReadFile(dir.path("pcboard.sys")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir.path("velta.bat")), node::kExampleBatch);
  // VELTA.DAT is an input only, so its bytes must come through the run unchanged.
  EXPECT_EQ(ReadFile(dir.path("velta.dat")), node::kExtension);
}

TEST(FileNamesE2E, MixedCaseNamesAreFound) {
  test::TempDir dir;
  WriteFile(dir.path("PcBoard.Sys"), node::ExampleDoor());
  WriteFile(dir.path("Velta.Dat"), node::kExtension);
  WriteFile(dir.path("vElTa.SeT"), node::SettingsFile(node::kExampleSettings));
  WriteFile(dir.path("Velta.bat"), node::kOldBatch);
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  // Expected names stand in byte order, where capitals sort before small letters: "Velta.Dat"
  // precedes "Velta.bat" because 'D' is below 'b', and "vElTa.SeT" comes last. A name added to
  // such a list has to go in at its byte-order place.
  EXPECT_EQ(ListDir(dir.node()),
            (Names{"PcBoard.Sys", "Velta.Dat", "Velta.bat", "vElTa.SeT"}));
  EXPECT_EQ(ReadFile(dir.path("PcBoard.Sys")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir.path("Velta.bat")), node::kExampleBatch);
}

TEST(FileNamesE2E, MissingFilesAreCreatedUpperCase) {
  // Lower-case door and settings files; VELTA.DAT and VELTA.BAT missing.
  test::TempDir dir;
  WriteFile(dir.path("pcboard.sys"), node::ExampleDoor());
  WriteFile(dir.path("velta.set"), node::SettingsFile(node::kExampleSettings));
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ListDir(dir.node()),
            (Names{"VELTA.BAT", "VELTA.DAT", "pcboard.sys", "velta.set"}));
  // A missing extension file does not fail the run: it is created empty, and the door record is
  // then converted with an empty extension.
  EXPECT_EQ(ReadFile(dir.path("VELTA.DAT")), "");
  EXPECT_EQ(ReadFile(dir.path("pcboard.sys")),
            node::ExpectedDoorFile(node::ExampleDoor(), ""));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
}

TEST(FileNamesE2E, MissingDoorFileIsCreatedUpperCase) {
  test::TempDir dir;
  WriteFile(dir.path("velta.dat"), node::kExtension);
  WriteFile(dir.path("velta.set"), node::SettingsFile(node::kExampleSettings));
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ListDir(dir.node()),
            (Names{"PCBOARD.SYS", "VELTA.BAT", "velta.dat", "velta.set"}));
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile("", node::kExtension));
  // The new record takes extension bytes 0 to 13, then door byte 66, then extension bytes 15 to
  // 29. An empty door has no byte 66, so 14 + 0 + 15 = 29 bytes are left instead of 30.
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")).size(), 29u);
}

// A single variant in whatever case is accepted by the tests above; this one covers several
// variants side by side. The exact upper-case name then decides, and without it the run stops with
// FileAlreadyExists rather than pick one.
TEST(FileNamesE2E, UpperCaseVariantWinsOverOthers) {
  struct Case {
    const char* name;
    // The files are created in this order. The second case puts the upper-case name in the middle,
    // so neither the first nor the last file created would pass for the right choice.
    Names doorNames;   // each gets a different door record
    // Empty means that no variant is chosen and the run must fail; the checks below branch on it.
    std::string used;  // the one read and rewritten
  };
  const Case cases[] = {
      {"upper and lower", {"PCBOARD.SYS", "pcboard.sys"}, "PCBOARD.SYS"},
      {"upper, lower and mixed",
       {"pcboard.sys", "PCBOARD.SYS", "Pcboard.sys"},
       "PCBOARD.SYS"},
      // No exact upper-case name: none is chosen, and the run fails.
      {"no upper-case name", {"pcboard.sys", "Pcboard.sys", "pCBOARD.SYS"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::vector<std::string> doors;
    for (std::size_t i = 0; i < c.doorNames.size(); ++i) {
      // The last argument is the digit '0', '1' or '2' by index, so the records differ and a
      // conversion of the wrong variant shows in the bytes. The cast holds for up to ten names.
      doors.push_back(node::DoorRecord("Kim", "Secret", "Kim Example",
                                       static_cast<char>('0' + i)));
      WriteFile(dir.path(c.doorNames[i]), doors.back());
    }
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"),
              node::SettingsFile(node::kExampleSettings));
    const node::RunResult run = RunVelta(dir.node());
    // The failure comes at the door file, so only the first progress line is printed before the
    // error line.
    EXPECT_EQ(run.Out,
              c.used.empty()
                  ? node::kLine1 + node::ErrorLine(ErrorCode::FileAlreadyExists)
                  : node::kFourLines);
    for (std::size_t i = 0; i < c.doorNames.size(); ++i) {
      SCOPED_TRACE(c.doorNames[i]);
      // Only the chosen variant is converted. With an empty `used` no name matches, so every door
      // file must still hold its original record.
      const std::string expected =
          c.doorNames[i] == c.used
              ? node::ExpectedDoorFile(doors[i], node::kExtension)
              : doors[i];
      EXPECT_EQ(ReadFile(dir.path(c.doorNames[i])), expected);
    }
    // A failed run creates no VELTA.BAT.
    EXPECT_EQ(ListDir(dir.node()).size(),
              c.doorNames.size() + (c.used.empty() ? 2 : 3));
  }
}

TEST(FileNamesE2E, UpperCaseVariantsOfTheOtherFilesWin) {
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
  WriteFile(dir.path("VELTA.DAT"), node::kExtension);
  // This decoy has 30 bytes, as many as the real extension, so the size of the door file would not
  // give a wrong choice away; the comparison of its bytes does.
  WriteFile(dir.path("velta.dat"), "abcdefghijklmnopqrstuvwxyz!!!!");
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings));
  // One line is too few for a settings file, so reading this decoy would add an error line to the
  // output. The four plain progress lines show that VELTA.SET was read.
  WriteFile(dir.path("velta.set"), "only one line\r\n");
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
  WriteFile(dir.path("velta.bat"), node::kOldBatch);
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
#ifdef VELTA_E2E_WINDOWS
  // Windows has one file per name: velta.exe leaves what only Wine's view
  // of a Linux folder shows as a second one.
  EXPECT_EQ(ReadFile(dir.path("velta.bat")), node::kOldBatch);
#else
  // A variant of VELTA.BAT is removed: the next program may run it.
  EXPECT_FALSE(Exists(dir.path("velta.bat")));
#endif
}

// --- modes ----------------------------------------------------------------------------

TEST(FileModesE2E, NewFilesAre0600UnderUmask022) {
  // Only VELTA.SET exists beforehand, so the other three files are all created by the run. A plain
  // 0666 create under this umask would give 0644, which the checks for 0600 tell apart.
  test::TempDir dir;
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings),
            0644);
  RunOptions options;
  options.Umask = 022;
  const node::RunResult run = RunVelta(dir.node(), options);
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ModeOf(dir.path("VELTA.BAT")), 0600u);
  EXPECT_EQ(ModeOf(dir.path("VELTA.DAT")), 0600u);
  EXPECT_EQ(ModeOf(dir.path("PCBOARD.SYS")), 0600u);
  // The settings file is only read, so it keeps the mode it was given.
  EXPECT_EQ(ModeOf(dir.path("VELTA.SET")), 0644u);
}

TEST(FileModesE2E, NewFilesAre0600UnderOtherUmasks) {
  // A 0666 create would end as 0666, 0664 and 0640 under the first three masks. Under 0077 it
  // would give 0600 as well, so that mask shows only that the owner's bits survive.
  for (const mode_t mask : {0000, 0002, 0027, 0077}) {
    // The trace prints the mask in decimal: 0027 appears as 23 and 0077 as 63.
    SCOPED_TRACE(mask);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor(), 0644);
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings),
              0644);
    RunOptions options;
    options.Umask = mask;
    const node::RunResult run = RunVelta(dir.node(), options);
    EXPECT_EQ(run.Out, node::kFourLines);
    EXPECT_EQ(ModeOf(dir.path("VELTA.BAT")), 0600u);
    EXPECT_EQ(ModeOf(dir.path("VELTA.DAT")), 0600u);
  }
}

// The four modes differ from each other and from 0600, so a file replaced by a newly created one,
// or given another file's mode, would be noticed.
TEST(FileModesE2E, ExistingFilesKeepTheirModes) {
  test::TempDir dir;
  WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor(), 0644);
  WriteFile(dir.path("VELTA.DAT"), node::kExtension, 0604);
  WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::kExampleSettings),
            0640);
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch, 0755);
  const node::RunResult run = RunVelta(dir.node());
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ModeOf(dir.path("PCBOARD.SYS")), 0644u);
  EXPECT_EQ(ModeOf(dir.path("VELTA.DAT")), 0604u);
  EXPECT_EQ(ModeOf(dir.path("VELTA.SET")), 0640u);
  EXPECT_EQ(ModeOf(dir.path("VELTA.BAT")), 0755u);
  // The contents are checked too, because a kept mode proves nothing unless the door and batch
  // files were really rewritten.
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
}

// --- the working directory --------------------------------------------------------------

TEST(WorkingDirectoryE2E, LongPathWithBlanksAndUtf8Works) {
  test::TempDir dir;
  std::string path = dir.node();
  std::size_t added = 0;
  // Sizes count bytes, not characters. Levels 1 to 9 add 24 bytes each with the slash, levels 10
  // and 11 add 25, so the loop ends after 11 levels with 216 + 50 = 266.
  for (int level = 1; added <= 260; ++level) {
    const std::string component =
        "node dir \xc3\xbc \xc3\xb1 \xe6\xbc\xa2\xe5\xad\x97 " +
        std::to_string(level);
    path += "/" + component;
    added += component.size() + 1;
    // Each pass creates one directory inside the one made before it, so the parent is there
    // already.
    MakeDir(path);
  }
  // These two assertions guard the premise: if the component text is shortened or the loop bound
  // lowered too far, the test stops here instead of passing on a short path.
  ASSERT_GT(path.size(), 200u);
  ASSERT_GT(added, 200u);  // the part below the temporary directory alone
  PutExampleInputs(path);

  const node::RunResult run = RunVelta(path);
  ASSERT_FALSE(run.TimedOut);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, node::kFourLines);
  EXPECT_EQ(ReadFile(path + "/PCBOARD.SYS"),
            node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension));
  EXPECT_EQ(ReadFile(path + "/VELTA.BAT"), node::kExampleBatch);
  EXPECT_EQ(ListDir(path),
            (Names{"PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT", "VELTA.SET"}));
}

}  // namespace
}  // namespace velta::e2e
