// What every real filling of the DOS services keeps, on the host this test
// is built for (the POSIX services on Linux, the Win32 ones under Wine): the
// cut at the position of a zero-byte write.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/scratch.h"

namespace velta {
namespace {

// The test runs in a fresh directory, which stands for the root of C:.
class HostDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.node());
    InstallHostDos();
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  static void Put(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  test::TempDir dir_;  // removed after TearDown has left it
  std::filesystem::path previous_;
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
  EXPECT_EQ(test::ReadWholeFile("DATA"), "0123ab");
}

}  // namespace
}  // namespace velta
