// A small shader skeleton for the builder tests: the usual capabilities and types, one entry function whose body
// the test writes between Begin and End.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sirit/sirit.h"

struct ShaderFixture {
    explicit ShaderFixture(std::uint32_t version = 0x10600) : module{version} {
        module.AddCapability(spv::Capability::Shader);
        module.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
        void_type = module.TypeVoid();
        bool_type = module.TypeBool();
        u32 = module.TypeUInt(32);
        f32 = module.TypeFloat(32);
    }

    // Opens the entry function and its first block.
    Sirit::Id Begin() {
        entry = module.OpFunction(void_type, spv::FunctionControlMask::MaskNone, module.TypeFunction(void_type));
        return module.AddLabel();
    }

    // A module-scope variable, listed in the entry point's interface as SPIR-V 1.4 on wants.
    Sirit::Id Global(Sirit::Id pointer_type, spv::StorageClass storage_class,
                     std::optional<Sirit::Id> initializer = std::nullopt) {
        const Sirit::Id variable = module.AddGlobalVariable(pointer_type, storage_class, initializer);
        interfaces.push_back(variable);
        return variable;
    }

    // Closes the body and declares the entry point; compute gets a 1x1x1 workgroup.
    std::vector<std::uint32_t> End(spv::ExecutionModel model = spv::ExecutionModel::GLCompute) {
        module.OpReturn();
        module.OpFunctionEnd();
        module.AddEntryPoint(model, entry, "main", interfaces);
        if (model == spv::ExecutionModel::GLCompute) {
            module.AddExecutionMode(entry, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
        }
        return module.Assemble();
    }

    Sirit::Module module;
    Sirit::Id void_type;
    Sirit::Id bool_type;
    Sirit::Id u32;
    Sirit::Id f32;
    Sirit::Id entry;
    std::vector<Sirit::Id> interfaces;
};
