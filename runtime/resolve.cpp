#include "runtime/resolve.h"

#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/dynamic_modules.h"
#include "runtime/faults.h"
#include "runtime/import_names.h"
#include "runtime/loader.h"
#include "runtime/module_resolvers.h"
#include "runtime/runtime_core.h"

namespace {

constexpr size_t max_library_part = 100;
constexpr char posix_suffix[] = "#libScePosix";
constexpr size_t posix_suffix_length = sizeof posix_suffix - 1;

// Data cells served to the game as data imports.
uint64_t libc_internal_needed = 1;
const char eboot_name[] = "eboot.bin";
const char* progname = eboot_name;

struct core_symbol {
    const char* nid;
    const void* procedure;
};

// Served before any module, in this order.
const core_symbol core_symbols[] = {
    {"bzQExy189ZI#libc", reinterpret_cast<const void*>(&init_env)},
    {"8G2LB+A3rzg#libc", reinterpret_cast<const void*>(&guest_atexit)},
    {"tsvEmnenz48#libc", reinterpret_cast<const void*>(&guest_cxa_atexit)},
    {"uMei1W9uyNo#libc", reinterpret_cast<const void*>(&guest_libc_exit)},
    {"H2e8t5ScQGc#libc", reinterpret_cast<const void*>(&guest_finalize)},
    {"3GPpjQdAMTw#libc", reinterpret_cast<const void*>(&guard_acquire)},
    {"9rAeANT2tyE#libc", reinterpret_cast<const void*>(&guard_release)},
    {"2emaaluWzUw#libc", reinterpret_cast<const void*>(&guard_abort)},
    {"Ou3iL1abvng#libkernel", reinterpret_cast<const void*>(&stack_fail)},
    {"8zTFvBIAIN8#libc", reinterpret_cast<const void*>(&guest_memset)},
    {"Q3VBxCXhUHs#libc", reinterpret_cast<const void*>(&guest_memcpy)},
    {"+P6FRGH4LfA#libc", reinterpret_cast<const void*>(&guest_memmove)},
    {"DfivPArhucg#libc", reinterpret_cast<const void*>(&guest_memcmp)},
    {"j4ViWNHEgww#libc", reinterpret_cast<const void*>(&guest_strlen)},
    {"vNe1w4diLCs#libkernel", reinterpret_cast<const void*>(&guest_tls_get_addr)},
    {"959qrazPIrg#libkernel", reinterpret_cast<const void*>(&guest_procparam)},
    {"p5EcQeEeJAE#libkernel", reinterpret_cast<const void*>(&guest_set_heap_api)},
};

using module_resolver = const void* (*)(const char* nid);

// The module resolvers, in the order that decides which module serves a symbol two of them export. Modules
// join this list in their place as they are built: mutexes and condition variables, threads, app content, time,
// semaphores, read-write locks, memory, kernel, services, audio decoding jobs, video decoding, audio output,
// pad, real-time clock, save data, files, dynamic modules, fonts, PNG decoding, fibers, event flags, 3D audio,
// the miscellaneous stubs; the GPU layer's registry comes last.
const module_resolver module_resolvers[] = {
    runtime_mutex_resolve,
    runtime_thread_resolve,
    runtime_content_resolve,
    runtime_time_resolve,
    runtime_sema_resolve,
    runtime_rwlock_resolve,
    runtime_memory_resolve,
    runtime_kernel_resolve,
    runtime_pad_resolve,
    runtime_services_resolve,
    runtime_ajm_resolve,
    runtime_videodec_resolve,
    runtime_audio_resolve,
    runtime_rtc_resolve,
    runtime_savedata_resolve,
    runtime_file_resolve,
    runtime_module_resolve,
    runtime_font_resolve,
    runtime_png_resolve,
    runtime_fiber_resolve,
    runtime_eventflag_resolve,
    runtime_audio3d_resolve,
    runtime_zeltor_resolve,
    zeltorgpu_resolve,
};

// "," + ZELTOR_NATIVE_LIBS + ",", or empty when unset; read once.
const std::string& native_libraries() {
    static const std::string list = [] {
        const char* value = zeltorgpu_switch("ZELTOR_NATIVE_LIBS");
        return value && *value ? "," + std::string(value) + "," : std::string();
    }();
    return list;
}

bool left_to_native_library(const char* nid) {
    const std::string& list = native_libraries();
    if (list.empty()) return false;
    const char* hash = std::strchr(nid, '#');
    if (!hash || std::strlen(hash) > max_library_part) return false;
    return list.find("," + std::string(hash + 1) + ",") != std::string::npos;
}

// The same NID under "#libkernel" when it ends in "#libScePosix"; false when it does not.
bool posix_as_kernel(const char* nid, char (&out)[128]) {
    const size_t length = std::strlen(nid);
    if (length < posix_suffix_length || std::strcmp(nid + length - posix_suffix_length, posix_suffix) != 0)
        return false;
    const size_t part = length - posix_suffix_length;
    if (part > max_library_part) return false;
    std::snprintf(out, sizeof out, "%.*s#libkernel", int(part), nid);
    return true;
}

uintptr_t resolve_data(const char* nid) {
    if (std::strcmp(nid, "f7uOxY9mM1U#libkernel") == 0) return reinterpret_cast<uintptr_t>(runtime_stack_canary_address());
    if (std::strcmp(nid, "ZT4ODD2Ts9o#libSceLibcInternal") == 0)
        return reinterpret_cast<uintptr_t>(&libc_internal_needed);
    if (std::strcmp(nid, "djxxOmW6-aw#libkernel") == 0) return reinterpret_cast<uintptr_t>(&progname);
    return 0;
}

}  // namespace

