// Modules the game loads by name at run time ("sceKernelLoadStartModule"), linked into the image ahead of time and
// listed in a version-6 boot file with their exports by NID; and the NID rule that names console symbols.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/boot_file.h"

// Eleven NID characters and a NUL.
constexpr size_t symbol_nid_size = 12;

// The console's NID of a symbol name: SHA-1 of the name's bytes followed by the console's 16-byte suffix, the first
// eight digest bytes as a little-endian number written in the NID alphabet.
void symbol_nid(const char* name, size_t length, char (&nid)[symbol_nid_size]);

// Registers one dynamic module of the boot file (start-up only, in file order); the record must outlive the process.
// A ninth stops the process with exit code 21.
void runtime_module_register(const dynamic_module& record, unsigned char* image_base);
