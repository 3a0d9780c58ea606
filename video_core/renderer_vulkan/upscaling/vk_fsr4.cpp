/*
 * Records FSR 4 upscales into the caller's command buffer, through either of two paths chosen per
 * frame by the upscaler setting. The v07 path loads its model files and builds a backend and a
 * model context on first use, and again when the preset or output size changes. The replay path
 * hands the frame to a separate upscaler object. Both remember the scheduler tick of the frames
 * they record, so a slot is reused only after the GPU has passed that tick. Failures leave a text
 * and a fatal flag that the owner can read; a fatal one stops the v07 path for good.
 */
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/shim/zeltor_settings.h"
#include "upscalers/fsr411_upscaler.h"
#include "upscalers/asset_file.h"
#include "upscalers/fsr4_v07_assets.h"
#include "upscalers/fsr4_v07_effect.h"
#include "upscalers/fsr4_vk_backend.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {
namespace {

// Same order as the images array in Record; used to name the image in a registration error.
constexpr const char* kNames[4] = {"color", "depth", "motion", "output"};
// No tool to fetch the assets is part of this program, so the text sends the user to the README instead of to
// one. It still begins with "missing", which makes the failure permanent.
constexpr const char* kAssetsNote = " (FSR 4 asset files are not included; see README)";
// With this value of the upscaler setting, Record hands the frame to Record411.
constexpr int32_t kReplaySetting = 3;

// Entry points of the 16 modules in module order.
const std::array<std::string, 16>& Entries() {
    // Built once and kept for the life of the program, so the c_str pointers put into the module
    // descriptions stay valid.
    static const std::array<std::string, 16> entries = [] {
        std::array<std::string, 16> e;
        e[0] = "main";
        for (uint32_t k = 1; k <= kFsr4ModelPasses; ++k)
            e[k] = "fsr4_model_v07_i8_pass" + std::to_string(k);
        e[13] = e[14] = e[15] = "main";
        return e;
    }();
    return entries;
}

// Treats a variable that is set but empty like one that is not set, so the callers' default
// directory applies.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

// A fixed ring of (frame id, tick) pairs, oldest first: the queues never allocate per frame.
template <size_t N>
class TickRing {
public:
    struct Entry {
        uint64_t id;
        uint64_t tick;
    };
    bool Empty() const { return count == 0; }
    size_t Size() const { return count; }
    // Needs a ring that is not empty, as does PopFront: neither checks, and popping at zero would
    // wrap the unsigned count.
    const Entry& Front() const { return entries[head]; }
    void PopFront() {
        head = (head + 1) % N;
        --count;
    }
    // False when full; the caller waits for the oldest first.
    bool PushBack(Entry e) {
        if (count == N)
            return false;
        // The free place after the newest entry, wrapped round: with N = 8, head = 6 and count =
        // 3, the entries are at 6, 7 and 0, and the new one goes to 1.
        entries[(head + count) % N] = e;
        ++count;
        return true;
    }
    void Clear() { head = count = 0; }

private:
    std::array<Entry, N> entries{};
    size_t head = 0;
    size_t count = 0;
};

}  // namespace

// Gathers the device features both paths depend on into plain booleans, so the two checks below
// need no Instance.
Fsr4DeviceFacts ReadFsr4DeviceFacts(const Instance& instance) {
    const auto& f12 = instance.GetVk12Features();
    const auto& f13 = instance.GetVk13Features();
    const auto& f = instance.GetFeatures();
    return {
        .shader_float16 = f12.shaderFloat16 != 0,
        .shader_int8 = f12.shaderInt8 != 0,
        .shader_int16 = f.shaderInt16 != 0,
        .integer_dot_product = f13.shaderIntegerDotProduct != 0,
        .compute_derivatives_extension = instance.IsComputeShaderDerivativesSupported(),
        .derivative_group_linear = instance.GetComputeShaderDerivativesFeatures().computeDerivativeGroupLinear != 0,
        .storage_image_extended_formats = f.shaderStorageImageExtendedFormats != 0,
        .mixed_float_dot_product = instance.IsShaderMixedFloatDotProductSupported(),
    };
}

// The extension being present is not enough: the linear derivative group must be enabled as a
// feature too.
bool MeetsFsr4V07(const Fsr4DeviceFacts& f) {
    return f.shader_float16 && f.shader_int8 && f.shader_int16 && f.integer_dot_product &&
           f.compute_derivatives_extension && f.derivative_group_linear && f.storage_image_extended_formats;
}

