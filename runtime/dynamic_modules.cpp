/*
 * Answers the game's requests to load, unload and search modules at run time, although their code
 * is already part of the image, so loading is only bookkeeping. Registration at start-up fills a
 * table whose index becomes the module's handle. A load finds the entry by path and counts a
 * reference; a symbol lookup hashes the name to a NID, searches that module's sorted exports and
 * adds the offset found to the image base. Modules listed in ZELTOR_STATIC_MODULES get a separate
 * handle range and no count. Registration has to be finished before the game calls in, because it
 * changes the table without the lock.
 */
#include "runtime/dynamic_modules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

// ---- The NID rule ----

namespace {

// The console appends these bytes to every symbol name before hashing; the preparation tool and the name table use
// the same ones.
constexpr unsigned char salt[16] = {0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1,
                                        0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};
// Indexed by a six-bit value. It differs from the usual Base64 alphabet in its last character,
// which is - instead of /.
constexpr char codes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

// SHA-1 over a stream of bytes. The names are short and the hash is computed once per lookup, so it keeps no
// buffer beyond one block: nothing is allocated, and a lookup never fails for want of memory.
class sha1 {
public:
    // Compresses as soon as the block is full, so used_ is below 64 on return and finish has room
    // for its first padding byte.
    void update(const unsigned char* data, size_t size) {
        total_ += size;
        while (size > 0) {
            const size_t take = std::min(size, sizeof block_ - used_);
            std::memcpy(block_ + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == sizeof block_) compress();
        }
    }

    // Can be called once per object, since the padding goes through the same state as the data.
    void finish(unsigned char (&digest)[20]) {
        const uint64_t bits = total_ * 8;
        block_[used_++] = 0x80;
        // The last 8 bytes of the final block hold the length. A 40-byte name plus the 16-byte
        // salt fills 56 bytes, the 0x80 makes 57, and so the length has to go into an extra block.
        if (used_ > 56) {
            std::memset(block_ + used_, 0, sizeof block_ - used_);
            compress();
        }
        std::memset(block_ + used_, 0, 56 - used_);
        for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        compress();
        for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(state_[i / 4] >> (24 - 8 * (i % 4)));
    }

private:
    // n must be from 1 to 31, because a shift by 32 is undefined; the callers use 1, 5 and 30.
    static uint32_t rotate(uint32_t v, int n) { return v << n | v >> (32 - n); }

    // Reads all 64 bytes, so the block must be full or padded. It then empties the block, which
    // lets update and finish go on writing at offset 0.
    void compress() {
        uint32_t w[80];
        // Words are big-endian whatever the host: bytes 01 02 03 04 give 0x01020304.
        for (int t = 0; t < 16; ++t)
            w[t] = uint32_t(block_[4 * t]) << 24 | uint32_t(block_[4 * t + 1]) << 16 | uint32_t(block_[4 * t + 2]) << 8 |
                   block_[4 * t + 3];
        for (int t = 16; t < 80; ++t) w[t] = rotate(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t next = rotate(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotate(b, 30);
            b = a;
            a = next;
        }
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        used_ = 0;
    }

    uint32_t state_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    unsigned char block_[64];
    size_t used_ = 0;
    // Counts message bytes only; finish writes its padding straight into the block, so the stored
    // length leaves it out.
    uint64_t total_ = 0;
};

}  // namespace

void symbol_nid(const char* name, size_t length, char (&nid)[symbol_nid_size]) {
    sha1 hash;
    hash.update(reinterpret_cast<const unsigned char*>(name), length);
    hash.update(salt, sizeof salt);
    unsigned char digest[20];
    hash.finish(digest);
    uint64_t value = 0;
    // Reads the first 8 digest bytes as a little-endian number, so digest[7] ends up on top and
    // supplies the first character.
    for (int i = 7; i >= 0; --i) value = value << 8 | digest[i];
    for (int i = 0; i < 10; ++i) nid[i] = codes[(value >> (58 - 6 * i)) & 0x3F];
    // Ten characters use up 60 of the 64 bits. The last 4 are padded with two zero bits: 5 becomes
    // 20, which is U.
    nid[10] = codes[(value & 0xF) * 4];
    nid[11] = '\0';
}

// ---- The registered modules ----

namespace {

constexpr int32_t first_dynamic_handle = 0x100;
constexpr int32_t first_static_handle = 0x1000;

struct module_record {
    const dynamic_module* module;
    unsigned char* image_base;
    uint32_t references;
};

// An entry keeps its index for good, as handles are derived from it. After registration only the
// reference counts change, and they do so under the lock.
module_record modules[boot_max_dynamic_modules];
// Written during start-up only, before the game runs; the symbol lookup reads it without the lock.
size_t module_count = 0;
std::mutex lock;

// ZELTOR_STATIC_MODULES split at ";", read once.
const std::vector<std::string>& static_modules() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> entries;
        const char* value = zeltorgpu_switch("ZELTOR_STATIC_MODULES");
        if (!value || !*value) return entries;
        // The loop's increment steps over the separator that p was set to. Empty entries are kept
        // and take up a position: "a;;b" gives three entries, and b gets handle 0x1002.
        for (const char* p = value;; ++p) {
            const char* end = std::strchr(p, ';');
            if (!end) {
                entries.emplace_back(p);
                return entries;
            }
            entries.emplace_back(p, end);
            p = end;
        }
    }();
    return list;
}

