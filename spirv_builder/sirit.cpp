/*
 * Builds a SPIR-V module in memory as separate word vectors, one per section of the module layout,
 * which Assemble joins behind a five-word header. Instructions can therefore be requested in any
 * section order. Types and constants go through Declare, which returns the existing id when the
 * same opcode and operands were declared before. Function bodies are appended to one code stream,
 * while function variables are held aside with the position where they belong. Phis created by
 * DeferredOpPhi have to be filled in by PatchDeferredPhi before Assemble is called.
 */
#include "sirit/sirit.h"

#include <bit>
#include <cstring>

#include "common/assert.h"

namespace Sirit {

namespace {

constexpr std::uint32_t Word(spv::Op opcode) {
    return static_cast<std::uint32_t>(opcode);
}

// Where the result id goes among the operands of a declaration: types have no result type before it.
constexpr std::size_t TypeResult = 0;
// Operand 0 of a constant is its result type, so the id follows as operand 1.
constexpr std::size_t ConstantResult = 1;

// Versions from 1.6 on include SPV_KHR_non_semantic_info.
constexpr std::uint32_t NonSemanticCoreVersion = 0x10600;

std::uint64_t IntegerBits(const Literal& value) {
    return std::visit(
        [](auto v) -> std::uint64_t {
            using T = decltype(v);
            if constexpr (std::is_floating_point_v<T>) {
                UNREACHABLE_MSG("Floating-point literal {} for an integer constant", v);
            } else if constexpr (std::is_signed_v<T>) {
                // Going through int64 sign-extends narrower values, so an int32 of -1 gives 64 set
                // bits and a 64-bit constant gets the right high word.
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            } else {
                return static_cast<std::uint64_t>(v);
            }
        },
        value);
}

double FloatValue(const Literal& value) {
    return std::visit(
        [](auto v) -> double {
            using T = decltype(v);
            if constexpr (std::is_floating_point_v<T>) {
                return static_cast<double>(v);
            } else {
                UNREACHABLE_MSG("Integer literal {} for a floating-point constant", v);
            }
        },
        value);
}

// The literal words of a scalar constant of an integer type.
void PutInteger(Detail::Words& words, std::uint64_t bits, std::uint32_t width, bool is_signed) {
    // SPIR-V stores multi-word literals with the low-order word first.
    if (width == 64) {
        words.push_back(static_cast<std::uint32_t>(bits));
        words.push_back(static_cast<std::uint32_t>(bits >> 32));
        return;
    }
    ASSERT_MSG(width == 8 || width == 16 || width == 32, "Integer constant of width {}", width);
    // Width 32 is a separate case because shifting a 32-bit value by 32 is undefined. Bits above
    // the width are dropped, so 300 at width 8 becomes 44.
    const std::uint32_t mask = width == 32 ? ~0u : (1u << width) - 1;
    std::uint32_t word = static_cast<std::uint32_t>(bits) & mask;
    // Narrow types keep their high-order bits as the sign extension of a signed value, zero otherwise.
    if (is_signed && width < 32 && (word >> (width - 1)) != 0) {
        // At width 8, -2 is masked to 0xFE, its top bit is set, and the word becomes 0xFFFFFFFE.
        // In an unsigned type the same bits stay 0xFE.
        word |= ~mask;
    }
    words.push_back(word);
}

void PutFloat(Detail::Words& words, double value, std::uint32_t width) {
    if (width == 64) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        words.push_back(static_cast<std::uint32_t>(bits));
        words.push_back(static_cast<std::uint32_t>(bits >> 32));
        return;
    }
    ASSERT_MSG(width == 32, "Floating-point constant of width {}", width);
    words.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

} // namespace

namespace Detail {

// Packs characters from the lowest byte of each word up. "abc" fits in one word, 0x00636261, while
// "abcd" takes two, the second being zero and holding the terminator.
void Put(Words& words, std::string_view text) {
    // Room for the terminating nul, rounded up to a whole word.
    const std::size_t count = text.size() / 4 + 1;
    const std::size_t start = words.size();
    words.resize(start + count, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast through unsigned char matters for bytes from 0x80 up: a sign-extended char
        // would set all the bits above it in the word.
        words[start + i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * (i % 4));
    }
}

// Folds in whole words one after another, so the order of the words counts. Equal sequences give
// equal hashes, as the lookup of declaration keys requires.
std::size_t WordsHash::operator()(const Words& words) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint32_t word : words) {
        hash = (hash ^ word) * 0x100000001b3ull;
    }
    return static_cast<std::size_t>(hash);
}

} // namespace Detail

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask bit) {
    const auto value = static_cast<std::uint32_t>(bit);
    ASSERT_MSG(std::has_single_bit(value), "Image operand mask {:#x} is not a single bit", value);
    // The empty list covers operands whose mask bit takes no id; the overloads with ids replace it
    // after this call has made the checks.
    const bool added = operands.emplace(value, std::vector<Id>{}).second;
    ASSERT_MSG(added, "Image operand {:#x} given twice", value);
    return *this;
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask bit, Id operand) {
    Add(bit);
    operands[static_cast<std::uint32_t>(bit)] = {operand};
    return *this;
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask bit, Id first, Id second) {
    Add(bit);
    operands[static_cast<std::uint32_t>(bit)] = {first, second};
    return *this;
}

