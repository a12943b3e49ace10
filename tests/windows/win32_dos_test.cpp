#include <gtest/gtest.h>
TEST(Win32DosTest, Placeholder) {}
