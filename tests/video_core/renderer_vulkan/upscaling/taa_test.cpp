// The upscaler's TAA pass on 16x16 images on lavapipe (validation layer with synchronisation checks): a reset shows
// the bilinear current colour at p + jitter, a frame with history equals a double-precision CPU version of the
// same steps (motion, the nearest depth and its slope, the depth test of the history taps, the colour clamp and the
// blend), motion out of the image takes no history, and a static scene converges. Also the sharpening strengths
// and the mode word.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"

namespace {

using Vulkan::UpscalerPasses;
// Width and height of every image here, input and output alike, so a pixel and a texel have the
// same scale. Arrays are indexed y * kS + x, and buffer offsets are multiples of kS * kS.
constexpr int kS = 16;
using Rgb = std::array<double, 3>;

// Packs sign, exponent and the top ten mantissa bits, dropping the lower 13 without rounding.
// Infinities, subnormals and values too large for half precision are not handled, so inputs must
// keep to the range below.
uint16_t Half(double v) {
    // Test values are exact in half precision (multiples of 1/256 up to 4, of 1/8 for motion, and 0).
    if (v == 0)
        return 0;
    const float f = float(v);
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    // The exponent moves from a bias of 127 to one of 15. For 1.0 it is 127 - 127 + 15 = 15,
    // giving 0x3C00. Zero would come out as -112, which is why it returns early.
    const int e = int((bits >> 23) & 0xFF) - 127 + 15;
    return uint16_t(((bits >> 16) & 0x8000) | (e << 10) | ((bits & 0x7FFFFF) >> 13));
}
using UpscalerTest::FromHalf;

// The defaults describe a flat surface at depth 0.5 with no motion and no jitter, so a test sets
// just what it needs.
struct Frame {
    std::vector<Rgb> color = std::vector<Rgb>(kS * kS);
    std::vector<float> depth = std::vector<float>(kS * kS, 0.5f);
    std::vector<std::array<double, 2>> motion = std::vector<std::array<double, 2>>(kS * kS);
    std::array<double, 2> jitter{};
    bool reset = false;
    // A camera that stands still: depth A + B / z with A = 1.0001, B = -0.1.
    std::array<float, 12> depth_params{1.2f, 1.2f, 1.0001f, -0.1f, 1.2f, 1.2f, 1.0001f, -0.1f, 0, 0, 1, 0};
};
using History = std::vector<std::array<double, 4>>;

// Each history texel carries the resulting colour in its first three values and the depth in the
// fourth, the form in which the next frame reads it.
struct Output {
    std::vector<Rgb> result;
    History next;
};

// ---- The same steps on the CPU in double precision (variant 0, no diagnostics) --------------------------------

Output CpuTaa(const Frame& f, const History& history) {
    // Coordinates outside the image are clamped, so border texels repeat for colour, depth and
    // history lookups alike.
    const auto at = [](int x, int y) { return size_t(std::clamp(y, 0, kS - 1)) * kS + std::clamp(x, 0, kS - 1); };
    Output out{std::vector<Rgb>(kS * kS), History(kS * kS)};
    // Entries 2 and 3 are A and B of the current depth equation and 6 and 7 those of the previous
    // one. Entries 0 and 1 scale x and y, and 8 to 11 turn a current view position into its
    // previous z.
    const auto& pr = f.depth_params;
    for (int py = 0; py < kS; ++py) {
        for (int px = 0; px < kS; ++px) {
            const double posx = px + f.jitter[0], posy = py + f.jitter[1];
            // The texel nearest to the jittered position is the centre of the 3x3 searches. Pixel
            // 5 with a jitter of -0.5 is at 4.5, and floor(5.0) gives texel 5.
            const int cx = std::clamp(int(std::floor(posx + 0.5)), 0, kS - 1);
            const int cy = std::clamp(int(std::floor(posy + 0.5)), 0, kS - 1);
            // The box starts inside out, so the first colour sets both ends.
            Rgb lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], f.color[at(cx + x, cy + y)][c]);
                        hi[c] = std::max(hi[c], f.color[at(cx + x, cy + y)][c]);
                    }
            // Floor, and not a cast, is needed left of the image: pixel 0 with jitter -0.5 has bx
            // = -1 and fx = 0.5, and both taps clamp to column 0.
            const int bx = int(std::floor(posx)), by = int(std::floor(posy));
            const double fx = posx - bx, fy = posy - by;
            Rgb current;
            for (int c = 0; c < 3; ++c) {
                const double top = f.color[at(bx, by)][c] * (1 - fx) + f.color[at(bx + 1, by)][c] * fx;
                const double bottom = f.color[at(bx, by + 1)][c] * (1 - fx) + f.color[at(bx + 1, by + 1)][c] * fx;
                current[c] = top * (1 - fy) + bottom * fy;
                // The four bilinear taps lie inside the 3x3 block, so this widens the box by
                // rounding at most. It guarantees that the current colour is within the bounds,
                // which the blend relies on.
                lo[c] = std::min(lo[c], current[c]);
                hi[c] = std::max(hi[c], current[c]);
            }
            // Smaller depth is nearer. The comparison is strict, so the centre wins a tie. The
            // position found also supplies the motion, which lets the edge of a near object move
            // with that object and not with its background.
            int sx = cx, sy = cy;
            double depth = f.depth[at(sx, sy)];
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x) {
                    // The clamped position is what gets stored, because sx and sy serve later as
                    // the start of the slope and the place of the motion.
                    const int qx = std::clamp(cx + x, 0, kS - 1), qy = std::clamp(cy + y, 0, kS - 1);
                    if (f.depth[at(qx, qy)] < depth)
                        depth = f.depth[at(qx, qy)], sx = qx, sy = qy;
                }
            if (depth < 1) {
                // Of the differences to either side the smaller one is used, so a slope does not
                // reach across an edge. At column 11 of the history test the left side drops by
                // about 0.1 and the right side by 0, so 0 is taken. A slope above a tenth of |A -
                // depth| counts as an edge and is ignored.
                const auto slope = [&](int ax, int ay) {
                    const double l = depth - f.depth[at(sx - ax, sy - ay)];
                    const double r = f.depth[at(sx + ax, sy + ay)] - depth;
                    const double s = std::abs(l) < std::abs(r) ? l : r;
                    return std::abs(s) <= std::max(2e-7, 0.1 * std::abs(pr[2] - depth)) ? s : 0.0;
                };
                // The depth is carried along the surface from the nearest texel to the sampled
                // position. The upper limit stays just under 1, because a depth of 1 means sky in
                // the tests below.
                depth = std::clamp(depth + (posx - sx) * slope(1, 0) + (posy - sy) * slope(0, 1), 0.0, 0.99999988);
            }
            Rgb result = current;
            if (!f.reset) {
                const auto m = f.motion[at(sx, sy)];
                // The previous position starts from the pixel without jitter. Row 2 with a motion
                // of -4 lands on -2, outside the image, so the current colour stands.
                const double prevx = px + m[0], prevy = py + m[1];
                if (prevx >= 0 && prevy >= 0 && prevx <= kS - 1 && prevy <= kS - 1) {
                    // e is the depth this surface should have had in the previous frame. Sky keeps
                    // 1.
                    double e = 1;
                    if (depth < 1) {
                        // Subtracting the jitter leaves the pixel's own centre, (px + 0.5) / kS. v
                        // runs downwards while ny runs upwards, hence the opposite signs.
                        const double u = (posx + 0.5 - f.jitter[0]) / kS, v = (posy + 0.5 - f.jitter[1]) / kS;
                        const double nx = 2 * u - 1, ny = 1 - 2 * v;
                        // This inverts A + B / z. With the default camera, depth 0.5 gives -0.1 /
                        // -0.5001, about 0.2, and putting that z back returns e = 0.5. The limit
                        // of -1e-8 keeps the divisor from reaching zero or changing sign.
                        const double z = pr[3] / std::min(depth - pr[2], -1e-8);
                        const double pz = pr[8] * nx * z / pr[0] + pr[9] * ny * z / pr[1] + pr[10] * z + pr[11];
                        // A point at or behind the previous camera gets -1, which shuts out the
                        // history further down.
                        e = pz <= 0 ? -1 : pr[6] + pr[7] / pz;
                    }
                    // The whole part of the motion chooses the taps and the fraction their
                    // weights. A motion of -0.5 has floor -1 and fraction 0.5, so columns px - 1
                    // and px count half each.
                    const int hx = px + int(std::floor(m[0])), hy = py + int(std::floor(m[1]));
                    const double gx = m[0] - std::floor(m[0]), gy = m[1] - std::floor(m[1]);
                    // Stored depths may differ by 2% of |A - e|, with a small floor for distant
                    // surfaces. For e = 0.5 that is about 0.01.
                    const double threshold = std::max(2e-7, 0.02 * std::abs(pr[6] - e));
                    const double length = std::hypot(m[0], m[1]);
                    Rgb hist{};
                    double coverage = 0;
                    for (int y = 0; y <= 1; ++y)
                        for (int x = 0; x <= 1; ++x) {
                            const auto& tap = history[at(hx + x, hy + y)];
                            const double w = (x == 0 ? 1 - gx : gx) * (y == 0 ? 1 - gy : gy);
                            // Sky accepts sky, and a surface accepts a surface of nearly the
                            // expected depth. A mix of the two is refused here.
                            bool counted = (depth >= 1 && tap[3] >= 1) ||
                                           (depth < 1 && tap[3] < 1 && std::abs(tap[3] - e) <= threshold);
                            // When the motion is shorter than one pixel, a tap that was nearer
                            // than expected is accepted too. Sky is excluded by e < 1.
                            counted = counted || (length < 1 && tap[3] < e && e < 1);
                            if (counted) {
                                for (int c = 0; c < 3; ++c)
                                    hist[c] += tap[c] * w;
                                coverage += w;
                            }
                        }
                    // Coverage is the summed weight of the accepted taps. The lower limit avoids
                    // dividing by almost nothing.
                    if (e >= 0 && coverage > 0.01) {
                        const double moving = std::clamp(length / 8, 0.0, 1.0);
                        // History weighs 0.98 at rest and falls to 0.85 at eight pixels of motion
                        // or more. For (-0.5, -2) the length is 2.06 and the weight about 0.947.
                        // Multiplying by coverage makes a partly rejected history count for less.
                        const double weight = (0.98 + (0.85 - 0.98) * moving) * coverage;
                        for (int c = 0; c < 3; ++c) {
                            // Dividing by coverage restores the brightness lost with the rejected
                            // taps. The clamp then limits old colours to what the current
                            // neighbourhood shows.
                            const double clipped = std::clamp(hist[c] / coverage, lo[c], hi[c]);
                            result[c] = current[c] + (clipped - current[c]) * weight;
                        }
                    }
                }
            }
            out.result[at(px, py)] = result;
            // The depth is stored even when no history was used, since the next frame tests its
            // taps against it.
            out.next[at(px, py)] = {result[0], result[1], result[2], depth};
        }
    }
    return out;
}