spv::ImageOperandsMask ImageOperands::Mask() const noexcept {
    std::uint32_t mask = 0;
    for (const auto& [bit, ids] : operands) {
        mask |= bit;
    }
    return static_cast<spv::ImageOperandsMask>(mask);
}

// The ids have to follow the mask in ascending order of their bits, so this relies on operands
// iterating from the lowest key to the highest. Without operands nothing is written, not even a
// zero mask.
void ImageOperands::Write(std::vector<std::uint32_t>& words) const {
    if (operands.empty()) {
        return;
    }
    words.push_back(static_cast<std::uint32_t>(Mask()));
    for (const auto& [bit, ids] : operands) {
        Detail::Put(words, ids);
    }
}

Module::Module(std::uint32_t version) {
    module_state.version = version;
}

Module::~Module() = default;

// Completes an instruction whose first word was reserved at start and whose operands run to the
// end of the section, so nothing else may be appended in between. The count includes the first
// word itself: a four-word OpTypeInt (opcode 21) gets 4 << 16 | 21 = 0x00040015.
void Module::Seal(Detail::Words& section, std::size_t start, std::uint32_t opcode) {
    const std::size_t count = section.size() - start;
    // The word count has 16 bits; a longer instruction would corrupt everything after it.
    ASSERT_MSG(count <= 0xFFFF, "SPIR-V instruction {} of {} words exceeds 65535 words", opcode, count);
    section[start] = static_cast<std::uint32_t>(count) << 16 | opcode;
}

std::vector<std::uint32_t> Module::Assemble() const {
    const State& state = module_state;
    // The header holds the magic number, version, generator, id bound and schema. The bound has to
    // be greater than every id in the module, which is why it is read here, after all ids have
    // been handed out.
    std::vector<std::uint32_t> words{spv::MagicNumber, state.version, 0, state.next_id, 0};
    // This order is the one SPIR-V prescribes for module sections; function code comes last.
    for (const Detail::Words* section :
         {&state.capabilities, &state.extensions, &state.ext_imports, &state.memory_model, &state.entry_points,
          &state.execution_modes, &state.debug_strings, &state.debug_names, &state.annotations, &state.declarations}) {
        words.insert(words.end(), section->begin(), section->end());
    }
    // The function variables go in right after the first label of their function.
    std::size_t copied = 0;
    // Positions index the code without any variables inserted, and they ascend because AddLabel
    // records them as the code grows. With positions 7 and 20 the output is code 0 to 6, the first
    // variables, code 7 to 19, the second variables, then the rest.
    for (const LocalVariables& locals : state.local_variables) {
        words.insert(words.end(), state.code.begin() + copied, state.code.begin() + locals.position);
        words.insert(words.end(), locals.words.begin(), locals.words.end());
        copied = locals.position;
    }
    words.insert(words.end(), state.code.begin() + copied, state.code.end());
    return words;
}

void Module::AddCapability(spv::Capability capability) {
    if (module_state.capability_set.insert(static_cast<std::uint32_t>(capability)).second) {
        Emit(module_state.capabilities, spv::Op::OpCapability, capability);
    }
}

void Module::AddExtension(std::string_view name) {
    if (module_state.extension_set.emplace(name).second) {
        Emit(module_state.extensions, spv::Op::OpExtension, name);
    }
}

