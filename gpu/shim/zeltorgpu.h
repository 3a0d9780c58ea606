// The one door between the runtime layer and the GPU layer: plain functions over plain values.
#pragma once

#include <cstdint>

// The start record that start-up fills and zeltorgpu_init reads.
struct ZeltorGpuConfig {
    const char* title;
    const char* title_id;
    const char* user_dir;
    uint32_t sdk_version;
    uint32_t attributes;
    uint32_t window_width;
    uint32_t window_height;
};

extern "C" {

// Starts the kernel service thread and registers the GPU-side kernel libraries.
void zeltorgpu_register_kernel();
// Brings the GPU layer up: settings, window, GPU driver and video-out libraries. 0 on success.
int zeltorgpu_init(const ZeltorGpuConfig* config);
// Number of symbols the GPU-side libraries registered.
uint32_t zeltorgpu_symbol_count();
// The host address of a GPU-side library symbol ("NID#library"), or null.
const void* zeltorgpu_resolve(const char* nid);
// Publishes the loaded game image's base.
void zeltorgpu_set_guest_image(void* base);
// Offers a guest access fault to the GPU layer's handlers: 1 handled, 0 not.
int zeltorgpu_handle_fault(void* exception_pointers, void* address);

}  // extern "C"
