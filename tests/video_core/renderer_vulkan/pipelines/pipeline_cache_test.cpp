// Pipelines from register state set by PM4 register packets and assembled shaders placed in guest memory, built on
// the validated device: the same registers again are a hit, a key register gives a new pipeline, a viewport does
// not; refused keys carry their reason codes.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/elf_info.h"
#include "common/env.h"
#include "common/guest_memory.h"
#include "common/path_util.h"
#include "common/switches.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/info.h"
#include "tests/support/code_words.h"
#include "tests/support/draw_harness.h"
#include "tests/support/low_memory.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_records.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_warmup.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_start.h"
#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;
using Vulkan::FailReason::NoBinaryInfo;

constexpr uint64_t kGuestBytes = 1 << 20;

// A directory of this process for driver cache files.
std::filesystem::path CacheDir() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zeltor_pipeline_cache_" + std::to_string(getpid()));
    return dir;
}

std::vector<uint32_t> Fixture(const std::string& name) {
    return test_support::ReadWords(std::string(PIPELINE_FIXTURE_DIR) + "/" + name + ".bin");
}

// Guest memory below 2^40 for the shaders, handed out in 4 KiB steps.
struct GuestMemory {
    uint8_t* base = static_cast<uint8_t*>(test_support::MapBelow40Bits(kGuestBytes));
    uint64_t used = 0;

    bool Contains(uint64_t address) const {
        const auto start = reinterpret_cast<uint64_t>(base);
        return address >= start && address < start + kGuestBytes;
    }
    // Readable bytes from `address`, as the memory manager's clamp answers for this mapping.
    uint64_t Clamp(uint64_t address, uint64_t size) const {
        if (!Contains(address))
            return 0;
        return std::min(size, reinterpret_cast<uint64_t>(base) + kGuestBytes - address);
    }
    // The code followed by its binary-info block; returns the code's address.
    uint64_t Place(const std::vector<uint32_t>& code, uint64_t hash) {
        uint8_t* at = base + used;
        used += 0x1000;
        test_support::WriteShaderWithInfo(at, code, hash);
        return reinterpret_cast<uint64_t>(at);
    }
};

GuestMemory& Memory() {
    static GuestMemory memory;
    return memory;
}

std::vector<uint32_t> Packet(PM4ItOpcode opcode, uint32_t offset, std::vector<uint32_t> values) {
    std::vector<uint32_t> packet{PM4Header::Type3(opcode, static_cast<uint32_t>(values.size() + 1)).raw, offset};
    packet.insert(packet.end(), values.begin(), values.end());
    return packet;
}

struct VertexStream {
    uint32_t binding;
    vk::Buffer buffer;
    vk::DeviceSize offset;
};

// Draws `vertex_count` vertices (three unless given) with `pipeline` into a cleared 16 x 16 8_8_8_8 unorm target,
// setting every dynamic state the pipeline lists, and returns the target's bytes.
std::vector<uint8_t> DrawTriangle(Vulkan::Scheduler& scheduler_ref, const Vulkan::GraphicsPipeline& pipeline,
                                  const std::vector<VertexStream>& streams = {},
                                  std::vector<vk::WriteDescriptorSet> writes = {},
                                  const Shader::PushData& push = {},
                                  const std::array<float, 4>& clear = {0, 0, 0, 0}, vk::Pipeline squaring = {},
                                  uint32_t vertex_count = 3) {
    Vulkan::Scheduler* scheduler = &scheduler_ref;
    const Vulkan::Instance& instance = vulkan_test::TestInstance();
    const vk::Device device = instance.GetDevice();
    constexpr uint32_t kSize = 16;
    const vk::Format format = vk::Format::eR8G8B8A8Unorm;
    vk::UniqueImage image =
        device
            .createImageUnique({{}, vk::ImageType::e2D, format, {kSize, kSize, 1}, 1, 1, vk::SampleCountFlagBits::e1,
                                vk::ImageTiling::eOptimal,
                                vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc})
            .value;
    const vk::MemoryRequirements needs = device.getImageMemoryRequirements(*image);
    const auto& types = instance.GetMemoryProperties();
    uint32_t type = 0;
    while (type < types.memoryTypeCount && ((needs.memoryTypeBits >> type & 1) == 0 ||
                                            !(types.memoryTypes[type].propertyFlags &
                                              vk::MemoryPropertyFlagBits::eDeviceLocal)))
        ++type;
    vk::UniqueDeviceMemory memory = device.allocateMemoryUnique({needs.size, type}).value;
    EXPECT_EQ(device.bindImageMemory(*image, *memory, 0), vk::Result::eSuccess);
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    vk::UniqueImageView view =
        device.createImageViewUnique({{}, *image, vk::ImageViewType::e2D, format, {}, range}).value;
    draw_harness::HostBuffer readback(kSize * kSize * 4, vk::BufferUsageFlagBits::eTransferDst);

    vk::CommandBuffer cmd = scheduler->CommandBuffer();
    const vk::ImageMemoryBarrier2 to_attachment{vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
                                                vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                                vk::AccessFlagBits2::eColorAttachmentWrite,
                                                vk::ImageLayout::eUndefined,
                                                vk::ImageLayout::eColorAttachmentOptimal,
                                                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, *image, range};
    cmd.pipelineBarrier2({{}, {}, {}, to_attachment});
    const vk::RenderingAttachmentInfo attachment{*view, vk::ImageLayout::eColorAttachmentOptimal, {}, {}, {},
                                                 vk::AttachmentLoadOp::eClear, vk::AttachmentStoreOp::eStore,
                                                 vk::ClearColorValue{clear}};
    cmd.beginRendering({{}, {{0, 0}, {kSize, kSize}}, 1, 0, attachment});
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
    const vk::Viewport viewport{0, 0, kSize, kSize, 0, 1};
    const vk::Rect2D scissor{{0, 0}, {kSize, kSize}};
    cmd.setViewportWithCount(viewport);
    cmd.setScissorWithCount(scissor);
    cmd.setBlendConstants(std::array<float, 4>{1, 1, 1, 1}.data());
    cmd.setDepthTestEnable(false);
    cmd.setDepthWriteEnable(false);
    cmd.setDepthCompareOp(vk::CompareOp::eAlways);
    cmd.setDepthBiasEnable(false);
    cmd.setDepthBias(0, 0, 0);
    cmd.setStencilTestEnable(false);
    cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, 0);
    cmd.setStencilCompareMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
    cmd.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
    cmd.setStencilOp(vk::StencilFaceFlagBits::eFrontAndBack, vk::StencilOp::eKeep, vk::StencilOp::eKeep,
                     vk::StencilOp::eKeep, vk::CompareOp::eAlways);
    cmd.setCullMode(vk::CullModeFlagBits::eNone);
    cmd.setFrontFace(vk::FrontFace::eCounterClockwise);
    cmd.setRasterizerDiscardEnable(false);
    cmd.setLineWidth(1.0f);
    cmd.setPrimitiveRestartEnable(false);
    if (instance.IsDynamicState3Supported() && instance.GetDynamicState3Features().extendedDynamicState3ColorWriteMask)
        cmd.setColorWriteMaskEXT(0, vk::ColorComponentFlags{0xF});
    if (instance.IsAttachmentFeedbackLoopSupported())
        cmd.setAttachmentFeedbackLoopEnableEXT({});
    if (instance.IsVertexInputDynamicStateSupported()) {
        boost::container::static_vector<vk::VertexInputAttributeDescription2EXT, 32> attributes;
        boost::container::static_vector<vk::VertexInputBindingDescription2EXT, 32> bindings;
        pipeline.GetVertexInputs(attributes, bindings, nullptr, 0, 0);
        cmd.setVertexInputEXT(std::span(bindings.data(), bindings.size()),
                              std::span(attributes.data(), attributes.size()));
    }
    for (const VertexStream& stream : streams)
        cmd.bindVertexBuffers(stream.binding, stream.buffer, stream.offset);
    pipeline.BindResources(writes, push);
    cmd.draw(vertex_count, 1, 0, 0);
    if (squaring) {
        // The same draw again with the squaring pipeline, whose dynamic state and layout are the main one's.
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, squaring);
        cmd.draw(vertex_count, 1, 0, 0);
    }
    cmd.endRendering();
    const vk::ImageMemoryBarrier2 to_transfer{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                              vk::AccessFlagBits2::eColorAttachmentWrite,
                                              vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
                                              vk::ImageLayout::eColorAttachmentOptimal,
                                              vk::ImageLayout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED, *image, range};
    cmd.pipelineBarrier2({{}, {}, {}, to_transfer});
    cmd.copyImageToBuffer(*image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(),
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
    const vk::BufferMemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                                           vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead,
                                           VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, readback.Handle(), 0,
                                           VK_WHOLE_SIZE};
    cmd.pipelineBarrier2({{}, {}, to_host, {}});
    scheduler->Finish();
    const auto bytes = readback.Bytes();
    return {bytes.begin(), bytes.end()};
}

// An image of the test device in memory of its own, bound.
struct BoundImage {
    vk::UniqueImage image;
    vk::UniqueDeviceMemory memory;
};
BoundImage MakeImage(vk::Format format, vk::Extent3D extent, uint32_t levels, vk::ImageUsageFlags usage) {
    const vk::Device device = vulkan_test::TestInstance().GetDevice();
    BoundImage out;
    out.image = device
                    .createImageUnique({{}, vk::ImageType::e2D, format, extent, levels, 1, vk::SampleCountFlagBits::e1,
                                        vk::ImageTiling::eOptimal, usage})
                    .value;
    const vk::MemoryRequirements needs = device.getImageMemoryRequirements(*out.image);
    uint32_t type = 0;
    while ((needs.memoryTypeBits >> type & 1) == 0)
        ++type;
    out.memory = device.allocateMemoryUnique({needs.size, type}).value;
    EXPECT_EQ(device.bindImageMemory(*out.image, *out.memory, 0), vk::Result::eSuccess);
    return out;
}

// Pixels of a 16 x 16 target that are not (1, 0, 0.5, 1), the colour the test pixel shader writes, where
// `covered` answers true, or not cleared where it answers false; pixels it answers nothing for are not checked.
uint32_t WrongPixels(const std::vector<uint8_t>& bytes,
                     const std::function<std::optional<bool>(uint32_t x, uint32_t y)>& covered = {}) {
    uint32_t wrong = 0;
    for (size_t pixel = 0; pixel < bytes.size() / 4; ++pixel) {
        const auto x = static_cast<uint32_t>(pixel % 16), y = static_cast<uint32_t>(pixel / 16);
        const std::optional<bool> inside = covered ? covered(x, y) : std::optional<bool>{true};
        if (!inside)
            continue;
        const std::array<uint8_t, 4> want = *inside ? std::array<uint8_t, 4>{255, 0, 128, 255}
                                                    : std::array<uint8_t, 4>{0, 0, 0, 0};
        const std::array<uint8_t, 4> got{bytes[4 * pixel], bytes[4 * pixel + 1], bytes[4 * pixel + 2],
                                         bytes[4 * pixel + 3]};
        if (got != want && ++wrong <= 4)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(got[0]) << "," << int(got[1]) << ","
                          << int(got[2]) << "," << int(got[3]);
    }
    return wrong;
}

class PipelineCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scheduler = std::make_unique<Vulkan::Scheduler>(vulkan_test::TestInstance(), false);
        GuestMemory& memory = Memory();
        ASSERT_NE(memory.base, nullptr);
        vs = memory.Place(Fixture("vs_const"), 0x1111'0000'0000'0001ull);
        ps = memory.Place(Fixture("ps_const"), 0x2222'0000'0000'0002ull);
        cs = memory.Place(Fixture("cs_store"), 0x3333'0000'0000'0003ull);
        cs_other = memory.Place(Fixture("cs_other"), 0x4444'0000'0000'0004ull);
        vs_fullscreen = memory.Place(Fixture("vs_fullscreen"), 0x5555'0000'0000'0005ull);
        ps_colour = memory.Place(Fixture("ps_colour"), 0x6666'0000'0000'0006ull);
        storage = memory.base + memory.used;
        memory.used += 0x1000;
    }
    static void TearDownTestSuite() {
        scheduler.reset();
        std::error_code ec;
        std::filesystem::remove_all(CacheDir(), ec);
    }

    void SetUp() override {
        regs = std::make_unique<AmdGpu::Regs>();
        regs->SetDefaults();
        Vulkan::PipelineRegisterSource source;
        source.regs = regs.get();
        source.compute_block = [this] { return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(block); };
        source.clamp = [](uint64_t address, uint64_t size) { return Memory().Clamp(address, size); };
        source.async_shaders = [this] { return async; };
        source.state_hash = &hash;
        source.cache_dir = CacheDir() / "fixture";
        cache = std::make_unique<Vulkan::PipelineCache>(vulkan_test::TestInstance(), *scheduler, source, 16);
        SetDrawRegisters();
    }

    void Context(uint32_t reg, std::vector<uint32_t> values) {
        Apply(Packet(PM4ItOpcode::SetContextReg, reg - AmdGpu::ContextRegBase, std::move(values)));
    }
    void Sh(uint32_t reg, std::vector<uint32_t> values) {
        const auto packet = Packet(PM4ItOpcode::SetShReg, reg - AmdGpu::ShRegBase, std::move(values));
        if (reg >= AmdGpu::ShRegBase + AmdGpu::ComputeShOffsetFirst) {
            // The compute block is kept per queue, as the command processor does.
            AmdGpu::WriteComputeBlock(block, packet[1], &packet[2], static_cast<uint32_t>(packet.size() - 2));
            return;
        }
        Apply(packet);
    }
    void Uconfig(uint32_t reg, std::vector<uint32_t> values) {
        Apply(Packet(PM4ItOpcode::SetUconfigReg, reg - AmdGpu::UconfigRegBase, std::move(values)));
    }
    void Apply(const std::vector<uint32_t>& packet) {
        AmdGpu::ApplyGraphicsRegisterPacket(*regs, reinterpret_cast<const PM4Header*>(packet.data()), hash, nullptr);
        applied.insert(applied.end(), packet.begin(), packet.end());
    }

    static std::vector<uint32_t> Program(uint64_t address) {
        return {static_cast<uint32_t>(address >> 8), static_cast<uint32_t>(address >> 40)};
    }

    // A VS and PS triangle list into one 8_8_8_8 unorm target, no depth.
    void SetDrawRegisters() {
        Sh(0x2C08, Program(ps));
        Sh(0x2C0A, {0x0000'0000, 0});
        Sh(0x2C48, Program(vs));
        Sh(0x2C4A, {0x0000'0000, 0});
        Context(0xA2D5, {0});                  // VGT_SHADER_STAGES_EN: VS and PS
        Uconfig(0xC242, {4});                  // triangle list
        Context(0xA202, {0x10 | 0xCC << 16});  // CB_COLOR_CONTROL: normal mode, copy
        Context(0xA08E, {0xF, 0xF});           // CB_TARGET_MASK, CB_SHADER_MASK
        Context(0xA318, {0x100, 0, 0, 0, 10 << 2, 0});  // CB_COLOR0 base .. attributes: 8_8_8_8 unorm
        Context(0xA1C5, {9});                  // SPI_SHADER_COL_FORMAT: 32_ABGR
        Context(0xA1B3, {2, 2});               // SPI_PS_INPUT_ENA/ADDR
        Context(0xA1B6, {1});                  // SPI_PS_IN_CONTROL: one interpolant
        Context(0xA191, {0});                  // SPI_PS_INPUT_CNTL_0: parameter 0
        Context(0xA204, {1u << 19});           // PA_CL_CLIP_CNTL: DX clip space
        Context(0xA010, {0, 0, 0, 0});         // no depth
    }

    void SetDispatchRegisters(uint64_t code) {
        Sh(0x2E0C, Program(code));
        Sh(0x2E12, {0, 4u << 1});  // RSRC1, RSRC2 with 4 user SGPRs
        Sh(0x2E07, {64, 1, 1});    // COMPUTE_NUM_THREAD_X/Y/Z
        const auto address = reinterpret_cast<uint64_t>(storage);
        const uint32_t word3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 4 << 12 | 4 << 15;
        Sh(0x2E40, {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32 & 0xFF), 256, word3});
    }

    const Vulkan::GraphicsPipeline* Graphics() { return cache->GetGraphicsPipeline({}, nullptr); }

    // The fetch vertex shader placed by PlaceFetchStage, with its fetch shader and table at these addresses.
    void SetFetchStage(uint64_t fetch, uint64_t table);

    // Draw preparation with two workers over the cache.
    Vulkan::DrawPreparation Preparation() {
        return Vulkan::DrawPreparation{[this](Vulkan::PipelineSelection& s) { return cache->PrepareGraphicsPipeline(s); },
                                       2, 2};
    }
    // Every register packet applied so far, then a DrawIndexAuto of 3 indices.
    std::vector<uint32_t> DrawCommands() const {
        std::vector<uint32_t> commands = applied;
        commands.insert(commands.end(), {3u << 30 | 1u << 16 | 0x2Du << 8, 3, 2});
        return commands;
    }
    // Submission 0 starts the facility from the power-on registers; `commands` is submission 1, returned once the
    // workers have prepared its draw.
    std::shared_ptr<Vulkan::DrawPreparation::Submission> PrepareAhead(Vulkan::DrawPreparation& preparation,
                                                                      const std::vector<uint32_t>& commands) {
        auto empty = preparation.Build({});
        auto submission = preparation.Build(commands);
        EXPECT_EQ(submission->draw_count, 1u);
        preparation.Enqueue(0, empty);
        preparation.Enqueue(1, submission);
        regs->SetDefaults();
        hash = 0;
        preparation.BeginSubmission(0, *regs, hash);
        preparation.EndSubmission();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::atomic_ref<uint32_t>{submission->draws[0].status}.load(std::memory_order_acquire) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the draw was not prepared";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return submission;
    }
    // The command processor's side of submission 1: its packets applied to the live registers, and the pipeline
    // taken for its draw with the slot that draw preparation hands out.
    const Vulkan::GraphicsPipeline* ExecuteDraw(Vulkan::DrawPreparation& preparation,
                                                const std::vector<uint32_t>& commands,
                                                const Vulkan::PreparedDraw*& prepared) {
        preparation.BeginSubmission(1, *regs, hash);
        const Vulkan::GraphicsPipeline* pipeline = nullptr;
        Vulkan::WalkCommandBuffer(commands, [&](const PM4Header* header, uint32_t opcode) {
            AmdGpu::ApplyGraphicsRegisterPacket(*regs, header, hash, nullptr);
            if (!Vulkan::IsPreparedDrawOpcode(opcode))
                return;
            prepared = preparation.NextDraw();
            pipeline = cache->GetGraphicsPipeline({}, prepared);
        });
        preparation.EndSubmission();
        return pipeline;
    }

    static inline std::unique_ptr<Vulkan::Scheduler> scheduler;
    static inline uint64_t vs = 0, ps = 0, cs = 0, cs_other = 0, vs_fullscreen = 0, ps_colour = 0;
    static inline uint8_t* storage = nullptr;
    std::unique_ptr<AmdGpu::Regs> regs;
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    uint64_t hash = 0;
    bool async = false;
    std::unique_ptr<Vulkan::PipelineCache> cache;
    std::vector<uint32_t> applied;  // every packet applied, in order: a command buffer of the registers set
};

TEST_F(PipelineCacheTest, GraphicsHitNewKeyAndViewport) {
    const Vulkan::GraphicsPipeline* first = Graphics();
    ASSERT_NE(first, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_EQ(cache->PipelinesBuilt(), 1u);
    EXPECT_EQ(cache->ProgramCount(), 2u);
    // Every byte of the key: the permutations' stage hashes, one 8_8_8_8 unorm target exported as 32_ABGR,
    // triangle list with fill, DX clip space, depth clip and clamp; all else zero.
    Vulkan::GraphicsPipelineKey want;
    std::memset(&want, 0, sizeof(want));
    want.stage_hash[0] = Vulkan::HashCombine(0x2222'0000'0000'0002ull, 0);
    want.stage_hash[3] = Vulkan::HashCombine(0x1111'0000'0000'0001ull, 0);
    want.color_count = 1;
    want.color_targets[0] = {10u | 9u << 13, {4, 5, 6, 7}};
    want.color_write[0] = 0xF;
    want.shader_mask = 0xF;
    want.rop3 = 0xCC;
    want.sample_count = want.depth_sample_count = 1;
    want.color_sample_counts[0] = 1;
    want.written_targets = 1;
    want.depth_state = 1u << 3;
    want.raster_state = 4 | 2 << 5 | 1 << 7 | 1 << 9;
    EXPECT_EQ(std::memcmp(&first->GetKey(), &want, sizeof(want)), 0);

    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(Graphics(), first) << "the same registers again";
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles) << "a hit compiles nothing";

    Context(0xA10F, {0x40000000, 0x3F000000, 0x40000000});  // PA_CL_VPORT_XSCALE, XOFFSET, YSCALE
    EXPECT_EQ(Graphics(), first) << "the viewport is dynamic state";

    Context(0xA08E, {0x7});  // CB_TARGET_MASK without alpha
    const Vulkan::GraphicsPipeline* masked = Graphics();
    ASSERT_NE(masked, nullptr);
    EXPECT_NE(masked, first);
    EXPECT_EQ(masked->GetKey().color_write[0], 0x7u);
    EXPECT_EQ(cache->PipelinesBuilt(), 2u);
    EXPECT_EQ(cache->ProgramCount(), 2u) << "the shaders are reused";

    Context(0xA08E, {0xF});
    EXPECT_EQ(Graphics(), first);
}

TEST_F(PipelineCacheTest, BlendAndTopologyKeys) {
    const Vulkan::GraphicsPipeline* plain = Graphics();
    ASSERT_NE(plain, nullptr);
    // Source alpha over: enable, separate alpha off.
    Context(0xA1E0, {1u << 30 | 4 | 0 << 5 | 5 << 8});
    const Vulkan::GraphicsPipeline* blended = Graphics();
    ASSERT_NE(blended, nullptr);
    EXPECT_NE(blended, plain);
    EXPECT_EQ(blended->GetKey().blend[0], 1u << 30 | 4 | 5 << 8);
    EXPECT_EQ(blended->SquaringPipeline(), vk::Pipeline{});

    // MIN of source and destination colour on a unorm target needs the squaring pass.
    Context(0xA1E0, {1u << 30 | 2 | 2 << 5 | 8 << 8});
    const Vulkan::GraphicsPipeline* squared = Graphics();
    ASSERT_NE(squared, nullptr);
    EXPECT_NE(squared->SquaringPipeline(), vk::Pipeline{});
    Context(0xA1E0, {0});

    Uconfig(0xC242, {0x11});  // rectangle list: generated tessellation stages
    const Vulkan::GraphicsPipeline* rects = Graphics();
    ASSERT_NE(rects, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_EQ(rects->GetKey().PrimitiveType(), 0x11u);
    Uconfig(0xC242, {0x13});  // quad list
    EXPECT_NE(Graphics(), nullptr);
}

// Guest values that have no Vulkan meaning refuse the key with their own reason codes instead of stopping.
TEST_F(PipelineCacheTest, RefusedKeys) {
    struct Case {
        const char* name;
        uint32_t reg;
        uint32_t value;
        uint32_t reason;
    };
    const Case cases[] = {
        {"no primitive", 0xC242, 0, Vulkan::FailReason::UnknownPrimitive},
        {"primitive 7", 0xC242, 7, Vulkan::FailReason::UnknownPrimitive},
        {"line loop", 0xC242, 0x12, Vulkan::FailReason::UnknownPrimitive},
        {"primitive above 21", 0xC242, 22, Vulkan::FailReason::UnknownPrimitive},
        {"colour format without Vulkan format", 0xA31C, 15 << 2, Vulkan::FailReason::UnknownColorFormat},
        {"blend factor 11", 0xA1E0, 1u << 30 | 11, Vulkan::FailReason::UnknownBlend},
        {"blend function 5", 0xA1E0, 1u << 30 | 1 | 5 << 5 | 1 << 8, Vulkan::FailReason::UnknownBlend},
        {"stage layout", 0xA2D5, 0x77, Vulkan::FailReason::UnknownLayout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.reg >= AmdGpu::UconfigRegBase)
            Uconfig(c.reg, {c.value});
        else
            Context(c.reg, {c.value});
        EXPECT_EQ(Graphics(), nullptr);
        EXPECT_EQ(Vulkan::PipelineFailLine(), c.reason);
    }

    SetUp();
    Context(0xA2D5, {0xB0});
    Context(0xA290, {1u << 21});
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(Vulkan::PipelineFailLine(), Vulkan::FailReason::GeometryFeatures);

    // Depth in use with the reserved Z format 2.
    SetUp();
    Context(0xA010, {2, 0, 0x1000, 0});
    Context(0xA200, {1u << 1 | 1u << 2 | 1u << 4});
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(Vulkan::PipelineFailLine(), Vulkan::FailReason::UnknownDepthFormat);

    // A pixel shader address with no code behind it, and code without a binary-info block.
    SetUp();
    Sh(0x2C08, {0x10, 0});
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(Vulkan::PipelineFailLine(), NoBinaryInfo);
    SetUp();
    const auto bare = reinterpret_cast<uint64_t>(Memory().base + Memory().used);
    Memory().used += 0x1000;
    std::memset(reinterpret_cast<void*>(bare), 0, 0x1000);
    Sh(0x2C08, Program(bare));
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(Vulkan::PipelineFailLine(), NoBinaryInfo);
}

TEST_F(PipelineCacheTest, ComputeHitAndNewShader) {
    SetDispatchRegisters(cs);
    const Vulkan::ComputePipeline* first = cache->GetComputePipeline();
    ASSERT_NE(first, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_TRUE(first->IsCompute());
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(cache->GetComputePipeline(), first);
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);
    // Another buffer address is bound per dispatch: the same permutation.
    const auto address = reinterpret_cast<uint64_t>(storage) + 256;
    Sh(0x2E40, {static_cast<uint32_t>(address)});
    EXPECT_EQ(cache->GetComputePipeline(), first);

    SetDispatchRegisters(cs_other);
    const Vulkan::ComputePipeline* other = cache->GetComputePipeline();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(cache->PipelinesBuilt(), 2u);
}

// The cache's pipeline draws: every dynamic state it lists is set, one triangle covers the target.
TEST_F(PipelineCacheTest, DrawsWithItsDynamicState) {
    Sh(0x2C08, Program(ps_colour));
    Sh(0x2C48, Program(vs_fullscreen));
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *pipeline)), 0u);
}

// One pixel shader reading an 8_8_8_8 texture bound once as Uint and once as Sint: each number format gets a
// module of its own, whose sampled type is the view's, so both draws give the texel and the validation layer is
// silent; the Uint state again finds its first module.
TEST_F(PipelineCacheTest, UintAndSintTexturesGetModulesOfTheirOwn) {
    static const uint64_t ps_texel = Memory().Place(Fixture("ps_texel"), 0x9999'0000'0000'0009ull);
    const auto texture = [&](uint32_t number_format) {
        const auto address = reinterpret_cast<uint64_t>(storage);
        const uint32_t t1 = static_cast<uint32_t>(address >> 40 & 0xFF) | 10u << 20 | number_format << 26;
        const uint32_t t3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 9u << 28;  // identity selects, 2D, 1 x 1
        Sh(0x2C0C, {static_cast<uint32_t>(address >> 8), t1, 0, t3, 0, 0, 0, 0});
    };
    Sh(0x2C08, Program(ps_texel));
    Sh(0x2C0A, {0, 8u << 1});  // RSRC2: 8 user SGPRs
    Sh(0x2C48, Program(vs_fullscreen));
    const uint32_t translated = Vulkan::g_zeltor_shaders_translated.load();
    texture(4);
    const Vulkan::GraphicsPipeline* uint_pipeline = Graphics();
    ASSERT_NE(uint_pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    texture(5);
    const Vulkan::GraphicsPipeline* sint_pipeline = Graphics();
    ASSERT_NE(sint_pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_NE(sint_pipeline, uint_pipeline);
    EXPECT_EQ(Vulkan::g_zeltor_shaders_translated.load(), translated + 3) << "the vertex shader and two pixel ones";
    ASSERT_NE(cache->FindProgram(0x9999'0000'0000'0009ull), nullptr);
    EXPECT_EQ(cache->FindProgram(0x9999'0000'0000'0009ull)->modules.size(), 2u);
    texture(4);
    EXPECT_EQ(Graphics(), uint_pipeline);

    const vk::Device device = vulkan_test::TestInstance().GetDevice();
    const size_t messages = vulkan_test::ValidationErrors().size();
    const std::array<uint8_t, 4> texel{127, 0, 64, 127};
    for (const auto& [pipeline, format] : {std::pair{uint_pipeline, vk::Format::eR8G8B8A8Uint},
                                           std::pair{sint_pipeline, vk::Format::eR8G8B8A8Sint}}) {
        SCOPED_TRACE(vk::to_string(format));
        const BoundImage bound =
            MakeImage(format, {1, 1, 1}, 1, vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst);
        const vk::Image image = *bound.image;
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        vk::UniqueImageView view =
            device.createImageViewUnique({{}, image, vk::ImageViewType::e2D, format, {}, range}).value;
        vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const vk::ImageMemoryBarrier2 to_clear{vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
                                               vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
                                               vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                                               VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, range};
        cmd.pipelineBarrier2({{}, {}, {}, to_clear});
        const std::array<uint32_t, 4> value{texel[0], texel[1], texel[2], texel[3]};
        cmd.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal, vk::ClearColorValue{value}, range);
        const vk::ImageMemoryBarrier2 to_read{vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
                                              vk::PipelineStageFlagBits2::eFragmentShader,
                                              vk::AccessFlagBits2::eShaderSampledRead,
                                              vk::ImageLayout::eTransferDstOptimal,
                                              vk::ImageLayout::eShaderReadOnlyOptimal, VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED, image, range};
        cmd.pipelineBarrier2({{}, {}, {}, to_read});
        const auto bindings = Vulkan::LayoutBindings(pipeline->GetStages());
        const auto sampled = std::find_if(bindings.begin(), bindings.end(), [](const auto& binding) {
            return binding.descriptorType == vk::DescriptorType::eSampledImage;
        });
        ASSERT_NE(sampled, bindings.end());
        const vk::DescriptorImageInfo image_info{{}, *view, vk::ImageLayout::eShaderReadOnlyOptimal};
        const std::vector<uint8_t> pixels = DrawTriangle(
            *scheduler, *pipeline, {}, {{{}, sampled->binding, 0, 1, vk::DescriptorType::eSampledImage, &image_info}});
        uint32_t wrong = 0;
        for (size_t at = 0; at < pixels.size(); at += 4)
            wrong += !std::equal(texel.begin(), texel.end(), pixels.begin() + at);
        EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2])
                             << "," << int(pixels[3]);
    }
    const std::vector<std::string> after = vulkan_test::ValidationErrors();
    for (size_t i = messages; i < after.size(); ++i)
        ADD_FAILURE() << "validation layer: " << after[i];
}

// A vertex shader that calls a fetch shader for two attributes: the pipeline keeps the fetch description, its
// vertex inputs (static and dynamic forms) follow the V#s, and the draw reads the vertex buffer through them, as a
// triangle list and as a quad list.
// A vertex stage that calls the two-attribute fetch shader, whose V#s (32_32_32_32 float, `stride` bytes apart) lie
// in a table; the fetch shader's address in user data s[2:3], the table's in s[4:5]. The pixel shader writes its
// parameter.
uint64_t fetch_vs = 0;
struct FetchStage {
    std::vector<uint32_t> code = Fixture("fetch");
    uint64_t fetch_address = 0;
    uint64_t table_address = 0;
};

FetchStage PlaceFetchStage(uint32_t stride) {
    GuestMemory& memory = Memory();
    FetchStage stage;
    auto* fetch_code = reinterpret_cast<uint32_t*>(memory.base + memory.used);
    memory.used += 0x1000;
    std::copy(stage.code.begin(), stage.code.end(), fetch_code);
    if (fetch_vs == 0)
        fetch_vs = memory.Place(Fixture("vs_fetch"), 0x7777'0000'0000'0007ull);
    auto* table = reinterpret_cast<uint32_t*>(memory.base + memory.used);
    memory.used += 0x1000;
    const uint32_t word3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 14 << 15;  // 32_32_32_32 float
    const auto vertex_data = reinterpret_cast<uint64_t>(table) + 0x100;
    for (uint32_t attribute = 0; attribute < 2; ++attribute) {
        const uint64_t base = vertex_data + 16 * attribute;
        const std::array<uint32_t, 4> sharp{static_cast<uint32_t>(base),
                                            static_cast<uint32_t>(base >> 32 & 0xFF) | stride << 16, 3, word3};
        std::copy(sharp.begin(), sharp.end(), table + 4 * attribute);
    }
    stage.fetch_address = reinterpret_cast<uint64_t>(fetch_code);
    stage.table_address = reinterpret_cast<uint64_t>(table);
    return stage;
}

void PipelineCacheTest::SetFetchStage(uint64_t fetch, uint64_t table) {
    Sh(0x2C48, Program(fetch_vs));
    Sh(0x2C4B, {6u << 1});  // RSRC2: 6 user SGPRs
    Sh(0x2C4E, {static_cast<uint32_t>(fetch), static_cast<uint32_t>(fetch >> 32), static_cast<uint32_t>(table),
                static_cast<uint32_t>(table >> 32)});
    Sh(0x2C08, Program(ps_colour));
}

TEST_F(PipelineCacheTest, FetchShaderVertexInputs) {
    constexpr uint32_t kStride = 32;
    const FetchStage stage = PlaceFetchStage(kStride);
    SetFetchStage(stage.fetch_address, stage.table_address);
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    ASSERT_TRUE(pipeline->GetFetchShader().has_value());
    EXPECT_EQ(pipeline->GetFetchShader()->attributes.size(), 2u);

    boost::container::static_vector<vk::VertexInputAttributeDescription, 32> attributes;
    boost::container::static_vector<vk::VertexInputBindingDescription, 32> bindings;
    boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, 32> divisors;
    pipeline->GetVertexInputs(attributes, bindings, &divisors, 1, 1);
    ASSERT_EQ(attributes.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(attributes[i].format, vk::Format::eR32G32B32A32Sfloat);
        EXPECT_EQ(attributes[i].location, attributes[i].binding);
        EXPECT_EQ(bindings[i].stride, kStride);
        EXPECT_EQ(bindings[i].inputRate, vk::VertexInputRate::eVertex);
    }
    EXPECT_TRUE(divisors.empty());
    if (!vulkan_test::TestInstance().IsVertexInputDynamicStateSupported()) {
        EXPECT_EQ(pipeline->GetKey().attrib_formats[0], static_cast<uint32_t>(vk::Format::eR32G32B32A32Sfloat));
    }

    // The full-target triangle of the vertex buffer: position then parameter per vertex.
    const std::array<float, 24> vertices{-1, -1, 0, 1, 1, 1, 1, 1, 3, -1, 0, 1, 1, 1, 1, 1, -1, 3, 0, 1, 1, 1, 1, 1};
    draw_harness::HostBuffer stream(sizeof(vertices), vk::BufferUsageFlagBits::eVertexBuffer);
    std::memcpy(stream.Bytes().data(), vertices.data(), sizeof(vertices));
    std::vector<VertexStream> streams;
    for (uint32_t i = 0; i < 2; ++i)
        streams.push_back({attributes[i].binding, stream.Handle(), 16 * i});
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *pipeline, streams)), 0u);

    // A quad list of the same shader: a new pipeline whose generated control stage takes input vertices 1, 2, 0, 3
    // as control points 0 to 3, the corners of the domain in the order (0,0), (1,0), (0,1), (1,1). So vertices
    // given around the quad's edge cover exactly that quad; any other order would draw a crossed shape that leaves
    // part of the square empty and the same vertices again would not fill it.
    Uconfig(0xC242, {0x13});
    const Vulkan::GraphicsPipeline* quads = Graphics();
    ASSERT_NE(quads, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_NE(quads, pipeline);
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(Graphics(), quads);
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);
    // The square (-0.5, -0.5) to (0.5, 0.5) around its edge: pixels 4 to 11 on both axes.
    const std::array<float, 32> quad{-0.5f, -0.5f, 0, 1, 1, 1, 1, 1, 0.5f,  -0.5f, 0, 1, 1, 1, 1, 1,
                                     0.5f,  0.5f,  0, 1, 1, 1, 1, 1, -0.5f, 0.5f,  0, 1, 1, 1, 1, 1};
    draw_harness::HostBuffer quad_stream(sizeof(quad), vk::BufferUsageFlagBits::eVertexBuffer);
    std::memcpy(quad_stream.Bytes().data(), quad.data(), sizeof(quad));
    for (uint32_t i = 0; i < 2; ++i)
        streams[i].buffer = quad_stream.Handle();
    const auto square = [](uint32_t x, uint32_t y) -> std::optional<bool> {
        return x >= 4 && x <= 11 && y >= 4 && y <= 11;
    };
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *quads, streams, {}, {}, {0, 0, 0, 0}, {}, 4), square), 0u);
}

// The VGPR field counts granules of four less one on every stage, compute included.
TEST(RuntimeInfo, AllocatedVgprs) {
    for (const uint32_t field : {0u, 3u, 63u}) {
        std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
        block[0x12] = field;
        EXPECT_EQ(Vulkan::BuildComputeRuntimeInfo(block).num_allocated_vgprs, (field + 1) * 4);
    }
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    block[0x13] = 5u << 1 | 1u << 7 | 1u << 9 | 3u << 15;
    block[0x07] = 0x10040;
    const Shader::RuntimeInfo info = Vulkan::BuildComputeRuntimeInfo(block);
    EXPECT_EQ(info.num_user_data, 5u);
    EXPECT_EQ(info.cs_info.cs_shared_memory_size, 3u * 512);
    EXPECT_EQ(info.cs_info.workgroup_size[0], 0x40u);
    EXPECT_EQ(info.cs_info.tgid_enable, (std::array<uint8_t, 3>{1, 0, 1}));
}

// Every byte of a compute stage's runtime info, a stored format: the rest stays zero.
TEST(RuntimeInfo, ComputeGoldenBytes) {
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    block[0x12] = 3 | 1u << 12 | 2u << 14 | 2u << 16 | 3u << 18;  // RSRC1: VGPR field 3, round and denorm modes
    block[0x13] = 5u << 1 | 1u << 7 | 1u << 9 | 3u << 15;          // RSRC2: 5 user SGPRs, TGID x and z, 3 LDS units
    block[0x07] = 0x10040;                                          // NUM_THREAD_X (low 16 bits: 64)
    block[0x08] = 2;
    block[0x09] = 1;
    const Shader::RuntimeInfo info = Vulkan::BuildComputeRuntimeInfo(block);
    std::array<uint8_t, sizeof(Shader::RuntimeInfo)> want{};
    const auto put = [&](size_t offset, uint32_t value) { std::memcpy(want.data() + offset, &value, 4); };
    put(0x00, 5);       // logical stage: compute
    put(0x04, 6);       // hardware stage: compute
    put(0x08, 2);       // FP_DENORM_MODE_32
    put(0x0c, 3);       // FP_DENORM_MODE_16_64
    put(0x10, 1);       // FP_ROUND_MODE_32
    put(0x14, 2);       // FP_ROUND_MODE_16_64
    put(0x18, 5);       // user SGPRs
    put(0x20, 16);      // (3 + 1) x 4 VGPRs
    put(0x40, 1536);    // shared memory bytes
    put(0x44, 64);
    put(0x48, 2);
    put(0x4c, 1);
    want[0x50] = 1;     // thread-group id x
    want[0x52] = 1;     // thread-group id z
    static_assert(sizeof(Shader::RuntimeInfo) == 280);
    EXPECT_EQ(std::memcmp(&info, want.data(), want.size()), 0);
    for (size_t i = 0; i < want.size(); ++i)
        if (reinterpret_cast<const uint8_t*>(&info)[i] != want[i])
            ADD_FAILURE() << "byte " << i << ": " << int(reinterpret_cast<const uint8_t*>(&info)[i]);
}

TEST(BinaryInfo, Search) {
    std::vector<uint32_t> code(64, 0xBF810000);  // s_endpgm
    const auto put_block = [&](size_t at, uint32_t bytes, uint64_t hash) {
        std::memcpy(&code[at], "OrbShdr", 7);
        code[at + 2] = bytes << 8;
        std::memcpy(&code[at + 4], &hash, 8);
    };
    put_block(20, 80, 0xABCDull);
    auto found = Vulkan::SearchBinaryInfo(code.data(), code.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->code_words, 20u);
    EXPECT_EQ(found->shader_hash, 0xABCDull);
    EXPECT_FALSE(Vulkan::SearchBinaryInfo(code.data(), 25)) << "the block lies past the readable words";
    // Word 1 of s_mov_b32 vcc_hi, literal names the block: 2 + 2 * 5 = 12.
    code[0] = 0xBEEB03FF;
    code[1] = 5;
    put_block(12, 48, 0x77ull);
    found = Vulkan::SearchBinaryInfo(code.data(), code.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->shader_hash, 0x77ull);
    std::fill(code.begin(), code.end(), 0);
    EXPECT_FALSE(Vulkan::SearchBinaryInfo(code.data(), code.size()));
    EXPECT_FALSE(Vulkan::SearchBinaryInfo(code.data(), 0));
}

TEST(WorkerCounts, Table) {
    struct Case {
        const char* env;
        uint32_t processors;
        uint32_t compile;
    };
    const Case cases[] = {{"0", 8, 1}, {"40", 8, 32}, {"-3", 8, 32}, {"5", 8, 5}, {"", 6, 2}, {nullptr, 6, 2},
                          {nullptr, 16, 10}, {nullptr, 3, 2}, {nullptr, 7, 3}, {nullptr, 8, 4}, {nullptr, 40, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(Vulkan::CompileWorkerCount(c.env, c.processors), c.compile)
            << (c.env ? c.env : "unset") << " on " << c.processors;
    for (const auto& [processors, capture] : {std::pair{3u, 1u}, {6u, 1u}, {7u, 1u}, {8u, 2u}, {16u, 2u}, {40u, 2u}})
        EXPECT_EQ(Vulkan::CaptureWorkerCount(processors), capture) << processors;
}

TEST(StageHash, Combine) {
    EXPECT_EQ(Vulkan::HashCombine(0, 0), 0x9E3779B9ull);
    EXPECT_EQ(Vulkan::HashCombine(0x10, 1), 0x10ull ^ (1 + 0x9E3779B9ull + (0x10ull << 12) + 1));
}

}  // namespace

namespace {

// Holds every compile worker inside a task until opened, so that further tasks stay queued.
struct WorkerGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<uint32_t> blocked{0};

    void Block() {
        ++blocked;
        std::unique_lock lock{mutex};
        cv.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::scoped_lock lock{mutex};
            open = true;
        }
        cv.notify_all();
    }
};

// A new vertex shader in asynchronous mode: the first lookup queues it, a wait publishes it and queues the
// pipeline, a second wait publishes the pipeline, and the third lookup is a hit that draws.
TEST_F(PipelineCacheTest, AsyncNewVertexShaderThenHit) {
    Sh(0x2C08, Program(ps_colour));
    ASSERT_NE(Graphics(), nullptr) << "the fragment shader, built synchronously";
    async = true;
    Sh(0x2C48, Program(vs_fullscreen));
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_TRUE(cache->SkippedForPending());
    EXPECT_EQ(Vulkan::PipelineFailLine(), Vulkan::FailReason::VertexPending);
    EXPECT_EQ(cache->PendingProgramCount(), 1u);
    EXPECT_TRUE(cache->WaitForPending());
    EXPECT_EQ(cache->PendingProgramCount(), 0u);
    EXPECT_EQ(Graphics(), nullptr) << "the pipeline is now queued";
    EXPECT_EQ(cache->PendingGraphicsCount(), 1u);
    EXPECT_TRUE(cache->WaitForPending());
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_FALSE(cache->SkippedForPending());
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles) << "nothing was compiled on the GPU thread";
    EXPECT_EQ(Graphics(), pipeline);
    EXPECT_FALSE(cache->WaitForPending()) << "nothing left to wait for";
    // The published pipeline refers to the program's Info, not to the job's private copy.
    EXPECT_EQ(pipeline->GetStages()[3], cache->GpuSelection().infos[3]);
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *pipeline)), 0u);
}

// With every compile worker busy and the queue full, a new shader queues nothing: no capture runs and no
// pipeline job starts, yet the draw counts as pending.
TEST_F(PipelineCacheTest, AsyncFullQueueStartsNothing) {
    async = true;
    Vulkan::AsyncCompiler& compile = cache->CompileCompiler();
    auto gate = std::make_shared<WorkerGate>();
    for (uint32_t n = 0; n < compile.ThreadCount(); ++n)
        ASSERT_TRUE(compile.Submit([gate] { gate->Block(); }, false));
    while (gate->blocked < compile.ThreadCount())
        std::this_thread::yield();
    while (compile.Submit([gate] { gate->Block(); }, false)) {
    }
    EXPECT_FALSE(compile.HasCapacity());
    const uint64_t captures = Vulkan::g_zeltor_capture_ns.load();
    const uint32_t pending = Vulkan::g_zeltor_pending_draws.load();
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(Vulkan::g_zeltor_capture_ns.load(), captures);
    EXPECT_EQ(cache->PendingProgramCount(), 0u);
    EXPECT_EQ(Vulkan::g_zeltor_pending_draws.load(), pending + 1);
    gate->Open();
    while (compile.QueuedTasks() != 0)
        std::this_thread::yield();
    // With room again the same draw is queued and, waited for, gets its pipeline.
    const Vulkan::GraphicsPipeline* pipeline = nullptr;
    for (int attempt = 0; attempt < 8 && pipeline == nullptr; ++attempt) {
        pipeline = Graphics();
        if (pipeline == nullptr)
            cache->WaitForPending();
    }
    EXPECT_NE(pipeline, nullptr);
}

// A capture that fails marks the shader failed: one error, and later draws are skipped without waiting.
TEST_F(PipelineCacheTest, AsyncFailedCaptureSkipsWithoutWaiting) {
    regs = std::make_unique<AmdGpu::Regs>();
    regs->SetDefaults();
    Vulkan::PipelineRegisterSource source;
    source.regs = regs.get();
    source.compute_block = [this] { return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(block); };
    source.clamp = [](uint64_t address, uint64_t size) { return Memory().Clamp(address, size); };
    source.async_shaders = [] { return true; };
    source.cache_dir = CacheDir() / "fixture";
    int captures = 0;
    source.capture_hook = [&](uint64_t) {
        ++captures;
        throw std::runtime_error("forced capture failure");
    };
    cache = std::make_unique<Vulkan::PipelineCache>(vulkan_test::TestInstance(), *scheduler, source, 16);
    SetDrawRegisters();
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(captures, 1);
    EXPECT_FALSE(cache->WaitForPending()) << "a failed shader leaves nothing to wait for";
    EXPECT_EQ(Graphics(), nullptr);
    EXPECT_EQ(captures, 1) << "a failed shader is never captured again";
    EXPECT_FALSE(cache->WaitForPending());
}

// Tessellation and compute lookups are synchronous even in asynchronous mode.
TEST_F(PipelineCacheTest, AsyncComputeIsSynchronous) {
    async = true;
    SetDispatchRegisters(cs);
    EXPECT_NE(cache->GetComputePipeline(), nullptr);
    EXPECT_EQ(cache->PendingProgramCount(), 0u);
}

}  // namespace

namespace {

// The prepared draw a preparing thread makes of `selection` and its context, at the live register-stream hash.
Vulkan::PreparedDraw MakePrepared(const Vulkan::PipelineSelection& selection,
                                  const Vulkan::PipelineWorkerContext& context, uint64_t state_hash) {
    Vulkan::PreparedDraw prepared;
    prepared.state_hash = state_hash;
    prepared.key = selection.key;
    prepared.stage_count = context.stage_count;
    for (uint32_t i = 0; i < context.stage_count; ++i) {
        const auto& stage = context.stages[i];
        prepared.stages[i] = {stage.program,
                              stage.shader_hash,
                              stage.stage,
                              stage.code_address,
                              stage.flat_user_data->data(),
                              static_cast<uint32_t>(stage.flat_user_data->size()),
                              stage.permutation};
    }
    prepared.status = 1;
    return prepared;
}

// A draw prepared from a copy of the registers gets the GPU thread's pipeline without a key; a stale
// register-stream hash, other code or other user data fall back to the live key.
TEST_F(PipelineCacheTest, PreparedDrawUsesThePipelineWhileItMatches) {
    const Vulkan::GraphicsPipeline* live = Graphics();
    ASSERT_NE(live, nullptr);
    AmdGpu::Regs copy = *regs;
    Vulkan::PipelineWorkerContext context;
    Vulkan::PipelineSelection selection;
    selection.regs = &copy;
    selection.worker_context = &context;
    ASSERT_TRUE(cache->PrepareGraphicsPipeline(selection)) << Vulkan::PipelineFailLine();
    EXPECT_EQ(context.stage_count, 2u);
    EXPECT_EQ(std::memcmp(&selection.key, &live->GetKey(), sizeof(selection.key)), 0)
        << "the preparing thread builds the same key";
    const Vulkan::PreparedDraw prepared = MakePrepared(selection, context, hash);
    EXPECT_EQ(cache->TryPreparedPipeline(prepared), live);
    EXPECT_EQ(cache->GetGraphicsPipeline({}, &prepared), live);
    EXPECT_EQ(cache->LastPreparedDraw(), &prepared);

    Vulkan::PreparedDraw stale = prepared;
    stale.state_hash ^= 1;
    EXPECT_EQ(cache->TryPreparedPipeline(stale), nullptr);
    Vulkan::PreparedDraw unprepared = prepared;
    unprepared.status = 2;
    EXPECT_EQ(cache->TryPreparedPipeline(unprepared), nullptr);
    Vulkan::PreparedDraw other_hash = prepared;
    other_hash.stages[0].shader_hash ^= 1;
    EXPECT_EQ(cache->TryPreparedPipeline(other_hash), nullptr);
    Vulkan::PreparedDraw other_code = prepared;
    other_code.stages[1].code_address += 0x100;
    EXPECT_EQ(cache->TryPreparedPipeline(other_code), nullptr);
    // New user data in the live registers: the prepared flat copy no longer matches.
    Sh(0x2C4C, {0x1234});
    const Vulkan::PreparedDraw moved = MakePrepared(selection, context, hash);
    EXPECT_EQ(cache->TryPreparedPipeline(moved), nullptr);
    EXPECT_EQ(cache->GetGraphicsPipeline({}, &moved), live) << "the live key still finds it";
    EXPECT_EQ(cache->LastPreparedDraw(), nullptr);

    // A program without a published Info, or without a matching permutation, is a miss on the preparing thread.
    Sh(0x2C48, Program(vs_fullscreen));
    AmdGpu::Regs fresh = *regs;
    selection.regs = &fresh;
    EXPECT_FALSE(cache->PrepareGraphicsPipeline(selection));
    EXPECT_TRUE(context.miss);
    // Tessellation is never prepared.
    fresh.reg_array[0xA2D5] = 0x45;
    EXPECT_FALSE(cache->PrepareGraphicsPipeline(selection));
}

}  // namespace

namespace {

std::vector<uint32_t> ReadDump(const std::filesystem::path& path) {
    return test_support::ReadWords(path.string());
}

// Run in its own process with ZELTOR_DUMP_SHADERS=1: the dumps hold the guest code word for word and SPIR-V that
// spirv-val accepts, whose descriptor bindings spirv-cross finds where the layout walk puts them. (LLVM 14 here has
// no disassembler for this GPU generation, so the code is compared with the assembled fixture instead.)
TEST_F(PipelineCacheTest, DumpsOfGuestCodeAndSpirv) {
    if (!EmulatorSettingsImpl::IsDumpShaders())
        GTEST_SKIP() << "needs ZELTOR_DUMP_SHADERS=1";
    SetDispatchRegisters(cs);
    const Vulkan::ComputePipeline* compute = cache->GetComputePipeline();
    ASSERT_NE(compute, nullptr);
    ASSERT_NE(Graphics(), nullptr);
    const std::filesystem::path dumps = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    const std::string stem = "cs_0x3333000000000003_0";
    const std::vector<uint32_t> guest = ReadDump(dumps / (stem + ".bin"));
    EXPECT_EQ(guest, Fixture("cs_store"));
    for (const std::string& name :
         {stem, std::string("vs_0x1111000000000001_0"), std::string("fs_0x2222000000000002_0")}) {
        const std::filesystem::path spv = dumps / (name + ".spv");
        ASSERT_TRUE(std::filesystem::exists(spv)) << name;
        const std::string val = vulkan_test::RunCommand("spirv-val --target-env vulkan1.3 " + spv.string() +
                                                        " 2>&1 && echo valid");
        EXPECT_NE(val.find("valid"), std::string::npos) << name << ": " << val;
    }
    // Bindings in the SPIR-V against the layout walk of the pipeline's stages.
    const std::string reflect =
        vulkan_test::RunCommand("spirv-cross " + (dumps / (stem + ".spv")).string() + " --reflect");
    std::vector<uint32_t> reflected;
    for (size_t at = reflect.find("\"binding\""); at != std::string::npos; at = reflect.find("\"binding\"", at + 1))
        reflected.push_back(static_cast<uint32_t>(std::stoul(reflect.substr(reflect.find(':', at) + 1))));
    std::vector<uint32_t> walked;
    for (const vk::DescriptorSetLayoutBinding& binding : Vulkan::LayoutBindings(compute->GetStages()))
        walked.push_back(binding.binding);
    std::sort(reflected.begin(), reflected.end());
    EXPECT_EQ(reflected, walked) << reflect;
    EXPECT_FALSE(walked.empty());
}

}  // namespace

namespace {

// Rows of register states, each built on the device and found again without a compile.
TEST_F(PipelineCacheTest, KeyedStatesBuildAndHit) {
    static const uint64_t ps_two = Memory().Place(Fixture("ps_two"), 0x8888'0000'0000'0008ull);
    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<void(const Vulkan::GraphicsPipelineKey&)> check;
    };
    const auto two_targets = [&] {
        Sh(0x2C08, Program(ps_two));
        Context(0xA1C5, {9 | 9 << 4});
        Context(0xA08E, {0xFF, 0xFF});
        Context(0xA327, {0x200, 0, 0, 0, 10 << 2, 0});  // CB_COLOR1: 8_8_8_8 unorm
    };
    const std::vector<Row> rows{
        {"two targets, the second blended",
         [&] {
             two_targets();
             Context(0xA1E1, {1u << 30 | 4 | 5 << 8});
         },
         [](const Vulkan::GraphicsPipelineKey& key) {
             EXPECT_EQ(key.color_count, 2u);
             EXPECT_EQ(key.written_targets, 3u);
             EXPECT_EQ(key.blend[0], 0u);
             EXPECT_EQ(key.blend[1], 1u << 30 | 4 | 5 << 8);
         }},
        {"targets of 2 and 4 samples without depth: both keyed as 1",
         [&] {
             two_targets();
             Context(0xA31D, {1u << 15});  // CB_COLOR0_ATTRIB: 2 fragments
             Context(0xA32C, {2u << 15});  // CB_COLOR1_ATTRIB: 4 fragments
         },
         [](const Vulkan::GraphicsPipelineKey& key) {
             EXPECT_EQ(key.sample_count, 1u);
             EXPECT_EQ(key.color_sample_counts[0], 1u);
             EXPECT_EQ(key.color_sample_counts[1], 1u);
         }},
        {"16-bit depth with stencil (D24S8 on this device)",
         [&] {
             Context(0xA010, {1, 1, 0x1000, 0x2000});  // DB_Z_INFO, DB_STENCIL_INFO, read bases
             Context(0xA200, {1 | 1u << 1 | 1u << 2 | 7u << 4});
         },
         [](const Vulkan::GraphicsPipelineKey& key) {
             EXPECT_EQ(key.ZFormat(), 1u);
             EXPECT_TRUE(key.HasStencil());
         }},
        {"32-bit float depth",
         [&] {
             Context(0xA010, {3, 0, 0x1000, 0});
             Context(0xA200, {1u << 1 | 1u << 2 | 1u << 4});
         },
         [](const Vulkan::GraphicsPipelineKey& key) {
             EXPECT_EQ(key.ZFormat(), 3u);
             EXPECT_FALSE(key.HasStencil());
         }},
        {"clip distances off: depth clip off",
         [&] { Context(0xA204, {1u << 19 | 1u << 26}); },
         [](const Vulkan::GraphicsPipelineKey& key) { EXPECT_FALSE(key.DepthClip()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.set();
        const Vulkan::GraphicsPipeline* pipeline = Graphics();
        ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
        row.check(pipeline->GetKey());
        const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
        EXPECT_EQ(Graphics(), pipeline);
        EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);
    }
}

}  // namespace

namespace {

// The key's hash is the XXH3-64 that xxhsum prints for its 352 bytes.
TEST_F(PipelineCacheTest, KeyHashMatchesXxhsum) {
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr);
    std::filesystem::create_directories(CacheDir());
    const std::filesystem::path path = CacheDir() / "key.bin";
    {
        std::ofstream out{path, std::ios::binary};
        out.write(reinterpret_cast<const char*>(&pipeline->GetKey()), sizeof(Vulkan::GraphicsPipelineKey));
    }
    const std::string line = vulkan_test::RunCommand("xxhsum -H3 " + path.string());
    char expected[17];
    std::snprintf(expected, sizeof(expected), "%016llx",
                  static_cast<unsigned long long>(pipeline->GetKey().Hash()));
    EXPECT_NE(line.find(expected), std::string::npos) << line;
}

}  // namespace

namespace {

// 31 descriptors fit the device's 32 push descriptors; 32 take a set from the descriptor heap. Both bind what the
// layout walk numbers.
TEST_F(PipelineCacheTest, PushDescriptorLimit) {
    auto* table = reinterpret_cast<uint32_t*>(Memory().base + Memory().used);
    Memory().used += 0x1000;
    const auto address = reinterpret_cast<uint64_t>(storage);
    const uint32_t word3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 4 << 12 | 4 << 15;
    for (uint32_t i = 0; i < 32; ++i) {
        const uint64_t base = address + 256 * (i % 8);
        const std::array<uint32_t, 4> sharp{static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32 & 0xFF),
                                            256, word3};
        std::copy(sharp.begin(), sharp.end(), table + 4 * i);
    }
    const auto table_address = reinterpret_cast<uint64_t>(table);
    const uint32_t limit = vulkan_test::TestInstance().GetMaxPushDescriptors();
    ASSERT_EQ(limit, 32u);
    for (const auto& [name, shader_hash, count] : {std::tuple{"cs_buffers31", 0xAAAA'0000'0000'0031ull, 31u},
                                            std::tuple{"cs_buffers32", 0xAAAA'0000'0000'0032ull, 32u}}) {
        SCOPED_TRACE(name);
        static std::map<std::string, uint64_t> placed;
        if (!placed.contains(name))
            placed[name] = Memory().Place(Fixture(name), shader_hash);
        SetDispatchRegisters(placed[name]);
        Sh(0x2E13, {2u << 1});  // RSRC2: 2 user SGPRs
        Sh(0x2E40, {static_cast<uint32_t>(table_address), static_cast<uint32_t>(table_address >> 32)});
        const Vulkan::ComputePipeline* pipeline = cache->GetComputePipeline();
        ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
        const auto bindings = Vulkan::LayoutBindings(pipeline->GetStages());
        EXPECT_EQ(bindings.size(), count);
        EXPECT_EQ(pipeline->UsesPushDescriptors(), count < limit);
        EXPECT_EQ(cache->GetComputePipeline(), pipeline);
    }
}

}  // namespace

namespace {

// Replacing a module swaps it in every permutation that used it; a module nobody uses gives none. No pipeline was
// recorded for either, so none is evicted.
TEST_F(PipelineCacheTest, ReplaceShaderSwapsThePermutationsModule) {
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr);
    const vk::ShaderModule old = cache->GpuSelection().modules[0];
    ASSERT_TRUE(old);
    const std::vector<uint32_t> spirv = Shader::Backend::SPIRV::EmitDiscardFragmentShader({});
    EXPECT_FALSE(cache->ReplaceShader(vk::ShaderModule{}, spirv).has_value());
    const std::optional<vk::ShaderModule> replaced = cache->ReplaceShader(old, spirv);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(*replaced, old);
    EXPECT_EQ(Graphics(), pipeline);
    EXPECT_EQ(cache->GpuSelection().modules[0], *replaced) << "the permutation now holds the new module";
}

// The compiler statistics line takes the queue waits and pool reuses: a second line right after shows none.
TEST_F(PipelineCacheTest, CompilerStatsTakeAndReset) {
    async = true;
    Sh(0x2C48, Program(vs_fullscreen));
    Sh(0x2C08, Program(ps_colour));
    for (int attempt = 0; attempt < 6 && Graphics() == nullptr; ++attempt)
        cache->WaitForPending();
    testing::internal::CaptureStdout();
    cache->ReportCompilerStats();
    cache->ReportCompilerStats();
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t second = out.find("Compiler stats", 1);
    ASSERT_NE(second, std::string::npos) << out;
    // The pixel shader's pool set came back emptied and the vertex shader's capture reused it.
    EXPECT_NE(out.substr(0, second).find("pools retained 1, reused 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(second),
              "Compiler stats: capture queue 0, compile queue 0; queue waits: capture 0.0 ms, compile 0.0 ms; "
              "pools retained 1, reused 0\n");
}

}  // namespace

namespace {

// An image whose destination selects use the reserved codes 2 or 3 refuses the dispatch with its reason code
// instead of stopping; the same image with proper selects builds.
TEST_F(PipelineCacheTest, ReservedImageSwizzleRefuses) {
    static const uint64_t code = Memory().Place(Fixture("cs_image"), 0xBBBB'0000'0000'0001ull);
    SetDispatchRegisters(code);
    Sh(0x2E13, {12u << 1});  // RSRC2: 12 user SGPRs
    const auto address = reinterpret_cast<uint64_t>(storage);
    const uint32_t word3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 4 << 12 | 4 << 15;
    const auto image = [&](uint32_t selects) {
        const uint32_t t3 = (0x90D00FACu & ~0xFFFu) | selects;
        Sh(0x2E40, {static_cast<uint32_t>(address >> 8), 0x00A00000, 0, t3, 0, 0, 0, 0,
                    static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32 & 0xFF), 256, word3});
    };
    for (const uint32_t reserved : {2u, 3u}) {
        image(reserved | 5 << 3 | 6 << 6 | 7 << 9);
        EXPECT_EQ(cache->GetComputePipeline(), nullptr);
        EXPECT_EQ(Vulkan::PipelineFailLine(), Vulkan::FailReason::UnknownSwizzle);
    }
    image(4 | 5 << 3 | 6 << 6 | 7 << 9);
    EXPECT_NE(cache->GetComputePipeline(), nullptr) << "refused with " << Vulkan::PipelineFailLine();
}

}  // namespace

namespace {

// A dispatch with two buffers and an image written at a computed mip level: the image is bound once per level,
// the pipeline is found again without a compile, and the dispatch writes the expected words into both.
TEST_F(PipelineCacheTest, ComputeTwoBuffersAndPerMipImage) {
    static const uint64_t code = Memory().Place(Fixture("cs_mips"), 0xCCCC'0000'0000'0001ull);
    constexpr uint32_t kThreads = 12;  // 8 texels of level 0, then 4 of level 1
    auto* words = reinterpret_cast<uint32_t*>(Memory().base + Memory().used);
    Memory().used += 0x1000;
    const auto input = reinterpret_cast<uint64_t>(words);
    const auto output = input + 0x100;
    const auto image_address = input + 0x200;
    const uint32_t word3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 4 << 12 | 4 << 15;  // 32 uint
    const uint32_t t1 = static_cast<uint32_t>(image_address >> 40 & 0xFF) | 4u << 20 | 4u << 26;  // 32, uint
    const uint32_t t3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 1u << 16 | 9u << 28;  // levels 0..1, 2D
    SetDispatchRegisters(code);
    Sh(0x2E07, {kThreads, 1, 1});
    Sh(0x2E13, {16u << 1});  // RSRC2: 16 user SGPRs
    Sh(0x2E40, {static_cast<uint32_t>(image_address >> 8), t1, 7, t3, 0, 0, 0, 0, static_cast<uint32_t>(input),
                static_cast<uint32_t>(input >> 32 & 0xFF), 0x100, word3, static_cast<uint32_t>(output),
                static_cast<uint32_t>(output >> 32 & 0xFF), 0x100, word3});
    const Vulkan::ComputePipeline* pipeline = cache->GetComputePipeline();
    ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(cache->GetComputePipeline(), pipeline);
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);

    const Shader::Info& info = *pipeline->GetStages()[5];  // the compute stage
    ASSERT_EQ(info.buffers.size(), 2u);
    ASSERT_EQ(info.images.size(), 1u);
    EXPECT_EQ(info.images[0].mip_binding, 1u) << "a computed level binds every level";
    const auto bindings = Vulkan::LayoutBindings(pipeline->GetStages());
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings[2].descriptorType, vk::DescriptorType::eStorageImage);
    EXPECT_EQ(bindings[2].descriptorCount, 2u);

    const Vulkan::Instance& instance = vulkan_test::TestInstance();
    const vk::Device device = instance.GetDevice();
    draw_harness::HostBuffer in(0x100, vk::BufferUsageFlagBits::eStorageBuffer);
    draw_harness::HostBuffer out(0x100, vk::BufferUsageFlagBits::eStorageBuffer);
    draw_harness::HostBuffer texels(0x100, vk::BufferUsageFlagBits::eTransferDst);
    std::vector<uint32_t> values(kThreads);
    for (uint32_t i = 0; i < kThreads; ++i)
        values[i] = 0x1000 + 37 * i;
    std::memcpy(in.Bytes().data(), values.data(), values.size() * 4);
    std::memset(out.Bytes().data(), 0, out.Size());

    const vk::Format format = vk::Format::eR32Uint;
    const BoundImage bound =
        MakeImage(format, {8, 1, 1}, 2, vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc);
    const vk::Image image = *bound.image;
    std::array<vk::UniqueImageView, 2> views;
    std::array<vk::DescriptorImageInfo, 2> image_infos;
    for (uint32_t level = 0; level < 2; ++level) {
        views[level] = device
                           .createImageViewUnique({{}, image, vk::ImageViewType::e2D, format, {},
                                                   {vk::ImageAspectFlagBits::eColor, level, 1, 0, 1}})
                           .value;
        image_infos[level] = {{}, *views[level], vk::ImageLayout::eGeneral};
    }
    // The buffers are bound in the order the shader found them; each is told apart by its V# base.
    std::array<vk::DescriptorBufferInfo, 2> buffer_infos;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t base = info.buffers[i].GetSharpWords(info)[0];
        buffer_infos[i] = vk::DescriptorBufferInfo{base == static_cast<uint32_t>(input) ? in.Handle() : out.Handle(), 0,
                                                   VK_WHOLE_SIZE};
    }
    std::vector<vk::WriteDescriptorSet> writes{
        {{}, bindings[0].binding, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_infos[0]},
        {{}, bindings[1].binding, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_infos[1]},
        {{}, bindings[2].binding, 0, 2, vk::DescriptorType::eStorageImage, image_infos.data()},
    };

    vk::CommandBuffer cmd = scheduler->CommandBuffer();
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 2, 0, 1};
    const vk::ImageMemoryBarrier2 to_general{vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
                                             vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderStorageWrite, vk::ImageLayout::eUndefined,
                                             vk::ImageLayout::eGeneral, VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED, image, range};
    cmd.pipelineBarrier2({{}, {}, {}, to_general});
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline->Handle());
    pipeline->BindResources(writes, Shader::PushData{});
    cmd.dispatch(1, 1, 1);
    const vk::BufferMemoryBarrier2 out_to_host{vk::PipelineStageFlagBits2::eComputeShader,
                                               vk::AccessFlagBits2::eShaderStorageWrite,
                                               vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead,
                                               VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, out.Handle(), 0,
                                               VK_WHOLE_SIZE};
    const vk::ImageMemoryBarrier2 to_transfer{vk::PipelineStageFlagBits2::eComputeShader,
                                              vk::AccessFlagBits2::eShaderStorageWrite,
                                              vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
                                              vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal,
                                              VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, range};
    cmd.pipelineBarrier2({{}, {}, out_to_host, to_transfer});
    const std::array<vk::BufferImageCopy, 2> regions{
        vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {8, 1, 1}},
        vk::BufferImageCopy{32, 0, 0, {vk::ImageAspectFlagBits::eColor, 1, 0, 1}, {}, {4, 1, 1}}};
    cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, texels.Handle(), regions);
    const vk::BufferMemoryBarrier2 texels_to_host{vk::PipelineStageFlagBits2::eCopy,
                                                  vk::AccessFlagBits2::eTransferWrite,
                                                  vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead,
                                                  VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, texels.Handle(),
                                                  0, VK_WHOLE_SIZE};
    cmd.pipelineBarrier2({{}, {}, texels_to_host, {}});
    scheduler->Finish();

    std::vector<uint32_t> got(kThreads), stored(kThreads);
    std::memcpy(got.data(), out.Bytes().data(), kThreads * 4);
    std::memcpy(stored.data(), texels.Bytes().data(), kThreads * 4);
    for (uint32_t i = 0; i < kThreads; ++i) {
        EXPECT_EQ(got[i], values[i] + 1) << "output word " << i;
        EXPECT_EQ(stored[i], values[i]) << (i < 8 ? "level 0 texel " : "level 1 texel ") << (i & 7);
    }
}

}  // namespace

