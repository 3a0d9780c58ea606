// The IR operand record (Value), its type-checked wrappers (TypedValue) and the instruction (Inst) whose result a
// Value can reference, with the use records that tie every reference to its instruction.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

class Block;
class Inst;

// A small plain operand: a type tag with exactly one bit (or none) and a 64-bit payload read by the tag.
class Value {
public:
    Value() noexcept = default;
    explicit Value(Inst* inst) noexcept : type{IR::Type::Opaque}, payload{std::bit_cast<uintptr_t>(inst)} {}
    explicit Value(IR::ScalarReg reg) noexcept : type{IR::Type::ScalarReg}, payload{static_cast<uint32_t>(reg)} {}
    explicit Value(IR::VectorReg reg) noexcept : type{IR::Type::VectorReg}, payload{static_cast<uint32_t>(reg)} {}
    explicit Value(IR::VirtualReg reg) noexcept
        : type{IR::Type::VirtualReg}, payload{reg.index | (uint64_t{static_cast<uint32_t>(reg.type)} << 32)} {}
    explicit Value(IR::Attribute attribute) noexcept
        : type{IR::Type::Attribute}, payload{static_cast<uint64_t>(attribute)} {}
    explicit Value(IR::Patch patch) noexcept : type{IR::Type::Patch}, payload{static_cast<uint64_t>(patch)} {}
    explicit Value(bool value) noexcept : type{IR::Type::U1}, payload{value ? 1u : 0u} {}
    explicit Value(uint8_t value) noexcept : type{IR::Type::U8}, payload{value} {}
    explicit Value(uint16_t value) noexcept : type{IR::Type::U16}, payload{value} {}
    explicit Value(uint32_t value) noexcept : type{IR::Type::U32}, payload{value} {}
    explicit Value(uint64_t value) noexcept : type{IR::Type::U64}, payload{value} {}
    explicit Value(float value) noexcept : type{IR::Type::F32}, payload{std::bit_cast<uint32_t>(value)} {}
    explicit Value(double value) noexcept : type{IR::Type::F64}, payload{std::bit_cast<uint64_t>(value)} {}
    explicit Value(const char* text) noexcept : type{IR::Type::StringLiteral}, payload{std::bit_cast<uintptr_t>(text)} {}

    // The tag; for an instruction reference the referenced instruction's type.
    IR::Type Type() const noexcept;
    // The tag itself.
    IR::Type RawType() const noexcept {
        return type;
    }

    bool IsEmpty() const noexcept {
        return type == IR::Type::Void;
    }
    // Anything but an instruction reference.
    bool IsImmediate() const noexcept {
        return type != IR::Type::Opaque;
    }
    bool IsPhi() const noexcept;
    uint64_t Hash() const noexcept;

    Inst* InstRef() const noexcept {
        return std::bit_cast<Inst*>(static_cast<uintptr_t>(payload));
    }
    IR::ScalarReg ScalarReg() const noexcept {
        return static_cast<IR::ScalarReg>(static_cast<uint32_t>(payload));
    }
    IR::VectorReg VectorReg() const noexcept {
        return static_cast<IR::VectorReg>(static_cast<uint32_t>(payload));
    }
    IR::VirtualReg VirtualReg() const noexcept {
        IR::VirtualReg reg;
        reg.index = static_cast<uint32_t>(payload);
        reg.type = static_cast<IR::Type>(static_cast<uint32_t>(payload >> 32));
        return reg;
    }
    IR::Attribute Attribute() const noexcept {
        return static_cast<IR::Attribute>(payload);
    }
    IR::Patch Patch() const noexcept {
        return static_cast<IR::Patch>(payload);
    }
    bool U1() const noexcept {
        return (payload & 0xFF) != 0;
    }
    uint8_t U8() const noexcept {
        return static_cast<uint8_t>(payload);
    }
    uint16_t U16() const noexcept {
        return static_cast<uint16_t>(payload);
    }
    uint32_t U32() const noexcept {
        return static_cast<uint32_t>(payload);
    }
    uint64_t U64() const noexcept {
        return payload;
    }
    float F32() const noexcept {
        return std::bit_cast<float>(static_cast<uint32_t>(payload));
    }
    double F64() const noexcept {
        return std::bit_cast<double>(payload);
    }
    const char* StringLiteral() const noexcept {
        return std::bit_cast<const char*>(static_cast<uintptr_t>(payload));
    }
    uint64_t RawPayload() const noexcept {
        return payload;
    }

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const {
        return !(*this == other);
    }

private:
    IR::Type type{IR::Type::Void};
    uint64_t payload{0};
};
static_assert(std::is_trivially_copyable_v<Value>);

