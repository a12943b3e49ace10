// Fuzz target: a whole run on the simulated DOS, with the node's four files
// and a fault schedule taken from the input. Whatever the input, the console
// is legal, the exit status is the code it showed first (0 for none),
// standard error holds one diagnostic line exactly after a failure, and
// every file is untouched or as far as its new content (computed by
// support/node.h from the inputs) got, but for VELTA.BAT, which a failed run
// empties; a run that no fault reached and whose disk had room ends
// exactly as the model says.
//
// Input layout:
//   byte 0   fault kind (None, Refuse, Sharing, Lock, ShortWrite, Hardware,
//            NoHandles), modulo 7
//   byte 1   N, the counted call that fails first; 0 with a fault kind:
//            every N in turn, until the fault lies past the last call
//   byte 2   how many calls fail from there (1, 2, 3 or all), by a table
//   byte 3   critical error number for Hardware, by a table
//   byte 4   free disk space in units of 4 bytes (0: plenty)
//   byte 5   bit i set: file i exists (PCBOARD.SYS, VELTA.DAT, VELTA.SET,
//            VELTA.BAT)
//   6..13    four little-endian lengths, each taken modulo 4097
//   then     the four contents one after the other, as far as the input goes
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/process.h"
#include "support/harness.h"
#include "support/node.h"
#include "text/text.h"
#include "velta/run.h"

namespace {

using namespace velta;
using sim::Fault;
using sim::Sim;

constexpr std::size_t kHeader = 14;
constexpr std::size_t kMaxFile = 4096;
constexpr uint32_t kPlentyOfDisk = 1u << 30;
constexpr int kMaxSweep = 400;  // far more counted calls than a run makes
const char* const kNames[4] = {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET",
                               "VELTA.BAT"};
constexpr Fault kKinds[] = {Fault::None,     Fault::Refuse,     Fault::Sharing,
                            Fault::Lock,     Fault::ShortWrite, Fault::Hardware,
                            Fault::NoHandles};
constexpr int kFailCounts[] = {1, 1, 2, 3, -1, -1, 1, 5};
constexpr uint8_t kCriticals[] = {
    kCritWriteProtect,  kCritBadUnit,    kCritNotReady,   4,
    kCritUnknownMedium, kCritOutOfPaper, kCritWriteFault, kCritReadFault};

[[noreturn]] void Fail(const std::string& what, const std::string& console) {
  std::fprintf(stderr, "fuzz_run: %s\nconsole: ", what.c_str());
  for (const char c : console) {
    if (c == '\r')
      std::fputs("\\r", stderr);
    else if (c == '\n')
      std::fputs("\\n\n", stderr);
    else
      std::fputc(c, stderr);
  }
  std::fputc('\n', stderr);
  std::abort();
}

std::optional<std::string> Taken(const char* name) {
  if (!test::Exists(name)) return std::nullopt;
  return test::File(name);
}

template <class NodeT>
auto& FileOf(NodeT& node, int i) {
  switch (i) {
    case 0:
      return node.Door;
    case 1:
      return node.Dat;
    case 2:
      return node.Settings;
    default:
      return node.Batch;
  }
}

// One whole run of the node under the fault schedule, checked; the number
// of failures the schedule produced.
int CheckedRun(const node::Node& before, const sim::FaultInject& fault,
               uint32_t diskFree) {
  test::FreshProcess();
  for (int i = 0; i < 4; ++i) {
    if (const auto& file = FileOf(before, i)) test::PutFile(kNames[i], *file);
  }
  Sim().DiskFree = diskFree;
  Sim().Inject = fault;
  const int status = test::RunProgram();
  const std::string console = Sim().StdoutBytes;
  const std::string where = " (fault " +
                            std::to_string(static_cast<int>(fault.Kind)) +
                            ", N " + std::to_string(fault.Count) + ", nFail " +
                            std::to_string(fault.Fails) + ")";
  node::Node after;
  for (int i = 0; i < 4; ++i) FileOf(after, i) = Taken(kNames[i]);

  std::string wrong = node::CheckConsole(console);
  if (!wrong.empty()) Fail(wrong + where, console);
  if (status != node::StatusOf(console)) {
    Fail("exit status " + std::to_string(status) + where, console);
  }
  wrong = node::CheckDiagnostic(status, Sim().StderrBytes);
  if (!wrong.empty()) Fail(wrong + where, console);
  // Only an injected fault may fail the emptying, and the line says so.
  const bool notEmptied =
      Sim().StderrBytes.find("could be neither emptied nor removed") !=
      std::string::npos;
  if (notEmptied && Sim().Inject.Fired == 0) {
    Fail("the emptying failed with no fault" + where, console);
  }
  const node::Ending ending = status == 0  ? node::Ending::Clean
                              : notEmptied ? node::Ending::FailedMaybeNot
                                           : node::Ending::Failed;
  wrong = node::CheckFiles(before, after, ending);
  if (!wrong.empty()) Fail(wrong + where, console);
  if (Sim().BlocksInUse != 0)
    Fail("a channel record was not freed" + where, console);
  ClearProgramVariables();
  if (Strings.Used != 0) {
    Fail(
        "string memory not given back: " + std::to_string(Strings.Used) + where,
        console);
  }
  const int fired = Sim().Inject.Fired;
  if (fired == 0 && diskFree == kPlentyOfDisk) {
    const node::Outcome clean = node::CleanRun(before);
    if (console != clean.Console) Fail("clean run: console differs", console);
    for (int i = 0; i < 4; ++i) {
      if (FileOf(after, i) != FileOf(clean.After, i)) {
        Fail(std::string("clean run: ") + kNames[i] + " is " +
                 node::Show(FileOf(after, i)) + ", expected " +
                 node::Show(FileOf(clean.After, i)),
             console);
      }
    }
  }
  return fired;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  sim::FaultInject fault;
  fault.Kind = kKinds[data[0] % 7];
  fault.Count = data[1];
  fault.Fails = kFailCounts[data[2] % 8];
  fault.Critical = kCriticals[data[3] % 8];
  const uint32_t diskFree = data[4] == 0 ? kPlentyOfDisk : data[4] * 4u;

  node::Node before;
  std::size_t at = kHeader;
  for (int i = 0; i < 4; ++i) {
    const std::size_t length =
        (data[6 + 2 * i] | (data[7 + 2 * i] << 8)) % (kMaxFile + 1);
    const std::size_t taken = std::min(length, size - at);
    if ((data[5] >> i) & 1) {
      FileOf(before, i) =
          std::string(reinterpret_cast<const char*>(data + at), taken);
    }
    at += taken;
  }

  if (fault.Kind == Fault::None || fault.Count != 0) {
    CheckedRun(before, fault, diskFree);
    return 0;
  }
  // N 0 with a fault kind: sweep N = 1, 2, ... until the fault lies past the
  // last call the run makes.
  for (int n = 1; n <= kMaxSweep; ++n) {
    fault.Count = n;
    if (CheckedRun(before, fault, diskFree) == 0) break;
  }
  return 0;
}
