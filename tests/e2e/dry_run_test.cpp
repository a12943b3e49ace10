// velta --dry-run on nodes as real board programs leave them: it changes
// nothing in the node, exits as a real run on a copy does (with the same
// diagnostic line), reports the facts a sysop needs, and never shows the
// caller's password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// The report as the tables read it: LF line ends on both hosts.
std::string Report(std::string out) {
  for (std::size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos;) {
    out.erase(at, 1);
  }
  return out;
}

// The report with its lines wrapped for the console joined again: a line
// end and the indent of the next line as one blank.
std::string Flat(const std::string& report);

// Whether the report shows the piece: as it is, or over a wrapped line.
bool Shows(const std::string& report, const std::string& piece) {
  return report.find(piece) != std::string::npos ||
         Flat(report).find(piece) != std::string::npos;
}

// Expects the report to show each fact and none of the absent pieces.
void ExpectReport(const std::string& report,
                  const std::vector<std::string>& facts,
                  const std::vector<std::string>& absent) {
  for (const std::string& fact : facts) {
    EXPECT_TRUE(Shows(report, fact)) << "missing: " << fact << "\nin:\n"
                                     << report;
  }
  for (const std::string& piece : absent) {
    EXPECT_EQ(report.find(piece), std::string::npos)
        << "shown: " << piece << "\nin:\n"
        << report;
  }
}

std::string Flat(const std::string& report) {
  std::string flat;
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (report[i] == '\n' && i + 1 < report.size() && report[i + 1] == ' ') {
      while (i + 1 < report.size() && report[i + 1] == ' ') ++i;
      flat += ' ';
    } else {
      flat += report[i];
    }
  }
  return flat;
}

// The caller's password as velta cuts it: offsets 40-51, blanks trimmed on
// the right.
std::string PasswordOf(const std::string& door) {
  if (door.size() <= node::kPasswordAt) return "";
  std::string password = door.substr(node::kPasswordAt, node::kPasswordWidth);
  while (!password.empty() && password.back() == ' ') password.pop_back();
  return password;
}

std::string NulPadded(const std::string& value, std::size_t width) {
  return value + std::string(width - value.size(), '\0');
}

// A text drop file, as one board program writes in place of the record.
std::string TextDropFile() {
  std::string text;
  for (const char* line : {"COM1:",
                           "38400",
                           "8",
                           "1",
                           "19200",
                           "Y",
                           "Y",
                           "Y",
                           "Y",
                           "KIM EXAMPLE",
                           "SOMEWHERE",
                           "555 555-1234",
                           "555 555-1234",
                           "SECRET",
                           "110",
                           "25",
                           "12-24-26",
                           "7200",
                           "120",
                           "GR",
                           "23"}) {
    text += std::string(line) + "\r\n";
  }
  return text;
}

