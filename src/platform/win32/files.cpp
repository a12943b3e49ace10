// The file services on Windows.
//
// The working directory stands for the root of drive C:: "C:\\NAME" is the
// file NAME in the working directory, opened by that relative name. Windows
// finds a name whatever its case, and keeps the case of a name on disk when
// it opens or empties that file. DOS handles index a table of Windows
// handles; 0, 1 and 2 are the standard handles of the process, files get
// numbers from 5 upward.
#include <string>
#include <vector>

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

// The host path a full DOS name stands for, relative to the working
// directory and in UTF-16: "C:\\A\\B" is "A\\B". False when the name is not
// on drive C: or has an empty part.
bool ToHostPath(const std::string& full, std::wstring& name) {
  std::vector<std::string> directories;
  std::string last;
  if (!host::SplitDosName(full, directories, last)) return false;
  const std::string relative = full.substr(3);
  const int size = static_cast<int>(relative.size());
  const int wide = Sys.MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS,
                                           relative.data(), size, nullptr, 0);
  if (wide <= 0) return false;
  name.assign(static_cast<std::size_t>(wide), L'\0');
  return Sys.MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS,
                                 relative.data(), size, name.data(),
                                 wide) == wide;
}

uint16_t PathNotFound() {
  LastHostError = ERROR_PATH_NOT_FOUND;
  LastExtendedError = kDosPathNotFound;
  return kDosPathNotFound;
}

