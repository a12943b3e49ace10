// velta: converts the node's door information file to the 14.5 layout and
// writes the batch file for the next program. --help (or -h, -?, /?) or
// --version is answered without touching a file; --dry-run does the run on
// copies in memory and reports what it would do. An unknown option, or a
// second one, is refused with a usage line; plain words are ignored.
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

// The usage line: the start of --help, and the end of a refusal.
constexpr std::string_view kUsageLine =
    "velta [--help | --version | --dry-run]";

// What --help says after its usage line.
constexpr std::string_view kHelp =
#ifdef _WIN32
    "(-h, -? and /? are taken as --help; /help, /version and /dry-run are\n"
    "taken as the options, in any case)\n"
#else
    "(-h, -? and /? are taken as --help)\n"
#endif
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
    "file, every field of the new PCBOARD.SYS and where it comes from,\n"
    "VELTA.BAT with the password masked) and what looks wrong, in lines of\n"
    "at most 80 columns that end with the result, and exits as a run would\n"
    "(1 when the report cannot be written).\n"
    "\n"
    "Exit status: 0 after a clean run; otherwise the code of the error shown\n"
    "(53 when VELTA.SET is missing, for example), or 255. A failed run also\n"
    "says why on standard error. A run refused the node's lock (70 after 10\n"
    "seconds) touches no file, and a VELTA.BAT that can be neither emptied\n"
    "nor removed stays, as the diagnostic says: check the status before\n"
    "calling VELTA.BAT. An option velta does not know, or two options\n"
    "together, is refused with status 2 and nothing is touched.\n"
#ifdef _WIN32
    "Options begin with - or /. Other arguments (a node number, say) are\n"
    "ignored.\n"
#else
    "Options begin with -. Other arguments (a node number, say) are ignored.\n"
#endif
    "\n"
#ifdef _WIN32
    "See README.txt beside velta.exe.\n";
#else
    "See man velta.\n";
#endif

std::string HelpText() {
  return "Usage: " + std::string(kUsageLine) + "\n" + std::string(kHelp);
}

constexpr std::string_view kVersion =
    "velta " VELTA_VERSION
    "\n"
    "Copyright (C) 2026 velta developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Writes the text to standard output, with Windows' line end of CR LF
// there, and ends the process: status 0, or 1 with a diagnostic line when
// the text could not be written.
[[noreturn]] void GiveAnswer(std::string_view text) {
  if (velta::WriteReport(text, velta::Dos.WriteStandardOutput)) {
    velta::DosExit(0);
  }
  velta::Dos.WriteErrorLine(velta::ReportWriteError());
  velta::DosExit(1);
}

// Refuses the arguments with a usage line on standard error and Syntax
// error's code, touching nothing.
[[noreturn]] void RefuseArguments(const std::string& why) {
  velta::Dos.WriteErrorLine("velta: " + why +
                            "; usage: " + std::string(kUsageLine));
  velta::DosExit(velta::NumberOf(velta::ErrorCode::SyntaxError));
}

[[noreturn]] void GiveHelp() { GiveAnswer(HelpText()); }
[[noreturn]] void GiveVersion() { GiveAnswer(kVersion); }

void StartDryRun() {
  velta::InstallDryRun();
  velta::StartUp(velta::RegisterDryRunEndHooks);
}

void StartRun() { velta::StartUp(velta::RegisterRunEndHooks); }

// velta's options by their spellings, each with what it does: answers and
// ends the process, or starts the run it asks for. On Windows, where
// options may begin with '/', a spelling is matched in any case, as Windows
// programs do. The Windows-only spellings are refused elsewhere, in any
// case, as mistyped options: an argument that begins with '/' is a plain
// word there, but these are never meant as one.
struct Option {
  std::string_view Spelling;
  void (*Answer)();
  bool WindowsOnly;
};
constexpr Option kOptions[] = {
    {"--help", GiveHelp, false},       {"-h", GiveHelp, false},
    {"-?", GiveHelp, false},           {"/?", GiveHelp, false},
    {"--version", GiveVersion, false}, {"--dry-run", StartDryRun, false},
    {"/help", GiveHelp, true},         {"/version", GiveVersion, true},
    {"/dry-run", StartDryRun, true},
};

constexpr std::string_view kOptionStarts = velta::kHostIsWindows ? "-/" : "-";

bool SameSpelling(std::string_view a, std::string_view b, bool anyCase) {
  return anyCase ? velta::EqualIgnoringCase(a, b) : a == b;
}

// The option the arguments ask for, or nullptr for a run; an unknown
// option, or a second one, is refused here.
const Option* ReadArguments(int argc, char** argv) {
  const Option* asked = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const Option* known = nullptr;
    bool looksLikeOne = !argument.empty() && kOptionStarts.find(argument[0]) !=
                                                 std::string_view::npos;
    for (const Option& option : kOptions) {
      const bool here = velta::kHostIsWindows || !option.WindowsOnly;
      if (here &&
          SameSpelling(argument, option.Spelling, velta::kHostIsWindows)) {
        known = &option;
      }
      if (!here && SameSpelling(argument, option.Spelling, true)) {
        looksLikeOne = true;
      }
    }
    if (known == nullptr && !looksLikeOne) continue;  // a plain word
    if (known == nullptr) {
      RefuseArguments("unknown option '" + std::string(argument) + "'");
    }
    if (asked != nullptr) {
      RefuseArguments("'" + std::string(argument) +
                      "' with another option: velta takes one at a time");
    }
    asked = known;
  }
  return asked;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    velta::InstallHostDos();
    velta::PrepareLastResort(velta::EmptyBatchFileAtLastResort);
    const Option* asked = ReadArguments(argc, argv);
    if (asked != nullptr) {
      asked->Answer();
    } else {
      StartRun();
    }
    velta::ConversionRun();
  } catch (...) {
    // No exception of the library leaves the program: one that got past the
    // run (no memory while the error line is printed or the files are
    // closed) ends it with a fatal report.
    velta::LibraryFailureReport();
  }
}
