// Reading bytes and lines from channels and writing text to them.
#include <algorithm>
#include <cstring>

#include "channels/channels.h"
#include "failures/failures.h"
#include "platform/platform.h"

namespace velta {

namespace {

// Moves bytes between callers and a channel's buffer. In input mode ReadLine and ReadBytes both
// draw on NextByte, which refills the buffer through DosRead when it is used up. Output is
// gathered by PutBytes, which calls WriteOut when the buffer is full. In its other modes ReadBytes
// goes past the buffer and reads at the channel's ReadPosition. The channel number and mode are
// checked before any byte moves.
constexpr int kEndOfFile = -1;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kNul = 0x00;

// The channel a transfer works on; 52 when the number has none.
Channel& ChannelFor(int16_t number, Location where) {
  Channel* channel = FindChannel(number);
  if (channel == nullptr) RaiseError(52, where);
  return *channel;
}

[[noreturn]] void RaiseTransferFailure(const Channel& channel, uint16_t error,
                                       Location where) {
  // A critical failure takes its code from the record OnHardwareFailure left; other errors go by
  // the refusal rule.
  if (error == kDosCriticalFail) RaiseHardwareFailure(where);
  RaiseError(RefusalCode(channel.characterDevice), where);
}

// The next byte of an input channel's buffered stream, or kEndOfFile.
int NextByte(Channel& channel, Location where) {
  if (!channel.DataAvailable) return kEndOfFile;
  if (channel.bufferIndex == channel.bufferFill) {
    uint16_t delivered = 0;
    const uint16_t error = DosRead(channel.handle, channel.buffer,
                                   channel.recordLength, delivered);
    if (error != kDosOk) RaiseTransferFailure(channel, error, where);
    if (delivered == 0) {
      channel.DataAvailable = false;
      return kEndOfFile;
    }
    channel.bufferFill = delivered;
    channel.bufferIndex = 0;
  }
  const uint8_t byte = channel.buffer[channel.bufferIndex++];
  // Ctrl-Z ends the stream even when bytes follow it. The index steps back onto it, and with
  // DataAvailable false later calls report the end without reading.
  if (byte == kCtrlZ) {
    --channel.bufferIndex;
    channel.DataAvailable = false;
    return kEndOfFile;
  }
  return byte;
}

// Valid only straight after NextByte returned a byte: the index is then at least 1, even after a
// refill.
void PutBack(Channel& channel) { --channel.bufferIndex; }

bool IsPlain(uint8_t byte) {
  return byte != kCr && byte != kLf && byte != kNul && byte != kCtrlZ;
}

// Moves the run of plain bytes that follows in the buffer into the line at
// once; the same as gathering them one by one.
void GatherPlainRun(Channel& channel, Text& line) {
  const uint8_t* start = channel.buffer + channel.bufferIndex;
  const uint8_t* end = channel.buffer + channel.bufferFill;
  const uint8_t* stop = start;
  while (stop < end && IsPlain(*stop)) ++stop;
  // The run stops at the buffer's end without a refill. ReadLine's next NextByte fetches more, so
  // a long line is gathered in several runs.
  const auto count = static_cast<std::size_t>(stop - start);
  if (count == 0) return;
  if (line.size() + count >= kMaxTextLength) RaiseError(5, at::ReadLine);
  line.append(reinterpret_cast<const char*>(start), count);
  channel.bufferIndex = static_cast<uint16_t>(channel.bufferIndex + count);
}

// Adds a byte to a line being gathered; a line of 32,767 bytes is too long.
void Gather(Text& line, int byte) {
  if (line.size() + 1 >= kMaxTextLength) RaiseError(5, at::ReadLine);
  line += static_cast<char>(byte);
}

void PutBytes(Channel& channel, std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    // A full buffer is written only when another byte needs room. With a record length of 512 and
    // the index at 510, 5 bytes go in as 2, then WriteOut, then 3.
    if (channel.bufferIndex >= channel.recordLength) WriteOut(channel, false);
    const std::size_t count =
        std::min<std::size_t>(left, channel.recordLength - channel.bufferIndex);
    std::memcpy(channel.buffer + channel.bufferIndex, data, count);
    // Only the bytes after the last CR move the column on from 0.
    std::size_t from = count;
    while (from > 0 && data[from - 1] != kCr) --from;
    // For "ab\rcd" from is 3, so the column restarts at 0 and ends at 2. Without a CR it carries
    // on from the last piece.
    if (from > 0) channel.column = 0;
    for (std::size_t i = from; i < count; ++i) {
      if (data[i] >= 0x20) ++channel.column;
    }
    channel.bufferIndex = static_cast<uint16_t>(channel.bufferIndex + count);
    data += count;
    left -= count;
  }
}

Channel& OutputChannelFor(int16_t number, bool lineEnd, bool empty) {
  Channel& channel = ChannelFor(number, at::WriteText);
  if (channel.mode == kModeInput) RaiseError(54, at::WriteText);
  // Only an empty WriteText gets through in binary mode; WriteLine would still have its CR LF to
  // write.
  if (channel.mode == kModeBinary && (lineEnd || !empty)) {
    RaiseError(54, at::WriteText);
  }
  return channel;
}

}  // namespace

