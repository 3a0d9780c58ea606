/*
 * Lays out the game's image in one host block together with the stub, trampoline and hook areas,
 * then patches it so that it can run at that address. Binding writes import addresses from the
 * runtime, from native bindings or from the default thunks and data pages, so placement and thunk
 * building have to come before it. Final protection comes last, because it takes away the write
 * access that relocation and thunk filling rely on. The steps share the image base, the thunk
 * block and the data pages, and failures end in fail().
 */
#include "runtime/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/align.h"
#include "platform/memory.h"
#include "runtime/host_stack.h"
#include "runtime/memory.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

boot_metadata boot;
unsigned char* image = nullptr;
unsigned char* hook_pages = nullptr;
uintptr_t runtime_image_start = 0;
uintptr_t runtime_image_end = 0;
int entered_game = 0;
placement_layout placement{};

namespace {

unsigned char* thunks = nullptr;
size_t thunk_bytes = 0;
unsigned char* data_pages = nullptr;

uint64_t page() {
    return platform::page_size();
}

unsigned host_protection(uint64_t flags) {
    // Write and execute rights both bring read along, even when the segment lacks the read flag.
    const bool execute = flags & boot_segment_execute, write = flags & boot_segment_write;
    if (execute && write) return platform::prot_read | platform::prot_write | platform::prot_execute;
    if (execute) return platform::prot_read | platform::prot_execute;
    if (write) return platform::prot_read | platform::prot_write;
    if (flags & boot_segment_read) return platform::prot_read;
    return platform::prot_none;
}

void set_protection(void* address, size_t size, unsigned prot) {
    if (size == 0) return;
    if (!platform::protect(address, size, prot)) fail("VirtualProtect failed");
    platform::flush_instruction_cache(address, size);
}

void write_u64(uint64_t offset, uint64_t value) {
    std::memcpy(image + offset, &value, sizeof value);
}

bool range_in_one_segment(uint64_t offset, uint64_t size) {
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        const boot_segment& s = boot.segments[i];
        // The comparisons are ordered so that no subtraction wraps. For a segment at 0x4000 of
        // size 0x1000, offset 0x4FF8 with size 8 passes (0xFF8 <= 0xFF8), and size 9 fails (0xFF8
        // > 0xFF7).
        if (offset >= s.offset && size <= s.size && offset - s.offset <= s.size - size) return true;
    }
    return false;
}

// The native binding's target for a relocation, after checking that it fits the relocation.
uint64_t native_target(const boot_relocation& r) {
    const uint64_t offset = boot.native_offsets[r.value];
    // The size addend + 1 covers the byte the relocation finally points at, so that byte must lie
    // in the same segment as the export.
    if (boot.native_kinds[r.value] != r.kind || !range_in_one_segment(offset, r.addend + 1))
        fail("native export kind/range mismatch");
    return reinterpret_cast<uintptr_t>(image) + offset + r.addend;
}

bool has_native_binding(uint64_t index) {
    return boot.native_kinds[index] != 0;
}

// End of a segment's protected range: its page-rounded end, extended towards the console's 16 KiB page as far as
// the next segment or the image allow.
uint64_t protected_end(uint64_t segment) {
    const boot_segment& s = boot.segments[segment];
    const uint64_t end = s.offset + s.size;
    // With 4 KiB host pages, a segment ending at 0x5200 rounds to 0x8000; a next segment at 0x7000
    // cuts that to 0x7000, and an image that ends at 0x5200 cuts it to 0x6000.
    uint64_t limit = round_up(end, guest_page_size);
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        const uint64_t start = boot.segments[i].offset;
        if (i != segment && start >= end && start < limit) limit = start;
    }
    limit = std::min(limit, round_up(boot.image_size, page()));
    return std::max(round_up(end, page()), limit);
}

}  // namespace

void* allocate(size_t size) {
    if (void* low = runtime_low_map(size, 1 | 2)) return low;
    void* block = platform::reserve_anywhere(size);
    if (block && platform::commit(block, size, platform::prot_read | platform::prot_write)) return block;
    fail("VirtualAlloc failed");
}

void protect(void* address, size_t size, uint64_t flags) {
    set_protection(address, size, host_protection(flags));
}

void loader_place(uint64_t rewrite_sites, bool tsc_calibrated) {
    const uint64_t image_bytes = round_up(boot.image_size, page());
    // Each area is a whole number of pages, so the areas can be protected separately. Ten sites
    // need 2560 bytes, which become one 4 KiB page.
    placement.rewrite_stub_bytes = round_up(rewrite_sites * rewrite_stub_size, page());
    placement.tsc_trampoline_bytes = tsc_calibrated ? tsc_trampoline_area : 0;
    const uint64_t hook_bytes = hook_page_count * page();
    auto* block = static_cast<unsigned char*>(
        allocate(image_bytes + placement.rewrite_stub_bytes + placement.tsc_trampoline_bytes + hook_bytes));
    image = block;
    placement.rewrite_stubs = block + image_bytes;
    placement.tsc_trampolines = placement.rewrite_stubs + placement.rewrite_stub_bytes;
    // Without a calibrated counter the trampoline area is empty, and hook_pages equals
    // tsc_trampolines.
    hook_pages = placement.tsc_trampolines + placement.tsc_trampoline_bytes;
}

