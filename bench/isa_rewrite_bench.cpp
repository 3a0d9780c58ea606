// A rewritten instruction against the native one, in the same loop: lzcnt as the processor runs it, through a jump
// to its stub, and through a breakpoint that the fault handler emulates.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/loop_timing.h"
#include "runtime/sha256.h"
#include "platform/memory.h"
#include "runtime/faults.h"
#include "runtime/isa_rewrite.h"

namespace {

// uint64_t loop(uint64_t n): the sum of lzcnt over n..1.
constexpr unsigned char loop64[] = {
    0x48, 0x89, 0xF9,              // mov rcx, rdi
    0x31, 0xF6,                    // xor esi, esi
    0xF3, 0x48, 0x0F, 0xBD, 0xC1,  // loop: lzcnt rax, rcx (the site, 5 bytes)
    0x48, 0x01, 0xC6,              // add rsi, rax
    0x48, 0xFF, 0xC9,              // dec rcx
    0x75, 0xF3,                    // jnz loop
    0x48, 0x89, 0xF0,              // mov rax, rsi
    0xC3,                          // ret
};
constexpr unsigned char loop32[] = {
    0x48, 0x89, 0xF9,        // mov rcx, rdi
    0x31, 0xF6,              // xor esi, esi
    0xF3, 0x0F, 0xBD, 0xC1,  // loop: lzcnt eax, ecx (the site, 4 bytes)
    0x48, 0x01, 0xC6,        // add rsi, rax
    0x48, 0xFF, 0xC9,        // dec rcx
    0x75, 0xF4,              // jnz loop
    0x48, 0x89, 0xF0,        // mov rax, rsi
    0xC3,                    // ret
};
constexpr size_t site_offset = 5, image_size = 0x4000;

struct loops {
    loop_fn native = nullptr, stub = nullptr, breakpoint = nullptr;
};

isa_site site(uint64_t offset, uint8_t form, uint8_t size, const unsigned char* bytes, uint8_t length) {
    isa_site s{};
    s.offset = offset;
    s.length = length;
    s.kind = isa_lzcnt;
    s.operand_size = size;
    s.form = form;
    s.destination = 0;
    s.source = 1;
    s.source2 = s.base = s.index = isa_register_none;
    std::memcpy(s.bytes, bytes, length);
    return s;
}

const loops& make_loops() {
    static loops made = [] {
        loops l;
        constexpr unsigned rwx = platform::prot_read | platform::prot_write | platform::prot_execute;
        const size_t total = image_size + 0x1000;
        auto* image = static_cast<unsigned char*>(platform::reserve_anywhere(total));
        if (!image || !platform::commit(image, total, rwx)) return l;
        std::memcpy(image, loop64, sizeof loop64);
        std::memcpy(image + 0x100, loop64, sizeof loop64);
        std::memcpy(image + 0x200, loop32, sizeof loop32);
        const isa_site sites[] = {site(0x100 + site_offset, isa_form_jump, 64, loop64 + site_offset, 5),
                                  site(0x200 + site_offset, isa_form_breakpoint, 32, loop32 + site_offset, 4)};
        std::vector<unsigned char> table(64 + sizeof(sites));
        std::memcpy(table.data(), "QXISA1\0\0", 8);
        const uint64_t size = image_size;
        std::memcpy(table.data() + 8, &size, 8);
        std::memcpy(table.data() + 16, Runtime::sha256(image, image_size).data(), 32);
        const uint32_t count = 2;
        std::memcpy(table.data() + 48, &count, 4);
        std::memcpy(table.data() + 64, sites, sizeof(sites));
        static isa_table* loaded = isa_table_parse(table.data(), table.size(), "bench");
        if (!loaded) return l;
        runtime_faults_install();
        isa_rewrite_stats stats;
        isa_rewrite_apply(&stats, loaded, image, image + image_size, ~0u);
        if (stats.jump != 1 || stats.breakpoint != 1) return l;
        l.native = reinterpret_cast<loop_fn>(image);
        l.stub = reinterpret_cast<loop_fn>(image + 0x100);
        l.breakpoint = reinterpret_cast<loop_fn>(image + 0x200);
        return l;
    }();
    return made;
}

constexpr uint64_t per_call = 1000;

void run(benchmark::State& state, loop_fn fn) {
    run_loop(state, fn, per_call, "the loops could not be built or rewritten");
}

void BM_NativeLzcnt(benchmark::State& state) {
    run(state, make_loops().native);
}
BENCHMARK(BM_NativeLzcnt);

void BM_StubLzcnt(benchmark::State& state) {
    run(state, make_loops().stub);
}
BENCHMARK(BM_StubLzcnt);

void BM_BreakpointLzcnt(benchmark::State& state) {
    run(state, make_loops().breakpoint);
}
BENCHMARK(BM_BreakpointLzcnt);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const loops& l = make_loops();
    if (!l.native) return 1;
    const double native = best_ns_per_item(l.native, 1000000, 7), stub = best_ns_per_item(l.stub, 1000000, 7),
                 breakpoint = best_ns_per_item(l.breakpoint, 20000, 7);
    std::printf("lzcnt: native %.2f ns, stub %.2f ns (%.1fx, limit 100x), int3 %.0f ns (%.0fx)\n", native, stub,
                stub / native, breakpoint, breakpoint / native);
    return stub / native <= 100 ? 0 : 1;
}
