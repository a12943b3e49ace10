// The report of velta --dry-run: what a run would do in the node, from the
// run done on the dry run's copies, and what looks wrong with its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velta {

// Makes the report of the run just ended and writes it to standard output;
// a report that cannot be written ends the process with status 1.
void DryRunReport();
// The report's text, with '\n' line ends.
std::string DryRunReportText();
// The text with the host's line ends: CR LF on Windows, LF elsewhere.
std::string WithHostLineEnds(std::string_view text);
// Writes the text with the host's line ends through `write` (the standard
// output); false when standard output was closed at the start or the
// system refused some of the bytes.
bool WriteReport(std::string_view text,
                 bool (*write)(const uint8_t* bytes, std::size_t count));
// The diagnostic line of an answer or report that could not be written,
// with the system's reason when it gave one.
std::string ReportWriteError();

}  // namespace velta