void Module::SetMemoryModel(spv::AddressingModel addressing_model, spv::MemoryModel memory_model) {
    // A module has exactly one memory model, so a later call replaces the earlier one.
    module_state.memory_model.clear();
    Emit(module_state.memory_model, spv::Op::OpMemoryModel, addressing_model, memory_model);
}

void Module::AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name,
                           IdSpan interfaces) {
    Emit(module_state.entry_points, spv::Op::OpEntryPoint, model, entry_point, name, interfaces);
}

Id Module::ImportExtInst(std::string_view name) {
    // The empty id only holds the place in the map; it is overwritten below when the name is new.
    const auto [it, added] = module_state.ext_import_ids.emplace(name, Id{});
    if (!added) {
        return it->second;
    }
    it->second = AllocateId();
    Emit(module_state.ext_imports, spv::Op::OpExtInstImport, it->second, name);
    // These instruction sets share their name with the extension that provides them, and that
    // extension has to be declared too. AddExtension drops repeats.
    if (name.starts_with("SPV_AMD_")) {
        AddExtension(name);
    } else if (name.starts_with("NonSemantic.") && module_state.version < NonSemanticCoreVersion) {
        AddExtension("SPV_KHR_non_semantic_info");
    }
    return it->second;
}

Id Module::String(std::string_view text) {
    const auto [it, added] = module_state.string_ids.emplace(text, Id{});
    if (added) {
        it->second = AllocateId();
        Emit(module_state.debug_strings, spv::Op::OpString, it->second, text);
    }
    return it->second;
}

Id Module::Name(Id target, std::string_view name) {
    Emit(module_state.debug_names, spv::Op::OpName, target, name);
    return target;
}

Id Module::MemberName(Id type, std::uint32_t member, std::string_view name) {
    Emit(module_state.debug_names, spv::Op::OpMemberName, type, member, name);
    return type;
}

// Expects the bare opcode in the first word, followed by the operands. The unsealed words serve as
// the key, so an identical annotation is written once.
void Module::AddAnnotation(Detail::Words words) {
    const std::uint32_t opcode = words[0];
    if (!module_state.annotation_set.insert(words).second) {
        return;
    }
    const std::size_t start = module_state.annotations.size();
    module_state.annotations.insert(module_state.annotations.end(), words.begin(), words.end());
    Seal(module_state.annotations, start, opcode);
}

// The key is the bare opcode followed by the operands without the result id, so equal requests
// compare equal. Reuse is more than a saving: SPIR-V forbids declaring the same non-aggregate type
// twice. New declarations are appended, which keeps them behind the ids they refer to.
Id Module::Declare(Detail::Words key, std::size_t result_position) {
    if (const auto it = module_state.declaration_ids.find(key); it != module_state.declaration_ids.end()) {
        return it->second;
    }
    const Id result = AllocateId();
    const std::size_t start = module_state.declarations.size();
    module_state.declarations.push_back(0);
    // For the key {OpConstant, 5, 42} and result position 1, the loop writes 5, then the new id,
    // then 42.
    for (std::size_t operand = 1; operand < key.size(); ++operand) {
        if (operand - 1 == result_position) {
            module_state.declarations.push_back(result.value);
        }
        module_state.declarations.push_back(key[operand]);
    }
    // Covers an id that comes after the last operand, a position the loop never reaches:
    // OpTypeVoid has no operands at all, and OpConstantTrue has just its type.
    if (result_position == key.size() - 1) {
        module_state.declarations.push_back(result.value);
    }
    Seal(module_state.declarations, start, key[0]);
    // The key is moved from only here, since the steps above still read it.
    module_state.declaration_ids.emplace(std::move(key), result);
    return result;
}

Id Module::DeclareType(Detail::Words key) {
    return Declare(std::move(key), TypeResult);
}

// The recorded info lets Constant encode a literal from the type id alone. Types declared through
// the other overload have none and are rejected there.
Id Module::DeclareType(Detail::Words key, TypeInfo info) {
    const Id type = Declare(std::move(key), TypeResult);
    module_state.type_infos[type.value] = info;
    return type;
}

Id Module::TypeVoid() {
    return DeclareType({Word(spv::Op::OpTypeVoid)});
}

Id Module::TypeBool() {
    // The Bool kind makes Constant refuse this type; boolean constants come from ConstantTrue and
    // ConstantFalse.
    return DeclareType({Word(spv::Op::OpTypeBool)}, {TypeInfo::Kind::Bool, 1, false});
}

