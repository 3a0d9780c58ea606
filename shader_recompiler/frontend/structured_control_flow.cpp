/*
 * Turns a control-flow graph of basic blocks and branches into a structured list of If, Loop,
 * Break and Return nodes, by removing gotos one at a time. GotoPass first lays the blocks out as a
 * flat tree of labels, code and conditional gotos, then moves and removes those gotos until only
 * nested Ifs and Loops express the jumps. TranslatePass walks the finished tree, emits the
 * conditions and goto variables into the IR blocks, links those blocks with branches and appends
 * the syntax nodes. BuildASL runs the two in that order over one shared statement pool. The
 * blocks' IR must already exist, since both passes use it and neither translates guest
 * instructions.
 */
#include "shader_recompiler/frontend/structured_control_flow.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace Shader::Gcn {

namespace {

// Goto exists only while GotoPass runs: TranslatePass::Visit has no case for it and stops at
// UNREACHABLE. Label survives to the end but produces no node.
enum class StatementType : std::uint32_t {
    Code = 0,
    Goto = 1,
    Label = 2,
    If = 3,
    Loop = 4,
    Break = 5,
    Return = 6,
    Unreachable = 7,
    Function = 8,
    Identity = 9,
    Not = 10,
    Or = 11,
    SetVariable = 12,
    Variable = 13,
};

bool HasChildren(StatementType type) {
    return type == StatementType::If || type == StatementType::Loop || type == StatementType::Function;
}

// Statements that end the run of code a merge block may stand for: a Break in between would otherwise branch
// from the block that follows it, giving that block a second edge to the break target or an edge to itself.
bool EndsStraightCode(StatementType type) {
    return HasChildren(type) || type == StatementType::Break;
}

// The list links statements without owning them, so erasing one leaves the object alive in its
// pool. Without a stored size, a range can be spliced between lists without counting its elements.
struct Statement;
using ListBaseHook = boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;
using Tree = boost::intrusive::list<Statement, boost::intrusive::base_hook<ListBaseHook>,
                                    boost::intrusive::constant_time_size<false>>;

// One node of the goto tree. Expressions (Identity, Not, Or, Variable) hang off the root and sit in no list.
struct Statement : ListBaseHook {
    explicit Statement(StatementType type_, Statement* up_ = nullptr) : type{type_}, up{up_} {}

    // Decides which of the fields below have a meaning; the others keep their defaults.
    StatementType type;
    // The statement whose children list holds this one, null for the root. It has to change
    // together with the list, because ComesAfter and the moves find a statement's list through it.
    Statement* up;
    Block* code = nullptr;           // Code
    Statement* label = nullptr;      // Goto: its target
    Statement* cond = nullptr;       // Goto, If, Loop, Break: condition; SetVariable: the value; Not: operand
    Statement* op_b = nullptr;       // Or: second operand
    // The label's index in block order. A goto variable has the same id as the label it leads to,
    // so gotos to one label share one variable.
    std::uint32_t id = 0;            // Label, SetVariable, Variable
    Tree children;                   // If, Loop, Function
    IR::U1 guest_cond{};             // Identity
    IR::Condition condition{};       // Identity
    std::uint64_t mark = 0;          // the last ancestor search that passed it
};

// Owns the statements of both passes and frees them together. The tree and the expressions hold
// plain pointers, so a statement must keep its address while the pool grows.
class StatementPool {
public:
    template <typename... Args>
    Statement* Create(Args&&... args) {
        return pool.Create(std::forward<Args>(args)...);
    }

private:
    Common::ObjectPool<Statement> pool{64};
};

// Whether b lies after a in the list both belong to. The search runs both ways from a at once, so it costs no more
// than twice the distance between them, which is what the caller's move of the statements in between costs.
bool ComesAfter(Statement& a, const Statement& b) {
    Tree& tree = a.up->children;
    auto forward = std::next(tree.iterator_to(a));
    auto backward = tree.iterator_to(a);
    // Each round looks one step forward and one step back. In the list a, x, b the second forward
    // step finds b; with b directly before a, the first backward step does.
    while (forward != tree.end() || backward != tree.begin()) {
        if (forward != tree.end()) {
            if (&*forward == &b)
                return true;
            ++forward;
        }
        if (backward != tree.begin()) {
            --backward;
            if (&*backward == &b)
                return false;
        }
    }
    // Reached when b is a itself: neither direction tests the starting statement.
    return false;
}

// Moves [first, last) of a list into the children of parent, at their end.
void MoveInto(Statement& parent, Tree& from, Tree::iterator first, Tree::iterator last) {
    // The parents are changed before the splice because afterwards the range is cut off from last,
    // and a walk from first would not arrive there.
    for (auto it = first; it != last; ++it)
        it->up = &parent;
    // Splicing relinks the nodes in place, so iterators to the moved statements and to those left
    // behind stay valid. The callers go on using their goto iterator after this.
    parent.children.splice(parent.children.end(), from, first, last);
}

// Removes gotos by moving each one into the list of its label, where it can become an If or a
// Loop. A jump that has to cross a nesting level is remembered in the label's goto variable, which
// is set where the goto stood and tested at each later stage.
class GotoPass {
public:
    GotoPass(CFG& cfg, StatementPool& pool_) : pool{pool_} {
        root = pool.Create(StatementType::Function);
        const std::vector<Statement*> gotos = BuildTree(cfg);
        // Runs from the last goto to the first. Say block 0 goes to 2 if c, else to 1, and block 1
        // goes to 2. The goto 1-2 and the goto 0-1 each stand right before their label and are
        // erased; the goto 0-2 then wraps block 1 in If(Not(c)).
        for (auto it = gotos.rbegin(); it != gotos.rend(); ++it)
            RemoveGoto(*it);
    }

