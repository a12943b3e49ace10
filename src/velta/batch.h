// The batch file writer: reads the settings file and writes the batch file
// that hands the caller's name and password to the next program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace velta {

inline constexpr int kSetupLineCount = 11;  // entries 1..8 are used

// Fields of the door record, as positions from 1 and widths.
inline constexpr int kFirstNameStart = 26;
inline constexpr int kFirstNameWidth = 15;
inline constexpr int kPasswordStart = 41;
inline constexpr int kPasswordWidth = 12;
inline constexpr float kFullNameStart = 85.0F;
inline constexpr float kFullNameWidth = 25.0F;

// The longest command tail a DOS program receives: the 127 bytes of its
// program segment prefix's tail field, ended by a CR. A program line whose
// tail (what follows the program's name) is longer reaches the program cut
// to this many characters.
inline constexpr std::size_t kLongestCommandTail = 126;

// What the batch writer put where in the batch file, as it wrote it.
struct BatchRecord {
  // The line (from 1) that holds the caller's fields, 0 until the password's
  // bytes are written; the password's first byte is at PasswordAt.
  int CallerLine = 0;
  std::size_t PasswordAt = 0;
  // The program lines written (their numbers from 1) and the lengths of
  // their command tails, counted from the byte after the program's name.
  struct ProgramLine {
    int Line = 0;
    std::size_t Tail = 0;
  };
  ProgramLine ProgramLines[2];
  int ProgramLineCount = 0;
  std::size_t Bytes = 0;  // bytes written so far
};
extern BatchRecord BatchWritten;

extern Text SetupLines[kSetupLineCount];
extern Text FirstName;
extern float NameSkip;
extern Text LastName;
extern Text Password;

// True when a caller field holds a byte that would change what the batch
// file does: CR, LF, '%', '<', '>' or '|', and on Windows '&', '^', Ctrl-Z
// or NUL.
bool FailsCallerCheck(const Text& field);

// The length of the program's name at the start of a program line made of
// settings line 8: up to the first blank or tab, or up to the quote that
// closes a quoted name.
std::size_t ProgramNameLength(std::string_view line);

// A byte as the diagnostic line shows it: 'c' when printable ASCII, else
// 0xHH.
std::string ShownByte(uint8_t byte);
// What the diagnostic line says of a caller field that fails the check:
// the field's name and the first byte refused in it; of a secret one (the
// password), the rule (the bytes refused) in place of its byte.
std::string CallerCheckAdvice(std::string_view field, bool secret,
                              uint8_t byte);

// Cuts the caller's fields (FirstName, NameSkip, LastName, Password) from
// the door text.
void CutCallerFields();

// Reads the settings, cuts the caller's fields and writes the batch file.
void BatchWriter();

// The run's first file action: cuts an existing batch file to 0 bytes
// before the door file changes, so that a run ended at any instant never
// leaves the new door file beside an earlier caller's batch file; never
// creates one. A cut that fails fails the run by the refusal rule, before
// any other file is touched.
void EmptyBatchFileFirst();

// The end hook of a failed run that holds its lock (LockForTheEnd): cuts an
// existing batch
// file to 0 bytes, or replaces it by a new empty one where it cannot be
// cut, so that the next program never starts with an earlier caller's
// data; never creates one where there is none. A file that can be neither
// emptied nor removed leaves the run failed and is told on standard error
// only.
void EmptyStaleBatchFile();
// The same at the last resort of a run without memory, which may not have
// marked the batch file as its own yet.
void EmptyBatchFileAtLastResort();
// Marks VELTA.BAT as the program's own file, before the run touches it.
void OwnBatchFile();

// Empties the writer's values (the state at the start of a run).
void ClearBatchValues();

}  // namespace velta
