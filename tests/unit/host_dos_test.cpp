// What every real filling of the DOS services keeps, on the host this test
// is built for (the POSIX services on Linux, the Win32 ones under Wine): the
// cut at the position of a zero-byte write.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace velta {
namespace {

// The test runs in a fresh directory, which stands for the root of C:.
class HostDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("velta-host-" + std::to_string(++serial_) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directory(dir_);
    std::filesystem::current_path(dir_);
    InstallHostDos();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  static void Put(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string Get(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path previous_;
  std::filesystem::path dir_;
  static inline int serial_ = 0;
};

TEST_F(HostDosTest, ZeroByteWriteCutsAtThePosition) {
  Put("DATA", "0123456789");
  uint16_t handle = 0;
  ASSERT_EQ(Dos.Open("C:\\DATA", DosAccess::ReadWrite, 0, handle), 0);
  uint32_t position = 0;
  ASSERT_EQ(Dos.Seek(handle, 4, SeekOrigin::FromStart, position), 0);
  uint16_t taken = 99;
  ASSERT_EQ(Dos.Write(handle, nullptr, 0, taken), 0);
  EXPECT_EQ(taken, 0);
  ASSERT_EQ(Dos.Write(handle, reinterpret_cast<const uint8_t*>("ab"), 2, taken),
            0);
  ASSERT_EQ(Dos.Seek(handle, 0, SeekOrigin::FromEnd, position), 0);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(Dos.Close(handle), 0);
  EXPECT_EQ(Get("DATA"), "0123ab");
}

}  // namespace
}  // namespace velta
