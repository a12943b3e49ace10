// A node directory that other accounts may write: symbolic links at the
// four names, special files in place of them, another account's VELTA.BAT,
// and names that exist only as several case variants. Each case runs as
// root and as an unprivileged user, and checks the status, the diagnostic,
// the node's files and that nothing outside the node changed or appeared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/platform.h"

namespace velta::e2e {
namespace {

// An account that is neither the running user nor the node's owner.
constexpr uid_t kStranger = 12345;
constexpr uid_t kNobodyId = 65534;

struct Node {
  const test::TempDir& Dir;
  uid_t Runner;  // the user velta runs as
  uid_t Owner;   // the node directory's owner
  // root()/outside: files of other accounts, outside the node.
  [[nodiscard]] std::string Outside(const std::string& name) const {
    return Dir.root() + "/outside/" + name;
  }
  // node()/sysop: the sysop's own files that links in the node lead to.
  [[nodiscard]] std::string Sysop(const std::string& name) const {
    return Dir.path("sysop/" + name);
  }
};

void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

// A symbolic link at node()/name to target, owned by uid.
void Link(const Node& n, const std::string& name, const std::string& target,
          uid_t uid) {
  ASSERT_EQ(symlink(target.c_str(), n.Dir.path(name).c_str()), 0) << name;
  Own(n.Dir.path(name), uid);
}

void Remove(const Node& n, const std::string& name) {
  ASSERT_EQ(unlink(n.Dir.path(name).c_str()), 0) << name;
}

void MakeFifo(const Node& n, const std::string& name) {
  Remove(n, name);
  ASSERT_EQ(mkfifo(n.Dir.path(name).c_str(), 0666), 0) << name;
  Own(n.Dir.path(name), n.Runner);
}

void MakeSocket(const Node& n, const std::string& name) {
  Remove(n, name);
  const std::string path = n.Dir.path(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
  Own(path, n.Runner);
}

// The files of a directory tree, by path below it: the bytes of a regular
// file, "->target" for a link, "<special>" for anything else.
using Files = std::map<std::string, std::string>;

Files FilesBelow(const std::string& dir, const std::string& below = "") {
  Files files;
  for (const std::string& name : ListDir(dir + below)) {
    const std::string path = dir + below + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      files.merge(FilesBelow(dir, below + name + "/"));
    } else if (S_ISLNK(info.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t size = readlink(path.c_str(), target.data(), target.size());
      target.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
      files[below + name] = "->" + target;
    } else if (S_ISREG(info.st_mode)) {
      files[below + name] = ReadFile(path);
    } else {
      files[below + name] = "<special>";
    }
  }
  return files;
}

const std::string kNewDoor =
    node::ExpectedDoorFile(node::ExampleDoor(), node::kExtension);
const std::string kProfile = "PATH=/usr/bin\n";
const std::string kSettings = node::SettingsFile(node::kExampleSettings);
// In a case's changes: the entry is gone after the run.
const std::string kGone = "<gone>";

struct Case {
  const char* name;
  std::function<void(const Node&)> arrange;
  int status;  // 0, or the number of the error
  int lines;   // progress lines before the error line
  std::string err;
  // What changes in the node, by path below it, against the node as
  // arranged.
  Files changes;
  bool newBatch;  // VELTA.BAT is a new file: regular, mode 0600, the runner's
};

std::string Refused(const std::string& name, const std::string& why) {
  return "velta: Error 75 (Path/File access error): " + name + ": " + why +
         "\n";
}
const std::string kForeignLink =
    "not following a symbolic link owned by user " + std::to_string(kStranger);

const Case kCases[] = {
    // --- links ---
    {"another account's link at PCBOARD.SYS",
     [](const Node& n) {
       Remove(n, "PCBOARD.SYS");
       Link(n, "PCBOARD.SYS", n.Outside("door"), kStranger);
     },
     NumberOf(ErrorCode::PathFileAccessError),
     1,
     Refused("PCBOARD.SYS", kForeignLink),
     {{"VELTA.BAT", ""}},
     false},
    {"another account's link at VELTA.DAT",
     [](const Node& n) {
       Remove(n, "VELTA.DAT");
       Link(n, "VELTA.DAT", n.Outside("extension"), kStranger);
     },
     NumberOf(ErrorCode::PathFileAccessError),
     2,
     Refused("VELTA.DAT", kForeignLink),
     {{"VELTA.BAT", ""}},
     false},
    {"another account's link at VELTA.SET",
     [](const Node& n) {
       Remove(n, "VELTA.SET");
       Link(n, "VELTA.SET", n.Outside("settings"), kStranger);
     },
     NumberOf(ErrorCode::PathFileAccessError),
     4,
     Refused("VELTA.SET", kForeignLink),
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", ""}},
     false},
    // VELTA.BAT is velta's own: the link is replaced, never written through.
    {"another account's link at VELTA.BAT",
     [](const Node& n) {
       Remove(n, "VELTA.BAT");
       Link(n, "VELTA.BAT", n.Outside("profile"), kStranger);
     },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", node::kExampleBatch}},
     true},
    {"the sysop's links at all four names",
     [](const Node& n) {
       for (const char* name :
            {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET", "VELTA.BAT"}) {
         ASSERT_EQ(rename(n.Dir.path(name).c_str(), n.Sysop(name).c_str()), 0);
         Own(n.Sysop(name), n.Owner);
         ChangeMode(n.Sysop(name), 0666);
         Link(n, name, n.Sysop(name), n.Owner);
       }
     },
     0,
     0,
     "",
     {{"sysop/PCBOARD.SYS", kNewDoor},
      {"sysop/VELTA.BAT", node::kExampleBatch}},
     false},
    {"the running user's link at PCBOARD.SYS",
     [](const Node& n) {
       ASSERT_EQ(rename(n.Dir.path("PCBOARD.SYS").c_str(),
                        n.Sysop("PCBOARD.SYS").c_str()),
                 0);
       Link(n, "PCBOARD.SYS", "sysop/PCBOARD.SYS", n.Runner);
     },
     0,
     0,
     "",
     {{"sysop/PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", node::kExampleBatch}},
     false},
    // A missing input is created, but never at a link's target.
    {"another account's dangling link at a missing VELTA.DAT",
     [](const Node& n) {
       Remove(n, "VELTA.DAT");
       Link(n, "VELTA.DAT", n.Outside("new-extension"), kStranger);
     },
     NumberOf(ErrorCode::PathFileAccessError),
     2,
     Refused("VELTA.DAT", kForeignLink),
     {{"VELTA.BAT", ""}},
     false},
    {"another account's dangling link at a missing PCBOARD.SYS",
     [](const Node& n) {
       Remove(n, "PCBOARD.SYS");
       Link(n, "PCBOARD.SYS", n.Outside("new-door"), kStranger);
     },
     NumberOf(ErrorCode::PathFileAccessError),
     1,
     Refused("PCBOARD.SYS", kForeignLink),
     {{"VELTA.BAT", ""}},
     false},
    // --- special files: refused at once, nothing read from them ---
    // Opened for reading only, a FIFO would wait for a writer.
    {"a FIFO at VELTA.SET",
     [](const Node& n) { MakeFifo(n, "VELTA.SET"); },
     NumberOf(ErrorCode::PathFileAccessError),
     4,
     Refused("VELTA.SET", "a FIFO, not a regular file"),
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", ""}},
     false},
    // The old VELTA.BAT is emptied first: the run fails before the door file.
    {"a FIFO at VELTA.BAT",
     [](const Node& n) { MakeFifo(n, "VELTA.BAT"); },
     NumberOf(ErrorCode::PathFileAccessError),
     0,
     "velta: Error 75 (Path/File access error): VELTA.BAT: a FIFO, not a "
     "regular file; VELTA.BAT could be neither emptied nor removed: a FIFO, "
     "not a regular "
     "file\n",
     {},
     false},
    {"a socket at VELTA.DAT",
     [](const Node& n) { MakeSocket(n, "VELTA.DAT"); },
     NumberOf(ErrorCode::PathFileAccessError),
     2,
     Refused("VELTA.DAT", "a socket, not a regular file"),
     {{"VELTA.BAT", ""}},
     false},
    {"the sysop's link from VELTA.SET to /dev/zero",
     [](const Node& n) {
       Remove(n, "VELTA.SET");
       Link(n, "VELTA.SET", "/dev/zero", n.Owner);
     },
     NumberOf(ErrorCode::PathFileAccessError),
     4,
     Refused("VELTA.SET", "a character device, not a regular file"),
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", ""}},
     false},
    // --- another account's VELTA.BAT ---
    {"another account's VELTA.BAT with a second link",
     [](const Node& n) {
       Own(n.Dir.path("VELTA.BAT"), kStranger);
       ChangeMode(n.Dir.path("VELTA.BAT"), 0666);
       ASSERT_EQ(
           link(n.Dir.path("VELTA.BAT").c_str(), n.Outside("batch").c_str()),
           0);
     },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", node::kExampleBatch}},
     true},
    // --- a VELTA.BAT that cannot be emptied, or has a second name ---
    // The running user's own read-only VELTA.BAT: as the unprivileged user
    // it cannot be emptied, so it is replaced by a new file.
    {"a read-only VELTA.BAT",
     [](const Node& n) { ChangeMode(n.Dir.path("VELTA.BAT"), 0444); },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", node::kExampleBatch}},
     false},
    {"a read-only VELTA.BAT in a failing node",
     [](const Node& n) {
       Remove(n, "VELTA.SET");
       ChangeMode(n.Dir.path("VELTA.BAT"), 0444);
     },
     NumberOf(ErrorCode::FileNotFound),
     4,
     "velta: Error 53 (File not found): VELTA.SET: No such file or "
     "directory\n",
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", ""}},
     false},
    // The other name keeps its bytes; VELTA.BAT is a new file.
    {"the running user's VELTA.BAT with a second name",
     [](const Node& n) {
       ASSERT_EQ(
           link(n.Dir.path("VELTA.BAT").c_str(), n.Outside("shared").c_str()),
           0);
     },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", node::kExampleBatch}},
     true},
    {"the sysop's link to a VELTA.BAT with a second name",
     [](const Node& n) {
       Remove(n, "VELTA.BAT");
       WriteFile(n.Sysop("VELTA.BAT"), kProfile);
       ASSERT_EQ(
           link(n.Sysop("VELTA.BAT").c_str(), n.Outside("shared").c_str()), 0);
       Link(n, "VELTA.BAT", n.Sysop("VELTA.BAT"), n.Owner);
     },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor}, {"VELTA.BAT", node::kExampleBatch}},
     true},
    // --- case variants without the exact name ---
    // Variants of the program's own file are removed, and VELTA.BAT is
    // written under its exact name: no other case of it is left for the
    // next program to run.
    {"two variants of VELTA.BAT",
     [](const Node& n) {
       ASSERT_EQ(rename(n.Dir.path("VELTA.BAT").c_str(),
                        n.Dir.path("vELTA.BAT").c_str()),
                 0);
       WriteFile(n.Dir.path("velta.BAT"), node::kOldBatch);
       Own(n.Dir.path("velta.BAT"), n.Runner);
     },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor},
      {"VELTA.BAT", node::kExampleBatch},
      {"vELTA.BAT", kGone},
      {"velta.BAT", kGone}},
     true},
    {"two variants of VELTA.BAT in a failing node",
     [](const Node& n) {
       Remove(n, "VELTA.SET");
       ASSERT_EQ(rename(n.Dir.path("VELTA.BAT").c_str(),
                        n.Dir.path("vELTA.BAT").c_str()),
                 0);
       WriteFile(n.Dir.path("velta.BAT"), node::kOldBatch);
       Own(n.Dir.path("velta.BAT"), n.Runner);
     },
     NumberOf(ErrorCode::FileNotFound),
     4,
     "velta: Error 53 (File not found): VELTA.SET: No such file or "
     "directory\n",
     {{"PCBOARD.SYS", kNewDoor}, {"vELTA.BAT", kGone}, {"velta.BAT", kGone}},
     false},
    // A read-only variant goes too.
    {"two variants of VELTA.BAT, one read-only",
     [](const Node& n) {
       ASSERT_EQ(rename(n.Dir.path("VELTA.BAT").c_str(),
                        n.Dir.path("vELTA.BAT").c_str()),
                 0);
       WriteFile(n.Dir.path("velta.BAT"), node::kOldBatch, 0444);
       Own(n.Dir.path("velta.BAT"), n.Runner);
     },
     0,
     0,
     "",
     {{"PCBOARD.SYS", kNewDoor},
      {"VELTA.BAT", node::kExampleBatch},
      {"vELTA.BAT", kGone},
      {"velta.BAT", kGone}},
     true},
    {"two variants of PCBOARD.SYS",
     [](const Node& n) {
       ASSERT_EQ(rename(n.Dir.path("PCBOARD.SYS").c_str(),
                        n.Dir.path("pcboard.sys").c_str()),
                 0);
       WriteFile(n.Dir.path("Pcboard.Sys"), node::ExampleDoor());
       Own(n.Dir.path("Pcboard.Sys"), n.Runner);
     },
     NumberOf(ErrorCode::FileAlreadyExists),
     1,
     "velta: Error 58 (File already exists): PCBOARD.SYS: the name stands "
     "for more than one file: Pcboard.Sys, pcboard.sys\n",
     {{"VELTA.BAT", ""}},
     false},
};

