// A diagnostic ring of the GPU layer's most recent writes into guest memory, dumped when the game crashes so the
// fault report can show which GPU-side write touched the memory near the fault. ZELTOR_WRITE_LOG (read once):
// 0 or unset off, 1 records writes as they are made, 2 records writes about to be made; any non-zero mode dumps.
#pragma once

#include <cstdint>

#include "common/signal_context.h"

namespace ZeltorWriteLog {

enum Source : uint32_t {
    Backing = 0,
    WriteData = 1,
    Fence = 2,
    EopDecoded = 3,
    WriteDataDecoded = 4,
    EosDecoded = 5,
};

struct Entry {
    uint64_t address;  // guest address of the write
    uint64_t length;   // bytes
    uint64_t value;    // the first min(length, 8) bytes, zero-padded, little-endian
    uint64_t stamp;    // host time-stamp counter
    uint32_t source;
    uint32_t thread;   // host thread id
};
static_assert(sizeof(Entry) == 40);

inline constexpr uint64_t kRingSize = 0x100000;
inline constexpr uint64_t kHitsSize = 256;
// A 64-bit word with 0x53 in its high half and 0 in its low half: the value whose writes the log hunts for.
inline constexpr uint64_t kPattern = 0x53ull << 32;

// The mode, read once from the environment.
uint32_t Mode();
// Mode 1.
bool Enabled();

// Always records.
void Record(uint64_t address, const void* data, uint64_t length, uint32_t source);
// Records in mode 1 only; otherwise one test of the cached mode.
inline void Note(uint64_t address, const void* data, uint64_t length, uint32_t source) {
    if (Mode() == 1) [[unlikely]]
        Record(address, data, length, source);
}
// Records in mode 2 only.
inline void NoteIntent(uint64_t address, const void* data, uint64_t length, uint32_t source) {
    if (Mode() == 2) [[unlikely]]
        Record(address, data, length, source);
}

// Prints the registers, the pattern hits, the memory around rax and the records near the fault to standard
// error. Nothing in mode 0. Unreadable words are skipped, never faulted on.
void Dump(const Common::FaultContext& fault);
// The same for a context passed through the bridge as a pointer to a Common::FaultContext.
inline void Dump(void* fault) {
    Dump(*static_cast<const Common::FaultContext*>(fault));
}

// The source's name, "?" for an unknown one.
const char* SourceName(uint32_t source);

// For tests: the number of records and hits ever taken, a copy of a record (0 newest), and setting the mode.
uint64_t RecordCount();
uint64_t HitCount();
Entry RecordAt(uint64_t back);
Entry HitAt(uint64_t back);
void SetModeForTest(uint32_t mode);

}  // namespace ZeltorWriteLog
