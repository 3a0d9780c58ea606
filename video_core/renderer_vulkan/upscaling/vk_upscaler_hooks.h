// The temporal upscaler as the draw path sees it: whether it runs, whether the scene is rasterised at another size,
// and the redirects of attachments and sampled images after the upscale. The rasterizer holds a pointer to one
// (null while there is none) and calls these while recording.
#pragma once

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"

namespace Vulkan {

class UpscalerHooks {
public:
    using Target = DisplayRedirect::Target;

    virtual ~UpscalerHooks() = default;
    // The upscaler runs: the redirect hooks are called only while this holds.
    virtual bool Available() const = 0;
    // Scene passes render at the scene targets' size into proxies.
    virtual bool RasterScaling() const = 0;
    virtual bool RedirectColor(Common::SlotId id, const VideoCore::ImageViewInfo& info, Target& target) = 0;
    virtual bool RedirectDepth(Common::SlotId id, Target& target) = 0;
    virtual bool RedirectSampled(Common::SlotId id, const VideoCore::ImageViewInfo& info, vk::ImageView& view,
                                 vk::ImageLayout& layout) = 0;
    // Whether RedirectSampled would replace the image now, without its side effects.
    virtual bool RedirectsSampled(Common::SlotId /*id*/) { return false; }
    // Added to the texture LOD bias of the scene's samplers: negative while the scene renders smaller than the
    // output, so that textures keep the detail of the output size.
    virtual float SceneMipBias() const { return 0.0f; }
};

}  // namespace Vulkan
