// The main of the bus and shell tests: every test of the process runs
// against one private session bus, started before the first and stopped
// after the last.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bus_fixture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Servers here run headless, whatever display the machine has.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  PrivateBus::Start();
  int rc = RUN_ALL_TESTS();
  PrivateBus::Stop();
  return rc;
}