TEST(DryRunE2E, ChangesNothingAndExitsAsARealRun) {
  using node::ExampleDoor;
  std::string nulDoor = ExampleDoor();
  nulDoor.replace(node::kFirstNameAt, node::kFirstNameWidth,
                  NulPadded("Kim", node::kFirstNameWidth));
  nulDoor.replace(node::kPasswordAt, node::kPasswordWidth,
                  NulPadded("Secret", node::kPasswordWidth));
  nulDoor.replace(node::kFullNameAt, node::kFullNameWidth,
                  NulPadded("Kim Example", node::kFullNameWidth));
  const std::string settings = node::SettingsFile(node::kExampleSettings);
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> facts;        // lines or pieces the report holds
    std::vector<std::string> absent = {};  // pieces it must not show
  };
  const Case cases[] = {
      {"clean",
       {{"PCBOARD.SYS", ExampleDoor()},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"Result: a run would succeed (exit status 0).",
        "PCBOARD.SYS, 129 bytes: read, rewritten as 159 bytes",
        "  VELTA.BAT    not found: would be created\n",
        "  25-39   first name           door 25-39            \"Kim\"",
        "  7  C:\\DOOR\\RUNDOOR /USERSYS;KIM;Example;PWRD:********;TPA:60",
        "PCBOARD.SYS byte 66 (in place of VELTA.DAT byte 14)"}},
      {"VELTA.SET missing",
       {{"PCBOARD.SYS", ExampleDoor()}, {"VELTA.DAT", node::kExtension}},
       {"Result: a run would fail with exit status 53:",
        "  VELTA.SET    not found",
        "VELTA.BAT: not written; a real run stops with"}},
      {"PCBOARD.SYS and VELTA.DAT missing",
       {{"VELTA.SET", settings}},
       {"Result: a run would succeed (exit status 0).",
        "  PCBOARD.SYS  not found: would be created empty",
        "  VELTA.DAT    not found: would be created empty",
        "PCBOARD.SYS: missing", "VELTA.DAT: missing"}},
      {"NUL-padded names",
       {{"PCBOARD.SYS", nulDoor},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {R"("Kim\x00\x00\x00)", "first name (25-39): padded with NUL bytes",
        "password (40-51): padded with NUL bytes",
        "full name (84-108): padded with NUL bytes"}},
      {"a 128-byte door file",
       {{"PCBOARD.SYS", ExampleDoor().substr(0, 128)},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"found as PCBOARD.SYS, 128 bytes: read, rewritten as 158 bytes",
        "PCBOARD.SYS size: 128 bytes, not 129",
        "  128-141   14     VELTA.DAT bytes 0-13"}},
      {"a text drop file",
       {{"PCBOARD.SYS", TextDropFile()},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"Result: a run would fail with exit status 5:",
        "not the binary door record",
        "holds 0x0D, which VELTA.BAT cannot carry",
        "its door bytes are masked"},
       // A line of the drop file within its first 129 bytes.
       {"SOMEWHERE"}},
      {"a refused byte in the password",
       {{"PCBOARD.SYS", node::DoorRecord("Kim", "Se%ret", "Kim Example")},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"Result: a run would fail with exit status 5:", node::kPasswordRefused,
        "  40-51   password             door 40-51            set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      WriteFile(dir.path(name), bytes);
    }
    node::RunResult looked;
    ASSERT_NO_FATAL_FAILURE(DryRunAsARealRun(dir.node(), looked));

    const std::string report = Report(looked.Out);
    ExpectReport(report, c.facts, c.absent);
    const auto door = c.files.find("PCBOARD.SYS");
    if (door != c.files.end()) {
      const std::string password = PasswordOf(door->second);
      if (!password.empty()) {
        EXPECT_EQ(looked.Out.find(password), std::string::npos) << report;
      }
    }
  }
}

