// The FSR 1 pass: its push-constant words, the sharpening settings, and both filters run on lavapipe (validation
// layer with synchronisation checks on) against a double-precision CPU version of the same maths.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/video_core/renderer_vulkan/presentation/test_image.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/presentation/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::HostPasses::FsrPass;

// Push-constant words carry floats as raw bits; this gives back the number.
float F(uint32_t word) {
    return std::bit_cast<float>(word);
}

TEST(FsrConstants, EasuWordsForUpscale) {
    const auto w = Vulkan::HostPasses::EasuConstants(1280, 720, 1920, 1080, false);
    const float iw = 1280.0f, ih = 720.0f;
    // The words are compared bit for bit, so these expressions multiply by a reciprocal on
    // purpose: dividing directly can round differently. Both ratios are 2/3, yet the first comes
    // out as 0.6666667 and the second as 0.6666666.
    const float expected[16] = {
        iw * (1.0f / 1920.0f), ih * (1.0f / 1080.0f), 0.5f * iw * (1.0f / 1920.0f) - 0.5f,
        0.5f * ih * (1.0f / 1080.0f) - 0.5f, 1.0f / iw, 1.0f / ih, 1.0f / iw, -1.0f / ih,
        -1.0f / iw, 2.0f / ih, 1.0f / iw, 2.0f / ih, 0.0f, 4.0f / ih, 0.0f, 0.0f,
    };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(w[i], std::bit_cast<uint32_t>(expected[i])) << "word " << i;
    // The printed values of the first row.
    EXPECT_FLOAT_EQ(F(w[0]), 0.6666667f);
    EXPECT_FLOAT_EQ(F(w[1]), 0.6666666f);
    EXPECT_FLOAT_EQ(F(w[2]), -0.16666666f);
    EXPECT_FLOAT_EQ(F(w[3]), -0.16666667f);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(w[i], 0u);
    // The last argument sets word 16 and is what the HDR test further down switches on.
    EXPECT_EQ(Vulkan::HostPasses::EasuConstants(1280, 720, 1920, 1080, true)[16], 1u);
}

TEST(FsrConstants, RcasWords) {
    struct Case {
        float attenuation;
        bool hdr;
        // packed is the sharpness as a half, repeated in the upper and lower 16 bits: 2^-0.25 =
        // 0.8409 has exponent -1 and mantissa 698 of 1024, hence 0x3ABA twice.
        uint32_t sharpness_bits, packed, sample;
    };
    const Case cases[] = {
        {0.25f, false, std::bit_cast<uint32_t>(std::exp2(-0.25f)), 0x3ABA3ABAu, 0},
        {0.0f, true, std::bit_cast<uint32_t>(1.0f), 0x3C003C00u, 1},
        {2.0f, false, std::bit_cast<uint32_t>(0.25f), 0x34003400u, 0},
    };
    for (const Case& c : cases) {
        const auto w = Vulkan::HostPasses::RcasConstants(c.attenuation, c.hdr);
        EXPECT_EQ(w[0], c.sharpness_bits) << c.attenuation;
        EXPECT_EQ(w[1], c.packed) << c.attenuation;
        EXPECT_EQ(w[16], c.sample) << c.attenuation;
        // Skips words 0, 1 and 16, which are checked above; the rest have to be zero.
        for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19})
            EXPECT_EQ(w[i], 0u) << c.attenuation << " word " << i;
    }
    EXPECT_NEAR(F(Vulkan::HostPasses::RcasConstants(0.25f, false)[0]), 0.8408964f, 1e-7f);
}

TEST(FsrSettings, StrengthToAttenuation) {
    // Within 0 to 100 the attenuation is (100 - strength) / 50, so a higher strength means less
    // attenuation and more sharpening. A value outside that range is not clamped to the nearer end
    // but gets 0.5, the same as strength 75.
    const std::pair<int32_t, float> cases[] = {{75, 0.5f}, {100, 0.0f}, {0, 2.0f}, {50, 1.0f},
                                               {101, 0.5f}, {-1, 0.5f}, {INT32_MIN, 0.5f}};
    for (const auto& [strength, attenuation] : cases)
        EXPECT_FLOAT_EQ(FsrPass::RcasAttenuation(strength), attenuation) << strength;
}

