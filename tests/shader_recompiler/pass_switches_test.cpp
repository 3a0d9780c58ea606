// The execution-table shaders recompiled with every optimisation on, then with each switched off alone and with
// all off together, and dispatched in this process on lavapipe under the validation layer: every run must leave
// the same bytes in the buffers the shader writes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/execution_inputs.h"
#include "tests/support/vulkan_test_env.h"
#include "tools/gcn_run/gcn_run_core.h"

namespace {

using namespace gcn_run_test;
using Shader::PassSwitches;

constexpr std::pair<const char*, bool PassSwitches::*> kSwitches[] = {
    {"constant_propagation", &PassSwitches::constant_propagation},
    {"read_lane_elimination", &PassSwitches::read_lane_elimination},
    {"shared_memory_simplify", &PassSwitches::shared_memory_simplify},
    {"phi_simplification", &PassSwitches::phi_simplification},
    {"inverse_ballot_elimination", &PassSwitches::inverse_ballot_elimination},
    {"dead_code_elimination", &PassSwitches::dead_code_elimination},
};

struct Setting {
    std::string name;
    PassSwitches switches;
};

std::vector<Setting> OffSettings() {
    std::vector<Setting> settings;
    PassSwitches all_off;
    for (const auto& [name, member] : kSwitches) {
        PassSwitches one_off;
        one_off.*member = false;
        all_off.*member = false;
        settings.push_back({std::string{name} + " off", one_off});
    }
    settings.push_back({"all off", all_off});
    return settings;
}

struct Case {
    const char* shader;
    uint32_t local;   // lanes per workgroup (x)
    uint32_t groups;  // workgroups (x)
    uint32_t (*input)(uint32_t id);
    uint32_t record;  // result words per lane in buffer 1
    // Buffers besides the input (0) and the records (1), and the user-data registers; V#s of buffer 0 in s[0:3]
    // and buffer 1 in s[4:7] unless set.
    std::function<void(GcnRun::Job&)> extra;
    // The results depend on the order the lanes ran in; they are checked for what every order shares.
    bool order_dependent = false;
};

std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::vector<uint32_t> Words(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

GcnRun::Job MakeJob(const Case& c) {
    const uint32_t lanes = c.local * c.groups;
    std::vector<uint32_t> input(lanes);
    for (uint32_t id = 0; id < lanes; ++id)
        input[id] = c.input(id);
    GcnRun::Job job;
    job.code = ReadWords(Fixture(c.shader));
    job.local = {c.local, 1, 1};
    job.groups = {c.groups, 1, 1};
    job.buffers[0] = Bytes(input);
    job.buffers[1] = std::vector<uint8_t>(lanes * c.record * 4);
    job.vsharps = {{0, 0}, {4, 1}};
    if (c.extra)
        c.extra(job);
    return job;
}

struct Outcome {
    std::vector<uint32_t> spirv;
    std::map<uint32_t, std::vector<uint8_t>> buffers;
};

Outcome Execute(const GcnRun::Job& job, const PassSwitches& switches) {
    GcnRun::Run run(vulkan_test::TestInstance(), job);
    Outcome outcome;
    outcome.spirv = run.Recompile(switches);
    run.Dispatch();
    for (const auto& [id, bytes] : job.buffers) {
        const std::span<const uint8_t> final_bytes = run.Buffer(id);
        outcome.buffers[id].assign(final_bytes.begin(), final_bytes.end());
    }
    return outcome;
}

const Case kCases[] = {
    {"vector_alu", 64, 2, VectorAluInput, 4, {}},
    {"scalar_alu", 64, 2, ScalarAluInput, 5, [](GcnRun::Job& job) { job.sgprs = {{8, kScalarAluS8}}; }},
    {"compare_branch", 64, 2, CompareBranchInput, 4, {}},
    {"conversions", static_cast<uint32_t>(kConversionInputs.size()), 1, ConversionInput, 5, {}},
    {"lds", 64, 2, LdsInput, 2, {}},
    {"lds_atomic", 64, 2, LdsAtomicInput, 1, {}},
    {"lds_halves", 64, 2, LdsHalvesInput, 1, {}},
    {"float_loop", 64, 2, VectorAluInput, 1, {}},
    // Read-lanes left in place become exchanges through shared memory behind the guest's own, which must fit.
    {"lane_select", 64, 2, ScalarAluInput, 2, [](GcnRun::Job& job) { job.shared_memory_size = 256; }},
    {"table_walk", 64, 2, TableWalkInput, 2,
     [](GcnRun::Job& job) {
         job.vsharps.clear();
         job.tables = {{0, {0, 1}}};
     }},
    {"buffer_atomic", 64, 2, atomics::Input, 3,
     [](GcnRun::Job& job) {
         job.buffers[2] = Bytes(atomics::kInitial);
         job.vsharps.push_back({8, 2});
     },
     true},
};

class PassSwitchesTest : public testing::TestWithParam<Case> {};

// Every buffer is compared byte for byte, except those of the buffer atomics, whose swap and compare-swap words and
// old values depend on the order the lanes ran in.
TEST_P(PassSwitchesTest, EveryOptimisationOffGivesTheSameBuffers) {
    const Case& c = GetParam();
    const GcnRun::Job job = MakeJob(c);
    const Outcome on = Execute(job, {});
    if (c.order_dependent)
        atomics::ExpectResults(Words(on.buffers.at(2)), Words(on.buffers.at(1)));
    for (const Setting& setting : OffSettings()) {
        SCOPED_TRACE(setting.name);
        const Outcome off = Execute(job, setting.switches);
        if (c.order_dependent) {
            atomics::ExpectResults(Words(off.buffers.at(2)), Words(off.buffers.at(1)));
            continue;
        }
        for (const auto& [id, bytes] : on.buffers) {
            const std::vector<uint8_t>& got = off.buffers.at(id);
            ASSERT_EQ(got.size(), bytes.size()) << "buffer " << id;
            const auto [at, want] = std::mismatch(got.begin(), got.end(), bytes.begin());
            const size_t word = static_cast<size_t>(at - got.begin()) / 4;
            EXPECT_TRUE(at == got.end()) << "buffer " << id << " differs from word " << word << " on (lane "
                                         << word / c.record << " word " << word % c.record << " of its record)";
        }
    }
}

// Each switch changes the module of at least one shader, so that the runs above do compare two programs.
TEST(PassSwitches, EverySwitchChangesSomeShader) {
    for (const auto& [name, member] : kSwitches) {
        PassSwitches one_off;
        one_off.*member = false;
        bool changed = false;
        for (const Case& c : kCases) {
            const GcnRun::Job job = MakeJob(c);
            GcnRun::Run on(vulkan_test::TestInstance(), job);
            GcnRun::Run off(vulkan_test::TestInstance(), job);
            changed = changed || on.Recompile() != off.Recompile(one_off);
        }
        EXPECT_TRUE(changed) << name << " off leaves every module as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PassSwitchesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string{param.param.shader}; });

}  // namespace
