/*
 * Turns camera matrices found in shader constant blocks into per-pixel motion vectors. Within a
 * frame, OnConstants or OnSkarvelConstants moves current to previous and fills current, while the
 * G-buffer hooks note the depth and velocity targets; OnDisplayPass closes the frame and resets
 * that state. RecordMotion and Overlay pack both cameras into push constants through MakeConstants
 * and dispatch a compute pass. Velocity must be offered after the frame's depth, or it is ignored.
 */
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video_core/host_shaders/camera_motion_comp.h"
#include "video_core/host_shaders/camera_motion_debug_comp.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"

namespace Vulkan {

namespace {

// Exact float equality on purpose of grouping draws; inverse_view is not compared, so a candidate
// keeps the one it was first seen with.
bool SameCamera(const CameraMotion::Camera& a, const CameraMotion::Camera& b) {
    return a.proj == b.proj && a.view == b.view;
}

void Flush() {
    std::fflush(stdout);
}

}  // namespace

CameraMotion::CameraMotion(const Instance& instance) {
    const char* debug = std::getenv("ZELTOR_DEBUG_MOTION");
    debug_overlay = debug && debug[0] == '1';
    const char* upscaler = std::getenv("ZELTOR_UPSCALER");
    enabled = !(upscaler && std::strcmp(upscaler, "none") == 0);
    // The binding order here (depth, output, third image) has to match the writes in RecordPass.
    if (enabled)
        motion_pass = PassPipeline(instance.GetDevice(),
                                   {vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
                                    vk::DescriptorType::eSampledImage},
                                   sizeof(Constants), HostShaders::CAMERA_MOTION_COMP);
    if (!debug_overlay)
        return;
    debug_pass = PassPipeline(instance.GetDevice(),
                              {vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
                               vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer},
                              sizeof(Constants), HostShaders::CAMERA_MOTION_DEBUG_COMP);
    // Four bytes per pixel, 33,177,600 bytes for each of the two buffers.
    for (auto& buffer : frame_history)
        buffer.emplace(instance, 0, kOverlayHistoryPixels * 4, VideoCore::MemoryType::DeviceLocal);
    std::printf("GPU: camera motion debug overlay on\n");
    Flush();
}

CameraMotion::~CameraMotion() = default;

void CameraMotion::OnConstants(const float* f) {
    // The comparisons are negated so that a NaN fails them too and the block is rejected. f[1] has
    // to be about 1/3000, the reciprocal of f[0].
    if (f[0] != 3000.0f || !(f[4] >= 64) || !(f[5] >= 64) || !(std::abs(f[1] * 3000.0f - 1.0f) <= 0.001f) ||
        seen_this_frame)
        return;
    // Reached at most once per frame, after the block is accepted. Shifting again within a frame
    // would make both cameras the same and erase the motion.
    previous = current;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // Row-major, three rows of four: the last elements read are f[19] for the view and
            // f[191] for the inverse.
            current.view[r][c] = f[8 + 4 * r + c];
            current.inverse_view[r][c] = f[180 + 4 * r + c];
        }
    current.proj = {f[52], f[57], f[62], f[63]};
    // A zero scale marks the camera invalid; VerticalFov divides by the y scale.
    current.valid = f[52] != 0 && f[57] != 0;
    const uint32_t w = uint32_t(f[4]), h = uint32_t(f[5]);
    if (w != render_width || h != render_height) {
        std::printf("Camera motion: scene render size %ux%u\n", w, h);
        Flush();
        render_width = w;
        render_height = h;
    }
    seen_this_frame = true;
}

