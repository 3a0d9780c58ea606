// A page-manager implementation that records its protection calls instead of making them.
#pragma once

#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "video_core/page_manager_impl.h"

namespace VideoCore::Testing {

// Stands in for the implementation that changes host protection: the calls go into a list under a
// mutex, since several threads may update watchers at once, and a test takes them out to compare
// with ==, the stream operator making a mismatch readable.
struct ProtectCall {
    uint64_t addr, size;
    Core::MemoryPermission perms;
    bool operator==(const ProtectCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ProtectCall& c) {
    return out << "{" << std::hex << c.addr << ", " << c.size << ", " << int(c.perms) << std::dec << "}";
}

class RecordingImpl : public SignalImpl {
public:
    void Protect(uint64_t addr, uint64_t size, Core::MemoryPermission perms) override {
        std::lock_guard lock(mutex);
        calls.push_back({addr, size, perms});
    }
    // Leaves the list empty, so a result holds the calls since the previous Take.
    std::vector<ProtectCall> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    PageState State(uint64_t address) const { return ReadPageState(address / kPageSize); }

private:
    std::mutex mutex;
    std::vector<ProtectCall> calls;
};

}  // namespace VideoCore::Testing