// Takes a newly opened Windows handle as the lowest free DOS handle. Only a
// disk file is taken: a name that is a device or a pipe is refused before
// anything is read from it or written to it.
uint16_t TakeHandle(HANDLE host, uint16_t& handle) {
  if (KindOf(host) != Kind::Disk) {
    Sys.CloseHandle(host);
    return Refuse(kDosAccessDenied, kDosAccessDenied, "not a disk file");
  }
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

char Win32CurrentDrive() { return 'C'; }

// The working directory is the root of drive C:.
uint16_t Win32CurrentDirectory(char /*drive*/, std::string& path) {
  path.clear();
  return kDosOk;
}

namespace {

// Whether a handle opened with FILE_FLAG_OPEN_REPARSE_POINT is of a reparse
// point (a symbolic link, say) itself, or of a file with a second name (a
// hard link): either is replaced, never written through. Yes when that
// cannot be told.
bool MustBeReplaced(HANDLE host) {
  BY_HANDLE_FILE_INFORMATION info{};
  return !Sys.GetFileInformationByHandle(host, &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         info.nNumberOfLinks > 1;
}

// What the deletion of the file at `name` would meet, without it: the file
// is opened with the right to delete it, sharing everything, so that what
// refuses the deletion (the right missing, another program's handle that
// does not share deletion) refuses the open. A read-only attribute is
// taken as one the run could clear: an open to write attributes would not
// tell (Wine refuses it for a read-only file whose attribute its owner may
// clear). kDosOk (no file there included), or the DOS error.
uint16_t MayDelete(const std::wstring& name) {
  const HANDLE host = Sys.CreateFileW(
      name.c_str(), DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    const DWORD error = Sys.GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? kDosOk
                                         : DosErrorFor(error, Call::Any);
  }
  Sys.CloseHandle(host);
  return kDosOk;
}

// Puts a new file in place of the reparse point at `name`: the point itself
// is deleted, never what it leads to, and the new file is created only
// where nothing is left.
uint16_t Replace(const std::wstring& name, DosAccess access, uint8_t sharing,
                 uint16_t& handle) {
  // A run that only looks deletes nothing: the new file would start empty.
  if (host::LookOnly) {
    handle = host::kNewFileHandle;
    return kDosOk;
  }
  if (!Sys.DeleteFileW(name.c_str())) {
    const DWORD error = Sys.GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return DosErrorFor(error, Call::Any);
  }
  const HANDLE host = Sys.CreateFileW(
      name.c_str(), AccessFlags(access), ShareFlags(sharing), nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    return DosErrorFor(Sys.GetLastError(), Call::Create);
  }
  return TakeHandle(host, handle);
}

}  // namespace

// A file of the program's own is opened for writing as the entry at its
// name (FILE_FLAG_OPEN_REPARSE_POINT): a reparse point or a file with a
// second name there is replaced by a new file, never written through.
// A run that only looks opens with the access asked as well: Windows
// changes neither a file nor its times for an open without a write, and the
// open meets the same sharing and read-only refusals as the real one.
uint16_t Win32Open(const std::string& full, DosAccess access, uint8_t sharing,
                   uint16_t& handle) {
  std::wstring name;
  if (!ToHostPath(full, name)) return PathNotFound();
  const bool own = access != DosAccess::Read && host::IsOwn(full);
  const HANDLE host = Sys.CreateFileW(
      name.c_str(), AccessFlags(access), ShareFlags(sharing), nullptr,
      OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    return DosErrorFor(Sys.GetLastError(), Call::Any);
  }
  if (own && MustBeReplaced(host)) {
    Sys.CloseHandle(host);
    return Replace(name, access, sharing, handle);
  }
  return TakeHandle(host, handle);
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

// A created file takes the access rights the directory gives its new files.
// A run that only looks opens an existing file as the create would, and
// creates none: a missing file is taken to be one the directory would take.
uint16_t Win32Create(const std::string& full, uint16_t& handle) {
  std::wstring name;
  if (!ToHostPath(full, name)) return PathNotFound();
  const bool own = host::IsOwn(full);
  const bool look = host::LookOnly;
  const HANDLE host = Sys.CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE, ShareFlags(0), nullptr,
      look ? OPEN_EXISTING : (own ? OPEN_ALWAYS : CREATE_ALWAYS),
      FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    const DWORD error = Sys.GetLastError();
    if (look && error == ERROR_FILE_NOT_FOUND) {
      handle = host::kNewFileHandle;
      return kDosOk;
    }
    return DosErrorFor(error, Call::Create);
  }
  if (own && MustBeReplaced(host)) {
    Sys.CloseHandle(host);
    return Replace(name, DosAccess::ReadWrite, 0, handle);
  }
  const uint16_t error = TakeHandle(host, handle);
  if (error == kDosOk && look) {
    // The existing file would be emptied; nothing is cut.
    Win32Close(handle);
    handle = host::kNewFileHandle;
    return kDosOk;
  }
  if (error != kDosOk || !own) return error;
  // A file of the program's own is emptied only once it is known to be no
  // reparse point (CREATE_ALWAYS would empty what a link leads to), by the
  // cut of a write of no bytes, which spares a file that is empty already.
  uint16_t none = 0;
  if (const uint16_t cut = Win32Write(handle, nullptr, 0, none);
      cut != kDosOk) {
    HandleSlot* slot = SlotFor(handle);
    Sys.CloseHandle(slot->Host);
    *slot = HandleSlot{};
    return cut;
  }
  return kDosOk;
}

// The relative name with its last part in the case found on disk, in the
// OEM code page the program's names are in.
std::string Win32NameOnDisk(const std::string& full) {
  const std::string given = full.substr(full.rfind('\\') + 1);
  std::wstring name;
  if (!ToHostPath(full, name)) return given;
  WIN32_FIND_DATAW found{};
  const HANDLE listing = Sys.FindFirstFileW(name.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return given;
  Sys.FindClose(listing);
  char bytes[MAX_PATH * 4];
  const int size = Sys.WideCharToMultiByte(
      CP_OEMCP, 0, found.cFileName, -1, bytes, sizeof bytes, nullptr, nullptr);
  if (size <= 1) return given;
  const std::string relative = full.substr(3);
  const std::size_t cut = relative.rfind('\\');
  return (cut == std::string::npos ? std::string()
                                   : relative.substr(0, cut + 1)) +
         std::string(bytes, static_cast<std::size_t>(size - 1));
}

// The read-only attribute is cleared before the file is deleted, and put
// back where the deletion fails (another program holds the file without
// sharing its deletion, say). The new file is made where it can be; what
// counts is that the old one is gone. A run that only looks answers as the
// deletion would (MayDelete).
uint16_t Win32Replace(const std::string& full) {
  std::wstring name;
  if (!ToHostPath(full, name)) return PathNotFound();
  const DWORD attributes = Sys.GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = Sys.GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return kDosOk;
    return DosErrorFor(error, Call::Any);
  }
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // A run that only looks clears, deletes and creates nothing.
  if (host::LookOnly) return MayDelete(name);
  if (readOnly) {
    const DWORD cleared =
        attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    Sys.SetFileAttributesW(name.c_str(),
                           cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared);
  }
  if (!Sys.DeleteFileW(name.c_str())) {
    const DWORD error = Sys.GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      if (readOnly) Sys.SetFileAttributesW(name.c_str(), attributes);
      return DosErrorFor(error, Call::Any);
    }
  }
  const HANDLE host = Sys.CreateFileW(
      name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (host != INVALID_HANDLE_VALUE) Sys.CloseHandle(host);
  return kDosOk;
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
