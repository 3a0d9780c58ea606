/*
 * Checks the view parameters derived from guest image descriptors and from colour and depth target
 * registers. Sampled and storage views combine a descriptor with a shader resource that tells how
 * the shader uses the image; target views come from raw register words. The range tests walk a
 * table of cases, and a scoped trace tells which case a failure belongs to.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "tests/video_core/texture_cache/descriptors.h"
#include "video_core/texture_cache/image_view.h"

namespace {

using T = AmdGpu::ImageType;
using TextureCacheTest::Descriptor;
using TextureCacheTest::NoMsaa;
using VideoCore::ImageViewInfo;

// Of the two flags, is_array keeps or drops the extra layers of a non-cube array image, and
// is_written asks for a writable storage view.
Shader::ImageResource Resource(bool is_array, bool is_written = false) {
    Shader::ImageResource resource;
    resource.is_array = is_array;
    resource.is_written = is_written;
    return resource;
}

TEST(ImageViewInfoDescriptor, TypesLayersAndLevels) {
    struct Case {
        std::string name;
        Descriptor descriptor;
        bool is_array;
        bool no_msaa;
        T type;
        uint32_t base_layer, layers, base_level, levels;
    };
    // A cube is viewed as a 2D array with one layer per face. The last layer is inclusive, so
    // last_array 5 gives 5 - 0 + 1 = 6 layers, even when the shader resource is not an array.
    Descriptor cube;
    cube.type = T::Cube;
    cube.last_array = 5;
    Descriptor cube_one = cube;
    cube_one.last_array = 0;
    Descriptor array;
    array.type = T::Color2DArray;
    array.depth = 6;
    array.base_array = 2;
    array.last_array = 4;
    // With a depth of 6 the layers are 0 to 5, so base 9 is pulled back to layer 5 and one layer
    // remains.
    Descriptor past_end = array;
    past_end.base_array = 9;
    past_end.last_array = 9;
    // A base level of 3 above a last level of 1 would count 1 - 3 + 1 = -1 levels; the view keeps
    // base 3 and has one level instead.
    Descriptor mips;
    mips.base_level = 3;
    mips.last_level = 1;
    Descriptor mips_ok;
    mips_ok.base_level = 1;
    mips_ok.last_level = 4;
    Descriptor msaa_array;
    msaa_array.type = T::Color2DMsaaArray;
    msaa_array.last_level = 2;
    msaa_array.depth = 2;
    msaa_array.last_array = 1;
    const Case cases[] = {
        {"cube", cube, false, false, T::Color2DArray, 0, 6, 0, 1},
        {"arrayed cube", cube, true, false, T::Color2DArray, 0, 6, 0, 1},
        {"cube of one face", cube_one, false, false, T::Color2DArray, 0, 1, 0, 1},
        {"array read flat", array, false, false, T::Color2D, 2, 1, 0, 1},
        {"array", array, true, false, T::Color2DArray, 2, 3, 0, 1},
        {"base past the layers", past_end, true, false, T::Color2DArray, 5, 1, 0, 1},
        {"base level above the last", mips, false, false, T::Color2D, 0, 1, 3, 1},
        {"levels from the base", mips_ok, false, false, T::Color2D, 0, 1, 1, 4},
        // The last-level field holds the sample count: one level.
        {"multisampled array", msaa_array, true, false, T::Color2DMsaaArray, 0, 2, 0, 1},
        {"multisampled array read flat", msaa_array, false, false, T::Color2DMsaa, 0, 1, 0, 1},
        {"multisampling off", msaa_array, true, true, T::Color2DArray, 0, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in place before the view info is built: the last case differs from
        // "multisampled array" in this setting alone and expects a plain 2D array type.
        const NoMsaa no_msaa{c.no_msaa};
        const ImageViewInfo info(c.descriptor.Build(), Resource(c.is_array));
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.base_layer, c.base_layer);
        EXPECT_EQ(info.layers, c.layers);
        EXPECT_EQ(info.base_level, c.base_level);
        EXPECT_EQ(info.levels, c.levels);
    }
}

// The same sRGB descriptor gives an sRGB format when sampled but a Unorm one when written, and a
// storage view also ignores the descriptor's swizzle.
TEST(ImageViewInfoDescriptor, StorageViewsAreUnormWithIdentitySwizzle) {
    Descriptor srgb;
    srgb.number_format = 9;
    const ImageViewInfo sampled(srgb.Build(), Resource(false));
    EXPECT_EQ(sampled.format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_FALSE(sampled.writable);
    const ImageViewInfo storage(srgb.Build(), Resource(false, true));
    EXPECT_EQ(storage.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_TRUE(storage.writable);
    EXPECT_EQ(storage.mapping, vk::ComponentMapping{});

    Descriptor swizzled;
    AmdGpu::Image image = swizzled.Build();
    // Four 3-bit selectors start at bit 32, the first in the lowest bits. The OR can only add
    // bits, so Build() must not have set others in this field.
    image.q[1] |= uint64_t{6 | 5 << 3 | 4 << 6 | 1 << 9} << 32;  // B, G, R, one
    // The minimum LOD is expected back as the raw field value, not converted to a float.
    image.q[0] |= uint64_t{0x180} << 40;
    const ImageViewInfo read(image, Resource(false));
    EXPECT_EQ(read.mapping, (vk::ComponentMapping{vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eG,
                                                  vk::ComponentSwizzle::eR, vk::ComponentSwizzle::eOne}));
    EXPECT_EQ(read.min_lod, 0x180u);
    EXPECT_EQ(ImageViewInfo(image, Resource(false, true)).mapping, vk::ComponentMapping{});
}

TEST(ImageViewInfoTargets, SliceRanges) {
    struct Case {
        uint32_t slice_start, slice_max;
        T type;
        uint32_t base_layer, layers;
    };
    const Case cases[] = {{2, 2, T::Color2D, 2, 1}, {2, 3, T::Color2DArray, 2, 2}, {0, 0, T::Color2D, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slice_max);
        AmdGpu::ColorBuffer color;
        // The start slice sits at bit 0 and the last slice at bit 13. Both ends are inclusive: 2
        // to 3 gives base 2 and 3 - 2 + 1 = 2 layers, which makes the view an array, while 2 to 2
        // stays a plain 2D view.
        color.words[3] = c.slice_start | c.slice_max << 13;
        color.words[4] = 10u << 2;
        const ImageViewInfo target(color);
        EXPECT_EQ(target.type, c.type);
        EXPECT_EQ(target.base_layer, c.base_layer);
        EXPECT_EQ(target.layers, c.layers);
        EXPECT_EQ(target.format, vk::Format::eR8G8B8A8Unorm);

        AmdGpu::DepthBuffer depth;
        depth.words[0] = 3;
        const ImageViewInfo depth_target(depth, AmdGpu::DepthView{c.slice_start | c.slice_max << 13},
                                         AmdGpu::DepthControl{1u << 2});
        EXPECT_EQ(depth_target.type, c.type);
        EXPECT_EQ(depth_target.base_layer, c.base_layer);
        EXPECT_EQ(depth_target.layers, c.layers);
        EXPECT_EQ(depth_target.format, vk::Format::eD32Sfloat);
        EXPECT_TRUE(depth_target.writable);
    }
    // A linear-general target keeps its low address bits where the slice start would be.
    AmdGpu::ColorBuffer linear;
    // Taken as a slice start, 0x42 would give base layer 66. Bit 7 in the next word is what sets
    // this target apart from the ones above, and it makes the base layer 0.
    linear.words[3] = 0x42 | 0u << 13;
    linear.words[4] = 10u << 2 | 1u << 7;
    EXPECT_EQ(ImageViewInfo(linear).base_layer, 0u);
}

}  // namespace
