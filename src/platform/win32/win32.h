// What the Win32 services share: the table of system calls they reach
// Windows through, the translation of GetLastError, and the handle table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
};
extern const SystemCalls kRealSystemCalls;
extern SystemCalls Sys;

// The call a Windows error comes from, where the mapping depends on it.
enum class Call : uint8_t { Any, Create, Write, Cut };

// What a Windows error becomes.
enum class Outcome : uint8_t {
  Error,       // a DOS error and extended error
  ShortWrite,  // a write that took fewer bytes than it was given
  Critical,    // a hardware failure for the critical-error handler
  Fault,       // an I/O error: a read or write fault by the call
};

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
uint16_t Fail(DWORD number, Call call, bool device = false);

// The extended error of the last failed call.
extern uint16_t LastExtendedError;
// The Windows error behind the last failed call or short write; 0 for none.
extern DWORD LastHostError;
// The handler for hardware failures, or nullptr.
extern CriticalHandler Handler;

// What a handle is: a disk file, or a character device or pipe.
enum class Kind : uint8_t { Unknown, Disk, Device };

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

// --- the entries of the table, by concern ---

uint16_t Win32ExtendedError();
std::string Win32HostErrorText();
std::string Win32NameOnDisk(const std::string& full);
void Win32WriteErrorLine(std::string_view text);
void Win32SetCriticalHandler(CriticalHandler handler);

char Win32CurrentDrive();
uint16_t Win32CurrentDirectory(char drive, std::string& path);
uint16_t Win32Open(const std::string& full, DosAccess access, uint8_t sharing,
                   uint16_t& handle);
uint16_t Win32Create(const std::string& full, uint16_t& handle);
uint16_t Win32Close(uint16_t handle);
uint16_t Win32Read(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered);
uint16_t Win32Write(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken);
uint16_t Win32Seek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position);
uint16_t Win32DeviceInformation(uint16_t handle, uint16_t& info);
uint16_t Win32LockRun();
void Win32UnlockRun();

void OpenDisplay();
void Win32WriteStandardOutput(const uint8_t* bytes, std::size_t count);
void Win32FlushKeyboard();
void Win32WaitKey();
void Win32VideoMode(uint8_t& columns, uint8_t& lines);
void Win32GetCursor(uint8_t& line, uint8_t& column);
void Win32SetCursor(uint8_t line, uint8_t column);
void Win32ScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                   uint8_t attribute);
void Win32WriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                     std::size_t count, uint8_t attribute);

}  // namespace velta::win32
