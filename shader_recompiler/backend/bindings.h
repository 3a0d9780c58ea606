// The contract between the SPIR-V modules and the host that binds them: the running binding counters of a
// pipeline and the 128-byte push-constant block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/assert.h"

namespace Shader {

// Filled by the host, read by every stage of a pipeline through one push-constant range.
struct PushData {
    static constexpr uint32_t kNumUserData = 16;
    static constexpr uint32_t kNumBufferSlots = 40;
    // Members of the SPIR-V block, in order: the viewport pair, the user-data vectors, the offset vectors.
    static constexpr uint32_t kUserDataMember = 4;
    static constexpr uint32_t kBufferOffsetMember = 8;

    float xoffset = 0.0f;
    float yoffset = 0.0f;
    float xscale = 0.0f;
    float yscale = 0.0f;
    std::array<uint32_t, kNumUserData> ud_regs{};
    std::array<uint8_t, kNumBufferSlots> buf_offsets{};
    uint32_t motion_param = 0;
    uint32_t scene_size = 0;

    void AddOffset(uint32_t slot, uint32_t offset) {
        ASSERT(slot < kNumBufferSlots && offset <= 255);
        buf_offsets[slot] = static_cast<uint8_t>(offset);
    }
};
static_assert(sizeof(PushData) == 128 && offsetof(PushData, ud_regs) == 16 && offsetof(PushData, buf_offsets) == 80 &&
              offsetof(PushData, motion_param) == 120 && offsetof(PushData, scene_size) == 124);

namespace Backend {

// Carried from stage to stage of one pipeline in the order of its descriptor-set layout.
struct Bindings {
    uint32_t binding = 0;         // next binding number in descriptor set 0
    uint32_t buffer_slot = 0;     // next byte of the push data's buffer-offset area
    uint32_t user_data_slot = 0;  // first packed user-data dword of the current stage

    bool operator==(const Bindings&) const = default;
};

}  // namespace Backend
}  // namespace Shader
