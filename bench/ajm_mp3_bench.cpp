// MP3 decoding through audio decoding batches (run jobs with multiple frames, s16 output, as a game's audio thread
// issues them) against ffmpeg's own command line decoding the same 10-minute stereo file to nothing. Prints both
// wall times (best of three) and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "runtime/ajm.h"
#include "tests/support/run_process.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_of(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int shell(const std::string& command) {
    test_support::scratch_directory scratch{"ajm-bench"};
    return test_support::run_process({"sh", "-c", command}, scratch.path()).status;
}

// Decodes the whole file: the number of output bytes.
uint64_t decode_with_jobs(const std::string& mp3) {
    uint32_t context = 0, instance = 0;
    ajm_initialize(0, &context);
    ajm_module_register(context, ajm_codec_mp3, 0);
    ajm_instance_create(context, ajm_codec_mp3, 1, &instance);
    std::vector<uint8_t> batch(256), output(1152 * 2 * 2 * 32);
    uint8_t sideband[64];
    uint64_t at = 0, written = 0;
    while (at < mp3.size()) {
        const uint64_t size = std::min<uint64_t>(mp3.size() - at, 64 * 1024);
        void* end = job_run(batch.data(), instance, ajm_flag_multiple_frames | ajm_flag_stream,
                            const_cast<char*>(mp3.data() + at), size, output.data(), output.size(), sideband,
                            sizeof sideband, nullptr);
        uint32_t id = 0;
        ajm_batch_start(context, batch.data(), uint32_t(static_cast<uint8_t*>(end) - batch.data()), 0, nullptr, &id);
        ajm_batch_wait(context, id, 0, nullptr);
        const uint32_t consumed = ajm_read<uint32_t>(sideband + 8);
        written += ajm_read<uint32_t>(sideband + 12);
        if (consumed == 0) break;
        at += consumed;
    }
    ajm_finalize(context);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = (argc > 1 ? std::string(argv[1]) : platform::temp_directory()) + "/zeltor_bench_10min.mp3";
    if (!platform::file_exists(path.c_str()) &&
        shell("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=600' -ac 2 -c:a libmp3lame -b:a 192k -id3v2_version 0 '" +
              path + "'") != 0) {
        std::fprintf(stderr, "cannot make %s with ffmpeg\n", path.c_str());
        return 1;
    }
    const std::string mp3 = test_support::read_whole_file(path);
    double cli = 1e9, jobs = 1e9;
    uint64_t bytes = 0;
    for (int round = 0; round < 3; ++round) {
        clock_type::time_point start = clock_type::now();
        shell("ffmpeg -v error -i '" + path + "' -f null -");
        cli = std::min(cli, seconds_of(start));
        start = clock_type::now();
        bytes = decode_with_jobs(mp3);
        jobs = std::min(jobs, seconds_of(start));
    }
    std::printf("MP3 10 min stereo: ffmpeg -f null %.3f s, run jobs %.3f s (%llu bytes of s16), ratio %.2f (bar 1.25)\n",
                cli, jobs, (unsigned long long)bytes, jobs / cli);
    return 0;
}
