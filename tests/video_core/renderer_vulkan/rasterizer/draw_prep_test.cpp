// Draw preparation's walk, deltas, arena and threads, with a preparer that keys a draw by one register of the
// worker's copy: a prepared draw then shows which register state the worker had reached at that draw.
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/pipelines/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace Vulkan {
namespace {

constexpr uint32_t kWatched = 0xA100;  // the register the fake preparer keys by
constexpr uint32_t kRefuse = 0xDEAD;   // a value it refuses to key

uint32_t Type3(uint32_t opcode, uint32_t body_dwords) {
    return (3u << 30) | ((body_dwords - 1) << 16) | (opcode << 8);
}

struct Stream {
    std::vector<uint32_t> dwords;
    Stream& SetContext(uint32_t reg, uint32_t value) {
        dwords.insert(dwords.end(), {Type3(0x69, 2), reg - AmdGpu::ContextRegBase, value});
        return *this;
    }
    Stream& Draw() {
        dwords.insert(dwords.end(), {Type3(0x2D, 2), 3, 2});
        return *this;
    }
    Stream& Clear() {
        dwords.insert(dwords.end(), {Type3(0x12, 1), 0});
        return *this;
    }
    Stream& Filler() {
        dwords.push_back(2u << 30);
        return *this;
    }
};

bool FakePrepare(PipelineSelection& selection) {
    const uint32_t value = (*selection.regs)[kWatched];
    if (value == kRefuse)
        return false;
    selection.key = {};
    selection.key.stage_hash[0] = value;
    return true;
}

TEST(DrawPreparation, WorkerCount) {
    const struct {
        const char* env;
        uint32_t threads;
        uint32_t workers;
    } cases[] = {{"0", 8, 0},      {"-3", 8, 0},      {"text", 8, 0},   {"40", 8, 16},  {"5", 1, 5},
                 {nullptr, 1, 1},  {nullptr, 2, 1},   {nullptr, 3, 1},  {nullptr, 9, 4}, {nullptr, 16, 8},
                 {nullptr, 64, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(DrawPreparation::WorkerCount(c.env, c.threads), c.workers) << (c.env ? c.env : "unset") << " "
                                                                            << c.threads;
}

// Build, the scanner and the workers walk alike: a packet running past the end, or a type-0 header, ends the walk.
TEST(DrawPreparation, BuildCountsTheDrawsTheWalkReaches) {
    DrawPreparation preparation{&FakePrepare, 1, 1};
    const struct {
        const char* name;
        std::vector<uint32_t> dwords;
        uint32_t draws;
    } cases[] = {
        {"draws and fillers", Stream{}.Draw().Filler().SetContext(kWatched, 1).Draw().dwords, 2},
        {"truncated last packet", [] { auto s = Stream{}.Draw().Draw().dwords; s.pop_back(); return s; }(), 1},
        {"type 0 ends it", [] { auto s = Stream{}.Draw().dwords; s.push_back(0); auto t = Stream{}.Draw().dwords;
                                s.insert(s.end(), t.begin(), t.end()); return s; }(), 1},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        const auto submission = preparation.Build(c.dwords);
        ASSERT_NE(submission, nullptr);
        EXPECT_EQ(submission->draw_count, c.draws) << c.name;
    }
    DrawPreparation off{&FakePrepare, 0, 1};
    EXPECT_EQ(off.Build(Stream{}.Draw().dwords), nullptr);
    EXPECT_EQ(off.NextDraw(), nullptr);
}

TEST(DrawPreparation, DeltaCarriesChangedBlocksAndTheReset) {
    AmdGpu::Regs regs{};
    regs.SetDefaults();
    AmdGpu::RegDirty dirty;
    uint64_t hash = 0;
    const auto apply = [&](const Stream& stream) {
        WalkCommandBuffer(stream.dwords, [&](const AmdGpu::PM4Header* header, uint32_t) {
            AmdGpu::ApplyGraphicsRegisterPacket(regs, header, hash, &dirty);
        });
    };
    apply(Stream{}.SetContext(0xA300, 5).Clear().SetContext(kWatched, 9));
    AmdGpu::RegDelta delta;
    delta.Capture(regs, dirty);
    EXPECT_TRUE(delta.reset);
    ASSERT_EQ(delta.blocks.size(), 1u);
    EXPECT_EQ(delta.blocks[0], kWatched / 32);

    AmdGpu::Regs other{};
    other[0xA300] = 5;
    delta.Apply(other);
    EXPECT_EQ(other.reg_array, regs.reg_array);
}

TEST(FlatArena, StableEightByteAlignedCopies) {
    FlatArena arena;
    const uint32_t three[3] = {1, 2, 3};
    const uint32_t* a = arena.Append(three, 3);
    const uint8_t byte = 7;
    const uint8_t* b = arena.Append(&byte, 1);
    const uint32_t* empty = arena.Append(three, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(empty) % 8, 0u);
    std::vector<uint32_t> big(FlatArena::kChunkDwords + 5, 9);
    const uint32_t* c = arena.Append(big.data(), big.size());  // a chunk of its own
    std::vector<uint32_t> fill(FlatArena::kChunkDwords / 2, 4);
    arena.Append(fill.data(), fill.size());  // the large chunk is full: a new one
    arena.Append(fill.data(), fill.size());  // fills it exactly
    EXPECT_EQ(arena.Chunks(), 3u);
    arena.Append(three, 1);
    EXPECT_EQ(arena.Chunks(), 4u);
    EXPECT_EQ(a[2], 3u);
    EXPECT_EQ(*b, 7u);
    EXPECT_EQ(c[FlatArena::kChunkDwords + 4], 9u);
    const auto chunks = arena.TakeChunks();
    EXPECT_EQ(chunks.size(), 4u);
    EXPECT_EQ(arena.Chunks(), 0u);
}

TEST(DrawPreparation, VertexFormats) {
    using D = AmdGpu::DataFormat;
    using N = AmdGpu::NumberFormat;
    const struct {
        D data;
        N number;
        D want_data;
        N want_number;
    } cases[] = {{D::Format11_11_10, N::Float, D::Format10_11_11, N::Float},
                 {D::Format10_10_10_2, N::Unorm, D::Format2_10_10_10, N::Unorm},
                 {D::Format32_32, N::Unorm, D::Format32_32, N::Uint},
                 {D::Format8_8, N::Unorm, D::Format8_8, N::Unorm},
                 {D::Format16, N::Uscaled, D::Format16, N::Uint},
                 {D::Format16, N::SnormNz, D::Format16, N::Sint},
                 {D::Format8, N::Float, D::Format8, N::Uint},
                 {D::Format5_5_5_1, N::Srgb, D::Format5_5_5_1, N::Srgb}};
    for (const auto& c : cases) {
        const auto [data, number] = VertexFormat(c.data, c.number);
        EXPECT_EQ(data, c.want_data);
        EXPECT_EQ(number, c.want_number);
    }
}

// The command processor's side: live registers and hash advanced packet by packet, as it executes them.
struct CommandProcessor {
    AmdGpu::Regs regs{};
    uint64_t hash = 0x1234;
    CommandProcessor() { regs.SetDefaults(); }
    // Executes one submission, checking every prepared draw that is there against the live state.
    void Execute(DrawPreparation& preparation, uint64_t number, const Stream& stream, uint32_t& used) {
        preparation.BeginSubmission(number, regs, hash);
        WalkCommandBuffer(stream.dwords, [&](const AmdGpu::PM4Header* header, uint32_t opcode) {
            AmdGpu::ApplyGraphicsRegisterPacket(regs, header, hash, nullptr);
            if (!IsPreparedDrawOpcode(opcode))
                return;
            const PreparedDraw* draw = preparation.NextDraw();
            if (draw == nullptr || std::atomic_ref<const uint32_t>{draw->status}.load(std::memory_order_acquire) != 1)
                return;
            EXPECT_EQ(draw->state_hash, hash);
            EXPECT_EQ(draw->key.stage_hash[0], regs[kWatched]);
            ++used;
        });
        EXPECT_EQ(preparation.NextDraw(), nullptr);  // no more slots than counted draws
        preparation.EndSubmission();
    }
};

void WaitPrepared(const std::vector<std::shared_ptr<DrawPreparation::Submission>>& submissions) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const auto& s : submissions) {
        for (uint32_t d = 0; d < s->draw_count; ++d) {
            while (std::atomic_ref<uint32_t>{s->draws[d].status}.load(std::memory_order_acquire) == 0) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
}

// Two workers prepare a run of submissions (one of them resets the file in its middle, one has no draws) ahead of
// the command processor; each prepared draw carries the key and hash that the live state has at that draw.
TEST(DrawPreparation, PreparedDrawsMatchTheLiveStateAtEachDraw) {
    DrawPreparation preparation{&FakePrepare, 2, 2};
    std::vector<Stream> streams;
    for (uint32_t n = 0; n < 12; ++n) {
        Stream stream;
        if (n == 4)
            stream.SetContext(kWatched, 40).Draw().Clear().Draw().SetContext(kWatched, 41).Draw();
        else if (n == 7)
            stream.SetContext(0xA300, n);  // no draws: its delta still carries its write
        else
            stream.SetContext(kWatched, 10 * n).Draw().Filler().SetContext(kWatched, 10 * n + 1).Draw();
        if (n == 9)
            stream.SetContext(kWatched, kRefuse).Draw();
        streams.push_back(stream);
    }
    std::vector<std::shared_ptr<DrawPreparation::Submission>> submissions;
    for (uint32_t n = 0; n < streams.size(); ++n) {
        submissions.push_back(preparation.Build(streams[n].dwords));
        preparation.Enqueue(n, submissions.back());
    }
    CommandProcessor cp;
    uint32_t used = 0;
    // The first submission starts the facility; the others are prepared before the command processor gets there.
    cp.Execute(preparation, 0, streams[0], used);
    used = 0;
    WaitPrepared({submissions.begin() + 1, submissions.end()});
    for (uint32_t n = 1; n < streams.size(); ++n)
        cp.Execute(preparation, n, streams[n], used);
    EXPECT_EQ(submissions[9]->draws[2].status, 2u);  // refused
    EXPECT_EQ(used, 21u);  // every draw of submissions 1 to 11 but the refused one
    EXPECT_EQ(preparation.Queued(), 0u);  // all collected
}

// With bit 13 of the disabled-optimisation mask set every draw gets null, while the slots still advance.
TEST(DrawPreparation, DisabledPreparedDrawsGiveNull) {
    DrawPreparation preparation{&FakePrepare, 1, 1};
    const Stream stream = Stream{}.Draw().Draw();
    auto submission = preparation.Build(stream.dwords);
    preparation.Enqueue(0, submission);
    Common::GuestMemory::SetDisabledOptimizationsQuery([] { return uint64_t{1} << 13; });
    AmdGpu::Regs regs{};
    preparation.BeginSubmission(0, regs, 0);
    EXPECT_EQ(preparation.NextDraw(), nullptr);
    EXPECT_EQ(preparation.NextDraw(), nullptr);
    Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr);
    EXPECT_EQ(preparation.NextDraw(), nullptr);  // both slots were taken
    preparation.EndSubmission();
    // A submission that was never queued has no slots.
    preparation.BeginSubmission(5, regs, 0);
    EXPECT_EQ(preparation.NextDraw(), nullptr);
    preparation.EndSubmission();
}

// The vertex inputs read the attribute's V# through the vertex-buffer table in the vertex stage's user data: a table
// the worker cannot read (here a null one, which the command processor would stop on) leaves that draw to the
// command processor, and the worker goes on with the next.
TEST(DrawPreparation, AVertexBufferTableTheWorkerCannotReadLeavesTheDrawToTheCommandProcessor) {
    struct VertexStage {
        std::array<uint32_t, 16> user_data{};
        Shader::Info info{Shader::HwStage::Vertex, Shader::SwStage::Vertex, Shader::ShaderParams{user_data, {}, 1}};
    };
    // 32_32_32_32 float, 16 bytes apart, three records.
    const std::array<uint32_t, 4> table{0x1000, 16u << 16, 3, 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 | 14u << 15};
    VertexStage readable;
    readable.user_data[2] = static_cast<uint32_t>(reinterpret_cast<uint64_t>(table.data()));
    readable.user_data[3] = static_cast<uint32_t>(reinterpret_cast<uint64_t>(table.data()) >> 32);
    VertexStage null_table;
    Shader::Gcn::FetchShaderData fetch;
    fetch.attributes.emplace_back().table_sgpr = 2;
    // The watched register picks the stage: 1 the readable table, 0 the null one.
    DrawPreparation preparation{[&](PipelineSelection& selection) {
                                    selection.key = {};
                                    selection.infos.fill(nullptr);
                                    selection.infos[3] =
                                        (*selection.regs)[kWatched] == 1 ? &readable.info : &null_table.info;
                                    selection.fetch_shader = fetch;
                                    return true;
                                },
                                1, 1};
    const Stream stream = Stream{}.SetContext(kWatched, 0).Draw().SetContext(kWatched, 1).Draw();
    auto start = preparation.Build({});
    auto submission = preparation.Build(stream.dwords);
    preparation.Enqueue(0, start);
    preparation.Enqueue(1, submission);
    CommandProcessor cp;
    preparation.BeginSubmission(0, cp.regs, cp.hash);
    preparation.EndSubmission();
    WaitPrepared({submission});
    EXPECT_EQ(submission->draws[0].status, 2u);
    ASSERT_EQ(submission->draws[1].status, 1u);
    const PreparedVertexInputs& inputs = submission->draws[1].vertex_inputs;
    ASSERT_TRUE(inputs.valid);
    ASSERT_EQ(inputs.num_attributes, 1u);
    EXPECT_EQ(inputs.buffers[0].words, table);
}

}  // namespace
}  // namespace Vulkan
