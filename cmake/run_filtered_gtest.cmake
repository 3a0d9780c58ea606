# Runs PROGRAM with --gtest_filter=FILTER; fails on a non-zero exit status or when no test ran.
# Usage: cmake -DPROGRAM=... -DFILTER=... -P run_filtered_gtest.cmake
foreach(var PROGRAM FILTER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_filtered_gtest.cmake: ${var} is not set")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} --gtest_filter=${FILTER} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM}: exit status ${status}")
endif()
if(NOT output MATCHES "\\[==========\\] ([0-9]+) tests? from [0-9]+ test suites? ran\\.")
  message(FATAL_ERROR "${PROGRAM}: no test count in the output")
endif()
if(CMAKE_MATCH_1 EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: the filter ${FILTER} matched no test")
endif()