// Whether the pass runs, which is also when the presenter reports sharpening as applied (with RCAS on).
TEST(FsrSettings, WhenThePassRuns) {
    struct Case {
        bool enable, use_rcas;
        vk::Extent2D in, out;
        bool runs;
    };
    // Changing the size takes upscaling enabled and growth in both dimensions: 1920x720 to
    // 1920x1080 keeps its width and does not run, even with sharpening on.
    const Case cases[] = {
        {false, true, {1920, 1080}, {2560, 1440}, false},  // sizes differ, no upscaling
        {false, true, {1920, 1080}, {1920, 1080}, true},   // sharpening at equal sizes
        {true, true, {1920, 1080}, {2560, 1440}, true},    // upscaling then sharpening
        {true, false, {1280, 720}, {1920, 1080}, true},    // EASU alone
        {true, false, {1920, 1080}, {1920, 1080}, false},  // nothing to upscale, no sharpening
        {true, true, {1920, 720}, {1920, 1080}, false},    // smaller in one dimension only
        {true, true, {2560, 1440}, {1920, 1080}, false},   // larger input
        {false, false, {1920, 1080}, {1920, 1080}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FsrPass::Runs({c.enable, c.use_rcas, 0.5f}, c.in, c.out), c.runs)
            << c.enable << c.use_rcas << " " << c.in.width << "x" << c.in.height << " -> " << c.out.width << "x"
            << c.out.height;
}

// Half precision only where the device computes in it: never on a CPU device, never without both features.
TEST(FsrSettings, PrecisionFollowsTheDevice) {
    using Vulkan::HostPasses::FsrPrecision;
    struct Case {
        vk::PhysicalDeviceType type;
        bool float16, int16;
        FsrPrecision precision;
    };
    // The last three rows change one thing from the first: the device type, then either feature.
    // The CPU row has both features and still gets full precision.
    const Case cases[] = {
        {vk::PhysicalDeviceType::eDiscreteGpu, true, true, FsrPrecision::Half},
        {vk::PhysicalDeviceType::eIntegratedGpu, true, true, FsrPrecision::Half},
        {vk::PhysicalDeviceType::eCpu, true, true, FsrPrecision::Full},
        {vk::PhysicalDeviceType::eDiscreteGpu, false, true, FsrPrecision::Full},
        {vk::PhysicalDeviceType::eDiscreteGpu, true, false, FsrPrecision::Full},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vulkan::HostPasses::FsrPrecisionFor(c.type, c.float16, c.int16), c.precision)
            << vk::to_string(c.type) << c.float16 << c.int16;
}

// ---- CPU reference in double precision ------------------------------------------------------------------------

struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }
// Min and Max work per channel, so a result may mix channels of both colours.
Rgb Min(Rgb a, Rgb b) { return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)}; }
Rgb Max(Rgb a, Rgb b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<Rgb> texels;
    // Repeats the edge texel outside the picture. The coordinates are signed so that -1 lands on
    // 0; the picture must not be empty, as clamp needs its lower limit not above the upper one.
    Rgb At(int x, int y) const {
        x = std::clamp(x, 0, int(width) - 1);
        y = std::clamp(y, 0, int(height) - 1);
        return texels[size_t(y) * width + x];
    }
};

// Gives twice the usual brightness, from 0 to 2 for colours in [0, 1]; SetDir uses ratios and
// differences of it.
double Luma(Rgb c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }

// Adds one texel's share to the edge direction and strength. The five values form a cross: lA
// above, lB left, lC centre, lD right, lE below; w is the texel's bilinear weight.
void SetDir(double& dx, double& dy, double& len, double w, double lA, double lB, double lC, double lD, double lE) {
    const double tiny = 1.0 / 16384.0;
    const double dirX = lD - lB;
    dx += dirX * w;
    // Tells an edge from a thin line. Left to right, 0, 0, 1 gives 1 / 1 = 1, a full edge, while
    // 0, 1, 0 gives 0 / 1 = 0. An even ramp 0, 0.5, 1 gives 2 and is cut to 1. The tiny term
    // avoids 0 / 0 where all values are equal.
    double lenX = std::clamp(std::abs(dirX) / std::max({std::abs(lD - lC), std::abs(lC - lB), tiny}), 0.0, 1.0);
    len += lenX * lenX * w;
    const double dirY = lE - lA;
    dy += dirY * w;
    double lenY = std::clamp(std::abs(dirY) / std::max({std::abs(lE - lC), std::abs(lC - lA), tiny}), 0.0, 1.0);
    len += lenY * lenY * w;
}

