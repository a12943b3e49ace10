// The DOS services of a POSIX host.
#pragma once

namespace velta {

// Fills the table of DOS services with the POSIX implementation.
void InstallPosixDos();

}  // namespace velta
