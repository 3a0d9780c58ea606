/*
 * Carries camera, upscaler and object motion over a frame boundary; false means either no history
 * restart, or both camera switches off and nothing touched.
 */
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_frame_start.h"

#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"

namespace Vulkan {

bool StartUpscalerFrame(CameraMotion& camera, TemporalUpscaler& upscaler, ObjectMotion* objects,
                        Common::SlotId display) {
    if (!camera.debug_overlay && !camera.enabled)
        return false;
    camera.OnDisplayPass(display);
    const bool reset = upscaler.OnFrameStart();
    if (reset) {
        // No draw may find a previous position across the restart, and no camera either.
        if (objects != nullptr) {
            // One advance would leave the frame just drawn as the previous one; the second pushes
            // it out too.
            objects->history.NextFrame();
            objects->history.NextFrame();
        }
        camera.current.valid = false;
        camera.previous.valid = false;
    }
    camera.previous_jitter = camera.jitter;
    // Overwrites the jitter saved above; zero when scene_done holds.
    camera.jitter = upscaler.scene_done ? std::array<float, 2>{} : upscaler.jitter;
    if (objects != nullptr)
        objects->OnFrameStart();
    return reset;
}

}  // namespace Vulkan
