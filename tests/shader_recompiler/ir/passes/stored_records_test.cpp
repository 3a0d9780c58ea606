// Records the pipeline cache stores raw hold no stray memory: built over memory of any content, and serialised,
// they give the same bytes.
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "shader_recompiler/srt_walker.h"

namespace {

// The bytes of a default-initialised T built over memory filled with `fill`.
template <typename T>
std::vector<std::byte> BytesOver(unsigned char fill, const T** built = nullptr) {
    alignas(T) static std::byte storage[sizeof(T)];
    std::memset(storage, fill, sizeof(storage));
    const T* record = new (storage) T;
    if (built != nullptr)
        *built = record;
    return {storage, storage + sizeof(T)};
}

TEST(StoredRecords, HoldTheSameBytesOverAnyMemory) {
    EXPECT_EQ(BytesOver<Shader::RuntimeInfo>(0x00), BytesOver<Shader::RuntimeInfo>(0xA5));
    EXPECT_EQ(BytesOver<Shader::Profile>(0x00), BytesOver<Shader::Profile>(0xA5));
    EXPECT_EQ(BytesOver<Shader::PersistentSrtInfo>(0x00), BytesOver<Shader::PersistentSrtInfo>(0xA5));

    const Shader::PersistentSrtInfo* built = nullptr;
    BytesOver<Shader::PersistentSrtInfo>(0x00, &built);
    const std::vector<uint8_t> clean = Shader::SerializeSrtInfo(*built);
    BytesOver<Shader::PersistentSrtInfo>(0xA5, &built);
    EXPECT_EQ(Shader::SerializeSrtInfo(*built), clean);
}

}  // namespace
