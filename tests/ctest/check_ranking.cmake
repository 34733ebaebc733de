# Runs the ranking demo's tests, as gtest_discover_tests and qv_add_test
# registered them, in a ctest of their own with the demo armed, and checks
# that the failed suite set-up counts as a failure and the real skip as a
# skip. Arguments: -DCTEST=<ctest> -DTESTS_FILE=<demo tests file> -DWORK=<dir>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/CTestTestfile.cmake" "include(\"${TESTS_FILE}\")\n")
set(ENV{QV_CTEST_RANKING_DEMO} 1)
execute_process(COMMAND "${CTEST}" --test-dir "${WORK}" --timeout 60
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
message("${output}")
set(failures "")
if(NOT output MATCHES "SetUpFails\\.RunsAfterTheSuiteSetUp[ .]*\\*+Failed")
  string(APPEND failures "a failed SetUpTestSuite is not reported as a failure\n")
endif()
if(NOT output MATCHES "RealSkip\\.SkipsWithItsReason[ .]*\\*+Skipped")
  string(APPEND failures "a GTEST_SKIP is not reported as a skip\n")
endif()
if(result EQUAL 0)
  string(APPEND failures "ctest reported success with a failed set-up\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
