// The frame generator: slots, engine choice, the two engines with their fallbacks, and retirement of FSR 3.1
// frames. The GPU passes (capture, picture before the UI, UI composition) are in vk_frame_generator_passes.cpp.
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gpu/shim/zeltor_settings.h"
#include "upscalers/fsr316_frame_generation.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

namespace {

// Neither `Camera` nor `Slot` carries a far plane, so both engines are given this fixed one. It is
// also the upper bound for the near plane in `GenerateFsr3`.
constexpr float kFar = 10000.0f;
// Published through the settings' frame_gen_fallback for the menu.
constexpr const char* kDlssNote = "DLSS Frame Generation needs a GeForce RTX 40 or newer";

ZeltorSettings::Values& Settings() {
    return ZeltorSettings::Get();
}

// A missing bridge counts as zero generated frames, so callers can use the result without testing
// for null first.
int MaxCount(const Dlss* dlss) {
    return dlss ? dlss->FrameGenMaxCount() : 0;
}

// Covers one mip and one layer of a colour image and never moves it between queue families. The
// slots' depth images go through here as well: they are R32_SFLOAT storage images, so their aspect
// is colour and not depth.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{src_stage,
                                   src_access,
                                   dst_stage,
                                   dst_access,
                                   from,
                                   to,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
}

void Record(vk::CommandBuffer cmd, std::span<const vk::ImageMemoryBarrier2> barriers) {
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
}

// Describes an image to the FSR context, with the layout fixed to GENERAL. The image must already
// be in that layout when the recorded commands run, which the barriers in `Generate` and the
// capture calls take care of.
FfxVkFsr3_3_1_6FrameGenerationImage FgImage(vk::Image image, vk::Format format, uint32_t width, uint32_t height,
                                            vk::ImageUsageFlags usage) {
    return {static_cast<VkImage>(image), static_cast<VkFormat>(format), width, height, VK_IMAGE_LAYOUT_GENERAL,
            static_cast<VkImageUsageFlags>(usage)};
}

}  // namespace

// Leaves `instance`, `scheduler` and `dlss` null. The destructor recognises such an object by its
// null `instance` and skips all teardown.
FrameGenerator::FrameGenerator() = default;

FrameGenerator::FrameGenerator(const Instance& instance_, Scheduler& scheduler_)
    : FrameGenerator(instance_, scheduler_, Dlss::Get()) {}

FrameGenerator::FrameGenerator(const Instance& instance_, Scheduler& scheduler_, Dlss* dlss_)
    : instance(&instance_), scheduler(&scheduler_), dlss(dlss_) {
    // Each image owner is bound to the device and allocator here but gets no image of its own yet.
    // `BeginCapture` calls `EnsureInputs` with the real size before it uses depth and motion.
    for (Slot& slot : slots) {
        slot.depth = VideoCore::UniqueImage(instance->GetDevice(), instance->GetAllocator());
        slot.motion = VideoCore::UniqueImage(instance->GetDevice(), instance->GetAllocator());
        slot.hudless = VideoCore::UniqueImage(instance->GetDevice(), instance->GetAllocator());
    }
    auto& v = Settings();
    const int m = MaxCount(dlss);
    // The multiplier counts the game frame as well as the generated ones: a bridge that can make 3
    // frames publishes 4, and no bridge publishes 1.
    v.frame_gen_max_multiplier.exchange(m + 1);
    // A stored choice of DLSS that this system cannot honour is turned into FSR 3.1 before the
    // first frame. Other modes are left alone, so a user who never picked DLSS sees no fallback
    // note.
    if (m < 1 && v.frame_gen.load() == 2) {
        // The plug-in and its runtimes are shared objects on this system.
        const char* reason = !dlss                ? "zeltor_dlss.so and nvngx_dlss.so are not installed"
                             : dlss->Available() ? "GeForce RTX 40 or newer, nvngx_dlssg.so and a current driver "
                                                   "are needed"
                                                 : "DLSS is unavailable on this system";
        std::printf("Frame generation: DLSS Frame Generation unavailable (%s); using FSR 3.1\n", reason);
        v.frame_gen_fallback.exchange(kDlssNote);
        v.frame_gen.exchange(1);
    }
    if (const int mode = v.frame_gen.load(); mode != 0)
        std::printf("Frame generation: %s, %ux\n", mode == 2 ? "DLSS" : "FSR 3.1", GeneratedCount() + 1);
    std::fflush(stdout);
}