// Stops on a TypedValue made from a value of another type; out of line, so that the check inlines.
[[noreturn, gnu::cold, gnu::noinline]] void IncompatibleTypes(Type expected, Type actual);

// A Value checked on construction to have one of the types in `type_`.
template <Type type_>
class TypedValue : public Value {
public:
    TypedValue() = default;

    // A value of a narrower set passes without a check.
    template <IR::Type other_type>
        requires((other_type & type_) == other_type)
    TypedValue(const TypedValue<other_type>& value) : Value(value) {}

    explicit(false) TypedValue(const Value& value) : Value(value) {
        if ((value.Type() & type_) == IR::Type::Void) [[unlikely]]
            IncompatibleTypes(type_, value.Type());
    }

    explicit TypedValue(Inst* inst) : TypedValue(Value(inst)) {}
};

using U1 = TypedValue<Type::U1>;
using U8 = TypedValue<Type::U8>;
using U16 = TypedValue<Type::U16>;
using U32 = TypedValue<Type::U32>;
using U64 = TypedValue<Type::U64>;
using F16 = TypedValue<Type::F16>;
using F32 = TypedValue<Type::F32>;
using F64 = TypedValue<Type::F64>;
using U32U64 = TypedValue<Type::U32 | Type::U64>;
using F32F64 = TypedValue<Type::F32 | Type::F64>;
using U32F32 = TypedValue<Type::U32 | Type::F32>;
using U64F64 = TypedValue<Type::U64 | Type::F64>;
using U8U16U32U64 = TypedValue<Type::U8 | Type::U16 | Type::U32 | Type::U64>;
using F16F32F64 = TypedValue<Type::F16 | Type::F32 | Type::F64>;

// One reference to an instruction: the instruction holding it and its argument (or phi operand) index.
struct Use {
    Inst* user = nullptr;
    uint32_t operand = 0;

    friend bool operator==(const Use&, const Use&) = default;
};

// A use record: the links of its definition's use list, and nothing else. The user holds one per operand at a
// known place, so the record's own address gives the user and the operand (see Inst::UseOf), and recording and
// dropping a use allocates nothing and takes constant time. A record is written when its use is recorded and read
// only while it is in a list, so the records of a new instruction are left unwritten.
struct UseNode {
    // Where the list points at this record (the list's head or the previous record's `next`), with the record's
    // slot in the low bits: the operand index for the user's own records, kSpilledSlot for a spilled record.
    // Zero while the record is in no list.
    uintptr_t back;
    UseNode* next;

    static constexpr uintptr_t kSlotMask = 7;
    static constexpr uintptr_t kSpilledSlot = 7;

    uint32_t Slot() const noexcept {
        return static_cast<uint32_t>(back & kSlotMask);
    }
    UseNode** BackLink() const noexcept {
        return std::bit_cast<UseNode**>(back & ~kSlotMask);
    }
    void SetBackLink(UseNode** link) noexcept {
        back = std::bit_cast<uintptr_t>(link) | (back & kSlotMask);
    }
};
static_assert(sizeof(UseNode) == 16);

