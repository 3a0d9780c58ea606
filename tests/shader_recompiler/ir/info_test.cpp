// The shader record: its stored layout, construction, moves, descriptor reads and the runtime-info comparison.
#include <sys/mman.h>

#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "ir_test_util.h"
#include "shader_recompiler/info.h"

namespace {

using namespace Shader;
using shader_ir_test::kStopCode;

// Members are initialised in order, so both arrays exist before info takes its views of them.
// Because info.user_data points into user_data here, a test can write a register afterwards and
// info sees it; a copied fixture would still refer to the arrays of the first one.
struct InfoFixture {
    std::array<uint32_t, 16> user_data{};
    std::array<uint32_t, 4> code{};
    Info info{HwStage::Compute, SwStage::Compute, ShaderParams{user_data, code, 0xABCDEF}};
};

TEST(ShaderInfo, ConstructionDefaults) {
    InfoFixture f;
    const Info& info = f.info;
    EXPECT_EQ(info.shader_hash, 0xABCDEFu);
    EXPECT_EQ(info.hw_stage, HwStage::Compute);
    EXPECT_EQ(info.sw_stage, SwStage::Compute);
    EXPECT_EQ(info.tess_constants_offset, -1);
    EXPECT_EQ(info.tess_constants_base_reg, 104u);
    EXPECT_EQ(info.srt_info.walker_func, 0u);
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 16u);
    EXPECT_EQ(info.user_data.data(), f.user_data.data());
    EXPECT_EQ(info.user_data.size(), 16u);
    EXPECT_EQ(info.program_base, reinterpret_cast<uint64_t>(f.code.data()));
    EXPECT_TRUE(info.flat_user_data.empty());
    EXPECT_EQ(info.buffers.size() + info.images.size() + info.samplers.size() + info.fmasks.size(), 0u);
    EXPECT_FALSE(info.translation_failed);
}

TEST(ShaderInfo, StoredBlockIsDeterministic) {
    // Records built over memory of any content hold the same bytes, padding included.
    alignas(InfoPersistent) static std::byte dirty[sizeof(InfoPersistent)];
    alignas(InfoPersistent) static std::byte clean[sizeof(InfoPersistent)];
    std::memset(dirty, 0xAB, sizeof(dirty));
    std::memset(clean, 0x00, sizeof(clean));
    // Placement new builds the record over the filled bytes, so a byte that construction leaves
    // unwritten keeps 0xAB in one copy and 0x00 in the other, and the memcmp below reports it.
    auto* a = new (dirty) InfoPersistent();
    auto* b = new (clean) InfoPersistent();
    a->buffers.push_back(BufferResource{});
    b->buffers.push_back(BufferResource{});
    a->images.push_back(ImageResource{});
    b->images.push_back(ImageResource{});
    a->samplers.push_back(SamplerResource{});
    b->samplers.push_back(SamplerResource{});
    EXPECT_EQ(sizeof(InfoPersistent), 6368u);
    EXPECT_EQ(std::memcmp(dirty, clean, sizeof(InfoPersistent)), 0);
    // Starts at 1 so that a zero can only have come from the bytes copied out of the record.
    uint64_t fmask_count = 1;
    std::memcpy(&fmask_count, dirty + 6312, sizeof(fmask_count));
    EXPECT_EQ(fmask_count, 0u);
    a->~InfoPersistent();
    b->~InfoPersistent();
}

TEST(ShaderInfo, FullListsThrow) {
    InfoPersistent p;
    // Works for a list of any capacity: exactly capacity() entries go in, the next one must throw,
    // and the failed push must leave the size as it was.
    const auto fill = [](auto& list, const auto& item) {
        for (size_t i = 0; i < list.capacity(); ++i)
            list.push_back(item);
        EXPECT_THROW(list.push_back(item), std::bad_alloc);
        EXPECT_EQ(list.size(), list.capacity());
    };
    fill(p.buffers, BufferResource{});
    fill(p.images, ImageResource{});
    fill(p.samplers, SamplerResource{});
    fill(p.fmasks, FMaskResource{});
    EXPECT_EQ(p.buffers.capacity() + p.images.capacity() + p.samplers.capacity() + p.fmasks.capacity(),
              40u + 64u + 16u + 8u);
}

