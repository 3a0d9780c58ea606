// libFuzzer target: any dword string given to the GCN decoder and the control-flow graph builder ends in a decoded
// program with its graph or in the stop that refuses it (turned into an exception here), never in a crash or an
// out-of-bounds read. The listing decoder over the same words moves on at every call, refuses exactly when the
// stopping one stops, and otherwise decodes the same instructions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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
    std::vector<Shader::Gcn::GcnInst> insts;
    bool stopped = false;
    try {
        insts = Shader::Gcn::DecodeProgram(code);
    } catch (const DecoderStop&) {
        stopped = true;
    }
    if (!stopped) {
        try {
            Common::ObjectPool<Shader::Gcn::Block> pool;
            Shader::Gcn::CFG cfg(pool, insts);
        } catch (const DecoderStop&) {
        }
    }

    Shader::Gcn::GcnCodeSlice slice(code);
    Shader::Gcn::GcnDecodeContext context;
    std::string refusal;
    bool refused = false;
    for (std::size_t n = 0; !slice.atEnd(); ++n) {
        const std::uint32_t before = slice.offset();
        const auto inst = context.tryDecodeInstruction(slice, refusal);
        if (slice.offset() == before)
            __builtin_trap();  // no progress: a listing would never end
        if (!inst) {
            refused = true;
            if (refusal.empty())
                __builtin_trap();
        } else if (!stopped && (n >= insts.size() || inst->opcode != insts[n].opcode ||
                                inst->length != insts[n].length || inst->length != slice.offset() - before)) {
            __builtin_trap();
        }
    }
    if (refused != stopped)
        __builtin_trap();
    return 0;
}
