# Mounts, the file calls and save data: the modules in process over real directories.
zeltor_runtime_test(files_tests
  mounts_test.cpp
  files_test.cpp
  savedata_test.cpp
)
# The save guest, killed at random moments.
zeltor_runtime_test(files_guest_tests
  files_guest_test.cpp
  savedata_guest_test.cpp
)