// ---- The pass on the device ------------------------------------------------------------------------------------

class TaaPass : public VkTest::DeviceTest {
protected:
    using Image = UpscalerTest::Image;

    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
        passes = std::make_unique<UpscalerPasses>(instance->GetDevice());
        using U = vk::ImageUsageFlagBits;
        color = Make(vk::Format::eR16G16B16A16Sfloat, U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eColor);
        depth = Make(vk::Format::eD32Sfloat, U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eDepth);
        motion = Make(vk::Format::eR16G16Sfloat, U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eColor);
        // One history image is sampled while the other is written, and the roles swap, so both
        // need the same usages. The transfer usages let tests seed and read them. Full floats keep
        // the depth precise enough for the 1e-6 comparison.
        for (Image& h : history)
            h = Make(vk::Format::eR32G32B32A32Sfloat, U::eSampled | U::eStorage | U::eTransferDst | U::eTransferSrc,
                     vk::ImageAspectFlagBits::eColor);
        output = Make(vk::Format::eR16G16B16A16Sfloat, U::eStorage | U::eTransferSrc, vk::ImageAspectFlagBits::eColor);
        diagnostic = Make(vk::Format::eR16G16B16A16Sfloat, U::eStorage, vk::ImageAspectFlagBits::eColor);
        // Bytes per pixel in upload order: colour 8, depth 4, motion 4, history 16. The parts
        // therefore start at 0, 8, 12 and 16 times kS * kS. The readback holds 8 bytes of output
        // and then 16 of history.
        upload = std::make_unique<VkTest::HostBuffer>(*instance, kS * kS * (8 + 4 + 4 + 16));
        readback = std::make_unique<VkTest::HostBuffer>(*instance, kS * kS * (8 + 16));
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        // The images go to the general layout once and stay there, which lets the later barriers
        // assume it. Starting from undefined discards the contents, so this must not be repeated
        // between frames.
        for (Image* i : {&color, &motion, &history[0], &history[1], &output, &diagnostic})
            Barrier(cmd, i->image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        Barrier(cmd, depth.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eUndefined);
        scheduler->Finish();
    }
    void TearDown() override {
        // The device must be done with the images before they are destroyed. The scheduler and
        // then the base fixture's device go last because everything else was made on them.
        scheduler->Finish();
        for (Image* i : {&color, &depth, &motion, &history[0], &history[1], &output, &diagnostic})
            UpscalerTest::DestroyImage(*instance, *i);
        upload.reset();
        readback.reset();
        passes.reset();
        scheduler.reset();
        VkTest::DeviceTest::TearDown();
    }

