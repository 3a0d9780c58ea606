# The console's time-stamp counter in a booted guest: the rdtsc patcher and the counter calls, with and without
# the GPU layer.
zeltor_runtime_test(tsc_guest_tests tsc_guest_test.cpp)
