// Opening and closing numbered channels on DOS's file services.
#include <cstring>
#include <new>
#include <string>
#include <utility>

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

}  // namespace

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

namespace {

// Hands bytes to DOS as Dos.Write does; the answer's reason is the host's for
// a refused write and for one that took fewer bytes than given.
DosAnswer Written(uint16_t handle, const uint8_t* bytes, uint16_t count,
                  uint16_t& taken) {
  const uint16_t error = Dos.Write(handle, bytes, count, taken);
  if (error == kDosOk && taken < count) {
    return DosAnswer{error, Dos.HostErrorText()};
  }
  return Answer(error);
}

// Raises the code for the file whose open or create failed, with the
// host's reason that call gave.
[[noreturn]] void RaiseOpenError(ErrorCode code, const std::string& full,
                                 const DosAnswer& answer) {
  RaiseError(code, at::OpenChannel, FailureCause{full, answer.Reason});
}

// Raises the hardware failure of the open or create that failed.
[[noreturn]] void RaiseOpenHardware(const std::string& full,
                                    const DosAnswer& answer) {
  RaiseHardwareFailure(at::OpenChannel, FailureCause{full, answer.Reason});
}

// The open refusal rule: the extended error tells a sharing or lock
// violation from the rest.
[[noreturn]] void RaiseRefusal(const std::string& full,
                               const DosAnswer& answer) {
  RaiseOpenError(RefusalCode(false, answer.Extended), full, answer);
}

// Raises the failure of a DOS call that an open cannot get past.
[[noreturn]] void RaiseOpenFailure(const DosAnswer& answer, ErrorCode code,
                                   const std::string& full) {
  RaiseCallFailure(answer, code, at::OpenChannel,
                   FailureCause{full, answer.Reason});
}

// The access an open without an access of its own tries after a refusal,
// one step lower each time; false when there is none left to try. A holder
// that shares writing but not reading would leave a handle that cannot read
// the file: after a sharing violation (the refusal's extended error) only
// reading is tried.
bool LowerAccess(DosAccess& access, uint16_t extended) {
  if (access == DosAccess::ReadWrite) {
    const bool shared = DosIsVersion3() && extended == kExtSharingViolation;
    access = shared ? DosAccess::Read : DosAccess::Write;
    return true;
  }
  if (access == DosAccess::Write) {
    access = DosAccess::Read;
    return true;
  }
  return false;
}

// Opens the file by the DOS rules, creating it when an output or append
// open finds none, and retrying a refused open at lower access when the
// mode word asks for none; returns the handle.
uint16_t OpenOrCreate(const std::string& full, const ModeWord& word) {
  const bool output = word.Mode == kModeOutput;
  const ErrorCode otherErrorCode =
      output ? ErrorCode::TooManyFiles : ErrorCode::PathFileAccessError;
  DosAccess access = AccessAsked(word);
  bool created = false;
  for (;;) {
    uint16_t handle = 0;
    DosAnswer opened = Answer(Dos.Open(full, access, word.Sharing, handle));
    if (opened.Error == kDosOk) return handle;
    if (opened.Error == kDosCriticalFail) RaiseOpenHardware(full, opened);
    if (opened.Error == kDosPathNotFound)
      RaiseOpenError(ErrorCode::PathNotFound, full, opened);
    // The name stands for several files and none can be chosen.
    if (opened.Error == kDosFileExists)
      RaiseOpenError(ErrorCode::FileAlreadyExists, full, opened);
    if (word.Mode == kModeInput) {
      if (opened.Error == kDosAccessDenied) RaiseRefusal(full, opened);
      RaiseOpenError(ErrorCode::FileNotFound, full, opened);
    }
    if (opened.Error == kDosFileNotFound && !created) {
      uint16_t newHandle = 0;
      const DosAnswer made = Answer(Dos.Create(full, newHandle));
      if (made.Error == kDosFileExists)
        RaiseOpenError(ErrorCode::FileAlreadyExists, full, made);
      if (made.Error == kDosAccessDenied) {
        const bool noEntry =
            !DosIsVersion3() || made.Extended == kExtNoDirectoryEntry;
        RaiseOpenError(
            noEntry ? ErrorCode::TooManyFiles : ErrorCode::PathFileAccessError,
            full, made);
      }
      if (made.Error != kDosOk) RaiseOpenFailure(made, otherErrorCode, full);
      Dos.Close(newHandle);
      created = true;
      opened = Answer(Dos.Open(full, access, word.Sharing, handle));
      if (opened.Error == kDosOk) return handle;
      if (opened.Error == kDosCriticalFail) RaiseOpenHardware(full, opened);
    }
    if (opened.Error == kDosAccessDenied) {
      if (word.Access != kAccessNone || output) RaiseRefusal(full, opened);
      if (LowerAccess(access, opened.Extended)) continue;
      RaiseRefusal(full, opened);
    }
    if (opened.Error == kDosFileNotFound)
      RaiseOpenError(ErrorCode::FileNotFound, full, opened);
    RaiseOpenError(otherErrorCode, full, opened);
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
      const DosAnswer sought =
          Answer(Dos.Seek(channel.Handle, 0, SeekOrigin::FromEnd, position));
      if (sought.Error != kDosOk) {
        RaiseChannelFailure(channel, sought, OnFailure::Release,
                            at::CloseChannel);
      }
    }
  }
  const DosAnswer closed = Answer(Dos.Close(channel.Handle));
  if (closed.Error != kDosOk) {
    // The handle is gone whatever DOS says; only the record is left to free.
    RaiseChannelFailure(channel, closed, OnFailure::Forget, at::CloseChannel);
  }
  FreeRecord(channel);
}

}  // namespace