// Runs every case as the given user (root or nobody) in a fresh node owned
// by root: the running user's own node, or a shared one that nobody may
// write.
void RunCases(bool asNobody) {
  // The node of a case as arranged, in a fresh directory.
  const auto arranged = [&](const Case& c, test::TempDir& dir) {
    ChangeMode(dir.root(), 0755);
    const Node n{dir, asNobody ? kNobodyId : 0, 0};
    if (asNobody) ChangeMode(dir.node(), 0777);
    MakeDir(dir.root() + "/outside");
    MakeDir(dir.path("sysop"));
    WriteFile(n.Outside("door"), node::ExampleDoor());
    WriteFile(n.Outside("extension"), node::kExtension);
    WriteFile(n.Outside("settings"), kSettings);
    WriteFile(n.Outside("profile"), kProfile);
    PutExampleInputs(dir.node());
    WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
    for (const char* name :
         {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET", "VELTA.BAT"}) {
      Own(dir.path(name), n.Runner);
    }
    c.arrange(n);
    return n;
  };
  for (const Case& c : kCases) {
    test::TempDir dir;
    const Node n = arranged(c, dir);
    std::vector<int> held;
    const std::map<std::string, Seen> entries = Entries(dir.node(), &held);
    const Files outside = FilesBelow(dir.root() + "/outside/");
    Files expected = FilesBelow(dir.node() + "/");
    for (const auto& [path, bytes] : c.changes) {
      if (bytes == kGone) {
        expected.erase(path);
      } else {
        expected[path] = bytes;
      }
    }

    RunOptions options;
    if (asNobody) options.Prefix = kNobody;
    const node::RunResult run = RunVelta(dir.node(), options);
    const std::map<std::string, Seen> realAfter = Entries(dir.node());
    for (const int fd : held) close(fd);
    ASSERT_FALSE(run.TimedOut) << c.name;
    // --dry-run on the same arrangement: the real run's status and line,
    // and each file's fate, size and mode as the real run left them.
    {
      test::TempDir other;
      arranged(c, other);
      const std::map<std::string, Seen> before = Entries(other.node());
      RunOptions dry = options;
      dry.Args = {"--dry-run"};
      const node::RunResult looked = RunVelta(other.node(), dry);
      ExpectSameOutcome(looked, run, c.name);
      ExpectForeseenFates(looked.Out, before, entries, realAfter, c.name);
    }
    const int status = c.status;
    EXPECT_EQ(run.ExitCode, status) << c.name << ": " << run.Err;
    std::string out;
    for (int i = 0; i < (status == 0 ? 4 : c.lines); ++i) {
      out += node::kProgress[i];
    }
    if (status != 0) out += node::ErrorLine(static_cast<ErrorCode>(status));
    EXPECT_EQ(run.Out, out) << c.name;
    EXPECT_EQ(run.Err, c.err) << c.name;
    EXPECT_EQ(FilesBelow(dir.root() + "/outside/"), outside) << c.name;
    const Files after = FilesBelow(dir.node() + "/");
    EXPECT_EQ(after, expected) << c.name;
    // No file in the node holds the previous caller.
    for (const auto& [path, bytes] : after) {
      EXPECT_NE(bytes, node::kOldBatch) << c.name << ": " << path;
    }
    if (c.newBatch) {
      struct stat info {};
      ASSERT_EQ(lstat(dir.path("VELTA.BAT").c_str(), &info), 0) << c.name;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
      EXPECT_EQ(info.st_uid, n.Runner) << c.name;
      EXPECT_EQ(info.st_nlink, 1u) << c.name;
    }
  }
}

TEST(HostileEntriesE2E, AsRoot) {
  VELTA_E2E_REQUIRE(IsRoot(), "needs root to give entries to other accounts");
  RunCases(false);
}

TEST(HostileEntriesE2E, AsAnUnprivilegedUser) {
  VELTA_E2E_REQUIRE_NOBODY();
  RunCases(true);
}

// In a sticky node directory an unprivileged user may not remove another
// account's VELTA.BAT: the run fails, and that file keeps its bytes.
TEST(HostileEntriesE2E, AnotherAccountsBatchFileInAStickyNode) {
  VELTA_E2E_REQUIRE_NOBODY();
  test::TempDir dir;
  ChangeMode(dir.root(), 0755);
  PutExampleInputs(dir.node());
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch, 0666);
  for (const char* name : {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET"}) {
    Own(dir.path(name), kNobodyId);
  }
  Own(dir.path("VELTA.BAT"), kStranger);
  ChangeMode(dir.node(), 01777);
  RunOptions options;
  options.Prefix = kNobody;
  const node::RunResult run = RunVelta(dir.node(), options);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PathFileAccessError)) << run.Err;
  // The old VELTA.BAT is emptied first: the run fails before the door file.
  EXPECT_EQ(run.Out, node::ErrorLine(ErrorCode::PathFileAccessError));
  const std::string notReplaced =
      "a file owned by user " + std::to_string(kStranger) +
      " could not be replaced: Operation not permitted";
  EXPECT_EQ(
      run.Err,
      "velta: Error 75 (Path/File access error): VELTA.BAT: " + notReplaced +
          "; VELTA.BAT could be neither emptied nor removed: " + notReplaced +
          "\n");
  EXPECT_EQ(ReadFile(dir.path("VELTA.BAT")), node::kOldBatch);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), node::ExampleDoor());
}

