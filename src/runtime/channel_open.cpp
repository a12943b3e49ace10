// Opening and closing numbered channels on DOS's file services.
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/errors.h"
#include "runtime/process.h"
#include "text/text_ops.h"

namespace velta {

namespace {

constexpr int kMaxChannel = 255;
constexpr uint8_t kAccessNone = 0;
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;

Channel* OpenChannels[kMaxChannel + 1] = {};
// The full DOS name each channel's file was opened by, for the diagnostic
// line of a failure on it.
std::string ChannelNames[kMaxChannel + 1];

// The parts of a mode word.
struct ModeWord {
  uint8_t Mode;
  uint8_t Access;
  uint8_t Sharing;
};

ModeWord Split(uint16_t word) {
  return ModeWord{static_cast<uint8_t>(word & 0xFF),
                  static_cast<uint8_t>((word >> 8) & 0x0F),
                  static_cast<uint8_t>((word >> 12) & 0x0F)};
}

DosAccess AccessAsked(const ModeWord& word) {
  if (word.Access == kAccessRead || word.Mode == kModeInput) {
    return DosAccess::Read;
  }
  if (word.Access == kAccessWrite || word.Mode == kModeOutput) {
    return DosAccess::Write;
  }
  return DosAccess::ReadWrite;
}

// The name resolved against the current drive and directory, upper-cased.
std::string FullName(std::string_view name) {
  const char drive = Dos.CurrentDrive();
  std::string directory;
  Dos.CurrentDirectory(drive, directory);
  std::string full(1, drive);
  full += ":\\";
  if (!directory.empty()) full += directory + "\\";
  full += name;
  for (char& c : full) c = AsciiUpper(c);
  return full;
}

// Raises the code for the file whose open or create has just failed.
[[noreturn]] void RaiseOpenError(ErrorCode code, const std::string& full) {
  NoteCause(full, true);
  RaiseError(code, at::OpenChannel);
}

// Raises the hardware failure of the open or create that has just failed.
[[noreturn]] void RaiseOpenHardware(const std::string& full) {
  NoteCause(full, true);
  RaiseHardwareFailure(at::OpenChannel);
}

// The open refusal rule: the extended error tells a sharing or lock
// violation from the rest.
[[noreturn]] void RaiseRefusal(const std::string& full) {
  RaiseOpenError(RefusalCode(false), full);
}

// Raises the failure of a DOS call that an open cannot get past.
[[noreturn]] void RaiseOpenFailure(uint16_t error, ErrorCode code,
                                   const std::string& full) {
  if (error == kDosCriticalFail) RaiseOpenHardware(full);
  RaiseOpenError(code, full);
}

// Opens or creates the file by the DOS rules; returns the handle.
uint16_t AskDos(const std::string& full, const ModeWord& word) {
  const bool output = word.Mode == kModeOutput;
  const ErrorCode otherErrorCode =
      output ? ErrorCode::TooManyFiles : ErrorCode::PathFileAccessError;
  DosAccess access = AccessAsked(word);
  bool created = false;
  for (;;) {
    uint16_t handle = 0;
    uint16_t error = Dos.Open(full, access, word.Sharing, handle);
    if (error == kDosOk) return handle;
    if (error == kDosCriticalFail) RaiseOpenHardware(full);
    if (error == kDosPathNotFound)
      RaiseOpenError(ErrorCode::PathNotFound, full);
    // The name stands for several files and none can be chosen.
    if (error == kDosFileExists)
      RaiseOpenError(ErrorCode::FileAlreadyExists, full);
    if (word.Mode == kModeInput) {
      if (error == kDosAccessDenied) RaiseRefusal(full);
      RaiseOpenError(ErrorCode::FileNotFound, full);
    }
    if (error == kDosFileNotFound && !created) {
      uint16_t newHandle = 0;
      const uint16_t createError = Dos.Create(full, newHandle);
      if (createError == kDosFileExists)
        RaiseOpenError(ErrorCode::FileAlreadyExists, full);
      if (createError == kDosAccessDenied) {
        const bool noEntry =
            !DosIsVersion3() || Dos.ExtendedError() == kExtNoDirectoryEntry;
        RaiseOpenError(
            noEntry ? ErrorCode::TooManyFiles : ErrorCode::PathFileAccessError,
            full);
      }
      if (createError != kDosOk)
        RaiseOpenFailure(createError, otherErrorCode, full);
      Dos.Close(newHandle);
      created = true;
      error = Dos.Open(full, access, word.Sharing, handle);
      if (error == kDosOk) return handle;
      if (error == kDosCriticalFail) RaiseOpenHardware(full);
    }
    if (error == kDosAccessDenied) {
      if (word.Access != kAccessNone || output) RaiseRefusal(full);
      if (access == DosAccess::ReadWrite) {
        // A holder that shares writing but not reading would leave a handle
        // that cannot read the file: after a sharing violation only reading
        // is tried.
        const bool shared =
            DosIsVersion3() && Dos.ExtendedError() == kExtSharingViolation;
        access = shared ? DosAccess::Read : DosAccess::Write;
        continue;
      }
      if (access == DosAccess::Write) {
        access = DosAccess::Read;
        continue;
      }
      RaiseRefusal(full);
    }
    if (error == kDosFileNotFound)
      RaiseOpenError(ErrorCode::FileNotFound, full);
    RaiseOpenError(otherErrorCode, full);
  }
}

void FreeRecord(Channel& channel) {
  OpenChannels[channel.Number] = nullptr;
  channel.~Channel();
  Dos.Free(&channel);
}

// Closes the handle and frees the record, whatever DOS says.
void ReleaseChannel(Channel& channel) {
  Dos.Close(channel.Handle);
  FreeRecord(channel);
}

// Lets go of a channel whose DOS call failed, as asked.
void Drop(Channel& channel, OnFailure then) {
  if (then == OnFailure::Release) ReleaseChannel(channel);
  if (then == OnFailure::Forget) FreeRecord(channel);
}

void CloseOne(Channel& channel) {
  if (channel.Mode == kModeOutput) {
    WriteOut(channel, true);
    if (!channel.CharacterDevice) {
      uint32_t position = 0;
      const uint16_t error =
          Dos.Seek(channel.Handle, 0, SeekOrigin::FromEnd, position);
      if (error != kDosOk) {
        RaiseChannelFailure(channel, error, OnFailure::Release,
                            at::CloseChannel);
      }
    }
  }
  const uint16_t error = Dos.Close(channel.Handle);
  if (error != kDosOk) {
    // The handle is gone whatever DOS says; only the record is left to free.
    RaiseChannelFailure(channel, error, OnFailure::Forget, at::CloseChannel);
  }
  FreeRecord(channel);
}

}  // namespace

void RaiseChannelFailure(Channel& channel, uint16_t error, OnFailure then,
                         Location where) {
  NoteCause(ChannelName(channel), true);
  if (error == kDosCriticalFail) {
    Drop(channel, then);
    RaiseHardwareFailure(where);
  }
  // The code is learnt before the channel goes: a close asks DOS again.
  const ErrorCode code = RefusalCode(channel.CharacterDevice);
  Drop(channel, then);
  RaiseError(code, where);
}

const std::string& ChannelName(const Channel& channel) {
  return ChannelNames[channel.Number];
}

Channel* FindChannel(int number) {
  if (number < 1 || number > kMaxChannel) return nullptr;
  return OpenChannels[number];
}

void OpenChannel(std::string_view name, int16_t number, int16_t recordLength,
                 uint16_t modeWord) {
  const ModeWord word = Split(modeWord);
  if ((modeWord & 0xFF00) != 0 && !DosIsVersion3()) {
    RaiseError(ErrorCode::AdvancedFeatureUnavailable, at::OpenChannel);
  }
  const std::string full = FullName(name);
  if (number < 1 || number > kMaxChannel)
    RaiseError(ErrorCode::BadFileNameOrNumber, at::OpenChannel);
  if (FindChannel(number) != nullptr)
    RaiseError(ErrorCode::FileAlreadyOpen, at::OpenChannel);
  uint16_t length = word.Mode == kModeBinary ? 1 : kTextRecordLength;
  if (recordLength > 0) length = static_cast<uint16_t>(recordLength);

  const uint16_t handle = AskDos(full, word);

  void* block = Dos.Allocate(sizeof(Channel) + length);
  if (block == nullptr) {
    // The handle has no channel to belong to; give it back before raising.
    Dos.Close(handle);
    RaiseError(ErrorCode::OutOfMemory, at::OpenChannel);
  }
  std::memset(block, 0, sizeof(Channel) + length);
  auto* channel = new (block) Channel{};
  channel->Number = static_cast<uint8_t>(number);
  channel->Mode = word.Mode;
  channel->Handle = handle;
  channel->DataAvailable = true;
  channel->RecordLength = length;
  channel->Buffer = reinterpret_cast<uint8_t*>(channel + 1);
  OpenChannels[number] = channel;
  ChannelNames[number] = full;

  uint16_t info = 0;
  const uint16_t error = Dos.DeviceInformation(handle, info);
  if (error != kDosOk) {
    RaiseChannelFailure(*channel, error, OnFailure::Release, at::OpenChannel);
  }
  channel->CharacterDevice = (info & kDevCharacter) != 0;
  channel->TruncatePending =
      !channel->CharacterDevice && word.Mode == kModeOutput;
}

void WriteOut(Channel& channel, bool closing) {
  if (channel.TruncatePending) {
    // The cut stays pending until it has succeeded: new bytes written over
    // an old file that was never cut would leave a mix of both.
    uint16_t taken = 0;
    const uint16_t error = Dos.Write(channel.Handle, nullptr, 0, taken);
    if (error != kDosOk) {
      RaiseChannelFailure(channel, error,
                          closing ? OnFailure::Release : OnFailure::Keep,
                          at::WriteOut);
    }
    channel.TruncatePending = false;
  }
  if (channel.BufferIndex == 0) return;
  const uint16_t count = channel.BufferIndex;
  channel.BufferIndex = 0;
  uint16_t taken = 0;
  const uint16_t error =
      Dos.Write(channel.Handle, channel.Buffer, count, taken);
  if (error != kDosOk) {
    RaiseChannelFailure(channel, error,
                        closing ? OnFailure::Release : OnFailure::Keep,
                        at::WriteOut);
  }
  if (taken < count) {
    const bool device = channel.CharacterDevice;
    NoteCause(ChannelName(channel), true);
    ReleaseChannel(channel);
    RaiseError(device ? ErrorCode::DeviceIoError : ErrorCode::DiskFull,
               at::WriteOut);
  }
}

void CloseChannels(std::initializer_list<int16_t> numbers) {
  if (numbers.size() == 0) {
    CloseAllChannels();
    return;
  }
  for (const int16_t number : numbers) {
    if (Channel* channel = FindChannel(number)) CloseOne(*channel);
  }
}

void CloseAllChannels() {
  for (int number = 1; number <= kMaxChannel; ++number) {
    if (Channel* channel = FindChannel(number)) CloseOne(*channel);
  }
}

void RegisterChannelEndHook() { AddEndHook(CloseAllChannels); }

void OwnFile(std::string_view name) { Dos.OwnFile(FullName(name)); }

bool EmptyExistingFile(std::string_view name) {
  const std::string full = FullName(name);
  uint16_t handle = 0;
  const uint16_t error = Dos.Open(full, DosAccess::Write, 0, handle);
  if (error == kDosFileNotFound || error == kDosPathNotFound) return true;
  // A file of the program's own that the name cannot choose among its case
  // variants: DOS has emptied them all.
  if (error == kDosFileExists) return true;
  std::string reason;
  if (error != kDosOk) {
    reason = Dos.HostErrorText();
  } else {
    uint16_t taken = 0;
    const bool cut = Dos.Write(handle, nullptr, 0, taken) == kDosOk;
    if (!cut) reason = Dos.HostErrorText();
    const bool closed = Dos.Close(handle) == kDosOk;
    if (cut && closed) return true;
    if (cut) reason = Dos.HostErrorText();
  }
  NotEmptied = FailureCause{full, reason};
  return false;
}

void ForgetChannels() {
  for (Channel*& channel : OpenChannels) {
    if (channel != nullptr) Dos.Free(channel);
    channel = nullptr;
  }
}

}  // namespace velta
