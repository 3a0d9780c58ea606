// A debug-utils label around a host pass or a present, for GPU debuggers: open while the object lives, when
// ZELTOR_VK_MARKERS is on and the loader offers the label entry points; nothing otherwise.
#pragma once

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan::HostPasses {

class HostLabel {
public:
    HostLabel(vk::CommandBuffer cmdbuf, const char* name);
    ~HostLabel();
    HostLabel(const HostLabel&) = delete;
    HostLabel& operator=(const HostLabel&) = delete;

    bool IsOpen() const { return open; }

private:
    vk::CommandBuffer cmdbuf;
    bool open = false;
};

}  // namespace Vulkan::HostPasses