#ifndef VELTA_E2E_WINDOWS
// Owners, modes, links and special files are Unix notions: what the host
// refuses or replaces, the dry run foresees by the same rules, without
// waiting on a FIFO and without replacing or emptying anything.
TEST(DryRunE2E, ForeseesRefusalsAndReplacements) {
  VELTA_E2E_REQUIRE_NOBODY();
  const auto inputs = [](const std::string& dir) {
    PutExampleInputs(dir);
    ChangeMode(dir + "/PCBOARD.SYS", 0666);
  };
  const auto shell = [](const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  // The inputs and a VELTA.BAT holding the previous caller, of the owner
  // and the mode given.
  const auto withBatch = [&](const char* owner, mode_t mode) {
    return [&, owner, mode](const std::string& dir) {
      inputs(dir);
      WriteFile(dir + "/VELTA.BAT", node::kOldBatch, mode);
      shell("chown " + std::string(owner) + " '" + dir + "/VELTA.BAT'");
    };
  };
  struct Case {
    const char* name;
    bool asNobody;
    mode_t dirMode;
    std::function<void(const std::string&)> make;
    const char* fact;
    bool immutable = false;  // a file of the node is made immutable
  };
  const bool flags =
      std::system(
          "f=$(mktemp /tmp/velta-flags.XXXXXX) && chattr +i \"$f\" "
          "2>/dev/null; r=$?; chattr -i \"$f\" 2>/dev/null; "
          "rm -f \"$f\"; exit $r") == 0;
  const Case cases[] = {
      // An unprivileged user's own VELTA.BAT that may be written but not
      // read is emptied in place: same file, mode 0200 kept.
      {"an unprivileged user's VELTA.BAT of mode 0200", true, 0777,
       withBatch("65534", 0200),
       "found as VELTA.BAT (its size cannot be read): rewritten"},
      // An unprivileged user's door file that may be written but not read:
      // the open for writing is had, its read fails.
      {"an unprivileged user's door file of mode 0200", true, 0777,
       [&](const std::string& dir) {
         inputs(dir);
         shell("chown 65534 '" + dir + "/PCBOARD.SYS'");
         ChangeMode(dir + "/PCBOARD.SYS", 0200);
       },
       "PCBOARD.SYS: Bad file descriptor"},
      // Another account's VELTA.BAT with a second name in a sticky
      // directory: the replacement's removal is refused.
      {"a VELTA.BAT with a second name whose removal is refused", true, 01777,
       [&](const std::string& dir) {
         withBatch("4242", 0666)(dir);
         shell("ln '" + dir + "/VELTA.BAT' '" + dir + "/other'");
       },
       "a file with a second name could not be replaced: Operation not "
       "permitted"},
      {"a read-only door file", true, 0777,
       [&](const std::string& dir) {
         inputs(dir);
         ChangeMode(dir + "/PCBOARD.SYS", 0444);
       },
       "PCBOARD.SYS: Permission denied"},
      {"a node directory that takes no new file", true, 0555, inputs,
       "VELTA.BAT    not found"},
      {"a directory at VELTA.BAT", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         MakeDir(dir + "/VELTA.BAT");
       },
       "Error 75"},
      {"a FIFO at the door file", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         std::filesystem::remove(dir + "/PCBOARD.SYS");
         shell("mkfifo '" + dir + "/PCBOARD.SYS'");
       },
       "a FIFO, not a regular file"},
      {"another account's VELTA.BAT", true, 0777, withBatch("4242", 0666),
       "another account's entry or one with a second name: would be "
       "replaced by a new file\n"},
      {"another account's VELTA.BAT in a sticky directory", true, 01777,
       withBatch("4242", 0666), "could not be replaced"},
      // A real run puts a new file in place of a VELTA.BAT it cannot
      // empty, and goes on; one with a second name is replaced too, and
      // the other name keeps its bytes.
      {"a read-only VELTA.BAT holding the previous caller", true, 0777,
       withBatch("65534", 0444),
       "which cannot be emptied: would be replaced by a new file\n"},
      {"a read-only VELTA.BAT in a directory that takes no new file", true,
       0555, withBatch("65534", 0444),
       "VELTA.BAT could be neither emptied nor removed: Permission denied"},
      {"a VELTA.BAT with a second name", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         WriteFile(dir + "/VELTA.BAT", node::kOldBatch);
         shell("ln '" + dir + "/VELTA.BAT' '" + dir + "/other'");
       },
       "another account's entry or one with a second name: would be "
       "replaced by a new file\n"},
      {"case variants of VELTA.BAT", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         WriteFile(dir + "/velta.BAT", node::kOldBatch);
         WriteFile(dir + "/vELTA.BAT", node::kOldBatch);
       },
       "VELTA.BAT    not found: would be created\n"},
      {"another account's link at VELTA.SET", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         shell("mv '" + dir + "/VELTA.SET' '" + dir + "/settings'");
         shell("ln -s settings '" + dir + "/VELTA.SET' && chown -h 65534 '" +
               dir + "/VELTA.SET'");
       },
       "not following a symbolic link owned by user 65534"},
      // An immutable VELTA.BAT can be neither emptied nor removed, where
      // the file system has the flag.
      {"an immutable VELTA.BAT", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         WriteFile(dir + "/VELTA.BAT", node::kOldBatch);
         shell("chattr +i '" + dir + "/VELTA.BAT'");
       },
       "VELTA.BAT could be neither emptied nor removed: Operation not "
       "permitted",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.immutable && !flags) continue;  // no file flags on /tmp
    node::RunResult runs[2];
    std::map<std::string, Seen> entries[2];
    std::map<std::string, Seen> realAfter;
    for (int dry = 0; dry < 2; ++dry) {
      test::TempDir dir("/tmp");
      ChangeMode(dir.root(), 0755);
      c.make(dir.node());
      ChangeMode(dir.node(), c.dirMode);
      std::vector<int> held;
      entries[dry] = Entries(dir.node(), dry == 0 ? &held : nullptr);
      const auto before = Snapshot(dir.node(), !c.asNobody);
      RunOptions options;
      if (c.asNobody) options.Prefix = kNobody;
      if (dry == 1) options.Args = {"--dry-run"};
      options.TimeoutSeconds = 20;
      runs[dry] = RunVelta(dir.node(), options);
      if (!runs[dry].TimedOut) {
        if (dry == 1) {
          EXPECT_EQ(Snapshot(dir.node(), !c.asNobody), before)
              << "the node changed";
        } else {
          realAfter = Entries(dir.node());
        }
      }
      // Undone before a timeout ends the test, so that nothing is left.
      for (const int fd : held) close(fd);
      if (c.immutable) shell("chattr -i '" + dir.node() + "/VELTA.BAT'");
      ChangeMode(dir.node(), 0755);
      ASSERT_FALSE(runs[dry].TimedOut);
    }
    ExpectSameOutcome(runs[1], runs[0], c.name);
    const std::string report = Report(runs[1].Out) + runs[1].Err;
    EXPECT_TRUE(Shows(report, c.fact)) << report;
    // The report foresees each file's fate, size and mode as the real run
    // left them.
    ExpectForeseenFates(Report(runs[1].Out), entries[1], entries[0], realAfter,
                        c.name);
  }
}
#endif

