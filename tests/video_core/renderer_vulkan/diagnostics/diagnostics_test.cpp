// The rasterizer's diagnostics on register files and values, their output read back from a memory stream.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/diagnostics/vk_rasterizer_diagnostics.h"

namespace Vulkan {
namespace {

// Collects what a diagnostic prints.
class Output {
public:
    // The stream keeps pointers to buffer and size, so both are declared before file: their
    // initialisers then run before the stream is opened and can't overwrite what it stores.
    Output() : file{open_memstream(&buffer, &size)} {}
    ~Output() {
        // Closing comes first because it flushes and may still move the buffer; after that the
        // memory belongs to the caller and has to be freed.
        std::fclose(file);
        std::free(buffer);
    }
    std::FILE* File() { return file; }
    std::string Text() {
        // buffer and size are only up to date after a flush. The stream stays open, so later calls
        // return the earlier text as well.
        std::fflush(file);
        return std::string(buffer, size);
    }
    // Counts newlines, so a last line without one is not counted.
    size_t Lines() {
        const std::string text = Text();
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* file;
};

// Copies the bytes because reading a float through an integer pointer would break the aliasing
// rules.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Writes only the registers these tests need. Slots lie 15 registers apart, so slot 2 starts at
// 0xA318 + 30 = 0xA336. Format 10 is simply non-zero, which makes the slot count as bound.
void BindColor(AmdGpu::Regs& regs, uint32_t slot, uint32_t base, uint32_t pitch, bool linear, uint32_t view) {
    const uint32_t block = 0xA318 + 15 * slot;
    regs[block] = base;
    regs[block + 1] = pitch;
    regs[block + 3] = view;
    regs[block + 4] = (10u << 2) | (linear ? 1u << 7 : 0u);
}

TEST(RasterizerDiagnostics, PendingTargetAndPassBoundary) {
    AmdGpu::Regs regs{};
    EXPECT_EQ(PendingTarget(regs).address, 0u);
    // The base register counts units of 256 bytes, so 0x300 stands for address 0x30000.
    regs[0xA012] = 0x300;
    regs[0xA010] = 1;
    regs[0xA016] = 239;  // (239 + 1) * 8 = 1920
    EXPECT_EQ(PendingTarget(regs).address, 0x30000u);
    EXPECT_EQ(PendingTarget(regs).width, 1920u);
    EXPECT_FALSE(PendingTarget(regs).is_color);
    // The depth target is still bound, so this shows that colour wins, and that a colour target is
    // found even when slots 0 and 1 are empty. Base 0x1000 with view 0x12 gives 0x100012, and
    // pitch 159 gives (159 + 1) * 8 = 1280.
    BindColor(regs, 2, 0x1000, 159, true, 0x12);
    const PendingTargetInfo color = PendingTarget(regs);
    EXPECT_EQ(color.address, 0x100012u);
    EXPECT_EQ(color.width, 1280u);
    EXPECT_TRUE(color.is_color);
    regs[0xA318 + 15 * 2 + 4] &= ~(31u << 2);  // format 0: unbound
    EXPECT_FALSE(PendingTarget(regs).is_color);

    // Image dumps at each pass boundary while capturing; a dispatch forces one.
    PassBoundaryDumps dumps;
    // Each dump is noted as "pass:id", so the final comparison checks pass numbers, ids and order
    // together.
    std::vector<std::string> dumped;
    const auto dump = [&](const char* pass, uint32_t id) { dumped.push_back(std::string(pass) + ":" + std::to_string(id)); };
    dumps.List(7);
    dumps.Boundary(regs, false, true, dump);  // same targets as before (none): no boundary, the list stays
    dumps.List(8);
    EXPECT_EQ(dumps.Listed(), 2u);
    // A new colour target changes the signature, so the next boundary dumps images 7 and 8
    // together as pass p000.
    BindColor(regs, 0, 0x2000, 1, false, 0);
    dumps.Boundary(regs, false, true, dump);
    dumps.List(9);
    dumps.Boundary(regs, true, false, dump);  // not capturing: emptied without a dump
    EXPECT_EQ(dumps.Listed(), 0u);
    dumps.List(5);
    dumps.Boundary(regs, false, true, dump);  // the forced boundary cleared the signature
    // Image 9 is missing because its boundary came while not capturing. That boundary took no pass
    // number either, so image 5 lands in p001.
    EXPECT_EQ(dumped, (std::vector<std::string>{"p000:7", "p000:8", "p001:5"}));
}

TEST(RasterizerDiagnostics, SquaringAndAdjacencySwitches) {
    // 0x6 is refused only with depth bound, while 0x2 is allowed even then, so bit 2 makes the
    // difference. 0x1 is refused without any depth target.
    const struct {
        uint32_t depth_control;
        bool depth_bound;
        bool allowed;
    } cases[] = {{0, true, true},      {0x6, false, true},  {0x6, true, false},
                 {0x2, true, true},    {0x1, false, false}};
    for (const auto& c : cases) {
        AmdGpu::Regs regs{};
        regs[0xA200] = c.depth_control;
        // Non-zero values in both registers make the depth target count as bound, as in the test
        // above.
        if (c.depth_bound) {
            regs[0xA012] = 1;
            regs[0xA010] = 3;
        }
        EXPECT_EQ(SquarePassAllowed(regs), c.allowed) << c.depth_control;
    }
    // Unset leaves the switch on. "0ff" begins with the digit zero and turns it off although it is
    // no number.
    EXPECT_TRUE(SquarePassSwitch(nullptr));
    EXPECT_TRUE(SquarePassSwitch("1"));
    EXPECT_FALSE(SquarePassSwitch("0ff"));

    Output out;
    // The default is the other way round here: unset means off, and "yes" is not accepted as on.
    EXPECT_FALSE(AdjacencySwitch(nullptr, out.File()));
    EXPECT_FALSE(AdjacencySwitch("yes", out.File()));
    EXPECT_TRUE(AdjacencySwitch("1", out.File()));
    // All three calls wrote to the same stream, so the text holds one line per call, in call
    // order.
    EXPECT_EQ(out.Text(), "GPU: geometry-shader outline (adjacency draws) skipped\n"
                          "GPU: geometry-shader outline (adjacency draws) skipped\n"
                          "GPU: geometry-shader outline (adjacency draws) drawn (ZELTOR_GS_OUTLINE=1)\n");
}

TEST(RasterizerDiagnostics, FailureReportsFirstTenThenEveryThousandth) {
    for (const uint64_t n : {1, 10, 1000, 2000})
        EXPECT_TRUE(ShouldReportFailure(n)) << n;
    for (const uint64_t n : {11, 999, 1001})
        EXPECT_FALSE(ShouldReportFailure(n)) << n;
    CommandFailure failure;
    failure.kind = CommandFailure::Kind::Draw;
    failure.what = "boost::container::bad_alloc thrown";
    // Pairs of used entries and capacity, in the order the message names them: images, buffers,
    // bound images, bound buffers, stage image bindings, descriptions.
    failure.lists = {{{256, 256}, {3, 160}, {1, 256}, {2, 160}, {0, 256}, {4, 512}}};
    failure.stages = {{3, 0xABCD, 256, 2, 3}};
    Output out;
    // The expected text is built with the number returned here, so the test does not depend on how
    // many failures were counted before it.
    const uint64_t number = ReportCommandFailure(failure, out.File());
    EXPECT_EQ(out.Text(), fmt::format("GPU: draw binding resources skipped (boost::container::bad_alloc thrown), "
                                      "failure {}; images 256/256 buffers 3/160 bound images 1/256 bound buffers "
                                      "2/160 stage image bindings 0/256 descriptions 4/512\n"
                                      "GPU:   stage 3 shader 000000000000abcd: 256 images, 2 samplers, 3 buffers\n",
                                      number));
}

// With a GPU that keeps up the lag is 0; frames the GPU has not finished by the next start count.
TEST(RasterizerDiagnostics, FrameLagHistogram) {
    FrameLag lag;
    Output out;
    uint64_t completed = 0;
    // Captures completed by reference, so each frame start sees the tick as it stands at that
    // moment; the flag passed in is ignored.
    const auto gpu = [&](bool) { return completed; };
    // When frame n starts, completed is (n - 1) * 10, the tick of the frame before, so nothing is
    // outstanding. All 600 starts count as lag 0, and the 600th prints.
    for (uint64_t frame = 1; frame <= 600; ++frame) {
        lag.NoteFrameStart(frame, frame * 10, gpu, out.File());
        completed = frame * 10;
    }
    EXPECT_EQ(out.Text(), "GPU lag at frame start (frames not finished: count): 0:600\n");
    for (uint64_t frame = 601; frame <= 610; ++frame)
        lag.NoteFrameStart(frame, frame * 10, gpu, out.File());  // the GPU stops at frame 600's tick
    // Frame 601 still finds frame 600 finished, hence one entry at 0. Frame 610 finds 601 to 609
    // outstanding, hence one at 9. The count of 1 rather than 601 at lag 0 also shows that
    // printing cleared the histogram.
    EXPECT_EQ(lag.Histogram()[0], 1u);
    EXPECT_EQ(lag.Histogram()[9], 1u);
}

TEST(RasterizerDiagnostics, PassNamesAndKeys) {
    PassSignature pass;
    pass.width = 1920;
    pass.height = 1080;
    pass.vs_hash = 0x12;
    pass.ps_hash = 0x34;
    pass.num_colors = 2;
    // The second slot is counted but has no format; the name shows it as "-" rather than leaving
    // it out.
    pass.colors = {vk::Format::eR8G8B8A8Unorm, vk::Format::eUndefined};
    pass.depth = vk::Format::eD32Sfloat;
    EXPECT_EQ(PassName(pass),
              "pass 1920x1080 [R8G8B8A8Unorm - ] depth D32Sfloat vs 0000000000000012 ps 0000000000000034");
    const uint64_t key = PassKey(pass);
    // Only one colour format changes, which must be enough to give another key.
    pass.colors[1] = vk::Format::eR8G8B8A8Unorm;
    EXPECT_NE(PassKey(pass), key);
    // A value outside the known formats must still give readable text, with the number in hex.
    EXPECT_EQ(FormatName(static_cast<vk::Format>(0x7FFF0001)), "invalid ( 7fff0001 )");
}

TEST(RasterizerDiagnostics, MemoStatisticsEvery262144Begins) {
    RenderStateMemoStats stats;
    // 0x3FFFE is 262142 and does not print yet. The single miss below brings the total to 262143,
    // which does.
    stats.memo_hits = 0x3FFFE;
    Output out;
    EXPECT_FALSE(stats.MaybePrint(out.File()));
    stats.memo_misses = 1;
    stats.set_miss_reasons = {1, 2, 3, 4};
    EXPECT_TRUE(stats.MaybePrint(out.File()));
    EXPECT_EQ(out.Text(), "Render state memo: 262142 hits, 1 misses; texture sets: 0 hits, 0 misses\n"
                          "  texture set misses: other key 1, generation 2, image check 3, other 4\n"
                          "  scene proxies sampled directly: 0 bindings\n");
    // Printing starts the count afresh, so each report covers only the begins since the last one.
    EXPECT_EQ(stats.memo_hits, 0u);
}

// A traced colour target prints one line per traced slot up to 3000 and brings the depth lines of its passes; a
// depth target no traced colour pass uses prints "other pass" lines up to 2000; five redirect lines for 5.
TEST(RasterizerDiagnostics, RenderPassTracesStopAtTheirLimits) {
    // The arguments are the traced colour address and the traced depth address, both in hex
    // without a prefix, and the number of redirect lines.
    RenderPassTrace trace{"1000", "2000", "5"};
    AmdGpu::Regs regs{};
    Output out;
    EXPECT_FALSE(trace.ColorSlot(0x2000, 0, false, 0, false, "ColorAttachmentOptimal", true, out.File()));
    // The 3100 rounds go beyond the limit on purpose: both calls must go on returning true after
    // their printing has stopped.
    for (int i = 0; i < 3100; ++i) {
        EXPECT_TRUE(trace.ColorSlot(0x1000, 1, true, 0x5000, false, "General", false, out.File()));
        EXPECT_TRUE(trace.DepthSlot(0x9000, true, regs, {}, out.File()));  // another depth image: followed
    }
    // Colour prints one line a call and depth two, each for the first 3000 calls: 3000 + 6000 =
    // 9000.
    EXPECT_EQ(out.Lines(), 3000u + 2 * 3000u);
    EXPECT_NE(out.Text().find("Addr pass: cb1 clear 1 (cmask 0x5000) feedback 0 layout General depth 0\n"),
              std::string::npos);

    // With no colour address there is no traced colour pass to follow, so depth lines come only
    // from the depth address itself.
    RenderPassTrace depth_only{nullptr, "2000", nullptr};
    Output depth_out;
    for (int i = 0; i < 2500; ++i)
        EXPECT_TRUE(depth_only.DepthSlot(0x2000, false, regs, {}, depth_out.File()));
    EXPECT_FALSE(depth_only.DepthSlot(0x3000, false, regs, {}, depth_out.File()));
    // The "other pass" lines stop at 2000, while all 2500 calls print their two depth lines: 2000
    // + 5000 = 7000.
    EXPECT_EQ(depth_out.Lines(), 2000u + 2 * 2500u);

    Output ui;
    for (int i = 0; i < 8; ++i)
        trace.RedirectLine(regs, {}, ui.File());
    EXPECT_EQ(ui.Lines(), 5u);
}

TEST(RasterizerDiagnostics, SceneDebugLineAndMarkerColours) {
    SceneDebugPass pass;
    pass.vs_hash = 0xAB;
    pass.color_mask = 0xF;
    pass.samples = 1;
    pass.raster_scaling = true;
    // Positional fields: after the size come eligible, bound, rebind, level and layer, in the
    // order the expected line prints them.
    pass.colors.push_back({vk::Format::eR16G16B16A16Sfloat, 1920, 1080, true, false, true, 0, 0});
    pass.has_depth = true;
    pass.depth = {vk::Format::eD32Sfloat, 1920, 1080, false};
    EXPECT_EQ(SceneDebugLine(true, pass),
              "Scene pass: reduced 1 pass vs 000000ab ps 00000000 mrt 0xf samples 1 raster_scaling true: "
              "[R16G16B16A16Sfloat 1920x1080 eligible true bound 0 rebind 1 level 0 layer 0] depth [D32Sfloat "
              "1920x1080 eligible false]\n");
    // The packed value is alpha, red, green, blue from the top byte down, while the result is red,
    // green, blue, alpha: 0x33 gives 51 / 255 = 0.2 for blue and 0x80 gives about 0.502 for alpha.
    const std::array<float, 4> colour = MarkerColor(0x80FF0033);
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1], 0.0f);
    EXPECT_FLOAT_EQ(colour[2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(colour[3], 0x80 / 255.0f);
}

TEST(ResCensus, OnlyWithARecognisedPatch) {
    // The first two rows name the same patches in opposite order and expect different widths: the
    // last recognised name wins, and both comma and semicolon separate names. A census of "0" or a
    // missing patch list leaves the width at 0.
    const struct {
        const char* census;
        const char* patches;
        uint32_t width;
    } cases[] = {{"1", "Resolution Patch - 720p, Resolution Patch - 4K", 3840},
                 {"1", "Resolution Patch - 4K; Resolution Patch - 720p", 1280},
                 {"1", "Some Other Patch", 0},
                 {"0", "Resolution Patch - 1440p", 0},
                 {"1", nullptr, 0}};
    for (const auto& c : cases) {
        Output out;
        const ResCensus census{c.census, c.patches, out.File()};
        EXPECT_EQ(census.render_width, c.width);
        // The opening line is printed only when a patch was recognised, so a width of 0 goes with
        // no output at all.
        EXPECT_EQ(out.Lines(), c.width != 0 ? 1u : 0u);
    }
}

TEST(ResCensus, FindingsPrintedOnce) {
    Output out;
    ResCensus census{"1", "Resolution Patch - 4K", out.File()};
    // Reported twice to show that a repeated finding prints once. The height of 1088 is still
    // within the 15 rows of slack above 1080.
    census.Target(0x1000, 1920, 1088, true, 1, 2);
    census.Target(0x1000, 1920, 1088, true, 1, 2);
    census.Target(0x2000, 1920, 1096, true, 1, 2);  // beyond 1080 + 15
    census.Extent("viewport", 1, 2, 0x1000, 1920, 1080, 1920, 1080);  // the target's own size
    census.Extent("viewport", 1, 2, 0x3000, 3840, 2160, 1920, 1080);
    // Group counts are multiplied by group size: 60 * 32 = 1920 and 34 * 32 = 1088. The next
    // dispatch shows that one matching axis is enough, and the one after it, 80x80 threads, is not
    // reported.
    census.Dispatch(0xC5, 60, 34, 32, 32);  // 1920 x 1088 threads
    census.Dispatch(0xC6, 61, 34, 32, 32);  // 1952 in x, but 1088 in y
    census.Dispatch(0xC7, 10, 10, 8, 8);
    EXPECT_EQ(out.Text(), "Census: render 3840x2160, looking for 1080p leftovers\n"
                          "Census: 1080p-sized color target 0x1000 1920x1088 (vs 0000000000000001 ps "
                          "0000000000000002)\n"
                          "Census: viewport 1920x1080 on target 0x3000 3840x2160 (vs 0000000000000001 ps "
                          "0000000000000002)\n"
                          "Census: dispatch cs 00000000000000c5 60x34 groups of 32x32 = 1920x1088 threads\n"
                          "Census: dispatch cs 00000000000000c6 61x34 groups of 32x32 = 1952x1088 threads\n");
}

TEST(ResCensus, ConstantValues) {
    const float third = 1.0f / 1920.0f;
    // For positive finite floats, adding 1 to the bits gives the next larger float. So the rows
    // with + 1 and - 2 are one and two steps off the exact value and must be marked "~". Zero,
    // negatives, infinity, NaN and 1.0 must give no name.
    const struct {
        uint32_t bits;
        const char* name;
    } cases[] = {{FloatBits(1920.0f), "1920.0"},
                 {FloatBits(third), "1/1920"},
                 {FloatBits(third) + 1, "~1/1920"},
                 {FloatBits(1.0f / 540.0f) - 2, "~1/540"},
                 {0, nullptr},
                 {FloatBits(-1920.0f), nullptr},
                 {0x7F800000u, nullptr},
                 {0x7FC00000u, nullptr},
                 {FloatBits(1.0f), nullptr}};
    for (const auto& c : cases) {
        const char* name = ResCensus::Value(c.bits);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr) << std::hex << c.bits;
        else
            EXPECT_STREQ(name, c.name) << std::hex << c.bits;
    }
}

// The constant scan reads a guest constant buffer only as far as memory is mapped behind its descriptor.
TEST(ResCensus, ConstantScanStaysWithinMappedMemory) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages, the second made inaccessible: a descriptor of 16 KiB starting in the first would fault there.
    // Below 2^40, where descriptors can address it.
    void* const hint = reinterpret_cast<void*>(uint64_t{0x7654000000});
    // MAP_FIXED_NOREPLACE fails rather than replacing a mapping already there, so the test can't
    // destroy memory in use.
    void* mapped = mmap(hint, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                        -1, 0);
    if (mapped == MAP_FAILED)
        GTEST_SKIP() << "no memory below 2^40 for the test";
    auto* memory = static_cast<uint8_t*>(mapped);
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    const uint64_t base = reinterpret_cast<uint64_t>(memory);
    // A kernel that doesn't know the flag treats the address as a mere hint and may map elsewhere,
    // so the place is checked before it goes into a descriptor.
    if (base + 2 * page >= uint64_t{1} << 40) {
        munmap(memory, 2 * page);
        GTEST_SKIP() << "the test's memory lies above 2^40";
    }
    const uint32_t value = FloatBits(1080.0f);
    std::memcpy(memory + 8, &value, sizeof(value));

