#include "video_core/renderer_vulkan/upscaling/vk_object_motion_history.h"

namespace Vulkan::Motion {

namespace {
// Draws per frame whose order is kept for prefetching: enough for any game's frame, and a bound on the memory when
// no frame boundary comes.
constexpr size_t kOrderLimit = size_t{1} << 16;
}  // namespace

History::History(uint32_t capacity_) : capacity{capacity_} {}

bool History::ConstantsChanged(GateKey key, uint64_t constants) {
    // One hash of the fields serves the rank lookup and, for the usual rank 0, both frame maps.
    const uint64_t fields = GateHash::Fields(key);
    const uint64_t first_hash = DrawHash::WithRank(fields, 0);
    key.occurrence = gate_occurrences.Insert(key, first_hash).first->value++;
    const uint64_t hash = key.occurrence == 0 ? first_hash : DrawHash::WithRank(fields, key.occurrence);
    const uint64_t* before = gate_previous.find(key, hash);
    const bool changed = before != nullptr && *before != constants;
    if (auto [slot, fresh] = gate_current.Insert(key, hash); fresh)
        slot->value = constants;
    if (!changed)
        ++still;
    return changed;
}

History::Result History::Prepare(const Draw& draw) {
    ++draws;
    Key key{draw, 0};
    const uint64_t fields = Hash::Fields(key);
    const uint64_t first_hash = DrawHash::WithRank(fields, 0);
    // Most draws are the first of their kind: their slots in the frame maps load while the rank is looked up.
    previous.Prefetch(first_hash);
    current.Prefetch(first_hash);
    PrefetchAhead();
    key.occurrence = occurrences.Insert(key, first_hash).first->value++;
    const uint64_t hash = key.occurrence == 0 ? first_hash : DrawHash::WithRank(fields, key.occurrence);
    if (order.size() < kOrderLimit)
        order.push_back({first_hash, hash});

    const uint64_t need = uint64_t{draw.instances} * draw.span;
    if (need == 0 || uint64_t{draw.span} + draw.first_vertex - 1 > 0x7FFFFFFFull ||
        uint64_t{draw.instances} + draw.first_instance > 0xFFFFFFFFull) {
        ++invalid;
        return {};
    }
    Result result{0, 0, draw.span, draw.instances, draw.first_vertex, draw.first_instance};
    if (const uint32_t* base = previous.find(key, hash)) {
        result.previous_base = *base;
        ++with_history;
    } else {
        ++unmatched;
    }
    if (uint64_t{capacity} - used < need) {
        ++capacity_skips;
        return result;
    }
    result.current_base = used + 1 + ((frame & 1) ? capacity : 0);
    used += uint32_t(need);
    auto [slot, fresh] = current.Insert(key, hash);
    if (fresh)
        slot->value = result.current_base;
    ++stored;
    return result;
}

// A game draws much the same in the same order every frame, so the draw a few places further on in last frame's
// order is likely the one coming then; its slots, far apart in maps bigger than the caches, start loading now.
void History::PrefetchAhead() {
    constexpr size_t kAhead = 4;
    const size_t next = order.size() + kAhead;
    if (next >= previous_order.size())
        return;
    const Hashes& ahead = previous_order[next];
    occurrences.Prefetch(ahead.first);
    previous.Prefetch(ahead.ranked);
    current.Prefetch(ahead.ranked);
}

void History::NextFrame() {
    order.swap(previous_order);
    order.clear();
    previous.Swap(current);
    current.Clear();
    occurrences.Clear();
    gate_previous.Swap(gate_current);
    gate_current.Clear();
    gate_occurrences.Clear();
    ++frame;
    used = 0;
}

}  // namespace Vulkan::Motion
