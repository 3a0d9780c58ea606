/*
 * Rewrites a reserved 64-dword Nop in place, so the command buffer keeps its length while it gains
 * a label write, a flip marker and, for some kinds, a closing packet. CheckFlipPlaceholder comes
 * first, because PatchFlipPlaceholder looks at the kind but not at the header. Each layout adds up
 * to exactly 64 dwords, so parsing resumes right behind the placeholder.
 */
#include "core/libraries/gnmdriver/gnm_flip_placeholder.h"

#include <algorithm>

namespace Libraries::GnmDriver {

FlipPlaceholderError CheckFlipPlaceholder(std::span<const std::uint32_t, FlipPlaceholderDwords> placeholder) {
    if (placeholder[0] != FlipPlaceholderHeader)
        return FlipPlaceholderError::NoPlaceholder;
    // An unknown kind passes this check and is refused by PatchFlipPlaceholder instead.
    if (placeholder[1] == FlipKindLabel && (placeholder[2] & 3) != 0)
        return FlipPlaceholderError::MisalignedLabel;
    return FlipPlaceholderError::None;
}

bool PatchFlipPlaceholder(std::span<std::uint32_t, FlipPlaceholderDwords> placeholder, std::uintptr_t label_array,
                          std::uint32_t index) {
    // The request is read out before any write, since the new packets overwrite dwords 0 to 6.
    const std::uint32_t kind = placeholder[1];
    const std::uint32_t label_lo = placeholder[2] & ~3u;
    const std::uint32_t label_hi = placeholder[3];
    const std::uint32_t label_value = placeholder[4];
    // With 4 in dword 5 and 1 in dword 6 this gives 0x500 + 4 + 0x1000 = 0x1504.
    const std::uint32_t eop_event = 0x500 + (placeholder[5] & 0x3F) + ((placeholder[6] & 0x3F) << 12);

    std::uint32_t filler_header;
    // The filler Nop starts at dword 5, and its count field is its payload minus one. 0x39 spans
    // 59 dwords, up to the end; 0x34 spans 54 and leaves dwords 59 to 63 for the label write; 0x33
    // spans 53 and leaves dwords 58 to 63 for the end-of-pipe packet.
    switch (kind) {
    case FlipKindPlain:
        filler_header = 0xC0391000;
        break;
    case FlipKindLabel:
        filler_header = 0xC0341000;
        break;
    case FlipKindEopInterrupt:
    case FlipKindEopLabelInterrupt:
        filler_header = 0xC0331000;
        break;
    default:
        return false;
    }

    // The display buffer's label goes to 1 ahead of the flip marker; the video-out driver clears it after the flip.
    const std::uint64_t buffer_label = (label_array + 8 * std::uint64_t{index}) & ~std::uint64_t{3};
    placeholder[0] = 0xC0033700;  // WriteData, 5 dwords
    placeholder[1] = 0x00000500;  // destination: memory
    placeholder[2] = static_cast<std::uint32_t>(buffer_label);
    placeholder[3] = static_cast<std::uint32_t>(buffer_label >> 32);
    placeholder[4] = 1;
    placeholder[5] = filler_header;
    placeholder[6] = FlipMarker;

    if (kind == FlipKindLabel) {
        const std::uint32_t tail[] = {0xC0033700, 0x00000500, label_lo, label_hi, label_value};
        std::copy(std::begin(tail), std::end(tail), placeholder.begin() + 59);
    } else if (kind == FlipKindEopInterrupt) {
        const std::uint32_t tail[] = {0xC0044700, eop_event, 0, 0x01000000, 0, 0};
        std::copy(std::begin(tail), std::end(tail), placeholder.begin() + 58);
    } else if (kind == FlipKindEopLabelInterrupt) {
        const std::uint32_t tail[] = {0xC0044700, eop_event, label_lo, (label_hi & 0xFFFF) | 0x22000000,
                                      label_value, 0};
        std::copy(std::begin(tail), std::end(tail), placeholder.begin() + 58);
    }
    return true;
}

}  // namespace Libraries::GnmDriver
