/*
 * Turns raw 32-bit-per-pixel image data into opaque 8-bit RGBA and writes it out as a PNG under a
 * name built from a serial and the local time. ScreenshotToRgba8 fills the buffer that WritePng
 * expects, sending 10-bit pixels through an HDR to sRGB conversion on the way. The functions keep
 * no state between calls. Conversion and writing report failure by returning false, so the first
 * result has to be checked before the second step.
 */
#include "video_core/renderer_vulkan/vk_screenshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <png.h>

namespace Vulkan {

namespace {

double Pq(double code) {
    // SMPTE ST 2084 decoding to linear light relative to 10000 nits.
    constexpr double m1 = 2610.0 / 16384.0;
    constexpr double m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0;
    constexpr double c2 = 2413.0 / 4096.0 * 32.0;
    constexpr double c3 = 2392.0 / 4096.0 * 32.0;
    // The clamp keeps the power's base within its domain; a code of 1.0 decodes to 1.0, meaning
    // 10000 nits.
    const double e = std::pow(std::clamp(code, 0.0, 1.0), 1.0 / m2);
    // Code 0 makes e - c1 negative, and a fractional power of that would be NaN; the floor turns
    // it into black.
    return std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1.0 / m1);
}

// Input outside 0 to 1 is clipped, which is where highlights above reference white and
// out-of-gamut colours end up.
uint8_t SrgbByte(double linear) {
    const double x = std::clamp(linear, 0.0, 1.0);
    const double encoded = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(encoded * 255.0));
}

// Kept apart from the caller: libpng reports errors by longjmp, and no local of this frame changes after setjmp.
bool EncodePng(std::FILE* file, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    // A libpng error in any later call returns here with a nonzero value, and both structs are
    // freed. The null test stands first because setjmp is only needed once info exists.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The row offset is computed in 64 bits, as row * width * 4 can pass the 32-bit range.
    for (uint32_t row = 0; row < height; ++row)
        png_write_row(png, rgba.data() + uint64_t{row} * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::array<uint8_t, 3> Hdr10ToSrgb8(uint32_t r, uint32_t g, uint32_t b) {
    // Reference white of SDR content at 203 nits maps to 1.0.
    constexpr double scale = 10000.0 / 203.0;
    // A 1000-nit channel decodes to 0.1 and scales to about 4.93, so it later clips to 255.
    const double lr = Pq(r / 1023.0) * scale;
    const double lg = Pq(g / 1023.0) * scale;
    const double lb = Pq(b / 1023.0) * scale;
    // BT.2020 to BT.709 primaries.
    const double r709 = 1.6605 * lr - 0.5876 * lg - 0.0728 * lb;
    const double g709 = -0.1246 * lr + 1.1329 * lg - 0.0083 * lb;
    const double b709 = -0.0182 * lr - 0.1006 * lg + 1.1187 * lb;
    // Each matrix row sums to about 1, so greys stay grey. Pure BT.2020 green gives a red of
    // -0.5876 times its level, which SrgbByte clips to 0.
    return {SrgbByte(r709), SrgbByte(g709), SrgbByte(b709)};
}

// Expects tightly packed rows of four bytes per pixel. Short data leaves rgba untouched, while an
// unsupported format leaves it empty.
bool ScreenshotToRgba8(vk::Format format, std::span<const uint8_t> data, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& rgba) {
    const uint64_t pixels = uint64_t{width} * height;
    if (data.size() < pixels * 4)
        return false;
    rgba.resize(pixels * 4);
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Srgb:
        for (uint64_t i = 0; i < pixels; ++i) {
            // Unorm and sRGB bytes are copied alike, with no transfer curve applied; alpha is
            // forced to opaque.
            std::copy_n(&data[i * 4], 3, &rgba[i * 4]);
            rgba[i * 4 + 3] = 255;
        }
        return true;
    case vk::Format::eB8G8R8A8Unorm:
    case vk::Format::eB8G8R8A8Srgb:
        for (uint64_t i = 0; i < pixels; ++i) {
            rgba[i * 4 + 0] = data[i * 4 + 2];
            rgba[i * 4 + 1] = data[i * 4 + 1];
            rgba[i * 4 + 2] = data[i * 4 + 0];
            rgba[i * 4 + 3] = 255;
        }
        return true;
    case vk::Format::eA2B10G10R10UnormPack32:
        for (uint64_t i = 0; i < pixels; ++i) {
            uint32_t word;
            // Copied out because the byte span promises no alignment for a 32-bit read. Red sits
            // in the low ten bits, and the top two alpha bits are dropped.
            std::memcpy(&word, &data[i * 4], 4);
            const auto rgb = Hdr10ToSrgb8(word & 0x3FF, (word >> 10) & 0x3FF, (word >> 20) & 0x3FF);
            std::copy(rgb.begin(), rgb.end(), &rgba[i * 4]);
            rgba[i * 4 + 3] = 255;
        }
        return true;
    default:
        rgba.clear();
        return false;
    }
}

// One disallowed character replaces the whole serial, it is not stripped. Slashes and dots are not
// allowed, so the result cannot add a directory to the file name.
std::string SafeSerial(std::string_view serial) {
    const bool safe = !serial.empty() && serial.size() <= 16 && std::ranges::all_of(serial, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return safe ? std::string(serial) : std::string("zeltor");
}

std::string ScreenshotFileName(std::string_view serial, std::chrono::system_clock::time_point when) {
    // Seconds and milliseconds come from one count: 1234567 microseconds give second 1 and suffix
    // 234. Two shots within one millisecond share a name.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}.png", SafeSerial(serial), local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       (micros / 1000) % 1000);
}

// Writes to a sibling ".part" file and renames it at the end, so a failed write never leaves a
// truncated image under the final name.
bool WritePng(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() < uint64_t{width} * height * 4)
        return false;
    std::filesystem::path temporary = path;
    temporary += ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = EncodePng(file, rgba, width, height);
    // The call stands left of && so that flushing and closing happen even after encoding failed; a
    // full disk may only show up here.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    std::error_code error;
    if (ok) {
        std::filesystem::rename(temporary, path, error);
        ok = !error;
    }
    // The outcome is already settled, so an error from removing the leftover is ignored.
    if (!ok)
        std::filesystem::remove(temporary, error);
    return ok;
}

}  // namespace Vulkan