    std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{};
    Shader::Info info{Shader::HwStage::Fragment, Shader::SwStage::Fragment, {user_data, code, 0xF00D}};
    Shader::BufferResource& buffer = info.buffers.items[0];
    info.buffers.count = 1;
    buffer.word_locations = {0, 0, 0, 0};  // known, and all inline (no location bit)
    // Words 0 and 1 hold the base, with the stride of 16 from bit 16 of word 1 up; a base below
    // 2^40 puts at most 8 bits there, so the two can't overlap. Word 2 holds 1024 records, and 16
    // * 1024 makes 16384 bytes.
    buffer.inline_words = {static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32) | (16u << 16), 1024, 0};
    Output out;
    ResCensus census{"1", "Resolution Patch - 4K", out.File()};
    uint64_t asked = 0;
    // Notes the size asked for, then grants only what is left of the first page. If the census
    // ignored the answer, it would read into the inaccessible page and fault.
    const auto clamp = [&](uint64_t address, uint64_t size) {
        asked = size;
        return std::min<uint64_t>(size, base + page - address);
    };
    const Shader::Info* stages[] = {&info};
    census.CensusConstants(stages, clamp);
    munmap(memory, 2 * page);
    EXPECT_EQ(asked, 16384u);
    // The value was stored 8 bytes into the buffer, hence +0x8, and f00d is the hash given to the
    // shader info above.
    EXPECT_NE(out.Text().find("Census: const ps 000000000000f00d cb0 +0x8 = 1080.0\n"), std::string::npos);
}