FrameGenerator::~FrameGenerator() {
    if (!instance)
        return;
    // Must be set before `DestroyFsr3`, which otherwise hands the context to the scheduler as a
    // deferred operation that could outlive this object's device work.
    destroying = true;
    DestroyFsr3();
    if (dlss)
        dlss->ReleaseFrameGen();
    pending.clear();
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        DestroySlot(*it);
    const vk::Device device = instance->GetDevice();
    // A pass that was never created holds null handles, which Vulkan's destroy calls accept and
    // ignore.
    for (Pass* pass : {&ui_pass, &inputs_pass}) {
        device.destroyPipeline(pass->pipeline);
        device.destroyPipelineLayout(pass->layout);
        device.destroyDescriptorSetLayout(pass->set_layout);
        *pass = {};
    }
}

bool FrameGenerator::Wanted() const {
    return Settings().frame_gen.load() != 0;
}

// Reads the settings afresh on each call, so a change in the menu takes effect without rebuilding
// anything. FSR 3.1 makes one frame whatever the multiplier says.
uint32_t FrameGenerator::GeneratedCount() const {
    const auto& v = Settings();
    const int mode = v.frame_gen.load();
    if (mode != 2)
        return mode != 0 ? 1 : 0;
    const int k = v.frame_gen_multiplier.load();
    // A multiplier below 2 would mean no generated frame at all, which contradicts DLSS being
    // switched on, so it is treated as 2x. This path does not ask the bridge for its limit.
    if (k < 2)
        return 1;
    // The lowest of the requested count, the bridge's limit and the size of the output array wins.
    // A multiplier of 4 gives 3 frames when the bridge allows 3, but 1 when it allows 1. The outer
    // `max` keeps a negative limit from wrapping to a huge unsigned value.
    return static_cast<uint32_t>(std::max(0, std::min(k - 1, std::min(MaxCount(dlss), 3))));
}

// Picks a slot, records the copy of the scene depth into it and hands out its motion view. The
// caller records its own motion pass after this, and `EndCapture` then makes both images readable,
// so the three steps belong in that order.
vk::ImageView FrameGenerator::BeginCapture(vk::CommandBuffer cmd, vk::ImageView depth, uint32_t width,
                                           uint32_t height) {
    const std::scoped_lock lock{mutex};
    if (Settings().frame_gen.load() == 0 || !depth || !width || !height)
        return {};
    CreatePipeline();
    int32_t chosen = -1;
    // A free slot is preferred. The selected one is skipped whatever its state, because the
    // presenter has chosen it and `Generate` has yet to read it.
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()) && chosen < 0; ++i)
        if (i != selected_slot && slots[i].state == 0)
            chosen = i;
    // With no free slot the oldest capture is given up. If slot 1 is selected and slots 0 and 2
    // hold sequences 5 and 6, slot 0 is overwritten. At most one of the three slots is excluded,
    // so a candidate is always found.
    if (chosen < 0) {
        for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i)
            if (i != selected_slot && (chosen < 0 || slots[i].sequence < slots[chosen].sequence))
                chosen = i;
    }
    capture_slot = chosen;
    Slot& slot = slots[chosen];
    EnsureInputs(slot, width, height);
    // State 1 hides the slot from `TagDisplay` and `Select` until `EndCapture` has run, so a
    // half-written capture cannot be shown.
    slot.state = 1;
    // Sequences start at 1 and rise by one per capture. `Generate` relies on this to tell
    // consecutive frames from a gap.
    slot.sequence = ++capture_counter;
    slot.display = 0;
    slot.hudless_ready = false;

    // The old contents may be discarded because both images are rewritten in full for the new
    // frame. The source side waits for shader reads by earlier generation work, which may still be
    // using the slot's previous capture.
    const std::array barriers{
        Barrier(slot.depth, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite),
        Barrier(slot.motion, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite)};
    Record(cmd, barriers);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, inputs_pass.pipeline);
    const vk::DescriptorImageInfo source{{}, depth, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo target{{}, slot.depth_view, vk::ImageLayout::eGeneral};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &source},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &target}};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, inputs_pass.layout, 0, writes);
    const std::array<float, 2> size{static_cast<float>(width), static_cast<float>(height)};
    cmd.pushConstants(inputs_pass.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(size), size.data());
    // Rounds up to whole 8 by 8 groups so the right and bottom edges are covered: 1920 by 1080
    // needs 240 by 135 groups, and a height of 1081 needs 136.
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    return slot.motion_view;
}

