// Texture-cache slots of a test's own: the scene targets find the images a test placed, by slot and uid.
#pragma once

#include <cstdint>
#include <map>

#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"

namespace UpscalerTest {

// Null for an empty slot, or for a uid that is not the slot's image's (the slot was reused); uid 0 matches any.
inline Vulkan::SceneTargets::Lookup SlotLookup(const std::map<uint32_t, VideoCore::Image*>& slots) {
    return [&slots](Common::SlotId slot, uint64_t uid) -> VideoCore::Image* {
        const auto it = slots.find(slot.index);
        if (it == slots.end() || (uid != 0 && it->second->uid != uid))
            return nullptr;
        return it->second;
    };
}

}  // namespace UpscalerTest
