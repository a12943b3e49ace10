// The message catalogue: every text the run-time can print, by key.
#include <iterator>

#include "failures/failures.h"

namespace velta {

namespace {

// Turns a failure number into the text printed for it. ClassOf sorts the number by range, KeyOf
// uses that class to form the catalogue key, and CatalogueText searches the table for the key.
// Error codes are moved up by 0x1000 while other numbers are their own keys: 62 is 0x3E, so its
// key is 0x103E, "Input past end of file".
struct CatalogueEntry {
  uint16_t key;
  const char* text;
};

// The search takes the first match, so a key must appear once; the order of rows is otherwise
// free. The 0x8008 to 0x800C texts are pieces joined into longer reports, so their spaces matter.
constexpr CatalogueEntry kCatalogue[] = {
    {0x1002, "Syntax error"},
    {0x1003, "RETURN without GOSUB"},
    {0x1004, "Out of DATA"},
    {0x1005, "Illegal function call"},
    {0x1006, "Overflow"},
    {0x1007, "Out of memory"},
    {0x1009, "Subscript out of range"},
    {0x100A, "Duplicate definition"},
    {0x100B, "Division by zero"},
    {0x100D, "Type mismatch"},
    {0x100E, "Out of string space"},
    {0x1010, "String formula too complex"},
    {0x1013, "No RESUME"},
    {0x1014, "RESUME without error"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1027, "CASE ELSE expected"},
    {0x1028, "Variable required"},
    {0x1032, "FIELD overflow"},
    {0x1033, "Internal error"},
    {0x1034, "Bad file name or number"},
    {0x1035, "File not found"},
    {0x1036, "Bad file mode"},
    {0x1037, "File already open"},
    {0x1038, "FIELD statement active"},
    {0x1039, "Device I/O error"},
    {0x103A, "File already exists"},
    {0x103B, "Bad record length"},
    {0x103D, "Disk full"},
    {0x103E, "Input past end of file"},
    {0x103F, "Bad record number"},
    {0x1040, "Bad file name"},
    {0x1043, "Too many files"},
    {0x1044, "Device unavailable"},
    {0x1045, "Communication-buffer overflow"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x1049, "Advanced feature unavailable"},
    {0x104A, "Rename across disks"},
    {0x104B, "Path/File access error"},
    {0x104C, "Path not found"},
    {0x10FF, "Unprintable error"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x8009, " of "},
    {0x800A, "line "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x9000, "String space corrupt"},
    {0x9007, "Out of stack space"},
    {0x9400, "No line number in "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9802, "Out of memory"},
    {0x9A02, "R6002\r\n- floating point not loaded\r\n"},
    {0x9AFF, "\r\nrun-time error "},
};

}  // namespace

std::string CatalogueText(uint16_t key) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.key == key) return entry.text;
  }
  // Error code 1 has no row at 0x1001 and ends here. The row for kKeyUnprintable must stay in the
  // table, or this call would repeat itself without end.
  return CatalogueText(kKeyUnprintable);
}

uint16_t KeyOf(uint16_t number) {
  return ClassOf(number) == FailureClass::ErrorCode
             ? static_cast<uint16_t>(0x1000 + number)
             : number;
}

FailureClass ClassOf(uint16_t number) {
  if (number >= 1 && number <= 255) return FailureClass::ErrorCode;
  // Tested before the start-up range, which would otherwise take these numbers too: 0x9A02 is also
  // above 0x9800. What no test takes, such as 0 or 0x9000, is fatal.
  if (number >= 0x9A00 && number <= 0x9AFF) return FailureClass::LowLevel;
  if (number >= 0x9800) return FailureClass::StartUp;
  return FailureClass::Fatal;
}

}  // namespace velta