// A record of a phi operand past the user's own records, which says whose it is.
struct SpilledUseNode {
    UseNode node;
    IR::Use use;
};

// The user's own records, one per argument up to kCount. A base of Inst, so that a record's address leads back to
// its user. Most opcodes take at most kCount arguments; the few that take more keep the rest in an ArgTail.
struct InlineUseNodes {
    static constexpr size_t kCount = 4;
    // Unwritten until their use is recorded (see UseNode).
    union Records {
        Records() noexcept {}
        UseNode array[kCount];
    } own_uses;
};

// The arguments of a wide instruction past the inline ones, and their records, in a slot of the instruction pool
// beside the instruction: freed with the pool, so the instruction needs no destructor. The records' slot is the
// operand index, which leads back here and then to the user.
struct ArgTail {
    static constexpr size_t kCount = 2;
    Value args[kCount];
    UseNode own_uses[kCount];
    Inst* user;
};
static_assert(std::is_trivially_destructible_v<ArgTail>);

// The uses of one instruction, the latest recorded first, linked through the users' records.
class UseList {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = IR::Use;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = IR::Use;

        iterator() noexcept = default;
        explicit iterator(const UseNode* node_) noexcept : node{node_} {}
        IR::Use operator*() const noexcept;
        iterator& operator++() noexcept {
            node = node->next;
            return *this;
        }
        iterator operator++(int) noexcept {
            const iterator old = *this;
            node = node->next;
            return old;
        }
        friend bool operator==(const iterator&, const iterator&) = default;

    private:
        const UseNode* node = nullptr;
    };
    using const_iterator = iterator;

    UseList() noexcept = default;
    UseList(const UseList&) = delete;
    UseList& operator=(const UseList&) = delete;

    iterator begin() const noexcept {
        return iterator{first};
    }
    iterator end() const noexcept {
        return iterator{};
    }
    size_t size() const noexcept {
        return count;
    }
    bool empty() const noexcept {
        return count == 0;
    }
    IR::Use front() const noexcept {
        return *begin();
    }

private:
    friend class Inst;

    // PushFront for a record in no list, whose slot is given: nothing of it is read first.
    void PushFrontNew(UseNode& node, uintptr_t slot) noexcept {
        node.back = std::bit_cast<uintptr_t>(&first) | slot;
        node.next = first;
        if (first != nullptr)
            first->SetBackLink(&node.next);
        first = &node;
        ++count;
    }
    void PushFront(UseNode& node) noexcept {
        node.SetBackLink(&first);
        node.next = first;
        if (first != nullptr)
            first->SetBackLink(&node.next);
        first = &node;
        ++count;
    }
    // Unlinks the node if it is in a list, which is this one.
    void Remove(UseNode& node) noexcept {
        UseNode** const link = node.BackLink();
        if (link == nullptr)
            return;
        *link = node.next;
        if (node.next != nullptr)
            node.next->SetBackLink(link);
        node.back &= UseNode::kSlotMask;
        --count;
    }

    UseNode* first = nullptr;
    uint32_t count = 0;
};

using InstListHook = boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

// The records come first: the list links and the fields a walk over a block reads then sit together.
class Inst : private InlineUseNodes, public InstListHook {
public:
    using PhiOperand = std::pair<Block*, Value>;
    using PhiArgs = boost::container::small_vector<PhiOperand, 2>;
    // The argument slots in the record itself; an opcode taking more keeps the rest in an ArgTail.
    static constexpr size_t kMaxArgs = InlineUseNodes::kCount;
    // Whether an opcode's instructions need an ArgTail.
    static constexpr bool NeedsTail(Opcode op) noexcept {
        return op != Opcode::Phi && NumArgsOf(op) > kMaxArgs;
    }
    // Only a phi can own storage (its spilled operands and their records), and a block lists every phi it makes,
    // so the pool frees the other instructions without running their destructors.
    static constexpr bool kPoolDestroysListedOnly = true;

