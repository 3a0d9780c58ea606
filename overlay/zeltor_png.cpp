#include "overlay/zeltor_png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace ZeltorPng {

namespace {

bool Fail(Image& image) {
    image = Image{};
    return false;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool DecodeRgba(const uint8_t* data, size_t size, Image& image) {
    image = Image{};
    if (data == nullptr || size == 0 || size > kMaxFileBytes)
        return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return Fail(image);
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        return Fail(image);
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(size_t{png.width} * png.height * 4);
    // The reader frees its own state whether it succeeds or fails.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), png_int_32(png.width * 4), nullptr))
        return Fail(image);
    return true;
}

bool LoadRgba(const char* path, Image& image) {
    image = Image{};
    if (path == nullptr)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file{std::fopen(path, "rb")};
    if (!file)
        return false;
    // Chunks of 64 KiB until the end, or until more than the largest file taken is held: such a file is refused
    // by its size without reading the rest.
    std::vector<uint8_t> bytes;
    constexpr size_t kChunk = 65536;
    while (bytes.size() <= kMaxFileBytes) {
        const size_t held = bytes.size();
        bytes.resize(held + kChunk);
        const size_t got = std::fread(bytes.data() + held, 1, kChunk, file.get());
        bytes.resize(held + got);
        if (got < kChunk)
            break;
    }
    if (std::ferror(file.get()))
        return false;
    return DecodeRgba(bytes.data(), bytes.size(), image);
}

}  // namespace ZeltorPng
