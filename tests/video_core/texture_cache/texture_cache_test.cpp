// The texture cache on lavapipe through the real buffer cache, page manager, copy engine and tiling engine: images
// found again, refreshed, invalidated by real guest stores, overlapped, read back into guest memory, aliased and
// collected. Guest stores run on guest threads, so the page manager's fault handler reaches the caches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/guest_memory.h"
#include "common/switches.h"
#include "common/zeltor_copy.h"
#include "core/memory.h"
#include "gpu/shim/zeltor_settings.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "tests/video_core/texture_cache/tiling_cases.h"
#include "tests/video_core/texture_cache/tiling_reference.h"

namespace VideoCore {
// Frees an image as the cache's own paths do, under its lock.
class TextureCacheTestAccess {
public:
    static void Free(TextureCache& cache, Common::SlotId id) {
        std::scoped_lock lock{cache.mutex};
        cache.FreeImage(id);
    }
};
}  // namespace VideoCore

namespace CacheTest {
namespace {

using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::TextureCache;
using Common::SlotId;
using Binding = TextureCache::BindingType;
using VideoCore::GcThresholds;

uint64_t disabled_bits = 0;
uint64_t DisabledBits() {
    return disabled_bits;
}

class TextureCacheTest : public CacheFixture {
protected:
    void SetUp() override {
        // The cache takes its readback mode from the settings the run started with; each test run of this program
        // chooses it by variable, as a start would.
        const auto on = [](const char* value) { return value != nullptr && value[0] == '1'; };
        ZeltorSettings::Values& settings = ZeltorSettings::Get();
        settings.deferred_readback_at_start = on(Common::Switch("ZELTOR_DEFERRED_READBACK"));
        settings.stale_readback_at_start = on(Common::Switch("ZELTOR_STALE_READBACK"));
        CacheFixture::SetUp();
        Common::GuestMemory::SetDisabledOptimizationsQuery(DisabledBits);
        disabled_bits = 0;
    }
    void TearDown() override {
        disabled_bits = 0;
        CacheFixture::TearDown();
    }
    TextureCache& Tc() { return caches->texture_cache; }

