// A run that only looks (velta --dry-run): a filling of the DOS services
// around the host's own that changes nothing on disk.
//
// Names are found and files read through the host's services, by its rules
// (case variants, links, owners, special files), with the host's table of
// the rules' effects filled with its probes (host::InstallProbeEffects).
// Whatever would change the disk is done on copies in memory: a file opened to
// be written is a copy of its bytes as they are, a created file an empty copy,
// and writes and cuts change the copy. The lock is not taken, and the run's
// console (the clear, its lines, the key wait) is not shown: the report goes to
// standard output through WriteDryRunReport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velta {

// What the dry run saw of one file the run opened, by its full DOS name.
struct DryRunFile {
  std::string FullName;
  bool Found = false;         // there on disk when first opened
  uint16_t OpenError = 0;     // the DOS error of a first open that failed
  bool Replaced = false;      // an entry that a new file would replace
  bool NotEmptiable = false;  // ...because it could not be emptied
  uint32_t SizeOnDisk = 0;    // its size then
  bool SizeKnown = false;     // ...when the host could tell it
  std::string BytesOnDisk;    // the bytes read of it from disk (its start)
  bool InMemory = false;      // opened to be written: Bytes is its copy
  bool Created = false;       // it would be created (or emptied by a create)
  bool Changed = false;       // it would be written or cut
  std::string Bytes;          // what it would hold after the run
};

// Wraps the table in force (the host's filling) in the dry run's filling
// and sets the host to look only. Once, before start-up.
void InstallDryRun();

// The files the run opened, in the order of their first opening.
const std::vector<DryRunFile>& DryRunFiles();
// The file of a full DOS name, or nullptr when the run did not open it.
const DryRunFile* FindDryRunFile(const std::string& fullName);

// Writes the report's bytes to standard output through the host; false when
// the system refused some of them.
bool WriteDryRunReport(const uint8_t* bytes, std::size_t count);

}  // namespace velta
