// libFuzzer target: any dword string given to the GCN decoder and the control-flow graph builder ends in a decoded
// program with its graph or in the stop that refuses it (turned into an exception here), never in a crash or an
// out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"

namespace {
struct DecoderStop {};
}  // namespace

[[noreturn]] void assert_fail_impl() {
    throw DecoderStop{};
}
[[noreturn]] void unreachable_impl() {
    throw DecoderStop{};
}
[[noreturn]] void assert_fail_debug_msg(const char*) {
    throw DecoderStop{};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Whole dwords only, as the code of a shader is.
    std::vector<std::uint32_t> code(size / 4);
    if (!code.empty()) std::memcpy(code.data(), data, code.size() * 4);
    try {
        const std::vector<Shader::Gcn::GcnInst> insts = Shader::Gcn::DecodeProgram(code);
        Common::ObjectPool<Shader::Gcn::Block> pool;
        Shader::Gcn::CFG cfg(pool, insts);
    } catch (const DecoderStop&) {
    }
    return 0;
}