    // A linear 2D image of 32-bit elements at a guest offset.
    static ImageInfo Linear(uint64_t offset, uint32_t width, uint32_t height,
                            vk::Format format = vk::Format::eR8G8B8A8Unorm, uint32_t levels = 1) {
        ImageInfo info;
        info.format = format;
        info.type = AmdGpu::ImageType::Color2D;
        info.width = info.pitch = width;
        info.height = height;
        info.levels = levels;
        info.bits_per_block = 32;
        info.guest_address = kGuestBase + offset;
        info.UpdateSize();
        return info;
    }
    static TextureCache::ImageDesc Desc(const ImageInfo& info, Binding binding = Binding::Texture) {
        TextureCache::ImageDesc desc;
        desc.info = info;
        desc.view_info.format = info.format;
        desc.type = binding;
        return desc;
    }
    SlotId Find(const ImageInfo& info, Binding binding = Binding::Texture, bool exact = false) {
        TextureCache::ImageDesc desc = Desc(info, binding);
        return Tc().FindImage(desc, exact);
    }
    // Found and bound as a texture: uploaded from guest memory and watched.
    SlotId Bind(const ImageInfo& info) {
        TextureCache::ImageDesc desc = Desc(info);
        const SlotId id = Tc().FindImage(desc);
        Tc().FindTexture(id, desc);
        return id;
    }
    // Level 0, layer 0 of an image, downloaded by the GPU.
    std::vector<uint8_t> ImageBytes(SlotId id) {
        Image& image = Tc().GetImage(id);
        const uint64_t size = uint64_t{image.info.width} * image.info.height * image.info.bits_per_block / 8;
        auto& host = host_buffers.emplace_back(std::make_unique<VideoCore::Buffer>(
            Instance(), 0, size, VideoCore::MemoryType::HostCached, "image bytes"));
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                       {image.info.width, image.info.height, 1}};
        runtime->DownloadImage(&image, host.get(), {&copy, 1});
        scheduler->Finish();
        host->Invalidate(0, size);
        const auto span = host->MappedSpan();
        return {span.begin(), span.begin() + size};
    }
    // A render target the GPU cleared to all ones.
    SlotId ClearedTarget(const ImageInfo& info) {
        TextureCache::ImageDesc desc = Desc(info, Binding::RenderTarget);
        const SlotId id = Tc().FindImage(desc);
        Tc().FindRenderTarget(id, desc);
        ClearTo(id, 1.0f);
        return id;
    }
    void ClearTo(SlotId id, float value) {
        const vk::ClearValue clear{vk::ClearColorValue{std::array<float, 4>{value, value, value, value}}};
        runtime->ClearImage(&Tc().GetImage(id), {{0, 0}, {1, 1}}, clear);
    }
    // A guest store on a guest thread: faults when the page is watched.
    static void GuestStore(uint64_t offset, uint64_t value) {
        OnGuestThread([&] { *reinterpret_cast<volatile uint64_t*>(Guest(offset)) = value; });
    }
    // Submits until the image was last used `age` ticks ago.
    void AgeTo(SlotId id, uint64_t age) {
        while (scheduler->CurrentTick() - Tc().GetImage(id).gpu_tick < age)
            scheduler->Flush();
    }
};

// ---- Lookup ----------------------------------------------------------------------------------------------------

TEST_F(TextureCacheTest, MemoHitSkipsThePageTableWalk) {
    const ImageInfo info = Linear(0x10000, 64, 64);
    const SlotId id = Find(info);
    const uint64_t walks = Tc().PageWalks();
    EXPECT_EQ(Find(info), id);
    EXPECT_EQ(Tc().PageWalks(), walks);
    // An unrelated registration starts a new epoch; the entry without view offsets is re-validated.
    const SlotId other = Find(Linear(0x200000, 32, 32));
    EXPECT_NE(other, id);
    EXPECT_EQ(Find(info), id);
    EXPECT_EQ(Tc().PageWalks(), walks + 1);
    // With the memo switched off every lookup walks, and finds the same images.
    disabled_bits = 1ull << 7;
    EXPECT_EQ(Find(info), id);
    EXPECT_EQ(Find(Linear(0x200000, 32, 32)), other);
    EXPECT_EQ(Tc().PageWalks(), walks + 3);
}

TEST_F(TextureCacheTest, ExactFormatAndFewerResourcesCreateNewImages) {
    const ImageInfo unorm = Linear(0x10000, 64, 64);
    const SlotId cached = Find(unorm);
    ImageInfo srgb = unorm;
    srgb.format = vk::Format::eR8G8B8A8Srgb;
    EXPECT_EQ(Find(srgb), cached);  // compatible formats share the image
    const SlotId exact = Find(srgb, Binding::Texture, true);
    EXPECT_NE(exact, cached);
    EXPECT_TRUE(Tc().GetImage(cached).flags & VideoCore::Registered);
    // Two levels where the cached image has one: it is freed and replaced.
    ImageInfo two = Linear(0x400000, 64, 64, vk::Format::eR8G8B8A8Unorm, 1);
    const SlotId one = Find(two);
    two.levels = 2;
    two.guest_size = Tc().GetImage(one).info.guest_size;
    two.mips[1] = two.mips[0];
    const SlotId replaced = Find(two);
    EXPECT_NE(replaced, one);
    EXPECT_FALSE(Tc().GetImage(one).flags & VideoCore::Registered);
}

TEST_F(TextureCacheTest, MipLevelRequestReturnsAViewOffset) {
    const ImageInfo mipped = Linear(0x10000, 256, 256, vk::Format::eR8G8B8A8Unorm, 4);
    const SlotId id = Find(mipped);
    ImageInfo level2 = Linear(0x10000 + mipped.mips[2].offset, 64, 64);
    TextureCache::ImageDesc desc = Desc(level2);
    EXPECT_EQ(Tc().FindImage(desc), id);
    EXPECT_EQ(desc.view_info.base_level, 2u);
    // The same request again: the memo keeps the offset.
    TextureCache::ImageDesc again = Desc(level2);
    EXPECT_EQ(Tc().FindImage(again), id);
    EXPECT_EQ(again.view_info.base_level, 2u);
}

TEST_F(TextureCacheTest, UnitImagesMatchAcrossTypes) {
    ImageInfo one = Linear(0x10000, 1, 1);
    const SlotId id = Find(one);
    one.type = AmdGpu::ImageType::Color1D;
    EXPECT_EQ(Find(one), id);
}

TEST_F(TextureCacheTest, FindImageFromRangeChoosesBySize) {
    const SlotId small = Find(Linear(0x10000, 32, 32));  // 4 KiB
    const SlotId large = Find(Linear(0x10000, 64, 32));  // 8 KiB, another pitch: both stay
    ASSERT_NE(small, large);
    ASSERT_EQ(Tc().GetImage(small).info.guest_size, 4096u);
    ASSERT_EQ(Tc().GetImage(large).info.guest_size, 8192u);
    EXPECT_EQ(Tc().FindImageFromRange(kGuestBase + 0x10000, 8192, false), large);
    EXPECT_FALSE(Tc().FindImageFromRange(kGuestBase + 0x10000, 16384, false));
    EXPECT_FALSE(Tc().FindImageFromRange(kGuestBase + 0x10000, 8192, true));  // neither holds GPU data alone
}

TEST_F(TextureCacheTest, ViewsOfTexturesAndTargets) {
    const ImageInfo info = Linear(0x10000, 64, 64);
    TextureCache::ImageDesc desc = Desc(info);
    const SlotId id = Tc().FindImage(desc);
    TextureCache::ViewMemo memo;
    VideoCore::ImageView& view = Tc().FindTexture(id, desc, &memo);
    EXPECT_TRUE(view.handle);
    EXPECT_EQ(memo.image_id, id);
    EXPECT_EQ(&Tc().FindTexture(id, desc, &memo), &view);
    TextureCache::ImageDesc target = Desc(info, Binding::RenderTarget);
    target.info.cmask_address = kGuestBase + 0x300000;
    VideoCore::ImageView& rt = Tc().FindRenderTarget(Tc().FindImage(target), target);
    EXPECT_TRUE(rt.handle);
    EXPECT_TRUE(Tc().GetImage(id).flags & VideoCore::GpuWritten);
    EXPECT_EQ(Tc().surface_metas.count(kGuestBase + 0x300000), 1u);
}

TEST_F(TextureCacheTest, StencilPlaceholderIsFoundAgain) {
    ImageInfo depth = Linear(0x10000, 64, 64, vk::Format::eD32Sfloat);
    depth.props |= VideoCore::Depth;
    TextureCache::ImageDesc desc = Desc(depth, Binding::DepthTarget);
    desc.view_info.format = vk::Format::eD32Sfloat;
    desc.info.stencil_address = kGuestBase + 0x200000;
    desc.info.stencil_size = 4096;
    const SlotId id = Tc().FindImage(desc);
    Tc().FindDepthTarget(id, desc);
    const uint32_t count = Tc().RegisteredCount();
    Tc().FindDepthTarget(id, desc);
    EXPECT_EQ(Tc().RegisteredCount(), count);
    const SlotId stencil = Tc().FindImageFromRange(kGuestBase + 0x200000, 4096, false);
    ASSERT_TRUE(stencil);
    EXPECT_EQ(Tc().GetImage(stencil).linked_image, id);
    EXPECT_FALSE(Tc().GetImage(stencil).HasBacking());
}

// ---- Refresh ---------------------------------------------------------------------------------------------------

TEST_F(TextureCacheTest, TiledTextureHoldsTheDetiledGuestBytes) {
    const TilingCases::Shape shape{"odd", 64, 32, 1, 1, false, 0, false};
    ImageInfo info = TilingCases::MakeInfo(shape, AmdGpu::TileMode::Thin2DThin, 32);
    info.format = vk::Format::eR32Uint;
    info.guest_address = kGuestBase + 0x100000;
    info.UpdateSize();
    const TilingReference::Surface surface{info.tile_mode, 32, 1, 0};
    const std::vector<uint32_t> offsets = TilingReference::TiledOffsets(surface, TilingCases::Levels(info));
    const uint32_t pitch = info.mips[0].pitch;
    for (uint32_t y = 0; y < info.height; ++y) {
        for (uint32_t x = 0; x < info.width; ++x) {
            const uint32_t value = (y * info.width + x) * 2654435761u;
            std::memcpy(Guest(0x100000 + offsets[y * pitch + x]), &value, 4);
        }
    }
    const SlotId id = Bind(info);
    const std::vector<uint8_t> bytes = ImageBytes(id);
    for (uint32_t k = 0; k < info.width * info.height; ++k) {
        uint32_t got;
        std::memcpy(&got, bytes.data() + 4 * k, 4);
        ASSERT_EQ(got, k * 2654435761u) << "element " << k;
    }
}

// A processor write next to an image leaves it unwatched and maybe written; a later write anywhere in it, not just
// in its first texels, is uploaded at the next use.
TEST_F(TextureCacheTest, MaybeWrittenRefreshComparesTheWholeRange) {
    const ImageInfo info = Linear(0x20200, 16, 16);  // 1 KiB in one page, away from its first bytes
    const SlotId id = Bind(info);
    GuestStore(0x20000, 1);
    Image& image = Tc().GetImage(id);
    EXPECT_TRUE(image.flags & VideoCore::CpuMaybeWritten);
    EXPECT_EQ(image.watched_begin, 0u);
    Guest(0x20200 + info.guest_size - 4)[0] = 0xA5;  // the last texel: outside the first 8 x 8
    Tc().UpdateImage(id);
    EXPECT_EQ(ImageBytes(id)[info.guest_size - 4], 0xA5);
    EXPECT_FALSE(Tc().GetImage(id).flags & VideoCore::ImageRefreshBits);
}

// ---- Invalidation by guest stores ------------------------------------------------------------------------------

TEST_F(TextureCacheTest, GuestStoreRules) {
    constexpr uint64_t page = 0x40000;
    struct Case {
        const char* rule;
        uint64_t offset;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"bytes written", page + 0xC0, 8, 4},          // [0xC0, 0x140) holds the store at 0x100
        {"head page", page + 0x800, 32, 64},           // begins in the page, ends two pages on
        {"inside the page", page + 0x200, 16, 16},     // [0x200, 0x600)
        {"tail page", page - 0xF80, 32, 32},           // ends at 0x80 of the page
    };
    std::vector<SlotId> ids;
    for (const Case& c : cases)
        ids.push_back(Bind(Linear(c.offset, c.width, c.height)));
    GuestStore(page + 0x100, 0x1122334455667788ull);
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(Guest(page + 0x100)), 0x1122334455667788ull);
    const Image& written = Tc().GetImage(ids[0]);
    EXPECT_TRUE(written.flags & VideoCore::CpuWritten);
    EXPECT_EQ(written.watched_begin, 0u);
    const Image& head = Tc().GetImage(ids[1]);
    EXPECT_EQ(head.watched_begin, kGuestBase + page + 0x1000);
    EXPECT_FALSE(head.flags & VideoCore::ImageRefreshBits);
    const Image& inside = Tc().GetImage(ids[2]);
    EXPECT_TRUE(inside.flags & VideoCore::CpuMaybeWritten);
    EXPECT_NE(inside.hash, 0u);
    EXPECT_EQ(inside.watched_end, 0u);
    const Image& tail = Tc().GetImage(ids[3]);
    EXPECT_EQ(tail.watched_end, kGuestBase + page);
    // Used again, each is watched over its whole range.
    for (size_t i = 0; i < ids.size(); ++i) {
        Tc().UpdateImage(ids[i]);
        EXPECT_EQ(Tc().GetImage(ids[i]).watched_begin, Tc().GetImage(ids[i]).info.guest_address) << cases[i].rule;
    }
}

