// Runs at the same moment in one node directory: each run holds the lock of
// the directory for its whole length, so the files end as one clean run
// leaves them, however many runs started together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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

}  // namespace
}  // namespace velta::e2e
