// Opening and closing numbered channels on DOS's file services.
#include <cstring>
#include <new>
#include <string>

#include "channels/channels.h"
#include "failures/failures.h"
#include "platform/platform.h"

namespace velta {

namespace {

// Keeps a table from channel numbers to heap records, each holding a DOS handle and its buffer.
// OpenChannel checks the request, gets a handle through AskDos, then builds the record and enters
// it in the table. Output gathers in the record's buffer until WriteOut hands it over; closing
// does that first, then closes the handle and frees the record. Failures leave by raising, so
// whatever must be released is released before the raise.
constexpr int kMaxChannel = 255;
constexpr uint8_t kWidthUnlimited = 255;
constexpr uint8_t kAccessNone = 0;
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;

// Indexed by channel number itself, so slot 0 stays unused. A null slot means the number is free;
// a filled one owns its record.
Channel* OpenChannels[kMaxChannel + 1] = {};

// The parts of a mode word.
struct ModeWord {
  uint8_t mode;
  uint8_t access;
  uint8_t sharing;
};

// Example: 0x4120 gives mode 0x20 (binary), access 1 (read) and sharing 4.
ModeWord Split(uint16_t word) {
  return ModeWord{static_cast<uint8_t>(word & 0xFF),
                  static_cast<uint8_t>((word >> 8) & 0x0F),
                  static_cast<uint8_t>((word >> 12) & 0x0F)};
}

// Input mode gives Read whatever the access bits say, because it is tested first. Binary mode with
// no access bits falls through to ReadWrite.
DosAccess AccessAsked(const ModeWord& word) {
  if (word.access == kAccessRead || word.mode == kModeInput) {
    return DosAccess::Read;
  }
  if (word.access == kAccessWrite || word.mode == kModeOutput) {
    return DosAccess::Write;
  }
  return DosAccess::ReadWrite;
}

// The name is appended as it stands, so it has to be relative to the current directory. With drive
// C and directory NODE1, "velta.dat" becomes C:\NODE1\VELTA.DAT. Only ASCII letters are raised.
std::string FullName(std::string_view name) {
  const char drive = DosCurrentDrive();
  std::string directory;
  DosCurrentDirectory(drive, directory);
  std::string full(1, drive);
  full += ":\\";
  if (!directory.empty()) full += directory + "\\";
  full += name;
  for (char& c : full) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return full;
}

// The open refusal rule: the extended error tells a sharing or lock
// violation from the rest.
[[noreturn]] void RaiseRefusal(Location where) {
  // No channel exists yet, hence false where open channels pass their characterDevice flag.
  RaiseError(RefusalCode(false), where);
}

// Raises the failure of a DOS call that an open cannot get past.
[[noreturn]] void RaiseOpenFailure(uint16_t error, uint8_t code) {
  if (error == kDosCriticalFail) RaiseHardwareFailure(at::OpenChannel);
  RaiseError(code, at::OpenChannel);
}

// Opens or creates the file by the DOS rules; returns the handle.
uint16_t AskDos(const std::string& full, const ModeWord& word) {
  const bool output = word.mode == kModeOutput;
  const uint8_t otherErrorCode = output ? 67 : 75;
  DosAccess access = AccessAsked(word);
  bool created = false;
  for (;;) {
    uint16_t handle = 0;
    uint16_t error = DosOpen(full, access, word.sharing, handle);
    if (error == kDosOk) return handle;
    if (error == kDosCriticalFail) RaiseHardwareFailure(at::OpenChannel);
    if (error == kDosPathNotFound) RaiseError(76, at::OpenChannel);
    // Input never creates a file: whatever error is left here ends in a raise.
    if (word.mode == kModeInput) {
      if (error == kDosAccessDenied) RaiseRefusal(at::OpenChannel);
      RaiseError(53, at::OpenChannel);
    }
    if (error == kDosFileNotFound && !created) {
      uint16_t newHandle = 0;
      const uint16_t createError = DosCreate(full, newHandle);
      if (createError == kDosAccessDenied) {
        const bool noEntry =
            !DosIsVersion3() || DosExtendedError() == kExtNoDirectoryEntry;
        RaiseError(noEntry ? 67 : 75, at::OpenChannel);
      }
      if (createError != kDosOk) RaiseOpenFailure(createError, otherErrorCode);
      // The new file is closed and opened again so that the handle carries the access and sharing
      // asked for.
      DosClose(newHandle);
      created = true;
      // A failure here replaces the old error and goes on to the tests below, so a denied reopen
      // can still step down in access.
      error = DosOpen(full, access, word.sharing, handle);
      if (error == kDosOk) return handle;
      if (error == kDosCriticalFail) RaiseHardwareFailure(at::OpenChannel);
    }
    if (error == kDosAccessDenied) {
      // Only a mode word without access bits, and not for output, may settle for less: ReadWrite,
      // then Write, then Read. Each retry lowers the access, so the loop ends.
      if (word.access != kAccessNone || output) RaiseRefusal(at::OpenChannel);
      if (access == DosAccess::ReadWrite) {
        access = DosAccess::Write;
        continue;
      }
      if (access == DosAccess::Write) {
        access = DosAccess::Read;
        continue;
      }
      RaiseRefusal(at::OpenChannel);
    }
    if (error == kDosFileNotFound) RaiseError(53, at::OpenChannel);
    RaiseError(otherErrorCode, at::OpenChannel);
  }
}

// Leaves the handle alone; the caller must already have passed it to DosClose.
void FreeRecord(Channel& channel) {
  OpenChannels[channel.number] = nullptr;
  channel.~Channel();
  DosFree(&channel);
}

// Closes the handle and frees the record, whatever DOS says.
void ReleaseChannel(Channel& channel) {
  DosClose(channel.handle);
  FreeRecord(channel);
}

// Raises the failure of a DOS call on an open channel, releasing the channel
// first when asked to.
[[noreturn]] void RaiseChannelFailure(Channel& channel, uint16_t error,
                                      bool release, Location where) {
  if (error == kDosCriticalFail) {
    if (release) ReleaseChannel(channel);
    RaiseHardwareFailure(where);
  }
  // Worked out before the release, which frees the record holding characterDevice and makes
  // another DOS call.
  const uint8_t code = RefusalCode(channel.characterDevice);
  if (release) ReleaseChannel(channel);
  RaiseError(code, where);
}

// Every failure on the way frees the record before raising, so a channel that could not be closed
// properly does not stay in the table.
void CloseOne(Channel& channel) {
  if (channel.mode == kModeOutput) {
    WriteOut(channel, true);
    if (!channel.characterDevice) {
      uint32_t position = 0;
      const uint16_t error =
          DosSeek(channel.handle, 0, SeekOrigin::FromEnd, position);
      if (error != kDosOk) {
        RaiseChannelFailure(channel, error, true, at::CloseChannel);
      }
    }
  }
  const uint16_t error = DosClose(channel.handle);
  if (error != kDosOk) {
    if (error == kDosCriticalFail) {
      // FreeRecord rather than ReleaseChannel, since the handle has already been given to DosClose
      // once.
      FreeRecord(channel);
      RaiseHardwareFailure(at::CloseChannel);
    }
    const uint8_t code = RefusalCode(channel.characterDevice);
    FreeRecord(channel);
    RaiseError(code, at::CloseChannel);
  }
  FreeRecord(channel);
}

}  // namespace

Channel* FindChannel(int number) {
  // Callers may pass any number; those outside 1 to 255 count as not open instead of indexing past
  // the table.
  if (number < 1 || number > kMaxChannel) return nullptr;
  return OpenChannels[number];
}

void OpenChannel(std::string_view name, int16_t number, int16_t recordLength,
                 uint16_t modeWord) {
  const ModeWord word = Split(modeWord);
  if ((modeWord & 0xFF00) != 0 && !DosIsVersion3()) {
    RaiseError(73, at::OpenChannel);
  }
  const std::string full = FullName(name);
  if (number < 1 || number > kMaxChannel) RaiseError(52, at::OpenChannel);
  // The number is checked before DOS is asked, so a bad or busy one neither opens nor creates a
  // file.
  if (FindChannel(number) != nullptr) RaiseError(55, at::OpenChannel);
  uint16_t length = word.mode == kModeBinary ? 1 : kTextRecordLength;
  // Zero and kDefaultRecordLength (-1) keep the default: 1 byte for binary, 512 otherwise.
  if (recordLength > 0) length = static_cast<uint16_t>(recordLength);

  const uint16_t handle = AskDos(full, word);

  // Record and buffer share one block, the buffer right behind the record, so a single DosFree
  // releases both.
  void* block = DosAllocate(sizeof(Channel) + length);
  if (block == nullptr) {
    // The handle has no channel to belong to; give it back before raising.
    DosClose(handle);
    RaiseError(7, at::OpenChannel);
  }
  std::memset(block, 0, sizeof(Channel) + length);
  auto* channel = new (block) Channel{};
  channel->number = static_cast<uint8_t>(number);
  channel->mode = word.mode;
  channel->handle = handle;
  channel->width = kWidthUnlimited;
  channel->DataAvailable = true;
  channel->recordLength = length;
  channel->buffer = reinterpret_cast<uint8_t*>(channel + 1);
  // From here the record owns the handle, and a failed device query below gives up handle, slot
  // and record together.
  OpenChannels[number] = channel;

  uint16_t info = 0;
  const uint16_t error = DosDeviceInformation(handle, info);
  if (error != kDosOk) {
    RaiseChannelFailure(*channel, error, true, at::OpenChannel);
  }
  channel->characterDevice = (info & kDevCharacter) != 0;
  channel->TruncatePending =
      !channel->characterDevice && word.mode == kModeOutput;
}

void WriteOut(Channel& channel, bool closing) {
  if (channel.TruncatePending) {
    // The cut stays pending until it has succeeded: new bytes written over
    // an old file that was never cut would leave a mix of both.
    uint16_t taken = 0;
    // A DOS write of zero bytes cuts the file at the current position, still the start because
    // nothing has been written yet. Closing an output file that was never written to therefore
    // empties it.
    const uint16_t error = DosWrite(channel.handle, nullptr, 0, taken);
    if (error != kDosOk) {
      RaiseChannelFailure(channel, error, closing, at::WriteOut);
    }
    channel.TruncatePending = false;
  }
  if (channel.bufferIndex == 0) return;
  const uint16_t count = channel.bufferIndex;
  // Reset before the write, so that bytes DOS refused are not sent again when a channel left open
  // is closed later.
  channel.bufferIndex = 0;
  uint16_t taken = 0;
  const uint16_t error = DosWrite(channel.handle, channel.buffer, count, taken);
  if (error != kDosOk) {
    RaiseChannelFailure(channel, error, closing, at::WriteOut);
  }
  if (taken < count) {
    // Copied out because the release frees the record. A short write, say 100 of 512 bytes, gives
    // up the channel even when closing is false.
    const bool device = channel.characterDevice;
    ReleaseChannel(channel);
    RaiseError(device ? 57 : 61, at::WriteOut);
  }
}

void CloseChannels(std::initializer_list<int16_t> numbers) {
  if (numbers.size() == 0) {
    CloseAllChannels();
    return;
  }
  for (const int16_t number : numbers) {
    // Numbers that are not open are skipped, so a repeated number does no harm.
    if (Channel* channel = FindChannel(number)) CloseOne(*channel);
  }
}

void CloseAllChannels() {
  for (int number = 1; number <= kMaxChannel; ++number) {
    // A failure raises out of the loop with the higher channels still open. The failed one has
    // left the table, so another call carries on with the rest.
    if (Channel* channel = FindChannel(number)) CloseOne(*channel);
  }
}

void RegisterChannelEndHook() { AddEndHook(CloseAllChannels); }

void ForgetChannels() {
  for (Channel*& channel : OpenChannels) {
    // Bytes still buffered are lost with the record and the handle is not closed.
    if (channel != nullptr) DosFree(channel);
    channel = nullptr;
  }
}

}  // namespace velta
