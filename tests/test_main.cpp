// The test programs' main: GoogleTest's, under a umask of their own. What the tests make for root
// or another user to run (copies of scripts, stand-ins) is then never writable by others, whatever
// umask the programs were started with.
#include <sys/stat.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  umask(022);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
