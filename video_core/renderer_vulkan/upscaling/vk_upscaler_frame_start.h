// The frame boundary of temporal upscaling, in the one order the motion vectors depend on: the camera closes its
// frame, the upscaler settles the new one (a history restart also forgets every object's and the camera's last
// position), the camera takes the new frame's jitter, and object motion moves to its next ring slot. The rasterizer
// calls it at every draw into a registered display buffer.
#pragma once

#include "common/slot_vector.h"

namespace Vulkan {

class CameraMotion;
class ObjectMotion;
class TemporalUpscaler;

// Nothing while camera motion and its overlay are both off; `objects` may be null (object motion not made).
// True when the upscaler asked for a history restart.
bool StartUpscalerFrame(CameraMotion& camera, TemporalUpscaler& upscaler, ObjectMotion* objects,
                        Common::SlotId display);

}  // namespace Vulkan
