// The program's entry: checks the processor, then reads and checks the boot file.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/memory.h"
#include "runtime/boot_file.h"
#include "runtime/cpu_features.h"
#include "runtime/runtime_core.h"

namespace {

uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void print_summary(const boot_metadata& meta, const unsigned char* image) {
    std::printf("Runtime: boot file version %u: image %llu bytes, entry at guest offset 0x%llx, %llu segments, "
                "%llu relocations, %llu imports, capabilities %llu\n",
                meta.version, (unsigned long long)meta.image_size, (unsigned long long)meta.entry,
                (unsigned long long)meta.segment_count, (unsigned long long)meta.relocation_count,
                (unsigned long long)meta.import_count, (unsigned long long)meta.capabilities);
    if (meta.module_count > 0) {
        const uint32_t sdk = read_u32(image + meta.procparam + boot_procparam_sdk_version);
        std::printf("Runtime: %llu linked modules, %llu native bindings, SDK 0x%08x\n",
                    (unsigned long long)meta.module_count, (unsigned long long)meta.binding_count, sdk);
    }
    for (uint64_t i = 0; i < meta.dynamic_count; ++i)
        std::printf("Runtime: dynamic module %s at image offset 0x%llx (%llu exports)\n", meta.dynamic[i].path,
                    (unsigned long long)meta.dynamic[i].base, (unsigned long long)meta.dynamic[i].export_count);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s boot.bin\n", argv[0]);
        return 1;
    }

    char missing[cpu_list_size];
    if (!cpu_supported(missing)) return 20;
    if (cpu_missing_sets) std::printf("CPU: missing %s\n", missing);

    boot_file_source file;
    if (const char* err = file.open(argv[1])) fail(err);
    static boot_metadata meta;
    if (const char* err = boot_read_metadata(file, meta, platform::page_size())) fail(err);

    // The image goes into a private allocation here; placing it in the guest address space is the loader's job.
    void* image = platform::reserve_anywhere(meta.image_size);
    if (!image || !platform::commit(image, meta.image_size, platform::prot_read | platform::prot_write))
        fail("cannot allocate the game image");
    if (const char* err = boot_read_image(file, meta, image)) fail(err);
    file.close();

    print_summary(meta, static_cast<const unsigned char*>(image));
    std::printf("Runtime: boot file read and checked; running the game needs the loader, which is not built yet\n");
    return 0;
}