Text ReadBytes(int16_t number, int16_t count) {
  Channel& channel = ChannelFor(number, at::ReadBytes);
  if (channel.mode == kModeOutput) RaiseError(62, at::ReadBytes);
  if (count < 0) RaiseError(5, at::ReadBytes);
  if (count == 0) return Text();
  if (channel.mode == kModeInput) {
    Text bytes;
    while (bytes.size() < static_cast<std::size_t>(count)) {
      const int byte = NextByte(channel, at::ReadBytes);
      // Input mode gives the full count or raises 62; the other modes may return fewer bytes.
      if (byte == kEndOfFile) RaiseError(62, at::ReadBytes);
      bytes += static_cast<char>(byte);
    }
    return bytes;
  }
  Text bytes(static_cast<std::size_t>(count), '\0');
  uint32_t position = 0;
  // Each read seeks first, as the position is kept in the channel. From 100, asking for 50 and
  // getting 20 returns 20 bytes and leaves ReadPosition at 120.
  uint16_t error = DosSeek(channel.handle, channel.ReadPosition,
                           SeekOrigin::FromStart, position);
  if (error != kDosOk) RaiseTransferFailure(channel, error, at::ReadBytes);
  uint16_t delivered = 0;
  error = DosRead(channel.handle, reinterpret_cast<uint8_t*>(bytes.data()),
                  static_cast<uint16_t>(count), delivered);
  if (error != kDosOk) RaiseTransferFailure(channel, error, at::ReadBytes);
  channel.ReadPosition += delivered;
  bytes.resize(delivered);
  return bytes;
}

Text ReadLine(int16_t number) {
  Channel& channel = ChannelFor(number, at::ReadLine);
  if (channel.mode == kModeOutput) RaiseError(62, at::ReadLine);
  if (channel.mode == kModeBinary) RaiseError(54, at::ReadLine);
  int byte = NextByte(channel, at::ReadLine);
  // The end counts as a failure only before the first byte; later it just closes the line.
  if (byte == kEndOfFile) RaiseError(62, at::ReadLine);
  Text line;
  while (byte != kEndOfFile) {
    if (byte == kCr) {
      const int next = NextByte(channel, at::ReadLine);
      // A CR alone also ends the line, so the byte after it belongs to the next one.
      if (next != kLf && next != kEndOfFile) PutBack(channel);
      break;
    }
    if (byte == kLf) {
      // A run of LF is data; a CR right after it is data too.
      while (byte == kLf) {
        Gather(line, byte);
        byte = NextByte(channel, at::ReadLine);
      }
      if (byte == kCr) {
        Gather(line, byte);
        byte = NextByte(channel, at::ReadLine);
      }
      // byte already holds an unhandled byte, and reading again would lose it. "A\n\rB\r\n" thus
      // gives A, LF, CR, B as one line.
      continue;
    }
    // NUL bytes are dropped from the line.
    if (byte != kNul) {
      Gather(line, byte);
      GatherPlainRun(channel, line);
    }
    byte = NextByte(channel, at::ReadLine);
  }
  return line;
}

void WriteText(int16_t number, std::string_view text) {
  Channel& channel = OutputChannelFor(number, false, text.empty());
  if (channel.mode == kModeOutput) PutBytes(channel, text);
}

void WriteLine(int16_t number, std::string_view text) {
  Channel& channel = OutputChannelFor(number, true, text.empty());
  PutBytes(channel, text);
  PutBytes(channel, "\r\n");
}

}  // namespace velta
