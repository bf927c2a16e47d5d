// The Windows tests' program: runs the tests, or, started again by a test, plays the
// other program that holds files and locks.
#include <gtest/gtest.h>

#include <cstring>

#include "apoio.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], janelas_teste::kOrdem) == 0)
    return janelas_teste::ExecutaOrdem();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
