# The kernel module and the mutexes, booted: a table of cases on one thread, and a debug-exception stop.
# Neither has a native build: the answers they check are the console's, not the host's.
zeltor_add_guest(kernel SOURCES kernel.c VERSIONS 5)
zeltor_add_guest(kernel_debug_stop SOURCES kernel_debug_stop.c VERSIONS 5)

# The same objects across guest threads (needs the thread module's scePthreadCreate and scePthreadJoin).
zeltor_add_guest(mutex_threads SOURCES mutex_threads.c VERSIONS 5)