    // An opcode that NeedsTail is given one, unwritten, which is set up here; made without one (outside a block),
    // such an instruction holds no arguments past the inline slots.
    explicit Inst(Opcode op, uint32_t flags, ArgTail* tail = nullptr) noexcept;
    // With the opcode's arguments, which must be as many as it takes, recorded in order as SetArg would.
    explicit Inst(Opcode op, uint32_t flags, std::span<const Value> args, ArgTail* tail = nullptr) noexcept;
    explicit Inst(const Inst& base, ArgTail* tail = nullptr);
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    Opcode GetOpcode() const noexcept {
        return op;
    }
    // The register type for GetVirtualRegister, the phi's own type for Phi, else the table's result type.
    IR::Type Type() const noexcept {
        if (op == Opcode::GetVirtualRegister)
            return plain.args[0].VirtualReg().type;
        if (op == Opcode::Phi)
            return static_cast<IR::Type>(static_cast<uint32_t>(flags));
        return TypeOf(op);
    }

    // The phi's operand count, or the opcode's argument count.
    size_t NumArgs() const noexcept {
        return op == Opcode::Phi ? phi.operands.size() : NumArgsOf(op);
    }
    // No bound check.
    Value Arg(size_t index) const noexcept {
        if (op == Opcode::Phi)
            return phi.operands[index].second;
        if (index < kMaxArgs) [[likely]]
            return plain.args[index];
        return plain.tail->args[index - kMaxArgs];
    }
    void SetArg(size_t index, Value value);

    Block* PhiBlock(size_t index) const;
    void AddPhiOperand(Block* predecessor, const Value& value);

    void ClearArgs();
    void Invalidate();
    // Invalidate for one of many instructions removed at once, the unmarked ones (see PassMark): the records of
    // unmarked operands stay in those operands' use lists, which are never read again.
    void InvalidateAmongUnmarked();
    void ReplaceOpcode(Opcode opcode);
    // The bool changes nothing: the instruction always becomes Void.
    void ReplaceUsesWith(Value replacement, bool preserve = false);

    bool MayHaveSideEffects() const noexcept;
    bool AreAllArgsImmediates() const;

    Block* GetParent() const {
        ASSERT(parent != nullptr);
        return parent;
    }
    void SetParent(Block* block) noexcept {
        parent = block;
    }

    uint64_t Flags() const noexcept {
        return flags;
    }
    void SetFlags(uint64_t value) noexcept {
        flags = value;
    }
    // The flags word as the record a family stores there (BufferInstInfo, TextureInstInfo, ...).
    template <typename FlagsType>
        requires((sizeof(FlagsType) == 4 || sizeof(FlagsType) == 8) && std::is_trivially_copyable_v<FlagsType>)
    FlagsType Flags() const noexcept {
        if constexpr (sizeof(FlagsType) == 4)
            return std::bit_cast<FlagsType>(static_cast<uint32_t>(flags));
        else
            return std::bit_cast<FlagsType>(flags);
    }
    template <typename FlagsType>
        requires((sizeof(FlagsType) == 4 || sizeof(FlagsType) == 8) && std::is_trivially_copyable_v<FlagsType>)
    void SetFlags(FlagsType value) noexcept {
        if constexpr (sizeof(FlagsType) == 4)
            flags = std::bit_cast<uint32_t>(value);
        else
            flags = std::bit_cast<uint64_t>(value);
    }

    uint32_t Definition() const noexcept {
        return definition;
    }
    void SetDefinition(uint32_t id) noexcept {
        definition = id;
    }
    uint32_t SccNumber() const noexcept {
        return scc_number;
    }
    void SetSccNumber(uint32_t number) noexcept {
        scc_number = number;
    }
    const RegTag& GetRegTag() const noexcept {
        return reg_tag;
    }
    void SetRegTag(const RegTag& tag) noexcept {
        reg_tag = tag;
    }