void RaiseChannelFailure(Channel& channel, const DosAnswer& answer,
                         OnFailure then, Location where) {
  FailureCause cause{channel.Name, answer.Reason};
  // The code is learnt while the channel's record is still there.
  const ErrorCode code = RefusalCode(channel.CharacterDevice, answer.Extended);
  Drop(channel, then);
  RaiseCallFailure(answer, code, where, std::move(cause));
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

  const uint16_t handle = OpenOrCreate(full, word);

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
  channel->Name = full;

  uint16_t info = 0;
  const DosAnswer asked = Answer(Dos.DeviceInformation(handle, info));
  if (asked.Error != kDosOk) {
    RaiseChannelFailure(*channel, asked, OnFailure::Release, at::OpenChannel);
  }
  channel->CharacterDevice = (info & kDevCharacter) != 0;
  channel->TruncatePending =
      !channel->CharacterDevice && word.Mode == kModeOutput;
}

void WriteOut(Channel& channel, bool closing) {
  const OnFailure then = closing ? OnFailure::Release : OnFailure::Keep;
  if (channel.BufferIndex > 0) {
    const uint16_t count = channel.BufferIndex;
    channel.BufferIndex = 0;
    uint16_t taken = 0;
    const DosAnswer wrote =
        Written(channel.Handle, channel.Buffer, count, taken);
    if (wrote.Error != kDosOk) {
      RaiseChannelFailure(channel, wrote, then, at::WriteOut);
    }
    if (taken < count) {
      const bool device = channel.CharacterDevice;
      FailureCause cause{channel.Name, wrote.Reason};
      ReleaseChannel(channel);
      RaiseError(device ? ErrorCode::DeviceIoError : ErrorCode::DiskFull,
                 at::WriteOut, std::move(cause));
    }
  }
  if (closing && channel.TruncatePending) {
    // The old content is cut away only after the new bytes are written over
    // its start: a run ended at any instant leaves the old bytes with a
    // prefix of the new ones, never a file cut short and not yet written.
    uint16_t taken = 0;
    const DosAnswer cut = Written(channel.Handle, nullptr, 0, taken);
    if (cut.Error != kDosOk) {
      RaiseChannelFailure(channel, cut, then, at::WriteOut);
    }
    channel.TruncatePending = false;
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

DosAnswer EmptyExistingFile(std::string_view name) {
  const std::string full = FullName(name);
  uint16_t handle = 0;
  DosAnswer failed = Answer(Dos.Open(full, DosAccess::Write, 0, handle));
  if (failed.Error == kDosFileNotFound || failed.Error == kDosPathNotFound) {
    return DosAnswer{kDosOk, ""};
  }
  // A file of the program's own that the name cannot choose among its case
  // variants: DOS has emptied them all, or put a new file in place of each
  // it could not empty; one that stays is named in the answer's reason.
  if (failed.Error == kDosFileExists) {
    if (Dos.LastCaseVariants() == CaseVariants::Emptied) {
      return DosAnswer{kDosOk, ""};
    }
    Err.NotEmptied = FailureCause{"", failed.Reason};
    return failed;
  }
  const bool noHandles = failed.Error == kDosNoHandles;
  if (failed.Error == kDosOk) {
    uint16_t taken = 0;
    const DosAnswer cut = Written(handle, nullptr, 0, taken);
    const DosAnswer closed = Answer(Dos.Close(handle));
    if (cut.Error == kDosOk && closed.Error == kDosOk)
      return DosAnswer{kDosOk, ""};
    failed = cut.Error != kDosOk ? cut : closed;
  }
  // A file that cannot be emptied is removed, and a new empty one put in
  // its place: only one that can be neither emptied nor removed keeps its
  // bytes.
  const bool replaced = Answer(Dos.RemoveAndRecreate(full)).Error == kDosOk;
  // With no handle free the file is removed where that needs none, and the
  // answer is the failure all the same: nothing else can be opened either.
  if (noHandles) {
    if (!replaced) {
      Err.NotEmptied = FailureCause{
          "", "no file descriptor was free to empty " + Dos.NameOnDisk(full)};
    }
    return failed;
  }
  if (replaced) return DosAnswer{kDosOk, ""};
  Err.NotEmptied = FailureCause{full, failed.Reason};
  return failed;
}

DosAnswer ClearCaseVariants(std::string_view name) {
  return Answer(Dos.ClearCaseVariants(FullName(name)));
}

void ForgetChannels() {
  for (Channel* channel : OpenChannels) {
    if (channel != nullptr) FreeRecord(*channel);
  }
}

}  // namespace velta
