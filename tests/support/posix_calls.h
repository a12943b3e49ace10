// What the tests that put their own entries in the POSIX system-call table
// share.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

namespace velta::test {

// open(2)'s mode, which follows the flags only when they create a file;
// `rest` holds the arguments after the flags.
inline mode_t OpenMode(int flags, va_list rest) {
  return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

}  // namespace velta::test
