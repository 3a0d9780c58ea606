# The pad module in process, with an SDL virtual gamepad and fakes for the clock, the window and the menu.
zeltor_runtime_test(pad_tests pad_test.cpp)

# The zeltor program with a virtual gamepad, and the booted pad guests run through it.
add_executable(zeltor_pad_host pad_gamepad_host.cpp)
target_link_libraries(zeltor_pad_host PRIVATE zeltor_runtime)
zeltor_runtime_test(pad_guest_tests pad_guest_test.cpp)
target_compile_definitions(pad_guest_tests PRIVATE ZELTOR_PAD_HOST="$<TARGET_FILE:zeltor_pad_host>")
add_dependencies(pad_guest_tests zeltor_pad_host)
