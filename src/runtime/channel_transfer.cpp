// Reading bytes and lines from channels and writing text to them.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "text/text_ops.h"

namespace velta {

namespace {

constexpr int kEndOfFile = -1;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kNul = 0x00;

// The channel a transfer works on; BadFileNameOrNumber when the
// number has none.
Channel& ChannelFor(int16_t number, Location where) {
  Channel* channel = FindChannel(number);
  if (channel == nullptr) RaiseError(ErrorCode::BadFileNameOrNumber, where);
  return *channel;
}

// The next byte of an input channel's buffered stream, or kEndOfFile.
int NextByte(Channel& channel, Location where) {
  if (!channel.DataAvailable) return kEndOfFile;
  if (channel.BufferIndex == channel.BufferFill) {
    uint16_t delivered = 0;
    const DosAnswer read = Answer(Dos.Read(channel.Handle, channel.Buffer,
                                           channel.RecordLength, delivered));
    if (read.Error != kDosOk)
      RaiseChannelFailure(channel, read, OnFailure::Keep, where);
    if (delivered == 0) {
      channel.DataAvailable = false;
      return kEndOfFile;
    }
    channel.BufferFill = delivered;
    channel.BufferIndex = 0;
  }
  const uint8_t byte = channel.Buffer[channel.BufferIndex++];
  if (byte == kCtrlZ) {
    --channel.BufferIndex;
    channel.DataAvailable = false;
    return kEndOfFile;
  }
  return byte;
}

void PutBack(Channel& channel) { --channel.BufferIndex; }

bool IsPlain(uint8_t byte) {
  return byte != kCarriageReturn && byte != kLineFeed && byte != kNul &&
         byte != kCtrlZ;
}

// A line of 32,767 bytes or more in the file, its dropped NUL bytes
// included: the diagnostic names the file and the line.
[[noreturn]] void RaiseLineTooLong(const Channel& channel) {
  RaiseError(ErrorCode::IllegalFunctionCall, at::ReadLine,
             FailureCause{"", Dos.NameOnDisk(channel.Name) + " line " +
                                  std::to_string(channel.LinesRead + 1) +
                                  " has 32,767 bytes or more"});
}

// Counts bytes taken from the file towards the line's length, whether the
// line keeps them or not: the time a line takes is bounded by the limit,
// whatever bytes it holds.
void Take(const Channel& channel, std::size_t& taken, std::size_t count) {
  taken += count;
  if (taken >= kMaxTextLength) RaiseLineTooLong(channel);
}

// The end of the file where a line was wanted. A file whose lines end in
// LF alone is one long line here; the advice says how to mend it.
[[noreturn]] void RaiseNoMoreLines(const Channel& channel) {
  FailureCause cause{
      channel.Name,
      ShortFileAdvice(channel.LinesRead, channel.LinesWanted,
                      channel.LineFeedSeen && !channel.CarriageReturnSeen)};
  RaiseError(ErrorCode::InputPastEndOfFile, at::ReadLine, std::move(cause));
}

// Moves the run of plain bytes that follows in the buffer into the line at
// once; the same as gathering them one by one.
void GatherPlainRun(Channel& channel, Text& line, std::size_t& taken) {
  const uint8_t* start = channel.Buffer + channel.BufferIndex;
  const uint8_t* end = channel.Buffer + channel.BufferFill;
  const uint8_t* stop = start;
  while (stop < end && IsPlain(*stop)) ++stop;
  const auto count = static_cast<std::size_t>(stop - start);
  if (count == 0) return;
  Take(channel, taken, count);
  line.append(reinterpret_cast<const char*>(start), count);
  channel.BufferIndex = static_cast<uint16_t>(channel.BufferIndex + count);
}

// Adds a byte to a line being gathered; a line of 32,767 bytes is too long.
void Gather(Channel& channel, Text& line, std::size_t& taken, int byte) {
  Take(channel, taken, 1);
  line += static_cast<char>(byte);
}

void PutBytes(Channel& channel, std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    if (channel.BufferIndex >= channel.RecordLength) WriteOut(channel, false);
    const std::size_t count =
        std::min<std::size_t>(left, channel.RecordLength - channel.BufferIndex);
    std::memcpy(channel.Buffer + channel.BufferIndex, data, count);
    channel.BufferIndex = static_cast<uint16_t>(channel.BufferIndex + count);
    data += count;
    left -= count;
  }
}

Channel& OutputChannelFor(int16_t number, bool lineEnd, bool empty) {
  Channel& channel = ChannelFor(number, at::WriteText);
  if (channel.Mode == kModeInput)
    RaiseError(ErrorCode::BadFileMode, at::WriteText);
  if (channel.Mode == kModeBinary && (lineEnd || !empty)) {
    RaiseError(ErrorCode::BadFileMode, at::WriteText);
  }
  return channel;
}

}  // namespace