// The replay needs everything the v07 model needs, plus the mixed float dot product.
bool MeetsFsr4Replay(const Fsr4DeviceFacts& f) {
    return MeetsFsr4V07(f) && f.mixed_float_dot_product;
}

// Holds the state of both paths. The v07 path uses the backend, the model and the retire ring; the
// replay path uses the replay object and its own ring. They share the device facts, the problem
// text and the fatal flag.
struct Fsr4Upscaler::Impl {
    const Instance& instance;
    Scheduler& scheduler;
    std::vector<uint8_t> scratch;
    Fsr4Interface iface{};
    // Kept apart from model_made because creation can stop between the two steps, and Destroy must
    // then undo the backend alone.
    bool backend_made = false;
    Fsr4V07Context* model = nullptr;
    bool model_made = false;
    // The clamped preset and output size the current model was built for. Record compares them
    // with each frame to decide on a rebuild.
    int32_t preset = -1;
    uint32_t width = 0, height = 0;
    std::string problem;
    bool fatal = false;
    uint64_t next_frame_id = 1;
    // At most three frames hold a back-end slot; room for more than that.
    TickRing<8> retire;
    Fsr4DeviceFacts facts;
    std::unique_ptr<Fsr411::Upscaler> replay;
    // Ticks of the replay upscales that may still read a constant or query slot, oldest first.
    TickRing<8> replay_in_flight;
    std::string replay_description;

    Impl(const Instance& instance_, Scheduler& scheduler_, const Fsr4DeviceFacts& facts_)
        : instance(instance_), scheduler(scheduler_), scratch(ffxFsr4VkGetScratchMemorySize()), facts(facts_) {}

    ~Impl() {
        Destroy(false);
        replay.reset();
    }

    // Prints only when the text changes, so a failure repeated each frame gives one line. A good
    // frame clears the text, after which the same failure is printed again. The fatal flag is
    // sticky: a later failure that is not fatal leaves it set.
    void Fail(const std::string& text, bool is_fatal) {
        if (text != problem)
            std::printf("Upscaler: FSR 4 unavailable: %s\n", text.c_str());
        problem = text;
        fatal = fatal || is_fatal;
    }

    uint64_t CurrentTick() const { return scheduler.CurrentTick(); }

    // Returns backend frames whose tick the GPU has reached. The ring is oldest first, so the
    // first unfinished tick ends the search.
    void Retire() {
        Semaphore* semaphore = scheduler.GetMasterSemaphore();
        while (!retire.Empty()) {
            const auto [id, tick] = retire.Front();
            // The known tick is a cached value. It is refreshed only when it is too old to answer
            // the question, and the loop gives up if the fresh value is still behind.
            if (semaphore->KnownGpuTick() < tick) {
                semaphore->Refresh();
                if (semaphore->KnownGpuTick() < tick)
                    return;
            }
            ffxFsr4VkRetireFrame(&iface, id);
            retire.PopFront();
        }
    }

    // Ties a begun frame to the tick now being recorded. Each frame begun successfully must come
    // through here, failed ones included, or its backend slot would not be given back.
    void Queue(uint64_t id) {
        if (!retire.PushBack({id, CurrentTick()})) {
            // Cannot happen with three slots; keep the oldest frame's slot returned rather than lose it.
            scheduler.Wait(retire.Front().tick);
            Retire();
            retire.PushBack({id, CurrentTick()});
        }
    }

    // Tears down the v07 path and may be called in a half-built state. Record passes true, since
    // the caller is still recording at that point; the destructor passes false and finishes the
    // scheduler's work instead.
    void Destroy(bool wait_submitted) {
        if (!backend_made && !model_made)
            return;
        if (wait_submitted)
            scheduler.WaitSubmitted();
        else
            scheduler.Finish();
        // The model was created on top of the backend, so it goes first.
        if (model_made)
            ffxFsr4V07DestroyContext(&model, nullptr);
        model = nullptr;
        model_made = false;
        if (backend_made)
            ffxFsr4VkDestroyContext(iface.context);
        backend_made = false;
        iface = Fsr4Interface{};
        // The remaining ids belong to the backend just destroyed and must not be retired on the
        // next one.
        retire.Clear();
        preset = -1;
    }

