// Modules the game loads by name at run time, linked into the image ahead of time.
#pragma once

#include "runtime/boot_file.h"

void runtime_module_register(const dynamic_module& record, unsigned char* image_base);