    // A mark for one pass's own use, clear between passes: the pass that sets it clears it before it returns.
    bool PassMark() const noexcept {
        return pass_mark;
    }
    void SetPassMark(bool value) noexcept {
        pass_mark = value;
    }

    size_t UseCount() const noexcept {
        return uses.size();
    }
    bool HasUses() const noexcept {
        return !uses.empty();
    }
    const UseList& Uses() const noexcept {
        return uses;
    }

    // Records (user, operand) at the front of this instruction's use list.
    void Use(Inst* user, uint32_t operand) {
        uses.PushFront(user->NewUseNode(operand));
    }
    // Removes the record of (user, operand), if there is one.
    void UndoUse(Inst* user, uint32_t operand) {
        uses.Remove(user->UseNodeOf(operand));
    }

    // The use a record in a use list stands for.
    static IR::Use UseOf(const UseNode& node) noexcept {
        const uint32_t slot = node.Slot();
        if (slot >= kMaxArgs) [[unlikely]] {
            if (slot == UseNode::kSpilledSlot)
                return reinterpret_cast<const SpilledUseNode&>(node).use;
            const auto* const tail = reinterpret_cast<const ArgTail*>(reinterpret_cast<const std::byte*>(
                                                                           &node - (slot - kMaxArgs)) -
                                                                       offsetof(ArgTail, own_uses));
            return IR::Use{tail->user, slot};
        }
        const auto* const own = reinterpret_cast<const InlineUseNodes*>(&node - slot);
        return IR::Use{const_cast<Inst*>(static_cast<const Inst*>(own)), slot};
    }

private:
    void ReleasePhiStorage() noexcept;
    // The argument slot of a non-phi instruction.
    Value& ArgSlot(size_t index) noexcept {
        if (index < kMaxArgs) [[likely]]
            return plain.args[index];
        return plain.tail->args[index - kMaxArgs];
    }
    // The arguments a non-phi instruction has room for: all of its opcode's unless it was made without its tail.
    size_t HeldArgs() const noexcept {
        const size_t count = NumArgsOf(op);
        return plain.tail != nullptr ? count : std::min(count, kMaxArgs);
    }
    // Sets up the tail an opcode that NeedsTail is given, with empty slots.
    void AttachTail(ArgTail* tail) noexcept;
    // The record this instruction holds for its operand.
    UseNode& UseNodeOf(uint32_t operand) {
        if (operand < kMaxArgs) [[likely]]
            return own_uses.array[operand];
        if (op != Opcode::Phi)
            return plain.tail->own_uses[operand - kMaxArgs];
        return SpilledUseNodeOf(operand).node;
    }
    // The operand's record, written as out of every list.
    UseNode& NewUseNode(uint32_t operand) {
        if (operand < kMaxArgs) [[likely]] {
            UseNode& record = own_uses.array[operand];
            record.back = operand;
            return record;
        }
        if (op != Opcode::Phi) {
            UseNode& record = plain.tail->own_uses[operand - kMaxArgs];
            record.back = operand;
            return record;
        }
        UseNode& record = SpilledUseNodeOf(operand).node;
        record.back = UseNode::kSpilledSlot;
        return record;
    }
    SpilledUseNode& SpilledUseNodeOf(uint32_t operand);

    // The fields every pass reads first follow the list links.
    Opcode op;
    uint32_t scc_number{0};
    uint64_t flags;
    Block* parent{nullptr};
    // The mark fills the list's tail padding: a pass that reads one often reads the other.
    [[no_unique_address]] UseList uses;
    bool pass_mark{false};
    RegTag reg_tag{};
    uint32_t definition{0};
    // A phi's operands, and the records of those past the first kMaxArgs, made with the first of them.
    struct PhiStorage {
        PhiArgs operands;
        std::unique_ptr<std::vector<std::unique_ptr<SpilledUseNode>>> spilled_uses;
    };
    // Any other instruction's arguments: the first kMaxArgs here, the rest in the tail (null if it takes no more).
    struct PlainArgs {
        std::array<Value, kMaxArgs> args;
        ArgTail* tail;
    };
    union {
        PlainArgs plain;
        PhiStorage phi;
    };
};

