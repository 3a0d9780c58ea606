# Guest threads, TLS and host call stacks: the module in process, and the thread guests booted.
zeltor_runtime_test(threads_tests
  host_stack_switch_test.cpp
)
