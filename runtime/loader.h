// Image placement, relocation and import binding: the game's image runs in place at a host address of ours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/boot_file.h"

// The boot file's metadata, kept for the life of the process.
extern boot_metadata boot;
// The image base: guest offsets everywhere are offsets from here.
extern unsigned char* image;
// The pages reserved for the game hooks, right after the code areas of the placement.
extern unsigned char* hook_pages;
// The published image range [runtime_image_start, runtime_image_end).
extern uintptr_t runtime_image_start;
extern uintptr_t runtime_image_end;
// Set just before the game's entry is called.
extern int entered_game;

constexpr size_t rewrite_stub_size = 256;
constexpr size_t tsc_trampoline_area = 0x400000;
constexpr size_t hook_page_count = 32;
constexpr size_t import_thunk_size = 32;
constexpr uint64_t guest_page_size = 0x4000;

// The areas of the placement after the image, set by loader_place.
struct placement_layout {
    unsigned char* rewrite_stubs;
    size_t rewrite_stub_bytes;
    unsigned char* tsc_trampolines;
    size_t tsc_trampoline_bytes;
};
extern placement_layout placement;

// Committed read-write memory: the low guest area first, then the host allocator anywhere.
void* allocate(size_t size);

// Host protection for boot-file segment flags, then an instruction-cache flush.
void protect(void* address, size_t size, uint64_t flags);

// Allocates the image, the rewrite stubs, the counter trampolines and the hook pages as one block.
void loader_place(uint64_t rewrite_sites, bool tsc_calibrated);

// Allocates and fills the import thunks and the no-access data-import pages.
void loader_build_thunks();

// Applies every relocation in file order, binding each import to the runtime, its native binding or its default.
void loader_bind(bool native_mode);

// Lists the imports that stay unbound and ends the process: 0 when there are none, else 1.
[[noreturn]] void loader_list_missing(bool native_mode);

// Final protections of the thunks and the segments; checks that the entry point is executable.
void loader_protect_final();

// The address of import `index`'s thunk, and of its data-import page.
unsigned char* import_thunk(uint64_t index);
unsigned char* import_data_page(uint64_t index);
// The import whose data-import page holds `address`; false for any other address.
bool import_data_index(uintptr_t address, uint64_t* index);
