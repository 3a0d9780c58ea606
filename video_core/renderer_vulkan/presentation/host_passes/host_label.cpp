#include "video_core/renderer_vulkan/presentation/host_passes/host_label.h"

#include "video_core/renderer_vulkan/device/vk_settings.h"

namespace Vulkan::HostPasses {

HostLabel::HostLabel(vk::CommandBuffer cmdbuf_, const char* name) : cmdbuf{cmdbuf_} {
    // Without debug utils on the instance the entry points are null: a label is not worth a crash.
    if (!EmulatorSettingsImpl::IsVkHostMarkersEnabled() ||
        !VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT ||
        !VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndDebugUtilsLabelEXT)
        return;
    cmdbuf.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{name, std::array{0.0f, 0.0f, 0.0f, 0.0f}});
    open = true;
}

HostLabel::~HostLabel() {
    if (open)
        cmdbuf.endDebugUtilsLabelEXT();
}

}  // namespace Vulkan::HostPasses