// Filters one output pixel from twelve input texels: it finds the local edge direction and
// strength, shapes the kernel to fit, then sums the weighted texels.
Rgb Easu(const Picture& in, uint32_t ow, uint32_t oh, uint32_t x, uint32_t y) {
    // Maps the output pixel's centre into input texels. For 1280 to 1920 and x = 0 this is 0.5 *
    // 1280 / 1920 - 0.5 = -0.1667, the same offset as word 2 of the constants.
    const double ppx = (x + 0.5) * in.width / ow - 0.5, ppy = (y + 0.5) * in.height / oh - 0.5;
    // Rounds down, not towards zero: -0.1667 gives texel -1 and fraction 0.8333. A bare cast would
    // give 0 and a negative fraction, and so a negative bilinear weight.
    const int fx = int(std::floor(ppx)), fy = int(std::floor(ppy));
    const double px = ppx - fx, py = ppy - fy;
    // The texels form a 4x4 block without its corners: b c on top, then e f g h, then i j k l, and
    // n o below. The sample point lies between f, g, j and k.
    const Rgb b = in.At(fx, fy - 1), c = in.At(fx + 1, fy - 1), e = in.At(fx - 1, fy), f = in.At(fx, fy),
              g = in.At(fx + 1, fy), h = in.At(fx + 2, fy), i = in.At(fx - 1, fy + 1), j = in.At(fx, fy + 1),
              k = in.At(fx + 1, fy + 1), l = in.At(fx + 2, fy + 1), n = in.At(fx, fy + 2), o = in.At(fx + 1, fy + 2);
    double dx = 0, dy = 0, len = 0;
    // One cross around each of f, g, j and k. The four weights add up to 1, so len, which gets a
    // horizontal and a vertical part per cross, ends between 0 and 2.
    SetDir(dx, dy, len, (1 - px) * (1 - py), Luma(b), Luma(e), Luma(f), Luma(g), Luma(j));
    SetDir(dx, dy, len, px * (1 - py), Luma(c), Luma(f), Luma(g), Luma(h), Luma(k));
    SetDir(dx, dy, len, (1 - px) * py, Luma(f), Luma(i), Luma(j), Luma(k), Luma(n));
    SetDir(dx, dy, len, px * py, Luma(g), Luma(j), Luma(k), Luma(l), Luma(o));
    const double dirR2 = dx * dx + dy * dy;
    // In a flat area there is no direction to normalise, so the x axis stands in and the division
    // by a length near zero is avoided. dy keeps its tiny value.
    const bool zro = dirR2 < 1.0 / 32768.0;
    const double dirR = zro ? 1.0 : 1.0 / std::sqrt(dirR2);
    dx = zro ? 1.0 : dx;
    dx *= dirR;
    dy *= dirR;
    // Halving brings len back to 0 to 1; squaring then weakens the effect of faint edges.
    len = len * 0.5;
    len *= len;
    // 1 for a direction along an axis and 1.414 for a diagonal one (1 / 0.7071), to make up for
    // the wider spacing of texels on the diagonal.
    const double stretch = (dx * dx + dy * dy) / std::max(std::abs(dx), std::abs(dy));
    // In tap, x runs across the edge and y along it. At len = 1 distances along the edge count
    // half, so the kernel reaches further that way and smooths the staircase.
    const double len2x = 1 + (stretch - 1) * len, len2y = 1 - 0.5 * len;
    // Runs from 0.5 in flat areas to 0.21 on a full edge, which moves the kernel's squared radius
    // 1 / lob from 2 to about 4.76.
    const double lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
    const double clp = 1.0 / lob;
    Rgb aC;
    double aW = 0;
    const auto tap = [&](double ox, double oy, Rgb colour) {
        ox -= px;
        oy -= py;
        const double vx = (ox * dx + oy * dy) * len2x, vy = (ox * -dy + oy * dx) * len2y;
        // At the limit, lob * d2 - 1 is zero and so is the weight. Without the min, the squared
        // term would grow again for texels further out.
        const double d2 = std::min(vx * vx + vy * vy, clp);
        double wB = 2.0 / 5.0 * d2 - 1, wA = lob * d2 - 1;
        wB *= wB;
        wA *= wA;
        // Makes the weight 1 at distance 0 and 0 at squared distance 1: 25/16 * 0.36 - 9/16 = 0.
        // Beyond that it turns negative, which sharpens but can overshoot.
        wB = 25.0 / 16.0 * wB - (25.0 / 16.0 - 1.0);
        aC = aC + colour * (wB * wA);
        aW += wB * wA;
    };
    tap(0, -1, b), tap(1, -1, c), tap(-1, 0, e), tap(0, 0, f), tap(1, 0, g), tap(2, 0, h);
    tap(-1, 1, i), tap(0, 1, j), tap(1, 1, k), tap(2, 1, l), tap(0, 2, n), tap(1, 2, o);
    // Divides by the total weight, then holds each channel between the least and greatest of the
    // four nearest texels. This removes the overshoot from negative weights and makes flat areas
    // come out unchanged.
    return Min(Max(Min(Min(f, g), Min(j, k)), aC * (1.0 / aW)), Max(Max(f, g), Max(j, k)));
}

