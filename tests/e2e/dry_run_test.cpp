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

// Each entry of a directory: its bytes and its times.
struct Entry {
  std::string bytes;
  long long modified;
  long long changed;
  long long accessed;
  bool operator==(const Entry&) const = default;
};

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A file's bytes, read without changing its access time (the tests' own
// files: O_NOATIME needs their owner).
std::string ReadQuietly(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  std::string bytes;
  if (fd < 0) return ReadFile(path);
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

// The node's entries; with access times unless `accessTimes` is false (a
// run as another user than the files' owner may not leave them alone).
std::map<std::string, Entry> Snapshot(
    const std::string& dir, [[maybe_unused]] bool accessTimes = true) {
  std::map<std::string, Entry> entries;
  for (const std::string& name : ListDir(dir)) {
    struct stat info {};
    lstat((dir + "/" + name).c_str(), &info);
    entries[name] = Entry{
        S_ISREG(info.st_mode) ? ReadQuietly(dir + "/" + name) : std::string(),
        Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim),
#ifdef VELTA_E2E_WINDOWS
        // Wine's reads of a file are its own.
        0
#else
        accessTimes ? Nanoseconds(info.st_atim) : 0
#endif
    };
  }
  struct stat info {};
  lstat(dir.c_str(), &info);
  entries["."] =
      Entry{"", Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim), 0};
  return entries;
}

// The report as the tables read it: LF line ends on both hosts.
std::string Report(std::string out) {
  for (std::size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos;) {
    out.erase(at, 1);
  }
  return out;
}

std::string CopyOf(const std::string& from, const std::string& to) {
  for (const std::string& name : ListDir(from)) {
    WriteFile(to + "/" + name, ReadFile(from + "/" + name));
  }
  return to;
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
    std::vector<std::string> facts;  // lines or pieces the report holds
    std::string absent = "";         // a piece it must not show
  };
  const Case cases[] = {
      {"clean",
       {{"PCBOARD.SYS", ExampleDoor()},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"Result: a run would succeed (exit status 0).",
        "PCBOARD.SYS, 129 bytes: read, then rewritten as 159 bytes",
        "  VELTA.BAT    not found: would be created, 182 bytes",
        "\"Kim            \"  gives  KIM",
        "  7  C:\\DOOR\\RUNDOOR /USERSYS;KIM;Example;PWRD:******;TPA:60",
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
        "PCBOARD.SYS is missing", "VELTA.DAT is missing"}},
      {"NUL-padded names",
       {{"PCBOARD.SYS", nulDoor},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {R"("Kim\x00\x00\x00)",
        "the first name field (offsets 25-39) is padded with NUL bytes",
        "the password field (offsets 40-51) is padded with NUL bytes",
        "the full name field (offsets 84-108) is padded with NUL bytes"}},
      {"a 128-byte door file",
       {{"PCBOARD.SYS", ExampleDoor().substr(0, 128)},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"found as PCBOARD.SYS, 128 bytes: read, then rewritten as 158 bytes",
        "PCBOARD.SYS is 128 bytes, one short of the 129-byte door record",
        "  128-141   14     VELTA.DAT bytes 0-13"}},
      {"a text drop file",
       {{"PCBOARD.SYS", TextDropFile()},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"Result: a run would fail with exit status 5:",
        "not the binary door record",
        "holds 0x0D, which VELTA.BAT cannot carry",
        "the door bytes of a text drop file are masked"},
       // A line of the drop file within its first 129 bytes.
       "SOMEWHERE"},
      {"a refused byte in the password",
       {{"PCBOARD.SYS", node::DoorRecord("Kim", "Se%ret", "Kim Example")},
        {"VELTA.DAT", node::kExtension},
        {"VELTA.SET", settings}},
       {"Result: a run would fail with exit status 5:",
        "the caller's password holds '%', which VELTA.BAT cannot carry",
        "  password    40-51    \"******      \"  gives  6 characters, "
        "masked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      WriteFile(dir.path(name), bytes);
    }
    const auto before = Snapshot(dir.node());
    RunOptions dry;
    dry.Args = {"--dry-run"};
    const node::RunResult looked = RunVelta(dir.node(), dry);
    ASSERT_FALSE(looked.TimedOut);
    ASSERT_TRUE(looked.Exited);
    EXPECT_EQ(Snapshot(dir.node()), before) << "the node changed";

    test::TempDir copy;
    const node::RunResult real = RunVelta(CopyOf(dir.node(), copy.node()));
    EXPECT_EQ(looked.ExitCode, real.ExitCode);
    EXPECT_EQ(looked.Err, real.Err);

    const std::string report = Report(looked.Out);
    for (const std::string& fact : c.facts) {
      EXPECT_NE(report.find(fact), std::string::npos)
          << "missing: " << fact << "\nin:\n"
          << report;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(report.find(c.absent), std::string::npos) << report;
    }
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
  VELTA_E2E_REQUIRE(IsRoot(), "needs root to switch to uid 65534");
  VELTA_E2E_REQUIRE(OnPath("setpriv"), "needs setpriv");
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
       withBatch("65534", 0200), "rewritten as 182 bytes"},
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
       "replaced by a new file of 182 bytes"},
      {"another account's VELTA.BAT in a sticky directory", true, 01777,
       withBatch("4242", 0666), "could not be replaced"},
      // A real run puts a new file in place of a VELTA.BAT it cannot
      // empty, and goes on; one with a second name is replaced too, and
      // the other name keeps its bytes.
      {"a read-only VELTA.BAT holding the previous caller", true, 0777,
       withBatch("65534", 0444),
       "which cannot be emptied: would be replaced by a new file of 182 "
       "bytes"},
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
       "replaced by a new file of 182 bytes"},
      {"case variants of VELTA.BAT", false, 0755,
       [&](const std::string& dir) {
         inputs(dir);
         WriteFile(dir + "/velta.BAT", node::kOldBatch);
         WriteFile(dir + "/vELTA.BAT", node::kOldBatch);
       },
       "VELTA.BAT    not found: would be created, 182 bytes"},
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
      ASSERT_FALSE(runs[dry].TimedOut);
      if (dry == 1) {
        EXPECT_EQ(Snapshot(dir.node(), !c.asNobody), before)
            << "the node changed";
      } else {
        realAfter = Entries(dir.node());
      }
      for (const int fd : held) close(fd);
      if (c.immutable) shell("chattr -i '" + dir.node() + "/VELTA.BAT'");
      ChangeMode(dir.node(), 0755);
    }
    EXPECT_EQ(runs[1].ExitCode, runs[0].ExitCode) << runs[1].Err;
    EXPECT_EQ(runs[1].Err, runs[0].Err);
    const std::string report = Report(runs[1].Out) + runs[1].Err;
    EXPECT_NE(report.find(c.fact), std::string::npos) << report;
    // The report foresees each file's fate, size and mode as the real run
    // left them.
    for (const char* name :
         {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET", "VELTA.BAT"}) {
      EXPECT_EQ(ForeseenFate(Report(runs[1].Out), entries[1], name),
                RealFate(entries[0], realAfter, name))
          << name << "\n"
          << report;
    }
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

}  // namespace
}  // namespace velta::e2e
