#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Door programs run in-process offer no sysop console unless a test asks.
  setenv("QV_CONSOLE", "off", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
