/*
 * Keeps recent guest writes in two lock-free rings and prints them after a crash. Record puts each
 * write in the large ring and, for short writes, copies words equal to kPattern into the small
 * one, where only other hits can push them out. Both heads count up without wrapping and are
 * masked to a slot on use, so they also serve as totals. Dump combines the rings with the crashed
 * thread's registers and the memory around rax.
 */
#include "common/zeltor_write_log.h"

#include <sys/uio.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/switches.h"
#include "platform/thread.h"

namespace ZeltorWriteLog {

namespace {

// -1 means the switch has not been read yet.
std::atomic<int> cached_mode{-1};

Entry ring[kRingSize];
std::atomic<uint64_t> head{0};
Entry hits[kHitsSize];
std::atomic<uint64_t> hits_head{0};

uint32_t ThreadId() {
    thread_local uint32_t id = static_cast<uint32_t>(platform::thread_id());
    return id;
}

// Reads a word of the crashed process's memory without faulting: false when it is not readable.
bool ReadWord(uint64_t address, uint64_t* out) {
    iovec local{out, sizeof(*out)};
    iovec remote{reinterpret_cast<void*>(address), sizeof(*out)};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(*out));
}

void PrintEntry(const char* label, const Entry& e, uint64_t now) {
    // Ticks are turned into seconds at a fixed 3.0e9 per second: 1.5e9 ticks print as 0.500 s. The
    // figure is an estimate that depends on the host's real counter rate.
    const double seconds = static_cast<double>(now - e.stamp) / 3.0e9;
    std::fprintf(stderr, "Write log: %s %s %#llx +%llu first %#llx tid %u, %.3f s before the fault\n", label,
                 SourceName(e.source), static_cast<unsigned long long>(e.address),
                 static_cast<unsigned long long>(e.length), static_cast<unsigned long long>(e.value), e.thread,
                 seconds);
}

}  // namespace

uint32_t Mode() {
    int mode = cached_mode.load(std::memory_order_relaxed);
    if (mode < 0) [[unlikely]] {
        // Negative settings become 0; stored as they are, they would look unread and be parsed
        // again on each call. Threads racing here store the same value.
        mode = std::max(0, EmulatorSettingsImpl::ParseNumber(Common::Switch("ZELTOR_WRITE_LOG"), 0));
        cached_mode.store(mode, std::memory_order_relaxed);
    }
    return static_cast<uint32_t>(mode);
}

bool Enabled() {
    return Mode() == 1;
}

void SetModeForTest(uint32_t mode) {
    cached_mode.store(static_cast<int>(mode), std::memory_order_relaxed);
}

const char* SourceName(uint32_t source) {
    switch (source) {
    case Backing:
        return "backing";
    case WriteData:
        return "WriteData";
    case Fence:
        return "fence";
    case EopDecoded:
        return "EOP (decoded)";
    case WriteDataDecoded:
        return "WriteData (decoded)";
    case EosDecoded:
        return "EOS (decoded)";
    }
    return "?";
}

void Record(uint64_t address, const void* data, uint64_t length, uint32_t source) {
    const uint32_t thread = ThreadId();
    const uint64_t stamp = __rdtsc();
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t value = 0;
    // A zero-length write leaves value at 0 and never reads data.
    if (length != 0)
        std::memcpy(&value, bytes, std::min<uint64_t>(length, 8));

    // The mask works as a modulo because the ring size is a power of two: record number 0x100000
    // lands in slot 0 again, over the oldest one.
    const uint64_t slot = head.fetch_add(1, std::memory_order_relaxed) & (kRingSize - 1);
    ring[slot] = Entry{address, length, value, stamp, source, thread};

    // Bounds the cost of the word search; a pattern inside a longer write does not reach the hits
    // ring.
    if (length > 64)
        return;
    // Every aligned 64-bit guest word lying wholly inside the write.
    const uint64_t first = (address + 7) & ~uint64_t{7};
    // Alignment is that of the guest address, not of data. A 16-byte write at 0x1003 covers up to
    // 0x1013, so only the word at 0x1008 is tested, read from offset 5.
    for (uint64_t word_address = first; word_address + 8 <= address + length; word_address += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + (word_address - address), 8);
        if (word != kPattern)
            continue;
        const uint64_t hit = hits_head.fetch_add(1, std::memory_order_relaxed) & (kHitsSize - 1);
        // The address is that of the matching word, while the length stays that of the whole
        // write.
        hits[hit] = Entry{word_address, length, word, stamp, source, thread};
    }
}