TEST(ShaderInfo, MoveAssignmentMovesListsAndCopiesScalars) {
    InfoPersistent source;
    BufferResource buffer{};
    buffer.extra_word1_bits = 0x42;
    source.buffers.push_back(buffer);
    source.samplers.push_back(SamplerResource{});
    source.shader_hash = 99;
    source.uses_dma = true;
    InfoPersistent destination;
    destination.images.push_back(ImageResource{});
    destination = std::move(source);
    EXPECT_EQ(destination.buffers.size(), 1u);
    EXPECT_EQ(destination.buffers[0].extra_word1_bits, 0x42u);
    EXPECT_EQ(destination.images.size(), 0u);
    EXPECT_EQ(destination.samplers.size(), 1u);
    EXPECT_EQ(destination.shader_hash, 99u);
    EXPECT_TRUE(destination.uses_dma);
    EXPECT_EQ(source.buffers.size(), 0u);
    EXPECT_EQ(source.samplers.size(), 0u);

    // Source and destination are the same object here. The checks above require a move to empty
    // the source's lists, so a plain transfer followed by clearing the source would lose the one
    // buffer.
    InfoPersistent& self = destination;
    destination = std::move(self);
    EXPECT_EQ(destination.buffers.size(), 1u);
}

// Has the signature behind walker_func: it reads the user data and writes past the first 16 dwords
// of the flat buffer. It checks no size, so flattened_bufsize_dw must be at least 18 before it
// runs.
void TestWalker(const uint32_t* user_data, uint32_t* flat) {
    flat[16] = user_data[0] + 1;
    flat[17] = 0x77;
}

TEST(ShaderInfo, RefreshFlatBufRunsTheWalker) {
    InfoFixture f;
    f.user_data[0] = 10;
    f.user_data[15] = 15;
    f.info.RefreshFlatBuf();
    EXPECT_EQ(f.info.flat_user_data.size(), 16u);
    EXPECT_EQ(f.info.flat_user_data[15], 15u);

    // The size must grow before the refresh, since the walker writes dwords 16 and 17. The result
    // is the 16 registers, then 10 + 1 = 11 and 0x77.
    f.info.srt_info.flattened_bufsize_dw = 18;
    f.info.srt_info.walker_func = reinterpret_cast<uint64_t>(&TestWalker);
    f.info.RefreshFlatBuf();
    EXPECT_EQ(f.info.flat_user_data, (std::vector<uint32_t>{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 11, 0x77}));
}

// A buffer record reading all four words from the flat buffer at dwords 16..19.
BufferResource LocatedBuffer() {
    BufferResource buffer{};
    // Each entry is an index into the flat buffer, so a test using this record needs at least 20
    // dwords there or in its snapshot. Bit n of location_mask says that word n is read from its
    // location; a clear bit takes inline_words[n] instead.
    buffer.word_locations = {16, 17, 18, 19};
    buffer.location_mask = 0xF;
    return buffer;
}

TEST(ShaderInfo, BufferDescriptorWords) {
    InfoFixture f;
    f.info.flat_user_data.assign(20, 0);
    // Words 0 and 1 together hold a 40-bit base: the low 8 bits of word 1, 0xFF, sit above word 0
    // and give 0xFFFFFFF000. That is close enough to the limit for the addition of program_base to
    // overflow it.
    f.info.flat_user_data[16] = 0xFFFFF000;
    f.info.flat_user_data[17] = 0xABCDE0FF;
    f.info.flat_user_data[18] = 64;
    f.info.flat_user_data[19] = 0x3F;
    f.info.program_base = 0x2000;

    struct Case {
        const char* name;
        BufferResource buffer;
        std::array<uint32_t, 4> words;
    };
    Case cases[] = {
        {"located", LocatedBuffer(), {0xFFFFF000, 0xABCDE0FF, 64, 0x3F}},
        {"absent", BufferResource{}, {1, 0, 0, 0}},
        {"inline", LocatedBuffer(), {5, 6, 7, 8}},
        {"or word 1", LocatedBuffer(), {0xFFFFF000, 0xABCDE0FF | 0x10000, 64, 0x3F}},
        // 0xFF_FFFFF000 + 0x2000 wraps in 40 bits to 0x1000; word 1 keeps its bits 8..31.
        {"code relative", LocatedBuffer(), {0x1000, 0xABCDE000, 64, 0x3F}},
        {"not a buffer", LocatedBuffer(), {1, 0, 0, 0}},
    };
    cases[2].buffer.location_mask = 0;
    cases[2].buffer.inline_words = {5, 6, 7, 8};
    cases[3].buffer.address_mode = BufferAddressMode::OrWord1;
    cases[3].buffer.extra_word1_bits = 0x10000;
    cases[4].buffer.address_mode = BufferAddressMode::CodeRelative;
    // Mask 0x7 leaves bit 3 clear, so word 3 is the inline 0x40000000 rather than the located
    // 0x3F. Its bits 30 and 31 are the descriptor type, here 1 instead of the 0 of a buffer, and
    // the whole descriptor gives way to {1, 0, 0, 0}.
    cases[5].buffer.location_mask = 0x7;
    cases[5].buffer.inline_words = {0, 0, 0, 0x40000000};
    for (const Case& c : cases)
        EXPECT_EQ(c.buffer.GetSharpWords(f.info), c.words) << c.name;

    // A draw prepared on this thread reads its own snapshot instead of the record's buffers.
    std::vector<uint32_t> snapshot(20, 0);
    snapshot[16] = 0x1234;
    Info::ud_snapshots.push_back({&f.info, f.user_data.data(), snapshot.data(), 0});
    EXPECT_EQ(LocatedBuffer().GetSharpWords(f.info), (std::array<uint32_t, 4>{0x1234, 0, 0, 0}));
    // The list is static and its entry holds raw pointers to locals of this test, so it is emptied
    // before they go out of scope; a later lookup could otherwise follow a dangling pointer.
    Info::ud_snapshots.clear();
}

