// A builder of binary SPIR-V modules. Instructions are appended in the order the caller writes them, each into
// its section of the module's logical layout, so types, constants, names and decorations requested in the middle
// of a function body still land in their global sections. Types, constants, strings, capabilities, extensions,
// extended-instruction-set imports and decorations are deduplicated: asking again returns the first id.
//
// Every instruction of a function body has a builder named after its opcode (OpIAdd, OpLoad, OpAtomicFMinEXT...),
// generated from the SPIR-V grammar: required operands are typed parameters; optional and variadic operands
// (memory operands, image operands, access-chain indices, phi pairs) follow as any mix of ids, containers of ids,
// 32-bit literals, enumerants and Sirit::ImageOperands, in the order SPIR-V lists them. The instructions of the
// extended sets GLSL.std.450, SPV_AMD_shader_trinary_minmax, SPV_AMD_gcn_shader,
// SPV_AMD_shader_explicit_vertex_parameter and NonSemantic.DebugPrintf have builders of their own (OpFAbs,
// OpFMin3AMD, OpCubeFaceIndexAMD, OpInterpolateAtVertexAMD, OpDebugPrintf...) that import their set on first use.
//
//   Sirit::Module module{0x10600};
//   module.AddCapability(spv::Capability::Shader);
//   module.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
//   const Sirit::Id void_type = module.TypeVoid();
//   const Sirit::Id main = module.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
//                                            module.TypeFunction(void_type));
//   module.AddLabel();
//   module.OpReturn();
//   module.OpFunctionEnd();
//   module.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main");
//   module.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
//   std::vector<std::uint32_t> words = module.Assemble();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

namespace Sirit {

// A result id. Id 0 is never allocated; it stands for "none".
struct Id {
    std::uint32_t value = 0;

    constexpr bool operator==(const Id&) const = default;
};

// A list of ids for the calls that take one: a view of any contiguous container of Id (std::vector, std::array,
// Boost's small vectors, spans, built-in arrays), valid for the call.
class IdSpan : public std::span<const Id> {
public:
    IdSpan() = default;
    template <typename Container>
        requires requires(const Container& ids) {
            { std::data(ids) } -> std::convertible_to<const Id*>;
            { std::size(ids) } -> std::convertible_to<std::size_t>;
        }
    IdSpan(const Container& ids) : std::span<const Id>{std::data(ids), std::size(ids)} {}
};

// The value of a scalar constant. It is converted to the constant's type: integers are truncated to the type's
// width (and sign- or zero-extended to the word as the type's signedness asks), floats are rounded to it.
using Literal = std::variant<std::uint32_t, std::uint64_t, std::int32_t, std::int64_t, float, double>;

// An image-operands mask with its operands. Operands may be added in any order; they are written in the
// ascending order of their mask bits, as SPIR-V requires. An empty set writes nothing.
class ImageOperands {
public:
    // A bit without operands (e.g. SignExtend).
    ImageOperands& Add(spv::ImageOperandsMask bit);
    ImageOperands& Add(spv::ImageOperandsMask bit, Id operand);
    ImageOperands& Add(spv::ImageOperandsMask bit, Id first, Id second);

    bool Empty() const noexcept {
        return operands.empty();
    }
    spv::ImageOperandsMask Mask() const noexcept;
    void Write(std::vector<std::uint32_t>& words) const;

private:
    // Keyed by the mask bit, so iteration is in bit order.
    std::map<std::uint32_t, std::vector<Id>> operands;
};

namespace Detail {

using Words = std::vector<std::uint32_t>;

// Operands of an instruction, appended as words. Literals are 32-bit words; wider values go through constants.
inline void Put(Words& words, Id id) {
    words.push_back(id.value);
}
template <typename T>
    requires std::is_enum_v<T>
void Put(Words& words, T value) {
    words.push_back(static_cast<std::uint32_t>(value));
}
template <typename T>
    requires(std::is_integral_v<T> && sizeof(T) <= 4)
void Put(Words& words, T value) {
    words.push_back(static_cast<std::uint32_t>(value));
}
// A nul-terminated UTF-8 string, padded with zero bytes to a whole word.
void Put(Words& words, std::string_view text);
inline void Put(Words& words, const char* text) {
    Put(words, std::string_view{text});
}
inline void Put(Words& words, const std::string& text) {
    Put(words, std::string_view{text});
}
inline void Put(Words& words, const ImageOperands& operands) {
    operands.Write(words);
}
template <std::ranges::input_range R>
    requires std::same_as<std::ranges::range_value_t<R>, Id>
void Put(Words& words, const R& ids) {
    for (const Id id : ids) {
        words.push_back(id.value);
    }
}
template <typename T>
void Put(Words& words, const std::optional<T>& operand) {
    if (operand) {
        Put(words, *operand);
    }
}

struct WordsHash {
    std::size_t operator()(const Words& words) const noexcept;
};

} // namespace Detail

class Module {
public:
    // `version` is the SPIR-V version word of the header, e.g. 0x10600 for 1.6.
    explicit Module(std::uint32_t version = spv::Version);
    ~Module();

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The words of the module: header (with the id bound) and the sections in logical order.
    std::vector<std::uint32_t> Assemble() const;

