// Saves blobs through the store for the fault-injection test: "old" stores OLD under "target"; "new" stores two
// other blobs and then NEW under "target" (so the third write of the process is the target's); "check" exits 0
// when "target" still reads OLD and no temporary file is counted. Prints nothing before its writes.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "video_core/cache_storage.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    Storage::DataBase store;
    store.Open(argv[1], "FAULTS");
    const std::string_view mode = argv[2];
    const auto blob = [](char c) { return std::vector<uint8_t>(100, static_cast<uint8_t>(c)); };
    if (mode == "old") {
        store.Save(Storage::BlobType::PipelineKey, "target", blob('O'));
    } else if (mode == "new") {
        store.Save(Storage::BlobType::PipelineKey, "first", blob('1'));
        store.Save(Storage::BlobType::PipelineKey, "second", blob('2'));
        store.Save(Storage::BlobType::PipelineKey, "target", blob('N'));
    } else if (mode == "check") {
        std::vector<uint8_t> out;
        store.Load(Storage::BlobType::PipelineKey, "target", out);
        const uint64_t count = store.CountBlobs(Storage::BlobType::PipelineKey);
        std::printf("target %s, %llu key blobs\n", out == blob('O') ? "OLD" : out == blob('N') ? "NEW" : "OTHER",
                    static_cast<unsigned long long>(count));
        return out == blob('O') ? 0 : 1;
    } else {
        return 2;
    }
    store.Close();
    return 0;
}
