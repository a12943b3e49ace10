// Fault sweep: whole runs on the simulated DOS in which the Nth counted call
// fails (once, or from then on), for every N until a run no longer reaches
// the fault. Whatever fails, the console holds only progress lines, at most
// one error line and at most one fatal report, the exit status is the code
// the console showed first (0 for none) and standard error holds one line
// exactly when it is not 0, and every file is either untouched or as far as
// its new content got, but for an existing VELTA.BAT, which a failed run
// empties (unless a fault fails the emptying as well, which the diagnostic
// line then tells). The legal states come from the model in
// tests/support/node.h, which the fuzz targets share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/process.h"
#include "support/harness.h"
#include "support/node.h"

namespace velta {
namespace {

using sim::Fault;
using sim::FaultInject;
using sim::Sim;

struct Kind {
  const char* name;
  Fault fault;
  uint8_t critical;  // for Hardware
};
const Kind kKinds[] = {
    {"Refuse", Fault::Refuse, 0},
    {"Sharing", Fault::Sharing, 0},
    {"Lock", Fault::Lock, 0},
    {"ShortWrite", Fault::ShortWrite, 0},
    {"Hardware read fault", Fault::Hardware, kCritReadFault},
    {"Hardware not ready", Fault::Hardware, kCritNotReady},
    {"Hardware write protect", Fault::Hardware, kCritWriteProtect},
    {"Hardware write fault", Fault::Hardware, kCritWriteFault},
    {"Hardware unknown medium", Fault::Hardware, kCritUnknownMedium},
    {"NoHandles", Fault::NoHandles, 0},
};

struct NodeCase {
  const char* name;
  std::vector<std::string> settings;
  std::optional<std::string> batch;  // VELTA.BAT before the run
};
const NodeCase kNodes[] = {
    {"old VELTA.BAT", node::kExampleSettings, node::kOldBatch},
    {"no VELTA.BAT", node::kExampleSettings, std::nullopt},
    // 300-byte settings lines: VELTA.BAT takes several 512-byte write-outs.
    {"long settings, long old VELTA.BAT", node::LongSettings(),
     node::kLongOldBatch},
    {"long settings, no VELTA.BAT", node::LongSettings(), std::nullopt},
};

node::Node Before(const NodeCase& nodeCase) {
  return node::Node{node::ExampleDoor(), node::kExtension,
                    node::SettingsFile(nodeCase.settings), nodeCase.batch};
}

void Put(const std::string& name, const std::optional<std::string>& bytes) {
  if (bytes) test::PutFile(name, *bytes);
}

std::optional<std::string> Taken(const std::string& name) {
  if (!test::Exists(name)) return std::nullopt;
  return test::File(name);
}

node::RunResult RunWithFault(const node::Node& before,
                             const FaultInject& fault) {
  test::FreshProcess();
  Put("PCBOARD.SYS", before.Door);
  Put("VELTA.DAT", before.Dat);
  Put("VELTA.SET", before.Settings);
  Put("VELTA.BAT", before.Batch);
  Sim().Inject = fault;
  node::RunResult result;
  result.ExitCode = test::RunProgram();
  result.Exited = true;
  result.Out = Sim().StdoutBytes;
  result.Err = Sim().StderrBytes;
  result.After = node::Node{Taken("PCBOARD.SYS"), Taken("VELTA.DAT"),
                            Taken("VELTA.SET"), Taken("VELTA.BAT")};
  result.Fired = Sim().Inject.Fired;
  return result;
}

constexpr int kMaxCalls = 500;  // far more counted calls than any run makes

TEST(FaultSweepTest, EveryFailingCallLeavesALegalNode) {
  const int kFailCounts[] = {1, -1};  // once; from the Nth call on
  for (const Kind& kind : kKinds) {
    for (const NodeCase& nodeCase : kNodes) {
      const node::Node before = Before(nodeCase);
      const node::Outcome clean = node::CleanRun(before);
      for (const int nFail : kFailCounts) {
        int n = 1;
        for (; n <= kMaxCalls; ++n) {
          const std::string where =
              std::string(kind.name) + ", N " + std::to_string(n) + ", nFail " +
              std::to_string(nFail) + ", " + nodeCase.name;
          FaultInject fault{n, kind.fault, nFail};
          fault.Critical = kind.critical;
          const node::RunResult run = RunWithFault(before, fault);
          EXPECT_EQ(node::CheckConsole(run.Out), "") << where;
          EXPECT_EQ(run.ExitCode, node::StatusOf(run.Out)) << where;
          EXPECT_EQ(node::CheckDiagnostic(run.ExitCode, run.Err), "") << where;
          // A fault may fail the emptying as well; the line then says so.
          const bool notEmptied =
              run.Err.find("could be neither emptied nor removed") !=
              std::string::npos;
          EXPECT_FALSE(notEmptied && run.Fired == 0) << where;
          const node::Ending ending = run.ExitCode == 0 ? node::Ending::Clean
                                      : notEmptied
                                          ? node::Ending::FailedMaybeNot
                                          : node::Ending::Failed;
          EXPECT_EQ(node::CheckFiles(before, run.After, ending), "") << where;
          EXPECT_EQ(Sim().BlocksInUse, 0) << where << ": a channel record left";
          if (run.Fired == 0) {
            // The fault lay past the last call: the run went through.
            EXPECT_EQ(run.Out, clean.Console) << where;
            EXPECT_EQ(run.After.Door, clean.After.Door) << where;
            EXPECT_EQ(run.After.Dat, clean.After.Dat) << where;
            EXPECT_EQ(run.After.Batch, clean.After.Batch) << where;
            break;
          }
        }
        EXPECT_GT(n, 1) << kind.name << ": no call of the run can fail";
        EXPECT_LE(n, kMaxCalls) << kind.name << ": the sweep never ended";
      }
    }
  }
}

// The model the sweep judges by, on the example node, against bytes written
// out by hand.
TEST(FaultSweepTest, ModelOfTheExampleNode) {
  const node::Node before = Before(kNodes[0]);
  const node::Outcome clean = node::CleanRun(before);
  EXPECT_EQ(clean.After.Batch, node::kExampleBatch);
  EXPECT_EQ(clean.After.Door,
            *before.Door + "ABCDEFGHIJKLMN" + "J" + "PQRSTUVWXYZ0123");
  const std::string fatalReport =
      node::FatalReportLine("Disk full", "1180:0020");
  EXPECT_EQ(node::CheckConsole(node::kProgress[0] + node::kProgress[1] +
                               node::ErrorLine(ErrorCode::PathFileAccessError) +
                               fatalReport),
            "");
  EXPECT_NE(node::CheckConsole(node::kProgress[1]), "") << "out of order";
  EXPECT_EQ(node::StatusOf(node::kProgress[0] +
                           node::ErrorLine(ErrorCode::PathFileAccessError) +
                           fatalReport),
            NumberOf(ErrorCode::PathFileAccessError));
  EXPECT_EQ(node::StatusOf(fatalReport), NumberOf(ErrorCode::DiskFull));
  // After a failure an existing batch file must be empty, and a missing
  // one must not be created for it.
  node::Node after = before;
  after.Door = clean.After.Door;
  EXPECT_NE(node::CheckFiles(before, after, node::Ending::Failed), "");
  after.Batch = "";
  EXPECT_EQ(node::CheckFiles(before, after, node::Ending::Failed), "");
  node::Node noBatch = Before(kNodes[1]);
  noBatch.Settings = std::nullopt;
  node::Node created = noBatch;
  created.Batch = "";
  EXPECT_NE(node::CheckFiles(noBatch, created, node::Ending::Failed), "");
  EXPECT_NE(node::CheckConsole(node::ErrorLine(ErrorCode::BadFileNameOrNumber)),
            "")
      << "internal code";
}

}  // namespace
}  // namespace velta
