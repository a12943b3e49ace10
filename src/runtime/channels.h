// Numbered file channels: opening, closing, reading and writing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "text/text.h"

namespace velta {

// File modes (bits 0-7 of the mode word).
inline constexpr uint8_t kModeInput = 1;
inline constexpr uint8_t kModeOutput = 2;
inline constexpr uint8_t kModeBinary = 32;

// Sharing modes (bits 12-15 of the mode word).
inline constexpr uint16_t kShareDenyNone = 0x4000;

// The mode words the program opens its files with.
inline constexpr uint16_t kOpenInput = kModeInput;
inline constexpr uint16_t kOpenOutput = kModeOutput;
inline constexpr uint16_t kOpenBinary = kModeBinary;
inline constexpr uint16_t kOpenBinaryShared = kShareDenyNone | kModeBinary;

inline constexpr int16_t kDefaultRecordLength = -1;
inline constexpr uint16_t kTextRecordLength = 512;

// The record of one open channel.
struct Channel {
  uint8_t Number;
  uint8_t Mode;
  uint16_t Handle;
  bool DataAvailable;
  bool TruncatePending;  // a disk file in output mode, cut at its close
  bool CharacterDevice;
  uint16_t RecordLength;
  int32_t ReadPosition;
  uint16_t BufferIndex;
  uint16_t BufferFill;
  uint8_t* Buffer;
  bool LineFeedSeen;        // the line reader has met an LF byte
  bool CarriageReturnSeen;  // ...and a CR byte
  uint16_t LinesRead;       // lines the line reader has returned
  uint16_t LinesWanted;     // lines the reader needs (ExpectLines), or 0
  // The full DOS name the file was opened by, for the diagnostic line of a
  // failure on it.
  std::string Name;
};

// Opens a file on a numbered channel in the mode the mode word asks for.
void OpenChannel(std::string_view name, int16_t number, int16_t recordLength,
                 uint16_t modeWord);
// Hands an output channel's buffered bytes to DOS. At the close (closing)
// a disk file is then cut where the new bytes end, so that it never holds
// less than its old bytes with a prefix of the new ones; closing also tells
// whether a refusal releases the channel.
void WriteOut(Channel& channel, bool closing);
// What becomes of a channel whose DOS call failed.
enum class OnFailure : uint8_t {
  Keep,     // the channel stays open
  Release,  // its handle is closed and its record freed
  Forget,   // its handle is gone already; only the record is freed
};
// Raises the failure of a DOS call on an open channel, with the channel's
// file and the call's reason as its cause: a hardware failure through the
// handler's record, anything else by the refusal rule.
[[noreturn]] void RaiseChannelFailure(Channel& channel, const DosAnswer& answer,
                                      OnFailure then, Location where);

// Closes the listed channels; an empty list closes every open channel.
void CloseChannels(std::initializer_list<int16_t> numbers);
// Closes every open channel; the end hook.
void CloseAllChannels();
// Registers CloseAllChannels as an end hook.
void RegisterChannelEndHook();
// Marks the file as the program's own for the rest of the process: DOS
// never writes it through another account's file or link (Dos.OwnFile).
void OwnFile(std::string_view name);
// Cuts an existing file of the program's own to 0 bytes through DOS (an
// open for writing, a write of no bytes, a close), never creating one where
// there is none and never raising; a file that cannot be cut is replaced by
// a new empty one (Dos.RemoveAndRecreate). An answer of kDosOk when it is
// empty, new or missing; else the answer of the emptying that failed, with the
// file and the host's reason also kept in Err.NotEmptied (the file "" where the
// reason names the case variants that stay). Where no handle is free the
// answer is that failure even when the file could be removed; where it
// could not, Err.NotEmptied's reason says that no handle was free.
DosAnswer EmptyExistingFile(std::string_view name);
// Leaves the file of the program's own the one entry at its name in any
// case, through DOS: each case variant removed, or emptied where it cannot
// be. The answer of kDosOk, or the failure with each variant that stays
// named in its reason.
DosAnswer ClearCaseVariants(std::string_view name);
// The name resolved against the current drive and directory, upper-cased:
// the full DOS name the services take.
std::string FullName(std::string_view name);
// The open channel with the number, or nullptr.
Channel* FindChannel(int number);
// Drops every channel record without asking DOS about its file (a fresh
// process).
void ForgetChannels();

// The next n bytes of a binary channel; fewer at the end of the file.
Text ReadBytes(int16_t number, int16_t count);
// The next line of an input channel, without its line end.
Text ReadLine(int16_t number);
// Tells an open input channel how many lines its reader needs, so that a
// file ending before them says how many it has.
void ExpectLines(int16_t number, uint16_t count);
// What the diagnostic line says of a text file that ended after `found`
// lines where `wanted` were needed (none: unknown), and whose lines end in
// LF alone when lineFeedsAlone.
std::string ShortFileAdvice(uint16_t found, uint16_t wanted,
                            bool lineFeedsAlone);
// Writes the bytes of text to an output channel.
void WriteText(int16_t number, std::string_view text);
// Writes the bytes of text and CR LF to an output channel.
void WriteLine(int16_t number, std::string_view text);

}  // namespace velta
