// The system calls of the POSIX services, as one table of entry points.
//
// Every call this folder makes to the operating system goes through a named
// row of SystemCalls: the entry in force and the host's own. A test puts its
// own function in a row (SetSystemCall) to fail that call, and puts the
// host's back (ResetSystemCalls).
#pragma once

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <string_view>

namespace velta::posix {

// An entry of any type; each row is called with its own type.
using AnySystemCall = void (*)();

struct SystemCall {
  const char* Name;
  AnySystemCall Current;
  AnySystemCall Default;
};

// The rows, in the order of SystemCalls.
enum class Sys : std::size_t {
  Open,
  Close,
  Read,
  Write,
  Lseek,
  Ftruncate,
  Fstat,
  Opendir,
  Readdir,
  Closedir,
  Flock,
  Isatty,
  Tcgetattr,
  Tcsetattr,
  Tcflush,
  Ioctl,
  Dup2,
  Sync,
  Sigprocmask,
};
inline constexpr std::size_t kSystemCallCount = 19;

extern SystemCall SystemCalls[kSystemCallCount];

// Puts fn in the named row (nullptr puts the host's entry back); false when
// no row has that name.
bool SetSystemCallEntry(std::string_view name, AnySystemCall fn);
// Puts a function of the row's own type in the named row.
template <class R, class... A>
bool SetSystemCall(std::string_view name, R (*fn)(A...)) {
  return SetSystemCallEntry(name, reinterpret_cast<AnySystemCall>(fn));
}
// The host's entry of the named row, or nullptr.
AnySystemCall DefaultSystemCall(std::string_view name);
// Puts the host's entry back in every row.
void ResetSystemCalls();

// The entry in force of a row, as the row's type.
template <class F>
F Entry(Sys row) {
  return reinterpret_cast<F>(
      SystemCalls[static_cast<std::size_t>(row)].Current);
}

// --- the calls, each through its row ---

using OpenCall = int (*)(const char* path, int flags, mode_t mode);
using CloseCall = int (*)(int fd);
using ReadCall = ssize_t (*)(int fd, void* bytes, std::size_t count);
using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t count);
using LseekCall = off_t (*)(int fd, off_t offset, int whence);
using FtruncateCall = int (*)(int fd, off_t length);
using FstatCall = int (*)(int fd, struct stat* info);
using OpendirCall = DIR* (*)(const char* path);
using ReaddirCall = dirent* (*)(DIR* listing);
using ClosedirCall = int (*)(DIR* listing);
using FlockCall = int (*)(int fd, int operation);
using IsattyCall = int (*)(int fd);
using TcgetattrCall = int (*)(int fd, termios* modes);
using TcsetattrCall = int (*)(int fd, int when, const termios* modes);
using TcflushCall = int (*)(int fd, int queue);
// The one ioctl made: the window size of a terminal (TIOCGWINSZ).
using IoctlCall = int (*)(int fd, winsize* size);
using Dup2Call = int (*)(int from, int to);
using SyncCall = void (*)();
using SigprocmaskCall = int (*)(int how, const sigset_t* set, sigset_t* old);

// open(2) with a mode.
inline int SysOpen(const char* path, int flags, mode_t mode = 0) {
  return Entry<OpenCall>(Sys::Open)(path, flags, mode);
}
// close(2).
inline int SysClose(int fd) { return Entry<CloseCall>(Sys::Close)(fd); }
// read(2).
inline ssize_t SysRead(int fd, void* bytes, std::size_t count) {
  return Entry<ReadCall>(Sys::Read)(fd, bytes, count);
}
// write(2).
inline ssize_t SysWrite(int fd, const void* bytes, std::size_t count) {
  return Entry<WriteCall>(Sys::Write)(fd, bytes, count);
}
// lseek(2).
inline off_t SysLseek(int fd, off_t offset, int whence) {
  return Entry<LseekCall>(Sys::Lseek)(fd, offset, whence);
}
// ftruncate(2).
inline int SysFtruncate(int fd, off_t length) {
  return Entry<FtruncateCall>(Sys::Ftruncate)(fd, length);
}
// fstat(2).
inline int SysFstat(int fd, struct stat* info) {
  return Entry<FstatCall>(Sys::Fstat)(fd, info);
}
// opendir(3).
inline DIR* SysOpendir(const char* path) {
  return Entry<OpendirCall>(Sys::Opendir)(path);
}
// readdir(3): nullptr at the end, and with errno set on a failure.
inline dirent* SysReaddir(DIR* listing) {
  return Entry<ReaddirCall>(Sys::Readdir)(listing);
}
// closedir(3).
inline int SysClosedir(DIR* listing) {
  return Entry<ClosedirCall>(Sys::Closedir)(listing);
}
// flock(2).
inline int SysFlock(int fd, int operation) {
  return Entry<FlockCall>(Sys::Flock)(fd, operation);
}
// isatty(3).
inline int SysIsatty(int fd) { return Entry<IsattyCall>(Sys::Isatty)(fd); }
// tcgetattr(3).
inline int SysTcgetattr(int fd, termios* modes) {
  return Entry<TcgetattrCall>(Sys::Tcgetattr)(fd, modes);
}
// tcsetattr(3).
inline int SysTcsetattr(int fd, int when, const termios* modes) {
  return Entry<TcsetattrCall>(Sys::Tcsetattr)(fd, when, modes);
}
// tcflush(3).
inline int SysTcflush(int fd, int queue) {
  return Entry<TcflushCall>(Sys::Tcflush)(fd, queue);
}
// ioctl(2) with TIOCGWINSZ.
inline int SysWindowSize(int fd, winsize* size) {
  return Entry<IoctlCall>(Sys::Ioctl)(fd, size);
}
// dup2(2).
inline int SysDup2(int from, int to) {
  return Entry<Dup2Call>(Sys::Dup2)(from, to);
}
// sync(2).
inline void SysSync() { Entry<SyncCall>(Sys::Sync)(); }
// sigprocmask(2).
inline int SysSigprocmask(int how, const sigset_t* set, sigset_t* old) {
  return Entry<SigprocmaskCall>(Sys::Sigprocmask)(how, set, old);
}

}  // namespace velta::posix