Id Module::TypeInt(std::uint32_t width, bool is_signed) {
    return DeclareType({Word(spv::Op::OpTypeInt), width, is_signed ? 1u : 0u}, {TypeInfo::Kind::Int, width, is_signed});
}

Id Module::TypeFloat(std::uint32_t width) {
    return DeclareType({Word(spv::Op::OpTypeFloat), width}, {TypeInfo::Kind::Float, width, true});
}

Id Module::TypeVector(Id component_type, std::uint32_t component_count) {
    return DeclareType({Word(spv::Op::OpTypeVector), component_type.value, component_count});
}

// The length is the id of a constant, not a number, unlike the component count of a vector.
Id Module::TypeArray(Id element_type, Id length) {
    return DeclareType({Word(spv::Op::OpTypeArray), element_type.value, length.value});
}

Id Module::TypeRuntimeArray(Id element_type) {
    return DeclareType({Word(spv::Op::OpTypeRuntimeArray), element_type.value});
}

// Structs with the same members share one id, so names and decorations put on that id hold for
// every user of it.
Id Module::TypeStruct(IdSpan members) {
    Detail::Words key{Word(spv::Op::OpTypeStruct)};
    Detail::Put(key, members);
    return DeclareType(std::move(key));
}

Id Module::TypePointer(spv::StorageClass storage_class, Id type) {
    return DeclareType({Word(spv::Op::OpTypePointer), static_cast<std::uint32_t>(storage_class), type.value});
}

Id Module::TypeFunction(Id return_type, IdSpan parameters) {
    Detail::Words key{Word(spv::Op::OpTypeFunction), return_type.value};
    Detail::Put(key, parameters);
    return DeclareType(std::move(key));
}

Id Module::TypeImage(Id sampled_type, spv::Dim dim, std::uint32_t depth, bool arrayed, bool multisampled,
                     std::uint32_t sampled, spv::ImageFormat format, std::optional<spv::AccessQualifier> access) {
    // The key is copied into the module as it stands, so the operands must be added in the order
    // OpTypeImage defines.
    Detail::Words key{Word(spv::Op::OpTypeImage)};
    Detail::Put(key, sampled_type);
    Detail::Put(key, dim);
    Detail::Put(key, depth);
    Detail::Put(key, arrayed);
    Detail::Put(key, multisampled);
    Detail::Put(key, sampled);
    Detail::Put(key, format);
    Detail::Put(key, access);
    return DeclareType(std::move(key));
}

Id Module::TypeSampledImage(Id image_type) {
    return DeclareType({Word(spv::Op::OpTypeSampledImage), image_type.value});
}

Id Module::TypeSampler() {
    return DeclareType({Word(spv::Op::OpTypeSampler)});
}

// The literal must match the kind of the type: an integer for an integer type, a floating-point
// value for a float type. Reuse is decided by the encoded words, so 0.0 and -0.0 remain two
// constants, while -1 and 0xFFFFFFFF share one in the same 32-bit type.
Id Module::Constant(Id type, Literal value) {
    const auto it = module_state.type_infos.find(type.value);
    ASSERT_MSG(it != module_state.type_infos.end() &&
                   (it->second.kind == TypeInfo::Kind::Int || it->second.kind == TypeInfo::Kind::Float),
               "Constant of type %{}, which is not a numeric scalar type", type.value);
    const TypeInfo& info = it->second;
    Detail::Words key{Word(spv::Op::OpConstant), type.value};
    if (info.kind == TypeInfo::Kind::Int) {
        PutInteger(key, IntegerBits(value), info.width, info.is_signed);
    } else {
        PutFloat(key, FloatValue(value), info.width);
    }
    return Declare(std::move(key), ConstantResult);
}

Id Module::ConstantTrue(Id bool_type) {
    return Declare({Word(spv::Op::OpConstantTrue), bool_type.value}, ConstantResult);
}

Id Module::ConstantFalse(Id bool_type) {
    return Declare({Word(spv::Op::OpConstantFalse), bool_type.value}, ConstantResult);
}

Id Module::ConstantComposite(Id type, IdSpan constituents) {
    Detail::Words key{Word(spv::Op::OpConstantComposite), type.value};
    Detail::Put(key, constituents);
    return Declare(std::move(key), ConstantResult);
}

