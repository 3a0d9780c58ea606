// The built-in effect table: this program carries no optical-flow or frame-interpolation effect, so every call
// answers "incomplete interface" and a frame-generation context is never made.
#include "upscalers/fsr316_effects.h"

#include <atomic>

extern "C" {

int32_t ffxVk316OpticalflowContextCreate(Fsr316Effects::Storage*, const Fsr316Effects::OpticalFlowCreate*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316OpticalflowGetSharedResourceDescriptions(Fsr316Effects::Storage*, FfxResourceDescription*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316OpticalflowContextDispatch(Fsr316Effects::Storage*, const Fsr316Effects::OpticalFlowDispatch*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316OpticalflowContextDestroy(Fsr316Effects::Storage*) {
    return FFX_OK;
}
int32_t ffxVk316FrameInterpolationContextCreate(Fsr316Effects::Storage*, const Fsr316Effects::InterpolationCreate*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316FrameInterpolationGetSharedResourceDescriptions(Fsr316Effects::Storage*, FfxResourceDescription*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316FrameInterpolationPrepare(Fsr316Effects::Storage*, const Fsr316Effects::InterpolationPrepare*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316FrameInterpolationDispatch(Fsr316Effects::Storage*, const Fsr316Effects::InterpolationDispatch*) {
    return FFX_ERROR_INCOMPLETE_INTERFACE;
}
int32_t ffxVk316FrameInterpolationContextDestroy(Fsr316Effects::Storage*) {
    return FFX_OK;
}

}  // extern "C"

namespace Fsr316Effects {

namespace {

const Table kBuiltIn{
    [](Storage& c, const OpticalFlowCreate& d) { return ffxVk316OpticalflowContextCreate(&c, &d); },
    [](Storage& c, FfxResourceDescription out[2]) {
        return ffxVk316OpticalflowGetSharedResourceDescriptions(&c, out);
    },
    [](Storage& c, const OpticalFlowDispatch& d) { return ffxVk316OpticalflowContextDispatch(&c, &d); },
    [](Storage& c) { return ffxVk316OpticalflowContextDestroy(&c); },
    [](Storage& c, const InterpolationCreate& d) { return ffxVk316FrameInterpolationContextCreate(&c, &d); },
    [](Storage& c, FfxResourceDescription out[3]) {
        return ffxVk316FrameInterpolationGetSharedResourceDescriptions(&c, out);
    },
    [](Storage& c, const InterpolationPrepare& d) { return ffxVk316FrameInterpolationPrepare(&c, &d); },
    [](Storage& c, const InterpolationDispatch& d) { return ffxVk316FrameInterpolationDispatch(&c, &d); },
    [](Storage& c) { return ffxVk316FrameInterpolationContextDestroy(&c); },
};

std::atomic<const Table*> installed{nullptr};

}  // namespace

void Install(const Table* table) {
    installed.store(table);
}

const Table& Current() {
    const Table* table = installed.load();
    return table ? *table : kBuiltIn;
}

}  // namespace Fsr316Effects