namespace {

// An export and a geometry stage: the geometry stage's ring stores become the exports of the copy shader in the
// vertex stage's registers, the pipeline is found again without a compile and its draw covers the target. Without
// a copy shader there, the draw is refused instead of stopping.
TEST_F(PipelineCacheTest, GeometryStageDraws) {
    static const uint64_t es = Memory().Place(Fixture("es_fullscreen"), 0xDDDD'0000'0000'0001ull);
    static const uint64_t gs = Memory().Place(Fixture("gs_pass"), 0xDDDD'0000'0000'0002ull);
    static const uint64_t copy = Memory().Place(Fixture("vs_copy"), 0xDDDD'0000'0000'0003ull);
    // Built on the GPU thread, then on the compile workers, which keep their own copy of the copy shader.
    for (const bool on_workers : {false, true}) {
        SCOPED_TRACE(on_workers ? "asynchronous" : "synchronous");
        SetUp();
        async = on_workers;
        Sh(0x2C08, Program(ps_colour));
        Context(0xA1B6, {0});  // SPI_PS_IN_CONTROL: no interpolants
        Sh(0x2CC8, Program(es));
        Sh(0x2CCA, {0, 4u << 1});  // ES RSRC1, RSRC2 with 4 user SGPRs
        Sh(0x2C88, Program(gs));
        Sh(0x2C8A, {0, 8u << 1});  // GS RSRC1, RSRC2 with 8 user SGPRs
        Sh(0x2C48, Program(copy));
        Context(0xA2D5, {0xB0});  // VGT_SHADER_STAGES_EN: ES, GS and the copy shader
        Context(0xA2AB, {4});     // VGT_ESGS_RING_ITEMSIZE
        Context(0xA2CE, {3});     // VGT_GS_MAX_VERT_OUT
        Context(0xA2D7, {4});     // VGT_GS_VERT_ITEMSIZE
        Context(0xA29B, {2});     // VGT_GS_OUT_PRIM_TYPE: triangle strip
        const Vulkan::GraphicsPipeline* pipeline = Graphics();
        for (int attempt = 0; attempt < 6 && pipeline == nullptr && cache->WaitForPending(); ++attempt)
            pipeline = Graphics();
        ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
        EXPECT_NE(pipeline->GetStages()[4], nullptr) << "a geometry stage";
        EXPECT_EQ(pipeline->GetStages()[4]->copy_shader_data.output_vertices, 3u);
        const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
        EXPECT_EQ(Graphics(), pipeline);
        EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);
        EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *pipeline)), 0u);
    }