    Statement& RootStatement() { return *root; }

private:
    Statement* Identity(const IR::U1& value, IR::Condition condition) {
        Statement* stmt = pool.Create(StatementType::Identity, root);
        stmt->guest_cond = value;
        stmt->condition = condition;
        return stmt;
    }
    Statement* Variable(std::uint32_t id) {
        Statement* stmt = pool.Create(StatementType::Variable, root);
        stmt->id = id;
        return stmt;
    }
    Statement* Not(Statement* operand) {
        Statement* stmt = pool.Create(StatementType::Not, root);
        stmt->cond = operand;
        return stmt;
    }
    Statement* Or(Statement* a, Statement* b) {
        Statement* stmt = pool.Create(StatementType::Or, root);
        stmt->cond = a;
        stmt->op_b = b;
        return stmt;
    }
    // Like Goto and WithChildren, this only creates the statement. The caller has to insert it
    // into the children of up, or the parent pointer and the list disagree.
    Statement* SetVariable(std::uint32_t id, Statement* value, Statement* up) {
        Statement* stmt = pool.Create(StatementType::SetVariable, up);
        stmt->id = id;
        stmt->cond = value;
        return stmt;
    }
    Statement* Goto(Statement* label, Statement* cond, Statement* up) {
        Statement* stmt = pool.Create(StatementType::Goto, up);
        stmt->label = label;
        stmt->cond = cond;
        return stmt;
    }
    Statement* WithChildren(StatementType type, Statement* cond, Statement* up) {
        Statement* stmt = pool.Create(type, up);
        stmt->cond = cond;
        return stmt;
    }