// Bypasses Declare, because two variables of the same type are still distinct objects. It shares
// the section with types and constants, so the pointer type and initializer must already be
// declared.
Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class, std::optional<Id> initializer) {
    ASSERT_MSG(storage_class != spv::StorageClass::Function, "Function variable declared as a global");
    const Id result = AllocateId();
    Emit(module_state.declarations, spv::Op::OpVariable, pointer_type, result, storage_class, initializer);
    return result;
}

Id Module::AddLocalVariable(Id pointer_type, std::optional<Id> initializer) {
    ASSERT_MSG(module_state.in_function, "Function variable outside a function");
    State& state = module_state;
    // Before the first label the variables wait in pending_locals; afterwards they join the entry
    // AddLabel made for the current function. A variable requested from a later block thus still
    // ends up in the first one, where SPIR-V requires it.
    Detail::Words& target = state.awaiting_first_label ? state.pending_locals : state.local_variables.back().words;
    const Id result = AllocateId();
    Emit(target, spv::Op::OpVariable, pointer_type, result, spv::StorageClass::Function, initializer);
    return result;
}

Id Module::OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type) {
    ASSERT_MSG(!module_state.in_function, "Function opened inside a function");
    module_state.in_function = true;
    module_state.awaiting_first_label = true;
    module_state.pending_locals.clear();
    const Id result = AllocateId();
    Emit(module_state.code, spv::Op::OpFunction, result_type, result, control, function_type);
    return result;
}

Id Module::OpFunctionParameter(Id type) {
    const Id result = AllocateId();
    Emit(module_state.code, spv::Op::OpFunctionParameter, type, result);
    return result;
}

void Module::OpFunctionEnd() {
    ASSERT_MSG(module_state.in_function, "Function end without a function");
    // A function without blocks is a valid declaration, but its variables would have no label to
    // follow.
    ASSERT_MSG(!module_state.awaiting_first_label || module_state.pending_locals.empty(),
               "Function variables in a function without blocks");
    module_state.in_function = false;
    module_state.awaiting_first_label = false;
    Emit(module_state.code, spv::Op::OpFunctionEnd);
}

// Only reserves an id, so that branches can name a block before AddLabel places it.
Id Module::OpLabel() {
    return AllocateId();
}

Id Module::AddLabel() {
    return AddLabel(OpLabel());
}

Id Module::AddLabel(Id label) {
    Emit(module_state.code, spv::Op::OpLabel, label);
    if (module_state.in_function && module_state.awaiting_first_label) {
        // The size is taken after the label has been written, so the variables land directly
        // behind it. Keeping them out of the code also leaves the positions in deferred_phis
        // unchanged.
        module_state.local_variables.push_back({module_state.code.size(), std::move(module_state.pending_locals)});
        module_state.pending_locals.clear();
        module_state.awaiting_first_label = false;
    }
    return label;
}

// Writes a phi at its full size, 3 + 2n words for n parents, before its values are known. Each
// value word stays 0, which is not a valid id, until PatchDeferredPhi replaces it.
Id Module::DeferredOpPhi(Id result_type, IdSpan parents) {
    const Id result = AllocateId();
    const std::size_t start = module_state.code.size();
    module_state.code.push_back(0);
    Detail::Put(module_state.code, result_type);
    Detail::Put(module_state.code, result);
    // Marks the first value and parent pair, just past the header, type and result. An index stays
    // correct when the code vector reallocates.
    module_state.deferred_phis.push_back({module_state.code.size(), parents.size()});
    for (const Id parent : parents) {
        module_state.code.push_back(0);
        module_state.code.push_back(parent.value);
    }
    Seal(module_state.code, start, Word(spv::Op::OpPhi));
    return result;
}

// Calls patch for each pair with its index inside the phi and the parent given earlier, and stores
// the returned value and parent. The callback must not create deferred phis, as that would change
// the list being iterated.
void Module::PatchDeferredPhi(const std::function<std::pair<Id, Id>(std::size_t index, Id parent)>& patch) {
    for (const DeferredPhi& phi : module_state.deferred_phis) {
        for (std::size_t index = 0; index < phi.count; ++index) {
            // By index: the callback may declare constants or even write code, which can move the words.
            const std::size_t pair = phi.position + 2 * index;
            const auto [value, parent] = patch(index, Id{module_state.code[pair + 1]});
            module_state.code[pair] = value.value;
            module_state.code[pair + 1] = parent.value;
        }
    }
    // Emptying the list keeps a later call from patching the same pairs again.
    module_state.deferred_phis.clear();
}

} // namespace Sirit
