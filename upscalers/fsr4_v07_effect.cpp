/*
 * Turns one frame description into a batch of compute jobs for the back end. A context copies the
 * installed interface, creates its resources at the maximum sizes and queues their first clears,
 * which wait for a later execution. A dispatch then registers four caller images, stages
 * constants, schedules its jobs in order, executes them and unregisters the images. The frame
 * state it leaves for the next dispatch (exposure value, exposure mode, which recurrent image is
 * current) advances after the whole sequence has succeeded, so a failed dispatch does not disturb
 * it. Queries need no context and compute jitter from their arguments alone.
 */
#include "upscalers/fsr4_v07_effect.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "upscalers/fsr4_v07_assets.h"

namespace {

// Holds the caller's pointer, not a copy. Context creation copies the table it points to, so the
// table must outlive the last creation, and installing another one leaves existing contexts as
// they are.
const Fsr4Interface* g_fsr4_backend_interface = nullptr;

constexpr uint32_t kEffectId = 22;
constexpr uint32_t kMainBlockBytes = 104;
constexpr uint32_t kSmallBlockBytes = 32;

// Returns the first record whose type matches, or null. The cast relies on the description structs
// starting with the same two members as the header, type and next.
template <typename T>
const T* FindDesc(const void* chain, uint64_t type) {
    for (auto* d = static_cast<const Fsr4DescHeader*>(chain); d; d = static_cast<const Fsr4DescHeader*>(d->next))
        if (d->type == type)
            return reinterpret_cast<const T*>(d);
    return nullptr;
}

// The byte count follows from the type of `value`, so callers widen a bool to uint32_t before
// passing it; otherwise a single byte would be written. Nothing checks that the offset fits the
// block.
template <typename T>
void Put(uint8_t* block, uint32_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof(value));
}

// Radical inverse of n in `base`: its digits mirrored behind the point.
float RadicalInverse(uint32_t n, uint32_t base) {
    // With n = 5 and base 3 the digits are 12, so the loop adds 2 * 1/3 and then 1 * 1/9, about
    // 0.778. With n = 0 it does not run and the result is 0.
    float result = 0.0f;
    float scale = 1.0f / static_cast<float>(base);
    for (; n > 0; n /= base, scale /= static_cast<float>(base))
        result += static_cast<float>(n % base) * scale;
    return result;
}

}  // namespace

// Lives on the heap at a fixed address from creation to destruction, because callbacks receive a
// pointer to the interface copy inside it.
struct Fsr4V07Context {
    Fsr4Interface iface;
    // Filled in by the back end at creation and passed back with resource calls and on
    // destruction.
    uint32_t effect_id;
    uint32_t max_render_width, max_render_height;
    uint32_t max_upscale_width, max_upscale_height;
    uint32_t flags;
    bool created;
    // Back-end indices, addressed by Fsr4V07Resource. They stay valid across frames because these
    // resources are created before caller images are registered, so dropping the caller images
    // never shifts them.
    uint32_t resources[kFsr4V07ResourceCount];
    // Either 0 or 1: which of the two recurrent images the next pre pass reads. The post pass
    // writes the other one.
    uint32_t recurrent;
    // The pre-exposure of the last successful dispatch, handed to the shaders beside the current
    // one.
    float previous_exposure;
    // Remembers that the exposure image may hold a computed value, which has to be cleared once
    // automatic exposure is switched off.
    bool previous_auto_exposure;
    // Set as the last step of CreateResources; dispatch and the debug query refuse a context
    // without it.
    bool ready;
};

