// Stand-in optical-flow and interpolation effects for the frame-generation context, run through the real bridge:
// the optical flow clears its vector field; the interpolation writes the mean of the current and the previous
// frame (see fake_interpolate.comp), with its constants staged and its pipeline made through the interface. Each
// call is logged; results can be forced per entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "upscalers/fsr316_effects.h"

namespace FakeEffects {

struct Call {
    std::string what;  // "prepare", "dispatch"
    uint64_t frame_id;
    bool reset;
};

struct Knobs {
    int32_t create = 0;    // optical-flow create result
    int32_t prepare = 0;   // interpolation prepare result
    int32_t dispatch = 0;  // interpolation dispatch result
    std::vector<Call> calls;
    uint32_t live = 0;     // effect contexts not destroyed
    uint32_t history_heap = FFX_HEAP_TYPE_DEFAULT;  // heap of the interpolation's history texture
};

Knobs& Get();
const Fsr316Effects::Table& Table();

// Installs the stand-ins for the life of the object, with fresh knobs.
struct Installed {
    Installed();
    ~Installed();
};

}  // namespace FakeEffects
