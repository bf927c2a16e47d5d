// A test whose input is missing (the reference tables, python3 for the independent CDX
// reader, a Firebird server package): under CI (CI=true, which the README's test command
// sets) the test fails, so the suite can never pass by skipping what it did not test; run
// by hand without CI, the test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "") != 0 && std::strcmp(ci, "0") != 0 &&
         std::strcmp(ci, "false") != 0;
}

}  // namespace test_support

// Ends the test (or its SetUp) when present is false: a failure under CI, a skip otherwise.
// `what` is streamed into the message (it may be a chain of << itself), so it takes no
// parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define REQUIRE_INPUT(present, what)                                    \
  if (!(present)) {                                                     \
    if (::test_support::UnderCi()) FAIL() << "missing input: " << what; \
    GTEST_SKIP() << "missing input: " << what;                          \
  }
// NOLINTEND(bugprone-macro-parentheses)
