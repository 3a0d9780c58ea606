// The default-state builders of the GPU driver library.
#include "core/libraries/gnmdriver/gnm_init_sequences.h"

#include <cstring>

#include "common/logging/log.h"

namespace Libraries::GnmDriver {

namespace {

constexpr std::uint32_t NopOpcode = 0x10;

// A type-3 Nop header whose packet (header included) spans `dwords` dwords.
constexpr std::uint32_t NopCovering(std::uint32_t dwords) {
    // The count field holds the payload minus one and the header is not payload, hence dwords - 2:
    // a span of 2 gives 0xC0001000, a span of 10 gives 0xC0081000. A span below 2 would wrap.
    return 0xC0000000u | ((dwords - 2) << 16) | (NopOpcode << 8);
}

// Returns the position behind the copied dwords, so calls can be chained. Source and target must
// not overlap.
std::uint32_t* Copy(std::uint32_t* out, std::span<const std::uint32_t> dwords) {
    std::memcpy(out, dwords.data(), dwords.size_bytes());
    return out + dwords.size();
}

// ClearStateSequence, the stream from its dword 2 (without its leading ClearState) and a Nop to the end of the slice.
template <std::size_t N>
std::int32_t WriteHardwareState(std::uint32_t* cmdbuf, std::uint32_t size, const std::array<std::uint32_t, N>& seq) {
    // The - 2 is the dropped ClearState, the + 2 the smallest closing Nop (header and one zero
    // dword). The bound guarantees that NopCovering gets at least 2.
    static_assert(ClearStateSequence.size() + N - 2 + 2 <= HwInitSliceSize);
    if (size < HwInitSliceSize)
        return 0;
    std::uint32_t* out = Copy(cmdbuf, ClearStateSequence);
    out = Copy(out, std::span<const std::uint32_t>(seq).subspan(2));
    const auto used = static_cast<std::uint32_t>(out - cmdbuf);
    // With 200 dwords used, the Nop has to cover 56 and its header is 0xC0361000.
    out[0] = NopCovering(HwInitSliceSize - used);
    out[1] = 0;
    return static_cast<std::int32_t>(HwInitSliceSize);
}

}  // namespace

// InitSequence175 is not among the results. The 350 stream starts at SdkVersion400, so 0x03500000
// still gets InitSequence200.
std::span<const std::uint32_t> HardwareInitSequenceFor(std::uint32_t sdk_version) {
    if (sdk_version < SdkVersion200)
        return InitSequence;
    if (sdk_version < SdkVersion400)
        return InitSequence200;
    return InitSequence350;
}

std::int32_t sceGnmDrawInitDefaultHardwareState(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteHardwareState(cmdbuf, size, InitSequence);
}

std::int32_t sceGnmDrawInitDefaultHardwareState175(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteHardwareState(cmdbuf, size, InitSequence175);
}

std::int32_t sceGnmDrawInitDefaultHardwareState200(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteHardwareState(cmdbuf, size, InitSequence200);
}

std::int32_t sceGnmDrawInitDefaultHardwareState350(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteHardwareState(cmdbuf, size, InitSequence350);
}

std::int32_t sceGnmDispatchInitDefaultHardwareState(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (size < HwInitSliceSize)
        return 0;
    // No filler is computed here, so the stored stream itself has to bring the Nop that covers the
    // rest of the slice.
    Copy(cmdbuf, DispatchInitSequence);
    return static_cast<std::int32_t>(HwInitSliceSize);
}

std::int32_t sceGnmDrawInitToDefaultContextState(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // The closing Nop is part of the stored stream and has a fixed length, so a slice of another
    // size would not end where the Nop does.
    if (size != CtxInitSequenceSlice)
        return 0;
    Copy(cmdbuf, CtxInitSequence);
    return static_cast<std::int32_t>(CtxInitSequenceSlice);
}

std::int32_t sceGnmDrawInitToDefaultContextState400(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (size != CtxInitSequence400Slice)
        return 0;
    Copy(cmdbuf, CtxInitSequence400);
    return static_cast<std::int32_t>(CtxInitSequence400Slice);
}

// The size must suit the version, because both builders demand an exact match: from 0x04000000 on,
// 256 is accepted and 32 returns 0; below that it is the other way round.
std::int32_t DrawInitToDefaultContextStateInternalCommandForSdk(std::uint32_t sdk_version, std::uint32_t* cmdbuf,
                                                                std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (sdk_version >= SdkVersion400)
        return sceGnmDrawInitToDefaultContextState400(cmdbuf, size);
    return sceGnmDrawInitToDefaultContextState(cmdbuf, size);
}

// Has to switch at the same version as the command builder above, or the slice it sizes would be
// refused.
std::uint32_t DrawInitToDefaultContextStateInternalSizeForSdk(std::uint32_t sdk_version) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return sdk_version >= SdkVersion400 ? CtxInitSequence400Slice : CtxInitSequenceSlice;
}

}  // namespace Libraries::GnmDriver