void FrameGenerator::EndCapture(vk::CommandBuffer cmd, float jitter_x, float jitter_y, bool camera_valid,
                                const Camera& camera) {
    const std::scoped_lock lock{mutex};
    if (capture_slot < 0)
        return;
    Slot& slot = slots[capture_slot];
    // The layout stays GENERAL. These barriers are here for the memory dependency, making the
    // compute writes to depth and motion visible to whichever stage the chosen engine reads them
    // in.
    const std::array barriers{
        Barrier(slot.depth, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead),
        Barrier(slot.motion, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead)};
    Record(cmd, barriers);
    slot.state = 2;
    slot.camera_valid = camera_valid;
    slot.jitter = {jitter_x, jitter_y};
    // A missing, infinite or NaN near plane becomes 0.1, so a bad camera value never reaches an
    // engine. The field of view below gets the same treatment: it must lie between 0.01 and 3.1
    // radians, just under a half turn, or 1.0 is used.
    slot.near = std::isfinite(camera.near) && camera.near > 0.0f ? camera.near : 0.1f;
    slot.vertical_fov = std::isfinite(camera.vertical_fov) && camera.vertical_fov > 0.01f &&
                                camera.vertical_fov < 3.1f
                            ? camera.vertical_fov
                            : 1.0f;
}

// Moves the newest finished capture from state 2 to state 3 under the given address. Calling it
// with no finished capture changes nothing.
void FrameGenerator::TagDisplay(uint64_t address) {
    const std::scoped_lock lock{mutex};
    int32_t taken = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i)
        if (slots[i].state == 2 && (taken < 0 || slots[i].sequence > slots[taken].sequence))
            taken = i;
    if (taken < 0)
        return;
    // The buffer has been drawn again, so an older capture tagged with the same address no longer
    // describes its contents and its slot is freed. A selected slot is spared because `Generate`
    // still has to consume it.
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i)
        if (i != taken && i != selected_slot && slots[i].state == 3 && slots[i].display == address)
            slots[i].state = 0;
    slots[taken].state = 3;
    slots[taken].display = address;
}

void FrameGenerator::Select(uint64_t address) {
    const std::scoped_lock lock{mutex};
    // Clearing first means an address without a tagged capture leaves nothing selected, and the
    // following `Generate` returns 0 instead of using the previous buffer's capture.
    selected_slot = -1;
    // Two slots can carry the same address when `TagDisplay` spared the selected one, so the
    // highest sequence decides.
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i)
        if (slots[i].state == 3 && slots[i].display == address &&
            (selected_slot < 0 || slots[i].sequence > slots[selected_slot].sequence))
            selected_slot = i;
    // Printed once per process, since this condition can repeat on every frame.
    static bool reported = false;
    if (selected_slot < 0 || reported)
        return;
    const uint64_t sequence = slots[selected_slot].sequence;
    // True when, for example, sequence 7 is selected while another slot already holds sequence 8,
    // in whatever stage of capture.
    if (std::any_of(slots.begin(), slots.end(),
                    [sequence](const Slot& s) { return s.state != 0 && s.sequence > sequence; })) {
        reported = true;
        std::printf("Frame generation: the presenter shows a frame after the next one was captured (matched by "
                    "display buffer)\n");
        std::fflush(stdout);
    }
}

