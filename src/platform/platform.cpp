// Thin wrappers over the table of DOS services.
#include "platform/platform.h"

#include <cstdlib>

namespace velta {

DosServices Dos{};

void DosVersion(uint8_t& major, uint8_t& minor) { Dos.Version(major, minor); }
bool DosFloatingPointPresent() { return Dos.FloatingPointPresent(); }
uint32_t DosMemoryAvailable() { return Dos.MemoryAvailable(); }
void* DosAllocate(std::size_t bytes) { return Dos.AllocateMemory(bytes); }
void DosFree(void* block) { Dos.FreeMemory(block); }

void DosExit(uint8_t status) {
  Dos.Exit(status);
  std::abort();  // an exit entry that returns is a broken platform
}

char DosCurrentDrive() { return Dos.CurrentDrive(); }
uint16_t DosCurrentDirectory(char drive, std::string& path) {
  return Dos.CurrentDirectory(drive, path);
}
uint16_t DosOpen(const std::string& fullName, DosAccess access, uint8_t sharing,
                 uint16_t& handle) {
  return Dos.Open(fullName, access, sharing, handle);
}
uint16_t DosCreate(const std::string& fullName, uint16_t& handle) {
  return Dos.Create(fullName, handle);
}
uint16_t DosClose(uint16_t handle) { return Dos.Close(handle); }
uint16_t DosRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                 uint16_t& delivered) {
  return Dos.Read(handle, bytes, count, delivered);
}
uint16_t DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                  uint16_t& taken) {
  return Dos.Write(handle, bytes, count, taken);
}
uint16_t DosSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                 uint32_t& position) {
  return Dos.Seek(handle, offset, origin, position);
}
uint16_t DosDeviceInformation(uint16_t handle, uint16_t& info) {
  return Dos.DeviceInformation(handle, info);
}
uint16_t DosExtendedError() { return Dos.ExtendedError(); }
void DosSetCriticalHandler(CriticalHandler handler) {
  Dos.SetCriticalHandler(handler);
}
bool DosGetBreakChecking() { return Dos.GetBreakChecking(); }
void DosSetBreakChecking(bool on) { Dos.SetBreakChecking(on); }
void DosInstallArithmeticVectors() { Dos.InstallArithmeticVectors(); }
void DosRestoreArithmeticVectors() { Dos.RestoreArithmeticVectors(); }
void DosDiskReset() { Dos.DiskReset(); }
bool DosWriteStandardOutput(const uint8_t* bytes, std::size_t count) {
  return Dos.WriteStandardOutput(bytes, count);
}
void DosFlushKeyboard() { Dos.FlushKeyboard(); }
void DosWaitKey() { Dos.WaitKey(); }
void DosVideoMode(uint8_t& columns, uint8_t& lines) {
  Dos.VideoMode(columns, lines);
}
void DosGetCursor(uint8_t& line, uint8_t& column) {
  Dos.GetCursor(line, column);
}
void DosSetCursor(uint8_t line, uint8_t column) { Dos.SetCursor(line, column); }
void DosScrollUp(uint8_t top, uint8_t bottom, uint8_t count,
                 uint8_t attribute) {
  Dos.ScrollUp(top, bottom, count, attribute);
}
void DosWriteCells(uint8_t line, uint8_t column, const uint8_t* bytes,
                   std::size_t count, uint8_t attribute) {
  Dos.WriteCells(line, column, bytes, count, attribute);
}
std::string DosHostErrorText() { return Dos.HostErrorText(); }
std::string DosNameOnDisk(const std::string& fullName) {
  return Dos.NameOnDisk(fullName);
}
void DosWriteErrorLine(std::string_view text) { Dos.WriteErrorLine(text); }
uint16_t DosLockRun() { return Dos.LockRun(); }
void DosUnlockRun() { Dos.UnlockRun(); }

}  // namespace velta