unsigned char* import_thunk(uint64_t index) {
    return thunks + index * import_thunk_size;
}

unsigned char* import_data_page(uint64_t index) {
    return data_pages + index * page();
}

bool import_data_index(uintptr_t address, uint64_t* index) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(data_pages);
    // Before the data pages exist nothing matches. The spare page after the last import is
    // rejected too, because its index equals import_count.
    if (!data_pages || address < base || (address - base) / page() >= boot.import_count) return false;
    *index = (address - base) / page();
    return true;
}

void loader_build_thunks() {
    // The spare slot keeps the size above zero when there are no imports. With 200 imports, 201 *
    // 32 = 6432 bytes round up to 8192 on 4 KiB pages.
    thunk_bytes = round_up(boot.import_count * import_thunk_size + import_thunk_size, page());
    thunks = static_cast<unsigned char*>(allocate(thunk_bytes));
    // The thunk jumps instead of calling, so the unresolved handler sees the game's own return
    // address on the stack, with the import index as first argument and the game's first argument
    // as second.
    const uint64_t trap = reinterpret_cast<uintptr_t>(&unresolved);
    for (uint64_t i = 0; i < boot.import_count; ++i) {
        // mov rsi, rdi; mov edi, index; mov rax, unresolved; jmp rax
        unsigned char* t = import_thunk(i);
        const uint32_t index = static_cast<uint32_t>(i);
        std::memset(t, 0, import_thunk_size);
        t[0] = 0x48, t[1] = 0x89, t[2] = 0xFE;
        t[3] = 0xBF;
        std::memcpy(t + 4, &index, 4);
        t[8] = 0x48, t[9] = 0xB8;
        std::memcpy(t + 10, &trap, 8);
        t[18] = 0xFF, t[19] = 0xE0;
    }
    const size_t data_bytes = (boot.import_count + 1) * page();
    data_pages = static_cast<unsigned char*>(allocate(data_bytes));
    // A touch of unbound data faults at an address that import_data_index can turn back into the
    // import's index.
    set_protection(data_pages, data_bytes, platform::prot_none);
}

void loader_bind(bool native_mode) {
    // One host-stack wrapper per function import, however many relocations name it.
    std::unique_ptr<uintptr_t[]> wrappers(new uintptr_t[boot.import_count ? boot.import_count : 1]());
    const uintptr_t base = reinterpret_cast<uintptr_t>(image);
    for (uint64_t i = 0; i < boot.relocation_count; ++i) {
        const boot_relocation& r = boot.relocations[i];
        if (r.kind == boot_relocation_image) {
            write_u64(r.offset, base + r.value);
            continue;
        }
        const bool is_data = r.kind == boot_relocation_data;
        // This is the default target, kept when neither lookup below finds anything. The addend
        // counts for data here, while a function thunk is entered at its start.
        uint64_t target = is_data ? reinterpret_cast<uintptr_t>(import_data_page(r.value)) + r.addend
                                  : reinterpret_cast<uintptr_t>(import_thunk(r.value));
        const char* nid = boot.names[r.value].text;
        // The runtime's own implementation wins over a native binding, which is used only in
        // native mode.
        if (const uintptr_t found = runtime_resolve(nid, is_data)) {
            if (is_data) {
                target = found + r.addend;
            } else {
                if (!wrappers[r.value]) wrappers[r.value] = runtime_hoststack_wrap(found, nid);
                target = wrappers[r.value];
            }
        } else if (native_mode && has_native_binding(r.value)) {
            target = native_target(r);
        }
        write_u64(r.offset, target);
    }
}

void loader_list_missing(bool native_mode) {
    std::unique_ptr<bool[]> seen(new bool[boot.import_count ? boot.import_count : 1]());
    unsigned long long missing = 0;
    for (uint64_t i = 0; i < boot.relocation_count; ++i) {
        const boot_relocation& r = boot.relocations[i];
        // Image relocations must be skipped before seen is read, since their value is an image
        // offset and not an import index.
        if (r.kind == boot_relocation_image || seen[r.value]) continue;
        seen[r.value] = true;
        const char* nid = boot.names[r.value].text;
        if (runtime_resolve(nid, r.kind == boot_relocation_data)) continue;
        if (native_mode && has_native_binding(r.value)) continue;
        std::printf("MISSING: %s (%s)\n", nid, runtime_import_name(nid));
        ++missing;
    }
    std::printf("Imports: %llu missing\n", missing);
    runtime_terminate(missing == 0 ? 0 : 1);
}

void loader_protect_final() {
    set_protection(thunks, thunk_bytes, platform::prot_read | platform::prot_execute);
    // The whole image is closed first and then opened segment by segment, so gaps between segments
    // stay inaccessible.
    set_protection(image, round_up(boot.image_size, page()), platform::prot_none);
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        const boot_segment& s = boot.segments[i];
        const uint64_t end = protected_end(i);
        if (end > s.offset) protect(image + s.offset, end - s.offset, s.flags);
    }
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        const boot_segment& s = boot.segments[i];
        // Comparing with s.offset first keeps the subtraction from wrapping for an entry below the
        // segment.
        if ((s.flags & boot_segment_execute) && boot.entry >= s.offset && boot.entry - s.offset < s.size) return;
    }
    fail("entry is not executable");
}
