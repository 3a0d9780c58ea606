# The kernel library's memory calls, booted: a table of cases on one thread. No native build: the answers it
# checks are the console's.
zeltor_add_guest(memory SOURCES memory.c VERSIONS 5)