namespace Detail {

constexpr bool HasSideEffects(Opcode op) {
    const auto in = [op](Opcode first, Opcode last) {
        return op >= first && op <= last;
    };
    switch (op) {
    case Opcode::ConditionRef:
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::Discard:
    case Opcode::DiscardCond:
    case Opcode::DebugPrint:
    case Opcode::Barrier:
    case Opcode::WorkgroupMemoryBarrier:
    case Opcode::DeviceMemoryBarrier:
    case Opcode::EmitVertex:
    case Opcode::EmitPrimitive:
    case Opcode::SetAttribute:
    case Opcode::SetPatch:
    case Opcode::SetPatchDynamic:
    case Opcode::SetTessFactorDynamic:
    case Opcode::SetTcsGenericAttribute:
        return true;
    default:
        return in(Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64) ||
               in(Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32) ||
               in(Opcode::ImageWrite, Opcode::ImageAtomicCmpSwap32);
    }
}

// Read for every instruction by dead-code removal and others: one lookup instead of the switch.
inline constexpr std::array<bool, kNumOpcodes> kHasSideEffects = [] {
    std::array<bool, kNumOpcodes> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = HasSideEffects(static_cast<Opcode>(i));
    return table;
}();

}  // namespace Detail

// Inline: every instruction is made through these, tens of thousands per shader.
// Given only to an opcode that NeedsTail.
inline void Inst::AttachTail(ArgTail* tail) noexcept {
    plain.tail = tail;
    if (tail == nullptr) [[likely]]
        return;
    for (Value& slot : tail->args)
        slot = Value{};
    tail->user = this;
}

inline Inst::Inst(Opcode op_, uint32_t flags_, ArgTail* tail) noexcept : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi);
        return;
    }
    std::construct_at(&plain.args);
    AttachTail(tail);
}

inline Inst::Inst(Opcode op_, uint32_t flags_, std::span<const Value> args_, ArgTail* tail) noexcept
    : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi);
        return;
    }
    // Each slot is written once, with its argument or empty: clearing the slots first compiles to a string store.
    const auto slot = [&args_](size_t i) { return i < args_.size() ? args_[i] : Value{}; };
    static_assert(kMaxArgs == 4);
    ::new (static_cast<void*>(&plain.args)) std::array<Value, kMaxArgs>{slot(0), slot(1), slot(2), slot(3)};
    AttachTail(tail);
    // The records are unwritten, so no earlier use needs dropping; a phi takes no arguments here.
    if (args_.size() > kMaxArgs) [[unlikely]] {
        for (size_t i = 0; i < kMaxArgs; ++i) {
            if (!args_[i].IsImmediate())
                args_[i].InstRef()->uses.PushFrontNew(own_uses.array[i], i);
        }
        for (size_t i = kMaxArgs; i < args_.size(); ++i) {
            plain.tail->args[i - kMaxArgs] = args_[i];
            if (!args_[i].IsImmediate())
                args_[i].InstRef()->uses.PushFrontNew(plain.tail->own_uses[i - kMaxArgs], i);
        }
        return;
    }
    for (size_t i = 0; i < args_.size(); ++i) {
        if (!args_[i].IsImmediate())
            args_[i].InstRef()->uses.PushFrontNew(own_uses.array[i], i);
    }
}

inline bool Inst::MayHaveSideEffects() const noexcept {
    return Detail::kHasSideEffects[static_cast<size_t>(op)];
}

inline IR::Use UseList::iterator::operator*() const noexcept {
    return Inst::UseOf(*node);
}

inline IR::Type Value::Type() const noexcept {
    return type == IR::Type::Opaque ? InstRef()->Type() : type;
}

}  // namespace Shader::IR
