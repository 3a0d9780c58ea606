# Modules linked into the image and the patch file: the NID rule and the patch reader in process, and the guests
# that load modules by name and are patched at start, booted.
zeltor_runtime_test(modules_tests
  dynamic_modules_test.cpp
  patch_file_test.cpp
)
