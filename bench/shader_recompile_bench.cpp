// Recompile throughput: shaders per second from GCN code to a Vulkan shader module on lavapipe, for compute
// shaders of growing size, with the time split between translation (decoding, the control-flow graph and the IR of
// its blocks), the passes, SPIR-V emission and module creation. For reference the same run times the glslang
// library, in this process, compiling a GLSL compute shader of about as many statements to SPIR-V (as
// glslangValidator -V would: Vulkan 1.0, SPIR-V 1.0, no optimiser); `glslang_ratio` is its time over ours per shader.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace {

using Clock = std::chrono::steady_clock;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

std::vector<uint32_t> CorpusWords(int64_t instructions) {
    std::ifstream binary(std::string(RECOMPILE_CORPUS_DIR) + "/corpus_" + std::to_string(instructions) + ".bin",
                         std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(binary), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
        for (unsigned b = 0; b < 4; ++b)
            words[i] |= uint32_t{static_cast<unsigned char>(bytes[4 * i + b])} << (8 * b);
    return words;
}

// A GLSL compute shader of about `statements` statements, shaped like the corpus: float and integer arithmetic
// on a few locals in two uniform branches, one result stored.
std::string GlslSource(int64_t statements) {
    static constexpr const char* kBody[] = {
        "f1 = f0 + f1;", "f2 = f1 * f2;", "f3 = fma(f1, f2, f3);", "u4 = floatBitsToUint(f3) ^ u4;",
        "s8 = s8 + s9;", "s9 = s8 & s10;", "u5 = s8 + u5;", "u6 = u5 & u4;", "f7 = float(u6);",
        "s10 = s9 << 1;",
    };
    std::ostringstream out;
    out << "#version 450\nlayout(local_size_x = 64) in;\n"
        << "layout(std430, binding = 0) buffer Data { uint words[]; };\n"
        << "layout(push_constant) uniform Push { uint s4, s5, s6; };\n"
        << "void main() {\n  uint id = gl_GlobalInvocationID.x;\n"
        << "  float f0 = uintBitsToFloat(words[id]), f1 = 0.0, f2 = 0.0, f3 = 0.0, f7 = 0.0;\n"
        << "  uint u4 = 0u, u5 = 0u, u6 = 0u, s8 = s4, s9 = s5, s10 = s6;\n";
    for (int64_t i = 0; i < statements; ++i) {
        if (i == statements / 3 || i == 2 * statements / 3)
            out << "  if (s8 == s9) {\n";
        out << "  " << kBody[i % std::size(kBody)] << "\n";
        if (i == statements / 3 + statements / 6 || i == 2 * statements / 3 + statements / 6)
            out << "  }\n";
    }
    out << "  words[id] = floatBitsToUint(f7);\n}\n";
    return out.str();
}

// The GLSL shader compiled to SPIR-V by glslang; empty when it does not compile.
std::vector<uint32_t> GlslangCompile(const std::string& source) {
    static const bool initialised = glslang::InitializeProcess();
    if (!initialised)
        return {};
    const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    glslang::TShader shader(EShLangCompute);
    const char* text = source.c_str();
    shader.setStrings(&text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    if (!shader.parse(GetDefaultResources(), 100, false, messages))
        return {};
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages))
        return {};
    std::vector<uint32_t> spirv;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), spirv);
    return spirv;
}