void FrameGenerator::RetireFsr3() {
    if (!fsr3_context || pending.empty())
        return;
    // Retiring a frame retires every older one too: one call for the newest frame the GPU has finished.
    Semaphore* semaphore = scheduler->GetMasterSemaphore();
    // The cached tick is refreshed just when it does not yet cover the newest pending frame, which
    // avoids a query when everything is already known to be done.
    if (semaphore->KnownGpuTick() < pending.back().tick)
        semaphore->Refresh();
    const uint64_t gpu_tick = semaphore->KnownGpuTick();
    size_t finished = 0;
    // Entries are in recording order, so counting stops at the first unfinished one. With pending
    // ticks 10, 11 and 12 and the GPU at 11, two entries are finished: the second one's frame is
    // retired and the entry for tick 12 stays.
    while (finished < pending.size() && pending[finished].tick <= gpu_tick)
        ++finished;
    if (finished == 0)
        return;
    ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(fsr3_context, pending[finished - 1].frame);
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(finished));
}

// Consumes the selection, readies the images, runs the engine for the current mode and returns how
// many outputs hold a frame. Every path that returns 0 leaves `reset` true, so the next generated
// frame starts without history from before the gap.
uint32_t FrameGenerator::Generate(vk::CommandBuffer cmd, vk::Image frame, vk::ImageView frame_view,
                                  vk::ImageUsageFlags frame_usage, vk::Image hudless, vk::ImageView hudless_view,
                                  uint32_t width, uint32_t height, std::span<const Output> outputs) {
    const std::scoped_lock lock{mutex};
    const auto now = std::chrono::steady_clock::now();
    // Time since the previous call, measured even when this call ends early, so it follows the
    // pace of presentation.
    float frame_time = std::chrono::duration<float, std::milli>(now - last_generate_time).count();
    last_generate_time = now;
    RetireFsr3();

    const int mode = Settings().frame_gen.load();
    const int32_t taken = selected_slot;
    // A selection serves one call. Without a new `Select` the next call finds nothing and returns
    // 0.
    selected_slot = -1;
    if (mode != last_mode) {
        last_mode = mode;
        reset = true;
    }
    if (mode == 0 || taken < 0 || !width || !height || outputs.empty()) {
        reset = true;
        return 0;
    }
    const Slot& slot = slots[taken];
    // Older tagged captures belong to frames the presenter has already passed, so their slots go
    // back to the capture side.
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i)
        if (i != taken && slots[i].state == 3 && slots[i].sequence < slot.sequence)
            slots[i].state = 0;
    slots[taken].state = 0;  // its images and values stay valid for the rest of this call
    // The engines' history is valid for directly consecutive captures. After sequence 7, sequence
    // 8 continues it, while 9 means a skipped frame and forces a reset.
    if (slot.sequence != last_generated + 1 || !slot.camera_valid)
        reset = true;
    last_generated = slot.sequence;

    // Both the image and its view are needed. When this flips, the FSR path changes between
    // interpolating the picture with and without UI, and history from one does not fit the other.
    const bool h = hudless && hudless_view;
    if (h != last_hudless) {
        last_hudless = h;
        reset = true;
        std::printf("Frame generation: %s\n",
                    h ? "UI kept out of the generated frames" : "frames without a picture before the UI");
        std::fflush(stdout);
    }
    constexpr auto kWrites = vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eColorAttachmentWrite |
                             vk::AccessFlagBits2::eTransferWrite;
    // The inputs' barriers and the outputs' layout changes go in one command: the driver allocates per command.
    std::array<vk::ImageMemoryBarrier2, 2 + kMaxOutputs> barriers{};
    uint32_t count = 0;
    barriers[count++] =
        Barrier(frame, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eAllCommands,
                kWrites, vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead);
    if (h)
        barriers[count++] = Barrier(hudless, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                    vk::PipelineStageFlagBits2::eAllCommands, kWrites,
                                    vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead);
    uint32_t n = 0;
    // Stops at the first output without an image, so usable outputs must be packed at the front.
    // The count is capped at `kMaxOutputs`, which with the frame and the picture before the UI
    // exactly fills the barrier array.
    while (n < std::min<size_t>(outputs.size(), kMaxOutputs) && outputs[n].image)
        barriers[count++] = Barrier(outputs[n++].image, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                    vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                                    vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
    Record(cmd, std::span(barriers.data(), count));
    if (n == 0) {
        reset = true;
        return 0;
    }
    // The first call measures from the clock's epoch, and a pause or a loading screen gives a long
    // gap too. A value such as 450 ms is replaced by 16.6, roughly one frame at 60 Hz. The negated
    // test also catches NaN.
    if (!(frame_time > 0.0f && frame_time < 200.0f))
        frame_time = 16.6f;

    uint32_t result = 0;
    if (mode == 2) {
        result = GenerateDlss(cmd, slot, frame, frame_view, h ? hudless : vk::Image{},
                              h ? hudless_view : vk::ImageView{}, width, height, outputs,
                              std::min(n, GeneratedCount()));
    } else if (h) {
        // FSR interpolates the picture before the UI, so moving scenery does not smear the
        // interface. `ComposeUi` then works on that result and must be recorded after it.
        if (!GenerateFsr3(cmd, slot, hudless, frame_usage, width, height, outputs[0], frame_time)) {
            reset = true;
            return 0;
        }
        ComposeUi(cmd, frame_view, hudless_view, outputs[0], width, height);
        result = 1;
    } else {
        result = GenerateFsr3(cmd, slot, frame, frame_usage, width, height, outputs[0], frame_time) ? 1 : 0;
    }
    if (result == 0) {
        reset = true;
        return 0;
    }
    // Cleared after success alone, so a reset requested during a failed call is still pending for
    // the next one.
    reset = false;
    // Makes the generated pictures readable by transfer commands, covering just the outputs that
    // were filled.
    std::array<vk::ImageMemoryBarrier2, kMaxOutputs> output_barriers{};
    for (uint32_t i = 0; i < result; ++i)
        output_barriers[i] = Barrier(outputs[i].image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderWrite,
                                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eTransferRead);
    Record(cmd, std::span(output_barriers.data(), result));
    return result;
}

