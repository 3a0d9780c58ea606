# zeltor_filtered_gtest(NAME name TARGET executable FILTER pattern): a ctest entry that runs the GoogleTest cases of
# `executable` matching `pattern` in a process of their own (for settings read once per process). It fails when the
# program fails and also when the filter matched no test, which GoogleTest itself reports as a pass.
set(ZELTOR_FILTERED_GTEST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/run_filtered_gtest.cmake)
function(zeltor_filtered_gtest)
  cmake_parse_arguments(ARG "" "NAME;TARGET;FILTER" "" ${ARGN})
  add_test(NAME ${ARG_NAME}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${ARG_TARGET}> -DFILTER=${ARG_FILTER}
            -P ${ZELTOR_FILTERED_GTEST_SCRIPT})
endfunction()
