# Processor faults: the handler in process (with a host library that handles its own faults), and booted guests
# that fault.
add_library(fault_test_library SHARED faults/fault_library.c)
zeltor_runtime_test(faults_tests faults_test.cpp faults_guest_test.cpp)
target_link_libraries(faults_tests PRIVATE fault_test_library)