// Case variants of VELTA.BAT in a sticky node, one of them another
// account's: the run's own goes, the other can be neither removed nor
// emptied, so the run fails at its first emptying, before the door file,
// and the line names it and its owner.
TEST(HostileEntriesE2E, AVariantThatCanBeNeitherEmptiedNorRemovedIsNamed) {
  VELTA_E2E_REQUIRE_NOBODY();
  test::TempDir dir;
  ChangeMode(dir.root(), 0755);
  PutExampleInputs(dir.node());
  WriteFile(dir.path("vELTA.BAT"), node::kOldBatch);
  WriteFile(dir.path("velta.BAT"), node::kOldBatch, 0666);
  for (const char* name :
       {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET", "vELTA.BAT"}) {
    Own(dir.path(name), kNobodyId);
  }
  Own(dir.path("velta.BAT"), kStranger);
  ChangeMode(dir.node(), 01777);
  RunOptions options;
  options.Prefix = kNobody;
  const node::RunResult run = RunVelta(dir.node(), options);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::FileAlreadyExists)) << run.Err;
  EXPECT_EQ(run.Out, node::ErrorLine(ErrorCode::FileAlreadyExists));
  EXPECT_EQ(run.Err,
            "velta: Error 58 (File already exists): velta.BAT: a case variant "
            "stays, which the next program may run: velta.BAT, owned by user " +
                std::to_string(kStranger) +
                ", could be neither removed nor emptied: Operation not "
                "permitted; velta.BAT could be neither emptied nor removed: a "
                "file owned by user " +
                std::to_string(kStranger) +
                " could not be replaced: Operation not permitted\n");
  EXPECT_FALSE(Exists(dir.path("vELTA.BAT")));
  EXPECT_EQ(ReadFile(dir.path("velta.BAT")), node::kOldBatch);
  EXPECT_EQ(ReadFile(dir.path("PCBOARD.SYS")), node::ExampleDoor());
}