    // Lays out each block as Label, reset of its variable, Code, then its gotos or a Return, in
    // block order, and returns the gotos in that same order.
    std::vector<Statement*> BuildTree(CFG& cfg) {
        std::vector<Statement*> gotos;
        Tree& tree = root->children;
        Statement* const false_value = Identity(IR::U1{IR::Value{false}}, IR::Condition::False);
        std::unordered_map<const Block*, Statement*> labels;
        labels.reserve(cfg.blocks.size());
        std::uint32_t next_id = 0;
        // The labels come first in a loop of their own, since a block can branch to one that is
        // later in the list.
        for (Block& block : cfg.blocks) {
            Statement* label = pool.Create(StatementType::Label, root);
            label->id = next_id++;
            tree.push_back(*label);
            labels.emplace(&block, label);
        }
        const auto label_of = [&](const Block* block) {
            const auto it = labels.find(block);
            ASSERT(it != labels.end());
            return it->second;
        };
        for (Block& block : cfg.blocks) {
            Statement* label = label_of(&block);
            // Clears the variable at the start of the function, so that a test has a defined value
            // even on paths that pass no assignment.
            tree.push_front(*SetVariable(label->id, false_value, root));
            // The position stays at the following label, or at the end for the last block.
            // Inserting before it keeps the block's statements in the order in which they are
            // added.
            auto ip = std::next(tree.iterator_to(*label));
            const auto insert = [&](Statement* stmt) { tree.insert(ip, *stmt); };
            // Reaching the label completes the jump. Without this reset, a loop around the label
            // would find the variable still true on its next round and take the goto again.
            insert(SetVariable(label->id, false_value, root));
            Statement* code = pool.Create(StatementType::Code, root);
            code->code = &block;
            insert(code);
            if (block.end_class == EndClass::Exit) {
                insert(pool.Create(StatementType::Return, root));
                continue;
            }
            Statement* const true_value = Identity(IR::U1{IR::Value{true}}, IR::Condition::True);
            const auto add_goto = [&](const Block* target, Statement* cond) {
                Statement* go = Goto(label_of(target), cond, root);
                insert(go);
                gotos.push_back(go);
            };
            switch (block.cond) {
            case IR::Condition::False: add_goto(block.branch_false, true_value); break;
            case IR::Condition::True: add_goto(block.branch_true, true_value); break;
            default: {
                ASSERT(block.ir_block != nullptr && !block.ir_block->BranchCondition().IsEmpty());
                // The operand is read before its instruction is given up. TranslatePass makes a
                // new ConditionRef from it at the If, Loop or Break that ends up testing it.
                IR::Inst* ref = block.ir_block->BranchCondition().InstRef();
                Statement* identity = Identity(IR::U1{ref->Arg(0)}, block.cond);
                ref->Invalidate();
                add_goto(block.branch_true, identity);
                // Needs no negated condition: control gets to this second goto only if the first
                // was not taken.
                add_goto(block.branch_false, true_value);
                break;
            }
            }
        }
        return gotos;
    }

    // The goto moves outward until its parent is the lowest statement that holds its label too, then (unless it
    // came out of a deeper list to the label's own) inward along the label's ancestors, until both share a list.
    // Its label only ever moves by a lift, which puts one loop between that statement and the label's ancestors.
    void RemoveGoto(Statement* go) {
        Statement* const label = go->label;
        // Also fills path, which the steps below read. It has at least one entry, the label, so
        // front() is valid.
        Statement* const common = CommonAncestor(go, label);
        const bool label_in_common = path.size() == 1;
        const bool outward = go->up != common;
        // Each move erases the goto and returns its replacement one level further out, hence the
        // reassignment.
        while (go->up != common)
            go = MoveOutward(go);
        // Skipped only when the goto has just come out into the label's own list; the elimination
        // below then handles either direction. A goto that started in that list does enter here,
        // and is lifted if the label lies before it.
        if (!(label_in_common && outward)) {
            Statement* const nested = path.front();
            if (!ComesAfter(*go, *nested))
                go = Lift(go, nested);
            // Stops before the last entry, which is the label. For a path of If, Loop, Label there
            // are two inward moves, and the goto ends up in the Loop's list beside its label.
            for (std::size_t i = 0; i + 1 < path.size(); ++i)
                go = MoveInward(go, path[i]);
        }
        Tree& tree = go->up->children;
        const auto go_it = tree.iterator_to(*go);
        const auto label_it = tree.iterator_to(*label);
        // Taken or not, a goto directly before its label leads to the same statement, so it can go
        // without a replacement. Lifting a goto over a label of its own list ends here.
        if (std::next(go_it) == label_it) {
            tree.erase(go_it);
        } else if (ComesAfter(*label, *go)) {
            EliminateAsLoop(go, label);
        } else {
            EliminateAsConditional(go, label);
        }
    }

