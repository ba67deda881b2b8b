/*
 * Passes without checking any behaviour, so success shows only that the GoogleTest binary builds
 * and starts.
 */
#include <gtest/gtest.h>

TEST(Build, TestSuiteRuns) {
  SUCCEED();
}