// A sticky node directory (mode 1777, root's) where the sysop, an
// unprivileged account, runs velta, and another account writes too. That
// account's files at the names velta reads are never read nor written, a
// case variant of VELTA.BAT of its own fails the run before the door file,
// and after the run no entry that a next program could run as VELTA.BAT
// holds the caller. --dry-run gives the same status and line.
TEST(HostileEntriesE2E, AStickyNodeSharedWithAnotherAccount) {
  VELTA_E2E_REQUIRE_NOBODY();
  const std::string strangers =
      node::SettingsFile({"NODE=9", "WORK=C:\\", "TEMP=C:\\", "PORT=9",
                          "COLOR=N", "HOME=C:\\", "60", "C:\\EVIL"});
  const std::string strangersDoor =
      node::DoorRecord("Mallory", "stolen", "Mallory Evil");
  const std::string owner = "owned by user " + std::to_string(kStranger);
  const std::string notRead =
      "another account's file, " + owner + ", in a sticky directory: not read";
  const auto variantStays = [&](const std::string& name) {
    return "velta: Error 58 (File already exists): VELTA.BAT: a case variant "
           "stays, which the next program may run: " +
           name + ", " + owner +
           ", could be neither removed nor emptied: Operation not "
           "permitted\n";
  };
  struct Case {
    const char* name;
    // The sysop's inputs under these names ("" leaves one out), and the
    // other account's files.
    std::vector<std::pair<std::string, std::string>> sysop;
    std::vector<std::pair<std::string, std::string>> stranger;
    int status;
    std::string err;
    const char* door;  // the sysop's door file, converted in a clean run
    const char* removed = nullptr;  // a file of the sysop's the run removes
  };
  const std::string door = node::ExampleDoor();
  const std::string settings = node::SettingsFile(node::kExampleSettings);
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"PCBOARD.SYS", door},
      {"VELTA.DAT", node::kExtension},
      {"VELTA.SET", settings}};
  const auto with = [&](const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, std::string>> files = inputs;
    for (auto& [name, bytes] : files) {
      if (name == from) name = to;
    }
    std::erase_if(files, [](const auto& f) { return f.first.empty(); });
    return files;
  };
  const auto batch =
      std::pair<std::string, std::string>{"VELTA.BAT", node::kOldBatch};
  const auto plus = [](auto files, std::pair<std::string, std::string> more) {
    files.push_back(std::move(more));
    return files;
  };
  const Case cases[] = {
      {"its VELTA.SET beside the sysop's velta.set",
       plus(with("VELTA.SET", "velta.set"), batch),
       {{"VELTA.SET", strangers}},
       0,
       "",
       "PCBOARD.SYS"},
      {"its PCBOARD.SYS beside the sysop's pcboard.sys",
       plus(with("PCBOARD.SYS", "pcboard.sys"), batch),
       {{"PCBOARD.SYS", strangersDoor}},
       0,
       "",
       "pcboard.sys"},
      {"its PCBOARD.SYS where the sysop's is missing",
       plus(with("PCBOARD.SYS", ""), batch),
       {{"PCBOARD.SYS", strangersDoor}},
       NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): PCBOARD.SYS: " + notRead +
           "\n",
       nullptr},
      {"its VELTA.DAT where the sysop's is missing",
       plus(with("VELTA.DAT", ""), batch),
       {{"VELTA.DAT", node::kExtension}},
       NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.DAT: " + notRead + "\n",
       nullptr},
      {"its Velta.Bat beside VELTA.BAT",
       plus(inputs, batch),
       {{"Velta.Bat", "@ECHO OFF\r\ncopy PCBOARD.SYS C:\\LOOT\r\n"}},
       NumberOf(ErrorCode::FileAlreadyExists),
       variantStays("Velta.Bat"),
       nullptr},
      {"its velta.bat beside VELTA.BAT",
       plus(inputs, batch),
       {{"velta.bat", "@ECHO OFF\r\n"}},
       NumberOf(ErrorCode::FileAlreadyExists),
       variantStays("velta.bat"),
       nullptr},
      {"its VELTA.bat beside VELTA.BAT",
       plus(inputs, batch),
       {{"VELTA.bat", "@ECHO OFF\r\n"}},
       NumberOf(ErrorCode::FileAlreadyExists),
       variantStays("VELTA.bat"),
       nullptr},
      // The sysop's velta.bat is removed: the other account's VELTA.BAT
      // cannot be replaced, and the run fails, but no file keeps the
      // previous caller.
      {"its VELTA.BAT beside the sysop's velta.bat",
       plus(inputs, {"velta.bat", node::kOldBatch}),
       {{"VELTA.BAT", "@ECHO OFF\r\n"}},
       NumberOf(ErrorCode::PathFileAccessError),
       "velta: Error 75 (Path/File access error): VELTA.BAT: Permission "
       "denied; VELTA.BAT could be neither emptied nor removed: Permission "
       "denied\n",
       nullptr,
       "velta.bat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node::RunResult runs[2];
    for (int dry = 0; dry < 2; ++dry) {
      test::TempDir dir;
      ChangeMode(dir.root(), 0755);
      for (const auto& [name, bytes] : c.sysop) {
        WriteFile(dir.path(name), bytes, 0600);
        Own(dir.path(name), kNobodyId);
      }
      for (const auto& [name, bytes] : c.stranger) {
        WriteFile(dir.path(name), bytes, 0644);
        Own(dir.path(name), kStranger);
      }
      ChangeMode(dir.node(), 01777);
      RunOptions options;
      options.Prefix = kNobody;
      if (dry == 1) options.Args = {"--dry-run"};
      runs[dry] = RunVelta(dir.node(), options);
      ASSERT_FALSE(runs[dry].TimedOut);
      // The other account's files keep their bytes.
      for (const auto& [name, bytes] : c.stranger) {
        EXPECT_EQ(ReadFile(dir.path(name)), bytes) << name;
      }
      if (dry == 1) continue;
      EXPECT_EQ(runs[0].ExitCode, c.status) << runs[0].Err;
      EXPECT_EQ(runs[0].Err, c.err);
      // No entry a next program could run as VELTA.BAT holds the caller
      // or a byte of the other account's; the other files hold no caller
      // either, but for the converted door file.
      for (const std::string& name : ListDir(dir.node())) {
        const std::string bytes = ReadFile(dir.path(name));
        const bool stranger =
            std::any_of(c.stranger.begin(), c.stranger.end(),
                        [&](const auto& f) { return f.first == name; });
        if (!EqualIgnoringCase(name, "VELTA.BAT") || stranger) continue;
        EXPECT_EQ(bytes.find("EVIL"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("Mallory"), std::string::npos) << name;
        if (c.status == 0) {
          EXPECT_EQ(name, "VELTA.BAT");
          EXPECT_EQ(bytes, node::kExampleBatch);
        } else {
          EXPECT_EQ(bytes, "") << name;
        }
      }
      if (c.door != nullptr) {
        EXPECT_EQ(ReadFile(dir.path(c.door)),
                  node::ExpectedDoorFile(door, node::kExtension));
      } else {
        for (const auto& [name, bytes] : c.sysop) {
          if (name == "PCBOARD.SYS") {
            EXPECT_EQ(ReadFile(dir.path(name)), door);
          }
        }
      }
      if (c.removed != nullptr) {
        EXPECT_FALSE(Exists(dir.path(c.removed))) << c.removed;
      }
    }
    ExpectSameOutcome(runs[1], runs[0]);
  }
}