    // The lowest statement whose subtree holds both go and label; `path` becomes the label's ancestors below it,
    // outermost first, ending with the label itself. The two climb in turns and mark what they pass, so the search
    // stops at the first statement both have reached: it costs no more than twice the longer distance from either
    // to that statement, which the goto's moves cost anyway, and never the depth of the tree above it.
    Statement* CommonAncestor(Statement* go, Statement* label) {
        // A fresh pair of marks for each search makes the marks of earlier searches meaningless,
        // so the tree needs no clearing.
        const std::uint64_t from_go = next_mark++;
        const std::uint64_t from_label = next_mark++;
        // One step up from s; true when s has been reached from the other side already.
        const auto climb = [](Statement*& s, std::uint64_t own, std::uint64_t other) {
            // One side may run past the root while the other is still climbing. It then waits, and
            // the other side stops at the first statement this one marked.
            if (!s)
                return false;
            if (s->mark == other)
                return true;
            s->mark = own;
            s = s->up;
            return false;
        };
        Statement* a = go->up;
        Statement* b = label->up;
        Statement* common = nullptr;
        while (!common) {
            if (climb(a, from_go, from_label))
                common = a;
            else if (climb(b, from_label, from_go))
                common = b;
        }
        path.clear();
        for (Statement* s = label; s != common; s = s->up)
            path.push_back(s);
        std::reverse(path.begin(), path.end());
        return common;
    }

    // Guards a range that is about to be wrapped in a new loop: a Break caught in it would leave
    // that loop instead of its own. The check goes down into Ifs but not into Loops, whose Breaks
    // belong to them.
    void SanitizeNoBreaks(Tree::iterator first, Tree::iterator last) {
        for (auto it = first; it != last; ++it) {
            if (it->type == StatementType::Break)
                UNREACHABLE_MSG("Capturing statement with break nodes");
            if (it->type == StatementType::If)
                SanitizeNoBreaks(it->children.begin(), it->children.end());
        }
    }

    // The target (or its ancestor) lies before the goto in the same list: wrap both in a loop that repeats while
    // the goto is taken, so that the goto becomes the loop's first statement.
    Statement* Lift(Statement* go, Statement* nested) {
        Statement* const parent = go->up;
        Tree& tree = parent->children;
        const std::uint32_t id = go->label->id;
        const auto first = tree.iterator_to(*nested);
        const auto go_it = tree.iterator_to(*go);
        SanitizeNoBreaks(first, go_it);
        // For L, A, goto L if c the result is Loop { goto L if v; L; A; v = c } while v. With v
        // false on entry, the goto at the head does nothing; if c holds, the loop repeats and the
        // goto is taken in the next round.
        Statement* loop = WithChildren(StatementType::Loop, Variable(id), parent);
        tree.insert(first, *loop);
        MoveInto(*loop, tree, first, go_it);
        Statement* new_goto = Goto(go->label, Variable(id), loop);
        loop->children.push_front(*new_goto);
        loop->children.push_back(*SetVariable(id, go->cond, loop));
        tree.erase(tree.iterator_to(*go));
        return new_goto;
    }

    // Replaces the goto by a stored condition and a way to skip the rest of the parent, and puts a
    // new goto on the variable right after the parent. Only If and Loop can be left; the root
    // holds both goto and label, so the climb ends there at the latest.
    Statement* MoveOutward(Statement* go) {
        Statement* const parent = go->up;
        Tree& tree = parent->children;
        const std::uint32_t id = go->label->id;
        const auto go_it = tree.iterator_to(*go);
        if (parent->type == StatementType::Loop) {
            // The variable has to be set before the Break tests it. It also outlives the loop,
            // where the new goto reads it.
            tree.insert(go_it, *SetVariable(id, go->cond, parent));
            Statement* brk = WithChildren(StatementType::Break, Variable(id), parent);
            tree.insert(go_it, *brk);
        } else if (parent->type == StatementType::If) {
            tree.insert(go_it, *SetVariable(id, go->cond, parent));
            Statement* rest = WithChildren(StatementType::If, Not(Variable(id)), parent);
            // What followed the goto now runs only if it was not taken. A goto at the end of the
            // If leaves an If without children, which Visit gives an empty block.
            MoveInto(*rest, tree, std::next(go_it), tree.end());
            tree.insert(go_it, *rest);
        } else {
            UNREACHABLE_MSG("Invalid outward movement");
        }
        tree.erase(go_it);
        Statement* const grand = parent->up;
        // Tests the variable and not the old condition, because control also gets here when the
        // goto's former place was not reached.
        Statement* new_goto = Goto(go->label, Variable(id), grand);
        grand->children.insert(std::next(grand->children.iterator_to(*parent)), *new_goto);
        return new_goto;
    }