uint64_t RecordCount() {
    return head.load(std::memory_order_relaxed);
}

uint64_t HitCount() {
    return hits_head.load(std::memory_order_relaxed);
}

Entry RecordAt(uint64_t back) {
    // back must be below both the record count and kRingSize. With 5 records, back 0 reads slot 4.
    return ring[(RecordCount() - 1 - back) & (kRingSize - 1)];
}

Entry HitAt(uint64_t back) {
    return hits[(HitCount() - 1 - back) & (kHitsSize - 1)];
}

void Dump(const Common::FaultContext& fault) {
    if (Mode() == 0)
        return;
    const greg_t* gregs = fault.context->uc_mcontext.gregs;
    static constexpr const char* names[8] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r14", "r15"};
    const uint64_t regs[8] = {
        static_cast<uint64_t>(gregs[REG_RAX]), static_cast<uint64_t>(gregs[REG_RBX]),
        static_cast<uint64_t>(gregs[REG_RCX]), static_cast<uint64_t>(gregs[REG_RDX]),
        static_cast<uint64_t>(gregs[REG_RSI]), static_cast<uint64_t>(gregs[REG_RDI]),
        static_cast<uint64_t>(gregs[REG_R14]), static_cast<uint64_t>(gregs[REG_R15]),
    };
    for (int i = 0; i < 8; ++i)
        std::fprintf(stderr, "Write log: %s=%#llx\n", names[i], static_cast<unsigned long long>(regs[i]));

    const uint64_t now = __rdtsc();
    const uint64_t hit_total = HitCount();
    const uint64_t hit_shown = std::min(hit_total, kHitsSize);
    // Prints the oldest surviving hit first. After 300 hits, 256 remain and the walk starts at
    // slot 44.
    for (uint64_t k = hit_shown; k > 0; --k)
        PrintEntry("pattern", hits[(hit_total - k) & (kHitsSize - 1)], now);

    const uint64_t rax = regs[0];
    // Compared with != so that the range may wrap: with rax 0 it starts 48 bytes below zero and
    // still covers all 18 words.
    for (uint64_t address = rax - 48; address != rax + 96; address += 8) {
        uint64_t word;
        if (ReadWord(address, &word))
            std::fprintf(stderr, "Write log: [%#llx] = %#llx\n", static_cast<unsigned long long>(address),
                         static_cast<unsigned long long>(word));
    }

    const uint64_t total = RecordCount();
    const uint64_t scanned = std::min(total, kRingSize);
    // Walks from the newest record back and stops at the limit, so the newest matches are the ones
    // kept. The total is sampled once, giving every scan the same starting point.
    const auto scan = [&](const char* label, uint64_t limit, auto&& matches) {
        uint64_t shown = 0;
        for (uint64_t k = 0; k < scanned && shown < limit; ++k) {
            const Entry e = ring[(total - 1 - k) & (kRingSize - 1)];
            if (matches(e)) {
                PrintEntry(label, e, now);
                ++shown;
            }
        }
    };
    const uint64_t block_begin = rax - 48;
    const uint64_t block_end = rax + 96;
    // Half-open overlap: with rax 0x2000 the block starts at 0x1fd0, so an 8-byte write at 0x1fc8
    // just misses it and a 16-byte one matches.
    scan("in block", 200, [&](const Entry& e) { return e.address < block_end && block_begin < e.address + e.length; });
    // Tests both 32-bit halves of the first 8 bytes. This finds a 4-byte write of 0x53, which can
    // never fill a 64-bit word and so is never a pattern hit.
    scan("value 0x53", 40, [](const Entry& e) {
        return static_cast<uint32_t>(e.value) == 0x53 || static_cast<uint32_t>(e.value >> 32) == 0x53;
    });
    // Treats every printed register as a possible pointer and accepts writes less than 4096 bytes
    // away from it on either side.
    scan("near", 64, [&](const Entry& e) {
        for (const uint64_t r : regs) {
            if (e.address < r + 4096 && r < e.address + e.length + 4096)
                return true;
        }
        return false;
    });
    std::fprintf(stderr, "Write log: %llu writes logged\n", static_cast<unsigned long long>(total));
}

}  // namespace ZeltorWriteLog
