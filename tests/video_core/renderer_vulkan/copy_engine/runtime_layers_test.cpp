// The layer counts that copies between images of different types use.
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"

namespace {

using Type = AmdGpu::ImageType;

// Checks the pair of layer counts that SanitizeCopyLayers returns for a source, a destination and
// a copy depth. Only type and layer count are set in the descriptions, so no device or image is
// needed.
VideoCore::ImageInfo Shape(Type type, uint32_t layers) {
    VideoCore::ImageInfo info;
    info.type = type;
    info.layers = layers;
    return info;
}

TEST(SanitizeCopyLayers, CountsAreCoercedAndNeverExceedAnImage) {
    struct Case {
        const char* name;
        Type src_type;
        uint32_t src_layers;
        Type dst_type;
        uint32_t dst_layers;
        uint32_t depth;
        uint32_t src;
        uint32_t dst;
    };
    // Between an array and a volume, the volume counts as one layer and the array side is limited
    // by the depth: 8 layers at depth 4 give 4 and 1. Two colour arrays of one type both get the
    // smaller count, while 1D into 2D keeps 3 and 5.
    constexpr Case cases[] = {
        {"equal arrays", Type::Color2D, 6, Type::Color2D, 6, 1, 6, 6},
        {"arrays to the minimum", Type::Color2D, 6, Type::Color2D, 4, 1, 4, 4},
        {"volumes have one layer", Type::Color3D, 3, Type::Color3D, 2, 8, 1, 1},
        {"layers into a shallower volume", Type::Color2D, 8, Type::Color3D, 1, 4, 4, 1},
        {"layers into a deeper volume", Type::Color2D, 4, Type::Color3D, 1, 8, 4, 1},
        {"volume into more layers", Type::Color3D, 1, Type::Color2D, 6, 4, 1, 4},
        {"volume into fewer layers", Type::Color3D, 1, Type::Color2D, 2, 4, 1, 2},
        {"1D into 2D unchanged", Type::Color1D, 3, Type::Color2D, 5, 1, 3, 5},
    };
    for (const Case& c : cases) {
        const auto [src, dst] =
            Vulkan::SanitizeCopyLayers(Shape(c.src_type, c.src_layers), Shape(c.dst_type, c.dst_layers), c.depth);
        EXPECT_EQ(src, c.src) << c.name;
        EXPECT_EQ(dst, c.dst) << c.name;
    }
}

}  // namespace