// The report of the example node, byte for byte: a change of its layout
// shows in review as a change of this file.
TEST(DryRunE2E, ExampleNodeReport) {
  test::TempDir dir;
  const std::string example = std::string(VELTA_SOURCE_DIR) + "/examples/node";
  CopyOf(example, dir.node());
  RunOptions dry;
  dry.Args = {"--dry-run"};
  const node::RunResult looked = RunVelta(dir.node(), dry);
  ASSERT_TRUE(looked.Exited);
  EXPECT_EQ(looked.ExitCode, 0);
  EXPECT_EQ(looked.Err, "");
  const std::string golden = ReadFile(std::string(VELTA_SOURCE_DIR) +
                                      "/tests/e2e/golden/dry_run_example.txt");
  EXPECT_TRUE(SameBytes(Report(looked.Out), golden));
#ifdef VELTA_E2E_WINDOWS
  EXPECT_EQ(looked.Out.find('\n'), looked.Out.find("\r\n") + 1)
      << "velta.exe ends its lines with CR LF";
#endif
}

#ifndef VELTA_E2E_WINDOWS
// On a terminal the report is the same text: no screen clear, no key wait.
TEST(DryRunE2E, SameReportOnATerminal) {
  test::TempDir dir;
  CopyOf(std::string(VELTA_SOURCE_DIR) + "/examples/node", dir.node());
  RunOptions dry;
  dry.Args = {"--dry-run"};
  dry.Stdout = StdoutTo::Terminal;
  const node::RunResult looked = RunVelta(dir.node(), dry);
  ASSERT_TRUE(looked.Exited);
  EXPECT_EQ(looked.ExitCode, 0);
  EXPECT_FALSE(looked.KeyTyped);
  const std::string golden = ReadFile(std::string(VELTA_SOURCE_DIR) +
                                      "/tests/e2e/golden/dry_run_example.txt");
  EXPECT_TRUE(SameBytes(Report(looked.Out), golden));
}
#endif

// --- the door record, field by field --------------------------------------------

// A door record as a board writes it, each field at its published offset
// (from 0): flags of "-1" and " 0", text padded with blanks, numbers of 16
// bits with the low byte first.
std::string BoardRecord(const std::string& first, const std::string& password,
                        const std::string& full) {
  std::string record(node::kDoorRecordLength, ' ');
  const auto put = [&record](std::size_t at, const std::string& bytes) {
    record.replace(at, bytes.size(), bytes);
  };
  const auto word = [&record](std::size_t at, unsigned value) {
    record[at] = static_cast<char>(value & 0xFF);
    record[at + 1] = static_cast<char>(value >> 8);
  };
  put(0, "-1 0 0 0");     // display, printer, page bell, caller alarm
  put(9, "-1YA");         // error-corrected, graphics mode, node chat status
  put(13, "3840014400");  // port and connect speeds
  word(23, 42);           // user record number
  put(25, first);
  put(40, password);
  word(52, 1215);          // logon minute: 20:15
  word(54, 0x10000 - 12);  // time used today, a negative number of minutes
  put(56, "20:15");
  word(61, 60);  // time allowed
  word(63, 2048);
  record[65] = '\0';                                     // conference 0
  put(66, std::string("\0\x01\0\0\0\0\x01\0\0\0", 10));  // joined, scanned
  word(76, 0);
  word(78, 0);
  put(84, full);
  word(109, 48);          // minutes left
  record[111] = 3;        // node number
  put(112, "04:30 0 0");  // event time, event active, event slide
  put(121, std::string(4, '\0'));
  put(125, "1  N");  // COM port, pack flag, reserved, ANSI flag
  return record;
}

