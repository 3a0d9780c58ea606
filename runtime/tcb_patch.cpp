/*
 * Points the thread-pointer loads in executable segments at the slot that runtime/threads.cpp
 * reserves for the control block's address. Asking for the offset takes that slot if no thread has
 * yet, so patched code and attached threads agree on it.
 */
#include "runtime/tcb_patch.h"

#include <cstring>

#include "runtime/threads.h"

namespace {
// mov rax, qword gs:[0]
constexpr unsigned char tcb_load[9] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
}

uint64_t patch_tcb_loads(unsigned char* image, const boot_segment* segments, uint64_t segment_count) {
    const uint32_t slot = static_cast<uint32_t>(runtime_thread_tcb_offset());
    uint64_t count = 0;
    for (uint64_t s = 0; s < segment_count; ++s) {
        const boot_segment& seg = segments[s];
        if (!(seg.flags & boot_segment_execute) || seg.size < sizeof tcb_load) continue;
        unsigned char* p = image + seg.offset;
        // A plain byte search, no decoding: every run of the pattern is rewritten.
        for (uint64_t i = 0; i + sizeof tcb_load <= seg.size;) {
            if (std::memcmp(p + i, tcb_load, sizeof tcb_load) == 0) {
                // Bytes 5 to 8 are the displacement, so the instruction keeps its length and
                // target register.
                std::memcpy(p + i + 5, &slot, 4);
                ++count;
                i += sizeof tcb_load;
            } else {
                ++i;
            }
        }
    }
    return count;
}