// At equal sizes this is still no copy of the input: on an edge the kernel stretches, so direct
// neighbours get weight too. References for RCAS therefore start from this picture and not from
// the source.
Picture EasuPicture(const Picture& in, uint32_t ow, uint32_t oh) {
    Picture p{ow, oh, std::vector<Rgb>(size_t(ow) * oh)};
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x)
            p.texels[size_t(y) * ow + x] = Easu(in, ow, oh, x, y);
    return p;
}

// Sharpens a texel against its four direct neighbours, with a negative weight (the lobe) chosen so
// that the result stays within [0, 1]. The input has to lie in that range.
Rgb Rcas(const Picture& in, double sharpness, uint32_t x, uint32_t y) {
    // x and y are unsigned, so x - 1 at 0 wraps to 0xFFFFFFFF, turns into -1 as At's int parameter
    // and is clamped to the edge.
    const Rgb b = in.At(x, y - 1), d = in.At(x - 1, y), e = in.At(x, y), f = in.At(x + 1, y), h = in.At(x, y + 1);
    const Rgb mn = Min(Min(b, d), Min(f, h)), mx = Max(Max(b, d), Max(f, h));
    const double tiny = 1.0 / 16384.0;
    const auto lobe_of = [&](double mn4, double mx4, double centre) {
        // How strong the lobe may be before the darkest result falls below 0; the next line does
        // the same for 1. The tiny limits keep the divisors away from zero for black and for white
        // neighbours.
        const double hit_min = std::min(mn4, centre) / std::max(4 * mx4, tiny);
        const double hit_max = (1 - std::max(mx4, centre)) / std::min(4 * mn4 - 4, -tiny);
        // Both candidates are zero or negative, so the larger is the weaker lobe and respects both
        // limits. For a flat 0.5 they are both -0.25.
        return std::max(-hit_min, hit_max);
    };
    // The three channels share the weakest lobe, so none of them leaves the range.
    const double lobe_c = std::max({lobe_of(mn.r, mx.r, e.r), lobe_of(mn.g, mx.g, e.g), lobe_of(mn.b, mx.b, e.b)});
    // The cap of -0.1875 keeps the divisor below at 0.25 or more. At that cap the weights'
    // magnitudes add up to 1.75 / 0.25 = 7, the factor by which a rounding error can grow.
    const double lobe = std::max(-(0.25 - 1.0 / 16.0), std::min(lobe_c, 0.0)) * sharpness;
    return (((b + d) + (h + f)) * lobe + e) * (1.0 / (4 * lobe + 1));
}

// ---- The pass on the device ------------------------------------------------------------------------------------

uint16_t Half(double v) {
    // The test pictures hold values exact in half precision (multiples of 1/256 in [0, 1]).
    const float f = float(v);
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    // Zero has no exponent to shift: the formula below would give -112 for it.
    if (f == 0.0f)
        return 0;
    // Moves the exponent from bias 127 to 15 and drops 13 mantissa bits, which are zero for the
    // test values. For 0.25 the exponent is 13, giving 0x3400. Negative or out-of-range numbers
    // are not handled.
    const int e = int((bits >> 23) & 0xFF) - 127 + 15;
    return uint16_t((e << 10) | ((bits & 0x7FFFFF) >> 13));
}

// Exact in double. For 0x3C00, e is 15 and m is 0, giving 1024 * 2^-10 = 1; exponent 0 marks the
// subnormals, which lack the implied leading 1024.
double FromHalf(uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    if (e == 0)
        return sign * std::ldexp(m, -24);
    return sign * std::ldexp(1024 + m, e - 25);
}

