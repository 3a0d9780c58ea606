// Compute modules built with the builder run on lavapipe under the validation layer: each kernel rewrites every
// word x of a buffer (one invocation per word) and the result is compared with the same computation in C++.
#include <functional>

#include <gtest/gtest.h>

#include "compute_runner.h"
#include "shader_fixture.h"
#include "spirv_check.h"

namespace {

using Sirit::Id;

// Sets both the local size of the workgroup and the number of input words. A kernel addresses its
// word by the local invocation index, so the two have to stay equal: index 63 is the last
// invocation and the last word.
constexpr std::uint32_t kInvocations = 64;

struct Kernel;

// What a kernel body works with: the shader, its constants and the label of the block being written.
struct KernelContext {
    ShaderFixture& shader;
    Sirit::Module& m;
    Id u32;
    // Phis name their parents by block label, so a body that opens new blocks stores the label of
    // the last one here.
    Id current_label;
    Id helper; // set by a kernel's prelude

    // The module deduplicates constants, so asking for the same value again yields the same id,
    // and a body can call this wherever it needs a number.
    Id U32(std::uint32_t value) {
        return m.Constant(u32, value);
    }
};

struct Kernel {
    const char* what;
    // Declarations written before the entry function (helper functions).
    std::function<void(KernelContext&)> prelude;
    // Emits the new value of the word `x` at `index`.
    std::function<Id(KernelContext&, Id x, Id index)> body;
    // Runs on the CPU with the same x and index. Unsigned arithmetic wraps modulo 2^32 here just
    // as OpIAdd and OpIMul do, so large products still compare equal.
    std::function<std::uint32_t(std::uint32_t x, std::uint32_t index)> reference;
};

std::vector<std::uint32_t> BuildKernel(const Kernel& kernel) {
    ShaderFixture shader;
    shader.local_size = {kInvocations, 1, 1};
    Sirit::Module& m = shader.module;
    KernelContext ctx{shader, m, shader.u32, {}, {}};

    // Words are packed with a stride of 4 bytes, matching the std::uint32_t vector they come from.
    // Decorate hands back the id it was given, which is why it can wrap the type call.
    const Id words = m.Decorate(m.TypeRuntimeArray(shader.u32), spv::Decoration::ArrayStride, 4u);
    const Id block = m.Decorate(m.TypeStruct(words), spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
    const Id buffer =
        shader.Global(m.TypePointer(spv::StorageClass::StorageBuffer, block), spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0u);
    m.Decorate(buffer, spv::Decoration::Binding, 0u);
    const Id local_index = shader.Global(m.TypePointer(spv::StorageClass::Input, shader.u32), spv::StorageClass::Input);
    m.Decorate(local_index, spv::Decoration::BuiltIn, spv::BuiltIn::LocalInvocationIndex);

    // SPIR-V functions cannot nest, so a helper has to be finished before Begin opens the entry
    // function.
    if (kernel.prelude) {
        kernel.prelude(ctx);
    }
    ctx.current_label = shader.Begin();
    const Id index = m.OpLoad(shader.u32, local_index);
    // The first index, 0, picks the only member of the block, the runtime array; the second picks
    // the word of this invocation.
    const Id element =
        m.OpAccessChain(m.TypePointer(spv::StorageClass::StorageBuffer, shader.u32), buffer, ctx.U32(0), index);
    const Id x = m.OpLoad(shader.u32, element);
    // The body is emitted before the store, so the store lands in whatever block the body left
    // open, such as the merge block of a loop.
    m.OpStore(element, kernel.body(ctx, x, index));
    return shader.End();
}

// sum = 0; for (k = 0; k < x % 17; ++k) sum += k * x;  the loop header's phis are created before their values.
Id LoopSum(KernelContext& ctx, Id x, Id) {
    Sirit::Module& m = ctx.m;
    // The remainder bounds the loop to 16 rounds. For x = 5 the count is 5 and the sum is 5 * (0 +
    // 1 + 2 + 3 + 4) = 50.
    const Id count = m.OpUMod(ctx.u32, x, ctx.U32(17));
    const Id entry = ctx.current_label;
    const Id header = m.OpLabel();
    const Id body = m.OpLabel();
    const Id continue_block = m.OpLabel();
    const Id merge = m.OpLabel();
    m.OpBranch(header);
    m.AddLabel(header);
    // The order matters to the patch callback below: operand 0 is the value on entry, operand 1
    // the value from the back edge.
    const Id parents[] = {entry, continue_block};
    const Id k = m.DeferredOpPhi(ctx.u32, parents);
    const Id sum = m.DeferredOpPhi(ctx.u32, parents);
    m.OpLoopMerge(merge, continue_block, spv::LoopControlMask::MaskNone);
    m.OpBranch(body);
    m.AddLabel(body);
    m.OpBranchConditional(m.OpULessThan(ctx.shader.bool_type, k, count), continue_block, merge);
    m.AddLabel(continue_block);
    const Id next_k = m.OpIAdd(ctx.u32, k, ctx.U32(1));
    const Id next_sum = m.OpIAdd(ctx.u32, sum, m.OpIMul(ctx.u32, k, x));
    m.OpBranch(header);
    ctx.current_label = m.AddLabel(merge);
    // Counts the phis as they are patched, going up at operand 0 of each. With the phis visited in
    // creation order, the calls yield 0, next_k, 0, next_sum, so creating sum before k would swap
    // the two.
    int phi = -1;
    m.PatchDeferredPhi([&](std::size_t operand, Id parent) {
        phi += operand == 0 ? 1 : 0;
        if (operand == 0) {
            return std::pair{ctx.U32(0), parent};
        }
        return std::pair{phi == 0 ? next_k : next_sum, parent};
    });
    return sum;
}

// odd ? min(x, 1000) + 7 : x * 3, joined by a phi written with its operands.
Id SelectMin(KernelContext& ctx, Id x, Id) {
    Sirit::Module& m = ctx.m;
    const Id odd = m.OpINotEqual(ctx.shader.bool_type, m.OpBitwiseAnd(ctx.u32, x, ctx.U32(1)), ctx.U32(0));
    const Id then_label = m.OpLabel();
    const Id else_label = m.OpLabel();
    const Id merge = m.OpLabel();
    m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    m.OpBranchConditional(odd, then_label, else_label);
    m.AddLabel(then_label);
    const Id then_value = m.OpIAdd(ctx.u32, m.OpUMin(ctx.u32, x, ctx.U32(1000)), ctx.U32(7));
    m.OpBranch(merge);
    m.AddLabel(else_label);
    const Id else_value = m.OpIMul(ctx.u32, x, ctx.U32(3));
    m.OpBranch(merge);
    ctx.current_label = m.AddLabel(merge);
    // A phi has to come first in its block. Neither branch opened further blocks, so their own
    // labels are the parents. For x = 1115 the result is 1000 + 7 = 1007, for x = 42 it is 126.
    return m.OpPhi(ctx.u32, then_value, then_label, else_value, else_label);
}

// helper(a, b) = a * b + 1
void DefineHelper(KernelContext& ctx) {
    Sirit::Module& m = ctx.m;
    ctx.helper = m.OpFunction(ctx.u32, spv::FunctionControlMask::MaskNone, m.TypeFunction(ctx.u32, ctx.u32, ctx.u32));
    // Parameters follow OpFunction directly, before the first label, and match the function type
    // in number and order.
    const Id a = m.OpFunctionParameter(ctx.u32);
    const Id b = m.OpFunctionParameter(ctx.u32);
    m.AddLabel();
    m.OpReturnValue(m.OpIAdd(ctx.u32, m.OpIMul(ctx.u32, a, b), ctx.U32(1)));
    m.OpFunctionEnd();
}

// helper(table[x & 3], x) with a function-local table initialised to {1, 2, 0, 3}.
Id TableCall(KernelContext& ctx, Id x, Id) {
    Sirit::Module& m = ctx.m;
    const Id table_type = m.TypeArray(ctx.u32, ctx.U32(4));
    // SPIR-V wants function variables at the start of the first block; the initialiser fills the
    // table anew for each invocation.
    const Id table =
        m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, table_type),
                           m.ConstantComposite(table_type, ctx.U32(1), ctx.U32(2), ctx.U32(0), ctx.U32(3)));
    // The mask keeps the index within the four entries. For x = 42 it is 2, the entry is 0 and the
    // call returns 0 * 42 + 1 = 1.
    const Id entry = m.OpAccessChain(m.TypePointer(spv::StorageClass::Function, ctx.u32), table,
                                     m.OpBitwiseAnd(ctx.u32, x, ctx.U32(3)));
    return m.OpFunctionCall(ctx.u32, ctx.helper, m.OpLoad(ctx.u32, entry), x);
}

