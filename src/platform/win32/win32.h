// What the Win32 services share: the table of system calls they reach
// Windows through, the translation of GetLastError, and the handle table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/platform.h"

// Windows' error for a disk quota used up, which mingw-w64's headers lack.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace velta::win32 {

// Every Windows function the services call, as one table of entry points,
// so that a test can fail any one of them. `Sys` is the table in force;
// kRealSystemCalls holds the functions of Windows itself.
struct SystemCalls {
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::SetFilePointerEx) SetFilePointerEx;
  decltype(&::SetEndOfFile) SetEndOfFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::GetFileType) GetFileType;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  decltype(&::GetStdHandle) GetStdHandle;
  decltype(&::MultiByteToWideChar) MultiByteToWideChar;
  decltype(&::GetLastError) GetLastError;
  decltype(&::FormatMessageA) FormatMessageA;
  decltype(&::FindFirstFileW) FindFirstFileW;
  decltype(&::FindClose) FindClose;
  decltype(&::WideCharToMultiByte) WideCharToMultiByte;
  decltype(&::CreateMutexW) CreateMutexW;
  decltype(&::OpenMutexW) OpenMutexW;
  decltype(&::WaitForSingleObject) WaitForSingleObject;
  decltype(&::ReleaseMutex) ReleaseMutex;
  decltype(&::GetConsoleMode) GetConsoleMode;
  decltype(&::SetConsoleMode) SetConsoleMode;
  decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
  decltype(&::GetConsoleScreenBufferInfo) GetConsoleScreenBufferInfo;
  decltype(&::SetConsoleCursorPosition) SetConsoleCursorPosition;
  decltype(&::ScrollConsoleScreenBufferA) ScrollConsoleScreenBufferA;
  decltype(&::WriteConsoleOutputCharacterA) WriteConsoleOutputCharacterA;
  decltype(&::WriteConsoleOutputAttribute) WriteConsoleOutputAttribute;
  decltype(&::FillConsoleOutputCharacterA) FillConsoleOutputCharacterA;
  decltype(&::FillConsoleOutputAttribute) FillConsoleOutputAttribute;
  decltype(&::FlushConsoleInputBuffer) FlushConsoleInputBuffer;
  decltype(&::ReadConsoleInputA) ReadConsoleInputA;
  decltype(&::CreateEventW) CreateEventW;
  decltype(&::SetEvent) SetEvent;
  decltype(&::WaitForMultipleObjects) WaitForMultipleObjects;
  decltype(&::ExitProcess) ExitProcess;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::SetFileAttributesW) SetFileAttributesW;
  decltype(&::GetFileSecurityW) GetFileSecurityW;
  decltype(&::ImpersonateSelf) ImpersonateSelf;
  decltype(&::OpenThreadToken) OpenThreadToken;
  decltype(&::RevertToSelf) RevertToSelf;
  decltype(&::GetCurrentThread) GetCurrentThread;
  decltype(&::MapGenericMask) MapGenericMask;
  decltype(&::AccessCheck) AccessCheck;
};
extern const SystemCalls kRealSystemCalls;
extern SystemCalls Sys;

using host::Call;
using host::Kind;
using host::Outcome;

struct ErrorRow {
  DWORD Number;
  Call From;  // Any matches every call
  Outcome Result;
  uint16_t Error;     // DOS error for Outcome::Error
  uint16_t Extended;  // extended error for Outcome::Error
  uint8_t Critical;   // critical error number for Outcome::Critical
};

// The row of the error table for a Windows error from a call.
const ErrorRow& RowFor(DWORD number, Call call);

// Turns a failed call's Windows error into its DOS error; a hardware
// failure goes to the critical-error handler (as a disk error unless
// `device`) and abandons the call.
uint16_t DosErrorFor(DWORD number, Call call, bool device = false);

using host::LastExtendedError;
using host::Refuse;

// The Windows error behind the last failed call or short write; 0 for none,
// and kRefused for a refusal of these services' own.
extern DWORD LastHostError;
// Bit 29 marks an error code as an application's own, never Windows'.
inline constexpr DWORD kRefused = 0x20000000;
// The handler for hardware failures, or nullptr.
extern CriticalHandler Handler;

// The kind of a Windows handle, Unknown when it is not valid.
Kind KindOf(HANDLE host);
// The Windows handle behind a DOS handle, or nullptr.
HANDLE HostHandle(uint16_t handle);
// Takes the standard handles of the process as DOS handles 0, 1 and 2; one
// that is closed or not valid stays empty, so that no file can stand in
// for it.
void KeepStandardHandles();
// Flushes every open disk file to the disk.
void FlushAll();