namespace {

Fsr4Interface* Iface(Fsr4V07Context& c) {
    return &c.iface;
}

// A compute job with every resource entry unset; each job starts as a copy of it, cheaper than clearing and
// filling a record of this size for each of a frame's jobs.
const Fsr4Job& UnsetComputeJob() {
    static const Fsr4Job job = [] {
        // Zero is a valid resource index, so a zeroed job would bind resource 0 everywhere; -1
        // marks an entry as unset instead.
        Fsr4Job j{};
        j.type = kFsr4JobCompute;
        for (uint32_t i = 0; i < kFsr4JobEntries; ++i)
            j.compute.sampled_images[i] = j.compute.read_buffers[i] = j.compute.storage_images[i] =
                j.compute.write_buffers[i] = -1;
        return j;
    }();
    return job;
}

// The pipeline value is the module number plus one, which keeps module 0 distinct from the zero of
// a cleared job. `grid` holds the workgroup counts for x, y and z.
Fsr4Job ComputeJob(uint32_t module, const uint32_t grid[3]) {
    Fsr4Job job = UnsetComputeJob();
    job.compute.state.pipeline = module + 1;
    std::memcpy(job.compute.dispatch, grid, sizeof(job.compute.dispatch));
    return job;
}

// The counts cover binding slots from 0 up to the highest one used, gaps included. The post pass,
// for example, fills sampled slots 3, 6 and 9 and therefore passes 10; its other slots keep -1.
void Counts(Fsr4Job& job, uint32_t sampled, uint32_t storage, uint32_t reads, uint32_t writes, uint32_t blocks) {
    auto& s = job.compute.state;
    s.sampled_images = sampled;
    s.storage_images = storage;
    s.read_buffers = reads;
    s.write_buffers = writes;
    s.constant_blocks = blocks;
    if (writes > 0)
        s.write_buffer_bindings[0].resource_id = 11;
}

// Queues the clear without running it; it takes effect when the jobs are next executed.
// Unregistering keeps queued clears of internal resources, so the ones from creation outlive a
// dispatch that fails before execution. Colour channels other than the first are zero.
uint32_t ScheduleClear(Fsr4V07Context& c, uint32_t resource, float r) {
    Fsr4Job job{};
    job.type = kFsr4JobClear;
    job.clear.color[0] = r;
    job.clear.target = c.resources[resource];
    return c.iface.cbScheduleJob(Iface(c), &job);
}

// Returns at the first error and leaves what was already made. The caller then destroys the
// back-end context, which releases it.
uint32_t CreateResources(Fsr4V07Context& c) {
    uint64_t init_size = 0;
    const void* init = ffxFsr4VkGetModelInitializer(Iface(c), &init_size);
    // Sized for the largest output, so one buffer serves smaller upscale sizes too.
    const uint32_t scratch = ffxFsr4GetDot4ScratchSize(c.max_upscale_width, c.max_upscale_height);
    if (scratch == 0 || !init || init_size == 0 || init_size > UINT32_MAX)
        return kFsr4ErrorArgument;
    const uint32_t w = c.max_upscale_width, h = c.max_upscale_height;
    // The rows must keep the order of Fsr4V07Resource, because row i fills resources[i]. The last
    // image has one texel per 16 by 16 render pixels, rounded up: 1920 x 1080 gives 120 x 68.
    const Fsr4ResourceCreateDesc descs[kFsr4V07ResourceCount] = {
        {kFsr4ResourceBuffer, 0, 0, 0, nullptr, scratch},
        {kFsr4ResourceBuffer, 0, 0, 0, init, init_size},
        {kFsr4ResourceImage2D, kFsr4FormatRgba16F, w, h, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatRgba8Unorm, w, h, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatRgba8Unorm, w, h, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatRgba16F, w, h, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatRgba16F, w, h, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatR32F, 2, 1, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatR32Uint, 1, 1, nullptr, 0},
        {kFsr4ResourceImage2D, kFsr4FormatR32F, (c.max_render_width + 15) / 16, (c.max_render_height + 15) / 16,
         nullptr, 0},
    };
    // The scratch buffer's byte size travels in the initial-size field without data: no upload is made for it.
    for (uint32_t i = 0; i < kFsr4V07ResourceCount; ++i)
        if (const uint32_t code = c.iface.cbCreateRes(Iface(c), &descs[i], c.effect_id, &c.resources[i]);
            code != kFsr4Ok)
            return code;
    // The first frame samples the history and a recurrent image before any pass has written them,
    // so they need defined contents.
    for (uint32_t r : {kFsr4V07History, kFsr4V07Recurrent0, kFsr4V07Recurrent1, kFsr4V07Reprojected,
                       kFsr4V07SharpenInput, kFsr4V07ExposureCounter})
        if (const uint32_t code = ScheduleClear(c, r, 0.0f); code != kFsr4Ok)
            return code;
    // Exposure starts at one instead of zero because the pre, post and sharpening passes sample it
    // even when automatic exposure is off.
    if (const uint32_t code = ScheduleClear(c, kFsr4V07Exposure, 1.0f); code != kFsr4Ok)
        return code;
    c.recurrent = 0;
    c.previous_exposure = 1.0f;
    c.previous_auto_exposure = false;
    c.ready = true;
    return kFsr4Ok;
}

// Used on the error paths once registration has begun. It removes the caller images and the
// frame's queued compute jobs, ignores the result of doing so and passes the original error code
// through.
int32_t Unregister(Fsr4V07Context& c, VkCommandBuffer cmd, int32_t code) {
    c.iface.cbUnregisterRes(Iface(c), cmd);
    return code;
}

}  // namespace

