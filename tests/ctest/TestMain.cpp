// The main function of every test executable: gtest's own, with one change to
// what it prints. gtest marks the tests of a suite whose SetUpTestSuite failed
// as skipped and prints them so; ctest would then count them as skipped, not
// failed, whatever the exit status. Here such tests are printed as failed, and
// a run with a failed suite set-up ends with a summary that names it; a test
// that skips itself (GTEST_SKIP) is printed as gtest prints it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

class SetUpFailurePrinter : public ::testing::TestEventListener {
 public:
  explicit SetUpFailurePrinter(::testing::TestEventListener* inner) : inner_(inner) {}

  void OnTestProgramStart(const ::testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
  void OnTestIterationStart(const ::testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
  void OnTestSuiteStart(const ::testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
  void OnTestStart(const ::testing::TestInfo& t) override { inner_->OnTestStart(t); }
  void OnTestPartResult(const ::testing::TestPartResult& r) override { inner_->OnTestPartResult(r); }
  void OnTestEnd(const ::testing::TestInfo& t) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (t.result()->Skipped() && suite != nullptr && suite->ad_hoc_test_result().Failed()) {
      std::string name = std::string(t.test_suite_name()) + "." + t.name();
      failed_.push_back(name);
      std::printf("[  FAILED  ] %s: not run, SetUpTestSuite of its suite failed\n", name.c_str());
      std::fflush(stdout);
      return;
    }
    inner_->OnTestEnd(t);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
  void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
    if (failed_.empty()) {
      inner_->OnTestIterationEnd(u, i);
      return;
    }
    // gtest's summary would list these tests as skipped.
    std::printf("[==========] %d tests from %d test suites ran.\n", u.test_to_run_count(), u.test_suite_to_run_count());
    for (const std::string& name : failed_) std::printf("[  FAILED  ] %s (SetUpTestSuite failed)\n", name.c_str());
    std::printf("[  FAILED  ] %zu test(s) not run because SetUpTestSuite failed\n", failed_.size());
    std::fflush(stdout);
    failed_.clear();
  }
  void OnTestProgramEnd(const ::testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

 private:
  std::unique_ptr<::testing::TestEventListener> inner_;
  std::vector<std::string> failed_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (::testing::TestEventListener* printer = listeners.default_result_printer(); printer != nullptr) {
    listeners.Release(printer);
    listeners.Append(new SetUpFailurePrinter(printer));
  }
  return RUN_ALL_TESTS();
}
