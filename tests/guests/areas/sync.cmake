# Fibers, read-write locks, semaphores, event flags, clocks and sleeps, booted: a table of cases on one thread. No
# native build: the answers it checks are the console's.
zeltor_add_guest(sync SOURCES sync.c VERSIONS 5)
