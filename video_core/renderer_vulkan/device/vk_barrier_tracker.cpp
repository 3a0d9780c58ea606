/*
 * Remembers which byte ranges of buffers were read or written and tells whether a new range
 * overlaps one of them. InsertRange enters a range in a bit filter and a short pending list;
 * ranges move on to red-black trees when the list is full or the filter is off. FindRange asks the
 * three in the same order. The trees share one pool of nodes linked by index, where 0 means no
 * node and 1 to 64 are fixed root slots.
 */
#include "video_core/renderer_vulkan/device/vk_barrier_tracker.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"

namespace Vulkan {
namespace {

constexpr uint32_t kTrees = 64;
constexpr uint64_t kIndexMask = BarrierTracker::kIndexMask;
constexpr int kLeftShift = BarrierTracker::kLeftShift;
constexpr int kRightShift = BarrierTracker::kRightShift;
constexpr int kParentShift = BarrierTracker::kParentShift;

constexpr uint32_t Field(uint64_t word, int shift) {
    return static_cast<uint32_t>((word >> shift) & kIndexMask);
}

constexpr void SetField(uint64_t& word, int shift, uint32_t value) {
    word = (word & ~(kIndexMask << shift)) | (static_cast<uint64_t>(value) << shift);
}

// Both tests are written without branches: the descent's direction is data, so that a search mispredicts only
// where it ends.
bool Overlaps(const AddressRange& node, const AddressRange& range) {
    return (node.buffer == range.buffer) & (node.end >= range.start) & (node.start <= range.end);
}

// The search goes right when the node orders before the range: by buffer, then by start.
bool GoesRight(const AddressRange& node, const AddressRange& range) {
    // Comparing starts is enough because both callers have already ruled out an overlap, and
    // disjoint ranges have the same order by start and by end.
    return (node.buffer < range.buffer) | ((node.buffer == range.buffer) & (node.start < range.start));
}

// The child link a search follows: the right link when `right`, else the left one.
uint32_t Child(uint64_t word, bool right) {
    return static_cast<uint32_t>((word >> (kLeftShift + 21 * static_cast<int>(right))) & kIndexMask);
}

}  // namespace

BarrierTracker::BarrierTracker() {
    nodes.resize(1 + kTrees, BarrierTreeNode{});
}

// Freeing is lazy: the free list holds the tops of discarded subtrees, and a node's children join
// it when the node itself is reused. This lets Clear drop a tree of whatever size with two pushes.
// It also means that a node whose children live on must have its word zeroed before FreeNode, or
// those children would be handed out while in use.
uint32_t BarrierTracker::AllocateNode() {
    if (free_list.empty()) {
        // Indices past 21 bits would wrap into the neighbouring link fields and corrupt every tree.
        ASSERT_MSG(nodes.size() <= kMaxNodeIndex,
                   "Barrier tracker needs more than {} nodes between clears; clear it more often", kMaxNodeIndex);
        nodes.push_back(BarrierTreeNode{});
        return static_cast<uint32_t>(nodes.size() - 1);
    }
    const uint32_t index = free_list.back();
    free_list.pop_back();
    FreeNode(Left(index));
    FreeNode(Right(index));
    nodes[index].word = 0;
    return index;
}

void BarrierTracker::FreeNode(uint32_t index) {
    if (index != 0)
        free_list.push_back(index);
}

// One path down is enough since the ranges within a tree are disjoint: when a node does not
// overlap, whatever does lies on a single side of it. The mask is tested first because an emptied
// tree's root slot still holds its old range.
uint32_t BarrierTracker::FindNode(const AddressRange& range, uint32_t tree) const {
    if ((root_mask & (1ULL << (tree - 1))) == 0)
        return 0;
    uint32_t n = tree;
    do {
        const BarrierTreeNode& node = nodes[n];
        if (Overlaps(node.range, range))
            return n;
        n = Child(node.word, GoesRight(node.range, range));
    } while (n != 0);
    return 0;
}

// True means that no noted range overlaps; false means merely that one might. Granules can share a
// bit through the modulo, which costs a needless search but hides nothing. Ranges too wide to test
// count as a possible hit.
bool BarrierTracker::FilterClear(const AddressRange& range, uint32_t kind) const {
    const Filter& filter = filters[kind];
    if (filter.off)
        return false;
    const uint64_t first = range.start >> kGranuleShift, last = range.end >> kGranuleShift;
    if (last - first >= kFilterSpan)
        return false;
    const uint64_t base = FilterBase(range.buffer);
    for (uint64_t granule = first; granule <= last; ++granule) {
        const uint32_t bit = static_cast<uint32_t>((base + granule) % kFilterBits);
        if ((filter.words[bit / 64] >> (bit % 64)) & 1)
            return false;
    }
    return true;
}

void BarrierTracker::FilterNote(const AddressRange& range, uint32_t kind) {
    Filter& filter = filters[kind];
    if (filter.off)
        return;
    const uint64_t first = range.start >> kGranuleShift, last = range.end >> kGranuleShift;
    // A range that is too wide, or one past the limit, is not entered in the bits, so the filter
    // has to stay off until Clear; otherwise FilterClear would deny an overlap with it.
    if (last - first >= kFilterSpan || ++filter.noted > kFilterRanges) {
        filter.off = true;
        return;
    }
    const uint64_t base = FilterBase(range.buffer);
    for (uint64_t granule = first; granule <= last; ++granule) {
        const uint32_t bit = static_cast<uint32_t>((base + granule) % kFilterBits);
        filter.words[bit / 64] |= 1ULL << (bit % 64);
    }
}

// Looks just at ranges inserted with the same kind of access, so a caller that cares about reads
// and writes has to ask twice.
bool BarrierTracker::FindRange(const AddressRange& range, Access access) const {
    const uint32_t kind = access == Access::Write;
    if (FilterClear(range, kind))
        return false;
    // The latest ranges first: a repeated access finds its twin early.
    const std::vector<AddressRange>& waiting = pending[kind];
    for (size_t i = waiting.size(); i-- > 0;) {
        if (Overlaps(waiting[i], range))
            return true;
    }
    return FindNode(range, TreeOf(range.buffer, access)) != 0;
}

void BarrierTracker::FlushPending(uint32_t kind) {
    const Access access = kind != 0 ? Access::Write : Access::Read;
    for (const AddressRange& range : pending[kind])
        InsertIntoTree(range, TreeOf(range.buffer, access));
    pending[kind].clear();
}

// Returns 0 when the range was stored, or else the index of a node that overlaps it, with the tree
// unchanged. The first range of a tree goes straight into the root slot.
uint32_t BarrierTracker::InsertNode(const AddressRange& range, uint32_t tree) {
    const uint64_t bit = 1ULL << (tree - 1);
    if ((root_mask & bit) == 0) {
        root_mask |= bit;
        nodes[tree].word = 0;
        nodes[tree].range = range;
        return 0;
    }
    uint32_t parent = tree;
    bool right = false;
    while (true) {
        const AddressRange& node = nodes[parent].range;
        if (Overlaps(node, range))
            return parent;
        right = GoesRight(node, range);
        const uint32_t child = Child(nodes[parent].word, right);
        if (child == 0)
            break;
        parent = child;
    }
    const uint32_t n = AllocateNode();
    SetField(nodes[parent].word, right ? kRightShift : kLeftShift, n);
    nodes[n].word = 1;  // red
    SetField(nodes[n].word, kParentShift, parent);
    nodes[n].range = range;
    // Bit 0 of the root's word is not a colour but a mark that RemoveNode has given up the
    // balance; from then on nodes are added without rotations until the tree is emptied. A red
    // node directly under the root breaks no rule.
    if (parent != tree && (nodes[tree].word & 1) == 0)
        RebalancePostInsert(n, tree);
    // Set from the second node on; a lone root has no links to free, so Clear can skip it.
    populated_mask |= bit;
    return 0;
}

void BarrierTracker::InsertRange(const AddressRange& range, Access access) {
    // Merged ranges cover only bytes of the ranges merged, whose granules are noted already.
    const uint32_t kind = access == Access::Write;
    FilterNote(range, kind);
    if (!filters[kind].off && pending[kind].size() < kPendingLimit) {
        pending[kind].push_back(range);
        return;
    }
    FlushPending(kind);
    InsertIntoTree(range, TreeOf(range.buffer, access));
}

// Keeps the ranges of a tree disjoint, which the searches depend on. The parts of the range that
// stick out of the node it hit are searched: if they are free the node grows in place, so [16, 31]
// with [8, 40] becomes [8, 40]. If not, the overlapping nodes are removed and their union is
// inserted: [0, 9] and [20, 29] with [5, 24] become [0, 29].
void BarrierTracker::InsertIntoTree(const AddressRange& range, uint32_t tree) {
    const uint32_t n = InsertNode(range, tree);
    if (n == 0)
        return;
    AddressRange& node = nodes[n].range;
    if (node.start <= range.start && node.end >= range.end)
        return;
    uint32_t found = 0;
    if (range.start < node.start)
        found = FindNode({range.buffer, range.start, node.start - 1}, tree);
    if (found == 0 && range.end > node.end)
        found = FindNode({range.buffer, node.end + 1, range.end}, tree);
    if (found == 0) {
        node.start = std::min(node.start, range.start);
        node.end = std::max(node.end, range.end);
        return;
    }
    AddressRange merged = range;
    while (found != 0) {
        merged.start = std::min(merged.start, nodes[found].range.start);
        merged.end = std::max(merged.end, nodes[found].range.end);
        RemoveNode(found, tree);
        // Searching for the original range suffices: merged grows beyond it just over bytes of
        // removed nodes, and those were disjoint from the rest.
        found = FindNode(range, tree);
    }
    InsertNode(merged, tree);
}

void BarrierTracker::RemoveNode(uint32_t d, uint32_t tree) {
    if (Left(d) != 0 && Right(d) != 0) {
        uint32_t successor = Right(d);
        while (Left(successor) != 0)
            successor = Left(successor);
        // The successor is the leftmost node of the right subtree and has no left child, so what
        // remains is to remove a node with at most one child.
        nodes[d].range = nodes[successor].range;
        d = successor;
    }
    // Deleting without repair: the tree stays a correct search tree, its balance is no longer promised.
    if (d != tree && !IsRed(d))
        nodes[tree].word |= 1;

    const uint32_t child = Left(d) != 0 ? Left(d) : Right(d);
    // The child's contents move up into d's slot, so the link from above stays valid and a root
    // stays in its fixed slot. The root also keeps its own bit 0, the balance mark, instead of
    // taking the child's colour.
    if (child != 0) {
        const uint64_t parent_field = nodes[d].word & (kIndexMask << kParentShift);
        const uint64_t own_colour = nodes[d].word & 1;
        uint64_t word = (nodes[child].word & ~(kIndexMask << kParentShift)) | parent_field;
        if (d == tree)
            word = (word & ~1ULL) | own_colour;
        nodes[d].word = word;
        nodes[d].range = nodes[child].range;
        for (const uint32_t grandchild : {Left(d), Right(d)}) {
            if (grandchild != 0)
                SetField(nodes[grandchild].word, kParentShift, d);
        }
        // Its former children now hang under d; without this AllocateNode would free them along
        // with the slot.
        nodes[child].word = 0;
        FreeNode(child);
        return;
    }
    if (d == tree) {
        const uint64_t bit = 1ULL << (tree - 1);
        root_mask &= ~bit;
        populated_mask &= ~bit;
        return;
    }
    const uint32_t parent = Parent(d);
    SetField(nodes[parent].word, Left(parent) == d ? kLeftShift : kRightShift, 0);
    nodes[d].word = 0;
    FreeNode(d);
}

// Rotation that exchanges payloads instead of relinking from above: Y, X's child on the `outer` side, moves up by
// taking X's slot (so no parent's link changes and a root stays in its slot), and X's payload moves into Y's slot,
// now X's child on the `inner` side.
template <int outer, int inner>
void BarrierTracker::Rotate(uint32_t x, uint32_t tree) {
    const uint32_t y = Field(nodes[x].word, outer);
    const uint32_t a = Field(nodes[x].word, inner);
    const uint32_t b = Field(nodes[y].word, inner);
    const uint32_t c = Field(nodes[y].word, outer);
    const uint64_t x_colour = nodes[x].word & 1;
    const uint64_t y_colour = nodes[y].word & 1;
    std::swap(nodes[x].range, nodes[y].range);
    nodes[x].word = (nodes[x].word & ~1ULL) | (x == tree ? 0 : y_colour);
    SetField(nodes[x].word, inner, y);
    SetField(nodes[x].word, outer, c);
    nodes[y].word = x_colour;
    SetField(nodes[y].word, inner, a);
    SetField(nodes[y].word, outer, b);
    SetField(nodes[y].word, kParentShift, x);
    // Subtree b stays under slot y and merely changes sides, so its parent link is still right; a
    // and c have moved to the other slot.
    if (a != 0)
        SetField(nodes[a].word, kParentShift, y);
    if (c != 0)
        SetField(nodes[c].word, kParentShift, x);
}

void BarrierTracker::RotateLeft(uint32_t x, uint32_t tree) {
    Rotate<kRightShift, kLeftShift>(x, tree);
}

void BarrierTracker::RotateRight(uint32_t x, uint32_t tree) {
    Rotate<kLeftShift, kRightShift>(x, tree);
}

void BarrierTracker::RebalancePostInsert(uint32_t n, uint32_t tree) {
    const auto set_red = [this](uint32_t i) { nodes[i].word |= 1; };
    const auto set_black = [this](uint32_t i) { nodes[i].word &= ~1ULL; };
    while (n != tree && IsRed(Parent(n))) {
        uint32_t p = Parent(n);
        const uint32_t g = Parent(p);
        const bool parent_is_left = Left(g) == p;
        const uint32_t uncle = parent_is_left ? Right(g) : Left(g);
        if (uncle != 0 && IsRed(uncle)) {
            set_black(p);
            set_black(uncle);
            set_red(g);
            n = g;
            continue;
        }
        // Rotations move payloads, not slots: after the inner rotation the same slot holds the lower node.
        if (parent_is_left && Right(p) == n)
            RotateLeft(p, tree);
        else if (!parent_is_left && Left(p) == n)
            RotateRight(p, tree);
        p = Parent(n);
        // The rotation below swaps these colours along with the ranges: slot g ends black above
        // two red nodes, and the loop stops.
        set_black(p);
        set_red(g);
        if (parent_is_left)
            RotateRight(g, tree);
        else
            RotateLeft(g, tree);
    }
    // A recolouring step may have made the root red, which in its word would read as lost balance.
    set_black(tree);
}

void BarrierTracker::Clear() {
    for (uint32_t kind = 0; kind < 2; ++kind) {
        if (filters[kind].noted != 0 || filters[kind].off)
            filters[kind] = Filter{};
        pending[kind].clear();
    }
    root_mask = 0;
    for (uint32_t tree = 1; tree <= kTrees; ++tree) {
        const uint64_t bit = 1ULL << (tree - 1);
        if ((populated_mask & bit) == 0)
            continue;
        if (nodes[tree].word != 0) {
            FreeNode(Left(tree));
            FreeNode(Right(tree));
            nodes[tree].word = 0;
        }
        populated_mask &= ~bit;
    }
}

std::string BarrierTracker::Validate() {
    // Moves the pending ranges into the trees first, so a check changes the tracker's layout
    // though not its answers.
    FlushPending();
    for (uint32_t tree = 1; tree <= kTrees; ++tree) {
        if ((root_mask & (1ULL << (tree - 1))) == 0)
            continue;
        // Colours and black heights are checked while the tree is balanced; order and parent links
        // are checked regardless.
        const bool balanced = (nodes[tree].word & 1) == 0;
        std::string error;
        // Returns the black height of the subtree, checking order against the bounds (ranges inclusive).
        const auto walk = [&](auto&& self, uint32_t n, uint32_t parent, const AddressRange* low,
                              const AddressRange* high) -> int {
            if (n == 0)
                return 1;
            if (!error.empty())
                return 0;
            const AddressRange& r = nodes[n].range;
            if (n != tree && Parent(n) != parent)
                error = fmt::format("tree {} node {}: parent link {} instead of {}", tree, n, Parent(n), parent);
            if (r.start > r.end)
                error = fmt::format("tree {} node {}: start after end", tree, n);
            if (low && (low->buffer > r.buffer || (low->buffer == r.buffer && low->end >= r.start)))
                error = fmt::format("tree {} node {}: out of order or overlapping on the left", tree, n);
            if (high && (high->buffer < r.buffer || (high->buffer == r.buffer && high->start <= r.end)))
                error = fmt::format("tree {} node {}: out of order or overlapping on the right", tree, n);
            const bool red = n != tree && IsRed(n);
            if (balanced && red && ((Left(n) && IsRed(Left(n))) || (Right(n) && IsRed(Right(n)))))
                error = fmt::format("tree {} node {}: red node with a red child", tree, n);
            const int left = self(self, Left(n), n, low, &r);
            const int right = self(self, Right(n), n, &r, high);
            // The test for an empty error keeps the first one: after it the walk returns 0 early,
            // which would look like unequal heights.
            if (balanced && left != right && error.empty())
                error = fmt::format("tree {} node {}: black heights {} and {}", tree, n, left, right);
            return left + (red ? 0 : 1);
        };
        walk(walk, tree, 0, nullptr, nullptr);
        if (!error.empty())
            return error;
    }
    return {};
}

}  // namespace Vulkan