    Image Make(vk::Format format, vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect) {
        return UpscalerTest::MakeImage(*instance, format, kS, kS, usage, aspect);
    }
    static void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect,
                        vk::ImageLayout from = vk::ImageLayout::eGeneral) {
        // With the default argument the layout does not change and the call serves as a barrier
        // alone.
        UpscalerTest::ToGeneral(cmd, image, aspect, from);
    }

    // Uploads the frame's inputs (and the history read this frame, when given), runs the pass, reads back.
    Output Run(const Frame& f, const History* set_history = nullptr, uint32_t mode = 0) {
        uint8_t* up = upload->Data();
        auto* halves = reinterpret_cast<uint16_t*>(up);
        for (int i = 0; i < kS * kS; ++i) {
            for (int c = 0; c < 3; ++c)
                halves[4 * i + c] = Half(f.color[i][c]);
            halves[4 * i + 3] = Half(1.0);
        }
        std::memcpy(up + kS * kS * 8, f.depth.data(), kS * kS * 4);
        auto* mv = reinterpret_cast<uint16_t*>(up + kS * kS * 12);
        for (int i = 0; i < kS * kS; ++i)
            mv[2 * i] = Half(f.motion[i][0]), mv[2 * i + 1] = Half(f.motion[i][1]);
        auto* hist = reinterpret_cast<float*>(up + kS * kS * 16);
        // Without a given history the images keep what the previous Run wrote, which is what a
        // sequence of frames needs.
        if (set_history)
            for (int i = 0; i < kS * kS; ++i)
                for (int c = 0; c < 4; ++c)
                    hist[4 * i + c] = float((*set_history)[i][c]);

        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const auto color_layers = vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        const vk::Extent3D extent{kS, kS, 1};
        cmd.copyBufferToImage(upload->Handle(), color.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, color_layers, {}, extent});
        cmd.copyBufferToImage(upload->Handle(), depth.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{kS * kS * 8, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {},
                                                  extent});
        cmd.copyBufferToImage(upload->Handle(), motion.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{kS * kS * 12, 0, 0, color_layers, {}, extent});
        // The pass writes the image at history_index, so the other one is the history it reads and
        // the one to seed.
        if (set_history)
            cmd.copyBufferToImage(upload->Handle(), history[1 - history_index].image, vk::ImageLayout::eGeneral,
                                  vk::BufferImageCopy{kS * kS * 16, 0, 0, color_layers, {}, extent});
        // The pass samples what the copies have just written, so the writes must be made visible
        // first.
        for (Image* i : {&color, &motion, &history[0], &history[1]})
            Barrier(cmd, i->image, vk::ImageAspectFlagBits::eColor);
        Barrier(cmd, depth.image, vk::ImageAspectFlagBits::eDepth);

        UpscalerPasses::TaaParams params;
        params.jitter = {float(f.jitter[0]), float(f.jitter[1])};
        params.reset_history = f.reset ? 1 : 0;
        params.mode = mode;
        params.depth = f.depth_params;
        const UpscalerPasses::TaaTargets targets{color.view,
                                                 depth.view,
                                                 motion.view,
                                                 {history[0].image, history[1].image},
                                                 {history[0].view, history[1].view},
                                                 output.view,
                                                 diagnostic.view,
                                                 kS,
                                                 kS};
        // RecordTaa returns the index for the next frame, so the index of the image written now is
        // saved before it is replaced.
        const uint32_t written = history_index;
        history_index = passes->RecordTaa(cmd, targets, history_index, params, 0.0f);

        // The pass's storage writes have to be finished and visible before the copies read them.
        Barrier(cmd, output.image, vk::ImageAspectFlagBits::eColor);
        Barrier(cmd, history[written].image, vk::ImageAspectFlagBits::eColor);
        cmd.copyImageToBuffer(output.image, vk::ImageLayout::eGeneral, readback->Handle(),
                              vk::BufferImageCopy{0, 0, 0, color_layers, {}, extent});
        cmd.copyImageToBuffer(history[written].image, vk::ImageLayout::eGeneral, readback->Handle(),
                              vk::BufferImageCopy{kS * kS * 8, 0, 0, color_layers, {}, extent});
        // Orders this copy before the next Run, which may sample the image or overwrite it.
        Barrier(cmd, history[written].image, vk::ImageAspectFlagBits::eColor);
        // The readback memory may be looked at only after the device has finished.
        scheduler->Finish();

        Output out{std::vector<Rgb>(kS * kS), History(kS * kS)};
        const auto* res = reinterpret_cast<const uint16_t*>(readback->Data());
        const auto* next = reinterpret_cast<const float*>(readback->Data() + kS * kS * 8);
        for (int i = 0; i < kS * kS; ++i) {
            out.result[i] = {FromHalf(res[4 * i]), FromHalf(res[4 * i + 1]), FromHalf(res[4 * i + 2])};
            out.next[i] = {next[4 * i], next[4 * i + 1], next[4 * i + 2], next[4 * i + 3]};
        }
        return out;
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<UpscalerPasses> passes;
    Image color, depth, motion, output, diagnostic;
    std::array<Image, 2> history;
    // Kept across Run calls: it names the history image that the next frame writes.
    uint32_t history_index = 0;
    std::unique_ptr<VkTest::HostBuffer> upload, readback;
};

