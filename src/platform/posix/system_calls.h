// The system calls of the POSIX services, as one table of entry points.
//
// Every call this folder makes to the operating system goes through a
// member of `Sys`, the table in force; kHostSystemCalls holds the host's
// own functions. Each member has the type of the function it stands for,
// so an entry of the wrong type does not compile. A test fails one call by
// assigning its member (`Sys.Read = FailingRead;`) and puts the host's back
// by assigning the constant (`Sys = kHostSystemCalls;`).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

// The build sets _FILE_OFFSET_BITS=64: without it a 32-bit system refuses
// every file of 2 GiB or more with EOVERFLOW.
static_assert(sizeof(off_t) == 8,
              "off_t must have 64 bits (_FILE_OFFSET_BITS=64)");

namespace velta::posix {

struct SystemCalls {
  decltype(&::open) Open;  // variadic: the mode follows O_CREAT
  decltype(&::close) Close;
  decltype(&::read) Read;
  decltype(&::write) Write;
  decltype(&::lseek) Lseek;
  decltype(&::ftruncate) Ftruncate;
  decltype(&::fstat) Fstat;
  decltype(&::getdents64) Getdents64;  // 0 at the end of the directory
  decltype(&::flock) Flock;
  decltype(&::isatty) Isatty;
  decltype(&::tcgetattr) Tcgetattr;
  decltype(&::tcsetattr) Tcsetattr;
  decltype(&::tcflush) Tcflush;
  decltype(&::ioctl) Ioctl;  // variadic: the one request made is TIOCGWINSZ
  decltype(&::dup2) Dup2;
  decltype(&::sync) Sync;
  decltype(&::lstat) Lstat;
  decltype(&::stat) Stat;
  decltype(&::unlink) Unlink;
  decltype(&::geteuid) Geteuid;
  decltype(&::sigprocmask) Sigprocmask;
  decltype(&::faccessat) Faccessat;
  decltype(&::statx) Statx;
  decltype(&::clock_gettime) ClockGettime;
  decltype(&::nanosleep) Nanosleep;
};

// The host's own entries.
inline constexpr SystemCalls kHostSystemCalls{
    .Open = ::open,
    .Close = ::close,
    .Read = ::read,
    .Write = ::write,
    .Lseek = ::lseek,
    .Ftruncate = ::ftruncate,
    .Fstat = ::fstat,
    .Getdents64 = ::getdents64,
    .Flock = ::flock,
    .Isatty = ::isatty,
    .Tcgetattr = ::tcgetattr,
    .Tcsetattr = ::tcsetattr,
    .Tcflush = ::tcflush,
    .Ioctl = ::ioctl,
    .Dup2 = ::dup2,
    .Sync = ::sync,
    .Lstat = ::lstat,
    .Stat = ::stat,
    .Unlink = ::unlink,
    .Geteuid = ::geteuid,
    .Sigprocmask = ::sigprocmask,
    .Faccessat = ::faccessat,
    .Statx = ::statx,
    .ClockGettime = ::clock_gettime,
    .Nanosleep = ::nanosleep,
};

// The table in force.
extern SystemCalls Sys;

}  // namespace velta::posix