// A smooth ramp with hard diagonal and circular edges, values multiples of 1/256.
Picture TestPicture(uint32_t w, uint32_t h) {
    // Values have to stay multiples of 1/256 within [0, 1], because Half cuts off the rest without
    // notice and Rcas assumes that range.
    Picture p{w, h, std::vector<Rgb>(size_t(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const double q = 1.0 / 256.0;
            double r = std::floor(255.0 * x / w) * q;
            double g = std::floor(255.0 * y / h) * q;
            // Integer division makes diagonal stripes whose blue jumps between 30 and 200; the
            // blocks set further down, 3 wide and 5 high, add full blue.
            double b = ((x + 2 * y) / 7) % 2 ? 200 * q : 30 * q;
            const double dx = double(x) - w / 2.0, dy = double(y) - h / 2.0;
            // Inside a circle of radius h / 3 red is inverted and green held, which gives an edge
            // in all directions for EASU's direction search.
            if (dx * dx + dy * dy < (h / 3.0) * (h / 3.0))
                r = 1.0 - r, g = 240 * q;
            if ((x / 3 + y / 5) % 9 == 0)
                b = 1.0;
            p.texels[size_t(y) * w + x] = {r, g, b};
        }
    }
    return p;
}

Picture Flat(uint32_t w, uint32_t h, Rgb c) {
    return {w, h, std::vector<Rgb>(size_t(w) * h, c)};
}

class FsrPassDevice : public VkTest::DeviceTest {
protected:
    static void Barrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
        VkTest::FullBarrier(cmdbuf, image, from, to);
    }

    // Runs the pass on `in` into an output of ow x oh and reads the result back; nullopt when the pass returned
    // the input view.
    std::optional<Picture> Run(FsrPass& pass, Vulkan::Scheduler& scheduler, const Picture& in, uint32_t ow,
                               uint32_t oh, const FsrPass::Settings& settings, bool hdr = false) {
        const VkTest::TestImage input(*instance, vk::Format::eR16G16B16A16Sfloat, in.width, in.height,
                                      vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst);
        // Four halves per texel, 8 bytes, in both buffers; the copies below name no row length, so
        // rows are tightly packed.
        VkTest::HostBuffer upload(*instance, uint64_t(in.width) * in.height * 8);
        VkTest::HostBuffer readback(*instance, uint64_t(ow) * oh * 8);
        auto* halves = reinterpret_cast<uint16_t*>(upload.Data());
        for (size_t t = 0; t < in.texels.size(); ++t) {
            halves[4 * t + 0] = Half(in.texels[t].r);
            halves[4 * t + 1] = Half(in.texels[t].g);
            halves[4 * t + 2] = Half(in.texels[t].b);
            halves[4 * t + 3] = Half(1.0);
        }
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        // Starting from the undefined layout may discard the contents, which is fine as the copy
        // fills the whole image.
        Barrier(cmdbuf, input.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        const vk::BufferImageCopy up{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                     {in.width, in.height, 1}};
        cmdbuf.copyBufferToImage(upload.Handle(), input.image, vk::ImageLayout::eTransferDstOptimal, up);
        Barrier(cmdbuf, input.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal);
        // The tick names the submission that uses the pass's images now; the pass later asks about
        // such ticks before it frees replaced images.
        const vk::ImageView result = pass.Render(cmdbuf, input.view, {in.width, in.height}, {ow, oh}, settings, hdr,
                                                 scheduler.CurrentTick());
        std::optional<Picture> out;
        // When the pass did nothing there is no output of this run to copy, and LastOutputImage
        // would not belong to it.
        if (result != input.view) {
            const vk::Image image = pass.LastOutputImage();
            Barrier(cmdbuf, image, vk::ImageLayout::eShaderReadOnlyOptimal, vk::ImageLayout::eTransferSrcOptimal);
            const vk::BufferImageCopy down{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {ow, oh, 1}};
            cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(), down);
            // Restores the layout Render left the image in, as the pass keeps the image for later
            // runs.
            Barrier(cmdbuf, image, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eShaderReadOnlyOptimal);
        }
        // The readback holds the result only after the GPU is done. The buffers and the input
        // image are also local, so the work must end before they are destroyed.
        scheduler.Finish();
        if (result != input.view) {
            Picture p{ow, oh, std::vector<Rgb>(size_t(ow) * oh)};
            const auto* words = reinterpret_cast<const uint16_t*>(readback.Data());
            for (size_t t = 0; t < p.texels.size(); ++t) {
                p.texels[t] = {FromHalf(words[4 * t]), FromHalf(words[4 * t + 1]), FromHalf(words[4 * t + 2])};
                // 0x3C00 is 1.0 as a half, the alpha uploaded above, so an opaque input has to
                // stay opaque.
                EXPECT_EQ(words[4 * t + 3], 0x3C00) << "alpha at texel " << t;
            }
            out = std::move(p);
        }
        return out;
    }

    // A pass whose retired images are freed only when the test says their submission has finished.
    void CreatePass(FsrPass& pass, uint32_t entries = 2,
                    Vulkan::HostPasses::FsrPrecision precision = Vulkan::HostPasses::FsrPrecision::Half) {
        // The callback captures the fixture, so the pass must not use it after the test object is
        // gone.
        pass.Create(instance->GetDevice(), instance->GetAllocator(), entries,
                    [this](uint64_t tick) { return tick < free_below; }, precision);
    }
    // Ticks below this count as finished, whatever the GPU has really done. The default lets
    // retired images go at the first chance; a test lowers it to hold them back.
    uint64_t free_below = UINT64_MAX;
};

