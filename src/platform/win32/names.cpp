// The names of the Win32 services. The working directory stands for the
// root of drive C:: "C:\\NAME" is the file NAME in the working directory,
// opened by that relative name. Windows finds a name whatever its case, and
// keeps the case of a name on disk when it opens or empties that file.
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace velta::win32 {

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

}  // namespace velta::win32