void CameraMotion::OnSkarvelConstants(const float* f) {
    // Setting the variable to any value, even 0, prints the first three blocks. The count is
    // static, so it is shared by the whole process.
    static int dumps = std::getenv("ZELTOR_CAMERA_DEBUG") ? 3 : 0;
    static int reports = 0;
    if (dumps > 0) {
        --dumps;
        std::printf("Camera debug: 640-byte constants:");
        for (int i = 0; i < 160; ++i)
            std::printf("%s%g", i % 8 == 0 ? "\n  " : " ", f[i]);
        std::printf("\n");
        Flush();
    }
    // Recognises the block by its structure: f[15] and f[47] close two affine matrices, f[27] = -1
    // and f[31] = 0 make the projection's w equal to -z, and f[124], f[125] are reciprocals of the
    // size. At 1920x1080 that means f[124] = 1/1920, f[125] = 1/1080 and f[121] = -2/1080. NaN
    // fails here as well.
    if (!(std::abs(f[15] - 1) < 0.0001f) || !(std::abs(f[47] - 1) < 0.0001f) || !(std::abs(f[27] + 1) < 0.0001f) ||
        !(std::abs(f[31]) < 0.0001f) || !(f[114] >= 64) || !(f[115] >= 64) ||
        !(std::abs(f[124] * f[114] - 1) <= 0.001f) || !(std::abs(f[125] * f[115] - 1) <= 0.001f) ||
        !(std::abs(f[121] * f[115] + 2) <= 0.001f) || !(f[16] > 0) || !(f[21] > 0))
        return;
    // Column-major matrices with -z forward: negate the view's z row and the inverse's z column.
    Camera camera;
    camera.view = {{{f[0], f[4], f[8], f[12]}, {f[1], f[5], f[9], f[13]}, {-f[2], -f[6], -f[10], -f[14]}}};
    camera.inverse_view = {{{f[32], f[36], -f[40], f[44]}, {f[33], f[37], -f[41], f[45]}, {f[34], f[38], -f[42], f[46]}}};
    // With z forward positive, depth is (-f[26] * z + f[30]) / z, which gives A = -f[26] and B =
    // f[30].
    camera.proj = {f[16], f[21], -f[26], f[30]};
    camera.valid = true;
    const uint32_t w = uint32_t(f[114]), h = uint32_t(f[115]);
    if (seen_this_frame) {
        if (w != render_width || h != render_height)
            return;  // another render size later in the frame
    } else {
        // Only the first accepted block of a frame shifts the cameras and empties the candidates.
        // Later blocks may replace current, but previous has to stay the camera the last frame
        // ended with.
        previous = current;
        candidate_count = 0;
        if (w != render_width || h != render_height) {
            std::printf("Camera motion: Skarvel camera, render size %ux%u, projection %.4f %.4f, depth "
                        "%.4f %+.4f / z\n",
                        w, h, f[16], f[21], camera.proj[2], camera.proj[3]);
            Flush();
            render_width = w;
            render_height = h;
        }
    }
    uint32_t index = 0;
    while (index < candidate_count && !SameCamera(candidates[index].camera, camera))
        ++index;
    if (index == candidate_count) {
        if (candidate_count == candidates.size()) {
            seen_this_frame = true;  // a fifth camera in a frame is dropped
            return;
        }
        candidates[candidate_count++] = {camera, 0};
    }
    ++candidates[index].hits;
    // The comparison is strict, so on a tie the camera seen first stays: hits of 3 and 3 keep the
    // first, 3 and 4 move to the second.
    uint32_t best = 0;
    for (uint32_t i = 1; i < candidate_count; ++i)
        if (candidates[i].hits > candidates[best].hits)
            best = i;
    const Candidate& winner = candidates[best];
    if (winner.camera.proj != current.proj && reports < 4) {
        ++reports;
        std::printf("Camera motion: world camera projection %.4f %.4f, near %.4f (%u of the frame's G-buffer draws "
                    "so far)\n",
                    winner.camera.proj[0], winner.camera.proj[1], -winner.camera.proj[3], winner.hits);
        Flush();
    }
    // Chosen anew after each counted block, so current is usable in mid-frame but may still change
    // until the frame ends.
    current = winner.camera;
    seen_this_frame = true;
}

void CameraMotion::OnGBufferPass(Common::SlotId depth) {
    // The first depth target of the frame wins; later G-buffer passes leave it alone.
    if (!gbuffer_depth)
        gbuffer_depth = depth;
}

void CameraMotion::OnGBufferVelocity(Common::SlotId slot, const TargetShape& target, const TargetShape& depth) {
    if (!WantsVelocity(slot))
        return;
    // A target that does not match leaves the slot empty, so a later draw of the same frame can
    // still supply one.
    if (target.format == vk::Format::eR16G16B16A16Sfloat && target.width == depth.width &&
        target.height == depth.height)
        velocity_target = slot;
}

void CameraMotion::OnDisplayPass(Common::SlotId) {
    // The next accepted block copies the invalid current into previous, so after a gap both
    // cameras are valid again only from the second frame with a camera.
    if (!seen_this_frame) {
        current.valid = false;
        previous.valid = false;
    }
    seen_this_frame = false;
    // Kept across frames without a G-buffer pass, while gbuffer_depth itself is emptied for the
    // next frame.
    if (gbuffer_depth)
        last_gbuffer_depth = gbuffer_depth;
    gbuffer_depth = {};
    velocity_target = {};
}

