// The table of system calls in force, starting with the host's entries.
#include "platform/posix/system_calls.h"

namespace velta::posix {

SystemCalls Sys = kHostSystemCalls;

}  // namespace velta::posix
