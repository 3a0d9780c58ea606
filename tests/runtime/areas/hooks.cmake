# Game hooks: the signature search, hook pages and stubs on synthetic images with routines assembled by Xbyak, the
# key caps, and the prompt hooks over fake game records. The images and pages are mapped wherever the host puts them.
zeltor_runtime_test(hooks_tests
  code_hooks_test.cpp
  game_hooks_test.cpp
  camera_hooks_test.cpp
  prompt_art_test.cpp
  prompt_hooks_test.cpp
  hook_tables_test.cpp
)
# The booted guests, with the GPU layer up: each test gets an X server of its own.
zeltor_runtime_test(hooks_guest_tests hooks_guest_test.cpp)
set_target_properties(hooks_guest_tests PROPERTIES CROSSCOMPILING_EMULATOR
  "${CMAKE_SOURCE_DIR}/tests/gpu/display-run;--private")
