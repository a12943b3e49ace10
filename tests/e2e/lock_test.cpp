// Runs at the same moment in one node directory: each run holds the lock of
// the directory for its whole length, so the files end as one clean run
// leaves them, however many runs started together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

// Copies the example node into dir and adds an old batch file longer than
// the new one (node::kLongOldBatch).
void PutExampleNode(const std::string& dir) {
  const std::string source = std::string(VELTA_SOURCE_DIR) + "/examples/node/";
  for (const char* name : {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET"}) {
    WriteFile(dir + "/" + name, ReadFile(source + name));
  }
  WriteFile(dir + "/VELTA.BAT", node::kLongOldBatch);
}

struct Child {
  pid_t Pid = -1;
  std::string OutPath;
};

// Starts count runs of velta in dir, held at a gate until all are forked,
// then let go at once. Standard input and error are the null device.
std::vector<Child> StartTogether(const std::string& dir, int count,
                                 const std::string& outDir) {
  int gate[2] = {-1, -1};
  EXPECT_EQ(pipe(gate), 0);
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    Child child;
    child.OutPath = outDir + "/out" + std::to_string(i);
    child.Pid = fork();
    if (child.Pid == 0) {
      close(gate[1]);
      char byte = 0;
      while (read(gate[0], &byte, 1) > 0) {
      }
      setsid();
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_RDWR);
      const int out =
          open(child.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || out < 0) _exit(126);
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
#ifdef VELTA_RUNNER
      execl(VELTA_RUNNER, VELTA_RUNNER, VELTA_BINARY,
            static_cast<char*>(nullptr));
#else
      execl(VELTA_BINARY, VELTA_BINARY, static_cast<char*>(nullptr));
#endif
      _exit(127);
    }
    EXPECT_GT(child.Pid, 0);
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);  // the gate opens: every child reads its end of file
  return children;
}

TEST(RunLockE2E, RunsStartedTogetherEndAsOneCleanRun) {
  test::TempDir clean;
  PutExampleNode(clean.node());
  const node::RunResult first = RunVelta(clean.node());
  ASSERT_EQ(first.Out, node::kFourLines) << first.Err;
  const std::string door = ReadFile(clean.path("PCBOARD.SYS"));
  const std::string batch = ReadFile(clean.path("VELTA.BAT"));

  constexpr int kRounds = 28;
  for (int round = 0; round < kRounds; ++round) {
    const int count = 2 + round % 7;  // 2 to 8 runs at once
    SCOPED_TRACE("round " + std::to_string(round) + ", " +
                 std::to_string(count) + " runs");
    test::TempDir dir;
    PutExampleNode(dir.node());
    for (const Child& child : StartTogether(dir.node(), count, dir.root())) {
      int status = 0;
      ASSERT_EQ(waitpid(child.Pid, &status, 0), child.Pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(ReadFile(child.OutPath), node::kFourLines);
    }
    EXPECT_TRUE(SameBytes(ReadFile(dir.path("PCBOARD.SYS")), door));
    EXPECT_TRUE(SameBytes(ReadFile(dir.path("VELTA.BAT")), batch));
    EXPECT_EQ(ListDir(dir.node()),
              (std::vector<std::string>{"PCBOARD.SYS", "VELTA.BAT", "VELTA.DAT",
                                        "VELTA.SET"}))
        << "the lock leaves no file of its own";
  }
}

#ifndef VELTA_E2E_WINDOWS
// A signal that ends a process, sent while velta waits for the node's lock
// (held here, by this test), ends velta by that signal: the lock was never
// had, so no file of the node changed, and the holder keeps its lock.
TEST(RunLockE2E, AnEndingSignalDuringTheWaitEndsTheRunWithNothingChanged) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}};
  for (const Case& c : cases) {
    test::TempDir dir;
    PutExampleNode(dir.node());
    const int holder =
        open(dir.node().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0) << c.name;
    const auto before = Snapshot(dir.node());
    const std::string err = dir.root() + "/err";
    WriteFile(err, "");
    const pid_t child = fork();
    ASSERT_GE(child, 0) << c.name;
    if (child == 0) {
      // The signals as a shell leaves them for a program it starts.
      for (const int number : {SIGINT, SIGHUP, SIGTERM}) {
        std::signal(number, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setsid();
      if (chdir(dir.node().c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_RDWR);
      const int errFd = open(err.c_str(), O_WRONLY);
      if (null < 0 || errFd < 0) _exit(126);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errFd, 2);
      execl(VELTA_BINARY, VELTA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until velta says that it waits (after a second), for 20 s at most.
    for (int i = 0; i < 2000 && ReadFile(err).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFile(err), node::kLockNotice) << c.name;
    kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << c.name;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << c.name << ": status " << status;
    EXPECT_EQ(Snapshot(dir.node()), before) << c.name << ": no file changed";
    const int other =
        open(dir.node().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0)
        << c.name << ": the holder keeps its lock";
    close(other);
    close(holder);
  }
}
#endif

}  // namespace
}  // namespace velta::e2e
