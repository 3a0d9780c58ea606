// libFuzzer target: any file in the pipeline cache's store, read as a pipeline record, ends in a decoded record or
// a refusal, never in a read outside the bytes, a huge allocation or a crash. The first byte picks the path: the
// framed blob, then the record inside it; or the record bytes directly; or the archive's sequence readers.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "common/serdes.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_pipeline_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Critical) + 1);
    const uint8_t mode = data[0] % 3;
    // A copy of exactly the input, so that the sanitizer sees any read past its end.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (mode == 0) {
        Storage::UnframedBlob blob = Storage::UnframeBlob(std::move(bytes));
        if (blob.refusal.empty())
            Vulkan::DecodePipelineRecord(blob.record);
    } else if (mode == 1) {
        Vulkan::DecodePipelineRecord(bytes);
    } else {
        Serialization::Archive ar;
        ar.container = std::move(bytes);
        Serialization::Reader r{ar};
        try {
            std::vector<uint32_t> words;
            std::string text;
            std::bitset<128> bits;
            uint64_t value = 0;
            r.ReadSequence(words);
            r.ReadString(text);
            r.ReadBitset(bits);
            r.ReadOptional(value);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