// u32(fma(f32(x), 0.5, 0.25)) + (x << 3 ^ x >> 1 | bits 4..11 of x) + index
Id FloatAndBits(KernelContext& ctx, Id x, Id index) {
    Sirit::Module& m = ctx.m;
    const Id f32 = ctx.shader.f32;
    // Inputs stay below 2^24, so they convert exactly and the product and sum are exact too; a
    // fused and a separate rounding therefore agree. For x = 5 the value is 2.75, which truncates
    // to 2.
    const Id scaled = m.OpFma(f32, m.OpConvertUToF(f32, x), m.Constant(f32, 0.5f), m.Constant(f32, 0.25f));
    const Id mixed = m.OpBitwiseOr(ctx.u32,
                                   m.OpBitwiseXor(ctx.u32, m.OpShiftLeftLogical(ctx.u32, x, ctx.U32(3)),
                                                  m.OpShiftRightLogical(ctx.u32, x, ctx.U32(1))),
                                   m.OpBitFieldUExtract(ctx.u32, x, ctx.U32(4), ctx.U32(8)));
    return m.OpIAdd(ctx.u32, m.OpIAdd(ctx.u32, m.OpConvertFToU(ctx.u32, scaled), mixed), index);
}

TEST(SpirvExecution, BuiltModulesComputeTheReference) {
    const Kernel kernels[] = {
        {"loop with deferred phis", nullptr, LoopSum,
         [](std::uint32_t x, std::uint32_t) {
             std::uint32_t sum = 0;
             for (std::uint32_t k = 0; k < x % 17; ++k) {
                 sum += k * x;
             }
             return sum;
         }},
        {"selection with a phi and an extended instruction", nullptr, SelectMin,
         [](std::uint32_t x, std::uint32_t) { return (x & 1) != 0 ? std::min(x, 1000u) + 7 : x * 3; }},
        {"function call and a function-local table", DefineHelper, TableCall,
         [](std::uint32_t x, std::uint32_t) {
             constexpr std::uint32_t table[] = {1, 2, 0, 3};
             return table[x & 3] * x + 1;
         }},
        {"float conversion and bit operations", nullptr, FloatAndBits,
         [](std::uint32_t x, std::uint32_t index) {
             const auto scaled = static_cast<std::uint32_t>(static_cast<float>(x) * 0.5f + 0.25f);
             return scaled + (((x << 3) ^ (x >> 1)) | ((x >> 4) & 0xFF)) + index;
         }},
    };
    std::vector<std::uint32_t> input(kInvocations);
    for (std::uint32_t i = 0; i < kInvocations; ++i) {
        // Gives 5, 42, 79 and so on up to 2336. The step is odd and no multiple of 17, so the
        // inputs reach both branches of the selection, all four table entries and every loop count
        // from 0 to 16.
        input[i] = i * 37 + 5;
    }
    for (const Kernel& kernel : kernels) {
        SCOPED_TRACE(kernel.what);
        const auto spirv = BuildKernel(kernel);
        EXPECT_VALID_SPIRV(spirv, SPV_ENV_VULKAN_1_3);
        std::string error;
        const auto output = SpirvRun::RunCompute(spirv, input, error);
        // A failed run leaves nothing to compare, so the test ends here; the size check after it
        // keeps output[i] in range.
        ASSERT_EQ(error, "");
        ASSERT_EQ(output.size(), input.size());
        for (std::uint32_t i = 0; i < kInvocations; ++i) {
            EXPECT_EQ(output[i], kernel.reference(input[i], i)) << "invocation " << i << " of x = " << input[i];
        }
    }
}

} // namespace
