// Reads a program's version resource the way Windows' file properties do
// (GetFileVersionInfo, VerQueryValue) and checks it against the project's
// version: the fixed file and product versions, and the strings FileVersion,
// ProductVersion, ProductName and LegalCopyright. Prints what it found.
//   velta_version PROGRAM.exe VERSION
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The string VALUE of the resource's US English, Unicode block, or "".
std::wstring StringValue(const std::vector<BYTE>& info, const wchar_t* name) {
  const std::wstring path =
      std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) ||
      length == 0) {
    return L"";
  }
  return static_cast<const wchar_t*>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velta_version PROGRAM.exe VERSION\n");
    return 2;
  }
  const DWORD size = GetFileVersionInfoSizeA(argv[1], nullptr);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetFileVersionInfoA(argv[1], 0, size, info.data())) {
    std::fprintf(stderr, "FAIL: %s has no version resource (error %lu)\n",
                 argv[1], GetLastError());
    return 1;
  }
  void* fixedValue = nullptr;
  UINT fixedLength = 0;
  if (!VerQueryValueW(info.data(), L"\\", &fixedValue, &fixedLength) ||
      fixedLength < sizeof(VS_FIXEDFILEINFO)) {
    std::fprintf(stderr, "FAIL: %s has no fixed version\n", argv[1]);
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedValue);
  const std::string want = argv[2];
  const std::wstring wantWide(want.begin(), want.end());
  int failures = 0;
  struct Number {
    const char* name;
    DWORD high, low;
  };
  const Number numbers[] = {
      {"file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS},
      {"product version", fixed->dwProductVersionMS,
       fixed->dwProductVersionLS}};
  for (const Number& n : numbers) {
    const unsigned parts[] = {HIWORD(n.high), LOWORD(n.high), HIWORD(n.low),
                              LOWORD(n.low)};
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u", parts[0], parts[1], parts[2]);
    std::printf("%s: %s.%u\n", n.name, text, parts[3]);
    if (want != text || parts[3] != 0) {
      std::fprintf(stderr, "FAIL: the %s is not %s.0\n", n.name, want.c_str());
      ++failures;
    }
  }
  struct Field {
    const wchar_t* name;
    std::wstring
        expected;  // the whole value, or only its start for the copyright
    bool prefix;
  };
  const Field fields[] = {{L"FileVersion", wantWide, false},
                          {L"ProductVersion", wantWide, false},
                          {L"ProductName", L"velta", false},
                          {L"LegalCopyright", L"Copyright (c) ", true}};
  for (const Field& f : fields) {
    const std::wstring value = StringValue(info, f.name);
    std::printf("%ls: %ls\n", f.name, value.c_str());
    const bool ok = f.prefix ? value.rfind(f.expected, 0) == 0 &&
                                   value.size() > f.expected.size()
                             : value == f.expected;
    if (!ok) {
      std::fprintf(stderr, "FAIL: %ls is not %ls\n", f.name,
                   f.expected.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