uint32_t FrameGenerator::GenerateDlss(vk::CommandBuffer cmd, const Slot& slot, vk::Image frame,
                                      vk::ImageView frame_view, vk::Image hudless, vk::ImageView hudless_view,
                                      uint32_t width, uint32_t height, std::span<const Output> outputs,
                                      uint32_t count) {
    // The limit is checked as well as `count`, because `GeneratedCount` returns 1 for a multiplier
    // below 2 without asking the bridge.
    if (!dlss || count == 0 || dlss->FrameGenMaxCount() <= 0) {
        Fail(2, "DLSS Frame Generation is unavailable");
        return 0;
    }
    const Dlss::FrameGenDesc desc{width, height, vk::Format::eR8G8B8A8Unorm, slot.width, slot.height};
    // The description holds both the output size and the capture size, so a change in either can
    // call for a new feature. The old one is released after the wait for submitted work, and a new
    // one has no history, hence the reset.
    if (!dlss->HasFrameGen(desc)) {
        scheduler->WaitSubmitted();
        dlss->ReleaseFrameGen();
        if (!dlss->CreateFrameGen(cmd, desc)) {
            Fail(2, "DLSS Frame Generation feature creation failed");
            return 0;
        }
        reset = true;
        std::printf("Frame generation: DLSS %ux%u (depth and motion %ux%u), %ux\n", width, height, slot.width,
                    slot.height, count + 1);
        std::fflush(stdout);
    }
    constexpr auto kRgba = vk::Format::eR8G8B8A8Unorm;
    for (uint32_t i = 0; i < count; ++i) {
        Dlss::FrameGenFrame f;
        // In order: the game frame with its UI, depth, motion, the output, the picture before the UI.
        f.hudless = {frame, frame_view, kRgba, 1, width, height};
        f.depth = {slot.depth, slot.depth_view, vk::Format::eR32Sfloat, 1, slot.width, slot.height};
        f.motion = {slot.motion, slot.motion_view, vk::Format::eR16G16Sfloat, 1, slot.width, slot.height};
        f.output = {outputs[i].image, outputs[i].view, kRgba, 1, width, height};
        if (hudless)
            f.ui = {hudless, hudless_view, kRgba, 1, width, height};
        f.jitter_x = slot.jitter[0];
        f.jitter_y = slot.jitter[1];
        f.camera_near = slot.near;
        f.camera_far = kFar;
        f.vertical_fov = slot.vertical_fov;
        f.extra_flag = false;
        f.reset = reset;
        f.frame_count = count;
        // Counted from 1, since position 0 would be the game frame itself: with a count of 2 the
        // loop passes 1 and then 2.
        f.frame_index = i + 1;
        // A failure partway returns 0 even if earlier outputs were recorded, so the caller sees
        // either the whole set or nothing. `Fail` has switched the setting to FSR 3.1, which a
        // later call picks up as a mode change.
        if (!dlss->EvaluateFrameGen(cmd, f)) {
            Fail(2, "DLSS Frame Generation evaluation failed");
            return 0;
        }
    }
    return count;
}

