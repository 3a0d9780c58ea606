/* The unsupported-import guest with its unserved call in module_init, before the game's entry. */
#define UNSUPPORTED_IN_MODULE_INIT
#include "unsupported.c"