TEST_F(TextureCacheTest, GpuWritesMarkImagesUnfilled) {
    const SlotId id = Bind(Linear(0x10000, 64, 64));
    Tc().InvalidateMemoryFromGPU(kGuestBase + 0x10100, 64, false);
    EXPECT_FALSE(Tc().GetImage(id).flags & VideoCore::Unfilled);
    Tc().InvalidateMemoryFromGPU(kGuestBase + 0x10100, 64, true);
    EXPECT_TRUE(Tc().GetImage(id).flags & VideoCore::Unfilled);
}

TEST_F(TextureCacheTest, HostWritesMarkCleanImagesOnly) {
    Core::MemoryManager::Instance().SetRasterizer(SeamRasterizer());
    const SlotId clean = Bind(Linear(0x10000, 64, 64));
    const SlotId gpu = Bind(Linear(0x30000, 64, 64));
    Tc().GetImage(gpu).flags |= VideoCore::GpuWritten;
    const std::vector<uint8_t> bytes(256, 7);
    auto& memory = Core::MemoryManager::Instance();
    EXPECT_TRUE(memory.TryWriteBacking(Guest(0x10000), bytes.data(), bytes.size()));
    EXPECT_TRUE(memory.TryWriteBacking(Guest(0x30000), bytes.data(), bytes.size()));
    Tc().RunGarbageCollector();
    EXPECT_TRUE(Tc().GetImage(clean).flags & VideoCore::CpuWritten);
    EXPECT_FALSE(Tc().GetImage(gpu).flags & VideoCore::CpuWritten);
    Core::MemoryManager::Instance().SetRasterizer(nullptr);
}

TEST_F(TextureCacheTest, UnmapFreesEveryImageOfTheRange) {
    const SlotId a = Bind(Linear(0x10000, 64, 64));
    const SlotId b = Bind(Linear(0x30000, 64, 64));
    const SlotId c = Bind(Linear(0x50000, 64, 64));
    const SlotId outside = Bind(Linear(0x90000, 64, 64));
    UnmapForGpu(kGuestBase + 0x10000, 0x60000);
    for (const SlotId id : {a, b, c})
        EXPECT_FALSE(Tc().GetImage(id).flags & VideoCore::Registered);
    EXPECT_TRUE(Tc().GetImage(outside).flags & VideoCore::Registered);
    MapForGpu(kGuestBase, kGuestBytes);
}

// ---- Overlaps --------------------------------------------------------------------------------------------------

// A request at an image's address that it cannot serve frees it only when it was unused for 33 ticks.
TEST_F(TextureCacheTest, ShapeMismatchFreesOnlyOldImages) {
    const SlotId young = Find(Linear(0x10000, 64, 64));
    AgeTo(young, 32);
    const SlotId other = Find(Linear(0x10000, 32, 128));
    EXPECT_NE(other, young);
    EXPECT_TRUE(Tc().GetImage(young).flags & VideoCore::Registered);
    const SlotId old = Find(Linear(0x80000, 64, 64));
    AgeTo(old, 33);
    Find(Linear(0x80000, 32, 128));
    EXPECT_FALSE(Tc().GetImage(old).flags & VideoCore::Registered);
}

// Lossy by design: a render target found to be a level of a larger request is freed and marked for rebinding
// without its contents being copied; the larger image is filled from guest memory.
TEST_F(TextureCacheTest, TargetInsideALargerRequestIsDroppedWithoutCopy) {
    const ImageInfo mipped = Linear(0x10000, 128, 128, vk::Format::eR8G8B8A8Unorm, 3);
    const ImageInfo level1 = Linear(0x10000 + mipped.mips[1].offset, 64, 64);
    const SlotId target = ClearedTarget(level1);
    Tc().GetImage(target).binding_flags |= VideoCore::IsTarget;
    TextureCache::ImageDesc desc = Desc(mipped);
    const SlotId larger = Tc().FindImage(desc);
    EXPECT_NE(larger, target);
    EXPECT_FALSE(Tc().GetImage(target).flags & VideoCore::Registered);
    EXPECT_TRUE(Tc().GetImage(target).binding_flags & VideoCore::NeedsRebind);
    Tc().FindTexture(larger, desc);
    const std::vector<uint8_t> level0 = ImageBytes(larger);
    EXPECT_EQ(level0, GuestBytes(0x10000, level0.size()));
}

