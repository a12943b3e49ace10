// The handles of the Win32 services: DOS handles index a table of Windows
// handles; 0, 1 and 2 are the standard handles of the process, files get
// numbers from 5 upward. Reads, writes, cuts, seeks and device questions
// by handle.
#include "platform/win32/win32.h"

namespace velta::win32 {

namespace {

constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kHandleCount = 64;

// What a DOS handle stands for: its Windows handle and what it is.
struct HandleSlot {
  HANDLE Host = nullptr;
  Kind FileKind = Kind::Unknown;
};
HandleSlot Handles[kHandleCount] = {};

HandleSlot* SlotFor(uint16_t handle) {
  if (handle >= kHandleCount || Handles[handle].Host == nullptr) return nullptr;
  return &Handles[handle];
}

uint16_t BadHandle() {
  LastHostError = ERROR_INVALID_HANDLE;
  LastExtendedError = kDosBadHandle;
  return kDosBadHandle;
}

// The DOS sharing modes as Windows share flags: what others may do while
// the file is open here. The compatibility mode (0), which every file but
// the door file's first opening asks for, is taken as deny write: others
// may read the file meanwhile, and none may write it while it is read or
// rewritten here, nor hold it open for writing when it is opened.
struct ShareRow {
  uint8_t Sharing;
  DWORD Flags;
};
constexpr ShareRow kShareTable[] = {
    {0, FILE_SHARE_READ},                     // compatibility mode
    {1, 0},                                   // deny reading and writing
    {2, FILE_SHARE_READ},                     // deny writing
    {3, FILE_SHARE_WRITE},                    // deny reading
    {4, FILE_SHARE_READ | FILE_SHARE_WRITE},  // deny none
};

}  // namespace

DWORD ShareFlags(uint8_t sharing) {
  for (const ShareRow& row : kShareTable) {
    if (row.Sharing == sharing) return row.Flags;
  }
  return FILE_SHARE_READ;
}

DWORD AccessFlags(DosAccess access) {
  switch (access) {
    case DosAccess::Read:
      return GENERIC_READ;
    case DosAccess::Write:
      return GENERIC_WRITE;
    case DosAccess::ReadWrite:
      break;
  }
  return GENERIC_READ | GENERIC_WRITE;
}

uint16_t TakeHandle(HANDLE host, uint16_t& handle) {
  for (uint16_t number = kFirstFileHandle; number < kHandleCount; ++number) {
    if (Handles[number].Host == nullptr) {
      Handles[number] = HandleSlot{host, Kind::Disk};
      handle = number;
      return kDosOk;
    }
  }
  Sys.CloseHandle(host);
  return DosErrorFor(ERROR_TOO_MANY_OPEN_FILES, Call::Any);
}

void CloseTaken(uint16_t handle) {
  if (HandleSlot* slot = SlotFor(handle)) {
    Sys.CloseHandle(slot->Host);
    *slot = HandleSlot{};
  }
}

namespace {

// Whether the file already ends at its position: then a cut has nothing to
// do. No when either cannot be told.
bool EndsAtPosition(HANDLE host) {
  LARGE_INTEGER position{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Sys.SetFilePointerEx(host, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
      !Sys.GetFileInformationByHandle(host, &info)) {
    return false;
  }
  const uint64_t size =
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return size == static_cast<uint64_t>(position.QuadPart);
}

}  // namespace

Kind KindOf(HANDLE host) {
  const DWORD type = Sys.GetFileType(host);
  if (type == FILE_TYPE_DISK) return Kind::Disk;
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) return Kind::Device;
  if (type == FILE_TYPE_UNKNOWN && Sys.GetLastError() == NO_ERROR) {
    return Kind::Device;
  }
  return Kind::Unknown;
}

HANDLE HostHandle(uint16_t handle) {
  const HandleSlot* slot = SlotFor(handle);
  return slot != nullptr ? slot->Host : nullptr;
}

void KeepStandardHandles() {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (uint16_t number = 0; number < 3; ++number) {
    const HANDLE host = Sys.GetStdHandle(which[number]);
    Handles[number] = HandleSlot{};
    if (host == nullptr || host == INVALID_HANDLE_VALUE) continue;
    const Kind kind = KindOf(host);
    if (kind != Kind::Unknown) Handles[number] = HandleSlot{host, kind};
  }
}

void FlushAll() {
  for (uint16_t number = kFirstFileHandle; number < kHandleCount; ++number) {
    if (Handles[number].Host != nullptr &&
        Handles[number].FileKind == Kind::Disk) {
      Sys.FlushFileBuffers(Handles[number].Host);
    }
  }
}

uint16_t Win32Close(uint16_t handle) {
  HandleSlot* slot = SlotFor(handle);
  if (slot == nullptr) return BadHandle();
  const HANDLE host = slot->Host;
  const bool device = slot->FileKind == Kind::Device;
  // The handle is gone after CloseHandle whatever it reports.
  *slot = HandleSlot{};
  if (!Sys.CloseHandle(host))
    return DosErrorFor(Sys.GetLastError(), Call::Any, device);
  return kDosOk;
}

uint16_t Win32Read(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered) {
  delivered = 0;
  const HandleSlot* slot = SlotFor(handle);
  if (slot == nullptr) return BadHandle();
  DWORD got = 0;
  if (!Sys.ReadFile(slot->Host, bytes, count, &got, nullptr)) {
    const DWORD error = Sys.GetLastError();
    // The end of a pipe is the end of its data.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return kDosOk;
    return DosErrorFor(error, Call::Any, slot->FileKind == Kind::Device);
  }
  delivered = static_cast<uint16_t>(got);
  return kDosOk;
}

// A write of zero bytes cuts a disk file at its position; a device has
// nothing to cut, nor has a file that already ends there (a full disk may
// refuse even a cut that changes nothing).
uint16_t Win32Write(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken) {
  taken = 0;
  const HandleSlot* slot = SlotFor(handle);
  if (slot == nullptr) return BadHandle();
  const bool device = slot->FileKind == Kind::Device;
  if (count == 0) {
    if (device || EndsAtPosition(slot->Host)) return kDosOk;
    if (!Sys.SetEndOfFile(slot->Host)) {
      return DosErrorFor(Sys.GetLastError(), Call::Cut);
    }
    return kDosOk;
  }
  DWORD failure = 0;
  return host::WriteEach(
      bytes, count, taken,
      [&](const uint8_t* rest, std::size_t size) {
        DWORD put = 0;
        const bool failed = !Sys.WriteFile(
            slot->Host, rest, static_cast<DWORD>(size), &put, nullptr);
        if (failed) failure = Sys.GetLastError();
        return host::HostWrite{failed, failed ? 0 : put};
      },
      [&] {
        if (RowFor(failure, Call::Write).Result == Outcome::ShortWrite) {
          LastHostError = failure;
          return kDosOk;
        }
        return DosErrorFor(failure, Call::Write, device);
      },
      [] { LastHostError = 0; });
}

uint16_t Win32Seek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position) {
  const HandleSlot* slot = SlotFor(handle);
  if (slot == nullptr) return BadHandle();
  if (slot->FileKind == Kind::Device) {  // devices have no position
    position = 0;
    return kDosOk;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER result{};
  if (!Sys.SetFilePointerEx(
          slot->Host, distance, &result,
          origin == SeekOrigin::FromEnd ? FILE_END : FILE_BEGIN)) {
    return DosErrorFor(Sys.GetLastError(), Call::Any);
  }
  position = static_cast<uint32_t>(result.QuadPart);
  return kDosOk;
}

// Character devices and pipes are character devices; a handle that takes
// a console mode is the console.
uint16_t Win32DeviceInformation(uint16_t handle, uint16_t& info) {
  const HandleSlot* slot = SlotFor(handle);
  if (slot == nullptr) return BadHandle();
  if (slot->FileKind == Kind::Device) {
    info = kDevCharacter;
    DWORD mode = 0;
    if (Sys.GetConsoleMode(slot->Host, &mode)) {
      info |= kDevConsoleInput | kDevConsoleOutput;
    }
  } else {
    info = kDevDriveC;  // a disk file: bits 0-5 give the drive, C: is 2
  }
  return kDosOk;
}

}  // namespace velta::win32