bool FrameGenerator::GenerateFsr3(vk::CommandBuffer cmd, const Slot& slot, vk::Image colour,
                                  vk::ImageUsageFlags usage, uint32_t width, uint32_t height, const Output& output,
                                  float frame_time) {
    // The context is built for one output size and one capture size, so a change in any of the
    // four dimensions means replacing it.
    if (fsr3_context && (fsr3_width != width || fsr3_height != height || fsr3_input_width != slot.width ||
                         fsr3_input_height != slot.height))
        DestroyFsr3();
    if (!fsr3_context) {
        const FfxVkFsr3_3_1_6FrameGenerationContextDescription desc{
            static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice()),
            static_cast<VkDevice>(instance->GetDevice()),
            slot.width,
            slot.height,
            width,
            height,
            VK_FORMAT_R8G8B8A8_UNORM};
        if (ffxVkFsr3_3_1_6FrameGenerationContextCreate(&desc, &fsr3_context) != 0) {
            fsr3_context = nullptr;
            Fail(0, "FSR 3.1 frame generation context creation failed");
            return false;
        }
        fsr3_width = width;
        fsr3_height = height;
        fsr3_input_width = slot.width;
        fsr3_input_height = slot.height;
        reset = true;
        uint64_t memory[2]{};
        if (ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(fsr3_context, memory) != 0)
            memory[0] = 0;
        std::printf("Frame generation: FSR 3.1 %ux%u (depth and motion %ux%u), %.1f MB\n", width, height,
                    slot.width, slot.height, static_cast<double>(memory[0]) / 1000000.0);
        std::fflush(stdout);
    }
    // Repeats the check from `EndCapture` and adds the upper bound, so the near plane handed over
    // lies below `kFar`.
    const float near = std::isfinite(slot.near) && slot.near > 0.0f && slot.near < kFar ? slot.near : 0.1f;
    const float fov =
        std::isfinite(slot.vertical_fov) && slot.vertical_fov > 0.0f && slot.vertical_fov < 3.1f ? slot.vertical_fov
                                                                                                 : 1.0f;
    // Identifies this frame in prepare, dispatch and retirement. It keeps rising when the context
    // is replaced, so `fsr3_frame` is the newest id in use.
    const uint64_t id = ++fsr3_frame;
    const uint32_t reset_value = reset ? 1 : 0;
    constexpr auto kInputUsage = vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eSampled;
    const VkCommandBuffer raw = static_cast<VkCommandBuffer>(cmd);

    FfxVkFsr3_3_1_6FrameGenerationPrepareDescription prepare{};
    prepare.cmd = raw;
    prepare.colour = FgImage(colour, vk::Format::eR8G8B8A8Unorm, width, height, usage);
    prepare.depth = FgImage(slot.depth, vk::Format::eR32Sfloat, slot.width, slot.height, kInputUsage);
    prepare.motion = FgImage(slot.motion, vk::Format::eR16G16Sfloat, slot.width, slot.height, kInputUsage);
    prepare.render_width = slot.width;
    prepare.render_height = slot.height;
    prepare.jitter_x = slot.jitter[0];
    prepare.jitter_y = slot.jitter[1];
    prepare.motion_scale_x = prepare.motion_scale_y = 1.0f;
    prepare.frame_time = frame_time;
    prepare.min_luminance = 0.0f;
    prepare.max_luminance = 1.0f;
    prepare.transfer_function = 0;
    prepare.near = near;
    prepare.far = kFar;
    prepare.meters = 1.0f;
    prepare.vertical_fov = fov;
    // The capture stores no camera orientation, so a fixed set of axes is passed: up is Y, right
    // is X and forward is Z.
    prepare.up[1] = 1.0f;
    prepare.right[0] = 1.0f;
    prepare.forward[2] = 1.0f;
    prepare.frame_id = id;
    prepare.reset = reset_value;
    if (const int code = ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(fsr3_context, &prepare); code != 0) {
        // Commands may have been recorded before the error, so the frame is queued for retirement
        // under the current tick like a successful one.
        pending.push_back({id, scheduler->CurrentTick()});
        Fsr3Failed("prepare", code);
        return false;
    }
    FfxVkFsr3_3_1_6FrameGenerationDispatchDescription dispatch{};
    dispatch.cmd = raw;
    dispatch.colour = prepare.colour;
    dispatch.output = FgImage(output.image, vk::Format::eR8G8B8A8Unorm, width, height,
                              vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                                  vk::ImageUsageFlagBits::eStorage);
    dispatch.display_width = width;
    dispatch.display_height = height;
    dispatch.frame_time = frame_time;
    dispatch.near = near;
    dispatch.far = kFar;
    dispatch.meters = 1.0f;
    dispatch.vertical_fov = fov;
    dispatch.min_luminance = 0.0f;
    dispatch.max_luminance = 1.0f;
    dispatch.transfer_function = 0;
    dispatch.frame_id = id;
    dispatch.reset = reset_value;
    const int code = ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(fsr3_context, &dispatch);
    // Queued before the result is looked at, so a failed dispatch is retired too. Ids and ticks
    // are appended in recording order, which `RetireFsr3` depends on.
    pending.push_back({id, scheduler->CurrentTick()});
    if (code == 0) {
        // The failure count covers consecutive failures: 29 in a row followed by one success start
        // again from zero.
        fsr3_failures = 0;
        return true;
    }
    Fsr3Failed("dispatch", code);
    return false;
}

