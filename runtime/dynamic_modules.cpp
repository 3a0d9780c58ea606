// Temporary form until dynamic modules are served: nothing is registered.
#include "runtime/dynamic_modules.h"

void runtime_module_register(const dynamic_module&, unsigned char*) {}
