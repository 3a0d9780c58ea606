// Which byte ranges of which buffers recorded work has read and written since the last barrier, so that the copy
// engine records a barrier only when a new access overlaps an earlier one.
//
// 64 red-black trees, chosen by a hash of the buffer and the access kind, live in one vector of 32-byte nodes
// addressed by 21-bit indices. Overlapping ranges merge on insertion; Clear costs as much as the trees used; freed
// subtrees return to the free list lazily, one node at a time, as they are reused. Single-threaded.
//
// In front of the trees, per access kind, a bitmap of 256-byte granules (placed by their buffer in 8192 bits)
// holds a set bit for every granule a recorded byte lies in. A query over a few granules whose bits are all clear
// overlaps nothing and skips the tree; between two barriers most queries end there. A range wider than a few
// granules, or more ranges than the bitmap holds usefully, switches its kind's bitmap off until the next Clear.
//
// While its bitmap is on, a kind's new ranges wait in a short list and go into the trees only when the list is
// full (in order, so the trees end as they would have), when the bitmap goes off, or when the trees are inspected;
// the queries the bitmap lets through look at the list too. Between two barriers most ranges are never put into a
// tree at all.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Vulkan {

struct AddressRange {
    uint64_t buffer;  // the buffer's identity (its address), used only as a number
    uint64_t start;   // first byte
    uint64_t end;     // last byte, inclusive
};

enum class Access : uint32_t { Read = 1, Write = 2 };

// Aligned so that no node straddles two cache lines.
struct alignas(32) BarrierTreeNode {
    // bit 0 colour (1 red; in a root slot, 1 marks the tree unbalanced), bits 1-21 left child, 22-42 right
    // child, 43-63 parent. Index 0 is no node.
    uint64_t word;
    AddressRange range;
};
static_assert(sizeof(BarrierTreeNode) == 32);

class BarrierTracker {
public:
    // The highest node index 21 bits can hold.
    static constexpr uint32_t kMaxNodeIndex = (1u << 21) - 1;

    BarrierTracker();

    void InsertRange(const AddressRange& range, Access access);
    // Whether a recorded range of this kind and buffer overlaps the given one.
    bool FindRange(const AddressRange& range, Access access) const;
    void Clear();

    // The inspections below first put the waiting ranges into the trees.
    // The node list's high-water mark (null node and root slots included).
    size_t NodeCapacity() {
        FlushPending();
        return nodes.size();
    }
    // Checks ordering, disjointness, links and (for trees not marked unbalanced) the red-black rules; the first
    // broken rule, or empty.
    std::string Validate();
    // A tree lost its balance guarantee through a deletion (until it is emptied or cleared).
    bool IsMarkedUnbalanced(uint32_t tree) {
        FlushPending();
        return (root_mask >> (tree - 1) & 1) && (nodes[tree].word & 1);
    }

    // The tree (1-64) of a buffer and access kind: reads in 1-32, writes in 33-64.
    static uint32_t TreeOf(uint64_t buffer, Access access) {
        const uint32_t h = static_cast<uint32_t>(buffer) * 93887u;
        return 1 + ((h ^ (h >> 16)) & 31) + (access == Access::Write ? 32 : 0);
    }

    static constexpr uint64_t kIndexMask = (1ULL << 21) - 1;
    static constexpr int kLeftShift = 1;
    static constexpr int kRightShift = 22;
    static constexpr int kParentShift = 43;

private:
    uint32_t Left(uint32_t i) const { return static_cast<uint32_t>((nodes[i].word >> kLeftShift) & kIndexMask); }
    uint32_t Right(uint32_t i) const { return static_cast<uint32_t>((nodes[i].word >> kRightShift) & kIndexMask); }
    uint32_t Parent(uint32_t i) const {
        return static_cast<uint32_t>((nodes[i].word >> kParentShift) & kIndexMask);
    }
    bool IsRed(uint32_t i) const { return (nodes[i].word & 1) != 0; }

    void InsertIntoTree(const AddressRange& range, uint32_t tree);
    void FlushPending(uint32_t kind);
    void FlushPending() {
        FlushPending(0);
        FlushPending(1);
    }
    uint32_t AllocateNode();
    void FreeNode(uint32_t index);
    uint32_t FindNode(const AddressRange& range, uint32_t tree) const;
    uint32_t InsertNode(const AddressRange& range, uint32_t tree);
    void RemoveNode(uint32_t node, uint32_t tree);
    void RebalancePostInsert(uint32_t node, uint32_t tree);
    void RotateLeft(uint32_t node, uint32_t tree);
    void RotateRight(uint32_t node, uint32_t tree);
    template <int outer_shift, int inner_shift>
    void Rotate(uint32_t node, uint32_t tree);

    static constexpr int kGranuleShift = 8;
    static constexpr uint32_t kFilterBits = 8192;
    static constexpr uint64_t kFilterSpan = 4;      // granules a range may span and still use the bitmap
    static constexpr uint32_t kFilterRanges = 1024;  // ranges noted before the bitmap is too full to help
    static constexpr size_t kPendingLimit = 256;
    // A buffer's granules take consecutive bits from a place its hash picks: one multiply a query.
    static uint64_t FilterBase(uint64_t buffer) { return (buffer * 0x9E3779B97F4A7C15ULL) >> 51; }
    // Whether the kind's bitmap shows that no recorded byte can lie in the range.
    bool FilterClear(const AddressRange& range, uint32_t kind) const;
    void FilterNote(const AddressRange& range, uint32_t kind);

    struct Filter {
        std::array<uint64_t, kFilterBits / 64> words{};
        uint32_t noted = 0;
        bool off = false;
    };
    std::array<Filter, 2> filters;  // reads, writes
    std::array<std::vector<AddressRange>, 2> pending;

    uint64_t root_mask = 0;
    uint64_t populated_mask = 0;
    std::vector<BarrierTreeNode> nodes;
    std::vector<uint32_t> free_list;
};

}  // namespace Vulkan
