# The console's time-stamp counter, booted: plain rdtsc instructions beside the kernel's counter calls. No native
# build: the rate it checks is the console's.
zeltor_add_guest(tsc_rate SOURCES tsc_rate.c VERSIONS 5)