// A picture with edges and gradients; values multiples of 1/256.
Frame Scene(double jx, double jy) {
    // Red is a ramp in steps of 1/256, with x = 1 giving floor(15.94) = 15. Green alternates
    // between 40 and 200 in slanted stripes. Blue is a vertical ramp with a corner block of 1.0.
    // Being multiples of 1/256, the values survive Half unchanged.
    Frame f;
    for (int y = 0; y < kS; ++y)
        for (int x = 0; x < kS; ++x) {
            const double q = 1.0 / 256;
            f.color[y * kS + x] = {std::floor(255.0 * x / kS) * q, ((x + 2 * y) / 3) % 2 ? 200 * q : 40 * q,
                                   (x > 8 && y > 4) ? 1.0 : 16 * y * q};
        }
    f.jitter = {jx, jy};
    return f;
}

// The largest difference in one channel decides, not an average, so a single wrong pixel fails a
// test. A mask that selects nothing gives 0.
double MaxError(const std::vector<Rgb>& a, const std::vector<Rgb>& b, const std::vector<bool>* only = nullptr) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!only || (*only)[i])
            for (int c = 0; c < 3; ++c)
                e = std::max(e, std::abs(a[i][c] - b[i][c]));
    return e;
}

TEST_F(TaaPass, ResetShowsTheBilinearCurrentColour) {
    for (const auto& [jx, jy] : std::vector<std::pair<double, double>>{{0, 0}, {0.25, -0.375}, {-0.5, 0.125}}) {
        // Frames after the first find the last one's history in place, and the reset has to ignore
        // it.
        Frame f = Scene(jx, jy);
        f.reset = true;
        const Output gpu = Run(f);
        const Output cpu = CpuTaa(f, History(kS * kS));
        // Between 0.5 and 1 half-precision values are about 0.0005 apart, so the tolerance is
        // roughly four steps.
        EXPECT_LT(MaxError(gpu.result, cpu.result), 2e-3) << jx << "," << jy;
        // The history keeps the result and the depth carried to the unjittered position.
        for (int i = 0; i < kS * kS; ++i)
            ASSERT_NEAR(gpu.next[i][3], cpu.next[i][3], 1e-6) << i;
    }
}