uint16_t float_to_half(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000)  // NaN: keep a quiet NaN with the top mantissa bits
        return static_cast<uint16_t>(sign | 0x7E00 | ((magnitude >> 13) & 0x3FF));
    // 0x477FE000 is 65504, the largest finite half. Larger values, infinity included, become
    // infinity with their sign kept.
    if (magnitude > 0x477FE000)  // above 65504
        return static_cast<uint16_t>(sign | 0x7C00);
    // Subnormal halves count in steps of 2^-24, so multiplying by 2^24 gives the mantissa and the
    // cast drops the fraction. For 2^-15 the product is 512, the pattern 0x0200.
    if (magnitude < 0x38800000)  // below 2^-14: subnormal
        return static_cast<uint16_t>(
            sign | static_cast<uint16_t>(std::bit_cast<float>(magnitude) * 16777216.0f));
    // Subtracting 0x38000000 moves the exponent bias from 127 to 15, and the shift drops 13
    // mantissa bits. For 1.0 this is (0x3F800000 - 0x38000000) >> 13 = 0x3C00.
    return static_cast<uint16_t>(sign | ((magnitude - 0x38000000) >> 13));
}

void ffxFsr4V07SetBackendInterface(const Fsr4Interface* iface) {
    g_fsr4_backend_interface = iface;
}

// Writes `out` on success only. Each failure after the allocation undoes the earlier steps, so the
// caller has nothing to release.
int32_t ffxFsr4V07CreateContext(Fsr4V07Context** out, const void* chain, const void*) {
    if (!out || !chain)
        return kFsr4EffectBadParameters;
    if (!g_fsr4_backend_interface)
        return kFsr4EffectFailed;
    const auto* d = FindDesc<Fsr4UpscaleContextDesc>(chain, kFsr4DescUpscaleContext);
    // The upscale size has an upper limit as well as a lower one; the render size only has to be
    // non-zero.
    if (!d || d->max_render_width == 0 || d->max_render_height == 0 || d->max_upscale_width < 1 ||
        d->max_upscale_width > kFsr4MaxOutputWidth || d->max_upscale_height < 1 ||
        d->max_upscale_height > kFsr4MaxOutputHeight)
        return kFsr4EffectBadParameters;
    auto* c = new (std::nothrow) Fsr4V07Context{};
    if (!c)
        return kFsr4EffectFailed;
    // From here on the context uses its own copy of the table.
    c->iface = *g_fsr4_backend_interface;
    c->max_render_width = d->max_render_width;
    c->max_render_height = d->max_render_height;
    c->max_upscale_width = d->max_upscale_width;
    c->max_upscale_height = d->max_upscale_height;
    c->flags = d->flags;
    c->created = true;
    // At this point only the memory exists, so deleting it is enough.
    if (c->iface.cbCreateBackendCtx(Iface(*c), kEffectId, nullptr, &c->effect_id) != kFsr4Ok) {
        delete c;
        return kFsr4EffectFailed;
    }
    // Some resources may already exist, so the back-end context has to be destroyed before the
    // memory that holds its interface.
    if (CreateResources(*c) != kFsr4Ok) {
        c->iface.cbDestroyBackendCtx(Iface(*c), c->effect_id);
        delete c;
        return kFsr4EffectFailed;
    }
    *out = c;
    return kFsr4EffectOk;
}

