// The report of velta --dry-run: what a run would do in the node, from the
// run done on the dry run's copies, and what looks wrong with its files.
#pragma once

#include <string>
#include <string_view>

namespace velta {

// Makes the report of the run just ended and writes it to standard output.
void DryRunReport();
// The report's text, with '\n' line ends.
std::string DryRunReportText();
// The text with the host's line ends: CR LF on Windows, LF elsewhere.
std::string WithHostLineEnds(std::string_view text);

}  // namespace velta