// `mode` names the engine that failed: 2 steps down to FSR 3.1, and any other value turns frame
// generation off. The setting is changed for good, so the failed engine is not tried again until
// it is chosen anew.
void FrameGenerator::Fail(int mode, const char* reason) {
    auto& v = Settings();
    std::printf("Frame generation: %s; %s\n", reason, mode == 2 ? "using FSR 3.1" : "off");
    std::fflush(stdout);
    v.frame_gen_fallback.exchange(reason);
    v.frame_gen.exchange(mode == 2 ? 1 : 0);
    reset = true;
}

void FrameGenerator::Fsr3Failed(const char* step, int code) {
    std::printf("Frame generation: FSR 3.1 %s failed (code %d), frame skipped\n", step, code);
    // A single failure costs one generated frame and leaves the engine on. The thirtieth in a row
    // turns frame generation off, and the count is cleared so that switching it on again allows
    // another thirty.
    if (++fsr3_failures >= 30) {
        // The first letter tells the two step names apart. Picking between two literals needs no
        // string to be built, and the text outlives this call.
        const char* reason = step[0] == 'p' ? "FSR 3.1 frame generation (prepare) failed"
                                            : "FSR 3.1 frame generation (dispatch) failed";
        std::printf("Frame generation: %s; %s\n", reason, "off");
        auto& v = Settings();
        v.frame_gen_fallback.exchange(reason);
        v.frame_gen.exchange(0);
        fsr3_failures = 0;
    }
    std::fflush(stdout);
    reset = true;
}

void FrameGenerator::DestroyFsr3() {
    if (!fsr3_context)
        return;
    scheduler->WaitSubmitted();
    // Retires every frame and destroys the context; on a size change only once the command buffer being
    // recorded, which may hold this context's last frame, has finished on the GPU.
    struct Retired {
        FfxVkFsr3_3_1_6FrameGenerationContext* context;
        uint64_t frame;
        ~Retired() {
            ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, frame);
            ffxVkFsr3_3_1_6FrameGenerationContextDestroy(context);
        }
    };
    // The work is in the destructor of `Retired`, so whoever owns the pointer last decides when it
    // runs. Normally the empty deferred lambda owns it and the context goes when the scheduler
    // drops that lambda. During destruction it stays here and runs as this function returns.
    auto retired = std::make_unique<Retired>(fsr3_context, fsr3_frame);
    if (!destroying)
        scheduler->DeferOperation([retired = std::move(retired)] {});
    // The member is cleared at once, so `GenerateFsr3` can create the next context while the old
    // one still waits for its deferred end. The pending entries go too, because `Retired` retires
    // up to the newest frame.
    fsr3_context = nullptr;
    pending.clear();
}

}  // namespace Vulkan