const char* last_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The game may name a module by its full path, by its bare file name, or by a file name directly below /app0.
bool name_matches(const char* name, const char* path) {
    if (std::strcmp(name, path) == 0) return true;
    if (!std::strchr(name, '/')) return std::strcmp(name, last_part(path)) == 0;
    constexpr char app0[] = "/app0/";
    constexpr size_t app0_length = sizeof app0 - 1;
    // "/app0/x.prx" therefore matches a module at "/app0/sub/x.prx", while a name with a further
    // directory has to equal the path exactly.
    if (std::strncmp(name, app0, app0_length) == 0 && !std::strchr(name + app0_length, '/'))
        return std::strcmp(name + app0_length, last_part(path)) == 0;
    return false;
}

void store_result(int32_t* result) {
    if (result) *result = 0;
}

// The export of `module` whose NID is `nid`, or null; the table is sorted by NID.
const dynamic_export* find_export(const dynamic_module& module, const char* nid) {
    // The range is half open, so an empty table returns null at once. The order must be strcmp's
    // byte order, not that of the code alphabet: + sorts before A.
    uint64_t low = 0, high = module.export_count;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        const int order = std::strcmp(module.exports[middle].nid, nid);
        if (order == 0) return &module.exports[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

// ---- The console calls ----

int32_t load_start_module(const char* name, uint64_t, const void*, uint32_t flags, const void*, int32_t* result) {
    if (!name) return kernel_efault;
    if (flags != 0) {
        std::fprintf(stderr, "STOP: sceKernelLoadStartModule flags 0x%x\n", flags);
        runtime_terminate(21);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // The first match in registration order wins. Loading a module again returns the same
        // handle and raises its count.
        for (size_t i = 0; i < module_count; ++i) {
            if (!name_matches(name, modules[i].module->path)) continue;
            ++modules[i].references;
            const int32_t handle = first_dynamic_handle + int32_t(i);
            std::printf("Runtime: sceKernelLoadStartModule(%s) -> handle 0x%x\n", name, handle);
            store_result(result);
            return handle;
        }
    }
    const std::vector<std::string>& linked = static_modules();
    for (size_t k = 0; k < linked.size(); ++k) {
        // Listed modules need the exact name; the looser path rules are not applied here.
        if (linked[k] != name) continue;
        const int32_t handle = first_static_handle + int32_t(k);
        std::printf("Runtime: sceKernelLoadStartModule(%s) -> handle 0x%x (linked and started at boot)\n", name,
                    handle);
        store_result(result);
        return handle;
    }
    std::printf("Runtime: sceKernelLoadStartModule(%s): not linked into the image (link_modules.py --dynamic)\n",
                name);
    return kernel_enoent;
}

int32_t stop_unload_module(int32_t handle, uint64_t, const void*, uint32_t, const void*, int32_t* result) {
    // Accepts 0x1000 to 0x103F, and nothing is counted for these handles.
    bool known = (handle & ~0x3F) == first_static_handle;
    if (!known) {
        std::lock_guard<std::mutex> guard(lock);
        // A handle below 0x100 wraps to a huge index and fails the range check: 0xFF gives -1,
        // while 0x102 gives 2. Widening first keeps the subtraction from overflowing.
        const uint64_t index = uint64_t(int64_t(handle) - first_dynamic_handle);
        if (index < module_count && modules[index].references > 0) {
            --modules[index].references;
            known = true;
        }
    }
    if (!known) {
        std::printf("Runtime: sceKernelStopUnloadModule(%d): no such module\n", handle);
        return kernel_esrch;
    }
    store_result(result);
    return 0;
}

// Works on a registered module whatever its reference count. On failure *address is left
// untouched.
int32_t module_dlsym(int32_t handle, const char* name, void** address) {
    const uint64_t index = uint64_t(int64_t(handle) - first_dynamic_handle);
    if (index >= module_count) return kernel_esrch;
    if (!name || !address) return kernel_einval;
    const module_record& record = modules[index];
    const size_t length = std::strlen(name);
    char nid[symbol_nid_size];
    symbol_nid(name, length, nid);
    const dynamic_export* found = find_export(*record.module, nid);
    // The game may also look an export up by its NID.
    if (!found && length == symbol_nid_size - 1) found = find_export(*record.module, name);
    if (!found) {
        std::printf("Runtime: sceKernelDlsym(%s, %s): not exported\n", record.module->path, name);
        return kernel_esrch;
    }
    *address = record.image_base + found->offset;
    return 0;
}

}  // namespace

// Keeps a pointer to the record, which must outlive the table. The count starts at 0, so an unload
// before the first load finds no such module.
void runtime_module_register(const dynamic_module& record, unsigned char* image_base) {
    if (module_count == boot_max_dynamic_modules) {
        std::fprintf(stderr, "STOP: too many dynamic modules\n");
        runtime_terminate(21);
    }
    modules[module_count++] = {&record, image_base, 0};
    std::printf("Runtime: dynamic module %s at image offset 0x%llx (%llu exports)\n", record.path,
                (unsigned long long)record.base, (unsigned long long)record.export_count);
}

// ---- The table ----

namespace {

// The cast drops the signature, so the compiler cannot check a function against the way the game
// calls it.
template <typename F>
constexpr export_entry row(const char* name, F* procedure) {
    return {name, reinterpret_cast<const void*>(procedure)};
}

const export_entry exports[] = {
    row("sceKernelLoadStartModule", load_start_module),
    row("sceKernelStopUnloadModule", stop_unload_module),
    row("sceKernelDlsym", module_dlsym),
};

}  // namespace

const void* runtime_module_resolve(const char* nid) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], nid);
}