TEST_F(TextureCacheTest, LargerRequestsExpandAndCompressedOnesReplace) {
    struct Case {
        const char* name;
        ImageInfo cached;
        ImageInfo request;
    };
    ImageInfo bc = Linear(0x100000, 64, 64, vk::Format::eBc1RgbaUnormBlock);
    bc.props |= VideoCore::BlockCompressed;
    bc.bits_per_block = 64;
    bc.pitch = 64;
    bc.UpdateSize();
    ImageInfo uncompressed = Linear(0x100000, 16, 16, vk::Format::eR16G16B16A16Uint);
    uncompressed.bits_per_block = 64;
    uncompressed.UpdateSize();
    ImageInfo volume = Linear(0x200000, 16, 16);
    volume.type = AmdGpu::ImageType::Color3D;
    ImageInfo volume_again = volume;  // the same bytes, read 12 texels wide
    volume_again.width = 12;
    const Case cases[] = {
        {"more levels", Linear(0x300000, 64, 64, vk::Format::eR8G8B8A8Unorm, 1),
         Linear(0x300000, 64, 64, vk::Format::eR8G8B8A8Unorm, 3)},
        {"block compressed", uncompressed, bc},
        {"volume", volume, volume_again},
    };
    for (const Case& c : cases) {
        const SlotId cached = Find(c.cached);
        const SlotId expanded = Find(c.request);
        EXPECT_NE(expanded, cached) << c.name;
        EXPECT_FALSE(Tc().GetImage(cached).flags & VideoCore::Registered) << c.name;
        EXPECT_EQ(Tc().GetImage(expanded).info.width, c.request.width) << c.name;
        EXPECT_EQ(Tc().GetImage(expanded).info.format, c.request.format) << c.name;
        EXPECT_EQ(Find(c.request), expanded) << c.name;
    }
}

// A request at a GPU-written image's address with the same levels and more layers expands it: layer 0 of the new
// image gets the old one's contents by a copy on the GPU, the other layers come from guest memory, and the old
// image is neither read back into guest memory nor reported as an overlap the cache cannot resolve.
TEST_F(TextureCacheTest, MoreLayersOfTheSameLevelsExpandByCopy) {
    const ImageInfo one_layer = Linear(0x10000, 64, 64);
    const SlotId old = ClearedTarget(one_layer);
    ImageInfo six_layers = one_layer;
    six_layers.layers = 6;
    six_layers.UpdateSize();
    const std::vector<uint8_t> guest_before = GuestBytes(0x10000, six_layers.guest_size);
    testing::internal::CaptureStderr();
    const SlotId expanded = Find(six_layers);
    OnSubmit();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(expanded, old);
    EXPECT_FALSE(Tc().GetImage(old).flags & VideoCore::Registered);
    EXPECT_EQ(Tc().GetImage(expanded).info.layers, 6u);
    EXPECT_EQ(log.find("Unresolvable image overlap"), std::string::npos) << log;
    EXPECT_EQ(GuestBytes(0x10000, six_layers.guest_size), guest_before) << "the old image was read back";
    const std::vector<uint8_t> layer0 = ImageBytes(expanded);
    EXPECT_EQ(layer0, std::vector<uint8_t>(layer0.size(), 0xFF)) << "layer 0 holds other than the old contents";
}

TEST_F(TextureCacheTest, DepthTargetReplacesAColourImage) {
    const SlotId colour = Find(Linear(0x10000, 64, 64, vk::Format::eR32Sfloat));
    ImageInfo depth = Linear(0x10000, 64, 64, vk::Format::eD32Sfloat);
    depth.props |= VideoCore::Depth;
    const SlotId id = Find(depth, Binding::DepthTarget);
    EXPECT_NE(id, colour);
    EXPECT_TRUE(Tc().GetImage(id).info.IsDepth());
    EXPECT_FALSE(Tc().GetImage(colour).flags & VideoCore::Registered);
    // As a texture, the depth image serves a colour request.
    EXPECT_EQ(Find(Linear(0x10000, 64, 64, vk::Format::eR32Sfloat)), id);
}

// An integer request of the upper rows of a float target reuses the target only with ZELTOR_PARTIAL_HEIGHT_VIEWS=1
// (read once per process); a request of the same height never does.
TEST_F(TextureCacheTest, PartialHeightViewsFollowTheSwitch) {
    const char* value = std::getenv("ZELTOR_PARTIAL_HEIGHT_VIEWS");
    const bool on = value != nullptr && value[0] == '1';
    const SlotId target = Find(Linear(0x10000, 128, 64, vk::Format::eR32Sfloat), Binding::RenderTarget);
    const SlotId upper = Find(Linear(0x10000, 128, 32, vk::Format::eR32Uint));
    EXPECT_EQ(upper == target, on);
    TextureCache::ImageDesc sampled = Desc(Linear(0x10000, 128, 32, vk::Format::eR32Sint));
    sampled.allow_partial_view = false;
    EXPECT_NE(Tc().FindImage(sampled), target);
    const SlotId other = Find(Linear(0x80000, 128, 64, vk::Format::eR32Sfloat), Binding::RenderTarget);
    EXPECT_NE(Find(Linear(0x80000, 128, 64, vk::Format::eR32Uint), Binding::Texture, true), other);
}

// An equal-layout, larger request of the same format and tile mode the cache cannot relate to the old image
// replaces it (after reading its GPU data back) instead of stopping the process.
TEST_F(TextureCacheTest, UnresolvableOverlapReplacesTheOldImage) {
    ImageInfo cached = Linear(0x10000, 64, 64);
    const SlotId old = Find(cached);
    ImageInfo larger = cached;
    larger.guest_size *= 2;
    testing::internal::CaptureStderr();
    const SlotId id = Find(larger);
    const std::string report = testing::internal::GetCapturedStderr();
    for (const std::string& line :
         {fmt::format("Unresolvable image overlap with equal memory address:\n=== OLD IMAGE (cached) ===\n  "
                      "Address:        {:#x}\n  Size:           0x4000 bytes\n  Format:         R8G8B8A8Unorm\n",
                      cached.guest_address),
          std::string("\n=== NEW IMAGE (requested) ===\n  Address:        ") +
              fmt::format("{:#x}\n  Size:           0x8000 bytes\n", cached.guest_address),
          std::string("  Same format:           true\n"), std::string("  Old size <= new size:  true\n"),
          std::string("  Expected size (calc):  16384 bytes\n  Size ratio (new/expected): 2.00x\n"),
          std::string("  New vs expected diff:  16384 bytes (+100.00%)\n"),
          std::string("The cached image is read back and replaced by the requested one.")})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\nin:\n" << report;
    EXPECT_NE(id, old);
    EXPECT_FALSE(Tc().GetImage(old).flags & VideoCore::Registered);
    EXPECT_EQ(Find(larger), id);
}

// ---- Readbacks -------------------------------------------------------------------------------------------------

// A GPU-written tiled target goes back into guest memory in its tiled layout (run with ZELTOR_READBACK_LINEAR).
TEST_F(TextureCacheTest, TiledTargetIsReadBackInItsGuestLayout) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false))
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1";
    const TilingCases::Shape shape{"narrow", 8, 16, 1, 1, false, 0, false};
    ImageInfo info = TilingCases::MakeInfo(shape, AmdGpu::TileMode::Thin1DThin, 32);
    info.format = vk::Format::eR32Uint;
    info.guest_address = kGuestBase + 0x100000;
    info.UpdateSize();
    const std::vector<uint8_t> tiled = GuestBytes(0x100000, info.guest_size);
    TextureCache::ImageDesc desc = Desc(info, Binding::RenderTarget);
    const SlotId id = Tc().FindImage(desc);
    Tc().FindRenderTarget(id, desc);
    EXPECT_EQ(Tc().DownloadSetSize(), 1u);
    scheduler->Finish();  // the upload's guest copy runs by the submission
    const std::vector<uint8_t> zeros(info.guest_size, 0);
    Core::MemoryManager::Instance().TryWriteBacking(Guest(0x100000), zeros.data(), zeros.size());
    OnSubmit();
    EXPECT_EQ(Tc().DownloadSetSize(), 0u);
    EXPECT_EQ(GuestBytes(0x100000, info.guest_size), tiled);
}