    for (const uint64_t vertex : {uint64_t{0}, vs_fullscreen}) {
        SCOPED_TRACE(vertex == 0 ? "no vertex program" : "a vertex program that is no copy shader");
        Sh(0x2C48, Program(vertex));
        EXPECT_EQ(Graphics(), nullptr);
        EXPECT_EQ(Vulkan::PipelineFailLine(), Vulkan::FailReason::NoCopyShader);
    }
}

}  // namespace

namespace {

// Local, hull and domain stages (the hull compiled on the GPU thread even in asynchronous mode): a pass-through
// triangle patch over the lower-left half of the target, found again without a compile.
TEST_F(PipelineCacheTest, HullStageDrawsSynchronously) {
    static const uint64_t ls = Memory().Place(Fixture("ls_cp"), 0xEEEE'0000'0000'0001ull);
    static const uint64_t hs = Memory().Place(Fixture("hs_pass"), 0xEEEE'0000'0000'0002ull);
    static const uint64_t ds = Memory().Place(Fixture("ds_tri"), 0xEEEE'0000'0000'0003ull);
    // Tessellation constants of a pass-through hull: 32-byte control points in and out, patch constants at
    // 0x600, then the factor buffer the hull writes.
    static auto* constants = [] {
        auto* at = reinterpret_cast<Shader::TessellationDataConstantBuffer*>(Memory().base + Memory().used);
        Memory().used += 0x1000;
        *at = {32, 32, 0, 0, 16, 0x600, 0, 0, 0};
        return at;
    }();
    const auto constants_address = reinterpret_cast<uint64_t>(constants);
    const auto factors = constants_address + 0x100;
    const uint32_t word3 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 4 << 12 | 4 << 15;
    const std::vector<uint32_t> constants_sharp{static_cast<uint32_t>(constants_address),
                                                static_cast<uint32_t>(constants_address >> 32),
                                                sizeof(Shader::TessellationDataConstantBuffer), word3};
    async = true;
    Sh(0x2C08, Program(ps_colour));
    Sh(0x2D48, Program(ls));
    Sh(0x2D4A, {7 | 1u << 24, 0});  // LS RSRC1: 32 VGPRs, 1 input VGPR
    Sh(0x2D08, Program(hs));
    Sh(0x2D0A, {7 | 2u << 24, 16u << 1});  // HS RSRC1: 2 input VGPRs; RSRC2: 16 user SGPRs
    Sh(0x2D0C, {static_cast<uint32_t>(factors), static_cast<uint32_t>(factors >> 32), 0x100, word3});
    Sh(0x2D10, constants_sharp);
    Sh(0x2C48, Program(ds));
    Sh(0x2C4A, {7 | 3u << 24, 8u << 1});  // domain RSRC1: 4 input VGPRs; RSRC2: 8 user SGPRs
    Sh(0x2C50, constants_sharp);
    Context(0xA2D5, {0x45});                 // VGT_SHADER_STAGES_EN: LS, HS and VS as domain
    Context(0xA2D6, {1 | 3u << 8 | 1u << 14});  // VGT_LS_HS_CONFIG: 1 patch, 3 control points in, 1 out
    Context(0xA2DB, {1 | 0u << 2 | 3u << 5});   // VGT_TF_PARAM: triangles, integer spacing, clockwise
    Uconfig(0xC242, {9});                    // patch list
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    EXPECT_EQ(cache->PendingProgramCount(), 0u) << "nothing was queued";
    EXPECT_EQ(pipeline->GetKey().patch_points, 3u);
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(Graphics(), pipeline);
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);

    // Storage buffers the stages use (the domain stage's clip planes) are bound to a zeroed buffer.
    draw_harness::HostBuffer zeros(256, vk::BufferUsageFlagBits::eStorageBuffer);
    std::memset(zeros.Bytes().data(), 0, zeros.Size());
    const vk::DescriptorBufferInfo zeros_info{zeros.Handle(), 0, VK_WHOLE_SIZE};
    std::vector<vk::WriteDescriptorSet> writes;
    for (const vk::DescriptorSetLayoutBinding& binding : Vulkan::LayoutBindings(pipeline->GetStages())) {
        ASSERT_EQ(binding.descriptorType, vk::DescriptorType::eStorageBuffer);
        writes.push_back({{}, binding.binding, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &zeros_info});
    }
    // The patch's diagonal edge follows the rasteriser's tie rule.
    const auto lower_left = [](uint32_t x, uint32_t y) -> std::optional<bool> {
        if (x + y == 15)
            return std::nullopt;
        return x + y < 15;
    };
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *pipeline, {}, writes), lower_left), 0u);
}

}  // namespace

