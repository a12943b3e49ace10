// Fuzz target: the line reader. The input is the content of a file on the
// simulated DOS, read line by line on an input channel until the reader
// raises. The lines must follow the line rules exactly, as an independent
// splitter (support/node.h) applies them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/channels.h"
#include "runtime/process.h"
#include "support/harness.h"
#include "support/node.h"
#include "text/text_ops.h"
#include "velta/run.h"

namespace {

using namespace velta;

[[noreturn]] void Fail(const char* what, std::size_t detail = 0) {
  std::fprintf(stderr, "fuzz_line_reader: %s (%zu)\n", what, detail);
  std::abort();
}

// Every byte before the first Ctrl-Z is a line byte (NUL dropped) or part of
// a line end (CR, or CR LF) between the lines.
bool AccountsForEveryByte(const std::string& file,
                          const std::vector<std::string>& lines) {
  const std::size_t end = std::min(file.find('\x1A'), file.size());
  std::size_t at = 0;
  for (const auto& line : lines) {
    for (const char c : line) {
      while (at < end && file[at] == '\0') ++at;
      if (at == end || file[at] != c) return false;
      ++at;
    }
    while (at < end && file[at] == '\0') ++at;
    if (at < end) {
      if (file[at] != '\r') return false;
      ++at;
      if (at < end && file[at] == '\n') ++at;
    }
  }
  return at == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  test::FreshProcess();
  test::PutFile("S.TXT", file);
  if (test::StartUpProcess() != -1) Fail("start-up ended the process");

  std::vector<std::string> lines;
  ArmTrap(ErrorTrap);
  try {
    OpenChannel("s.txt", 1, -1, kModeInput);
    for (;;) lines.emplace_back(View(ReadLine(1)));
  } catch (const TrapJump&) {
  }
  const uint16_t code = Err.CurrentError;
  // End the process as the program does: the end hook closes the channel.
  if (test::Ends([] { EndRun(); }) != 0) Fail("the end of the run failed");
  if (sim::Sim().BlocksInUse != 0) Fail("a channel record was not freed");

  for (const std::string& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\0') Fail("NUL in a line", i);
      if (line[i] == '\r' && (i == 0 || line[i - 1] != '\n')) {
        Fail("CR in a line, not after a stored LF", i);
      }
    }
  }
  const node::LineSplit expected = node::SplitLines(file);
  if (expected.TooLong) {
    if (code != NumberOf(ErrorCode::IllegalFunctionCall)) {
      Fail("a line of 32,767 bytes did not raise IllegalFunctionCall", code);
    }
  } else {
    if (code != NumberOf(ErrorCode::InputPastEndOfFile)) {
      Fail("the reader did not end with InputPastEndOfFile", code);
    }
    if (!AccountsForEveryByte(file, lines)) Fail("bytes unaccounted for");
  }
  if (lines.size() != expected.Lines.size()) Fail("line count", lines.size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (lines[n] != expected.Lines[n]) Fail("line differs from the rules", n);
  }
  return 0;
}
