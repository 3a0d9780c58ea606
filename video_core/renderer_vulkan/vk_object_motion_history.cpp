/*
 * Matches draws to their counterparts in the frame before and hands out vertex slots in a buffer
 * of two halves. `Prepare` ranks a draw among its equals, looks it up in `previous` and stores its
 * new base in `current`. `NextFrame` swaps those maps and flips the half, so last frame's slots
 * are not reused while this frame fills its own.
 */
#include "video_core/renderer_vulkan/vk_object_motion_history.h"

namespace Vulkan::Motion {

uint64_t History::Hash::operator()(const Key& k) const {
    FieldHash h;
    for (const uint64_t f : {k.draw.vs_hash, k.draw.vertex_buffer_hash, k.draw.index_address, k.draw.index_hash,
                             uint64_t{k.draw.count}, uint64_t{k.draw.instances}, uint64_t{k.draw.first_instance},
                             uint64_t{k.draw.first_vertex}, uint64_t{k.draw.span}, uint64_t{k.occurrence}})
        h.Add(f);
    return h.Finish();
}

uint64_t History::GateHash::operator()(const GateKey& k) const {
    FieldHash h;
    for (const uint64_t f : {k.vs_hash, k.vertex_buffer_hash, k.index_address, uint64_t{k.count},
                             uint64_t{k.instances}, uint64_t{k.first_instance}, uint64_t{k.occurrence}})
        h.Add(f);
    return h.Finish();
}

History::History(uint32_t capacity_) : capacity{capacity_} {}

History::Result History::Prepare(const Draw& draw) {
    ++draws;
    Key key{draw, 0};
    auto [rank, inserted] = occurrences.Insert(key);
    // Ranked before the checks below, so a rejected draw still takes a rank: of two equal draws
    // the first gets 0, the second 1.
    key.occurrence = rank->value++;
    (void)inserted;

    const uint64_t need = uint64_t{draw.instances} * draw.span;
    if (need == 0 || uint64_t{draw.span} + draw.first_vertex - 1 > 0x7FFFFFFFull ||
        uint64_t{draw.instances} + draw.first_instance > 0xFFFFFFFFull) {
        ++invalid;
        return {};
    }
    Result result{0, 0, draw.span, draw.instances, draw.first_vertex, draw.first_instance};
    if (const uint32_t* base = previous.find(key)) {
        result.previous_base = *base;
        ++with_history;
    } else {
        ++unmatched;
    }
    // A draw that does not fit keeps its `previous_base` but is not stored, so its key finds no
    // history next frame.
    if (uint64_t{capacity} - used < need) {
        ++capacity_skips;
        return result;
    }
    // The + 1 keeps 0 free for "none": with capacity 100 and 40 slots used, an even frame gives
    // 41, an odd one 141.
    result.current_base = used + 1 + ((frame & 1) ? capacity : 0);
    used += uint32_t(need);
    auto [slot, fresh] = current.Insert(key);
    if (fresh)
        slot->value = result.current_base;
    ++stored;
    return result;
}

void History::NextFrame() {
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