TEST_F(TextureCacheTest, ClearedLinearTargetIsReadBack) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false))
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1";
    const ImageInfo info = Linear(0x10000, 64, 64, vk::Format::eR8G8B8A8Unorm);
    ClearedTarget(info);
    OnSubmit();
    if (Tc().DeferredReadback()) {
        // The pages are read-watched until the copy lands: a guest read faults, waits for it and sees the data.
        EXPECT_EQ(Tc().QueuedReadbacks(), 1u);
        uint8_t seen = 0;
        OnGuestThread([&] { seen = *reinterpret_cast<volatile uint8_t*>(Guest(0x10000 + 100)); });
        EXPECT_EQ(seen, 0xFF);
    }
    EXPECT_EQ(GuestBytes(0x10000, info.guest_size), std::vector<uint8_t>(info.guest_size, 0xFF));
}

// Run deferred with ZELTOR_PERF_DIAG=1: a wait for a pending readback first names the copies it waits behind.
TEST_F(TextureCacheTest, ReadbackWaitsAreReported) {
    if (!Tc().DeferredReadback() || !Vulkan::WaitDiagnostics::Enabled())
        GTEST_SKIP() << "needs ZELTOR_DEFERRED_READBACK=1 and ZELTOR_PERF_DIAG=1";
    const ImageInfo info = Linear(0x10000, 64, 64, vk::Format::eR8G8B8A8Unorm);
    const struct {
        uint64_t offset;
        VideoCore::ReadbackSource source;
        const char* line;  // with the two addresses filled in
    } cases[] = {
        {0x0, VideoCore::ReadbackSource::BufferObtain,
         "Readback wait (buffer-obtain): range {:#x}+0x10, copy {:#x}+0x4000, same start\n"},
        {0x100, VideoCore::ReadbackSource::BufferUpload,
         "Readback wait (buffer-upload): range {:#x}+0x10, copy {:#x}+0x4000, overlapping bytes\n"},
    };
    for (const auto& c : cases) {
        ClearedTarget(info);
        OnSubmit();
        ASSERT_EQ(Tc().QueuedReadbacks(), 1u);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Tc().ResolveReadbacks(info.guest_address + c.offset, 16, true, c.source));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  fmt::format(fmt::runtime(c.line), info.guest_address + c.offset, info.guest_address));
        EXPECT_EQ(Tc().QueuedReadbacks(), 0u);
    }
}

TEST_F(TextureCacheTest, UnmapCancelsPendingReadbacks) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false) || !Tc().DeferredReadback())
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1 and ZELTOR_DEFERRED_READBACK=1";
    const ImageInfo info = Linear(0x10000, 64, 64, vk::Format::eR8G8B8A8Unorm);
    ClearedTarget(info);
    const std::vector<uint8_t> before = GuestBytes(0x10000, info.guest_size);
    OnSubmit();
    UnmapForGpu(kGuestBase + 0x10000, info.guest_size);
    scheduler->Finish();
    Tc().ProcessDownloadImages();  // retires the cancelled entry without writing it
    EXPECT_EQ(Tc().QueuedReadbacks(), 0u);
    EXPECT_EQ(GuestBytes(0x10000, info.guest_size), before);
    MapForGpu(kGuestBase, kGuestBytes);
}

// A processor read next to a small pending readback, not onto its bytes, goes on without waiting (the byte rule);
// one within 64 bytes of a readback's end waits for the copy.
TEST_F(TextureCacheTest, ReadsNextToSmallReadbacksDoNotWait) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false) || !Tc().DeferredReadback())
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1 and ZELTOR_DEFERRED_READBACK=1";
    ClearedTarget(Linear(0x10000, 16, 16));  // 1 KiB at the start of its page
    ClearedTarget(Linear(0x20000, 16, 16));
    OnSubmit();
    ASSERT_EQ(Tc().QueuedReadbacks(), 2u);
    EXPECT_TRUE(Tc().ResolveReadbacks(kGuestBase + 0x10800, 8, true, VideoCore::ReadbackSource::CpuRead));
    EXPECT_EQ(Tc().ByteRuleCount(), 1u);
    EXPECT_EQ(Tc().QueuedReadbacks(), 2u);
    EXPECT_TRUE(Tc().ResolveReadbacks(kGuestBase + 0x20420, 8, true, VideoCore::ReadbackSource::CpuRead));
    EXPECT_EQ(Tc().ByteRuleCount(), 1u);
    EXPECT_EQ(Tc().QueuedReadbacks(), 0u);
    EXPECT_EQ(GuestBytes(0x20000, 1024), std::vector<uint8_t>(1024, 0xFF));
}

// With stale readbacks, a GPU-side source waits only for a copy whose bytes it touches, or (ZELTOR_READBACK_PAGE_WAIT=1)
// for one that shares a page with it; a processor read and an unnamed source always wait by the page, and a
// processor write next to a small copy releases it without waiting.
TEST_F(TextureCacheTest, StaleReadbacksWaitByBytesUnlessPagesAreAsked) {
    const auto on = [](const char* value) { return value != nullptr && value[0] == '1'; };
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false) || !Tc().DeferredReadback() ||
        !on(Common::Switch("ZELTOR_STALE_READBACK")))
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1, ZELTOR_DEFERRED_READBACK=1 and ZELTOR_STALE_READBACK=1";
    const bool page_wait = on(Common::Switch("ZELTOR_READBACK_PAGE_WAIT"));
    using Source = VideoCore::ReadbackSource;
    const struct {
        const char* name;
        Source source;
        uint64_t at;  // from the start of the 1 KiB copy
        bool waits;
        uint64_t released;
    } cases[] = {
        {"buffer-obtain on the copy's bytes", Source::BufferObtain, 0x100, true, 0},
        {"buffer-obtain on its page only", Source::BufferObtain, 0x800, page_wait, 0},
        {"image-refresh on its page only", Source::ImageRefresh, 0x800, page_wait, 0},
        {"cpu-read on its page only", Source::CpuRead, 0x800, true, 0},
        {"unknown on its page only", Source::Unknown, 0x800, true, 0},
        {"cpu-write on its page only", Source::CpuWrite, 0x800, false, 1},
        {"buffer-obtain on the next page", Source::BufferObtain, 0x1000, false, 0},
    };
    uint64_t offset = 0x10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offset += 0x10000;
        ClearedTarget(Linear(offset, 16, 16));
        OnSubmit();
        ASSERT_EQ(Tc().QueuedReadbacks(), 1u);
        const uint64_t released = Tc().ByteRuleCount();
        EXPECT_EQ(Tc().ResolveReadbacks(kGuestBase + offset + c.at, 8, true, c.source), c.waits);
        EXPECT_EQ(Tc().QueuedReadbacks(), c.waits ? 0u : 1u);
        EXPECT_EQ(Tc().ByteRuleCount() - released, c.released);
        scheduler->Finish();
        Tc().ProcessDownloadImages();  // retires what did not wait
        ASSERT_EQ(Tc().QueuedReadbacks(), 0u);
        EXPECT_EQ(GuestBytes(offset, 1024), std::vector<uint8_t>(1024, 0xFF));
    }
}