struct ErrorStats {
    double max = 0, mean = 0;
};

// Calls reference once per pixel and takes three channels from it. max is the worst single
// channel, mean the average over all channels; the picture must not be empty.
template <typename F>
ErrorStats Compare(const Picture& gpu, F&& reference) {
    ErrorStats s;
    for (uint32_t y = 0; y < gpu.height; ++y) {
        for (uint32_t x = 0; x < gpu.width; ++x) {
            const Rgb want = reference(x, y);
            const Rgb got = gpu.texels[size_t(y) * gpu.width + x];
            for (double d : {got.r - want.r, got.g - want.g, got.b - want.b}) {
                s.max = std::max(s.max, std::abs(d));
                s.mean += std::abs(d);
            }
        }
    }
    // Starting with 3.0 makes the product a double, so large pictures cannot overflow 32 bits.
    s.mean /= 3.0 * gpu.width * gpu.height;
    return s;
}

TEST_F(FsrPassDevice, EasuMatchesDoublePrecisionReference) {
    Vulkan::Scheduler scheduler(*instance, false);
    FsrPass pass;
    CreatePass(pass);
    const Picture in = TestPicture(1280, 720);
    const auto out = Run(pass, scheduler, in, 1920, 1080, {true, false, 0.0f});
    ASSERT_TRUE(out.has_value());
    const ErrorStats s = Compare(*out, [&](uint32_t x, uint32_t y) { return Easu(in, 1920, 1080, x, y); });
    // Half-precision arithmetic against double: a few units of 2^-10 on the whole, edges a little more.
    EXPECT_LT(s.max, 0.03) << "mean " << s.mean;
    EXPECT_LT(s.mean, 1e-3) << "max " << s.max;
    pass.Destroy();
}

TEST_F(FsrPassDevice, RcasMatchesDoublePrecisionReference) {
    Vulkan::Scheduler scheduler(*instance, false);
    FsrPass pass;
    CreatePass(pass);
    const Picture in = TestPicture(200, 120);
    // The half form receives its sharpness cut to a half, so the reference has to use the same
    // number: for 0.5, 2^-0.5 = 0.70711 becomes 0.70703.
    for (float attenuation : {0.0f, 0.5f}) {
        const auto out = Run(pass, scheduler, in, 200, 120, {false, true, attenuation});
        ASSERT_TRUE(out.has_value());
        // RCAS sharpens EASU's result at scale 1.
        const double sharpness = FromHalf(Vulkan::HostPasses::HalfFromFloatTruncating(std::exp2(-attenuation)));
        const Picture easu = EasuPicture(in, 200, 120);
        const ErrorStats s = Compare(*out, [&](uint32_t x, uint32_t y) { return Rcas(easu, sharpness, x, y); });
        EXPECT_LT(s.max, 0.01) << attenuation << " mean " << s.mean;
        EXPECT_LT(s.mean, 1e-3) << attenuation << " max " << s.max;
    }
    pass.Destroy();
}

