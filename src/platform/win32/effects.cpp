// The effects of the Win32 node rules, as one table with two fillings: the
// real one changes the node, the probe asks what each change would meet
// and changes nothing (velta --dry-run).
//
// The probe's known limits, each where it answers:
// - An open is made with the access and sharing asked, which Windows
//   changes neither a file nor its times for: it meets what the real open
//   would.
// - A deletion is asked by an open with the right to delete, sharing
//   everything; a second open that shares only deletion tells a deletion
//   that would stay pending (another program holds the file, sharing its
//   deletion). A read-only attribute is taken as one the run could clear:
//   an open to write attributes would not tell (Wine refuses it for a
//   read-only file whose attribute its owner may clear).
// - A new file is asked of the folder by an open with the right to add a
//   file, and of its access rights for this user (AccessCheck, which
//   Wine answers from the folder's Unix mode): a full disk or a used up
//   quota is not seen, nor rights that cannot be read (taken as given).
// - The names the probe removed or made stand as they would after the real
//   effects, for the rest of the run; another process's change in the node
//   meanwhile is not seen.
#include <string>
#include <vector>

#include "platform/probe_names.h"
#include "platform/win32/win32.h"

namespace velta::win32 {

namespace {

// --- the real effects ---

DWORD RealOpen(const std::wstring& name, DWORD access, DWORD share,
               DWORD disposition, DWORD flags, HANDLE& host) {
  host = Sys.CreateFileW(name.c_str(), access, share, nullptr, disposition,
                         flags, nullptr);
  return host == INVALID_HANDLE_VALUE ? Sys.GetLastError() : NO_ERROR;
}

DWORD RealRemove(const std::wstring& name) {
  if (Sys.DeleteFileW(name.c_str())) return NO_ERROR;
  const DWORD error = Sys.GetLastError();
  return error == ERROR_FILE_NOT_FOUND ? NO_ERROR : error;
}

DWORD RealCreateNew(const std::wstring& name, DWORD access, DWORD share,
                    HANDLE& host) {
  return RealOpen(name, access, share, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, host);
}

void RealSetAttributes(const std::wstring& name, DWORD attributes) {
  Sys.SetFileAttributesW(name.c_str(), attributes);
}

uint16_t RealCut(uint16_t handle) {
  uint16_t none = 0;
  return Win32Write(handle, nullptr, 0, none);
}

uint16_t RealEmptied(uint16_t handle) { return handle; }

// --- the probes ---

using host::Holds;

// The names the probe has removed, and the new files it has made, as the
// real effects would leave them.
host::ProbeNames<std::wstring> Probed;

// Whether this user's access rights to the folder give it the right to add
// a file; yes where they cannot be read.
bool MayAddFile(const std::wstring& folder) {
  const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION |
                                     GROUP_SECURITY_INFORMATION |
                                     DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  Sys.GetFileSecurityW(folder.c_str(), asked, nullptr, 0, &size);
  if (size == 0) return true;
  std::vector<char> descriptor(size);
  if (!Sys.GetFileSecurityW(folder.c_str(), asked, descriptor.data(), size,
                            &size)) {
    return true;
  }
  HANDLE token = nullptr;
  if (!Sys.ImpersonateSelf(SecurityImpersonation)) return true;
  const BOOL opened =
      Sys.OpenThreadToken(Sys.GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  Sys.RevertToSelf();
  if (!opened) return true;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                          FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD access = FILE_ADD_FILE;
  Sys.MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = TRUE;
  const BOOL checked =
      Sys.AccessCheck(descriptor.data(), token, access, &mapping, &privileges,
                      &privilegesSize, &granted, &allowed);
  Sys.CloseHandle(token);
  return !checked || allowed;
}

// Whether the folder of `name` takes a new file: it opens with the right
// to add one, and its rights give it. NO_ERROR, or the Windows error.
DWORD MayCreateIn(const std::wstring& name) {
  const std::size_t cut = name.rfind(L'\\');
  const std::wstring folder =
      cut == std::wstring::npos ? std::wstring(L".") : name.substr(0, cut);
  HANDLE host = nullptr;
  const DWORD error =
      RealOpen(folder, FILE_ADD_FILE,
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, host);
  if (error != NO_ERROR) return error;
  Sys.CloseHandle(host);
  return MayAddFile(folder) ? NO_ERROR : ERROR_ACCESS_DENIED;
}

// A new file where the probe would make one.
DWORD MakeNew(const std::wstring& name, HANDLE& host) {
  if (const DWORD error = MayCreateIn(name); error != NO_ERROR) return error;
  Probed.Made.push_back(name);
  host = nullptr;
  return NO_ERROR;
}

DWORD ProbeOpen(const std::wstring& name, DWORD access, DWORD share,
                DWORD disposition, DWORD flags, HANDLE& host) {
  if (Holds(Probed.Made, name)) {
    host = nullptr;
    return NO_ERROR;
  }
  const bool create = disposition != OPEN_EXISTING;
  if (Holds(Probed.Removed, name)) {
    return create ? MakeNew(name, host) : ERROR_FILE_NOT_FOUND;
  }
  const DWORD error = RealOpen(name, access, share, OPEN_EXISTING, flags, host);
  if (error == ERROR_FILE_NOT_FOUND && create) return MakeNew(name, host);
  return error;
}

DWORD ProbeRemove(const std::wstring& name) {
  if (host::RemovedByProbe(Probed, name)) return NO_ERROR;
  HANDLE host = nullptr;
  const DWORD error = RealOpen(
      name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, host);
  if (error != NO_ERROR)
    return error == ERROR_FILE_NOT_FOUND ? NO_ERROR : error;
  Sys.CloseHandle(host);
  // Held by another program that shares its deletion: the deletion is
  // pending, and the name stands until that program lets go.
  if (RealOpen(name, DELETE, FILE_SHARE_DELETE, OPEN_EXISTING,
               FILE_FLAG_OPEN_REPARSE_POINT, host) == NO_ERROR) {
    Sys.CloseHandle(host);
    Probed.Removed.push_back(name);
  }
  return NO_ERROR;
}

// A name that stands after a probed removal is one whose deletion would be
// pending: a new file there is refused as Windows refuses it.
DWORD ProbeCreateNew(const std::wstring& name, DWORD /*access*/,
                     DWORD /*share*/, HANDLE& host) {
  if (Holds(Probed.Made, name)) return ERROR_FILE_EXISTS;
  if (!Holds(Probed.Removed, name) &&
      Sys.GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return ERROR_ACCESS_DENIED;
  }
  return MakeNew(name, host);
}

void ProbeSetAttributes(const std::wstring& /*name*/, DWORD /*attributes*/) {}

// A file the probe may open for writing is one the cut would empty.
uint16_t ProbeCut(uint16_t /*handle*/) { return kDosOk; }

// A file a create would empty starts as a new one would: nothing to read.
uint16_t ProbeEmptied(uint16_t handle) {
  if (handle != host::kNewFileHandle) CloseTaken(handle);
  return host::kNewFileHandle;
}

}  // namespace

const Effects kRealEffects{
    .Open = RealOpen,
    .Remove = RealRemove,
    .CreateNew = RealCreateNew,
    .SetAttributes = RealSetAttributes,
    .Cut = RealCut,
    .Emptied = RealEmptied,
};

const Effects kProbeEffects{
    .Open = ProbeOpen,
    .Remove = ProbeRemove,
    .CreateNew = ProbeCreateNew,
    .SetAttributes = ProbeSetAttributes,
    .Cut = ProbeCut,
    .Emptied = ProbeEmptied,
};

Effects Act = kRealEffects;

}  // namespace velta::win32

namespace velta::host {

void InstallProbeEffects() {
  win32::Probed = {};
  win32::Act = win32::kProbeEffects;
}

void InstallRealEffects() { win32::Act = win32::kRealEffects; }

}  // namespace velta::host