    // Loads the files, then creates the backend and the model on top of it. Its failures are all
    // fatal, so a missing file is not looked for again on each frame. After a false return the
    // backend may still exist, which is why Record calls Destroy once more.
    bool CreateBackend(int32_t requested, uint32_t w, uint32_t h) {
        const uint32_t p = requested >= 4 ? 4u : static_cast<uint32_t>(requested);
        Fsr4V07AssetSet set;
        if (!ffxFsr4V07BuildAssetSet(p, w, h, &set)) {
            Fail("output size is not supported by the v07 model", true);
            return false;
        }
        const char* dir_env = NonEmptyEnv("ZELTOR_FSR4_DIR");
        const std::string dir = std::string(dir_env ? dir_env : "fsr4_shaders") + "/";
        const char* opt_env = std::getenv("ZELTOR_FSR4_OPT");
        // On unless the variable starts with 0.
        const bool use_opt = !(opt_env && opt_env[0] == '0');
        uint32_t optimised = 0;
        // File order: modules 0 to 15, then the initializers and the pre-pass weights.
        constexpr uint32_t order[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kFsr4AssetPost, kFsr4AssetRcas,
                                        kFsr4AssetSpd, kFsr4AssetInitializers, kFsr4AssetPreWeights};
        std::array<std::vector<uint8_t>, 18> files;
        for (uint32_t i = 0; i < 18; ++i) {
            const std::string name = set.names[order[i]];
            // The choice is made file by file: whatever is not found under opt/ is taken from the
            // main directory, so a partly filled opt/ works.
            if (use_opt && ReadAssetFile(dir + "opt/" + name, files[i])) {
                ++optimised;
                continue;
            }
            if (!ReadAssetFile(dir + name, files[i])) {
                Fail("missing " + dir + name + kAssetsNote, true);
                return false;
            }
        }
        // Checked before anything is created, so a truncated or wrong file never reaches the
        // backend.
        if (files[16].size() != kFsr4InitializerBytes || files[17].size() != kFsr4PreWeightsBytes) {
            Fail("model weights have an unexpected size", true);
            return false;
        }
        if (optimised > 0)
            std::printf("Upscaler: FSR 4, %u passes from %sopt/\n", optimised, dir.c_str());
        Fsr4VkCreateDesc desc{};
        desc.device = instance.GetDevice();
        desc.physical_device = instance.GetPhysicalDevice();
        for (uint32_t k = 0; k < 16; ++k) {
            // SPIR-V is a stream of 32-bit words, so a length that is not a multiple of four
            // cannot be a module.
            if (files[k].size() % 4 != 0) {
                Fail("invalid SPIR-V asset", true);
                return false;
            }
            // These descriptions point into the local file buffers, which stay alive until this
            // method returns.
            desc.modules[k] = {files[k].data(), files[k].size(), Entries()[k].c_str()};
        }
        desc.initializers = {files[16].data(), files[16].size()};
        desc.pre_weights = {files[17].data(), files[17].size()};
        // Zeroed for each new backend, so nothing is left over from the one before.
        scratch.assign(ffxFsr4VkGetScratchMemorySize(), 0);
        desc.scratch = {scratch.data(), scratch.size()};
        if (const int32_t code = ffxFsr4VkCreateContext(&desc, &iface); code != VK_SUCCESS) {
            Fail("Vulkan backend creation failed (" + std::to_string(code) + ")", true);
            iface = Fsr4Interface{};
            return false;
        }
        backend_made = true;
        Fsr4UpscaleContextDesc context{};
        context.flags = 0x21;
        // Rounded up to a multiple of eight: 1366 becomes 1373 with its low three bits cleared,
        // 1368. The render limit equals the output limit, so any render size up to the output fits
        // without a rebuild.
        context.max_render_width = context.max_upscale_width = (w + 7) & ~7u;
        context.max_render_height = context.max_upscale_height = (h + 7) & ~7u;
        // The interface is set just around the create call and cleared straight after, on success
        // and failure alike.
        ffxFsr4V07SetBackendInterface(&iface);
        const int32_t code = ffxFsr4V07CreateContext(&model, &context, nullptr);
        ffxFsr4V07SetBackendInterface(nullptr);
        if (code != kFsr4EffectOk) {
            Fail("provider context creation failed (" + std::to_string(static_cast<uint32_t>(code)) + ")", true);
            return false;
        }
        model_made = true;
        preset = static_cast<int32_t>(p);
        width = w;
        height = h;
        std::printf("Upscaler: FSR 4 v07 INT8 %s model, %s tier, output %ux%u\n", ffxFsr4ModelPresetName(p),
                    set.tier, w, h);
        return true;
    }