// --- handles (handles.cpp) ---

// The DOS sharing modes as Windows share flags: what others may do while
// the file is open here.
DWORD ShareFlags(uint8_t sharing);
// The DOS access as Windows access rights.
DWORD AccessFlags(DosAccess access);
// Takes a newly opened Windows handle of a disk file as the lowest free DOS
// handle; the Windows handle is closed when none is free.
uint16_t TakeHandle(HANDLE host, uint16_t& handle);
// Closes a DOS handle TakeHandle gave, whatever Windows says.
void CloseTaken(uint16_t handle);

// --- names (names.cpp) ---

// The host path a full DOS name stands for, relative to the working
// directory and in UTF-16; false when the name is not on drive C: or has
// an empty part.
bool ToHostPath(const std::string& full, std::wstring& name);
// Fails a call with "path not found".
uint16_t PathNotFound();

// --- the effects of the node's rules (effects.cpp) ---

// What the rules do to the node, as one table: kRealEffects changes it,
// kProbeEffects (velta --dry-run) asks what each change would meet and
// changes nothing. `Act` is the table in force. Each answers NO_ERROR or
// the Windows error; a handle of nullptr with NO_ERROR is a new file that
// the probe would make (kNewFileHandle to the caller).
struct Effects {
  // Opens `name` with CreateFileW's access, sharing, disposition and flags.
  DWORD(*Open)
  (const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
   DWORD flags, HANDLE& host);
  // Deletes the entry at `name` (a reparse point itself, never what it
  // leads to): NO_ERROR once it is gone or its deletion is pending.
  DWORD (*Remove)(const std::wstring& name);
  // Creates a new file at `name` exclusively, as the entry itself.
  DWORD(*CreateNew)
  (const std::wstring& name, DWORD access, DWORD share, HANDLE& host);
  // Sets a file's attributes (to clear or put back its read-only mark).
  void (*SetAttributes)(const std::wstring& name, DWORD attributes);
  // Cuts the file of a DOS handle at its position: kDosOk, or the error.
  uint16_t (*Cut)(uint16_t handle);
  // The DOS handle a create gives for the file it opened and emptied: that
  // one, or the probe's new file.
  uint16_t (*Emptied)(uint16_t handle);
};
extern const Effects kRealEffects;
extern const Effects kProbeEffects;
extern Effects Act;

// --- the entries of the table, by concern; each has its entry's type ---

Service<&DosServices::HostErrorText> Win32HostErrorText;
Service<&DosServices::NameOnDisk> Win32NameOnDisk;
Service<&DosServices::WriteErrorLine> Win32WriteErrorLine;
Service<&DosServices::SetCriticalHandler> Win32SetCriticalHandler;

Service<&DosServices::Open> Win32Open;
Service<&DosServices::Create> Win32Create;
Service<&DosServices::Close> Win32Close;
Service<&DosServices::Read> Win32Read;
Service<&DosServices::Write> Win32Write;
Service<&DosServices::Seek> Win32Seek;
Service<&DosServices::DeviceInformation> Win32DeviceInformation;
Service<&DosServices::RemoveAndRecreate> Win32RemoveAndRecreate;
Service<&DosServices::LastCaseVariants> Win32LastCaseVariants;
Service<&DosServices::ClearCaseVariants> Win32ClearCaseVariants;
Service<&DosServices::LockRun> Win32LockRun;
Service<&DosServices::UnlockRun> Win32UnlockRun;
// Makes the lock's handler the process's answer to Ctrl+C, Ctrl+Break, the
// console's closing and the user's logoff (lock.cpp), once.
void AnswerConsoleEvents();

// Opens the console the display is shown on, if there is one.
void OpenDisplay();
Service<&DosServices::WriteStandardOutput> Win32WriteStandardOutput;
Service<&DosServices::StandardOutputClosed> Win32StandardOutputClosed;
Service<&DosServices::FlushKeyboard> Win32FlushKeyboard;
Service<&DosServices::WaitKey> Win32WaitKey;
Service<&DosServices::VideoMode> Win32VideoMode;
Service<&DosServices::GetCursor> Win32GetCursor;
Service<&DosServices::SetCursor> Win32SetCursor;
Service<&DosServices::ScrollUp> Win32ScrollUp;
Service<&DosServices::WriteCells> Win32WriteCells;

}  // namespace velta::win32