// Clears the caller's pointer, so a second call with the same variable reports bad parameters
// instead of freeing twice.
int32_t ffxFsr4V07DestroyContext(Fsr4V07Context** context, const void*) {
    if (!context || !*context)
        return kFsr4EffectBadParameters;
    Fsr4V07Context* c = *context;
    if (c->created)
        c->iface.cbDestroyBackendCtx(Iface(*c), c->effect_id);
    delete c;
    *context = nullptr;
    return kFsr4EffectOk;
}

// Needs a frame opened with ffxFsr4VkBeginFrame, since staging constants fails otherwise, and
// needs the caller's image views announced through ffxFsr4VkSetExternalImageState, since
// registration looks them up there.
int32_t ffxFsr4V07Dispatch(Fsr4V07Context* context, const void* chain) {
    if (!context || !chain)
        return kFsr4EffectBadParameters;
    Fsr4V07Context& c = *context;
    if (!c.created || !c.ready)
        return kFsr4EffectFailed;
    const auto* d = FindDesc<Fsr4UpscaleDispatchDesc>(chain, kFsr4DescUpscaleDispatch);
    if (!d || !d->command_buffer)
        return kFsr4EffectBadParameters;
    const VkCommandBuffer cmd = d->command_buffer;
    // An upscale size of zero selects the context's maximum, per axis. A render size of zero is
    // refused below.
    const uint32_t uw = d->upscale_size[0] ? d->upscale_size[0] : c.max_upscale_width;
    const uint32_t uh = d->upscale_size[1] ? d->upscale_size[1] : c.max_upscale_height;
    const uint32_t rw = d->render_size[0], rh = d->render_size[1];
    if (rw == 0 || rh == 0 || rw > c.max_render_width || rh > c.max_render_height || uw > c.max_upscale_width ||
        uh > c.max_upscale_height)
        return kFsr4EffectBadParameters;
    // Built before registration, so a size it rejects needs no unregistering.
    Fsr4Dot4Schedule schedule;
    if (!ffxFsr4BuildDot4Schedule(uw, uh, &schedule))
        return kFsr4EffectBadParameters;

    Fsr4Interface* iface = Iface(c);
    uint32_t color = 0, depth = 0, motion = 0, output = 0;
    const Fsr4Resource* externals[4] = {&d->color, &d->depth, &d->motion, &d->output};
    uint32_t* indices[4] = {&color, &depth, &motion, &output};
    // The explicit test for a zero handle matters: the back end accepts one with an Ok code and
    // leaves the index at UINT32_MAX, which must not reach a job.
    for (uint32_t i = 0; i < 4; ++i)
        if (externals[i]->handle == 0 ||
            c.iface.cbRegisterRes(iface, externals[i], c.effect_id, indices[i]) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);

    // The comparison also sends NaN to 1.
    const float e = d->pre_exposure > 0.0f ? d->pre_exposure : 1.0f;
    const float fuw = static_cast<float>(uw), fuh = static_cast<float>(uh);
    const float frw = static_cast<float>(rw), frh = static_cast<float>(rh);
    // The offsets are the layout the shaders read. Bytes 56 to 63 and 100 to 103 are not written
    // and stay zero.
    uint8_t main[kMainBlockBytes] = {};
    Put(main, 0, 1.0f / fuw);
    Put(main, 4, 1.0f / fuh);
    // Upscale over render, with the inverse ratio at offsets 16 and 20. Going from 1920 to 3840
    // wide gives 2.0 here and 0.5 there.
    Put(main, 8, fuw / frw);
    Put(main, 12, fuh / frh);
    Put(main, 16, frw / fuw);
    Put(main, 20, frh / fuh);
    Put(main, 24, d->jitter[0]);
    Put(main, 28, d->jitter[1]);
    // Dividing by the render size turns a scale given in render pixels into a fraction of the
    // image: a scale of 1920 at width 1920 becomes 1.0.
    Put(main, 32, d->motion_scale[0] / frw);
    Put(main, 36, d->motion_scale[1] / frh);
    Put(main, 40, static_cast<float>(c.max_upscale_width));
    Put(main, 44, static_cast<float>(c.max_upscale_height));
    Put(main, 48, static_cast<float>(c.max_render_width));
    Put(main, 52, static_cast<float>(c.max_render_height));
    Put(main, 64, schedule.aligned_width);
    Put(main, 68, schedule.aligned_height);
    Put(main, 72, uint32_t{d->reset ? 1u : 0u});
    Put(main, 76, rw);
    Put(main, 80, rh);
    Put(main, 84, e);
    Put(main, 88, c.previous_exposure);
    Put(main, 92, uint32_t{d->sharpen ? 1u : 0u});
    Put(main, 96, d->sharpness);
    uint64_t weights_size = 0;
    const void* weights = ffxFsr4VkGetPrePassWeights(iface, &weights_size);
    // The main block is staged once and bound by both the pre and the post pass; the weights go to
    // the pre pass alone.
    Fsr4ConstantBlock main_block{}, weights_block{};
    if (!weights || weights_size != kFsr4PreWeightsBytes ||
        c.iface.cbStageCbuf(iface, main, kMainBlockBytes, &main_block) != kFsr4Ok ||
        c.iface.cbStageCbuf(iface, weights, kFsr4PreWeightsBytes, &weights_block) != kFsr4Ok)
        return Unregister(c, cmd, kFsr4EffectFailed);

    const uint32_t* res = c.resources;
    // This job comes first because the later passes sample the exposure image it writes.
    if (d->auto_exposure) {
        Fsr4SpdSchedule spd;
        if (!ffxFsr4BuildSpdSchedule(rw, rh, &spd))
            return Unregister(c, cmd, kFsr4EffectFailed);
        uint8_t block[kSmallBlockBytes] = {};
        Put(block, 0, spd.mips);
        Put(block, 4, spd.workgroups);
        Put(block, 16, 1.0f / frw);
        Put(block, 20, 1.0f / frh);
        Put(block, 24, e);
        Fsr4ConstantBlock exposure_block{};
        if (c.iface.cbStageCbuf(iface, block, kSmallBlockBytes, &exposure_block) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
        const uint32_t grid[3] = {spd.x, spd.y, 1};
        Fsr4Job job = ComputeJob(kFsr4ModuleSpd, grid);
        Counts(job, 1, 3, 0, 0, 1);
        job.compute.sampled_images[0] = static_cast<int32_t>(color);
        job.compute.storage_images[0] = static_cast<int32_t>(res[kFsr4V07ExposureCounter]);
        job.compute.storage_images[1] = static_cast<int32_t>(res[kFsr4V07ExposureMip]);
        job.compute.storage_images[2] = static_cast<int32_t>(res[kFsr4V07Exposure]);
        job.compute.constant_blocks[0] = exposure_block;
        if (c.iface.cbScheduleJob(iface, &job) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
    } else if (c.previous_auto_exposure) {
        // The image still holds the last computed exposure. Clearing it once on the switch is
        // enough, and if this dispatch fails the flag stays set, so the next one clears again.
        if (ScheduleClear(c, kFsr4V07Exposure, 1.0f) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
    }

    // The two recurrent images swap roles after each successful dispatch, so a frame reads what
    // the previous one wrote and never writes the image it reads.
    const int32_t r_now = static_cast<int32_t>(res[c.recurrent == 0 ? kFsr4V07Recurrent0 : kFsr4V07Recurrent1]);
    const int32_t r_next = static_cast<int32_t>(res[c.recurrent == 0 ? kFsr4V07Recurrent1 : kFsr4V07Recurrent0]);
    const auto at = [](uint32_t index) { return static_cast<int32_t>(index); };
    {
        Fsr4Job job = ComputeJob(kFsr4ModulePre, schedule.groups[0]);
        // Sampled slot 5 and storage slots 0 to 2 lie inside these counts but stay unset.
        Counts(job, 7, 4, 0, 1, 2);
        auto& j = job.compute;
        j.sampled_images[0] = at(res[kFsr4V07History]);
        j.sampled_images[1] = at(motion);
        j.sampled_images[2] = at(depth);
        j.sampled_images[3] = at(color);
        j.sampled_images[4] = r_now;
        j.sampled_images[6] = at(res[kFsr4V07Exposure]);
        j.storage_images[3] = at(res[kFsr4V07Reprojected]);
        j.write_buffers[0] = at(res[kFsr4V07Scratch]);
        j.constant_blocks[0] = main_block;
        j.constant_blocks[1] = weights_block;
        if (c.iface.cbScheduleJob(iface, &job) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
    }
    // Module k uses group counts k. Group entry 0 belongs to the pre pass, 13 to the post pass and
    // 14 to sharpening.
    for (uint32_t k = 1; k <= kFsr4ModelPasses; ++k) {
        Fsr4Job job = ComputeJob(k, schedule.groups[k]);
        Counts(job, 0, 0, 2, 2, 0);
        auto& j = job.compute;
        // The scratch buffer is input and output at once: a pass picks up what the one before left
        // there, so the passes must run in this order.
        j.read_buffers[0] = j.write_buffers[0] = j.write_buffers[1] = at(res[kFsr4V07Scratch]);
        j.read_buffers[1] = at(res[kFsr4V07Initializer]);
        if (c.iface.cbScheduleJob(iface, &job) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
    }
    {
        Fsr4Job job = ComputeJob(kFsr4ModulePost, schedule.groups[13]);
        Counts(job, 10, 7, 0, 1, 1);
        auto& j = job.compute;
        j.sampled_images[3] = at(color);
        j.sampled_images[6] = at(res[kFsr4V07Exposure]);
        j.sampled_images[9] = at(res[kFsr4V07Reprojected]);
        j.storage_images[1] = at(res[kFsr4V07History]);
        // With sharpening, the result goes to an internal image that the last job reads; without
        // it, straight to the caller's output.
        j.storage_images[2] = d->sharpen ? at(res[kFsr4V07SharpenInput]) : at(output);
        j.storage_images[6] = r_next;
        j.write_buffers[0] = at(res[kFsr4V07Scratch]);
        j.constant_blocks[0] = main_block;
        if (c.iface.cbScheduleJob(iface, &job) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
    }
    if (d->sharpen) {
        const float t = d->sharpness < 0.0f ? 0.0f : (d->sharpness > 1.0f ? 1.0f : d->sharpness);
        // Maps sharpness 0 to 2^-2 = 0.25, 0.5 to 0.5 and 1 to 1.0.
        const float s = std::exp2(-(2.0f - 2.0f * t));
        const uint32_t half = float_to_half(s);
        uint8_t block[kSmallBlockBytes] = {};
        Put(block, 0, s);
        // The same half value fills both 16-bit halves: 0.5 is 0x3800 and gives 0x38003800.
        Put(block, 4, half | (half << 16));
        Put(block, 16, e);
        Fsr4ConstantBlock sharpen_block{};
        if (c.iface.cbStageCbuf(iface, block, kSmallBlockBytes, &sharpen_block) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
        Fsr4Job job = ComputeJob(kFsr4ModuleRcas, schedule.groups[14]);
        Counts(job, 19, 12, 0, 0, 1);
        job.compute.sampled_images[6] = at(res[kFsr4V07Exposure]);
        job.compute.sampled_images[18] = at(res[kFsr4V07SharpenInput]);
        job.compute.storage_images[11] = at(output);
        job.compute.constant_blocks[0] = sharpen_block;
        if (c.iface.cbScheduleJob(iface, &job) != kFsr4Ok)
            return Unregister(c, cmd, kFsr4EffectFailed);
    }
    if (c.iface.cbExecuteJobs(iface, cmd) != kFsr4Ok)
        return Unregister(c, cmd, kFsr4EffectFailed);
    // Runs after execution because it records the barriers that hand the caller's images back in
    // their final layouts.
    if (c.iface.cbUnregisterRes(iface, cmd) != kFsr4Ok)
        return kFsr4EffectFailed;
    // Reached only when everything above succeeded.
    c.previous_exposure = e;
    c.previous_auto_exposure = d->auto_exposure;
    c.recurrent = 1 - c.recurrent;
    return kFsr4EffectOk;
}

// Answers the jitter records in the chain and passes over other types. An error stops the walk,
// but records before it already hold their answers.
int32_t ffxFsr4V07Query(const void*, const void* chain) {
    if (!chain)
        return kFsr4EffectBadParameters;
    for (auto* d = static_cast<const Fsr4DescHeader*>(chain); d; d = static_cast<const Fsr4DescHeader*>(d->next)) {
        if (d->type == kFsr4DescJitterOffset) {
            const auto* q = reinterpret_cast<const Fsr4JitterOffsetQuery*>(d);
            // A phase count of zero or below has no sequence to index.
            if (!q->x || !q->y || q->phase_count <= 0)
                return kFsr4EffectBadParameters;
            // Wraps the index into the sequence. Index 9 of 8 phases gives 1, so n is 2 and the
            // offset is 0.25 - 0.5 = -0.25 in x and 2/3 - 0.5, about 0.167, in y.
            const int32_t i = q->index % q->phase_count;
            // In C++ the remainder of a negative index is negative or zero; -8 of 8 phases gives 0
            // and continues as phase 0.
            if (i < 0) {
                *q->x = *q->y = -0.5f;
                continue;
            }
            // Starts at 1 because the radical inverse of 0 is 0 in both bases, which would put the
            // first sample in the pixel's corner.
            const uint32_t n = static_cast<uint32_t>(i) + 1;
            *q->x = RadicalInverse(n, 2) - 0.5f;
            *q->y = RadicalInverse(n, 3) - 0.5f;
        } else if (d->type == kFsr4DescJitterPhaseCount) {
            const auto* q = reinterpret_cast<const Fsr4JitterPhaseCountQuery*>(d);
            if (!q->count)
                return kFsr4EffectBadParameters;
            // Avoids dividing by zero and answers with the count that a ratio of 1 gives.
            if (q->width_b == 0) {
                *q->count = 8;
                continue;
            }
            const float ratio = static_cast<float>(q->width_a) / static_cast<float>(q->width_b);
            // The count grows with the area ratio: 3840 over 1920 gives 8 * 2 * 2 = 32 phases. It
            // is limited to 1 through 256 while still a float, so a huge ratio cannot overflow the
            // integer conversion.
            const float count = std::ceil(8.0f * ratio * ratio);
            *q->count = count < 1.0f ? 1 : (count > 256.0f ? 256 : static_cast<int32_t>(count));
        }
    }
    return kFsr4EffectOk;
}

int32_t ffxFsr4V07Configure() {
    return kFsr4EffectOk;
}

// `which` 0 selects the history image and 1 the reprojected one.
bool ffxFsr4GetDebugResource(Fsr4V07Context* context, uint32_t which, Fsr4DebugResource* out) {
    if (!context || !out || !context->created || !context->ready || !context->iface.cbGetRes ||
        !context->iface.cbGetResDesc || which > 1)
        return false;
    const uint32_t index = context->resources[which == 0 ? kFsr4V07History : kFsr4V07Reprojected];
    out->handle = context->iface.cbGetRes(Iface(*context), index);
    out->description = context->iface.cbGetResDesc(Iface(*context), index);
    // The back end answers an unknown index with empty records, so a missing handle or size counts
    // as failure.
    return out->handle.handle != 0 && out->description.width != 0 && out->description.height != 0;
}
