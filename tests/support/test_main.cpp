// The C++ test program's entry point. It starts like the desktop program:
// the process locale comes from the environment (GTK does the same there),
// so the suite run under pl_PL.UTF-8 sees what the users' program sees.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