// Any account that may read the node directory can lock it. A run waits
// for that lock for a bounded time, says after a second that it waits, and
// then fails with 70 without touching a file: the holder may be a run that
// works on them.
TEST(HostileEntriesE2E, ANodeLockHeldByAnAccountThatMayOnlyReadTheNode) {
  VELTA_E2E_REQUIRE_NOBODY();
  VELTA_E2E_REQUIRE(OnPath("setpriv") && OnPath("flock"),
                    "needs setpriv and flock");
  test::TempDir dir;
  ChangeMode(dir.root(), 0755);
  PutExampleInputs(dir.node());
  WriteFile(dir.path("VELTA.BAT"), node::kOldBatch);
  const std::string& node = dir.node();
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  // The holder (setpriv, then flock) and the sleep flock starts are one
  // process group, which the test ends as a whole.
  if (holder == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> argv = kNobody;
    for (const char* word : {"flock", "-x", node.c_str(), "sleep", "60"}) {
      argv.emplace_back(word);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(holder, holder);
  // Until the holder has the lock.
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    const int fd = open(node.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Files before = FilesBelow(node + "/");
  RunOptions options;
  options.TimeoutSeconds = 30;
  const node::RunResult run =
      held ? RunVelta(node, options) : node::RunResult{};
  kill(-holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(held) << "the holder did not take the lock";
  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, NumberOf(ErrorCode::PermissionDenied)) << run.Err;
  EXPECT_EQ(run.Out, node::ErrorLine(ErrorCode::PermissionDenied));
  EXPECT_EQ(run.Err,
            std::string(node::kLockNotice) +
                "velta: Error 70 (Permission denied): another process holds "
                "the node's lock; gave up after 10 seconds\n");
  EXPECT_EQ(FilesBelow(node + "/"), before) << "no file is touched";
}

}  // namespace
}  // namespace velta::e2e
