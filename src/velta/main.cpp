// velta: converts the node's door information file to the 14.5 layout and
// writes the batch file for the next program. A lone --help (or -h, -?, /?)
// or --version is answered without touching a file; a lone --dry-run does
// the run on copies in memory and reports what it would do; every other
// argument is ignored.
#include <string>
#include <string_view>

#include "platform/dry_run.h"
#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "velta/batch.h"
#include "velta/report.h"
#include "velta/run.h"

#ifndef VELTA_VERSION
#error "VELTA_VERSION must give the version of the project"
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: velta [--help | --version | --dry-run]\n"
    "(-h, -? and /? are taken as --help)\n"
    "\n"
    "Run in a BBS node's working directory after the door has exited, velta\n"
    "rewrites PCBOARD.SYS in the 159-byte 14.5 layout and writes VELTA.BAT,\n"
    "which hands the caller's name and password to the next program.\n"
    "\n"
    "Files (found whatever the case of their names):\n"
    "  PCBOARD.SYS  first 129 bytes read, then rewritten as 159 bytes\n"
    "  VELTA.DAT    first 30 bytes read\n"
    "  VELTA.SET    first eight lines read; lines end in CR LF\n"
    "  VELTA.BAT    written; emptied by a failed run that holds the lock\n"
    "\n"
    "--dry-run changes no file: it reports what a run would do here (each\n"
    "file, the caller's fields, the new PCBOARD.SYS and VELTA.BAT, with the\n"
    "password masked) and what looks wrong, and exits as a run would.\n"
    "\n"
    "Exit status: 0 after a clean run; otherwise the code of the error shown\n"
    "(53 when VELTA.SET is missing, for example), or 255. A failed run also\n"
    "says why on standard error. A run refused the node's lock (70 after 10\n"
    "seconds) touches no file, and a VELTA.BAT that can be neither emptied\n"
    "nor removed stays, as the diagnostic says: check the status before\n"
    "calling VELTA.BAT. Arguments other than a lone --help (-h, -?, /?),\n"
    "--version or --dry-run are ignored.\n"
    "\n"
#ifdef _WIN32
    "See README.txt beside velta.exe.\n";
#else
    "See man velta.\n";
#endif

constexpr std::string_view kVersion =
    "velta " VELTA_VERSION
    "\n"
    "Copyright (C) 2026 velta developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The arguments answered in place of a run, each only as the sole argument.
struct ArgumentAnswer {
  std::string_view Argument;
  std::string_view Text;
};
constexpr ArgumentAnswer kAnswers[] = {
    {"--help", kUsage}, {"-h", kUsage},          {"-?", kUsage},
    {"/?", kUsage},     {"--version", kVersion},
};

// The diagnostic line when the answer could not be written, with the
// system's reason when it gave one.
std::string AnswerWriteError() {
  std::string line = "velta: write error";
  const std::string reason = velta::Dos.HostErrorText();
  if (!reason.empty()) line += ": " + reason;
  return line;
}

// Writes the text to standard output, with Windows' line end of CR LF
// there, and ends the process: status 0, or 1 with a diagnostic line when
// the text could not be written.
[[noreturn]] void GiveAnswer(std::string_view text) {
  const std::string out = velta::WithHostLineEnds(text);
  // A standard output closed at the start stands on the null device: the
  // text would go nowhere, which is a write error.
  if (!velta::Dos.StandardOutputClosed() &&
      velta::Dos.WriteStandardOutput(
          reinterpret_cast<const uint8_t*>(out.data()), out.size())) {
    velta::DosExit(0);
  }
  velta::Dos.WriteErrorLine(AnswerWriteError());
  velta::DosExit(1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    velta::InstallHostDos();
    velta::PrepareLastResort(velta::EmptyBatchFileAtLastResort);
    if (argc == 2) {
      for (const ArgumentAnswer& answer : kAnswers) {
        if (argv[1] == answer.Argument) GiveAnswer(answer.Text);
      }
    }
    if (argc == 2 && std::string_view(argv[1]) == "--dry-run") {
      velta::InstallDryRun();
      velta::StartUp(velta::RegisterDryRunEndHooks);
    } else {
      velta::StartUp(velta::RegisterRunEndHooks);
    }
    velta::ConversionRun();
  } catch (...) {
    // No exception of the library leaves the program: one that got past the
    // run (no memory while the error line is printed or the files are
    // closed) ends it with a fatal report.
    velta::LibraryFailureReport();
  }
}
