// The node's rules on Windows: an entry is opened as itself (for a file of
// the program's own, FILE_FLAG_OPEN_REPARSE_POINT), its facts are learnt
// from the handle, the rules decide (Decide), and the decision is acted on
// through the table of effects in force (Act), which a dry run fills with
// probes.
#include <string>

#include "platform/entry_rules.h"
#include "platform/win32/win32.h"

namespace velta::win32 {

namespace {

using host::Decide;
using host::Decision;
using host::EntryFacts;
using host::EntryKind;
using host::LinkKind;
using host::Purpose;
using host::Verdict;

// The facts of an opened handle: a disk file or not, and for a file of the
// program's own (opened as the entry itself) whether it is a reparse point
// or has a second name (a hard link). A file whose information cannot be
// read is taken to have a second name: it is replaced, never written.
EntryFacts Examine(HANDLE host, bool own) {
  EntryFacts facts;
  facts.SpecialWords = nullptr;
  if (KindOf(host) != Kind::Disk) facts.Kind = EntryKind::Special;
  if (!own) return facts;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Sys.GetFileInformationByHandle(host, &info)) {
    facts.SecondName = true;
    return facts;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    facts.Link = LinkKind::Foreign;
  }
  facts.SecondName = info.nNumberOfLinks > 1;
  return facts;
}

// Takes the handle of an open or a create as a DOS handle: nullptr is a new
// file the probe would make, host::kNewFileHandle. kDosOk, or the DOS error.
uint16_t TakeOpened(HANDLE host, uint16_t& handle) {
  if (host == nullptr) {
    handle = host::kNewFileHandle;
    return kDosOk;
  }
  return TakeHandle(host, handle);
}

// Puts a new file in place of the entry at `name`: the entry itself is
// deleted, never what it leads to, and the new file is created only where
// nothing is left.
uint16_t ReplaceByNewFile(const std::wstring& name, DosAccess access,
                          uint8_t sharing, uint16_t& handle) {
  if (const DWORD error = Act.Remove(name); error != NO_ERROR) {
    return DosErrorFor(error, Call::Any);
  }
  HANDLE host = nullptr;
  if (const DWORD error =
          Act.CreateNew(name, AccessFlags(access), ShareFlags(sharing), host);
      error != NO_ERROR) {
    return DosErrorFor(error, Call::Create);
  }
  return TakeOpened(host, handle);
}

// Acts on the rules' decision for the entry opened as `host` (nullptr: a
// new file the probe would make): the handle is taken, the open refused,
// or the entry replaced by a new file. The probe's new file is taken as it
// is: no rule holds for it.
uint16_t Settle(const std::wstring& name, HANDLE host, bool own,
                Purpose purpose, DosAccess access, uint8_t sharing,
                uint16_t& handle) {
  const Decision decision =
      host == nullptr ? Decision{} : Decide(Examine(host, own), purpose);
  if (decision.Answer == Verdict::Take) return TakeOpened(host, handle);
  Sys.CloseHandle(host);
  if (decision.Answer == Verdict::Refuse) {
    return Refuse(decision.Error, decision.Extended, decision.Why);
  }
  return ReplaceByNewFile(name, access, sharing, handle);
}

Purpose PurposeOf(DosAccess access, bool own) {
  if (own) return Purpose::WriteOwn;
  return access == DosAccess::Read ? Purpose::Read : Purpose::Write;
}

}  // namespace

// A file of the program's own is opened for writing as the entry at its
// name (FILE_FLAG_OPEN_REPARSE_POINT), so that the rules see a reparse
// point or a second name there.
uint16_t Win32Open(const std::string& full, DosAccess access, uint8_t sharing,
                   uint16_t& handle) {
  std::wstring name;
  if (!ToHostPath(full, name)) return PathNotFound();
  const bool own = access != DosAccess::Read && host::IsOwn(full);
  HANDLE host = nullptr;
  if (const DWORD error = Act.Open(
          name, AccessFlags(access), ShareFlags(sharing), OPEN_EXISTING,
          FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
          host);
      error != NO_ERROR) {
    return DosErrorFor(error, Call::Any);
  }
  return Settle(name, host, own, PurposeOf(access, own), access, sharing,
                handle);
}

// A created file takes the access rights the directory gives its new files.
uint16_t Win32Create(const std::string& full, uint16_t& handle) {
  std::wstring name;
  if (!ToHostPath(full, name)) return PathNotFound();
  const bool own = host::IsOwn(full);
  HANDLE host = nullptr;
  if (const DWORD error = Act.Open(
          name, GENERIC_READ | GENERIC_WRITE, ShareFlags(0),
          own ? OPEN_ALWAYS : CREATE_ALWAYS,
          FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
          host);
      error != NO_ERROR) {
    return DosErrorFor(error, Call::Create);
  }
  if (const uint16_t error =
          Settle(name, host, own, PurposeOf(DosAccess::ReadWrite, own),
                 DosAccess::ReadWrite, 0, handle);
      error != kDosOk) {
    return error;
  }
  // A file of the program's own is emptied only once it is known to be no
  // reparse point (CREATE_ALWAYS would empty what a link leads to), by the
  // cut of a write of no bytes, which spares a file that is empty already.
  if (own && handle != host::kNewFileHandle) {
    if (const uint16_t cut = Act.Cut(handle); cut != kDosOk) {
      CloseTaken(handle);
      return cut;
    }
  }
  handle = Act.Emptied(handle);
  return kDosOk;
}

// The read-only attribute is cleared before the file is deleted, and put
// back where the deletion fails (another program holds the file without
// sharing its deletion, say). The new file is made where it can be; what
// counts is that the old one is gone.
uint16_t Win32RemoveAndRecreate(const std::string& full) {
  std::wstring name;
  if (!ToHostPath(full, name)) return PathNotFound();
  const DWORD attributes = Sys.GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = Sys.GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return kDosOk;
    return DosErrorFor(error, Call::Any);
  }
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    const DWORD cleared =
        attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    Act.SetAttributes(name, cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared);
  }
  if (const DWORD error = Act.Remove(name); error != NO_ERROR) {
    if (readOnly) Act.SetAttributes(name, attributes);
    return DosErrorFor(error, Call::Any);
  }
  // The new file is the gate: where the name still stands (its deletion
  // is pending while another program holds it) or another entry took it
  // meanwhile, the name is not this program's.
  HANDLE host = nullptr;
  if (const DWORD error = Act.CreateNew(name, GENERIC_WRITE, 0, host);
      error != NO_ERROR) {
    return DosErrorFor(error, Call::Create);
  }
  if (host != nullptr) Sys.CloseHandle(host);
  return kDosOk;
}

// Windows finds a name whatever its case: a name never stands for several
// files.
CaseVariants Win32LastCaseVariants() { return CaseVariants::None; }

// A name stands for one file on Windows: there is no variant to clear.
uint16_t Win32ClearCaseVariants(const std::string& /*full*/) { return kDosOk; }

}  // namespace velta::win32