// A readback of 2 MiB or more is written back in pieces of 512 KiB on the copy pool; each piece is one host write.
TEST_F(TextureCacheTest, LargeReadbacksAreWrittenInPieces) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false) || !Tc().DeferredReadback() ||
        !ZeltorCopy::Enabled())
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1, ZELTOR_DEFERRED_READBACK=1 and the copy pool";
    Core::MemoryManager::Instance().SetRasterizer(SeamRasterizer());
    const ImageInfo info = Linear(0x100000, 1024, 768);  // 3 MiB
    ClearedTarget(info);
    OnSubmit();
    scheduler->Finish();
    const size_t before = Tc().PendingBackingWrites().size();
    Tc().ProcessDownloadImages();  // retires the finished copy
    const auto writes = Tc().PendingBackingWrites();
    Core::MemoryManager::Instance().SetRasterizer(nullptr);
    ASSERT_EQ(writes.size() - before, 6u);
    for (size_t i = before; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].second, 512u << 10);
    EXPECT_EQ(GuestBytes(0x100000, info.guest_size), std::vector<uint8_t>(info.guest_size, 0xFF));
}

// With the queue full (64 copies), the next image first drains the GPU and retires every copy, then queues.
TEST_F(TextureCacheTest, TheSixtyFifthCopyDrainsTheQueue) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false) || !Tc().DeferredReadback())
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1 and ZELTOR_DEFERRED_READBACK=1";
    for (uint64_t i = 0; i < 65; ++i)
        ClearedTarget(Linear(0x10000 + i * 0x1000, 16, 16));
    OnSubmit();
    EXPECT_EQ(Tc().QueuedReadbacks(), 1u);
    for (uint64_t i = 0; i < 64; ++i)
        ASSERT_EQ(Guest(0x10000 + i * 0x1000)[100], 0xFF) << i;
}

// A guest thread unmapping the head of an image completes a pending readback elsewhere in that image by posting the
// wait to the command-processor thread; readbacks inside the unmapped range are cancelled instead.
TEST_F(TextureCacheTest, UnmapOnAGuestThreadCompletesReadbacksBeyondTheRange) {
    if (!EmulatorSettingsImpl::Flag("ZELTOR_READBACK_LINEAR", false) || !Tc().DeferredReadback())
        GTEST_SKIP() << "needs ZELTOR_READBACK_LINEAR=1 and ZELTOR_DEFERRED_READBACK=1";
    const SlotId large = Find(Linear(0x10000, 64, 256));  // [0x10000, 0x20000)
    ClearedTarget(Linear(0x1C000, 16, 16));              // inside it, past the unmapped page
    OnSubmit();
    ASSERT_EQ(Tc().QueuedReadbacks(), 1u);
    OnGuestThread([&] { UnmapForGpu(kGuestBase + 0x10000, 0x1000); });
    MapForGpu(kGuestBase, kGuestBytes);
    EXPECT_FALSE(Tc().GetImage(large).flags & VideoCore::Registered);
    EXPECT_EQ(Tc().QueuedReadbacks(), 0u);
    EXPECT_EQ(GuestBytes(0x1C000, 1024), std::vector<uint8_t>(1024, 0xFF));
}

// ---- Aliases ---------------------------------------------------------------------------------------------------

TEST_F(TextureCacheTest, AliasMembersFollowTheLastWriter) {
    const ImageInfo target = Linear(0x10000, 64, 64, vk::Format::eR8G8B8A8Unorm);
    const ImageInfo storage = Linear(0x10000, 64, 64, vk::Format::eR32Uint);
    TextureCache::ImageDesc rt = Desc(target, Binding::RenderTarget);
    const SlotId a = Tc().FindImage(rt, true);
    TextureCache::ImageDesc st = Desc(storage, Binding::Storage);
    const SlotId b = Tc().FindImage(st, true);
    ASSERT_NE(a, b);
    EXPECT_TRUE(Tc().GetImage(a).flags & VideoCore::AliasMember);
    EXPECT_TRUE(Tc().GetImage(b).flags & VideoCore::AliasMember);
    Tc().FindRenderTarget(a, rt);
    ClearTo(a, 1.0f);
    EXPECT_EQ(Tc().Aliases().at(kGuestBase + 0x10000).writer, a);
    Tc().UpdateImage(b);
    EXPECT_EQ(ImageBytes(b), std::vector<uint8_t>(64 * 64 * 4, 0xFF));
    EXPECT_EQ(Tc().GetImage(b).alias_version, Tc().GetImage(a).alias_version);
    // B covers A: its published write makes it the writer outright.
    Tc().FindTexture(b, st);
    EXPECT_EQ(Tc().Aliases().at(kGuestBase + 0x10000).writer, b);
    // A processor write clears the group's writer, so nothing older is copied over the new guest data.
    GuestStore(0x10000, 0);
    EXPECT_FALSE(Tc().Aliases().at(kGuestBase + 0x10000).writer);
}

// Deleting one of three members only lowers the count; deleting one of the last two dissolves the group.
TEST_F(TextureCacheTest, AliasGroupsDissolveWithTheirSecondLastMember) {
    const uint64_t address = kGuestBase + 0x10000;
    const SlotId a = Find(Linear(0x10000, 64, 64, vk::Format::eR8G8B8A8Unorm), Binding::Texture, true);
    const SlotId b = Find(Linear(0x10000, 64, 64, vk::Format::eR32Uint), Binding::Texture, true);
    const SlotId c = Find(Linear(0x10000, 64, 64, vk::Format::eR32Sfloat), Binding::Texture, true);
    ASSERT_EQ(Tc().Aliases().at(address).member_count, 3u);
    VideoCore::TextureCacheTestAccess::Free(Tc(), c);
    EXPECT_EQ(Tc().Aliases().at(address).member_count, 2u);
    EXPECT_TRUE(Tc().GetImage(a).flags & VideoCore::AliasMember);
    VideoCore::TextureCacheTestAccess::Free(Tc(), b);
    EXPECT_EQ(Tc().Aliases().count(address), 0u);
    EXPECT_FALSE(Tc().GetImage(a).flags & VideoCore::AliasMember);
}

// ---- Deletion --------------------------------------------------------------------------------------------------