const char* runtime_symbol(const char* nid) {
    for (size_t i = 0; i < import_name_count; ++i)
        if (std::strcmp(import_names[i].nid, nid) == 0) return import_names[i].name;
    return nullptr;
}

const char* runtime_import_name(const char* nid) {
    char kernel[128];
    const char* name = runtime_symbol(posix_as_kernel(nid, kernel) ? kernel : nid);
    return name ? name : "name not resolved; see analysis.json import_name_hints";
}

const void* runtime_lookup(const export_entry* table, size_t count, const char* nid) {
    if (count == 0 || !nid) return nullptr;
    if (const char* name = runtime_symbol(nid)) {
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(table[i].name, name) == 0) return table[i].procedure;
        return nullptr;
    }
    // The name table lists the names the game was seen to import, not every call the modules serve. A NID it does
    // not list is the NID of its name by the console's rule, so the rows' own names are turned into NIDs and
    // compared with the NID's eleven characters ahead of "#".
    const char* hash = std::strchr(nid, '#');
    if (!hash || hash - nid != ptrdiff_t(symbol_nid_size - 1)) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        char row_nid[symbol_nid_size];
        symbol_nid(table[i].name, std::strlen(table[i].name), row_nid);
        if (std::memcmp(row_nid, nid, symbol_nid_size - 1) == 0) return table[i].procedure;
    }
    return nullptr;
}

uintptr_t runtime_resolve(const char* nid, bool is_data) {
    if ((runtime_capabilities() & 1) == 0) return 0;
    if (left_to_native_library(nid)) return 0;
    char kernel[128];
    if (posix_as_kernel(nid, kernel)) nid = kernel;
    if (is_data) return resolve_data(nid);
    for (const core_symbol& s : core_symbols)
        if (std::strcmp(s.nid, nid) == 0) return reinterpret_cast<uintptr_t>(s.procedure);
    for (module_resolver resolve : module_resolvers)
        if (const void* procedure = resolve(nid)) return reinterpret_cast<uintptr_t>(procedure);
    return 0;
}

namespace {

// The rest of a trap's report, after its caller line: the linked module that holds the guest offset, the counters
// and the closing line; then exit 20.
[[noreturn]] void finish_trap_report(unsigned long long offset) {
    for (uint64_t i = 0; i < boot.module_count; ++i) {
        const linked_module& m = boot.modules[i];
        if (offset >= m.base && offset - m.base < m.size)
            std::printf("Caller in linked module %llu (%s): +0x%llx\n", (unsigned long long)i,
                        i == 0 ? "libc.prx" : "system module", offset - m.base);
    }
    runtime_report();
    std::printf(entered_game ? "Original guest entry instructions executed; game initialization is incomplete.\n"
                             : "Native libc initialization is incomplete; game entry has not run.\n");
    runtime_terminate(20);
}

}  // namespace

extern "C" void unresolved(uint64_t index, uint64_t first_argument) {
    // The thunk jumped here, so our return address is the guest caller's.
    const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (index >= boot.import_count) fail("bad import trap index");
    const char* nid = boot.names[index].text;
    const unsigned long long offset = caller - reinterpret_cast<uintptr_t>(image);
    std::printf("STOP: first unsupported PS4 import: %s (index %u)\n", nid, unsigned(index));
    std::printf("API: %s\n", runtime_import_name(nid));
    std::printf("Caller return offset: 0x%llx; first argument: 0x%llx\n", offset,
                (unsigned long long)first_argument);
    finish_trap_report(offset);
}

extern "C" void unresolved_data(uint64_t index, uint64_t instruction) {
    if (index >= boot.import_count) fail("bad import trap index");
    const char* nid = boot.names[index].text;
    char where[324];
    describe_address(where, sizeof where, instruction);
    std::printf("STOP: first unsupported PS4 import: %s (index %u)\n", nid, unsigned(index));
    std::printf("API: %s\n", runtime_import_name(nid));
    std::printf("Data import used by the instruction at %s\n", where);
    finish_trap_report(instruction - reinterpret_cast<uintptr_t>(image));
}