TEST(ShaderInfo, ImageDescriptorWords) {
    InfoFixture f;
    // Both placeholders have type 9 in the top four bits of word 3 and differ only in word 1,
    // where bits 20..25 are the data format: 10 for colour, 4 for depth.
    constexpr std::array<uint32_t, 8> kPlaceholder{0, 0x00A00000, 0, 0x90D00FAC, 0, 0, 0, 0};
    constexpr std::array<uint32_t, 8> kDepthPlaceholder{0, 0x1C400000, 0, 0x90D00FAC, 0, 0, 0, 0};
    ImageResource image{};
    image.word_locations.fill(0);
    image.inline_words = {1, 0x00400000, 0x3FFF, 0x90000000, 0x20, 0, 0, 0};  // type 9, data format 4
    struct Case {
        const char* name;
        ImageResource image;
        std::array<uint32_t, 8> words;
    };
    Case cases[] = {
        {"plain", image, image.inline_words},
        {"absent", ImageResource{}, kPlaceholder},
        {"absent depth", ImageResource{}, kDepthPlaceholder},
        {"type below 8", image, kPlaceholder},
        {"r128 derives word 4", image, {1, 0x00400000, 0x3FFF, 0x90000000, 0x3FFF << 13, 0, 0, 0}},
        {"cube as array", image, {1, 0x00400000, 0x3FFF, 0xD0000000, 0x20 * 6 + 5, 0, 0, 0}},
        {"depth of a colour format", image, kDepthPlaceholder},
        {"depth of format 4", image, image.inline_words},
    };
    cases[2].image.is_depth = true;
    cases[3].image.inline_words[3] = 0x70000000;
    cases[4].image.is_r128 = true;
    // Location 0xFFFF marks words 4..7 as absent from the short descriptor. Word 4 is rebuilt
    // instead: the low 14 bits of word 2, 0x3FFF, are repeated there from bit 13 up, and the
    // inline 0x20 is ignored.
    cases[4].image.word_locations = {0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // The type changes from 9 to 13, and the last cube index in word 4 becomes a last layer, with
    // six faces per cube: index 32 gives 32 * 6 + 5 = 197.
    cases[5].image.patch = SharpPatchKind::CubeTo2DArray;
    cases[6].image.is_depth = true;
    cases[6].image.inline_words[1] = 0x00A00000;
    cases[7].image.is_depth = true;
    for (const Case& c : cases)
        EXPECT_EQ(c.image.GetSharpWords(f.info), c.words) << c.name;
}

TEST(ShaderInfo, SamplerDescriptorWords) {
    InfoFixture f;
    f.info.flat_user_data.assign(20, 0);
    // DisableAnisoLod0 depends on the dword that lod_word_location names. Dword 18 has these bits
    // set and leaves the sampler alone; dword 17 is zero, so the ratio in bits 9..11 is cleared
    // and 0xFFFFFFFF becomes 0xFFFFF1FF.
    f.info.flat_user_data[18] = 0x000FF000;  // bits 12..19 set
    SamplerResource sampler{};
    sampler.word_locations.fill(0);
    // Word 0 has all bits set so that each cleared field shows. Bits 0..8 are three 3-bit clamp
    // modes: wrap makes them 0, last texel makes them 2, 2 and 0, which reads 0x012. The last case
    // clears bits 9..11 and 16..18.
    sampler.inline_words = {0xFFFFFFFF, 2, 3, 4};
    struct Case {
        const char* name;
        SharpPatchKind patch;
        uint16_t lod_word;
        uint32_t word0;
    };
    const Case cases[] = {
        {"none", SharpPatchKind::None, 0xFFFF, 0xFFFFFFFF},
        {"aniso with lod bits", SharpPatchKind::DisableAnisoLod0, 18, 0xFFFFFFFF},
        {"aniso at lod 0", SharpPatchKind::DisableAnisoLod0, 17, 0xFFFFF1FF},
        {"clamp to wrap", SharpPatchKind::ForceClampToWrap, 0xFFFF, 0xFFFFFE00},
        {"clamp to last texel", SharpPatchKind::ForceClampToLastTexel, 0xFFFF, 0xFFFFFE12},
        {"clear ratio and threshold", SharpPatchKind::ClearAnisoRatioAndThreshold, 0xFFFF, 0xFFF8F1FF},
    };
    for (const Case& c : cases) {
        SamplerResource s = sampler;
        s.patch = c.patch;
        s.lod_word_location = c.lod_word;
        EXPECT_EQ(s.GetSharpWords(f.info), (std::array<uint32_t, 4>{c.word0, 2, 3, 4})) << c.name;
    }
    EXPECT_EQ(SamplerResource{}.GetSharpWords(f.info), (std::array<uint32_t, 4>{}));
}

// Guest-like memory below 1 TiB, where descriptor base addresses of 40 bits can point.
struct LowMemory {
    LowMemory() {
        // MAP_FIXED_NOREPLACE asks for exactly this address and fails, rather than replacing an
        // existing mapping, when it is taken. words is then null, so a test must check it before
        // writing.
        void* p = mmap(reinterpret_cast<void*>(0x20000000), 0x2000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        words = p == MAP_FAILED ? nullptr : static_cast<uint32_t*>(p);
    }
    ~LowMemory() {
        if (words != nullptr)
            munmap(words, 0x2000);
    }
    uint32_t* words;
};

TEST(ShaderInfo, ReadsTessellationConstants) {
    LowMemory memory;
    ASSERT_NE(memory.words, nullptr);
    uint32_t* constants = memory.words + 0x100;
    for (uint32_t i = 0; i < 9; ++i)
        constants[i] = 100 + i;
    const uint64_t sharp = reinterpret_cast<uint64_t>(constants) | (uint64_t{0xAB} << 40);  // stride bits above 40

    InfoFixture f;
    EXPECT_EXIT(f.info.ReadTessConstantBuffer(*new TessellationDataConstantBuffer{}),
                testing::ExitedWithCode(kStopCode), "Assertion Failed!");

    // The descriptor in the user data itself, at dwords 4 and 5.
    f.info.tess_constants_offset = 4;
    // tess_constants_base_reg is still 104 here, which makes the offset an index into the user
    // data itself. With a register number such as 2, the offset counts from the table that this
    // register pair points to.
    f.user_data[4] = static_cast<uint32_t>(sharp);
    f.user_data[5] = static_cast<uint32_t>(sharp >> 32);
    TessellationDataConstantBuffer read{};
    ASSERT_TRUE(f.info.ReadTessConstantBuffer(read));
    EXPECT_EQ(read.ls_stride, 100u);
    EXPECT_EQ(read.first_edge_tess_factor_index, 108u);

    // The descriptor in a table that user-data registers 2 and 3 point to, at its dword 6.
    uint32_t* table = memory.words + 0x200;
    table[6] = static_cast<uint32_t>(sharp);
    table[7] = static_cast<uint32_t>(sharp >> 32);
    const uint64_t pointer = reinterpret_cast<uint64_t>(table) | (uint64_t{0xFFFF} << 48);
    f.user_data[2] = static_cast<uint32_t>(pointer);
    f.user_data[3] = static_cast<uint32_t>(pointer >> 32);
    f.info.tess_constants_base_reg = 2;
    f.info.tess_constants_offset = 6;
    read = {};
    ASSERT_TRUE(f.info.ReadTessConstantBuffer(read));
    EXPECT_EQ(read.hs_cp_stride, 101u);
}

// The runtime's region query as a test sets it: only the low test page range has memory behind it.
int OnlyLowPages(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    *start = address & ~uint64_t{0xFFF};
    *end = *start + 0x1000;
    *backed = address >= 0x20000000 && address < 0x20002000;
    return 1;
}

TEST(ShaderInfo, TessellationConstantsBehindUnmappedMemoryAreNotRead) {
    LowMemory memory;
    ASSERT_NE(memory.words, nullptr);
    InfoFixture f;
    f.info.tess_constants_offset = 0;
    // A stale descriptor pointing far outside any mapping.
    f.user_data[0] = 0x00001000;
    // The two words form 0xF000001000, which fits in 40 bits but lies outside the two test pages,
    // so the query reports no memory and the read is refused instead of faulting.
    f.user_data[1] = 0x000000F0;
    Common::GuestMemory::SetRegionQuery(&OnlyLowPages);
    TessellationDataConstantBuffer read{};
    // A non-zero value beforehand shows that a refused read zeroes the output rather than leaving
    // the caller's old contents.
    read.ls_stride = 5;
    EXPECT_FALSE(f.info.ReadTessConstantBuffer(read));
    EXPECT_EQ(read.ls_stride, 0u);
    // A stale table pointer is refused the same way.
    f.info.tess_constants_base_reg = 0;
    EXPECT_FALSE(f.info.ReadTessConstantBuffer(read));
    // The query outlives this test unless it is reset; left set, it would report everything
    // outside the two pages as unbacked to later tests.
    Common::GuestMemory::SetRegionQuery(nullptr);
}

RuntimeInfo Runtime(HwStage hw, SwStage sw) {
    RuntimeInfo info;
    info.hw_stage = hw;
    info.stage = sw;
    return info;
}

TEST(ShaderRuntimeInfo, Equality) {
    RuntimeInfo a = Runtime(HwStage::Compute, SwStage::Compute);
    RuntimeInfo b = a;
    // Which fields count depends on the stage: compute ignores the shared memory size, hull
    // ignores these hw_bytes and geometry ignores max_output_vertices, so records differing only
    // there are equal.
    b.cs_info.cs_shared_memory_size = 4096;
    EXPECT_EQ(a, b);
    b.cs_info.workgroup_size[2] = 2;
    EXPECT_NE(a, b);

    RuntimeInfo hull_a = Runtime(HwStage::Hull, SwStage::TessellationControl);
    RuntimeInfo hull_b = hull_a;
    hull_b.hw_bytes[0] = 1;
    hull_b.hw_bytes[100] = 7;
    EXPECT_EQ(hull_a, hull_b);
    hull_b.hs_info.input_cp_stride = 16;
    EXPECT_NE(hull_a, hull_b);

    RuntimeInfo gs_a = Runtime(HwStage::Geometry, SwStage::Geometry);
    RuntimeInfo gs_b = gs_a;
    gs_b.gs_info.out_primitive[3] = 2;
    EXPECT_NE(gs_a, gs_b);
    gs_b = gs_a;
    gs_b.gs_info.max_output_vertices = 9;
    EXPECT_EQ(gs_a, gs_b);

    RuntimeInfo vs_a = Runtime(HwStage::Vertex, SwStage::Vertex);
    RuntimeInfo vs_b = vs_a;
    vs_b.hw_vs_info.object_motion = 1;
    EXPECT_NE(vs_a, vs_b);
    vs_b = vs_a;
    vs_b.hw_vs_info.motion_location = 23;
    EXPECT_NE(vs_a, vs_b);
    vs_b = vs_a;
    vs_b.vs_info.base_instance_sh_offset = 3;
    EXPECT_NE(vs_a, vs_b);
    vs_b = vs_a;
    vs_b.num_allocated_vgprs = 12;
    EXPECT_NE(vs_a, vs_b);
}

TEST(ShaderRuntimeInfo, FragmentComparison) {
    RuntimeInfo a = Runtime(HwStage::Fragment, SwStage::Fragment);
    a.fs_info.num_inputs = 2;
    RuntimeInfo b = a;
    b.fs_info.en_flags = 0x10000;             // above the compared 16 bits
    b.fs_info.color_exports[7].format_word = 1u << 18;
    b.fs_info.inputs[5].param_index = 3;      // past the input count
    EXPECT_EQ(a, b);
    b.fs_info.inputs[1].is_flat = 1;
    EXPECT_NE(a, b);
    b = a;
    b.fs_info.color_exports[0].swizzle[3] = 1;
    EXPECT_NE(a, b);
    b = a;
    b.fs_info.object_motion = 1;
    EXPECT_NE(a, b);
    b = a;
    b.fs_info.motion_location = 23;
    EXPECT_NE(a, b);

    // An input count beyond the 32 records compares the 32 and no further.
    a.fs_info.num_inputs = 200;
    b = a;
    EXPECT_EQ(a, b);
    // Index 31 is the last record of the array; it must still count when num_inputs says 200.
    b.fs_info.inputs[31].default_value = 2;
    EXPECT_NE(a, b);
}

}  // namespace
