/*
 * Turns the raw bytes of a presented picture into a PNG on disk. ScreenshotToRgba8 brings the
 * supported pixel layouts to one RGBA byte layout, which is the layout WritePng expects, and sends
 * HDR pixels through Hdr10ToSrgb8 one at a time. ScreenshotFileName builds the name separately and
 * touches no file. The decoding table behind Nits is the one piece of state that outlives a call.
 */
#include "video_core/renderer_vulkan/presentation/vk_screenshot.h"

#include <algorithm>
#include <array>
#include <cerrno>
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

// SMPTE ST 2084 (PQ) decoding of each 10-bit code to cd/m2, built once.
const std::array<float, 1024>& Nits() {
    // A function-local static is built on the first call, and C++ makes other threads wait for it,
    // so no start-up step is needed.
    static const std::array<float, 1024> table = [] {
        std::array<float, 1024> nits{};
        for (uint32_t i = 0; i < nits.size(); ++i) {
            const double n = std::min(i / 1023.0, 1.0);
            const double p = std::pow(n, 0.012683313);
            // Both max calls guard the ends of the curve: code 0 gives p = 0, a negative numerator
            // raised to 0, and so 0 cd/m2. Code 1023 gives p = 1, 0.1640625 / 0.1640625 = 1, and
            // so 10000 cd/m2.
            nits[i] = static_cast<float>(
                10000.0 * std::pow(std::max(p - 0.8359375, 0.0) / std::max(18.8515625 - 18.6875 * p, 0.000001),
                                   6.277395));
        }
        return nits;
    }();
    return table;
}

uint8_t ToneMappedSrgbByte(float v) {
    float x = std::max(v, 0.0f) / 100.0f;  // 100 cd/m2 becomes 1.0
    // The curve reaches 1.0 at 100 cd/m2 and brighter values clip there. 50 cd/m2 gives 1 / 1.5 =
    // 0.667, which the sRGB step below turns into byte 213. The divisor is at least 1 because
    // negative input was raised to 0.
    x = std::clamp(2.0f * x / (x + 1.0f), 0.0f, 1.0f);
    x = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(static_cast<int>(std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f));
}

// Kept apart from the caller: libpng reports errors by longjmp, and no local of this frame changes after setjmp.
bool EncodePng(std::FILE* file, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    // The null test comes first, so setjmp is not reached without an info struct. A later libpng
    // error returns here with a non-zero value and takes the same cleanup path.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The offset is computed in 64 bits so that a large picture does not wrap. WritePng has
    // already checked that the span holds each row.
    for (uint32_t row = 0; row < height; ++row)
        png_write_row(png, rgba.data() + uint64_t{row} * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// The mask keeps each index inside the 1024-entry table. The codes are made linear before the
// matrix, since mixing primaries is valid on light, not on PQ codes.
std::array<uint8_t, 3> Hdr10ToSrgb8(uint32_t r, uint32_t g, uint32_t b) {
    const auto& nits = Nits();
    const float lr = nits[r & 0x3FF];
    const float lg = nits[g & 0x3FF];
    const float lb = nits[b & 0x3FF];
    // Each row sums to about 1, so greys stay grey. A saturated BT.2020 colour can give a negative
    // channel, as pure red does for green, and the tone mapping raises it to 0.
    return {ToneMappedSrgbByte(1.6605f * lr - 0.5876f * lg - 0.0728f * lb),
            ToneMappedSrgbByte(-0.1246f * lr + 1.1329f * lg - 0.0083f * lb),
            ToneMappedSrgbByte(-0.0182f * lr - 0.1006f * lg + 1.1187f * lb)};
}

bool ScreenshotToRgba8(vk::Format format, bool hdr, std::span<const uint8_t> data, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& rgba) {
    const uint64_t pixels = uint64_t{width} * height;
    // Short input is refused before the output vector is touched.
    if (data.size() < pixels * 4)
        return false;
    rgba.resize(pixels * 4);
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Srgb:
        for (uint64_t i = 0; i < pixels; ++i) {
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
            // Copied with memcpy because the byte span promises no 4-byte alignment.
            std::memcpy(&word, &data[i * 4], 4);
            const uint32_t r = word & 0x3FF;
            const uint32_t g = (word >> 10) & 0x3FF;
            const uint32_t b = (word >> 20) & 0x3FF;
            if (hdr) {
                const auto rgb = Hdr10ToSrgb8(r, g, b);
                std::copy(rgb.begin(), rgb.end(), &rgba[i * 4]);
            } else {
                // Adding 511, half the divisor, rounds to nearest: 512 becomes 131071 / 1023 =
                // 128, and 1023 becomes 255.
                rgba[i * 4 + 0] = static_cast<uint8_t>((r * 255 + 511) / 1023);
                rgba[i * 4 + 1] = static_cast<uint8_t>((g * 255 + 511) / 1023);
                rgba[i * 4 + 2] = static_cast<uint8_t>((b * 255 + 511) / 1023);
            }
            rgba[i * 4 + 3] = 255;
        }
        return true;
    default:
        // Drops the zero-filled pixels from the resize, so a failed call leaves no blank picture
        // behind.
        rgba.clear();
        return false;
    }
}

std::string SafeSerial(std::string_view serial) {
    // One character outside the set replaces the whole serial, so no '/' or '.' from it reaches
    // the path. The explicit ranges do not depend on the locale.
    const bool safe = !serial.empty() && serial.size() <= 16 && std::ranges::all_of(serial, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return safe ? std::string(serial) : std::string("zeltor");
}

std::string ScreenshotFileName(std::string_view serial, std::chrono::system_clock::time_point when) {
    // Seconds and milliseconds come from one count and so cannot disagree: 5123456 gives second 5
    // and millisecond 123.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}.png", SafeSerial(serial), local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       (micros / 1000) % 1000);
}

std::error_code WritePng(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width,
                         uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() < uint64_t{width} * height * 4)
        return std::make_error_code(std::errc::invalid_argument);
    // The suffix is appended, giving "a.png.part" in the same directory, so the rename below stays
    // within one directory.
    std::filesystem::path temporary = path;
    temporary += ".part";
    errno = 0;
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    // A successful fopen may still leave errno set, which would be mistaken for the reason of a
    // later failure.
    errno = 0;
    // The first failure's errno is the reason; libpng's own failures (no memory) leave none and read as I/O errors.
    int reason = 0;
    const auto failed = [&reason] {
        if (reason == 0)
            reason = errno != 0 ? errno : EIO;
    };
    if (!EncodePng(file, rgba, width, height))
        failed();
    if (std::fflush(file) != 0)
        failed();
    // Runs even after an earlier failure, to release the handle. Buffered data may meet a full
    // disk as late as the flush or the close, so both results count.
    if (std::fclose(file) != 0)
        failed();
    std::error_code error;
    if (reason == 0) {
        std::filesystem::rename(temporary, path, error);
        if (!error)
            return {};
    } else {
        error = std::error_code(reason, std::generic_category());
    }
    // Reached when encoding, closing or renaming failed. The removal has its own error code so
    // that it cannot replace the one returned.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return error;
}

}  // namespace Vulkan
