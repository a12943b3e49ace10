// The table of Windows functions the services call.
#include "platform/win32/win32.h"

namespace velta::win32 {

// Binds each entry of the services' call table to the Windows function of the same name. The
// entries are matched by position alone, so their order must be that of the members of
// SystemCalls. The compiler catches a slip only where the types differ: SetEndOfFile and
// FlushFileBuffers both take a HANDLE and return BOOL, so swapped they would still build, and
// FlushAll would cut files at their positions.
const SystemCalls kRealSystemCalls = {
    ::CreateFileW,
    ::CloseHandle,
    ::ReadFile,
    ::WriteFile,
    ::SetFilePointerEx,
    ::SetEndOfFile,
    ::FlushFileBuffers,
    ::GetFileType,
    ::GetFileInformationByHandle,
    ::GetStdHandle,
    ::MultiByteToWideChar,
    ::GetLastError,
    ::FormatMessageA,
    ::FindFirstFileW,
    ::FindClose,
    ::WideCharToMultiByte,
    ::CreateMutexW,
    ::OpenMutexW,
    ::WaitForSingleObject,
    ::ReleaseMutex,
    ::GetConsoleMode,
    ::SetConsoleMode,
    ::SetConsoleCtrlHandler,
    ::GetConsoleScreenBufferInfo,
    ::SetConsoleCursorPosition,
    ::ScrollConsoleScreenBufferA,
    ::WriteConsoleOutputCharacterA,
    ::WriteConsoleOutputAttribute,
    ::FillConsoleOutputCharacterA,
    ::FillConsoleOutputAttribute,
    ::FlushConsoleInputBuffer,
    ::ReadConsoleInputA,
    ::CreateEventW,
    ::SetEvent,
    ::WaitForMultipleObjects,
    ::ExitProcess,
    ::DeleteFileW,
    ::GetFileAttributesW,
    ::SetFileAttributesW,
    ::GetFileSecurityW,
    ::ImpersonateSelf,
    ::OpenThreadToken,
    ::RevertToSelf,
    ::GetCurrentThread,
    ::MapGenericMask,
    ::AccessCheck,
};

// A writable copy, so replacing an entry here redirects the services' calls through Sys and leaves
// kRealSystemCalls intact to restore from. It stays below that table because objects in one file
// are initialized in order of definition.
SystemCalls Sys = kRealSystemCalls;

}  // namespace velta::win32