TEST_F(FsrPassDevice, FlatStaysFlatAndWeakSharpeningIsNearIdentity) {
    Vulkan::Scheduler scheduler(*instance, false);
    FsrPass pass;
    CreatePass(pass);
    // All three channels are exact as halves, so the checks below can ask for an error of exactly
    // zero.
    const Rgb grey{0.25, 0.5, 0.75};
    // The 3x2 input is smaller than EASU's 4x4 reach, so its taps run past the edges in both
    // directions and depend on edge clamping.
    for (const auto& [w, h, ow, oh, settings] :
         std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, FsrPass::Settings>>{
             {64, 36, 97, 55, {true, false, 0.0f}}, {64, 36, 97, 55, {true, true, 0.0f}},
             {40, 40, 40, 40, {false, true, 0.0f}}, {3, 2, 1920, 1080, {true, true, 0.0f}}}) {
        const auto out = Run(pass, scheduler, Flat(w, h, grey), ow, oh, settings);
        ASSERT_TRUE(out.has_value());
        const ErrorStats s = Compare(*out, [&](uint32_t, uint32_t) { return grey; });
        EXPECT_EQ(s.max, 0.0) << w << "x" << h << " -> " << ow << "x" << oh;
    }
    const Picture in = TestPicture(96, 64);
    // An attenuation of 8 leaves a sharpness of 1/256 and a lobe of at most 0.1875 / 256, about
    // 0.0007, so the result stays close to EASU's.
    const auto out = Run(pass, scheduler, in, 96, 64, {false, true, 8.0f});
    ASSERT_TRUE(out.has_value());
    const Picture easu = EasuPicture(in, 96, 64);
    const ErrorStats s = Compare(*out, [&](uint32_t x, uint32_t y) { return easu.At(x, y); });
    EXPECT_LT(s.max, 2.0 / 256.0);
    pass.Destroy();
}

TEST_F(FsrPassDevice, HdrSquaresAndNothingRunsOutsideItsCases) {
    Vulkan::Scheduler scheduler(*instance, false);
    FsrPass pass;
    CreatePass(pass);
    const Rgb grey{0.25, 0.5, 0.75};
    // Squaring takes 0.25 to 0.0625; done in both filters it would give 0.0039, so the second
    // round shows that EASU leaves it to RCAS.
    for (bool rcas : {false, true}) {
        const auto out = Run(pass, scheduler, Flat(32, 32, grey), 48, 48, {true, rcas, 0.0f}, true);
        ASSERT_TRUE(out.has_value());
        // Squared once: by EASU alone, or by RCAS after it.
        EXPECT_EQ(Compare(*out, [&](uint32_t, uint32_t) { return Rgb{0.0625, 0.25, 0.5625}; }).max, 0.0) << rcas;
    }
    // The width does not grow here, the next line changes size without upscaling, and the last has
    // equal sizes without sharpening. Run gives nullopt for these because Render handed back its
    // input view.
    EXPECT_FALSE(Run(pass, scheduler, Flat(32, 24, grey), 32, 48, {true, true, 0.0f}).has_value());
    EXPECT_FALSE(Run(pass, scheduler, Flat(32, 24, grey), 64, 48, {false, true, 0.0f}).has_value());
    EXPECT_FALSE(Run(pass, scheduler, Flat(32, 24, grey), 32, 24, {true, false, 0.0f}).has_value());
    pass.Destroy();
}