namespace {

// A rectangle list (generated tessellation stages) from the cache covers the rectangle its three vertices span,
// the corner beyond their triangle included; the same pipeline rebuilt from the record of a normal construction,
// without generating its stages again, draws the same pixels.
TEST_F(PipelineCacheTest, RectListAndPreloadedRebuild) {
    Sh(0x2C08, Program(ps_colour));
    Sh(0x2C48, Program(vs_fullscreen));
    Uconfig(0xC242, {0x11});  // rectangle list
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(Graphics(), pipeline);
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);

    // The rectangle's vertex stage writes window coordinates, brought back to clip space through the push data's
    // viewport transform: with the scale a quarter of the largest viewport (its half at most 8192, as the shader
    // takes it) and the offset half of it, the vertices (-1, -1), (3, -1), (-1, 3) land at (-0.5, -0.5),
    // (1.5, -0.5), (-0.5, 1.5), and the rectangle covers x, y >= -0.5: pixels 4 to 15 on both axes.
    Shader::PushData push;
    const auto half = [](uint32_t limit) { return static_cast<float>(std::min(limit >> 1, 8192u)); };
    push.xoffset = half(cache->GetProfile().max_viewport_width);
    push.yoffset = half(cache->GetProfile().max_viewport_height);
    push.xscale = push.xoffset / 2;
    push.yscale = push.yoffset / 2;
    const auto rectangle = [](uint32_t x, uint32_t y) -> std::optional<bool> { return x >= 4 && y >= 4; };
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *pipeline, {}, {}, push), rectangle), 0u);

    const Vulkan::PipelineSelection& selection = cache->GpuSelection();
    const auto build = [&](Vulkan::GraphicsPipeline::SerializationSupport& support, bool preloading) {
        return std::make_unique<Vulkan::GraphicsPipeline>(
            vulkan_test::TestInstance(), scheduler.get(), nullptr, cache->GetProfile(), pipeline->GetKey(),
            vk::PipelineCache{}, selection.infos, selection.runtime_infos, std::nullopt, selection.modules, support,
            preloading);
    };
    Vulkan::GraphicsPipeline::SerializationSupport support;
    const auto live = build(support, false);
    EXPECT_FALSE(support.tcs.empty());
    EXPECT_FALSE(support.tes.empty());
    const auto tcs = support.tcs;
    const auto preloaded = build(support, true);
    EXPECT_EQ(support.tcs, tcs) << "a preloaded construction reads the record";
    EXPECT_EQ(WrongPixels(DrawTriangle(*scheduler, *preloaded, {}, {}, push), rectangle), 0u);
}

}  // namespace