TEST_F(TaaPass, FrameWithHistoryMatchesTheCpuSteps) {
    Frame f = Scene(0.125, -0.25);
    // A nearer object on the right, a sky corner, and motion: half a pixel left, two up in a band, out of the
    // image at the top rows.
    for (int y = 0; y < kS; ++y)
        for (int x = 0; x < kS; ++x) {
            const int i = y * kS + x;
            // The surface deepens by 0.001 per row, which gives the slope step a real gradient to
            // follow, while the object and the sky corner make hard edges.
            f.depth[i] = x > 10 ? 0.4f : (x + y < 4 ? 1.0f : 0.5f + 0.001f * float(y));
            f.motion[i] = y < 3 ? std::array<double, 2>{0, -4} : (y < 8 ? std::array<double, 2>{-0.5, -2}
                                                                         : std::array<double, 2>{0.375, 0});
        }
    History last(kS * kS);
    for (int y = 0; y < kS; ++y)
        for (int x = 0; x < kS; ++x) {
            const int i = y * kS + x;
            // Last frame's picture, with stored depths that agree with the surfaces (a few that do not).
            last[i] = {0.5 + 0.02 * (x % 5), 0.25, 0.75 - 0.03 * (y % 4), f.depth[i]};
            // A stored depth of 0.2 is nearer than any surface here. It is refused in the band
            // that moves two rows, but accepted in the lower rows, where the motion of 0.375 is
            // under one pixel.
            if ((x * 7 + y) % 11 == 0)
                last[i][3] = 0.2;
        }
    const Output gpu = Run(f, &last);
    const Output cpu = CpuTaa(f, last);
    EXPECT_LT(MaxError(gpu.result, cpu.result), 3e-3);
    // The history took part (the output is not just the current colour) and pixels whose motion leaves the
    // image kept the current colour.
    Frame reset = f;
    // With reset set the CPU version stops at the current colour, which gives the picture to
    // expect where no history is used.
    reset.reset = true;
    const Output current = CpuTaa(reset, last);
    std::vector<bool> out_of_image(kS * kS), inside(kS * kS);
    for (int i = 0; i < kS * kS; ++i) {
        out_of_image[i] = i / kS < 3;
        inside[i] = !out_of_image[i];
    }
    // Both halves are needed: the top rows must match the current colour, and somewhere in the
    // others the history must make a difference above 0.05.
    EXPECT_LT(MaxError(gpu.result, current.result, &out_of_image), 2e-3);
    EXPECT_GT(MaxError(gpu.result, current.result, &inside), 0.05);
}

