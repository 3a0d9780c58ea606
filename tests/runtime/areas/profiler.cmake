# The sampling profiler over a booted guest.
zeltor_runtime_test(profiler_tests profiler_test.cpp)