Text ReadBytes(int16_t number, int16_t count) {
  Channel& channel = ChannelFor(number, at::ReadBytes);
  if (channel.Mode == kModeOutput)
    RaiseError(ErrorCode::InputPastEndOfFile, at::ReadBytes);
  if (count < 0) RaiseError(ErrorCode::IllegalFunctionCall, at::ReadBytes);
  if (count == 0) return Text();
  if (channel.Mode == kModeInput) {
    Text bytes;
    while (bytes.size() < static_cast<std::size_t>(count)) {
      const int byte = NextByte(channel, at::ReadBytes);
      if (byte == kEndOfFile) {
        RaiseError(ErrorCode::InputPastEndOfFile, at::ReadBytes,
                   FailureCause{channel.Name, ""});
      }
      bytes += static_cast<char>(byte);
    }
    return bytes;
  }
  Text bytes(static_cast<std::size_t>(count), '\0');
  uint32_t position = 0;
  const DosAnswer sought = Answer(Dos.Seek(channel.Handle, channel.ReadPosition,
                                           SeekOrigin::FromStart, position));
  if (sought.Error != kDosOk)
    RaiseChannelFailure(channel, sought, OnFailure::Keep, at::ReadBytes);
  uint16_t delivered = 0;
  const DosAnswer read =
      Answer(Dos.Read(channel.Handle, reinterpret_cast<uint8_t*>(bytes.data()),
                      static_cast<uint16_t>(count), delivered));
  if (read.Error != kDosOk)
    RaiseChannelFailure(channel, read, OnFailure::Keep, at::ReadBytes);
  channel.ReadPosition += delivered;
  bytes.resize(delivered);
  return bytes;
}

Text ReadLine(int16_t number) {
  Channel& channel = ChannelFor(number, at::ReadLine);
  if (channel.Mode == kModeOutput)
    RaiseError(ErrorCode::InputPastEndOfFile, at::ReadLine);
  if (channel.Mode == kModeBinary)
    RaiseError(ErrorCode::BadFileMode, at::ReadLine);
  int byte = NextByte(channel, at::ReadLine);
  if (byte == kEndOfFile) RaiseNoMoreLines(channel);
  Text line;
  std::size_t taken = 0;
  while (byte != kEndOfFile) {
    if (byte == kCarriageReturn) {
      channel.CarriageReturnSeen = true;
      const int next = NextByte(channel, at::ReadLine);
      if (next != kLineFeed && next != kEndOfFile) PutBack(channel);
      break;
    }
    if (byte == kLineFeed) {
      // A run of LF is data; a CR right after it is data too.
      channel.LineFeedSeen = true;
      while (byte == kLineFeed) {
        Gather(channel, line, taken, byte);
        byte = NextByte(channel, at::ReadLine);
      }
      if (byte == kCarriageReturn) {
        channel.CarriageReturnSeen = true;
        Gather(channel, line, taken, byte);
        byte = NextByte(channel, at::ReadLine);
      }
      continue;
    }
    if (byte == kNul) {
      // Dropped from the line, but counted.
      Take(channel, taken, 1);
    } else {
      Gather(channel, line, taken, byte);
      GatherPlainRun(channel, line, taken);
    }
    byte = NextByte(channel, at::ReadLine);
  }
  ++channel.LinesRead;
  return line;
}

void ExpectLines(int16_t number, uint16_t count) {
  ChannelFor(number, at::ReadLine).LinesWanted = count;
}

std::string ShortFileAdvice(uint16_t found, uint16_t wanted,
                            bool lineFeedsAlone) {
  std::string advice;
  if (wanted != 0) {
    advice = "it has " + std::to_string(found) +
             (found == 1 ? " line, " : " lines, ") + std::to_string(wanted) +
             (wanted == 1 ? " is needed" : " are needed");
  }
  if (lineFeedsAlone) {
    if (!advice.empty()) advice += "; ";
    advice +=
        "its lines end in LF alone, they must end in CR LF (convert it, e.g. "
        "with unix2dos)";
  }
  return advice;
}

void WriteText(int16_t number, std::string_view text) {
  Channel& channel = OutputChannelFor(number, false, text.empty());
  if (channel.Mode == kModeOutput) PutBytes(channel, text);
}

void WriteLine(int16_t number, std::string_view text) {
  Channel& channel = OutputChannelFor(number, true, text.empty());
  PutBytes(channel, text);
  PutBytes(channel, "\r\n");
}

}  // namespace velta