TEST_F(TaaPass, StaticSceneConverges) {
    // The history starts from another picture; a still camera then shows the same picture frame after frame.
    Frame first = Scene(0, 0);
    for (Rgb& c : first.color)
        for (double& v : c)
            v = std::min(1.0, v + 24.0 / 256);
    first.reset = true;
    // The output is not needed: the run is there to leave the brighter picture in the history.
    Run(first);
    const Frame still = Scene(0, 0);
    double previous = 1e9;
    double error = 0;
    for (int frame = 1; frame <= 60; ++frame) {
        // No history is passed, so each frame builds on the one before.
        const Output out = Run(still);
        error = MaxError(out.result, still.color);
        // The error may not grow from frame to frame, apart from a little rounding.
        ASSERT_LE(error, previous + 1e-3) << "frame " << frame;
        previous = error;
    }
    // The start differs by at most 24 / 256 = 0.094, and each frame keeps at most 0.98 of that.
    // After 60 frames the factor is about 0.298, leaving 0.028 plus the tolerance. Clamping can
    // only bring the history closer to the current colour, so this is an upper bound.
    EXPECT_LT(error, 24.0 / 256 * std::pow(0.98, 60) + 2e-3);
}

TEST(TaaSettings, StrengthsAndModeWord) {
    struct Case {
        bool sharpen;
        float sharpness, in_taa, extra;
    };
    // The strength in the pass is held between 0 and 2, and the extra step takes the part above 1,
    // up to 1. So 1.5 gives 1.5 and 0.5, and 2.7 gives 2.0 and 1.0. Negative values and sharpening
    // turned off give 0 for both.
    const Case cases[] = {{true, 0.3f, 0.3f, 0.0f},  {true, 1.5f, 1.5f, 0.5f}, {true, 2.7f, 2.0f, 1.0f},
                          {false, 1.5f, 0.0f, 0.0f}, {true, -1.0f, 0.0f, 0.0f}, {true, 0.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(UpscalerPasses::TaaSharpenStrength(c.sharpen, c.sharpness, 0), c.in_taa) << c.sharpness;
        EXPECT_FLOAT_EQ(UpscalerPasses::ExtraSharpenStrength(c.sharpen, c.sharpness), c.extra) << c.sharpness;
    }
    EXPECT_EQ(UpscalerPasses::TaaSharpenStrength(true, 1.5f, 2), 0.0f);  // no sharpening with diagnostics
    // Unset means no diagnostics. Once a text is set the mode is held between 1 and 3, so "9"
    // becomes 3, while "0", "-4" and text that is no number become 1.
    const std::pair<const char*, uint32_t> modes[] = {{nullptr, 0}, {"0", 1}, {"1", 1}, {"2", 2},
                                                      {"3", 3},     {"9", 3}, {"x", 1}, {"-4", 1}};
    for (const auto& [text, mode] : modes)
        EXPECT_EQ(UpscalerPasses::DiagnosticMode(text), mode) << (text ? text : "unset");
    // The mode fills the low bits, and bits 51 to 55 of the mask move to bits 8 to 12.
    EXPECT_EQ(UpscalerPasses::ModeWord(2, uint64_t{0x1F} << 51), 2u | (0x1Fu << 8));
    // Bit 53 becomes bit 10, which is 0x4 << 8. Bits 50 and 56 lie just outside the range and must
    // leave no trace.
    EXPECT_EQ(UpscalerPasses::ModeWord(0, (uint64_t{1} << 53) | (uint64_t{1} << 56) | (uint64_t{1} << 50)),
              0x4u << 8);
}

}  // namespace
