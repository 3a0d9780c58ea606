# Modules linked into the image, the patch file and the thread-pointer patch: the NID rule, the patch reader and
# the thread-pointer patch in process, and the guests that load modules by name and are patched at start, booted.
zeltor_runtime_test(modules_tests
  dynamic_modules_test.cpp
  patch_file_test.cpp
  tcb_patch_test.cpp
)