// Its extension: the last event's date and minute, three flags of "0", the
// conference word's low byte, and no high conferences.
const std::string kCleanExtension = std::string(
                                        "01-02-27\x0e\x01"
                                        "000",
                                        13) +
                                    std::string(17, '\0');

const std::string kPassword = "moonbeam7";

// A text drop file whose password line falls in the full name's field.
std::string DropFileWithPassword(const std::string& end) {
  std::string text;
  for (const char* line :
       {"COM1:", "38400", "8", "1", "19200", "Y", "Y", "Y", "Y",
        "DANA QUILLFEATHER", "SOMEWHERE", "555 555-1234", "555 555-1234",
        kPassword.c_str(), "110", "25"}) {
    text += std::string(line) + end;
  }
  return text;
}

// The report's lines: at most 79 columns, so that an 80-column Windows
// console, which starts a new line after the last column, shows no empty
// line after one; the result line last.
void ExpectConsoleShape(const std::string& report) {
  std::size_t start = 0;
  std::string last;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    EXPECT_LE(line.size(), 79u) << line;
    if (!line.empty() && line[0] != ' ') last = line;
    start = end + 1;
  }
  EXPECT_EQ(last.rfind("Result: ", 0), 0u) << last;
}

// One row per check of the door record: the warning is there and names the
// field, no statement is false (no offset that the file at hand does not
// have), and neither the password nor its length is shown.
TEST(DryRunE2E, DoorRecordChecks) {
  const std::string clean = BoardRecord("DANA", kPassword, "DANA QUILLFEATHER");
  const auto with = [&clean](std::size_t at, const std::string& bytes) {
    std::string record = clean;
    record.replace(at, bytes.size(), bytes);
    return record;
  };
  const auto withPassword = [&](const std::string& password) {
    return with(
        node::kPasswordAt,
        password + std::string(node::kPasswordWidth - password.size(), ' '));
  };
  // A board that writes 5 bytes too few before offset 79: the full name
  // and all after it stand 5 bytes early.
  std::string shifted = clean.substr(0, 79) + clean.substr(84);
  shifted.resize(node::kDoorRecordLength, ' ');
  const std::string settings = node::SettingsFile(node::kExampleSettings);
  std::vector<std::string> caret = node::kExampleSettings;
  caret[7] = "C:\\DOOR\\RUN\n\rDOOR";
  struct Case {
    std::string name;
    std::string door;
    std::vector<std::string> facts;
    std::vector<std::string> absent = {};
    std::string settings = "";
    std::string password = kPassword;  // what must never show
    std::string extension = kCleanExtension;
  };
  std::vector<Case> cases = {
      {"a clean record",
       clean,
       {"Warnings: none.",
        "  40-51   password             door 40-51            set"}},
      {"a 128-byte record",
       clean.substr(0, 128),
       {"PCBOARD.SYS size: 128 bytes, not 129",
        "(its ANSI flag from VELTA.DAT 0)",
        "  142       1      PCBOARD.SYS byte 66 (in place of VELTA.DAT byte "
        "14)"},
       {"143       1      PCBOARD.SYS byte 66"}},
      {"a 68-byte record",
       clean.substr(0, 68),
       {"PCBOARD.SYS size: 68 bytes, not 129",
        "  82        1      PCBOARD.SYS byte 66",
        "  142-143 conference word      -                     missing"},
       {"QUILLFEATHER", "143       1"}},
      // Fields that take their bytes from two sources: each source stays
      // apart from the value.
      {"a 46-byte record",
       clean.substr(0, 46),
       {"PCBOARD.SYS size: 46 bytes, not 129",
        "  40-51   password             door 40-45, VELTA.DAT 0-5 set",
        "  56-60   logon time           VELTA.DAT 10-13, VELTA.DAT 15 "},
       {},
       "",
       kPassword.substr(0, 6)},
      {"a 10-byte VELTA.DAT",
       clean,
       {"  139       1      PCBOARD.SYS byte 66 (VELTA.DAT has no byte 14)"},
       {"in place of VELTA.DAT byte 14"},
       "",
       kPassword,
       kCleanExtension.substr(0, 10)},
      {"a sysop's record",
       BoardRecord("JOHN", kPassword, "SYSOP"),
       {"full name (84-108): \"SYSOP\" does not start with the first name "
        "\"JOHN\" and a blank: velta cuts the last name empty"}},
      {"a first name unlike the full name",
       BoardRecord("BOB", kPassword, "Robert Smith"),
       {"full name (84-108): \"Robert Smith\" does not start with the first "
        "name \"BOB\"",
        "velta cuts the last name \"rt Smith\""}},
      {"a record shifted by 5 bytes",
       shifted,
       {"full name (84-108): holds binary bytes with text after them, which "
        "is no padding: the fields look shifted"},
       {"padded with NUL"}},
      {"node byte 255", with(111, "\xff"), {"node number (111): 255"}},
      {"conference byte 255", with(65, "\xff"), {"conference (65): 255"}},
      {"times in seconds",
       with(61, std::string("\x10\x0e", 2)),
       {"time allowed (61-62): 3600 minutes, more than a day's 1440"}},
      {"minutes left in seconds",
       with(109, std::string("\x10\x0e", 2)),
       {"minutes left (109-110): 3600 minutes"}},
      {"a conference word unlike the conference",
       with(66, "\x05"),
       {"conference word (142-143): 1280 (from VELTA.DAT 13, door 66), but "
        "the door's conference at 65 is 0"}},
      {"a text drop file (CR LF)",
       DropFileWithPassword("\r\n"),
       {"PCBOARD.SYS (0-128): not the binary door record", "not decoded",
        "its door bytes are masked"},
       {"SOMEWHERE", "full name"}},
      {"a text drop file (LF alone)",
       DropFileWithPassword("\n"),
       {"PCBOARD.SYS (0-128): not the binary door record", "not decoded"},
       {"SOMEWHERE", "full name"}},
      // Its fields hold no line end, so the run writes VELTA.BAT, with
      // the password line's bytes as the last name.
      {"a text drop file that passes the caller check",
       "COM1:\r\n38400\r\n" + std::string(86, 'A') + kPassword +
           std::string(5, 'B') + "\r\n",
       {"PCBOARD.SYS (0-128): not the binary door record",
        "  7  (not shown: the names come from a door file that is not the "
        "binary record)"}},
      {"a LF and a CR in VELTA.SET line 8",
       clean,
       {"PWRD:********;TPA:60"},
       {},
       node::SettingsFile(caret)},
  };
  for (const std::size_t size : {144, 146, 148, 151}) {
    cases.push_back(
        {"a " + std::to_string(size) + "-byte record",
         clean + kCleanExtension.substr(0, size - node::kDoorRecordLength),
         {"PCBOARD.SYS size: " + std::to_string(size) +
              " bytes, not 129: only its first 129 bytes are kept",
          "  143       1      PCBOARD.SYS byte 66"}});
  }
  for (const std::string placeholder : {"X", "XXX", "xxx", "X X X", "SECRET",
                                        "secret", "PASSWORD", "Password"}) {
    cases.push_back({"the placeholder " + placeholder,
                     withPassword(placeholder),
                     {"password (40-51): looks like a placeholder",
                      "  40-51   password             door 40-51            "
                      "looks like a placeholder"},
                     {},
                     "",
                     ""});
  }
  cases.push_back(
      {"the placeholder XXX and NUL bytes",
       with(node::kPasswordAt, std::string("XXX\0\0\0\0\0\0\0\0\0", 12)),
       {"password (40-51): looks like a placeholder"},
       {},
       "",
       ""});
  cases.push_back(
      {"a password of blanks",
       withPassword(""),
       {"password (40-51): looks like a placeholder",
        "  40-51   password             door 40-51            empty"},
       {},
       "",
       ""});
  cases.push_back({"a password of NUL bytes",
                   with(node::kPasswordAt, std::string(12, '\0')),
                   {"password (40-51): looks like a placeholder"},
                   {},
                   "",
                   ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), c.door);
    WriteFile(dir.path("VELTA.DAT"), c.extension);
    WriteFile(dir.path("VELTA.SET"),
              c.settings.empty() ? settings : c.settings);
    node::RunResult looked;
    ASSERT_NO_FATAL_FAILURE(DryRunAsARealRun(dir.node(), looked));

    const std::string report = Report(looked.Out);
    ExpectReport(report, c.facts, c.absent);
    if (!c.password.empty()) {
      EXPECT_EQ((looked.Out + looked.Err).find(c.password), std::string::npos)
          << report;
      for (const char* unit : {" character", " byte"}) {
        EXPECT_FALSE(
            Shows(report, " " + std::to_string(c.password.size()) + unit))
            << report;
      }
    }
    ExpectConsoleShape(report);
  }
}