// Seconds per glslang compile of the GLSL shader: at least three compiles and a quarter of a second in all, after
// one untimed compile (the first in a process builds glslang's tables of built-ins, which it keeps).
double GlslangSeconds(int64_t statements) {
    // The benchmark body runs once per trial; the reference depends only on the size, so it is measured once.
    static std::map<int64_t, double> measured;
    if (const auto found = measured.find(statements); found != measured.end())
        return found->second;
    const std::string source = GlslSource(statements);
    if (GlslangCompile(source).empty())
        return measured[statements] = 0.0;
    int runs = 0;
    const auto start = Clock::now();
    double elapsed = 0.0;
    while (runs < 3 || elapsed < 0.25) {
        const std::vector<uint32_t> spirv = GlslangCompile(source);
        benchmark::DoNotOptimize(spirv.data());
        if (spirv.empty())
            return measured[statements] = 0.0;
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return measured[statements] = elapsed / runs;
}

// Seconds for the front half of TranslateProgram alone: decoding, the control-flow graph and the translated blocks.
double TranslationSeconds(std::span<const uint32_t> code, Shader::Pools& pools, Shader::Info& info,
                          Shader::RuntimeInfo& runtime_info, const Shader::Profile& profile) {
    const auto start = Clock::now();
    Shader::IR::Program program{info};
    std::vector<Shader::Gcn::GcnInst> insts;
    insts.reserve(code.size());
    Shader::Gcn::GcnCodeSlice slice(code);
    Shader::Gcn::GcnDecodeContext decoder;
    while (!slice.atEnd())
        insts.push_back(decoder.decodeInstruction(slice));
    pools.ReleaseContents();
    Common::ObjectPool<Shader::Gcn::Block> block_pool{64};
    Shader::Gcn::CFG cfg(block_pool, insts);
    Shader::EmitControlFlowGraph(program, pools, cfg, runtime_info, profile);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RecompileToModule(benchmark::State& state) {
    const std::vector<uint32_t> code = CorpusWords(state.range(0));
    if (code.empty()) {
        state.SkipWithError("corpus shader missing");
        return;
    }
    const vk::Device device = BenchInstance().GetDevice();
    // A 64-byte buffer of 4-byte elements in s[0:3].
    std::vector<uint32_t> user_data(16);
    user_data[2] = 16;
    user_data[3] = 0x00027fac;
    Shader::Pools pools;
    Shader::Profile profile;
    Shader::RuntimeInfo runtime_info;
    runtime_info.hw_stage = Shader::HwStage::Compute;
    runtime_info.stage = Shader::SwStage::Compute;
    runtime_info.num_user_data = 16;  // s[0:3] holds the buffer's V#, s4-s6 the scalar inputs
    double translate = 0.0, front = 0.0, emit = 0.0, module = 0.0;
    size_t spirv_words = 0;
    for (auto _ : state) {
        // The front half once more on its own, outside the timed total, to split translation from the passes.
        state.PauseTiming();
        {
            Shader::Info front_info{Shader::HwStage::Compute, Shader::SwStage::Compute,
                                    Shader::ShaderParams{user_data, code, 0x1234}};
            front += TranslationSeconds(code, pools, front_info, runtime_info, profile);
        }
        state.ResumeTiming();
        const auto t0 = Clock::now();
        Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute,
                          Shader::ShaderParams{user_data, code, 0x1234}};
        Shader::IR::Program program = Shader::TranslateProgram(code, pools, info, runtime_info, profile);
        const auto t1 = Clock::now();
        Shader::Backend::Bindings bindings;
        const std::vector<uint32_t> spirv =
            Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
        const auto t2 = Clock::now();
        const vk::ShaderModule shader = Vulkan::CompileSPV(spirv, device);
        device.destroyShaderModule(shader);
        const auto t3 = Clock::now();
        translate += std::chrono::duration<double>(t1 - t0).count();
        emit += std::chrono::duration<double>(t2 - t1).count();
        module += std::chrono::duration<double>(t3 - t2).count();
        spirv_words = spirv.size();
    }
    const double total = translate + emit + module;
    const double per_shader = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["instructions"] = static_cast<double>(state.range(0));
    state.counters["spirv_words"] = static_cast<double>(spirv_words);
    // The passes' share is that of TranslateProgram less its front half.
    state.counters["translate_share"] = std::min(front, translate) / total;
    state.counters["passes_share"] = (translate - std::min(front, translate)) / total;
    state.counters["emit_share"] = emit / total;
    state.counters["module_share"] = module / total;
    state.counters["ns_per_instruction"] = per_shader * 1e9 / static_cast<double>(state.range(0));
    const double glslang = GlslangSeconds(state.range(0));
    if (glslang == 0.0)
        state.SkipWithError("glslang did not compile the reference shader");
    state.counters["glslang_ms"] = glslang * 1e3;
    state.counters["glslang_ratio"] = glslang / per_shader;
}
BENCHMARK(BM_RecompileToModule)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
