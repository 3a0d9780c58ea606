# The guest address space and the kernel library's memory calls: the manager and the calls in-process, and the
# booted memory guest.
zeltor_runtime_test(memory_tests
  ${CMAKE_CURRENT_LIST_DIR}/../memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../memory_guest_test.cpp
)
