// File reads through the console's file calls into guest memory, against pread into the same guest memory from the
// same warm file, for 1 MiB and 4 KiB reads: the ratio is what the call path costs over the bare system call. The
// last lines print each throughput ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "runtime/files.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"

namespace {

namespace gm = guest_memory;
namespace km = kernel_memory;

// A multiple of both read sizes: one pass takes 64 reads of 1 MiB or 16384 of 4 KiB, so the
// wrapping offset returns to exactly 0 and no read runs past the end.
constexpr int64_t file_size = 64 << 20;

// Both benchmarks read one file into one 1 MiB guest buffer, each through its own descriptor, so
// the call path is what differs between them.
struct fixture {
    std::string directory = platform::temp_directory() + "/zeltor-file-read-bench";
    int console_fd = -1, host_fd = -1;
    void* guest = nullptr;

    fixture() {
        runtime_memory_reserve();
        int64_t offset = 0;
        // The offset picked here is what the mapping below takes, so the allocation has to come
        // first.
        km::direct_allocate(0, INT64_MAX, 1 << 20, 0, 0, &offset);
        guest = reinterpret_cast<void*>(gm::user_start);
        km::direct_map(&guest, 1 << 20, 0x33, 0x10, offset, 0);
        platform::make_directories(directory.c_str());
        const std::string path = directory + "/bench.bin";
        const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
        std::vector<unsigned char> chunk(1 << 20, 0x5A);
        // Writes the 1 MiB chunk 64 times. Writing through the host just before the reads also
        // leaves the file's pages in the system's cache.
        for (int64_t done = 0; done < file_size; done += int64_t(chunk.size()))
            platform::file_write(fd, chunk.data(), chunk.size());
        platform::file_close(fd);
        // Has to precede the console open, whose /app0 path resolves inside the directory given
        // here.
        runtime_file_configure(directory.c_str(), (directory + "/user").c_str());
        console_fd = runtime_file_open("/app0/bench.bin", 0);
        host_fd = platform::file_open(path.c_str(), platform::file_mode::read);
    }
    ~fixture() { platform::remove_tree(directory.c_str()); }
};

// Built on the first call, which each benchmark makes before its loop, so that writing the file is
// never timed.
fixture& files() {
    static fixture f;
    return f;
}

void BM_ConsolePread(benchmark::State& state) {
    fixture& f = files();
    const int64_t size = state.range(0);
    int64_t offset = 0;
    for (auto _ : state) {
        // A failed read differs from the size just as a short one does; either marks the run as an
        // error, and the reporter then leaves it out.
        if (runtime_file_pread(f.console_fd, f.guest, uint64_t(size), offset) != size) state.SkipWithError("short");
        offset = (offset + size) % file_size;
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ConsolePread)->Arg(1 << 20)->Arg(4096);

void BM_HostPread(benchmark::State& state) {
    fixture& f = files();
    const int64_t size = state.range(0);
    int64_t offset = 0;
    for (auto _ : state) {
        if (pread(f.host_fd, f.guest, size_t(size), offset) != size) state.SkipWithError("short");
        offset = (offset + size) % file_size;
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_HostPread)->Arg(1 << 20)->Arg(4096);

// The console report, then the throughput of each console read against pread of the same size from the same run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Keys look like "BM_ConsolePread/4096". With repetitions the mean is reported after the
    // single runs and overwrites their entry; other aggregates are skipped so that they cannot.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            ns_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("1 MiB reads", "1048576", 0.95);
        ratio("4 KiB reads", "4096", 0.8);
    }

private:
    void ratio(const char* what, const std::string& size, double limit) {
        // A filter or a failed run can leave one side out, and then no ratio is printed.
        const auto a = ns_.find("BM_ConsolePread/" + size), b = ns_.find("BM_HostPread/" + size);
        if (a == ns_.end() || b == ns_.end()) return;
        // Sizes are equal, so inverse times give the throughput ratio: 100 ns for pread against
        // 125 ns gives 0.80.
        const double r = b->second / a->second;
        std::printf("%s into guest memory: %.0f ns against %.0f ns for pread, throughput ratio %.2f (target at least "
                    "%.2f)%s\n",
                    what, a->second, b->second, r, limit, r >= limit ? "" : " MISSED");
    }

    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
