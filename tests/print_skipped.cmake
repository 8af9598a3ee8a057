# Prints why each skipped test was skipped, after ctest's summary, which names a skipped test but
# shows nothing of its output, not even with --output-on-failure. Every test program records the
# reason its GTEST_SKIP() gave in LOG (skip_reporter.cpp). ctest runs this through
# CTestCustom.cmake: with -DCLEAR=ON before the tests, to start the run with no reasons, and
# without it after them.
#
#   cmake -DLOG=BUILD_DIR/Testing/Temporary/skipped-tests.txt [-DCLEAR=ON] -P tests/print_skipped.cmake
if(CLEAR)
  file(REMOVE "${LOG}")
  return()
endif()
if(NOT EXISTS "${LOG}")
  return()
endif()
file(READ "${LOG}" reasons)
if(reasons)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Why the tests were skipped:\n${reasons}")
endif()