    // nested: the statement of the goto's list that holds its label.
    Statement* MoveInward(Statement* go, Statement* nested) {
        Statement* const parent = go->up;
        Tree& tree = parent->children;
        const std::uint32_t id = go->label->id;
        const auto go_it = tree.iterator_to(*go);
        const auto nested_it = tree.iterator_to(*nested);
        tree.insert(go_it, *SetVariable(id, go->cond, parent));
        // Statements between the goto and nested must not run on a taken jump. With nothing in
        // between, no If is needed.
        if (std::next(go_it) != nested_it) {
            Statement* skip = WithChildren(StatementType::If, Not(Variable(id)), parent);
            MoveInto(*skip, tree, std::next(go_it), nested_it);
            tree.insert(go_it, *skip);
        }
        tree.erase(go_it);
        // A taken jump must enter the If even where its own condition is false. A Loop needs no
        // such change, as its body runs before its condition is tested.
        if (nested->type == StatementType::If)
            nested->cond = Or(Variable(id), nested->cond);
        else if (nested->type != StatementType::Loop)
            UNREACHABLE_MSG("Invalid inward movement");
        Statement* new_goto = Goto(go->label, Variable(id), nested);
        nested->children.push_front(*new_goto);
        return new_goto;
    }

    // Makes a loop that tests at its end: the range from the label up to the goto runs once, then
    // repeats while the goto's condition holds.
    void EliminateAsLoop(Statement* go, Statement* label) {
        Statement* const parent = go->up;
        Tree& tree = parent->children;
        const auto first = tree.iterator_to(*label);
        const auto go_it = tree.iterator_to(*go);
        Statement* loop = WithChildren(StatementType::Loop, go->cond, parent);
        tree.insert(first, *loop);
        MoveInto(*loop, tree, first, go_it);
        tree.erase(go_it);
    }

    // A forward jump within one list becomes an If with the opposite condition around the
    // statements it would skip. The label stays outside, right after the If.
    void EliminateAsConditional(Statement* go, Statement* label) {
        Statement* const parent = go->up;
        Tree& tree = parent->children;
        const auto go_it = tree.iterator_to(*go);
        const auto label_it = tree.iterator_to(*label);
        Statement* skip = WithChildren(StatementType::If, Not(go->cond), parent);
        MoveInto(*skip, tree, std::next(go_it), label_it);
        tree.insert(go_it, *skip);
        tree.erase(go_it);
    }

    StatementPool& pool;
    Statement* root;
    // The result of the last CommonAncestor call. It stays right while that goto moves, since a
    // lift adds a loop above its first entry and leaves the order below unchanged.
    std::vector<Statement*> path;
    // Starts above 0, the mark of a new statement, so that an unvisited statement does not count
    // as reached.
    std::uint64_t next_mark = 1;
};

// Writes the syntax list and the branches between IR blocks in one walk over the tree, all from
// its constructor. Where two branches leave a block, the one for a true condition is added first.
class TranslatePass {
public:
    TranslatePass(Pools& pools_, CFG& cfg_, StatementPool& statements_, Statement& root,
                  IR::AbstractSyntaxList& list_)
        : pools{pools_}, cfg{cfg_}, statements{statements_}, list{list_} {
        Visit(root, nullptr, nullptr);
    }

private:
    using Node = IR::AbstractSyntaxNode;

    IR::Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    // Use the reference at once: the next node added to the list may move the elements.
    Node& PushNode(Node::Type type) {
        Node& node = list.emplace_back();
        node.type = type;
        return node;
    }
    void PushBlock(IR::Block* block) { PushNode(Node::Type::Block).data.block = block; }