// A freed image lives until the GPU passed the tick it was freed at; its slot is not handed out before.
TEST_F(TextureCacheTest, DeletedImageLivesUntilItsTick) {
    const SlotId first = Find(Linear(0x10000, 64, 64));
    UnmapForGpu(kGuestBase + 0x10000, 0x4000);
    MapForGpu(kGuestBase, kGuestBytes);
    EXPECT_TRUE(Tc().IsAllocated(first));
    const SlotId second = Find(Linear(0x80000, 64, 64));
    EXPECT_NE(second, first);
    scheduler->Finish();
    scheduler->PopPendingOperations();
    EXPECT_FALSE(Tc().IsAllocated(first));
    EXPECT_EQ(Find(Linear(0x90000, 64, 64)), first);
}

// ---- Samplers --------------------------------------------------------------------------------------------------

TEST_F(TextureCacheTest, SamplersAreSharedByKey) {
    AmdGpu::Sampler sharp;
    sharp.words = {0, 0, 0, 0};
    const AmdGpu::BorderColorBuffer border{};
    const vk::Sampler first = Tc().GetSampler(sharp, border, false, 0.0f);
    EXPECT_EQ(Tc().GetSampler(sharp, border, false, 0.0f), first);
    EXPECT_EQ(Tc().SamplerCount(), 1u);
    EXPECT_NE(Tc().GetSampler(sharp, border, true, 0.0f), first);
    EXPECT_EQ(Tc().SamplerCount(), 2u);
}

// Past three quarters of the device's sampler limit, a collection destroys the ten least recently used samplers,
// each once the GPU has passed the tick it was evicted at.
TEST_F(TextureCacheTest, SamplersAreCollectedPastTheTrigger) {
    const VideoCore::GcThresholds at = Tc().CurrentSamplerThresholds();
    ASSERT_LE(at.trigger, 32768u);
    AmdGpu::Sampler sharp;
    sharp.words = {0, 0, 0, 0};
    for (uint64_t i = 0; i < at.trigger; ++i)
        Tc().GetSampler(sharp, {}, false, float(i) / 65536.0f);
    ASSERT_EQ(Tc().SamplerCount(), at.trigger);
    Tc().RunGarbageCollector();
    EXPECT_EQ(Tc().SamplerCount(), at.trigger - 10);
    scheduler->Finish();
    scheduler->PopPendingOperations();
    // Below the trigger nothing more goes.
    Tc().RunGarbageCollector();
    EXPECT_EQ(Tc().SamplerCount(), at.trigger - 10);
}

// A cache's first collection prints the VRAM report: the cache's figures, the host images, the VMA buffers, the
// arena residency and the allocator's heaps, in that order.
TEST_F(TextureCacheTest, FirstCollectionPrintsTheVramReport) {
    Find(Linear(0x10000, 64, 64));
    testing::internal::CaptureStdout();
    Tc().RunGarbageCollector();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const char* line : {"VRAM: device usage ", "VRAM:   host images alive ", "VRAM:   VMA buffers ",
                             "VRAM:   arena by guest region:", "VRAM:   VMA heap 0 ("}) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " in:\n" << out;
        at = found;
    }
}

// ---- Collection under a small budget ---------------------------------------------------------------------------

// Each collection test sets the budget from the device memory in use when it starts (the device usage follows the
// process's resident memory here), so that a few small images lie above the trigger, or above the pressure mark.
class TextureCacheGc : public TextureCacheTest {
protected:
    // False when a collection already ran in this process, so the budget can no longer be set.
    bool SetBudget(double fraction_of_usage) {
        const uint64_t usage = Instance().GetDeviceMemoryUsage();
        const uint64_t mib = static_cast<uint64_t>(usage / fraction_of_usage) >> 20;
        setenv("ZELTOR_GC_BUDGET_MB", std::to_string(mib).c_str(), 1);
        Common::RereadSwitches();
        return TextureCache::ForcedGcBudget() == (mib << 20);
    }
};

TEST_F(TextureCacheGc, TenImagesGoPerCollectionAndGpuOnlyTiledOnesStay) {
    if (!Instance().IsMemoryBudgetSupported() || !SetBudget(0.78))
        GTEST_SKIP() << "needs the budget extension and its own process (ctest runs each test alone)";
    ImageInfo tiled = TilingCases::MakeInfo({"tiled", 64, 64, 1, 1, false, 0, false}, AmdGpu::TileMode::Thin1DThin,
                                            32);
    tiled.format = vk::Format::eR32Uint;
    tiled.guest_address = kGuestBase + 0x700000;
    tiled.UpdateSize();
    const SlotId gpu_only = Find(tiled, Binding::RenderTarget);
    Tc().GetImage(gpu_only).flags = (Tc().GetImage(gpu_only).flags & ~VideoCore::ImageRefreshBits) |
                                    VideoCore::GpuWritten;
    std::vector<SlotId> clean;
    for (uint64_t i = 0; i < 10; ++i)
        clean.push_back(Find(Linear(0x10000 * (i + 1), 64, 64)));
    const GcThresholds at = Tc().CurrentGcThresholds();
    Tc().RunGarbageCollector();
    ASSERT_GE(Tc().TotalUsedMemory() + 10 * 16384, Tc().CurrentGcThresholds().trigger) << at.trigger;
    ASSERT_LT(Tc().TotalUsedMemory(), Tc().CurrentGcThresholds().pressure);
    // The tiled GPU-only image spent one unit of the budget of ten.
    EXPECT_TRUE(Tc().GetImage(gpu_only).flags & VideoCore::Registered);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_FALSE(Tc().GetImage(clean[i]).flags & VideoCore::Registered) << i;
    EXPECT_TRUE(Tc().GetImage(clean[9]).flags & VideoCore::Registered);
    Tc().RunGarbageCollector();
    EXPECT_FALSE(Tc().GetImage(clean[9]).flags & VideoCore::Registered);
    EXPECT_TRUE(Tc().GetImage(gpu_only).flags & VideoCore::Registered);
}

// The write-back waits for the GPU under the cache lock while a guest thread stores next to the image, on its
// watched first page: the fault waits for the lock, and both the store and the written-back bytes land.
TEST_F(TextureCacheGc, UnderPressureGpuOnlyLinearImagesAreWrittenBack) {
    if (!Instance().IsMemoryBudgetSupported() || !SetBudget(0.9))
        GTEST_SKIP() << "needs the budget extension and its own process (ctest runs each test alone)";
    const ImageInfo info = Linear(0x10100, 64, 64, vk::Format::eR8G8B8A8Unorm);
    const SlotId id = ClearedTarget(info);
    Tc().UpdateImage(id);
    ASSERT_EQ(Tc().GetImage(id).watched_begin, info.guest_address);
    std::atomic<bool> go{false};
    std::thread guest([&] {
        runtime_fault_thread_attach();
        while (!go.load()) {
        }
        *reinterpret_cast<volatile uint64_t*>(Guest(0x10000)) = 0x0123456789ABCDEFull;
    });
    go = true;
    Tc().RunGarbageCollector();
    guest.join();
    ASSERT_GE(Tc().TotalUsedMemory(), Tc().CurrentGcThresholds().pressure);
    EXPECT_FALSE(Tc().GetImage(id).flags & VideoCore::Registered);
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(Guest(0x10000)), 0x0123456789ABCDEFull);
    EXPECT_EQ(GuestBytes(0x10100, info.guest_size), std::vector<uint8_t>(info.guest_size, 0xFF));
}

