// velta: converts the node's door information file to the 14.5 layout and
// writes the batch file for the next program. --help (or -h, -?, /?) or
// --version is answered without touching a file; --dry-run does the run on
// copies in memory and reports what it would do. An unknown option, or a
// second one, is refused with a usage line; plain words are ignored.
#include <cstdint>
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

// What an option asks for.
enum class Asked : uint8_t { Help, Version, DryRun };

// velta's options by their spellings. On Windows, where options may begin
// with '/', a spelling is matched in any case, as Windows programs do. The
// Windows-only spellings are refused elsewhere, in any case, as mistyped
// options: an argument that begins with '/' is a plain word there, but
// these are never meant as one.
struct Option {
  std::string_view Spelling;
  Asked What;
  bool WindowsOnly;
};
constexpr Option kOptions[] = {
    {"--help", Asked::Help, false},       {"-h", Asked::Help, false},
    {"-?", Asked::Help, false},           {"/?", Asked::Help, false},
    {"--version", Asked::Version, false}, {"--dry-run", Asked::DryRun, false},
    {"/help", Asked::Help, true},         {"/version", Asked::Version, true},
    {"/dry-run", Asked::DryRun, true},
};

constexpr std::string_view kOptionStarts = velta::kHostIsWindows ? "-/" : "-";

bool SameSpelling(std::string_view a, std::string_view b, bool anyCase) {
  return anyCase ? velta::EqualIgnoringCase(a, b) : a == b;
}

// What the arguments ask for: nothing (a run), one option, or a usage
// error told by Refused (an unknown option, or a second one).
struct Arguments {
  bool AnOption = false;
  Asked What = Asked::Help;
  std::string Refused;
};

Arguments ReadArguments(int argc, char** argv) {
  Arguments read;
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
      read.Refused = "unknown option '" + std::string(argument) + "'";
      return read;
    }
    if (read.AnOption) {
      read.Refused = "'" + std::string(argument) +
                     "' with another option: velta takes one at a time";
      return read;
    }
    read.AnOption = true;
    read.What = known->What;
  }
  return read;
}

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

}  // namespace

int main(int argc, char** argv) {
  try {
    velta::InstallHostDos();
    velta::PrepareLastResort(velta::EmptyBatchFileAtLastResort);
    const Arguments arguments = ReadArguments(argc, argv);
    if (!arguments.Refused.empty()) RefuseArguments(arguments.Refused);
    if (arguments.AnOption && arguments.What == Asked::Help)
      GiveAnswer(HelpText());
    if (arguments.AnOption && arguments.What == Asked::Version) {
      GiveAnswer(kVersion);
    }
    if (arguments.AnOption && arguments.What == Asked::DryRun) {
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
