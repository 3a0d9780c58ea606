# The pad module in process, with an SDL virtual gamepad and fakes for the clock, the window and the menu.
zeltor_runtime_test(pad_tests pad_test.cpp)
