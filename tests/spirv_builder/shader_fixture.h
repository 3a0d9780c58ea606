// A small shader skeleton for the builder tests: the usual capabilities and types, one entry function whose body
// the test writes between Begin and End.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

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

    void AddCapabilities(std::initializer_list<spv::Capability> capabilities) {
        for (const spv::Capability capability : capabilities) {
            module.AddCapability(capability);
        }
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

    // Closes the body and declares the entry point; compute gets a workgroup of `local_size`.
    std::vector<std::uint32_t> End(spv::ExecutionModel model = spv::ExecutionModel::GLCompute) {
        module.OpReturn();
        module.OpFunctionEnd();
        module.AddEntryPoint(model, entry, "main", interfaces);
        if (model == spv::ExecutionModel::GLCompute) {
            module.AddExecutionMode(entry, spv::ExecutionMode::LocalSize, local_size[0], local_size[1], local_size[2]);
        }
        return module.Assemble();
    }

    Sirit::Module module;
    Sirit::Id void_type;
    Sirit::Id bool_type;
    Sirit::Id u32;
    Sirit::Id f32;
    Sirit::Id entry;
    // A small inline vector, as the emit context keeps its interface list.
    boost::container::small_vector<Sirit::Id, 16> interfaces;
    std::array<std::uint32_t, 3> local_size{1, 1, 1};
};
