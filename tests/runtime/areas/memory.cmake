# The guest address space and the kernel library's memory calls.
zeltor_runtime_test(memory_tests
  ${CMAKE_CURRENT_LIST_DIR}/../memory_test.cpp
)
