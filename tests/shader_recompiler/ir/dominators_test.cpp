// Dominators and dominance frontiers on small graphs.
#include <algorithm>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/dominators.h"

namespace {

using namespace Shader::IR;
using shader_ir_test::TestProgram;

// A graph of `n` blocks with the given edges; `post_order` lists block indices in post order, entry last.
struct Graph {
    TestProgram t;
    std::vector<Block*> blocks;
    std::vector<Block*> post_order;

    Graph(size_t n, std::initializer_list<std::pair<int, int>> edges, std::initializer_list<int> order) {
        for (size_t i = 0; i < n; ++i)
            blocks.push_back(&t.NewBlock());
        for (const auto& [from, to] : edges)
            blocks[from]->AddBranch(blocks[to]);
        uint32_t number = 0;
        for (int index : order) {
            blocks[index]->SetPostOrderNumber(number++);
            post_order.push_back(blocks[index]);
        }
        ComputeDominators(post_order);
        ComputeDominanceFrontiers(post_order);
    }
    int Idom(int index) const {
        const Block* idom = blocks[index]->ImmediateDominator();
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i] == idom)
                return static_cast<int>(i);
        return -1;
    }
    std::vector<int> Frontier(int index) const {
        std::vector<int> result;
        for (const Block* block : blocks[index]->DominanceFrontier())
            result.push_back(static_cast<int>(std::ranges::find(blocks, block) - blocks.begin()));
        return result;
    }
};

TEST(IrDominators, DiamondInEitherPostOrder) {
    // 0 entry -> 1, 2 -> 3 merge.
    for (const auto& order : {std::vector<int>{3, 1, 2, 0}, std::vector<int>{3, 2, 1, 0}}) {
        Graph g(4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {order[0], order[1], order[2], order[3]});
        EXPECT_EQ(g.Idom(0), 0);
        EXPECT_EQ(g.Idom(1), 0);
        EXPECT_EQ(g.Idom(2), 0);
        EXPECT_EQ(g.Idom(3), 0);
        EXPECT_EQ(g.Frontier(1), std::vector<int>{3});
        EXPECT_EQ(g.Frontier(2), std::vector<int>{3});
        EXPECT_TRUE(g.Frontier(0).empty());
    }
}

TEST(IrDominators, LoopWithBackEdge) {
    // 0 -> 1 header -> 2 body -> 1; 1 -> 3 exit.
    Graph g(4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}, {2, 3, 1, 0});
    EXPECT_EQ(g.Idom(1), 0);
    EXPECT_EQ(g.Idom(2), 1);
    EXPECT_EQ(g.Idom(3), 1);
    // The header is in its own frontier and in the body's.
    EXPECT_EQ(g.Frontier(2), std::vector<int>{1});
    EXPECT_EQ(g.Frontier(1), std::vector<int>{1});
}

TEST(IrDominators, SingleBlockAndUnreachablePredecessor) {
    Graph single(1, {}, {0});
    EXPECT_EQ(single.Idom(0), 0);

    // Block 3 branches into the merge but is not reached from the entry: it keeps no dominator, and walking its
    // (empty) dominator chain for the frontier stops instead of running off it.
    Graph g(4, {{0, 1}, {0, 2}, {3, 2}, {1, 2}}, {2, 1, 0});
    EXPECT_EQ(g.Idom(3), -1);
    EXPECT_EQ(g.Idom(2), 0);
    EXPECT_EQ(g.Frontier(3), std::vector<int>{2});
    EXPECT_EQ(g.Frontier(1), std::vector<int>{2});
}

}  // namespace