    // Describes a single-level 2D image. The view travels in the handle as a 64-bit integer; the
    // image itself is registered separately in Record.
    static Fsr4Resource Describe(const Image& image, uint32_t format, uint32_t state) {
        Fsr4Resource r{};
        r.handle = reinterpret_cast<uint64_t>(image.view);
        r.type = kFsr4ResourceImage2D;
        r.format = format;
        r.width = image.width;
        r.height = image.height;
        r.depth = 1;
        r.mips = 1;
        r.state = state;
        return r;
    }

    // Records one upscale and returns false with a problem text when it cannot. The setting is
    // read first, so the replay path is tried even after a fatal v07 failure.
    bool Record(const Frame& frame) {
        if (ZeltorSettings::Get().upscaler.load() == kReplaySetting)
            return Record411(frame);
        if (fatal)
            return false;
        if (!MeetsFsr4V07(facts)) {
            Fail("the GPU lacks INT8 dot product / compute derivative support", true);
            return false;
        }
        // Clamped to 0 to 4, so that -1 and 0, or 4 and 9, compare equal below and do not cause a
        // rebuild.
        const int32_t p = frame.preset < 0 ? 0 : (frame.preset > 4 ? 4 : frame.preset);
        if (!model_made || p != preset || frame.output.width != width || frame.output.height != height) {
            Destroy(true);
            if (!CreateBackend(p, frame.output.width, frame.output.height)) {
                Destroy(true);
                return false;
            }
        }
        Retire();
        // Ids are never reused, even when the frame fails or the backend is rebuilt.
        const uint64_t id = next_frame_id++;
        int32_t code = ffxFsr4VkBeginFrame(&iface, id);
        // Each turn waits for the oldest queued frame, retires what has finished and tries again
        // with the same id.
        while (code == VK_NOT_READY) {
            // The oldest frame's tick must be submitted already: waiting for the tick being recorded would
            // submit the caller's command buffer under it.
            if (retire.Empty() || retire.Front().tick >= CurrentTick()) {
                // Any value other than success leads to the failure below. It is not fatal, so the
                // next frame may try again once a submission has gone through.
                code = 1;
                break;
            }
            scheduler.Wait(retire.Front().tick);
            Retire();
            code = ffxFsr4VkBeginFrame(&iface, id);
        }
        if (code != VK_SUCCESS) {
            Fail("no free provider frame (" + std::to_string(code) + ")", false);
            return false;
        }
        const Image* images[4] = {&frame.color, &frame.depth, &frame.motion, &frame.output};
        for (uint32_t i = 0; i < 4; ++i) {
            // The images must already be in the general layout and are declared to stay in it.
            // Only the last one, the output, is also written.
            const uint32_t access =
                i == 3 ? VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT : VK_ACCESS_SHADER_READ_BIT;
            const Fsr4ExternalImageState state{
                sizeof(Fsr4ExternalImageState), images[i]->image, images[i]->view,
                VK_IMAGE_LAYOUT_GENERAL,         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                access,                          VK_IMAGE_LAYOUT_GENERAL,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, access,
            };
            if (const int32_t r = ffxFsr4VkSetExternalImageState(&iface, &state); r != VK_SUCCESS) {
                Fail(std::string("external image registration failed (") + kNames[i] + ", " + std::to_string(r) +
                         ")",
                     false);
                // The frame was begun and holds a slot, so it is queued on this early exit as
                // well, and likewise when the dispatch fails.
                Queue(id);
                return false;
            }
        }
        Fsr4UpscaleDispatchDesc d{};
        d.command_buffer = frame.cmd;
        d.color = Describe(frame.color, kFsr4FormatRgba16F, kFsr4StateComputeRead);
        d.depth = Describe(frame.depth, kFsr4FormatR32F, kFsr4StateComputeRead);
        d.motion = Describe(frame.motion, kFsr4FormatRg16F, kFsr4StateComputeRead);
        d.output = Describe(frame.output, kFsr4FormatRgba16F, kFsr4StateUnorderedAccess);
        d.jitter[0] = frame.jitter[0];
        d.jitter[1] = frame.jitter[1];
        d.motion_scale[0] = d.motion_scale[1] = 1.0f;
        d.render_size[0] = frame.renderWidth;
        d.render_size[1] = frame.renderHeight;
        d.upscale_size[0] = frame.output.width;
        d.upscale_size[1] = frame.output.height;
        // Both the flag and a strength above zero are needed, so a sharpness of 0 skips sharpening
        // even with the flag set.
        d.sharpen = frame.sharpness > 0.0f && frame.sharpen;
        d.auto_exposure = frame.autoExposure;
        d.sharpness = frame.sharpness;
        d.frame_time = frame.frameTime;
        d.pre_exposure = 1.0f;
        d.reset = frame.reset;
        d.camera_near = frame.cameraNear;
        d.camera_far = frame.cameraFar;
        d.vertical_fov = frame.verticalFov;
        d.meters_factor = 1.0f;
        if (const int32_t r = ffxFsr4V07Dispatch(model, &d); r != kFsr4EffectOk) {
            Fail("dispatch failed (" + std::to_string(static_cast<uint32_t>(r)) + ")", false);
            Queue(id);
            return false;
        }
        Queue(id);
        problem.clear();
        return true;
    }