    // Emits the expression at the emitter's position, operands first. Or computes both sides, with
    // no short circuit. An Identity emits nothing, since its value was computed in the guest
    // block.
    IR::U1 VisitExpr(const Statement& expr, IR::IREmitter& ir) {
        switch (expr.type) {
        case StatementType::Identity: return expr.guest_cond;
        case StatementType::Not: return ir.LogicalNot(VisitExpr(*expr.cond, ir));
        case StatementType::Or: {
            const IR::U1 a = VisitExpr(*expr.cond, ir);
            const IR::U1 b = VisitExpr(*expr.op_b, ir);
            return ir.LogicalOr(a, b);
        }
        case StatementType::Variable: return ir.GetGotoVariable(expr.id);
        default: UNREACHABLE_MSG("Statement type {}", static_cast<std::uint32_t>(expr.type));
        }
    }

    // The block that control reaches after stmt: the next Code statement before any nesting statement, or a new
    // empty one put right after stmt.
    IR::Block* MergeBlock(Statement& parent, Statement& stmt) {
        Tree& tree = parent.children;
        // Labels and variable assignments are passed over. If, SetVariable, Code B gives the block
        // of B; If, Loop gives a new block between the two.
        for (auto it = std::next(tree.iterator_to(stmt)); it != tree.end(); ++it) {
            if (it->type == StatementType::Code)
                return it->code->ir_block;
            if (EndsStraightCode(it->type))
                break;
        }
        Block* dummy = cfg.block_pool.Create();
        dummy->is_dummy = true;
        IR::Block* block = NewBlock();
        dummy->ir_block = block;
        block->SetGcnBlock(dummy);
        Statement* code = statements.Create(StatementType::Code, &parent);
        code->code = dummy;
        // Placed right after stmt, the new Code is the next statement that Visit's loop comes to,
        // and it is pushed there like any other block.
        tree.insert(std::next(tree.iterator_to(stmt)), *code);
        return block;
    }