uint32_t CameraMotion::OverlayMode(uint64_t mask) {
    // The lowest set bit wins: with bits 21 and 23 set the result is 21 - 19 = 2.
    for (uint32_t bit = 20; bit <= 23; ++bit)
        if (mask & (uint64_t{1} << bit))
            return bit - 19;
    return 0;
}

namespace {

// The enumerator as vulkan-hpp spells it; a value without a name as "invalid ( <hex> )".
std::string FormatName(vk::Format format) {
    std::string name = vk::to_string(format);
    if (name.starts_with("invalid")) {
        char text[32];
        std::snprintf(text, sizeof(text), "invalid ( %x )", unsigned(format));
        name = text;
    }
    return name;
}

}  // namespace

bool CameraMotion::Overlay(vk::CommandBuffer cmdbuf, const OverlayImage& depth, const OverlayImage& display,
                           uint64_t disabled_mask) {
    // Depth formats with and without stencil both pass. The pixel count below is taken in 64 bits,
    // since a 32-bit product could wrap and slip under the limit.
    const bool depth_ok = depth.format == vk::Format::eD32Sfloat || depth.format == vk::Format::eD32SfloatS8Uint;
    // The shader indexes the history buffers by the display size without a bound: a larger image never reaches it.
    const bool fits = uint64_t(display.width) * display.height <= kOverlayHistoryPixels;
    if (!debug_pass || !depth_ok || display.format != vk::Format::eR8G8B8A8Unorm || !display.storage ||
        depth.width != display.width || depth.height != display.height || !fits) {
        if (!overlay_warned) {
            overlay_warned = true;
            std::printf("Camera motion: overlay skipped (depth %s, frame %s %ux%u)\n", FormatName(depth.format).c_str(),
                        FormatName(display.format).c_str(), display.width, display.height);
            Flush();
        }
        return false;
    }
    // The mode here is the overlay's own 0 to 4, not the merge mode that RecordMotion passes in
    // the same field.
    const Constants constants = MakeConstants(display.width, display.height, OverlayMode(disabled_mask));
    if (++overlay_frames % 200 == 0) {
        const auto& v = current.view;
        const auto& r = constants.reproject;
        std::printf("Camera motion: proj %g %g %g %g prev %g %g %g %g\n  view  %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f "
                    "%8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f\n  reproj %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f "
                    "%9.4f | %8.4f %8.4f %8.4f %9.4f\n  depth %s %ux%u, frame %ux%u\n",
                    current.proj[0], current.proj[1], current.proj[2], current.proj[3], previous.proj[0],
                    previous.proj[1], previous.proj[2], previous.proj[3], v[0][0], v[0][1], v[0][2], v[0][3], v[1][0],
                    v[1][1], v[1][2], v[1][3], v[2][0], v[2][1], v[2][2], v[2][3], r[0][0], r[0][1], r[0][2],
                    r[0][3], r[1][0], r[1][1], r[1][2], r[1][3], r[2][0], r[2][1], r[2][2], r[2][3],
                    FormatName(depth.format).c_str(), depth.width, depth.height, display.width, display.height);
        Flush();
    }
    // The two buffers swap roles on each recorded overlay: index 0 writes buffer 0 and reads
    // buffer 1, the next one writes 1 and reads 0. Skipped frames return earlier and do not swap.
    const VideoCore::Buffer& write = *frame_history[history_index];
    const VideoCore::Buffer& read = *frame_history[history_index ^ 1];
    history_index ^= 1;
    const ImageWrite d{0, vk::DescriptorType::eSampledImage, depth.view};
    const ImageWrite c{1, vk::DescriptorType::eStorageImage, display.view};
    const vk::DescriptorBufferInfo read_info{read.Handle(), 0, read.SizeBytes()};
    const vk::DescriptorBufferInfo write_info{write.Handle(), 0, write.SizeBytes()};
    // Bindings 2 (last overlay's history) and 3 (this one's) follow the constructor's order. The
    // writes point at read_info and write_info, which must live until Bind.
    const std::array writes{d.write, c.write,
                            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &read_info},
                            vk::WriteDescriptorSet{{}, 3, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                                   &write_info}};
    debug_pass.Bind(cmdbuf, writes, &constants, sizeof(constants));
    // The previous overlay frame's buffer writes come before this frame's reads.
    const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                                     vk::PipelineStageFlagBits2::eComputeShader,
                                     vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &barrier});
    PassPipeline::Dispatch(cmdbuf, display.width, display.height);
    return true;
}

