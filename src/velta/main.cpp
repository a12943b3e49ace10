// velta: converts the node's door information file to the 14.5 layout and
// writes the batch file for the next program. A lone --help or --version
// is answered without touching a file; every other argument is ignored.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "velta/run.h"

#ifndef VELTA_VERSION
#error "VELTA_VERSION must give the version of the project"
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: velta [--help | --version]\n"
    "\n"
    "Run in a BBS node's working directory after the door has exited, velta\n"
    "rewrites PCBOARD.SYS in the 159-byte 14.5 layout and writes VELTA.BAT,\n"
    "which hands the caller's name and password to the next program.\n"
    "\n"
    "Files (found whatever the case of their names):\n"
    "  PCBOARD.SYS  first 129 bytes read, then rewritten as 159 bytes\n"
    "  VELTA.DAT    first 30 bytes read\n"
    "  VELTA.SET    first eight lines read; lines end in CR LF\n"
    "  VELTA.BAT    written; emptied when the run fails\n"
    "\n"
    "Exit status: 0 after a clean run; otherwise the code of the error shown\n"
    "(53 when VELTA.SET is missing, for example), or 255. A failed run also\n"
    "says why on standard error. Arguments other than a lone --help or\n"
    "--version are ignored.\n"
    "\n"
#ifdef _WIN32
    "See README.txt beside velta.exe.\n";
#else
    "See man velta.\n";
#endif

// Writes the text to standard output and ends the process with status 0.
// Windows' line end is CR LF.
[[noreturn]] void Answer(std::string_view text) {
  std::string out;
  for (const char c : text) {
#ifdef _WIN32
    if (c == '\n') out += '\r';
#endif
    out += c;
  }
  velta::Dos.WriteStandardOutput(reinterpret_cast<const uint8_t*>(out.data()),
                                 out.size());
  velta::DosExit(0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    velta::InstallHostDos();
    velta::PrepareLastResort();
    if (argc == 2) {
      const std::string_view argument = argv[1];
      if (argument == "--help") Answer(kUsage);
      if (argument == "--version") {
        Answer(std::string("velta ") + VELTA_VERSION + "\n");
      }
    }
    velta::StartUp(velta::RegisterRunEndHooks);
    velta::ConversionRun();
  } catch (...) {
    // No exception of the library leaves the program: one that got past the
    // run (no memory while the error line is printed or the files are
    // closed) ends it with a fatal report.
    velta::LibraryFailureReport();
  }
}
