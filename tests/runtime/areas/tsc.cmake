# The console's time-stamp counter: calibration and the counter calls, the rdtsc patcher over assembled snippets,
# byte tables and generated functions.
zeltor_runtime_test(tsc_tests
  tsc_test.cpp
  tsc_patch_test.cpp
  tsc_generated_test.cpp
  tsc/harness.S
  tsc/snippets.S
)
