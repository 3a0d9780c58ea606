// PNG pictures made by ImageMagick (png_pictures.py), decoded and compared with what ImageMagick itself reads from
// the same files.
#include "overlay/zeltor_png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_path.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Made once per process and removed when it ends (the largest picture's pixels alone are 64 MiB).
struct PictureFiles {
    std::string dir;
    ~PictureFiles() { std::filesystem::remove_all(dir); }
};

const std::string& PictureDir() {
    static const PictureFiles files{[] {
        const std::string path = test_support::process_temp_path("zeltor_png");
        const std::string command = std::string(ZELTOR_PYTHON) + " " + ZELTOR_SOURCE_DIR +
                                    "/tests/overlay/png_pictures.py " + path;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }()};
    return files.dir;
}

std::string Picture(const std::string& name) {
    return PictureDir() + "/" + name + ".png";
}

struct Decoded {
    const char* name;
    uint32_t width, height;
    int tolerance;  // per channel: ImageMagick and libpng round 16-bit samples to 8 bits each their own way
};

// Interlaced 16-bit pictures are left out: libpng 1.6.39's simplified reader mixes up their rows (see README).
TEST(ZeltorPng, DecodesAsImageMagickReads) {
    constexpr Decoded kCases[] = {
        {"palette", 61, 37, 0},    {"grey", 61, 37, 0},      {"grey_alpha", 61, 37, 0},
        {"rgb", 61, 37, 0},        {"rgba", 61, 37, 0},      {"interlaced", 61, 37, 0},
        {"one_pixel", 1, 1, 0},    {"rgb16", 61, 37, 1},     {"rgba16", 61, 37, 1},
        {"largest", 4096, 4096, 0},
    };
    for (const Decoded& c : kCases) {
        SCOPED_TRACE(c.name);
        ZeltorPng::Image image;
        ASSERT_TRUE(ZeltorPng::LoadRgba(Picture(c.name), image));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        const Bytes expected = ReadFile(PictureDir() + "/" + c.name + ".rgba");
        ASSERT_EQ(image.pixels.size(), size_t{c.width} * c.height * 4);
        ASSERT_EQ(expected.size(), image.pixels.size());
        size_t worst = 0, first_bad = expected.size();
        for (size_t i = 0; i < expected.size(); ++i) {
            const size_t difference = size_t(std::abs(int(image.pixels[i]) - int(expected[i])));
            worst = std::max(worst, difference);
            if (difference > size_t(c.tolerance) && first_bad == expected.size())
                first_bad = i;
        }
        EXPECT_LE(worst, size_t(c.tolerance)) << "first byte out of tolerance at " << first_bad;
    }
}

// Every refusal leaves an empty image, also over one that held a picture before.
TEST(ZeltorPng, RefusalsLeaveAnEmptyImage) {
    const std::string padded = PictureDir() + "/padded.png";
    {
        // A valid picture followed by more bytes than a file may hold: refused by the file's size.
        std::filesystem::copy_file(Picture("rgba"), padded, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(padded, ZeltorPng::kMaxFileBytes + 1);
    }
    const struct {
        const char* what;
        std::string path;
    } kFiles[] = {
        {"4097 columns", Picture("too_wide")},
        {"cut in the image data", Picture("truncated")},
        {"no bytes", Picture("empty")},
        {"no file", PictureDir() + "/missing.png"},
        {"a directory", PictureDir()},
        {"more than 64 MiB", padded},
    };
    ZeltorPng::Image image;
    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ZeltorPng::LoadRgba(Picture("one_pixel"), image));
        EXPECT_FALSE(ZeltorPng::LoadRgba(c.path, image));
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }

    ASSERT_TRUE(ZeltorPng::LoadRgba(Picture("one_pixel"), image));
    EXPECT_FALSE(ZeltorPng::LoadRgba(nullptr, image));
    EXPECT_TRUE(image.pixels.empty());

    const Bytes png = ReadFile(Picture("one_pixel"));
    ASSERT_TRUE(ZeltorPng::DecodeRgba(png.data(), png.size(), image));
    EXPECT_FALSE(ZeltorPng::DecodeRgba(nullptr, png.size(), image));
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_FALSE(ZeltorPng::DecodeRgba(png.data(), 0, image));
    // The size limit holds for bytes in memory too, before anything is parsed.
    Bytes large(ZeltorPng::kMaxFileBytes + 1, 0);
    std::copy(png.begin(), png.end(), large.begin());
    EXPECT_FALSE(ZeltorPng::DecodeRgba(large.data(), large.size(), image));
    EXPECT_TRUE(ZeltorPng::DecodeRgba(large.data(), ZeltorPng::kMaxFileBytes, image));
    std::filesystem::remove(padded);
}

}  // namespace