// The 32-bit form of both filters, in 8-bit steps of the shown picture: within one step of the exact result
// everywhere, and of the half form after EASU. After RCAS the half form itself strays from the exact result (the
// sharpening lobe multiplies its rounding up to seven times); every step by which the two forms differ beyond one
// is such a stray of the half form.
TEST_F(FsrPassDevice, FullPrecisionMatchesTheExactResultAndTheHalfForm) {
    using Vulkan::HostPasses::FsrPrecision;
    Vulkan::Scheduler scheduler(*instance, false);
    FsrPass half, full;
    CreatePass(half, 2, FsrPrecision::Half);
    CreatePass(full, 2, FsrPrecision::Full);
    EXPECT_EQ(full.Precision(), FsrPrecision::Full);
    struct Case {
        uint32_t w, h, ow, oh;
        FsrPass::Settings settings;
    };
    const Case cases[] = {
        {320, 180, 480, 270, {true, false, 0.0f}},
        {320, 180, 480, 270, {true, true, 0.5f}},
        {200, 120, 200, 120, {false, true, 0.0f}},
        {200, 120, 200, 120, {false, true, 0.5f}},
    };
    // The 8-bit level a display would get, from 0 to 255, so errors are counted in steps of the
    // shown picture.
    const auto step = [](double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 255.0); };
    for (const Case& c : cases) {
        const Picture in = TestPicture(c.w, c.h);
        const auto a = Run(half, scheduler, in, c.ow, c.oh, c.settings);
        const auto b = Run(full, scheduler, in, c.ow, c.oh, c.settings);
        ASSERT_TRUE(a.has_value() && b.has_value());
        const Picture easu = EasuPicture(in, c.ow, c.oh);
        // Not cut to a half, unlike in the RCAS test above, since the full form is held to the
        // exact result.
        const double sharpness = std::exp2(-c.settings.rcas_attenuation);
        long to_exact = 0, to_half = 0, unexplained = 0;
        for (uint32_t y = 0; y < c.oh; ++y) {
            for (uint32_t x = 0; x < c.ow; ++x) {
                const size_t t = size_t(y) * c.ow + x;
                const Rgb exact = c.settings.use_rcas ? Rcas(easu, sharpness, x, y) : easu.texels[t];
                const Rgb h = a->texels[t], f = b->texels[t];
                for (const auto& [e, hv, fv] : {std::tuple{exact.r, h.r, f.r}, std::tuple{exact.g, h.g, f.g},
                                                 std::tuple{exact.b, h.b, f.b}}) {
                    const long full_off = std::abs(step(fv) - step(e));
                    const long apart = std::abs(step(fv) - step(hv));
                    to_exact = std::max(to_exact, full_off);
                    to_half = std::max(to_half, apart);
                    // How far the two forms differ beyond one step and beyond the half form's own
                    // error. With the half form 3 steps off and the forms 3 apart this is 3 - 1 -
                    // 3 = -1, which passes; with it 1 step off it would be 1 and fail.
                    unexplained = std::max(unexplained, apart - 1 - std::abs(step(hv) - step(e)));
                }
            }
        }
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.ow) +
                                 "x" + std::to_string(c.oh) + (c.settings.use_rcas ? " rcas" : "");
        EXPECT_LE(to_exact, 1) << name;
        EXPECT_LE(unexplained, 0) << name;
        if (!c.settings.use_rcas) {
            EXPECT_LE(to_half, 1) << name;
        }
    }
    half.Destroy();
    full.Destroy();
}

// Images replaced after a size change stay alive until the submission that last used them has finished.
TEST_F(FsrPassDevice, ReplacedImagesWaitForTheirLastSubmission) {
    Vulkan::Scheduler scheduler(*instance, false);
    FsrPass pass;
    CreatePass(pass, 2);
    const Rgb grey{0.5, 0.5, 0.5};
    const uint64_t first = scheduler.CurrentTick();
    // Run waits for the GPU itself, so the real work is over each time; this makes the pass
    // believe otherwise.
    free_below = first;  // nothing has finished
    ASSERT_TRUE(Run(pass, scheduler, Flat(16, 16, grey), 32, 32, {true, true, 0.0f}).has_value());
    ASSERT_TRUE(Run(pass, scheduler, Flat(16, 16, grey), 32, 32, {true, true, 0.0f}).has_value());
    // Two runs at one size use both entries, and nothing is replaced.
    EXPECT_EQ(pass.RetiredCount(), 0u);
    // The new size rebuilds each entry at its own next use, keeping the old images.
    ASSERT_TRUE(Run(pass, scheduler, Flat(16, 16, grey), 40, 40, {true, true, 0.0f}).has_value());
    // With both filters on, rebuilding an entry retires two images, marked with the tick of that
    // entry's last use and not of the present run.
    EXPECT_EQ(pass.RetiredCount(), 2u);
    ASSERT_TRUE(Run(pass, scheduler, Flat(16, 16, grey), 40, 40, {true, true, 0.0f}).has_value());
    EXPECT_EQ(pass.RetiredCount(), 4u);
    // The first entry was last used by the first submission: once that has finished, its images go.
    free_below = first + 1;
    ASSERT_TRUE(Run(pass, scheduler, Flat(16, 16, grey), 40, 40, {true, true, 0.0f}).has_value());
    // The second entry's two images were last used one tick later, so they stay.
    EXPECT_EQ(pass.RetiredCount(), 2u);
    free_below = UINT64_MAX;
    // This run changes nothing on screen, as the width does not grow, yet it still frees the
    // retired images that have become due.
    EXPECT_FALSE(Run(pass, scheduler, Flat(16, 16, grey), 16, 40, {true, true, 0.0f}).has_value());
    EXPECT_EQ(pass.RetiredCount(), 0u);
    pass.Destroy();
}

}  // namespace
