// The game hooks' start-up and per-draw costs: every signature over a 32 MiB random image by the hooks' search,
// by a naive scan and by std::boyer_moore_horspool_searcher on the same needles; all nine installs over a 22 MiB
// image; and the prompt swap at a UI draw, with the allocations it makes counted.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/switches.h"
#include "platform/memory.h"
#include "runtime/code_hooks.h"
#include "runtime/game_hooks.h"
#include "runtime/loader.h"
#include "runtime/prompt_hooks.h"

namespace {

// Bumped by the replaced operator new for the whole program, so a benchmark has to take the
// difference of two readings instead of the value itself.
std::atomic<uint64_t> allocations{0};

// The one list that all three search benchmarks draw on, so they look for the same patterns and
// their throughput figures can be compared. A signature table left out here is missing from all of
// them.
std::vector<hook_signature> all_signatures() {
    std::vector<hook_signature> s = {zeltor_orb_setter_site, zeltor_actor_site,     zeltor_damage_site,
                                     zeltor_orb_pickup_site, zeltor_mouse_site,     zeltor_mouse_limits_site,
                                     zeltor_fov_site,        zeltor_shake_site,     zeltor_scene_rect_site};
    for (const hook_signature& c : zeltor_orb_call_sites) s.push_back(c);
    for (const cheat_hook& row : zeltor_cheat_hooks) s.push_back(row.site);
    for (const postfx_row& row : zeltor_postfx) s.push_back(row.site);
    for (const scene_size_row& row : zeltor_scene_size_sites) s.push_back(row.site);
    return s;
}

std::vector<int> values_of(const char* pattern) {
    std::vector<int> v;
    for (const char* p = pattern; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // Tokens are taken as two characters wide, wildcards included, as the pointer moves on by
        // two whichever kind was read.
        v.push_back(p[0] == '?' ? -1 : int(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return v;
}

// The buffer is shared and keeps one size at a time. A call with another size refills it and may
// move it, so a reference from an earlier call must not be used after that.
const std::vector<unsigned char>& random_image(size_t size) {
    static std::vector<unsigned char> bytes;
    if (bytes.size() != size) {
        bytes.resize(size);
        // The fixed seed gives the same bytes in every run, which keeps timings comparable between
        // runs.
        std::mt19937_64 random(26);
        for (size_t i = 0; i < size; i += 8) {
            const uint64_t r = random();
            std::memcpy(bytes.data() + i, &r, std::min<size_t>(8, size - i));
        }
    }
    return bytes;
}

// Does no bounds check: the caller must make sure that v.size() bytes are readable from at.
bool matches_at(const unsigned char* at, const std::vector<int>& v) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] >= 0 && at[i] != v[i]) return false;
    return true;
}

void BM_signatures_hooks(benchmark::State& state) {
    const auto& img = random_image(32u << 20);
    const auto signatures = all_signatures();
    for (auto _ : state)
        for (const hook_signature& s : signatures) benchmark::DoNotOptimize(zeltor_signature_find(img.data(), img.size(), s));
    // Each signature counts as one pass over the image, so the rate is per signature searched and
    // does not fall merely because the list grows.
    state.SetBytesProcessed(int64_t(state.iterations() * img.size() * signatures.size()));
    state.counters["signatures"] = double(signatures.size());
}

void BM_signatures_naive(benchmark::State& state) {
    const auto& img = random_image(32u << 20);
    std::vector<std::vector<int>> patterns;
    for (const hook_signature& s : all_signatures()) patterns.push_back(values_of(s.pattern));
    for (auto _ : state)
        for (const auto& v : patterns) {
            int found = 0;
            for (size_t i = 0; i + v.size() <= img.size(); ++i) found += matches_at(img.data() + i, v);
            benchmark::DoNotOptimize(found);
        }
    state.SetBytesProcessed(int64_t(state.iterations() * img.size() * patterns.size()));
}

// The same needles (the longest fixed run of each pattern), then the whole pattern where one matches.
void BM_signatures_horspool(benchmark::State& state) {
    const auto& img = random_image(32u << 20);
    struct needle {
        std::vector<int> values;
        std::vector<unsigned char> run;
        size_t start;
    };
    std::vector<needle> needles;
    for (const hook_signature& s : all_signatures()) {
        needle n{values_of(s.pattern), {}, 0};
        size_t best = 0;
        // Finds the longest stretch without wildcards. For 72, -1, 15, 16, 17 the run at 0 has
        // length 1, the wildcard is stepped over, and the run at 2 has length 3, so best is 3 and
        // start is 2. On a tie the earlier run stays.
        for (size_t i = 0; i < n.values.size();) {
            size_t j = i;
            while (j < n.values.size() && n.values[j] >= 0) ++j;
            if (j - i > best) best = j - i, n.start = i;
            // At a wildcard j equals i, so i must be advanced by hand or the loop would never end.
            i = j == i ? i + 1 : j;
        }
        for (size_t i = 0; i < best; ++i) n.run.push_back(static_cast<unsigned char>(n.values[n.start + i]));
        needles.push_back(n);
    }
    for (auto _ : state)
        for (const needle& n : needles) {
            // Built inside the timed loop, so preparing the skip table counts towards the cost. It
            // keeps iterators into n.run, which needles holds unchanged meanwhile.
            const std::boyer_moore_horspool_searcher searcher(n.run.begin(), n.run.end());
            int found = 0;
            // Starting n.start bytes in means that stepping back from a hit to the pattern's first
            // byte cannot leave the image. The shortened end does the same for the bytes after the
            // run.
            for (auto at = img.begin() + long(n.start);;) {
                at = std::search(at, img.end() - long(n.values.size() - n.start - 1), searcher);
                if (at == img.end() - long(n.values.size() - n.start - 1)) break;
                found += matches_at(&*at - n.start, n.values);
                // Moves on by a single byte so that overlapping occurrences are also checked.
                ++at;
            }
            benchmark::DoNotOptimize(found);
        }
    state.SetBytesProcessed(int64_t(state.iterations() * img.size() * needles.size()));
}

// All nine installs over a 22 MiB image of random code, their lines sent to /dev/null.
void BM_install_all(benchmark::State& state) {
    const size_t size = 22u << 20;
    const auto& bytes = random_image(size);
    // One block holds the image with the hook pages directly behind it, which is where hook_pages
    // is pointed below.
    auto* block = static_cast<unsigned char*>(platform::reserve_anywhere(size + hook_page_count * 4096));
    platform::commit(block, size + hook_page_count * 4096, platform::prot_read | platform::prot_write);
    std::memcpy(block, bytes.data(), size);
    image = block;
    const boot_segment segment{0, size, 5};
    // Flushed before the descriptor is swapped, or text already buffered would end up in
    // /dev/null. The flush after the loop likewise drains the installs' lines before stdout is
    // restored.
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("ZELTOR_MOUSE_LOOK", "1", 1);
    setenv("ZELTOR_RENDER_RES", "1280x720", 1);
    Common::RereadSwitches();
    for (auto _ : state) {
        hook_pages = block + size;
        // Every iteration starts again with unused hook pages; otherwise usage would add up across
        // iterations in a fixed-size area.
        hook_pages_used = 0;
        install_orb_multiplier(&segment, 1, size);
        install_cheats(&segment, 1, size);
        install_actor_watch(&segment, 1, size);
        install_stat_multipliers(&segment, 1, size);
        install_mouse_look(&segment, 1, size);
        install_fov(&segment, 1, size);
        install_post_effects(&segment, 1, size);
        install_scene_resolution(&segment, 1, size);
        install_prompts(&segment, 1, size);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(null), close(saved);
    platform::release(block, size + hook_page_count * 4096);
    // These globals outlive the benchmark and would otherwise point into the released block.
    image = nullptr, hook_pages = nullptr;
}

// The swap at a UI draw over an atlas of 27 glyphs: a draw of the last glyph's cell that already uses the copy,
// and one of a cell with no cap (checked against every glyph).
void BM_prompt_swap(benchmark::State& state) {
    // Static, so whatever the swap stores in it carries over from the first argument's run to the
    // second.
    static prompt_atlas record;
    record.glyph_count = 27;
    for (int i = 0; i < 27; ++i) {
        // Glyph i covers u from i/32 to (i + 0.9)/32, leaving a narrow gap before the next one.
        record.glyphs[i].corners[0].u = i / 32.0f, record.glyphs[i].corners[0].v = 0;
        record.glyphs[i].corners[2].u = (i + 0.9f) / 32.0f, record.glyphs[i].corners[2].v = 0.05f;
    }
    // The material's first word equals the record's game_texture, so the draw refers to the
    // atlas's own texture.
    uint64_t game_material[9] = {0x1000};
    record.game_texture = 0x1000;
    struct {
        uint8_t bytes[0x60];
    } draw{};
    float vertices[6 * 9] = {};
    const bool hit = state.range(0) == 1;
    // The last glyph spans u 0.8125 to about 0.8406, so 26.5/32 = 0.828 falls inside it, while
    // 0.95 lies beyond every glyph. The v of 0.02 is within 0 to 0.05 in both cases.
    const float u = hit ? 26.5f / 32 : 0.95f, v = 0.02f;
    for (int k : {0, 2}) vertices[k * 9 + 3] = u, vertices[k * 9 + 4] = v;
    const int32_t n = 6;
    const uint64_t array = reinterpret_cast<uintptr_t>(vertices), material = reinterpret_cast<uintptr_t>(game_material);
    std::memcpy(draw.bytes + 0x40, &n, 4), std::memcpy(draw.bytes + 0x48, &array, 8);
    std::memcpy(draw.bytes + 0x58, &material, 8);
    glyph_quad corners{};
    corners.corners[0].u = corners.corners[2].u = u, corners.corners[0].v = corners.corners[2].v = v;
    const uint64_t d = reinterpret_cast<uintptr_t>(draw.bytes), c = reinterpret_cast<uintptr_t>(&corners);
    const uint64_t size = 64ull | (40ull << 32);
    // One call ahead of the loop keeps first-use work out of both the timing and the allocation
    // count.
    zeltor_prompt_swap(&record, d, size, c);
    const uint64_t before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(zeltor_prompt_swap(&record, d, size, c));
    // This is the total over all iterations, not a figure per call.
    state.counters["allocations"] = double(allocations.load() - before);
}

}  // namespace

// Counting replacements of the global allocation functions (GCC cannot see that they pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // Relaxed order is enough, since the counter guards no other data.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes must still return a non-null pointer, which malloc(0) does not
    // promise.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK(BM_signatures_hooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_signatures_horspool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_signatures_naive)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_install_all)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_prompt_swap)->Arg(1)->Arg(0);
BENCHMARK_MAIN();