    // One more than the highest id allocated so far.
    std::uint32_t Bound() const noexcept {
        return module_state.next_id;
    }

    // Mode setting.
    void AddCapability(spv::Capability capability);
    void AddExtension(std::string_view name);
    void SetMemoryModel(spv::AddressingModel addressing_model, spv::MemoryModel memory_model);
    void AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name, IdSpan interfaces);
    template <typename... Ids>
        requires(std::same_as<Ids, Id> && ...)
    void AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name, Ids... interfaces) {
        AddEntryPoint(model, entry_point, name, std::array<Id, sizeof...(Ids)>{interfaces...});
    }
    // Literals are 32-bit words (sizes, counts, bit widths).
    template <typename... Literals>
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, Literals... literals) {
        Emit(module_state.execution_modes, spv::Op::OpExecutionMode, entry_point, mode, literals...);
    }

    // The id of an extended instruction set, imported on first use. The AMD sets also declare their extension;
    // the non-semantic sets declare SPV_KHR_non_semantic_info where the version does not yet include it.
    Id ImportExtInst(std::string_view name);
    template <typename... Operands>
    Id OpExtInst(Id result_type, Id set, std::uint32_t instruction, const Operands&... operands) {
        return CodeResult<static_cast<std::uint32_t>(spv::Op::OpExtInst)>(result_type, set, instruction, operands...);
    }

    // Debug information.
    Id String(std::string_view text);
    // The names return their target, so a declaration can be named where it is made.
    Id Name(Id target, std::string_view name);
    Id MemberName(Id type, std::uint32_t member, std::string_view name);

    // Annotations; an identical decoration given again is ignored. They return their target.
    template <typename... Literals>
    Id Decorate(Id target, spv::Decoration decoration, Literals... literals) {
        Detail::Words words{static_cast<std::uint32_t>(spv::Op::OpDecorate), target.value,
                            static_cast<std::uint32_t>(decoration)};
        (Detail::Put(words, literals), ...);
        AddAnnotation(std::move(words));
        return target;
    }
    template <typename... Literals>
    Id MemberDecorate(Id structure, std::uint32_t member, spv::Decoration decoration, Literals... literals) {
        Detail::Words words{static_cast<std::uint32_t>(spv::Op::OpMemberDecorate), structure.value, member,
                            static_cast<std::uint32_t>(decoration)};
        (Detail::Put(words, literals), ...);
        AddAnnotation(std::move(words));
        return structure;
    }

    // Types, deduplicated by their operands.
    Id TypeVoid();
    Id TypeBool();
    Id TypeInt(std::uint32_t width, bool is_signed);
    Id TypeUInt(std::uint32_t width) {
        return TypeInt(width, false);
    }
    Id TypeSInt(std::uint32_t width) {
        return TypeInt(width, true);
    }
    Id TypeFloat(std::uint32_t width);
    Id TypeVector(Id component_type, std::uint32_t component_count);
    // `length` is the id of a constant.
    Id TypeArray(Id element_type, Id length);
    Id TypeRuntimeArray(Id element_type);
    Id TypeStruct(IdSpan members);
    template <typename... Ids>
        requires(std::same_as<Ids, Id> && ...)
    Id TypeStruct(Ids... members) {
        return TypeStruct(std::array<Id, sizeof...(Ids)>{members...});
    }
    Id TypePointer(spv::StorageClass storage_class, Id type);
    Id TypeFunction(Id return_type, IdSpan parameters);
    template <typename... Ids>
        requires(std::same_as<Ids, Id> && ...)
    Id TypeFunction(Id return_type, Ids... parameters) {
        return TypeFunction(return_type, std::array<Id, sizeof...(Ids)>{parameters...});
    }
    Id TypeImage(Id sampled_type, spv::Dim dim, std::uint32_t depth, bool arrayed, bool multisampled,
                 std::uint32_t sampled, spv::ImageFormat format,
                 std::optional<spv::AccessQualifier> access = std::nullopt);
    Id TypeSampledImage(Id image_type);
    Id TypeSampler();

    // Constants, deduplicated by type and value.
    Id Constant(Id type, Literal value);
    Id ConstantTrue(Id bool_type);
    Id ConstantFalse(Id bool_type);
    Id ConstantComposite(Id type, IdSpan constituents);
    template <typename... Ids>
        requires(std::same_as<Ids, Id> && ...)
    Id ConstantComposite(Id type, Ids... constituents) {
        return ConstantComposite(type, std::array<Id, sizeof...(Ids)>{constituents...});
    }

    // A module-scope variable (storage class other than Function), optionally initialised with a constant.
    Id AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class,
                         std::optional<Id> initializer = std::nullopt);
    // A variable of the current function. It is placed at the start of the function's first block, where SPIR-V
    // wants every function variable, whenever it is asked for.
    Id AddLocalVariable(Id pointer_type, std::optional<Id> initializer = std::nullopt);

    // Functions. Functions are written in the order they are opened.
    Id OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type);
    Id OpFunctionParameter(Id type);
    void OpFunctionEnd();

    // Labels: OpLabel allocates a label id for later placement, so branches can name blocks written later;
    // AddLabel places one (a fresh one without an argument) and returns it.
    Id OpLabel();
    Id AddLabel();
    Id AddLabel(Id label);

    // A phi with its (value, parent) pairs given at once.
    template <typename... Operands>
    Id OpPhi(Id result_type, const Operands&... operands) {
        return CodeResult<static_cast<std::uint32_t>(spv::Op::OpPhi)>(result_type, operands...);
    }
    // A phi whose values are not known yet: one placeholder per parent block, filled by PatchDeferredPhi.
    Id DeferredOpPhi(Id result_type, IdSpan parents);
    // Calls `patch` once for each operand of each deferred phi, phis in creation order and operands in order,
    // with the operand's index and the parent given at creation; `patch` returns the operand's (value, parent).
    // The deferred phis are then done with.
    void PatchDeferredPhi(const std::function<std::pair<Id, Id>(std::size_t index, Id parent)>& patch);

