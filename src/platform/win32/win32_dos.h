// The DOS services of a Windows host.
#pragma once

namespace velta {

// Fills the table of DOS services with the Win32 implementation.
void InstallWin32Dos();

}  // namespace velta
