# Guest threads, their TLS and host call stacks.
zeltor_add_guest(threads SOURCES threads.c)
zeltor_add_native_guest(threads SOURCES threads.c threads_shim.c EXPECTED_OUTPUT threads.expected)

zeltor_add_guest(threads_tls SOURCES threads_tls.c)
zeltor_add_native_guest(threads_tls SOURCES threads_tls.c threads_shim.c EXPECTED_OUTPUT threads_tls.expected)

# The console's own error codes: no native build.
zeltor_add_guest(threads_calls SOURCES threads_calls.c)
zeltor_add_guest(host_stack SOURCES host_stack.c)

# The versions guest with an output device of its own, so that booted in native mode it runs past its first
# print and through its TLS checks.
zeltor_add_guest(threads_versions SOURCES threads_versions.c
  VERSIONS 4 5 6
  PACK_ARGS --dynamic-module /app0/sce_module/libalpha.prx=alpha_ --dynamic-module libbeta.prx=beta_)
