// Reading and checking a boot file at the format's limits: a million relocations over a hundred thousand imports.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/file.h"
#include "runtime/boot_file.h"

namespace {

constexpr uint64_t image_size = 16 << 20, imports = 100000, relocations = 1000000;

// Appends the value as eight bytes, lowest first, whatever the host's byte order: 0x0102 becomes
// 02 01 and six zero bytes.
void put(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
}

// The file is built on the first call and kept for the life of the process, so the benchmarks
// share one copy and none of them times its making.
const std::string& large_file() {
    static const std::string file = [] {
        std::string f = "QXVANTO2";
        // The casts give every element the same type, which a braced list in a range-for needs.
        for (uint64_t v : {image_size, uint64_t(0), uint64_t(1), relocations, imports, uint64_t(1)}) put(f, v);
        for (uint64_t v : {uint64_t(0), image_size, uint64_t(7)}) put(f, v);
        for (uint64_t i = 0; i < imports; ++i) {
            // Each name takes a fixed record of boot_import_name_size bytes with a zeroed tail, so
            // the whole array is appended and not just the text. Import 42 becomes
            // "00000000042#libkernel".
            char name[boot_import_name_size] = {};
            std::snprintf(name, sizeof name, "%011llu#libkernel", (unsigned long long)i);
            f.append(name, sizeof name);
        }
        for (uint64_t i = 0; i < relocations; ++i) {
            // Kinds rotate through 0, 1 and 2. The third word is a position below the image size
            // for kind 0 and an import index for the others: i = 5 gives offset 40, kind 2, import
            // 5 and a last word of 8.
            const uint64_t kind = i % 3;
            // The modulus keeps all eight bytes of a target inside the image. With these counts
            // the largest offset is 7,999,992, so it never wraps and no two relocations share a
            // target.
            put(f, (i * 8) % (image_size - 8));
            put(f, kind);
            put(f, kind == 0 ? i % image_size : i % imports);
            put(f, kind == 2 ? 8 : 0);
        }
        f.append(image_size, '\0');
        return f;
    }();
    return file;
}

void BM_ReadMetadataFromMemory(benchmark::State& state) {
    const std::string& file = large_file();
    // Allocated once before the loop, so each iteration fills the same object and its allocation
    // is not timed.
    auto meta = std::make_unique<boot_metadata>();
    for (auto _ : state) {
        boot_memory_source source(file.data(), file.size());
        if (const char* err = boot_read_metadata(source, *meta, 4096)) state.SkipWithError(err);
        benchmark::DoNotOptimize(meta->relocations[relocations - 1]);
    }
    state.SetItemsProcessed(state.iterations() * relocations);
}
BENCHMARK(BM_ReadMetadataFromMemory)->Unit(benchmark::kMillisecond);

// Opens, checks and reads the whole file each iteration, timed by the wall clock (a read from disk waits without
// using the processor). From disk, the file's pages are flushed and dropped from the host's cache before each
// iteration (untimed); from the page cache, they stay.
void ReadWholeFile(benchmark::State& state, bool from_disk) {
    // Both file benchmarks use this path. Each writes the file anew and removes it at the end, so
    // neither depends on the other having run.
    const std::string path = platform::temp_directory() + "/zeltor-bench-boot.bin";
    const std::string& file = large_file();
    const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
    platform::file_write(fd, file.data(), file.size());
    platform::file_close(fd);
    auto meta = std::make_unique<boot_metadata>();
    auto image = std::make_unique<unsigned char[]>(image_size);
    for (auto _ : state) {
        if (from_disk) {
            state.PauseTiming();
            const platform::unique_fd cached(platform::file_open(path.c_str(), platform::file_mode::read));
            if (cached.fd < 0 || platform::drop_cached_pages(cached.fd) != 0)
                state.SkipWithError("cannot drop the file's cached pages");
            state.ResumeTiming();
        }
        // A new source each iteration puts opening the file inside the timing. Each later step
        // runs only if the one before returned no error, as reading the image needs the metadata
        // just read.
        boot_file_source source;
        const char* err = source.open(path.c_str());
        if (!err) err = boot_read_metadata(source, *meta, 4096);
        if (!err) err = boot_read_image(source, *meta, image.get());
        if (err) state.SkipWithError(err);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(file.size()));
    platform::remove_tree(path.c_str());
}

void BM_ReadWholeFileFromDisk(benchmark::State& state) {
    ReadWholeFile(state, true);
}
BENCHMARK(BM_ReadWholeFileFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWholeFileFromPageCache(benchmark::State& state) {
    ReadWholeFile(state, false);
}
BENCHMARK(BM_ReadWholeFileFromPageCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
