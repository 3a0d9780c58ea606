# Modules linked into the image and loaded by name, booted: two dynamic modules of a version-6 boot file. No native
# build: the answers it checks are the console's.
zeltor_add_guest(dynamic_modules SOURCES dynamic_modules.c
  PACK_ARGS --dynamic-module /app0/sce_module/libalpha.prx=alpha_ --dynamic-module libbeta.prx=beta_)

# A guest that the patch file changes: a constant, a relocated pointer and a function's code.
zeltor_add_guest(patched SOURCES patched.c VERSIONS 5)
zeltor_add_native_guest(patched SOURCES patched.c EXPECTED_OUTPUT patched.expected)