namespace {

// MIN of source and destination colour scaled by themselves on a unorm target: the main pass takes the minimum, the
// squaring pass squares it, giving min(src * src, dst * dst) where the main pass alone would leave min(src, dst).
TEST_F(PipelineCacheTest, MinBlendWithSquaringPass) {
    Sh(0x2C08, Program(ps_colour));
    Sh(0x2C48, Program(vs_fullscreen));
    Context(0xA1E0, {1u << 30 | 2 | 2 << 5 | 8 << 8});  // CB_BLEND0_CONTROL: MIN, source colour, destination colour
    const Vulkan::GraphicsPipeline* pipeline = Graphics();
    ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    ASSERT_NE(pipeline->SquaringPipeline(), vk::Pipeline{});
    const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
    EXPECT_EQ(Graphics(), pipeline);
    EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);
    // Source (1, 0, 0.5, 1) over the stored (128, 128, 64, 255): minimum (128, 0, 64, 255), squared
    // (64, 0, 16, 255).
    const std::vector<uint8_t> bytes =
        DrawTriangle(*scheduler, *pipeline, {}, {}, {}, {0.5f, 0.5f, 0.25f, 1.0f}, pipeline->SquaringPipeline());
    uint32_t wrong = 0;
    for (size_t pixel = 0; pixel < bytes.size() / 4; ++pixel) {
        const std::array<int, 4> want{64, 0, 16, 255};
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(int(bytes[4 * pixel + c]) - want[c]) > 1 && ++wrong <= 4)
                ADD_FAILURE() << "pixel " << pixel << " component " << c << ": " << int(bytes[4 * pixel + c]);
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace

namespace {

// Draw preparation with the pipeline cache: a submission that sets the draw registers and draws is prepared by
// the workers from their own register copies, and the command processor's draw takes the prepared pipeline.
TEST_F(PipelineCacheTest, DrawPreparationFeedsThePreparedPipeline) {
    ASSERT_NE(Graphics(), nullptr);  // published programs, so the workers can key the draw
    const std::vector<uint32_t> commands = DrawCommands();
    Vulkan::DrawPreparation preparation = Preparation();
    const auto submission = PrepareAhead(preparation, commands);  // held: the prepared draw lives in it
    const Vulkan::PreparedDraw* prepared = nullptr;
    const Vulkan::GraphicsPipeline* pipeline = ExecuteDraw(preparation, commands, prepared);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->status, 1u);
    EXPECT_EQ(prepared->stage_count, 2u);
    EXPECT_NE(pipeline, nullptr);
    EXPECT_EQ(cache->LastPreparedDraw(), prepared) << "the prepared draw was used";
}

// Reports every address as backed but those in [gap_start, gap_end).
uint64_t gap_start = 0;
uint64_t gap_end = 0;
int BackedAroundTheGap(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    *backed = address < gap_start || address >= gap_end;
    *start = address < gap_start ? 0 : address < gap_end ? gap_start : gap_end;
    *end = address < gap_start ? gap_start : address < gap_end ? gap_end : ~uint64_t{0};
    return 1;
}

// Draws prepared before the game has put their fetch memory in place: a fetch shader with nothing behind it yet, one
// whose second page has nothing behind it yet, and a null vertex-buffer table are misses of the worker, which would
// otherwise stop the process; the draw is then the command processor's, whose own lookup, once the memory is
// there, finds the published pipeline.
TEST_F(PipelineCacheTest, DrawsPreparedBeforeTheirFetchMemoryIsThereAreLeftToTheCommandProcessor) {
    const FetchStage stage = PlaceFetchStage(32);
    SetFetchStage(stage.fetch_address, stage.table_address);
    const Vulkan::GraphicsPipeline* published = Graphics();
    ASSERT_NE(published, nullptr) << "refused with " << Vulkan::PipelineFailLine();
    GuestMemory& memory = Memory();
    memory.used = (memory.used + 0xFFF) & ~uint64_t{0xFFF};
    const uint64_t late = reinterpret_cast<uint64_t>(memory.base + memory.used);
    memory.used += 0x2000;
    const struct {
        const char* what;
        uint64_t fetch;
        uint64_t table;
        uint64_t gap_start, gap_end;
    } cases[] = {
        {"a fetch shader with nothing behind it", late + 0x100, stage.table_address, late, late + 0x1000},
        {"a fetch shader whose second page has nothing behind it", late + 0x1000 - 8, stage.table_address,
         late + 0x1000, late + 0x2000},
        {"a null vertex-buffer table", stage.fetch_address, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::copy(stage.code.begin(), stage.code.end(), reinterpret_cast<uint32_t*>(c.fetch));
        SetFetchStage(c.fetch, c.table);
        const std::vector<uint32_t> commands = DrawCommands();
        gap_start = c.gap_start;
        gap_end = c.gap_end;
        Common::GuestMemory::SetRegionQuery(&BackedAroundTheGap);
        Vulkan::DrawPreparation preparation = Preparation();
        const auto submission = PrepareAhead(preparation, commands);
        EXPECT_EQ(submission->draws[0].status, 2u);
        Common::GuestMemory::SetRegionQuery(nullptr);
        if (c.table == 0)
            continue;  // the command processor stops on a null table
        // The memory is there now: the command processor's own lookup draws with the published pipeline.
        const Vulkan::PreparedDraw* prepared = nullptr;
        EXPECT_EQ(ExecuteDraw(preparation, commands, prepared), published);
        EXPECT_EQ(prepared, &submission->draws[0]);
        EXPECT_EQ(cache->LastPreparedDraw(), nullptr) << "the prepared draw was not used";
    }
}

// The directory of this process's store, which is left closed. Each process names its own game, so test
// processes that run at once never share a store.
std::filesystem::path StoreDirectory() {
    Common::ElfInfo& game = Common::ElfInfo::Instance();
    if (!game.IsFilled())
        game.Fill("P" + std::to_string(getpid()), "persistence", "01.00", 0, 0);
    Storage::DataBase& store = Storage::DataBase::Instance();
    store.Close();
    store.Open();
    const std::filesystem::path dir = store.Directory();
    store.Close();
    return dir;
}

std::filesystem::path FreshStore() {
    const std::filesystem::path dir = StoreDirectory();
    std::filesystem::remove_all(dir);
    return dir;
}

// What a start from the store must give back: every pipeline, drawing the same pixels.
struct LivePipelines {
    std::vector<std::pair<Vulkan::GraphicsPipelineKey, std::vector<uint8_t>>> graphics;
    std::vector<Vulkan::ComputePipelineKey> compute;
};

class PipelinePersistenceTest : public PipelineCacheTest {
protected:
    void TearDown() override {
        cache.reset();
        std::filesystem::remove_all(StoreDirectory());
    }
    Shader::PushData Push() const {
        // The rectangle lists' vertex stage maps window coordinates back through the viewport transform.
        Shader::PushData push;
        push.xoffset = static_cast<float>(std::min(cache->GetProfile().max_viewport_width >> 1, 8192u));
        push.yoffset = static_cast<float>(std::min(cache->GetProfile().max_viewport_height >> 1, 8192u));
        push.xscale = push.xoffset / 2;
        push.yscale = push.yoffset / 2;
        return push;
    }

    // 42 graphics pipelines (two shader pairs; write masks, blending, triangle and rectangle lists; a flat input
    // that gives the pixel shader a second permutation) and three compute pipelines (two permutations of one
    // shader by buffer stride, and another shader).
    LivePipelines BuildVaried() {
        LivePipelines live;
        const auto add = [&] {
            const Vulkan::GraphicsPipeline* pipeline = Graphics();
            ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
            live.graphics.emplace_back(pipeline->GetKey(), DrawTriangle(*scheduler, *pipeline, {}, {}, Push()));
        };
        const std::array<std::pair<uint64_t, uint64_t>, 2> pairs{{{vs, ps}, {vs_fullscreen, ps_colour}}};
        for (const auto& [vertex, pixel] : pairs)
            for (const uint32_t mask : {0xFu, 0x7u, 0x3u, 0x1u, 0xEu})
                for (const uint32_t blend : {0u, 1u << 30 | 4 | 5 << 8})
                    for (const uint32_t primitive : {4u, 0x11u}) {
                        Sh(0x2C08, Program(pixel));
                        Sh(0x2C48, Program(vertex));
                        Context(0xA08E, {mask});
                        Context(0xA1E0, {blend});
                        Uconfig(0xC242, {primitive});
                        add();
                    }
        Sh(0x2C08, Program(ps));
        Sh(0x2C48, Program(vs));
        Context(0xA1E0, {0});
        Uconfig(0xC242, {4});
        Context(0xA191, {1u << 5});  // SPI_PS_INPUT_CNTL_0: flat
        for (const uint32_t mask : {0xFu, 0x3u}) {
            Context(0xA08E, {mask});
            add();
        }
        Context(0xA191, {0});
        const auto dispatch = [&](uint64_t code, uint32_t stride) {
            SetDispatchRegisters(code);
            const auto address = reinterpret_cast<uint64_t>(storage);
            Sh(0x2E41, {static_cast<uint32_t>(address >> 32 & 0xFF) | stride << 16});
            const Vulkan::ComputePipeline* pipeline = cache->GetComputePipeline();
            ASSERT_NE(pipeline, nullptr) << "refused with " << Vulkan::PipelineFailLine();
            live.compute.push_back(pipeline->GetKey());
        };
        dispatch(cs, 0);
        dispatch(cs, 16);
        dispatch(cs_other, 0);
        return live;
    }

    // A store that holds the pipeline of the fixture's draw, closed; the pipeline's key.
    Vulkan::GraphicsPipelineKey StoreOnePipeline() {
        FreshStore();
        SetUp();
        async = false;
        cache->CheckCacheProfile();
        const Vulkan::GraphicsPipeline* stored = Graphics();
        EXPECT_NE(stored, nullptr);
        const Vulkan::GraphicsPipelineKey key = stored ? stored->GetKey() : Vulkan::GraphicsPipelineKey{};
        cache.reset();
        Storage::DataBase::Instance().Close();
        return key;
    }

    // Starts the background warm-up on the fake clock `now` and waits until its reader has read every record.
    const Vulkan::PipelineCache::BackgroundWarmup* StartBackground(uint64_t& now) {
        cache->warmup_clock = [&now] { return now; };
        if (!cache->StartBackgroundWarmUp())
            return nullptr;
        const auto* state = cache->BackgroundState();
        while (state != nullptr && state->reading)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return state;
    }

    // Every pipeline of the first run is there, alone, and draws what it drew.
    void ExpectRestored(const LivePipelines& live) {
        EXPECT_EQ(cache->GraphicsKeys().size(), live.graphics.size());
        for (const auto& [key, pixels] : live.graphics) {
            const Vulkan::GraphicsPipeline* pipeline = cache->FindGraphicsPipeline(key);
            ASSERT_NE(pipeline, nullptr) << "graphics pipeline " << std::hex << key.Hash() << " not restored";
            EXPECT_EQ(DrawTriangle(*scheduler, *pipeline, {}, {}, Push()), pixels) << std::hex << key.Hash();
        }
        EXPECT_EQ(cache->ComputeKeys().size(), live.compute.size());
        for (const Vulkan::ComputePipelineKey key : live.compute)
            EXPECT_NE(cache->FindComputePipeline(key), nullptr) << std::hex << key.value;
    }
};

// A start from the store in each mode translates no guest shader and gives back the pipelines of the first run;
// the game's lookups then hit them.
TEST_F(PipelinePersistenceTest, StoredPipelinesReturnWithoutTranslation) {
    const std::filesystem::path dir = FreshStore();
    EXPECT_FALSE(cache->CheckCacheProfile()) << "a new store";
    const LivePipelines live = BuildVaried();
    ASSERT_GE(live.graphics.size(), 40u);
    ASSERT_NE(cache->FindProgram(0x2222'0000'0000'0002ull), nullptr);
    EXPECT_EQ(cache->FindProgram(0x2222'0000'0000'0002ull)->modules.size(), 2u) << "two pixel permutations";
    EXPECT_EQ(cache->FindProgram(0x3333'0000'0000'0003ull)->modules.size(), 2u) << "two compute permutations";
    cache.reset();
    Storage::DataBase::Instance().Close();
    size_t records = 0;
    for (const auto& entry : std::filesystem::directory_iterator{dir})
        records += entry.path().extension() == ".key";
    EXPECT_EQ(records, live.graphics.size() + live.compute.size());

    enum class Mode { Blocking, Parallel, Background };
    for (const Mode mode : {Mode::Blocking, Mode::Parallel, Mode::Background}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetUp();
        if (mode == Mode::Parallel)
            setenv("ZELTOR_PARALLEL_WARMUP", "1", 1);
        else
            unsetenv("ZELTOR_PARALLEL_WARMUP");
        Common::RereadSwitches();
        const uint32_t translated = Vulkan::g_zeltor_shaders_translated.load();
        ::testing::internal::CaptureStdout();
        if (mode == Mode::Background) {
            ASSERT_TRUE(cache->StartBackgroundWarmUp());
            ASSERT_NE(cache->BackgroundState(), nullptr);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!cache->BackgroundFinished() && std::chrono::steady_clock::now() < deadline) {
                cache->PumpWarmUp();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(cache->BackgroundFinished());
        } else {
            uint32_t calls = 0;
            cache->WarmUp([&](uint32_t, uint32_t, const char*) { ++calls; });
            EXPECT_GE(calls, live.graphics.size());
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        const size_t all = live.graphics.size() + live.compute.size();
        const std::string summary = fmt::format("Pipeline warm-up: {} of {} pipelines in ", all, all);
        EXPECT_NE(out.find(summary), std::string::npos) << out;
        EXPECT_NE(out.find("Pipeline cache: 6 programs on disk"), std::string::npos) << out;
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        EXPECT_EQ(Vulkan::g_zeltor_shaders_translated.load(), translated) << "no guest shader translated";
        EXPECT_EQ(cache->OnDiskPermutations().at(0x2222'0000'0000'0002ull), 2u);
        ExpectRestored(live);

        // The game's own lookup of a stored state is a hit.
        const uint32_t compiles = Vulkan::g_zeltor_compiles.load();
        SetDrawRegisters();
        const Vulkan::GraphicsPipeline* hit = Graphics();
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit, cache->FindGraphicsPipeline(hit->GetKey()));
        EXPECT_EQ(Vulkan::g_zeltor_compiles.load(), compiles);
        EXPECT_EQ(Vulkan::g_zeltor_shaders_translated.load(), translated);
        cache.reset();
        Storage::DataBase::Instance().Close();
    }
    unsetenv("ZELTOR_PARALLEL_WARMUP");
    Common::RereadSwitches();
}

}  // namespace

namespace {

std::vector<uint8_t> Profile64(const Vulkan::PipelineCache& cache) {
    std::vector<uint8_t> bytes(sizeof(Shader::Profile));
    std::memcpy(bytes.data(), &cache.GetProfile(), bytes.size());
    return bytes;
}

// The stored profile decides whether the store is used; the SPIR-V names fill the table of next permutations.
TEST_F(PipelinePersistenceTest, ProfileCheckAndDiskPermutations) {
    Storage::DataBase& store = Storage::DataBase::Instance();
    struct Row {
        const char* name;
        std::vector<uint8_t> (*profile)(const Vulkan::PipelineCache&);  // null: none stored
        bool fits;
        bool damaged = false;  // the profile's file fails its check, and a record file is empty
    };
    const Row rows[] = {
        {"no profile: written, nothing used", nullptr, false},
        {"63 bytes: the store is cleared",
         [](const Vulkan::PipelineCache& c) {
             auto b = Profile64(c);
             b.pop_back();
             return b;
         },
         false},
        {"another device's profile: cleared",
         [](const Vulkan::PipelineCache& c) {
             auto b = Profile64(c);
             b[0] ^= 1;
             return b;
         },
         false},
        {"this device's profile", Profile64, true},
        {"a damaged profile file: cleared, the empty record with it", Profile64, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path dir = FreshStore();
        store.Open();
        if (row.profile)
            store.Save(Storage::BlobType::ShaderProfile, "profile", row.profile(*cache));
        for (const char* name : {"0x00000000000000ab_0", "0x00000000000000ab_4", "0x00000000000000cd_1",
                                 "0x0000000000000011_0", "0x00000000000000ef"})
            store.Save(Storage::BlobType::ShaderBinary, name, std::vector<uint32_t>{0x07230203});
        store.Close();
        if (row.damaged) {
            std::fstream file{dir / "profile.bin", std::ios::in | std::ios::out | std::ios::binary};
            const char byte = static_cast<char>(file.get());
            file.seekp(0);
            file.put(static_cast<char>(byte ^ 0x5a));
            std::ofstream{dir / "g_0x0000000000000001.key"};
        }
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(cache->CheckCacheProfile(), row.fits);
        const std::string out = ::testing::internal::GetCapturedStdout();
        store.Flush();
        std::vector<uint8_t> profile;
        store.Load(Storage::BlobType::ShaderProfile, "profile", profile);
        EXPECT_EQ(profile, Profile64(*cache)) << "the current profile is stored afterwards";
        const uint64_t spirv = store.CountBlobs(Storage::BlobType::ShaderBinary);
        if (!row.fits) {
            EXPECT_TRUE(cache->OnDiskPermutations().empty());
            EXPECT_EQ(spirv, row.profile ? 0u : 5u) << "a profile of other facts clears the store";
            EXPECT_EQ(store.CountBlobs(Storage::BlobType::PipelineKey), 0u);
            continue;
        }
        EXPECT_NE(out.find("Pipeline cache: 3 programs on disk"), std::string::npos) << out;
        const auto& table = cache->OnDiskPermutations();
        EXPECT_EQ(table.size(), 3u);
        EXPECT_EQ(table.at(0xab), 5u);
        EXPECT_EQ(table.at(0xcd), 2u);
        Vulkan::Program program;
        program.modules.resize(2);
        EXPECT_EQ(cache->NewPermutationIndex(program, 0xab), 5u) << "never a name a stored blob has";
        EXPECT_EQ(cache->NewPermutationIndex(program, 0x11), 2u);
        EXPECT_EQ(cache->NewPermutationIndex(program, 0x99), 2u);
    }
    store.Close();
}

// Damaged records are skipped, named (the first 8), counted and removed; unusable ones are removed too; a record
// whose vertex stage lost its SPIR-V goes while its pixel program, restored first, stays.
TEST_F(PipelinePersistenceTest, DamagedAndUnusableRecordsAreRemoved) {
    const std::filesystem::path dir = FreshStore();
    cache->CheckCacheProfile();
    const Vulkan::GraphicsPipeline* live = Graphics();
    ASSERT_NE(live, nullptr);
    const Vulkan::GraphicsPipelineKey key = live->GetKey();
    SetDispatchRegisters(cs);
    ASSERT_NE(cache->GetComputePipeline(), nullptr);
    cache.reset();
    Storage::DataBase& store = Storage::DataBase::Instance();
    EXPECT_FALSE(store.IsOpen()) << "the cache that opened the store closes it, its writes performed";
    store.Open();
    std::vector<uint8_t> good;
    store.Load(Storage::BlobType::PipelineKey, Vulkan::GraphicsRecordName(key.Hash()), good);
    ASSERT_EQ(good.size(), Vulkan::kGraphicsRecordBaseSize);
    for (uint32_t i = 0; i < 10; ++i) {
        std::vector<uint8_t> bad(good.begin(), good.begin() + 8 + 100 * i);  // whole version and kind, cut body
        store.Save(Storage::BlobType::PipelineKey, fmt::format("g_damaged{}", i), std::move(bad));
    }
    std::vector<uint8_t> other_version = good;
    other_version[0] = 6;
    store.Save(Storage::BlobType::PipelineKey, "g_version6", std::move(other_version));
    // The vertex stage's SPIR-V goes: the graphics record cannot be restored.
    store.Remove(Storage::BlobType::ShaderBinary, Vulkan::SpirvBlobName(0x1111'0000'0000'0001ull, 0));
    store.Close();

    SetUp();
    ::testing::internal::CaptureStdout();
    cache->WarmUp({});
    const std::string out = ::testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("damaged record g_damaged"); at != std::string::npos;
         at = out.find("damaged record g_damaged", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u) << out;
    EXPECT_NE(out.find("Pipeline warm-up: 1 of 13 pipelines in "), std::string::npos) << out;
    EXPECT_NE(out.find("Pipeline warm-up: removed 12 records that cannot be preloaded (10 damaged)"),
              std::string::npos)
        << out;
    EXPECT_EQ(store.CountBlobs(Storage::BlobType::PipelineKey), 1u) << "only the compute record stays";
    EXPECT_EQ(cache->FindGraphicsPipeline(key), nullptr);
    EXPECT_NE(cache->FindProgram(0x2222'0000'0000'0002ull), nullptr) << "the pixel stage came before the failure";
    EXPECT_EQ(cache->ComputeKeys().size(), 1u);
    // The game builds the lost pipeline again and stores it.
    const uint32_t translated = Vulkan::g_zeltor_shaders_translated.load();
    ASSERT_NE(Graphics(), nullptr);
    EXPECT_EQ(Vulkan::g_zeltor_shaders_translated.load(), translated + 1) << "only the vertex shader";
    cache.reset();
    store.Close();
    EXPECT_EQ(store.CountBlobs(Storage::BlobType::PipelineKey), 2u);
}

// The background warm-up with a fake clock: at most 64 installations per lookup, batches of at most 32 entries
// at least 4 ms apart, a key the game already built skipped, and the summary once all is done.
TEST_F(PipelinePersistenceTest, BackgroundPumpBounds) {
    FreshStore();
    cache->CheckCacheProfile();
    size_t built = 0;
    for (const auto& [vertex, pixel] : std::array<std::pair<uint64_t, uint64_t>, 2>{{{vs, ps}, {vs_fullscreen, ps_colour}}})
        for (uint32_t mask = 1; mask <= 0xF; ++mask)
            for (const uint32_t blend : {0u, 1u << 30 | 4 | 5 << 8}) {
                Sh(0x2C08, Program(pixel));
                Sh(0x2C48, Program(vertex));
                Context(0xA08E, {mask});
                Context(0xA1E0, {blend});
                ASSERT_NE(Graphics(), nullptr);
                ++built;
            }
    cache.reset();
    Storage::DataBase::Instance().Close();

    SetUp();
    ASSERT_NE(Graphics(), nullptr) << "the game's first draw, before the warm-up";
    uint64_t now = 1'000'000'000;
    ::testing::internal::CaptureStdout();
    const auto* state = StartBackground(now);
    ASSERT_NE(state, nullptr);
    uint32_t last_batch_at = 0, pumps = 0;
    while (!cache->BackgroundFinished() && pumps < 100000) {
        const uint32_t installed = state->installed, submitted = state->submitted, batches = state->batches;
        now += 1'000'000;
        cache->PumpWarmUp();
        ++pumps;
        EXPECT_LE(state->installed - installed, 64u);
        EXPECT_LE(state->submitted - submitted, 32u);
        if (state->batches != batches) {
            EXPECT_TRUE(last_batch_at == 0 || pumps - last_batch_at >= 4) << "batches 4 ms apart";
            last_batch_at = pumps;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cache->BackgroundFinished()) << out;
    EXPECT_EQ(state->submitted.load(), built - 1) << "the key already built gets no build job";
    EXPECT_EQ(state->installed, built - 1);
    EXPECT_EQ(state->done.load(), built);
    EXPECT_EQ(state->gap_max, 1'000'000u);
    EXPECT_NE(out.find(fmt::format("Pipeline warm-up: {} of {} pipelines in ", built - 1, built)), std::string::npos)
        << out;
    EXPECT_NE(out.find("Warm-up profile: reader wall "), std::string::npos);
    EXPECT_NE(out.find("Pipeline build time: "), std::string::npos);
    EXPECT_EQ(ZeltorOverlay::Loading().background_total.load(), 0u) << "the overlay line is gone";
    const uint32_t batches = state->batches;
    now += 10'000'000;
    cache->PumpWarmUp();
    EXPECT_EQ(state->batches, batches) << "finished: nothing more";
    cache.reset();
    Storage::DataBase::Instance().Close();
}

// Edge starts of the background warm-up: an empty store finishes at the first batch with 0 of 0; another
// device's profile leaves no state; stopping mid-way detaches it and later lookups do nothing.
TEST_F(PipelinePersistenceTest, BackgroundEdgeStarts) {
    FreshStore();
    EXPECT_FALSE(cache->CheckCacheProfile());
    Storage::DataBase::Instance().Flush();
    SetUp();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(cache->StartBackgroundWarmUp());
    ASSERT_NE(cache->BackgroundState(), nullptr);
    while (cache->BackgroundState()->reading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cache->PumpWarmUp();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cache->BackgroundFinished());
    EXPECT_NE(out.find("Pipeline warm-up: 0 of 0 pipelines in "), std::string::npos) << out;
    EXPECT_NE(out.find("Pipeline build time: "), std::string::npos) << out;
    cache.reset();

    Storage::DataBase& store = Storage::DataBase::Instance();
    store.Open();
    std::vector<uint8_t> other(64, 0xEE);
    store.Save(Storage::BlobType::ShaderProfile, "profile", std::move(other));
    store.Close();
    SetUp();
    EXPECT_TRUE(cache->StartBackgroundWarmUp());
    EXPECT_EQ(cache->BackgroundState(), nullptr) << "nothing to load";
    cache->PumpWarmUp();
    ASSERT_NE(Graphics(), nullptr);
    cache.reset();
    store.Close();

    SetUp();
    ASSERT_TRUE(cache->StartBackgroundWarmUp());
    ASSERT_NE(cache->BackgroundState(), nullptr);
    cache->StopWarmUp();
    EXPECT_EQ(cache->BackgroundState(), nullptr);
    EXPECT_EQ(ZeltorOverlay::Loading().background_total.load(), 0u);
    cache->PumpWarmUp();
    ASSERT_NE(Graphics(), nullptr) << "the game goes on without it";
    cache.reset();
    store.Close();
}

// The game's lookups pump the background warm-up: on an empty store, the first draw or dispatch once the reader is
// done finishes it.
TEST_F(PipelinePersistenceTest, LookupsPumpTheBackgroundWarmUp) {
    for (const bool draw : {true, false}) {
        SCOPED_TRACE(draw ? "a draw" : "a dispatch");
        FreshStore();
        SetUp();
        EXPECT_FALSE(cache->CheckCacheProfile());
        Storage::DataBase::Instance().Flush();
        SetUp();
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(cache->StartBackgroundWarmUp());
        ASSERT_NE(cache->BackgroundState(), nullptr);
        while (cache->BackgroundState()->reading)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (draw) {
            EXPECT_NE(Graphics(), nullptr);
        } else {
            SetDispatchRegisters(cs);
            EXPECT_NE(cache->GetComputePipeline(), nullptr);
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(cache->BackgroundFinished()) << out;
        cache.reset();
        Storage::DataBase::Instance().Close();
    }
}

// A shader's stored permutations come back at its first miss, whether or not a stored pipeline names them: with
// no warm-up and every pipeline record gone, the draws of the first run translate nothing and store nothing new.
TEST_F(PipelinePersistenceTest, StoredPermutationsComeBackAtTheFirstMiss) {
    const auto draws = [&] {
        for (const uint32_t flat : {0u, 1u << 5}) {  // SPI_PS_INPUT_CNTL_0: a flat input, a second pixel permutation
            Context(0xA191, {flat});
            ASSERT_NE(Graphics(), nullptr) << "refused with " << Vulkan::PipelineFailLine();
        }
    };
    const std::filesystem::path dir = FreshStore();
    cache->CheckCacheProfile();
    draws();
    cache.reset();
    Storage::DataBase& store = Storage::DataBase::Instance();
    store.Open();
    std::vector<std::string> records;
    store.ForEachBlobName(Storage::BlobType::PipelineKey, [&](std::string_view name) { records.emplace_back(name); });
    EXPECT_EQ(records.size(), 2u);
    for (const std::string& name : records)
        store.Remove(Storage::BlobType::PipelineKey, name);
    const uint64_t modules = store.CountBlobs(Storage::BlobType::ShaderBinary);
    EXPECT_EQ(modules, 3u);
    store.Close();

    SetUp();
    ::testing::internal::CaptureStdout();
    cache->StartOnDemand();
    ::testing::internal::GetCapturedStdout();
    const uint32_t translated = Vulkan::g_zeltor_shaders_translated.load();
    draws();
    EXPECT_EQ(Vulkan::g_zeltor_shaders_translated.load(), translated);
    const Vulkan::Program* pixel = cache->FindProgram(0x2222'0000'0000'0002ull);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->modules.size(), 2u);
    cache.reset();
    store.Flush();
    EXPECT_EQ(store.CountBlobs(Storage::BlobType::ShaderBinary), modules) << "no new permutation is stored";
    store.Close();
}

// A lookup publishes finished compilations before it pumps the warm-up: a pipeline that a compile worker built
// enters the map first, and the warm-up then submits no second build of the same key.
TEST_F(PipelinePersistenceTest, LookupsPublishBeforeTheyPump) {
    for (const bool draw : {true, false}) {
        SCOPED_TRACE(draw ? "a draw" : "a dispatch");
        const Vulkan::GraphicsPipelineKey key = StoreOnePipeline();

        // The same pipeline compiled by a worker of the next run, before its warm-up starts: finished, unpublished.
        SetUp();
        async = true;
        for (int lookups = 0; cache->PendingGraphicsCount() == 0 && lookups < 16; ++lookups)
            if (Graphics() == nullptr && cache->PendingGraphicsCount() == 0)
                cache->WaitForPending();
        ASSERT_EQ(cache->PendingGraphicsCount(), 1u);
        cache->CompileCompiler().Stop();  // its queued work done
        uint64_t now = 1'000'000'000;
        ::testing::internal::CaptureStdout();
        const auto* state = StartBackground(now);
        ASSERT_NE(state, nullptr);
        if (draw) {
            EXPECT_NE(Graphics(), nullptr);
        } else {
            SetDispatchRegisters(cs);
            EXPECT_NE(cache->GetComputePipeline(), nullptr);
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(cache->PendingGraphicsCount(), 0u);
        EXPECT_NE(cache->FindGraphicsPipeline(key), nullptr);
        EXPECT_EQ(state->submitted.load(), 0u) << "the stored record of a key already published is not built";
        EXPECT_EQ(state->done.load(), 1u);
        cache.reset();
        Storage::DataBase::Instance().Close();
    }
}

// The threads of this process whose name begins with `name` (a thread's name is kept to 15 characters).
std::vector<std::string> ThreadsNamed(std::string_view name) {
    std::vector<std::string> found;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string line;
        if (std::getline(comm, line) && line.starts_with(name.substr(0, 15)))
            found.push_back(task.path().filename().string());
    }
    return found;
}

// Teardown stops the warm-up while the driver-cache saver still runs, and the saver only after it. The warm-up's
// reader is held in the opening of a stored meta record that is a named pipe while the cache goes.
TEST_F(PipelinePersistenceTest, TeardownStopsTheWarmUpBeforeTheDriverCacheSaver) {
    const Vulkan::GraphicsPipelineKey key = StoreOnePipeline();
    const std::filesystem::path dir = StoreDirectory();
    // The pixel stage is read first, then the vertex stage, with no look at the stop flag between them.
    std::array<std::filesystem::path, 2> pipes;
    for (size_t n = 0; n < 2; ++n) {
        pipes[n] = dir / (Vulkan::MetaBlobName(key.stage_hash[n == 0 ? 0 : 3]) + ".meta");
        std::filesystem::remove(pipes[n]);
        ASSERT_EQ(mkfifo(pipes[n].c_str(), 0600), 0);
    }

    const std::vector<std::string> before = ThreadsNamed("zeltor:DriverCacheSave");
    SetUp();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The saver's thread names itself once it runs.
    std::vector<std::string> savers;
    do {
        savers = ThreadsNamed("zeltor:DriverCacheSave");
        std::erase_if(savers, [&](const std::string& id) { return std::find(before.begin(), before.end(), id) != before.end(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (savers.empty() && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(savers.size(), 1u) << "the cache's saver thread";
    const auto alive = [&] { return std::filesystem::exists("/proc/self/task/" + savers[0]); };
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(cache->StartBackgroundWarmUp());
    const auto* state = cache->BackgroundState();
    ASSERT_NE(state, nullptr);
    int writer = -1;
    // A writer's open without waiting succeeds once the reader is in the pixel stage's open, which it ends.
    while ((writer = open(pipes[0].c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(writer, 0) << "the reader never opened the pixel stage";
    close(writer);

    std::thread teardown{[&] { cache.reset(); }};
    while (!state->stop && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool stopping = state->stop;
    const bool saver_running = alive();
    // The vertex stage's open ends too, and the reader with it.
    writer = open(pipes[1].c_str(), O_WRONLY);
    if (writer >= 0)
        close(writer);
    teardown.join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stopping);
    EXPECT_TRUE(saver_running) << "the saver was stopped before the warm-up";
    EXPECT_FALSE(alive()) << "the saver is stopped at teardown";
    Storage::DataBase::Instance().Close();
}

}  // namespace

namespace {

// The start modes on a store with one pipeline: background by default, blocking (with the loading screen shown
// first) when ZELTOR_BACKGROUND_WARMUP starts with 0, on demand when the device has pipeline binaries.
TEST_F(PipelinePersistenceTest, StartModes) {
    FreshStore();
    cache->CheckCacheProfile();
    const Vulkan::GraphicsPipeline* live = Graphics();
    ASSERT_NE(live, nullptr);
    const Vulkan::GraphicsPipelineKey key = live->GetKey();
    struct Row {
        const char* background;
        bool binaries;
        Vulkan::WarmupStart want;
        bool restored_at_once;
        int loading_frames;
    };
    const Row rows[] = {
        {nullptr, false, Vulkan::WarmupStart::Background, false, 0},
        {"0", false, Vulkan::WarmupStart::Blocking, true, 1},
        {"0", true, Vulkan::WarmupStart::OnDemand, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.background ? row.background : "unset");
        SetUp();
        if (row.background)
            setenv("ZELTOR_BACKGROUND_WARMUP", row.background, 1);
        else
            unsetenv("ZELTOR_BACKGROUND_WARMUP");
        Common::RereadSwitches();
        int frames = 0;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Vulkan::StartPipelineWarmUp(*cache, row.binaries, [&] { ++frames; }), row.want);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(frames, row.loading_frames);
        EXPECT_EQ(cache->FindGraphicsPipeline(key) != nullptr, row.restored_at_once) << out;
        EXPECT_EQ(cache->BackgroundState() != nullptr, row.want == Vulkan::WarmupStart::Background);
        if (row.want == Vulkan::WarmupStart::OnDemand) {
            EXPECT_NE(out.find("Pipeline startup: on demand, no bulk warm-up"), std::string::npos) << out;
        }
        EXPECT_FALSE(ZeltorOverlay::Loading().shown.load()) << "the loading screen is gone";
    }
    unsetenv("ZELTOR_BACKGROUND_WARMUP");
    Common::RereadSwitches();
}

}  // namespace

namespace {

// With ZELTOR_PIPELINE_CACHE=0 (read once per process, so run by its own ctest entry) nothing is stored or
// restored: the warm-up reports its first phase once and returns, and the store stays closed.
TEST_F(PipelinePersistenceTest, CacheSwitchedOffStoresNothing) {
    if (Vulkan::PipelineCacheEnabled())
        GTEST_SKIP() << "needs ZELTOR_PIPELINE_CACHE=0";
    const std::filesystem::path dir = FreshStore();
    std::vector<std::string> calls;
    cache->WarmUp([&](uint32_t done, uint32_t total, const char* phase) {
        calls.push_back(fmt::format("{} {} {}", done, total, phase));
    });
    EXPECT_EQ(calls, std::vector<std::string>{"0 0 Reading the shader cache"});
    EXPECT_FALSE(Storage::DataBase::Instance().IsOpen());
    ASSERT_NE(Graphics(), nullptr);
    EXPECT_FALSE(cache->StartBackgroundWarmUp() && cache->BackgroundState() != nullptr);
    cache.reset();
    EXPECT_FALSE(std::filesystem::exists(dir)) << "no file is created";
}

}  // namespace
