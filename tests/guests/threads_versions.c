/* The versions guest (versions.c) with its own output device: booted in native mode it prints without a file
 * module and so reaches its TLS checks, which need the main thread's TLS block. */
#define ZELTOR_GUEST_RAW_WRITE
#include "versions.c"