    // Translates one children list. break_block is where a Break leads, fallthrough_block where
    // control goes at the end of the list; both are null for the root. The first node pushed is a
    // Block, which the If and Loop cases rely on to find their body.
    void Visit(Statement& parent, IR::Block* break_block, IR::Block* fallthrough_block) {
        Tree& tree = parent.children;
        IR::Block* current = nullptr;
        IR::Block::iterator ip;
        const auto first = std::find_if(tree.begin(), tree.end(), [](const Statement& s) {
            return s.type == StatementType::Code || EndsStraightCode(s.type);
        });
        if (first != tree.end() && first->type == StatementType::Code) {
            // Assignments ahead of the first Code go to the front of its block, before the
            // instructions already there. The block itself is pushed only when the loop comes to
            // that Code.
            current = first->code->ir_block;
            ip = current->begin();
        } else {
            current = NewBlock();
            PushBlock(current);
            ip = current->end();
        }
        // Statements after a Return or Unreachable have no block to go into: they start a new one, which nothing
        // branches to.
        const auto ensure_block = [&] {
            if (current)
                return;
            current = NewBlock();
            PushBlock(current);
            ip = current->end();
        };
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            Statement& stmt = *it;
            // A Loop needs no current block because it makes its own header, and a Code brings its
            // own.
            if (stmt.type == StatementType::SetVariable || stmt.type == StatementType::If ||
                stmt.type == StatementType::Break)
                ensure_block();
            switch (stmt.type) {
            case StatementType::Label: break;
            case StatementType::Code: {
                IR::Block* block = stmt.code->ir_block;
                // An IR block may stand in the list only once; a second visit would duplicate its
                // node and its edges.
                ASSERT(placed.insert(block).second);
                // Control falls through from the block before it in the same list.
                if (current && current != block)
                    current->AddBranch(block);
                PushBlock(block);
                current = block;
                // Assignments and conditions that follow the Code belong after the block's own
                // instructions.
                ip = block->end();
                break;
            }
            case StatementType::SetVariable: {
                IR::IREmitter ir{*current, ip};
                ir.SetGotoVariable(stmt.id, VisitExpr(*stmt.cond, ir));
                break;
            }
            case StatementType::If: {
                // Comes before the body is visited, since the body needs it as the place to fall
                // through to.
                IR::Block* merge = MergeBlock(parent, stmt);
                IR::IREmitter ir{*current, ip};
                const IR::U1 cond = ir.ConditionRef(VisitExpr(*stmt.cond, ir));
                // The node is reserved now, so that it precedes its body, and filled in once the
                // body is known. An index is kept because the nested Visit appends to the list.
                const std::size_t index = list.size();
                list.push_back(Node{});
                Visit(stmt, break_block, merge);
                // The nested Visit pushed its entry block first, directly behind the reserved
                // node.
                IR::Block* body = list[index + 1].data.block;
                current->AddBranch(body);
                current->AddBranch(merge);
                list[index].type = Node::Type::If;
                list[index].data.if_node = {cond, body, merge};
                PushNode(Node::Type::EndIf).data.end_if.merge = merge;
                current = merge;
                // Assignments between the If and the merge block's Code go ahead of the
                // instructions already in that block.
                ip = merge->begin();
                break;
            }
            case StatementType::Loop: {
                // A block of its own gives the back edge a target that holds no guest code.
                IR::Block* header = NewBlock();
                if (current)
                    current->AddBranch(header);
                PushBlock(header);
                IR::Block* continue_block = NewBlock();
                IR::Block* merge = MergeBlock(parent, stmt);
                const std::size_t index = list.size();
                list.push_back(Node{});
                // Breaks inside lead to the merge block, while the end of the body leads to the
                // continue block, where the loop's condition is tested.
                Visit(stmt, merge, continue_block);
                IR::IREmitter ir{*continue_block, continue_block->end()};
                const IR::U1 cond = ir.ConditionRef(VisitExpr(*stmt.cond, ir));
                IR::Block* body = list[index + 1].data.block;
                header->AddBranch(body);
                continue_block->AddBranch(header);
                continue_block->AddBranch(merge);
                list[index].type = Node::Type::Loop;
                list[index].data.loop = {body, continue_block, merge};
                // Pushed only after the body, so the list has the order header, Loop, body,
                // continue block, Repeat.
                PushBlock(continue_block);
                PushNode(Node::Type::Repeat).data.repeat = {cond, header, merge};
                current = merge;
                ip = merge->begin();
                break;
            }
            case StatementType::Break: {
                IR::Block* skip = MergeBlock(parent, stmt);
                IR::IREmitter ir{*current, ip};
                const IR::U1 cond = ir.ConditionRef(VisitExpr(*stmt.cond, ir));
                // The target is the merge block of the nearest enclosing Loop: an If hands
                // break_block on unchanged, so a Break inside an If still leaves the loop.
                current->AddBranch(break_block);
                current->AddBranch(skip);
                PushNode(Node::Type::Break).data.break_node = {cond, break_block, skip};
                current = skip;
                ip = skip->end();
                break;
            }
            case StatementType::Return: {
                // The epilogue gets a separate block. After it there is no current block, so
                // nothing falls through to what follows.
                IR::Block* block = NewBlock();
                IR::IREmitter{*block}.Epilogue();
                if (current)
                    current->AddBranch(block);
                PushBlock(block);
                PushNode(Node::Type::Return);
                current = nullptr;
                break;
            }
            case StatementType::Unreachable:
                PushNode(Node::Type::Unreachable);
                current = nullptr;
                break;
            default: UNREACHABLE_MSG("Statement type {}", static_cast<std::uint32_t>(stmt.type));
            }
        }
        // The list ended in a Return or Unreachable, so there is no edge to add.
        if (!current)
            return;
        // In the root list there is nowhere to fall through to, so its open end is closed with an
        // Unreachable node.
        if (fallthrough_block)
            current->AddBranch(fallthrough_block);
        else
            PushNode(Node::Type::Unreachable);
    }

    Pools& pools;
    CFG& cfg;
    StatementPool& statements;
    IR::AbstractSyntaxList& list;
    std::unordered_set<const IR::Block*> placed;
};

}  // namespace

// The statements last only for this call, but the nodes returned point to IR blocks, so the list
// can be used only as long as those live. The graph changes too: conditional blocks lose their
// branch condition instruction and dummy blocks are added to its pool.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info&) {
    StatementPool statements;
    GotoPass goto_pass{cfg, statements};
    IR::AbstractSyntaxList list;
    TranslatePass{pools, cfg, statements, goto_pass.RootStatement(), list};
    return list;
}

}  // namespace Shader::Gcn
