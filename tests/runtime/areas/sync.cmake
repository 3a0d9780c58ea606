# Clocks and sleeps, read-write locks, semaphores, event flags and fibers: the modules in process.
zeltor_runtime_test(sync_tests
  kernel_time_test.cpp
)
