#include <gtest/gtest.h>
TEST(WindowsE2E, Placeholder) {}
