// Numbered file channels: opening, closing, reading and writing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "failures/string_space.h"

namespace velta {

// File modes (bits 0-7 of the mode word).
inline constexpr uint8_t kModeInput = 1;
inline constexpr uint8_t kModeOutput = 2;
inline constexpr uint8_t kModeBinary = 32;

inline constexpr int16_t kDefaultRecordLength = -1;
inline constexpr uint16_t kTextRecordLength = 512;

// The record of one open channel.
struct Channel {
  uint8_t number;
  uint8_t mode;
  uint16_t handle;
  uint8_t width;
  bool DataAvailable;
  bool TruncatePending;
  bool characterDevice;
  uint16_t recordLength;
  int32_t ReadPosition;
  uint16_t bufferIndex;
  uint16_t bufferFill;
  uint8_t column;
  uint8_t* buffer;
};

// Opens a file on a numbered channel in the mode the mode word asks for.
void OpenChannel(std::string_view name, int16_t number, int16_t recordLength,
                 uint16_t modeWord);
// Hands an output channel's buffered bytes to DOS; closing tells whether a
// refusal releases the channel.
void WriteOut(Channel& channel, bool closing);
// Closes the listed channels; an empty list closes every open channel.
void CloseChannels(std::initializer_list<int16_t> numbers);
// Closes every open channel; the end hook.
void CloseAllChannels();
// Registers CloseAllChannels as an end hook.
void RegisterChannelEndHook();
// The open channel with the number, or nullptr.
Channel* FindChannel(int number);
// Drops every channel record without asking DOS about its file (a fresh
// process).
void ForgetChannels();

// The next n bytes of a binary channel; fewer at the end of the file.
Text ReadBytes(int16_t number, int16_t count);
// The next line of an input channel, without its line end.
Text ReadLine(int16_t number);
// Writes the bytes of text to an output channel.
void WriteText(int16_t number, std::string_view text);
// Writes the bytes of text and CR LF to an output channel.
void WriteLine(int16_t number, std::string_view text);

// View of a text value as bytes for writing.
inline std::string_view View(const Text& text) {
  return std::string_view(text.data(), text.size());
}

}  // namespace velta
