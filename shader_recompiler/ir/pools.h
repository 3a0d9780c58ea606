// The arenas from which one compilation allocates its IR; reused from compilation to compilation.
#pragma once

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/object_pool.h"

namespace Shader {

struct Pools {
    static constexpr size_t kInstPoolChunk = 8192;
    static constexpr size_t kBlockPoolChunk = 32;

    Common::ObjectPool<IR::Inst> inst_pool{kInstPoolChunk};
    Common::ObjectPool<IR::Block> block_pool{kBlockPoolChunk};

    // Blocks first: destroying a block unlinks instructions that the instruction pool still holds.
    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
    }
};

}  // namespace Shader