TEST(PassCensus, FormatsThePassHeader) {
    // Fields left unset show their defaults in the line, such as "equal" for the sample mix and 0
    // for shading.
    PassCensus::State state;
    state.color_samples = {4, 4};
    state.depth_samples = 4;
    state.raster_samples = 4;
    state.depth_clear = 2;
    state.depth_layout = "DepthAttachmentOptimal";
    state.width = 1920;
    state.height = 1080;
    state.depth_width = 1920;
    state.depth_height = 1080;
    EXPECT_EQ(PassCensus::Format(state), "state samples c4,4 d4 r4 equal shading 0 | stencil t0 w0 c0 | zclear htile "
                                         "| ds DepthAttachmentOptimal | fb 0 | area 1920x1080");
    // The sparse case: no colour samples print as c0, a mix of 7 as "?", no depth clear as "none"
    // and no layout as "-". The depth size is added only because it differs from the pass area;
    // above, where they match, it is left out.
    PassCensus::State bare;
    bare.sample_mix = 7;
    bare.width = 64;
    bare.height = 64;
    bare.depth_width = 32;
    bare.depth_height = 32;
    EXPECT_EQ(PassCensus::Format(bare), "state samples c0 d0 r0 ? shading 0 | stencil t0 w0 c0 | zclear none | ds - "
                                        "| fb 0 | area 64x64 (depth 32x32)");
}

}  // namespace
}  // namespace Vulkan
