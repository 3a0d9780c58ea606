// The image type field of a T#; one definition with the descriptor views.
#pragma once

#include "video_core/amdgpu/resource.h"
