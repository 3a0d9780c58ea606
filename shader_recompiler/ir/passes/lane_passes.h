// The passes that collect what a finished shader uses and that lower shared memory, lane operations and float64
// arithmetic to what the host device offers. Each rewrites the program in place.
#pragma once

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

// Records in the program's Info every feature, attribute, patch and user-data register the shader uses.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
// The recorder of one instruction.
void Visit(Info& info, const IR::Inst& inst);

// Scales interpolated parameters by 1 + 2^-16 before they are truncated to integers.
void InterpolatedIntegerPass(IR::Program& program);

// Turns 16-bit (and, without 64-bit shared atomics, 64-bit) shared accesses into 32-bit ones.
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);
// Moves shared memory into a storage buffer when the device cannot provide it as the shader uses it.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info, const Profile& profile);
// Adds workgroup barriers around shared accesses of 64-invocation compute shaders on drivers that need them.
void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info, const Profile& profile);
// True when the condition depends on the local invocation id.
bool IsDivergent(const IR::U1& condition);

// Replaces reads of a constant lane by the value last written to that lane.
void ReadLaneEliminationPass(IR::Program& program);

// Rewrites 64-bit lane-mask arithmetic into per-lane boolean arithmetic.
void InverseBallotEliminationPass(IR::Program& program);
// Lowers masked bit counts, float class tests and packed ancillary field extracts to plain IR.
void LowerHardwareIntrinsics(IR::Program& program);

// Gives ballots, read-lanes and lane masks their 64-lane results on hosts with narrower subgroups.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info, const Profile& profile);

// Carries every float64 value as float32.
void LowerFp64ToFp32(IR::Program& program);
// The binary64 bit pattern (low word, high word) of a binary32 value.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::F32& value);

}  // namespace Shader::Optimization
