#include "video_core/renderer_vulkan/upscaling/vk_object_motion_history.h"

#include <cstring>

namespace Vulkan::Motion {

namespace {
// Draws per frame whose order is kept: enough for any game's frame, and a bound on the memory when no frame boundary
// comes.
constexpr size_t kEntryLimit = size_t{1} << 16;

// Whether two draws have equal fields: the fields fill the first 52 bytes without gaps, so one comparison of those
// bytes decides it (the tail padding after them, where a Key keeps the rank, is left out).
constexpr size_t kDrawFieldBytes = offsetof(Draw, span) + sizeof(Draw::span);
static_assert(kDrawFieldBytes == 4 * sizeof(uint64_t) + 5 * sizeof(uint32_t));
bool SameFields(const Draw& a, const Draw& b) {
    return std::memcmp(&a, &b, kDrawFieldBytes) == 0;
}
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
    if (in_step && stepped < previous_entries.size() && SameFields(previous_entries[stepped].key, draw)) {
        // Last frame's draw at this place: the same rank among the same draws so far, the same base in the other
        // half, and this frame's list is last frame's up to here.
        const uint32_t base = previous_entries[stepped++].base;
        return Place(draw, base != 0 ? base + HalfStart(frame - 1) : 0);
    }
    return PrepareMapped(draw);
}

History::Result History::PrepareMapped(const Draw& draw) {
    if (in_step)
        LeaveStep();
    Key key{draw, 0};
    const uint64_t fields = Hash::Fields(key);
    const uint64_t first_hash = DrawHash::WithRank(fields, 0);
    // Most draws are the first of their kind: their slots in the frame maps load while the rank is looked up.
    previous.Prefetch(first_hash);
    current.Prefetch(first_hash);
    PrefetchAhead();
    key.occurrence = occurrences.Insert(key, first_hash).first->value++;
    const uint64_t hash = key.occurrence == 0 ? first_hash : DrawHash::WithRank(fields, key.occurrence);
    const bool listed = entries.size() < kEntryLimit;
    if (listed)
        entries.push_back({key, 0, static_cast<uint32_t>(hash)});

    const uint32_t* previous_base = previous.find(key, hash);
    const Result result = Place(draw, previous_base != nullptr ? *previous_base : 0);
    if (result.current_base != 0) {
        if (listed)
            entries.back().base = result.current_base - HalfStart(frame);
        if (auto [slot, fresh] = current.Insert(key, hash); fresh)
            slot->value = result.current_base;
    }
    return result;
}

inline History::Result History::Place(const Draw& draw, uint32_t previous_base) {
    const uint64_t need = uint64_t{draw.instances} * draw.span;
    if (need == 0 || uint64_t{draw.span} + draw.first_vertex - 1 > 0x7FFFFFFFull ||
        uint64_t{draw.instances} + draw.first_instance > 0xFFFFFFFFull) {
        ++invalid;
        return {};
    }
    Result result{0, previous_base, draw.span, draw.instances, draw.first_vertex, draw.first_instance};
    if (previous_base != 0)
        ++with_history;
    else
        ++unmatched;
    if (uint64_t{capacity} - used < need) {
        ++capacity_skips;
        return result;
    }
    result.current_base = used + 1 + HalfStart(frame);
    used += uint32_t(need);
    ++stored;
    return result;
}

void History::LeaveStep() {
    in_step = false;
    entries.assign(previous_entries.begin(), previous_entries.begin() + static_cast<ptrdiff_t>(stepped));
    for (const Entry& e : entries) {
        const uint64_t fields = Hash::Fields(e.key);
        Key first = e.key;
        first.occurrence = 0;
        occurrences.Insert(first, DrawHash::WithRank(fields, 0)).first->value = e.key.occurrence + 1;
        if (e.base != 0)
            current.Insert(e.key, DrawHash::WithRank(fields, e.key.occurrence)).first->value =
                e.base + HalfStart(frame);
    }
    if (previous_in_maps)
        return;
    previous_in_maps = true;
    for (const Entry& e : previous_entries)
        if (e.base != 0)
            previous.Insert(e.key, Hash{}(e.key)).first->value = e.base + HalfStart(frame - 1);
}

// A game draws much the same in the same order every frame, so the draw a few places further on in last frame's
// order is likely the one coming then; its slots, far apart in maps bigger than the caches, start loading now.
void History::PrefetchAhead() {
    constexpr size_t kAhead = 4;
    const size_t next = entries.size() + kAhead;
    if (next >= previous_entries.size())
        return;
    // The maps are far smaller than 2^32 slots: the low half of the hash picks the slot. The rank map holds the
    // rank-0 key, whose hash the entry has when it is the first of its kind.
    const Entry& ahead = previous_entries[next];
    if (ahead.key.occurrence == 0)
        occurrences.Prefetch(ahead.hash_low);
    previous.Prefetch(ahead.hash_low);
    current.Prefetch(ahead.hash_low);
}

void History::NextFrame() {
    if (in_step) {
        // This frame's list is the start of last frame's.
        previous_entries.resize(stepped);
    } else {
        entries.swap(previous_entries);
    }
    entries.clear();
    previous_in_maps = !in_step;
    in_step = true;
    stepped = 0;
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
