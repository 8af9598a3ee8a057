# Prints why each skipped test was skipped. ctest's summary names a skipped test but not the
# reason its GTEST_SKIP() gave, and shows no output for it, even with --output-on-failure; the
# reason is in the log of the run. ctest runs this after the tests (CTestCustom.cmake):
#
#   cmake -DLOG=BUILD_DIR/Testing/Temporary/LastTest.log -P tests/print_skipped.cmake
if(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines)
set(reason "")
set(collecting FALSE)
set(report "")
foreach(line IN LISTS lines)
  if(line MATCHES ": Skipped$")
    set(collecting TRUE)
    set(reason "")
  elseif(collecting AND line MATCHES "^\\[  SKIPPED \\] ([^ ]+)")
    string(APPEND report "  ${CMAKE_MATCH_1}: ${reason}\n")
    set(collecting FALSE)
  elseif(collecting)
    string(STRIP "${reason} ${line}" reason)
  endif()
endforeach()
if(report)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Why the tests were skipped:\n${report}")
endif()
