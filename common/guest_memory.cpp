/*
 * Copies guest memory that may have holes into host memory. The CopySparseMemory overloads choose
 * the pool, region query and view, and CopySparse then runs CopyStretches once or once per piece.
 * The installed queries are atomic pointers, stored with release and loaded with acquire.
 */
#include "common/guest_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/assert.h"
#include "common/zeltor_copy.h"

namespace Common::GuestMemory {

namespace {

std::atomic<RegionQuery> region_query{nullptr};
std::atomic<MaskQuery> mask_query{nullptr};

// The region loop: one stretch of the guest map at a time, copied or zero-filled.
void CopyStretches(RegionQuery query, ViewQuery view, uint64_t source, uint8_t* destination, uint64_t size) {
    while (size > 0) {
        uint64_t start = 0;
        uint64_t end = 0;
        int backed = 0;
        // Stays the whole remainder when the query returns 0, so the rest is zeroed in one go and
        // the loop ends.
        uint64_t n = size;
        bool mapped = false;
        if (query(source, &start, &end, &backed) != 0) {
            // With end equal to source, n would be 0 and the loop would never advance; below it,
            // the subtraction would wrap.
            ASSERT_MSG(end > source, "region query for {:#x} gave [{:#x}, {:#x})", source, start, end);
            // Source 0x1800 in [0x1000, 0x3000) with 0x4000 bytes left gives n = 0x1800, and the
            // next turn asks about 0x3000.
            n = std::min(end - source, size);
            mapped = backed != 0;
        }
        // The view is asked only about the stretch's first address, so its pointer must hold for
        // all n bytes.
        const void* from = !mapped ? nullptr : view ? view(source) : reinterpret_cast<const void*>(source);
        if (from)
            std::memcpy(destination, from, n);
        else
            std::memset(destination, 0, n);
        source += n;
        destination += n;
        size -= n;
    }
}

void CopySparse(ZeltorCopy::Pool& pool, RegionQuery query, ViewQuery view, uint64_t source, void* destination,
                uint64_t size) {
    if (size == 0)
        return;
    ASSERT_MSG(query != nullptr, "guest memory copy before the region query is installed");
    auto* out = static_cast<uint8_t*>(destination);
    if (size >= kParallelCopyThreshold && pool.Enabled()) {
        // Rounds up: 0x200001 bytes make 5 pieces, the last of 1 byte.
        const uint64_t pieces = (size + kParallelCopyPiece - 1) / kParallelCopyPiece;
        pool.ParallelFor(pieces, [&](uint64_t i) {
            const uint64_t offset = i * kParallelCopyPiece;
            // Pieces write separate parts of the destination, but query and view must bear calls
            // from several threads at once.
            CopyStretches(query, view, source + offset, out + offset, std::min(kParallelCopyPiece, size - offset));
        });
        return;
    }
    CopyStretches(query, view, source, out, size);
}

}  // namespace

void SetRegionQuery(RegionQuery query) {
    region_query.store(query, std::memory_order_release);
}

RegionQuery GetRegionQuery() {
    return region_query.load(std::memory_order_acquire);
}

void SetDisabledOptimizationsQuery(MaskQuery query) {
    mask_query.store(query, std::memory_order_release);
}

uint64_t DisabledOptimizations() {
    const MaskQuery query = mask_query.load(std::memory_order_acquire);
    return query != nullptr ? query() : 0;
}

void CopySparseMemory(RegionQuery query, uint64_t source, void* destination, uint64_t size) {
    CopySparse(ZeltorCopy::Instance(), query, nullptr, source, destination, size);
}

void CopySparseMemory(RegionQuery query, ViewQuery view, uint64_t source, void* destination, uint64_t size) {
    CopySparse(ZeltorCopy::Instance(), query, view, source, destination, size);
}

void CopySparseMemory(uint64_t source, void* destination, uint64_t size) {
    CopySparse(ZeltorCopy::Instance(), GetRegionQuery(), nullptr, source, destination, size);
}

void CopySparseMemory(ZeltorCopy::Pool& pool, RegionQuery query, uint64_t source, void* destination,
                      uint64_t size) {
    CopySparse(pool, query, nullptr, source, destination, size);
}

}  // namespace Common::GuestMemory
