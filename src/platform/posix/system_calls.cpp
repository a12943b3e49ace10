// The table of system calls, filled with the host's entries.
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velta::posix {

namespace {

// open(2) is variadic; the row takes its three-argument form.
int HostOpen(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

// ioctl(2) is variadic; the row takes the one request made.
int HostWindowSize(int fd, winsize* size) {
  return ioctl(fd, TIOCGWINSZ, size);
}

template <class F>
AnySystemCall Any(F fn) {
  return reinterpret_cast<AnySystemCall>(fn);
}

SystemCall* Row(std::string_view name) {
  for (SystemCall& row : SystemCalls) {
    if (name == row.Name) return &row;
  }
  return nullptr;
}

}  // namespace

// The rows in the order of Sys, each starting with the host's entry.
SystemCall SystemCalls[kSystemCallCount] = {
    {"open", Any<OpenCall>(HostOpen), Any<OpenCall>(HostOpen)},
    {"close", Any<CloseCall>(close), Any<CloseCall>(close)},
    {"read", Any<ReadCall>(read), Any<ReadCall>(read)},
    {"write", Any<WriteCall>(write), Any<WriteCall>(write)},
    {"lseek", Any<LseekCall>(lseek), Any<LseekCall>(lseek)},
    {"ftruncate", Any<FtruncateCall>(ftruncate), Any<FtruncateCall>(ftruncate)},
    {"fstat", Any<FstatCall>(fstat), Any<FstatCall>(fstat)},
    {"opendir", Any<OpendirCall>(opendir), Any<OpendirCall>(opendir)},
    {"readdir", Any<ReaddirCall>(readdir), Any<ReaddirCall>(readdir)},
    {"closedir", Any<ClosedirCall>(closedir), Any<ClosedirCall>(closedir)},
    {"flock", Any<FlockCall>(flock), Any<FlockCall>(flock)},
    {"isatty", Any<IsattyCall>(isatty), Any<IsattyCall>(isatty)},
    {"tcgetattr", Any<TcgetattrCall>(tcgetattr), Any<TcgetattrCall>(tcgetattr)},
    {"tcsetattr", Any<TcsetattrCall>(tcsetattr), Any<TcsetattrCall>(tcsetattr)},
    {"tcflush", Any<TcflushCall>(tcflush), Any<TcflushCall>(tcflush)},
    {"ioctl", Any<IoctlCall>(HostWindowSize), Any<IoctlCall>(HostWindowSize)},
    {"dup2", Any<Dup2Call>(dup2), Any<Dup2Call>(dup2)},
    {"sync", Any<SyncCall>(sync), Any<SyncCall>(sync)},
    {"sigprocmask", Any<SigprocmaskCall>(sigprocmask),
     Any<SigprocmaskCall>(sigprocmask)},
};

void ResetSystemCalls() {
  for (SystemCall& row : SystemCalls) row.Current = row.Default;
}

bool SetSystemCallEntry(std::string_view name, AnySystemCall fn) {
  SystemCall* row = Row(name);
  if (row == nullptr) return false;
  row->Current = fn != nullptr ? fn : row->Default;
  return true;
}

AnySystemCall DefaultSystemCall(std::string_view name) {
  const SystemCall* row = Row(name);
  return row != nullptr ? row->Default : nullptr;
}

}  // namespace velta::posix
