// The Windows tests' program: runs the tests, or, started again by a test, plays the
// other program that holds files and locks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "apoio.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], janelas_teste::kOrdem) == 0)
    return janelas_teste::ExecutaOrdem();
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A run that names its tests (the entries under a Russian Windows filter them by name)
  // and finds none, say after a test was renamed, fails instead of passing with nothing
  // tested.
  if (status == 0 && !GTEST_FLAG_GET(list_tests) &&
      testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "wine_tests: no test matches the filter \"%s\"\n",
                 GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return status;
}
