// The table of DOS services in force, and the end of the process.
#include "platform/platform.h"

#include <cstdlib>

namespace velta {

DosServices Dos{};

void DosExit(uint8_t status) {
  Dos.Exit(status);
  std::abort();  // an exit entry that returns is a broken platform
}

}  // namespace velta