#include "sirit/ops.inc"

private:
    struct TypeInfo {
        enum class Kind : std::uint8_t { Bool, Int, Float };
        Kind kind = Kind::Bool;
        std::uint32_t width = 0;
        bool is_signed = false;
    };
    // Function variables waiting to be written after the first label of their function.
    struct LocalVariables {
        std::size_t position = 0; // word index in `code` after that label
        Detail::Words words;
    };
    struct DeferredPhi {
        std::size_t position = 0; // word index in `code` of the first (value, parent) pair
        std::size_t count = 0;
    };

    Id AllocateId() noexcept {
        return Id{module_state.next_id++};
    }

    // Appends one instruction: opcode, then the operands, with the word count sealed in afterwards.
    template <typename... Operands>
    static void Emit(Detail::Words& section, spv::Op opcode, const Operands&... operands) {
        const std::size_t start = section.size();
        section.push_back(0);
        (Detail::Put(section, operands), ...);
        Seal(section, start, static_cast<std::uint32_t>(opcode));
    }
    static void Seal(Detail::Words& section, std::size_t start, std::uint32_t opcode);

    template <std::uint32_t opcode, typename... Operands>
    Id CodeResult(Id result_type, const Operands&... operands) {
        const Id result = AllocateId();
        Emit(module_state.code, static_cast<spv::Op>(opcode), result_type, result, operands...);
        return result;
    }
    template <std::uint32_t opcode, typename... Operands>
    void CodeVoid(const Operands&... operands) {
        Emit(module_state.code, static_cast<spv::Op>(opcode), operands...);
    }

    // Returns the id of the declaration with these words (opcode and operands, result id left out), declaring it
    // in the types-and-constants section with its result id at `result_position` when it is new.
    Id Declare(Detail::Words key, std::size_t result_position);
    Id DeclareType(Detail::Words key);
    // A numeric or boolean scalar type, whose width and signedness constants need.
    Id DeclareType(Detail::Words key, TypeInfo info);
    void AddAnnotation(Detail::Words words);

    // All state in one member, so that classes built on the module (which add members of their own) do not
    // shadow it by accident.
    struct State {
        std::uint32_t version = 0;
        std::uint32_t next_id = 1;

        Detail::Words capabilities;
        Detail::Words extensions;
        Detail::Words ext_imports;
        Detail::Words memory_model;
        Detail::Words entry_points;
        Detail::Words execution_modes;
        Detail::Words debug_strings;
        Detail::Words debug_names;
        Detail::Words annotations;
        Detail::Words declarations;
        Detail::Words code;

        std::unordered_set<std::uint32_t> capability_set;
        std::unordered_set<std::string> extension_set;
        std::unordered_map<std::string, Id> ext_import_ids;
        std::unordered_map<std::string, Id> string_ids;
        std::unordered_set<Detail::Words, Detail::WordsHash> annotation_set;
        std::unordered_map<Detail::Words, Id, Detail::WordsHash> declaration_ids;
        std::unordered_map<std::uint32_t, TypeInfo> type_infos;

        std::vector<LocalVariables> local_variables;
        Detail::Words pending_locals; // asked for before the current function's first label
        bool in_function = false;
        bool awaiting_first_label = false;

        std::vector<DeferredPhi> deferred_phis;
    };
    State module_state;
};

} // namespace Sirit

// Ids key hash maps (a block's label to the label where its code ends, for instance).
template <>
struct std::hash<Sirit::Id> {
    std::size_t operator()(Sirit::Id id) const noexcept {
        return std::hash<std::uint32_t>{}(id.value);
    }
};