// Multiplies two affine matrices whose fourth row is an implied 0 0 0 1, which is why the previous
// translation is added to column 3 alone. With unrotated cameras, a previous view translation of 0
// and a current camera at x = 1, m[0][3] is 1: the current origin lies at x = 1 in the previous
// view.
std::array<std::array<float, 4>, 3> CameraMotion::Reprojection() const {
    std::array<std::array<float, 4>, 3> m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            m[r][c] = previous.view[r][0] * current.inverse_view[0][c] +
                      previous.view[r][1] * current.inverse_view[1][c] +
                      previous.view[r][2] * current.inverse_view[2][c];
        m[r][3] += previous.view[r][3];
    }
    return m;
}

CameraMotion::Constants CameraMotion::MakeConstants(uint32_t width, uint32_t height, uint32_t mode) const {
    return {Reprojection(), current.proj, previous.proj, {float(width), float(height)}, jitter, previous_jitter,
            mode};
}

// In radians; a y scale of 1 gives 2 * atan(1), or 90 degrees. Needs a valid camera, whose y scale
// is not zero.
float CameraMotion::VerticalFov() const {
    return 2.0f * std::atan(1.0f / current.proj[1]);
}

// The distance where depth A + B / z becomes 0, so z = -B / A: A = 1 and B = -0.1 give 0.1.
float CameraMotion::Near() const {
    return -current.proj[3] / current.proj[2];
}

std::array<float, 12> CameraMotion::TaaDepthParameters() const {
    const auto z_row = Reprojection()[2];
    return {current.proj[0],  current.proj[1],  current.proj[2],  current.proj[3],
            previous.proj[0], previous.proj[1], previous.proj[2], previous.proj[3],
            z_row[0],         z_row[1],         z_row[2],         z_row[3]};
}

void CameraMotion::RecordMotion(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView output, uint32_t width,
                                uint32_t height, vk::ImageView velocity) const {
    // The game's own velocity target takes precedence, and the object-motion image is then not
    // consulted.
    if (velocity) {
        RecordPass(cmdbuf, depth, output, width, height, velocity, 2);
        return;
    }
    // The object-motion image, where this frame's moving objects wrote it at this size, knows better than the camera.
    bool objects = false;
    // Binding 2 needs a view even when there is nothing to merge, so the depth view stands in and
    // mode 0 goes with it.
    vk::ImageView third = depth;
    if (object_motion != nullptr && object_motion->Enabled())
        third = object_motion->PrepareRead(cmdbuf, width, height, objects);
    RecordPass(cmdbuf, depth, output, width, height, third, objects ? 1u : 0u);
}

// Does not ask whether the image was written this frame, unlike ObjectMotionImage below.
vk::ImageView CameraMotion::ObjectMotionView() const {
    return object_motion != nullptr && object_motion->Enabled() ? object_motion->View() : vk::ImageView{};
}

vk::Image CameraMotion::ObjectMotionImage(uint32_t width, uint32_t height) const {
    if (object_motion == nullptr || !object_motion->Enabled() || !object_motion->Written() ||
        object_motion->ImageWidth() != width || object_motion->ImageHeight() != height)
        return {};
    return object_motion->Image();
}

// Needs `enabled`, since the constructor builds motion_pass only then. Width and height go both
// into the constants and to the dispatch, so they have to describe the output image.
void CameraMotion::RecordPass(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView output, uint32_t width,
                              uint32_t height, vk::ImageView third, uint32_t mode) const {
    const Constants constants = MakeConstants(width, height, mode);
    const ImageWrite d{0, vk::DescriptorType::eSampledImage, depth};
    const ImageWrite o{1, vk::DescriptorType::eStorageImage, output};
    const ImageWrite t{2, vk::DescriptorType::eSampledImage, third};
    const std::array writes{d.write, o.write, t.write};
    motion_pass.Bind(cmdbuf, writes, &constants, sizeof(constants));
    PassPipeline::Dispatch(cmdbuf, width, height);
}

}  // namespace Vulkan
