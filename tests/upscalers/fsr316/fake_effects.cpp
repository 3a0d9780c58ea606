/*
 * Implements a small optical-flow and interpolation effect pair that drives a real backend
 * interface through register, schedule, execute and unregister. Each create allocates a state on
 * the heap and keeps its pointer in the caller's storage, where the matching dispatch and destroy
 * find it again. Forced results, the call log and the count of live effects sit in one
 * process-wide Knobs object that tests read and write directly. The functions reach the context
 * through kTable, which is installed for as long as an Installed object lives. An effect has to be
 * created before it is dispatched or destroyed.
 */
#include "tests/upscalers/fsr316/fake_effects.h"

#include <cstring>
#include <memory>

#include "tests/upscalers/fsr316/fake_interpolate_comp.h"

namespace FakeEffects {

namespace {

using Fsr316Effects::Storage;

// Holds its own copy of the interface, because the create description is just a reference for the
// length of that call.
struct FlowState {
    FfxInterface backend;
};

// Lives on the heap so that its address stays fixed: a compute job points straight at the pipeline
// member. The history texture and the pipeline belong to this state and are released in
// InterpolationDestroy.
struct InterpolationState {
    FfxInterface backend;
    uint32_t width, height;
    FfxResourceInternal previous;
    FfxPipelineState pipeline;
};

// Treats the start of the storage as one pointer and returns a reference to it, so create can set
// it and destroy can null it. T must be the type that the matching create stored.
template <typename T>
T*& StateOf(Storage& storage) {
    static_assert(sizeof(T*) <= sizeof(Storage));
    return *reinterpret_cast<T**>(storage.data());
}

// Imports an outside resource under effect id 0, the id used throughout this file. The index
// serves until fpUnregisterResources is called for that id.
FfxResourceInternal Register(FfxInterface& backend, const FfxResource& resource) {
    FfxResourceInternal index{};
    backend.fpRegisterResource(&backend, &resource, 0, &index);
    return index;
}

// The forced result is tested before anything is allocated, so a forced failure leaves the storage
// and the live count untouched.
int32_t FlowCreate(Storage& storage, const Fsr316Effects::OpticalFlowCreate& desc) {
    if (Get().create != FFX_OK)
        return Get().create;
    StateOf<FlowState>(storage) = new FlowState{desc.backend};
    ++Get().live;
    return FFX_OK;
}

// Both sizes are fixed and do not follow the display: an 8x8 vector field and a 3x1 scene-change
// texture. The tests rely on the 8x8 size when they probe memory requirements.
int32_t FlowShared(Storage&, FfxResourceDescription out[2]) {
    out[0] = {FFX_RESOURCE_TYPE_TEXTURE2D, 20, 8, 8, 1, 1, 0, FFX_RESOURCE_USAGE_UAV};
    out[1] = {FFX_RESOURCE_TYPE_TEXTURE2D, 8, 3, 1, 1, 1, 0, FFX_RESOURCE_USAGE_UAV};
    return FFX_OK;
}

// Clears the vector field: one clear job on a shared image, layouts restored afterwards.
int32_t FlowDispatch(Storage& storage, const Fsr316Effects::OpticalFlowDispatch& desc) {
    FfxInterface& backend = StateOf<FlowState>(storage)->backend;
    FfxGpuJobDescription job{};
    job.jobType = FFX_GPU_JOB_CLEAR_FLOAT;
    job.clearJobDescriptor.target = Register(backend, desc.vector_field);
    if (const int32_t code = backend.fpScheduleGpuJob(&backend, &job); code != FFX_OK)
        return code;
    // Scheduling just queues the job; this call records it into the command buffer.
    if (const int32_t code = backend.fpExecuteGpuJobs(&backend, desc.cmd, 0); code != FFX_OK)
        return code;
    return backend.fpUnregisterResources(&backend, desc.cmd, 0);
}

int32_t FlowDestroy(Storage& storage) {
    delete StateOf<FlowState>(storage);
    StateOf<FlowState>(storage) = nullptr;
    --Get().live;
    return FFX_OK;
}

// The unique_ptr frees the state on an early return. Storage takes ownership and the live count
// rises only after the last step that can fail.
int32_t InterpolationCreate(Storage& storage, const Fsr316Effects::InterpolationCreate& desc) {
    auto state = std::make_unique<InterpolationState>();
    state->backend = desc.backend;
    state->width = desc.display_width;
    state->height = desc.display_height;
    FfxInterface& backend = state->backend;
    FfxCreateResourceDescription previous{};
    // Taken from the knobs so that a test can place the history outside device-local memory.
    previous.heapType = Get().history_heap;
    previous.resourceDescription = {FFX_RESOURCE_TYPE_TEXTURE2D, 10, desc.display_width, desc.display_height, 1, 1,
                                    0, FFX_RESOURCE_USAGE_UAV};
    previous.initialState = FFX_RESOURCE_STATE_UNORDERED_ACCESS;
    previous.initData.type = FFX_RESOURCE_INIT_DATA_TYPE_UNINITIALIZED;
    if (const int32_t code = backend.fpCreateResource(&backend, &previous, 0, &state->previous); code != FFX_OK)
        return code;
    const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(HostShaders::FAKE_INTERPOLATE_COMP),
                             static_cast<uint32_t>(sizeof(HostShaders::FAKE_INTERPOLATE_COMP)), "CS"};
    const FfxPipelineDescription pipeline{L"FAKE-INTERPOLATE"};
    if (const int32_t code = backend.fpCreatePipeline(&backend, &blob, &pipeline, 0, &state->pipeline);
        code != FFX_OK)
        return code;
    // Queued now, recorded by the first prepare: the history starts cleared.
    FfxGpuJobDescription clear{};
    clear.jobType = FFX_GPU_JOB_CLEAR_FLOAT;
    clear.clearJobDescriptor.target = state->previous;
    if (const int32_t code = backend.fpScheduleGpuJob(&backend, &clear); code != FFX_OK)
        return code;
    StateOf<InterpolationState>(storage) = state.release();
    ++Get().live;
    return FFX_OK;
}

// Lists previous depth, dilated depth and dilated motion in that order. The context keeps them in
// another order, which SharedImagesAreMadeAndCounted checks.
int32_t InterpolationShared(Storage&, FfxResourceDescription out[3]) {
    out[0] = {FFX_RESOURCE_TYPE_TEXTURE2D, 8, 16, 16, 1, 1, 0, FFX_RESOURCE_USAGE_UAV};
    out[1] = {FFX_RESOURCE_TYPE_TEXTURE2D, 28, 16, 16, 1, 1, 0, FFX_RESOURCE_USAGE_UAV};
    out[2] = {FFX_RESOURCE_TYPE_TEXTURE2D, 18, 16, 16, 1, 1, 0, FFX_RESOURCE_USAGE_UAV};
    return FFX_OK;
}

// Records no GPU work: it logs the call and returns the forced result, so its log entry appears
// even when it fails.
int32_t InterpolationPrepare(Storage&, const Fsr316Effects::InterpolationPrepare& desc) {
    Get().calls.push_back({"prepare", desc.frame_id, false});
    return Get().prepare;
}

int32_t InterpolationDispatch(Storage& storage, const Fsr316Effects::InterpolationDispatch& desc) {
    // Logged ahead of the forced result, which in turn comes before any import or job, so a forced
    // failure leaves the backend as it was.
    Get().calls.push_back({"dispatch", desc.frame_id, desc.reset});
    if (Get().dispatch != FFX_OK)
        return Get().dispatch;
    InterpolationState& state = *StateOf<InterpolationState>(storage);
    FfxInterface& backend = state.backend;
    const uint32_t constants[4] = {desc.display_width, desc.display_height, desc.reset ? 1u : 0u, 0};
    FfxGpuJobDescription job{};
    job.jobType = FFX_GPU_JOB_COMPUTE;
    auto& compute = job.computeJobDescriptor;
    compute.pipeline = &state.pipeline;
    // Rounds up to whole groups of 8 pixels: a 64x32 display gives 8x4 groups, and a width of 65
    // would give 9.
    compute.dimensions[0] = (desc.display_width + 7) / 8;
    compute.dimensions[1] = (desc.display_height + 7) / 8;
    compute.dimensions[2] = 1;
    compute.srvTextures[0].resource = Register(backend, desc.current);
    // The history is a resource this effect created, so its index is used directly; the current
    // and output images are outside resources and need importing for each dispatch.
    compute.uavTextures[0].resource = state.previous;
    compute.uavTextures[1].resource = Register(backend, desc.output);
    // Must come before scheduling, since it fills the constant buffer slot that the job carries.
    if (const int32_t code = backend.fpStageConstantBufferData(&backend, constants, sizeof(constants), &compute.cbs[0]);
        code != FFX_OK)
        return code;
    if (const int32_t code = backend.fpScheduleGpuJob(&backend, &job); code != FFX_OK)
        return code;
    if (const int32_t code = backend.fpExecuteGpuJobs(&backend, desc.cmd, 0); code != FFX_OK)
        return code;
    return backend.fpUnregisterResources(&backend, desc.cmd, 0);
}

// The pipeline and texture are released through the state's own interface copy, so the state is
// deleted last.
int32_t InterpolationDestroy(Storage& storage) {
    InterpolationState* state = StateOf<InterpolationState>(storage);
    state->backend.fpDestroyPipeline(&state->backend, &state->pipeline);
    state->backend.fpDestroyResource(&state->backend, state->previous, 0);
    delete state;
    StateOf<InterpolationState>(storage) = nullptr;
    --Get().live;
    return FFX_OK;
}

// Positional initialisation: the order has to follow the fields of Fsr316Effects::Table.
constexpr Fsr316Effects::Table kTable{FlowCreate,          FlowShared,          FlowDispatch,
                                      FlowDestroy,         InterpolationCreate, InterpolationShared,
                                      InterpolationPrepare, InterpolationDispatch, InterpolationDestroy};

}  // namespace

Knobs& Get() {
    static Knobs knobs;
    return knobs;
}

const Fsr316Effects::Table& Table() {
    return kTable;
}

// Resets the knobs first, so forced results and logged calls from an earlier test do not carry
// over. Tests must set their knobs after constructing this.
Installed::Installed() {
    Get() = {};
    Fsr316Effects::Install(&kTable);
}

// Leaves the knobs alone; their values stay readable until the next Installed resets them.
Installed::~Installed() {
    Fsr316Effects::Install(nullptr);
}

}  // namespace FakeEffects
