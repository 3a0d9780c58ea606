# Guest threads, TLS and host call stacks: the modules in process, and the thread guests booted.
zeltor_runtime_test(threads_tests
  host_stack_switch_test.cpp
  threads_guests_test.cpp
  threads_module_test.cpp
)