// VELTA.SET as the next program's shell reads VELTA.BAT: each trap is
// warned where that shell falls into it (cmd.exe: every row; DOSBox's
// shell: those it reads the same way). The Windows end-to-end tables run
// the same VELTA.BAT under cmd.exe.
TEST(DryRunE2E, SettingsTrapsAreWarned) {
  for (const SettingsTrap& trap : SettingsTraps()) {
    SCOPED_TRACE(trap.name);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"), trap.settings);
    RunOptions dry;
    dry.Args = {"--dry-run"};
    const node::RunResult looked = RunVelta(dir.node(), dry);
    ASSERT_TRUE(looked.Exited);
    EXPECT_EQ(looked.ExitCode, 0) << looked.Err;
    const std::string report = Report(looked.Out);
#ifdef VELTA_E2E_WINDOWS
    const bool warned = true;
#else
    const bool warned = !trap.windowsOnly;
#endif
    EXPECT_EQ(Shows(report, trap.warning), warned) << report;
    EXPECT_EQ(looked.Out.find(node::kExamplePassword), std::string::npos);
    ExpectConsoleShape(report);
  }
}

// A program line whose command tail (what follows the program's name)
// passes the 126 characters a DOS program receives is warned of, on both
// hosts; one of 126 is not. The caller line's tail is " /USERSYS;KIM;
// Example;PWRD:Secret;TPA:" (38 characters) and settings line 7.
TEST(DryRunE2E, CommandTailLimit) {
  struct Case {
    const char* name;
    std::size_t line7;
    bool warned;
  };
  const Case cases[] = {
      {"a tail of 126 characters", 88, false},
      {"a tail of 127 characters", 89, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    WriteFile(dir.path("PCBOARD.SYS"), node::ExampleDoor());
    WriteFile(dir.path("VELTA.DAT"), node::kExtension);
    WriteFile(dir.path("VELTA.SET"), node::SettingsFile(node::SettingsWithEntry(
                                         7, std::string(c.line7, '6'))));
    RunOptions dry;
    dry.Args = {"--dry-run"};
    const node::RunResult looked = RunVelta(dir.node(), dry);
    ASSERT_TRUE(looked.Exited);
    EXPECT_EQ(looked.ExitCode, 0);
    const std::string report = Report(looked.Out);
    EXPECT_EQ(Shows(report,
                    "VELTA.BAT line 7 (its command tail): longer than the 126 "
                    "characters a DOS program receives"),
              c.warned)
        << report;
    EXPECT_EQ(Shows(report, "the door gets the tail cut to 126"), c.warned);
    EXPECT_FALSE(Shows(report, "VELTA.BAT line 9 (its command tail)"));
  }
}

// --- arguments ----------------------------------------------------------------------

// Where --dry-run is among the arguments there is a dry run or a usage
// error, and a mistyped option is refused with Syntax error's code: never a
// real run. Plain words are ignored, as a node script's node number.
TEST(DryRunE2E, MistypedSwitchesNeverDoARealRun) {
  enum class Does { Run, DryRun, Help, Version, Refuse };
  struct Case {
    std::vector<std::string> args;
    Does does;
  };
#ifdef VELTA_E2E_WINDOWS
  const Does windowsSpelling = Does::DryRun;
  const Does windowsHelp = Does::Help;
  const Does otherCase = Does::DryRun;
#else
  const Does windowsSpelling = Does::Refuse;
  const Does windowsHelp = Does::Refuse;
  const Does otherCase = Does::Refuse;
#endif
  const Case cases[] = {
      {{}, Does::Run},
      {{"3"}, Does::Run},
      {{"?"}, Does::Run},
      {{"NODE=9", "", "C:\\OTHER", "x y z"}, Does::Run},
      {{"--dry-run"}, Does::DryRun},
      {{"--dry-run", "x"}, Does::DryRun},
      {{"3", "--dry-run"}, Does::DryRun},
      {{"--help", "x"}, Does::Help},
      {{"x", "/?"}, Does::Help},
      {{"--version", "3"}, Does::Version},
      {{"/dry-run"}, windowsSpelling},
      {{"/DRY-RUN"}, windowsSpelling},
      {{"/Help"}, windowsHelp},
      {{"--DRY-RUN"}, otherCase},
      {{"--dryrun"}, Does::Refuse},
      {{"-n"}, Does::Refuse},
      {{"-"}, Does::Refuse},
      {{"--dry-run", "--help"}, Does::Refuse},
      {{"--version", "--help"}, Does::Refuse},
      {{"-v", "PCBOARD.SYS", "/?"}, Does::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::TempDir dir;
    PutExampleInputs(dir.node());
    const auto before = Snapshot(dir.node());
    RunOptions options;
    options.Args = c.args;
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_TRUE(run.Exited);
    if (c.does == Does::Run) {
      EXPECT_EQ(run.ExitCode, 0);
      EXPECT_EQ(run.Out, node::kFourLines);
      EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kExampleBatch);
      continue;
    }
    EXPECT_EQ(Snapshot(dir.node()), before) << "the node changed";
    const std::string out = Report(run.Out);
    switch (c.does) {
      case Does::DryRun:
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(out.rfind("velta --dry-run: ", 0), 0u) << out;
        break;
      case Does::Help:
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(out.rfind("Usage: velta ", 0), 0u) << out;
        break;
      case Does::Version:
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(out.rfind("velta ", 0), 0u) << out;
        break;
      default:
        EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::SyntaxError));
        EXPECT_EQ(out, "");
        EXPECT_NE(run.Err.find("; usage: velta [--help | --version | "
                               "--dry-run]\n"),
                  std::string::npos)
            << run.Err;
        break;
    }
  }
}

