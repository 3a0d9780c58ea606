// libFuzzer target: any file in the pipeline cache's store, read as a pipeline record, ends in a decoded record or
// a refusal, never in a read outside the bytes, a huge allocation or a crash. The first byte picks the path: the
// framed blob, then the record inside it; or the record bytes directly; or the archive's sequence readers. First
// bytes 0xFE and 0xFF read a shader permutation's meta record instead, framed or bare: its walker code goes through
// the checked reader into the walker area, so a refused walker is never registered and an accepted one is only
// copied, never run.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/serdes.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_records.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_meta.h"

namespace {

void ReadMeta(std::vector<uint8_t> record) {
    Serialization::Archive ar;
    ar.container = std::move(record);
    Shader::Info info{Shader::HwStage::Fragment, Shader::SwStage::Fragment, Shader::ShaderParams{}};
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    Shader::StageSpecialization spec;
    uint64_t permutation = 0;
    std::string refusal;
    Vulkan::LoadShaderMeta(ar, info, fetch, spec, permutation, &refusal);
}

}  // namespace

// An assertion stop reached from stored bytes is a finding: abort, so that libFuzzer keeps the input.
[[noreturn]] void assert_fail_impl() {
    std::abort();
}
[[noreturn]] void unreachable_impl() {
    std::abort();
}
[[noreturn]] void assert_fail_debug_msg(const char*) {
    std::abort();
}

// No guest memory: the shader info's reads of it are never reached by the reader.
Common::GuestMemory::RegionQuery Common::GuestMemory::GetRegionQuery() {
    return nullptr;
}

// The instance's switch of AMD shader-extension paths, which the meta reader's shader binary version includes; the
// device code that defines it is not linked here.
Vulkan::AmdPathsOff Vulkan::AmdPathsOff::Current() {
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Critical) + 1);
    // A copy of exactly the input, so that the sanitizer sees any read past its end.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] == 0xFE) {
        Storage::UnframedBlob blob = Storage::UnframeBlob(std::move(bytes));
        if (blob.refusal.empty())
            ReadMeta(std::move(blob.record));
        return 0;
    }
    if (data[0] == 0xFF) {
        ReadMeta(std::move(bytes));
        return 0;
    }
    const uint8_t mode = data[0] % 3;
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
