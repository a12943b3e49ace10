// Kill points: the built binary, ended at the entry of each of its system
// calls in turn (strace --inject), with SIGKILL and with the signals a BBS
// sends when the caller hangs up. Whatever the instant, PCBOARD.SYS holds
// its old bytes with a prefix of the new ones written over them, and
// VELTA.BAT never holds the previous caller once PCBOARD.SYS has changed. A
// polite signal never cuts the run in half: the node is as it was or as the
// whole run leaves it, and the process then ends by the signal; status 0
// comes only with the clean run's files.
#ifndef VELTA_E2E_WINDOWS

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"

namespace velta::e2e {
namespace {

const char* const kNames[4] = {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET",
                               "VELTA.BAT"};

struct NodeCase {
  const char* name;
  bool oldBatch;  // a previous caller's VELTA.BAT
  bool failing;   // seven settings lines: the run fails after the door file
};
const NodeCase kNodes[] = {
    {"old VELTA.BAT", true, false},
    {"fresh node", false, false},
    {"failing node", true, true},
};

node::Node Before(const NodeCase& c) {
  std::vector<std::string> settings = node::kExampleSettings;
  if (c.failing) settings.pop_back();
  node::Node before{node::ExampleDoor(), std::string(node::kExtension),
                    node::SettingsFile(settings), std::nullopt};
  if (c.oldBatch) before.Batch = node::kOldBatch;
  return before;
}

void PutNode(const test::TempDir& dir, const node::Node& n) {
  const std::optional<std::string> files[4] = {n.Door, n.Dat, n.Settings,
                                               n.Batch};
  for (const std::string& name : ListDir(dir.node())) {
    std::remove(dir.path(name).c_str());
  }
  for (int i = 0; i < 4; ++i) {
    if (files[i]) WriteFile(dir.path(kNames[i]), *files[i]);
  }
}

node::Node TakeNode(const test::TempDir& dir) {
  node::Node n;
  std::optional<std::string>* files[4] = {&n.Door, &n.Dat, &n.Settings,
                                          &n.Batch};
  for (int i = 0; i < 4; ++i) {
    if (Exists(dir.path(kNames[i]))) *files[i] = ReadFile(dir.path(kNames[i]));
  }
  return n;
}

bool IsNodeFile(const std::string& name) {
  for (const char* file : kNames) {
    if (name == file) return true;
  }
  return false;
}

bool Same(const node::Node& a, const node::Node& b) {
  return a.Door == b.Door && a.Dat == b.Dat && a.Settings == b.Settings &&
         a.Batch == b.Batch;
}

// The system calls of a trace (strace -f -o), each with how often it was
// made, in the order of their first use.
std::vector<std::pair<std::string, int>> CallsOf(const std::string& path) {
  std::vector<std::pair<std::string, int>> calls;
  std::ifstream trace(path);
  std::string line;
  while (std::getline(trace, line)) {
    std::size_t at = 0;
    while (at < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[at])) != 0 ||
            line[at] == ' ')) {
      ++at;
    }
    std::size_t end = at;
    while (end < line.size() &&
           (std::islower(static_cast<unsigned char>(line[end])) != 0 ||
            std::isdigit(static_cast<unsigned char>(line[end])) != 0 ||
            line[end] == '_')) {
      ++end;
    }
    if (end == at || end >= line.size() || line[end] != '(') continue;
    const std::string name = line.substr(at, end - at);
    bool known = false;
    for (auto& [seen, count] : calls) {
      if (seen == name) {
        ++count;
        known = true;
      }
    }
    if (!known) calls.emplace_back(name, 1);
  }
  return calls;
}

std::vector<std::string> Strace(const std::string& output,
                                const std::string& inject = "") {
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", output};
  if (!inject.empty()) prefix.push_back("--inject=" + inject);
  return prefix;
}

struct SignalCase {
  const char* name;
  int number;
};
const SignalCase kSignals[] = {
    {"SIGKILL", SIGKILL},
    {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},
    {"SIGINT", SIGINT},
};

TEST(KillPointsE2E, EveryCallEveryEndingSignal) {
#ifdef VELTA_E2E_SANITIZED
  GTEST_SKIP() << "the sanitizers' start-up multiplies the calls; the plain "
                  "build runs the sweep";
#endif
#ifdef VELTA_E2E_EMULATED
  GTEST_SKIP() << "under qemu-user strace sees the emulator's system calls, "
                  "not velta's; the native build runs the sweep";
#endif
  VELTA_E2E_REQUIRE(OnPath("strace"), "needs strace");
  test::TempDir dir;
  const std::string trace = dir.root() + "/trace";
  for (const NodeCase& c : kNodes) {
    const node::Node before = Before(c);
    const node::Outcome model = node::CleanRun(before);
    const int modelStatus = node::StatusOf(model.Console);
    PutNode(dir, before);
    RunOptions traced;
    traced.Prefix = Strace(trace);
    const node::RunResult clean = RunVelta(dir.node(), traced);
    // Where strace cannot trace (no ptrace in the container) the run fails.
    VELTA_E2E_REQUIRE(clean.Exited && clean.Out == model.Console,
                      "strace cannot run velta here: " + clean.Err);
    ASSERT_TRUE(Same(TakeNode(dir), model.After)) << c.name;
    const auto calls = CallsOf(trace);
    ASSERT_GT(calls.size(), 10u) << c.name;
    for (const auto& [call, count] : calls) {
      // The exec that starts the binary is strace's own: it injects nothing
      // there, and velta's first call comes after it.
      if (call == "execve") continue;
      for (int n = 1; n <= count; ++n) {
        for (const SignalCase& s : kSignals) {
          PutNode(dir, before);
          RunOptions options;
          options.Prefix =
              Strace("/dev/null", call + ":signal=" + std::to_string(s.number) +
                                      ":when=" + std::to_string(n));
          const node::RunResult run = RunVelta(dir.node(), options);
          const node::Node after = TakeNode(dir);
          const std::string where = std::string(c.name) + ", " + s.name +
                                    " at " + call + " #" + std::to_string(n);
          ASSERT_FALSE(run.TimedOut) << where;
          EXPECT_EQ(node::CheckFiles(before, after), "") << where;
          for (const std::string& name : ListDir(dir.node())) {
            EXPECT_TRUE(IsNodeFile(name)) << where << ": " << name;
          }
          // The signal ends the process, whenever it came; only the last
          // call of all, the exit itself, may see the run end first.
          if (call != "exit_group") {
            EXPECT_FALSE(run.Exited) << where << ": status " << run.ExitCode;
            EXPECT_EQ(run.Signal, s.number) << where;
          }
          if (run.Exited) {
            EXPECT_EQ(run.ExitCode, modelStatus) << where;
            EXPECT_TRUE(Same(after, model.After)) << where;
          }
          if (s.number != SIGKILL) {
            EXPECT_TRUE(Same(after, before) || Same(after, model.After))
                << where << ": the run was cut in half; PCBOARD.SYS "
                << node::Show(after.Door) << ", VELTA.BAT "
                << node::Show(after.Batch);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velta::e2e

#endif  // VELTA_E2E_WINDOWS