// --- the report's own write ----------------------------------------------------

#ifndef VELTA_E2E_WINDOWS
// A report that cannot be written (a full device, a closed standard
// output) is a failure: status 1 and the write error on standard error,
// after the run's own diagnostic line when it failed.
TEST(DryRunE2E, AReportThatCannotBeWrittenExitsOne) {
  struct Case {
    const char* redirection;
    bool settings;  // VELTA.SET there: else the run fails with 53
    const char* err;
  };
  const Case cases[] = {
      {">/dev/full", true, "velta: write error: No space left on device\n"},
      {">&-", true, "velta: write error: Bad file descriptor\n"},
      {">/dev/full", false, "velta: write error: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    test::TempDir dir;
    PutExampleInputs(dir.node());
    if (!c.settings) std::filesystem::remove(dir.path("VELTA.SET"));
    const auto before = Snapshot(dir.node());
    RunOptions options;
    options.Prefix = {"sh", "-c",
                      std::string(R"(exec "$0" "$@" )") + c.redirection};
    options.Args = {"--dry-run"};
    const node::RunResult run = RunVelta(dir.node(), options);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Snapshot(dir.node()), before) << "the node changed";
    const std::string tail = c.err;
    ASSERT_GE(run.Err.size(), tail.size()) << run.Err;
    EXPECT_EQ(run.Err.substr(run.Err.size() - tail.size()), tail) << run.Err;
    if (!c.settings) {
      EXPECT_EQ(run.Err.rfind("velta: Error 53 (File not found)", 0), 0u)
          << run.Err;
    }
  }
}
#endif

}  // namespace
}  // namespace velta::e2e