    // The replay path. It creates its upscaler on first use, keeps the frames in flight within its
    // slots, and copies the frame description across.
    bool Record411(const Frame& frame) {
        if (!MeetsFsr4Replay(facts)) {
            Fail("FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product", true);
            return false;
        }
        if (!replay) {
            const char* dir = NonEmptyEnv("ZELTOR_FSR411_DIR");
            replay = std::make_unique<Fsr411::Upscaler>(instance.GetPhysicalDevice(), instance.GetDevice(),
                                                         dir ? dir : "fsr4_411");
        }
        // At most eight upscales in flight: the replay has eight constant and query slots.
        while (replay_in_flight.Size() >= 8) {
            // Waiting for the tick being recorded would submit the caller's command buffer under it.
            if (replay_in_flight.Front().tick >= CurrentTick()) {
                Fail("FSR 4.1.1: eight upscales are already recorded for this submission", false);
                return false;
            }
            scheduler.Wait(replay_in_flight.Front().tick);
            replay_in_flight.PopFront();
        }
        Fsr411::Frame f{};
        f.cmd = frame.cmd;
        f.color = {frame.color.image, frame.color.view, frame.color.width, frame.color.height};
        f.depth = {frame.depth.image, frame.depth.view, frame.depth.width, frame.depth.height};
        f.motion = {frame.motion.image, frame.motion.view, frame.motion.width, frame.motion.height};
        f.output = {frame.output.image, frame.output.view, frame.output.width, frame.output.height};
        f.renderWidth = frame.renderWidth;
        f.renderHeight = frame.renderHeight;
        // The replay knows just two models: presets 0 to 3 use one and 4 upwards the other.
        f.useModel1 = frame.preset >= 4;
        f.jitter[0] = frame.jitter[0];
        f.jitter[1] = frame.jitter[1];
        f.motionScale[0] = f.motionScale[1] = 1.0f;
        f.preExposure = 1.0f;
        f.sharpness = frame.sharpness;
        f.sharpen = frame.sharpness > 0.0f && frame.sharpen;
        f.reset = frame.reset;
        f.autoExposure = frame.autoExposure;
        const bool recorded = replay->Record(f);
        // A frame that took a slot counts as in flight even when it failed later: its passes so far are in the
        // command buffer and read that slot's constants.
        if (replay->UsedSlot())
            replay_in_flight.PushBack({0, CurrentTick()});
        if (recorded) {
            const std::string description = replay->Describe();
            // Printed when the description changes, not on each frame.
            if (description != replay_description) {
                replay_description = description;
                std::printf("Upscaler: FSR 4.1.1 replay, %s\n", description.c_str());
            }
            problem.clear();
            return true;
        }
        const std::string& error = replay->Error();
        // An error text that begins with "missing" is fatal; rfind from position 0 tests just that
        // prefix. Other errors allow a new try on the next frame.
        Fail("FSR 4.1.1: " + error, error.rfind("missing", 0) == 0);
        return false;
    }
};

Fsr4Upscaler::Fsr4Upscaler(const Instance& instance, Scheduler& scheduler)
    : impl(std::make_unique<Impl>(instance, scheduler, ReadFsr4DeviceFacts(instance))) {}

// Takes the device facts from the caller instead of reading them from the instance, so the feature
// checks follow what is passed in.
Fsr4Upscaler::Fsr4Upscaler(const Instance& instance, Scheduler& scheduler, const Fsr4DeviceFacts& facts)
    : impl(std::make_unique<Impl>(instance, scheduler, facts)) {}

Fsr4Upscaler::~Fsr4Upscaler() = default;

bool Fsr4Upscaler::Record(const Frame& frame) {
    return impl->Record(frame);
}

// Null when there is no problem. The pointer refers to the stored text, so it must not be kept
// across a later Record call, which may change or clear it.
const char* Fsr4Upscaler::Problem() const {
    return impl->problem.empty() ? nullptr : impl->problem.c_str();
}

bool Fsr4Upscaler::Fatal() const {
    return impl->fatal;
}

}  // namespace Vulkan
