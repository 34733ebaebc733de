// Two cases that ctest must tell apart, armed only when QV_CTEST_RANKING_DEMO
// is set (check_ranking.cmake sets it; in a plain run both pass): a suite
// whose SetUpTestSuite fails (gtest then prints its tests as skipped) must
// fail, and a GTEST_SKIP with its reason must stay a skip.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool armed() { return std::getenv("QV_CTEST_RANKING_DEMO") != nullptr; }

class SetUpFails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (armed()) FAIL() << "the helper process did not start (on purpose)";
  }
};

TEST_F(SetUpFails, RunsAfterTheSuiteSetUp) { SUCCEED(); }

TEST(RealSkip, SkipsWithItsReason) {
  if (armed()) GTEST_SKIP() << "tshark is not installed (on purpose)";
}

}  // namespace