// ---- Diagnostics -----------------------------------------------------------------------------------------------

// Run with ZELTOR_PERF_DIAG=1: creations are counted by key and reported after five seconds.
TEST_F(TextureCacheTest, CreationReportListsTheKeys) {
    if (!Vulkan::WaitDiagnostics::Enabled())
        GTEST_SKIP() << "needs ZELTOR_PERF_DIAG=1";
    Find(Linear(0x10000, 64, 64));
    Find(Linear(0x10000, 32, 128));  // another shape at the address: a second creation beside the first
    std::this_thread::sleep_for(std::chrono::milliseconds(5100));
    testing::internal::CaptureStdout();
    Tc().ReportImageCreates();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Image creates: 2 in 5 s\n"), std::string::npos) << out;
    EXPECT_NE(out.find(fmt::format("  1 x {:#x} 64x64 R8G8B8A8Unorm pitch 64 tile 8 as texture: nothing cached\n",
                                   kGuestBase + 0x10000)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(fmt::format("  1 x {:#x} 32x128 R8G8B8A8Unorm pitch 32 tile 8 as texture: overlap unresolved "
                                   "(1 cached; was {:#x} 64x64 R8G8B8A8Unorm pitch 64 tile 8)\n",
                                   kGuestBase + 0x10000, kGuestBase + 0x10000)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Partial height views: 0 in 5 s\n"), std::string::npos) << out;
}

// Run with ZELTOR_TRACE_ADDR at the image's address: its events print once each in a row, per image.
TEST_F(TextureCacheTest, AddressTraceDropsRepeatedLines) {
    const char* traced = std::getenv("ZELTOR_TRACE_ADDR");
    if (traced == nullptr || std::strtoull(traced, nullptr, 16) != kGuestBase + 0x10000)
        GTEST_SKIP() << "needs ZELTOR_TRACE_ADDR at the test's image";
    testing::internal::CaptureStderr();
    TextureCache::ImageDesc desc = Desc(Linear(0x10000, 64, 64));
    const SlotId id = Tc().FindImage(desc);
    Tc().FindTexture(id, desc, nullptr, false);
    Tc().FindTexture(id, desc, nullptr, false);
    Find(Linear(0x10000, 64, 64, vk::Format::eR8G8B8A8Srgb), Binding::Texture, true);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (size_t at = 0; (at = err.find("Addr ", at)) != std::string::npos; ++at)
        lines.push_back(err.substr(at, err.find(':', at) - at));
    EXPECT_EQ(lines, (std::vector<std::string>{"Addr registered", "Addr sampled", "Addr registered"})) << err;
    EXPECT_NE(err.find("64x64 R8G8B8A8Unorm tile 8 flags 0x47 tick"), std::string::npos) << err;
}

TEST_F(TextureCacheTest, DumpFileNamesTheImage) {
    const std::string dir = ::testing::TempDir() + "texture_cache_dump";
    std::filesystem::remove_all(dir);
    setenv("ZELTOR_DIAG_DIR", dir.c_str(), 1);
    Common::RereadSwitches();
    const ImageInfo info = Linear(0x10000, 64, 32, vk::Format::eR8G8B8A8Unorm);
    const SlotId id = ClearedTarget(info);
    testing::internal::CaptureStdout();
    Tc().DiagDumpImage(id, "dump");
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ZELTOR_DIAG_DIR");
    Common::RereadSwitches();
    const std::string suffix = fmt::format("_dump_{:x}_64x32_p64_b4_f37.raw", kGuestBase + 0x10000);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << out;
    EXPECT_TRUE(files[0].filename().string().ends_with(suffix)) << files[0];
    EXPECT_EQ(out, "Diag: " + files[0].string() + "\n");
    EXPECT_EQ(std::filesystem::file_size(files[0]), 64u * 32 * 4);
    // Depth images are not dumped.
    ImageInfo depth = Linear(0x80000, 64, 32, vk::Format::eD32Sfloat);
    depth.props |= VideoCore::Depth;
    testing::internal::CaptureStdout();
    Tc().DiagDumpImage(Find(depth, Binding::DepthTarget), "depth");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- Texel buffers over images ---------------------------------------------------------------------------------

// A texel buffer read over a GPU-written tiled image gets the image's contents in the guest's tiled layout, whether
// the range is larger than the stream path takes (32 KiB) or one it would serve from guest memory (4 KiB).
TEST_F(TextureCacheTest, TexelBufferOverAGpuImageGetsItsTiledContents) {
    const struct {
        const char* name;
        uint32_t width, height;
        uint64_t offset;
    } cases[] = {{"wide", 64, 128, 0x100000}, {"small", 32, 32, 0x140000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info = TilingCases::MakeInfo({c.name, c.width, c.height, 1, 1, false, 0, false},
                                               AmdGpu::TileMode::Thin1DThin, 32);
        info.format = vk::Format::eR32Uint;
        info.guest_address = kGuestBase + c.offset;
        info.UpdateSize();
        const std::vector<uint8_t> tiled = GuestBytes(c.offset, info.guest_size);
        const SlotId id = Bind(info);
        scheduler->Finish();
        Tc().GetImage(id).flags = (Tc().GetImage(id).flags & ~VideoCore::ImageRefreshBits) | VideoCore::GpuWritten;
        const std::vector<uint8_t> zeros(info.guest_size, 0);
        Core::MemoryManager::Instance().TryWriteBacking(Guest(c.offset), zeros.data(), zeros.size());
        cache->GetMemoryTracker().MarkRegionAsCpuModified(kGuestBase + c.offset, info.guest_size);
        const auto ref = cache->ObtainBuffer(kGuestBase + c.offset, info.guest_size, false, true);
        EXPECT_EQ(GpuBytes(ref, info.guest_size), tiled);
    }
}

// A texel buffer read at a known HTILE address reads as metadata words of 0xF (the depth block cleared), and a CMask
// address only warns and goes on to the ordinary lookup, which finds no image there.
TEST_F(TextureCacheTest, TexelBufferOverMetadataReadsAsClearedHtile) {
    const uint64_t htile = kGuestBase + 0x200000;
    const uint64_t cmask = kGuestBase + 0x300000;
    Tc().surface_metas.emplace(htile, TextureCache::MetaDataInfo{TextureCache::MetaType::HTile});
    Tc().surface_metas.emplace(cmask, TextureCache::MetaDataInfo{TextureCache::MetaType::CMask});
    const uint32_t size = 0x8000;  // beyond the stream path, so the range is synchronised in its arena
    std::vector<uint8_t> cleared(size, 0);
    for (uint32_t i = 0; i < size; i += 4)
        cleared[i] = 0xF;
    EXPECT_EQ(GpuBytes(cache->ObtainBuffer(htile, size, false, true), size), cleared);
    EXPECT_EQ(GpuBytes(cache->ObtainBuffer(cmask, size, false, true), size), GuestBytes(0x300000, size));
}

}  // namespace
}  // namespace CacheTest
