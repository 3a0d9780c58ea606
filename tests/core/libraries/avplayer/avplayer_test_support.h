// What the video-player tests share: the clips and the command line's decode of them, a host allocator and file
// functions in the game's place, and the record of what a player tells its owner.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/mathematics.h>
}

#include "core/libraries/avplayer/avplayer_common.h"

namespace avplayer_test {

using namespace Libraries::AvPlayer;

inline std::string Media(const std::string& name) {
    return std::string(ZELTOR_AVPLAYER_MEDIA) + "/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Crc32(const uint8_t* data, size_t size) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

// The command line's frames of one stream: timestamps in milliseconds (rescaled as the player does) and sample
// counts.
struct ReferenceFrames {
    std::vector<uint64_t> ms;
    std::vector<uint32_t> samples;
};

inline ReferenceFrames ReadReference(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    AVRational base{};
    std::sscanf(line.c_str(), "%d/%d", &base.num, &base.den);
    ReferenceFrames frames;
    while (std::getline(in, line)) {
        long long ts = 0;
        unsigned samples = 0;
        const int got = std::sscanf(line.c_str(), "%lld,%u", &ts, &samples);
        if (got < 1) continue;
        frames.ms.push_back(uint64_t(std::max<int64_t>(av_rescale_q(ts, base, AVRational{1, 1000}), 0)));
        frames.samples.push_back(got == 2 ? samples : 0);
    }
    return frames;
}

// The game's allocator: host memory filled with 0xCD, so that bytes the player never writes stay recognisable.
struct HostAllocator {
    std::atomic<int> live{0}, textures{0}, ordinary{0};

    static void* AVPLAYER_ABI Allocate(void* self, uint32_t alignment, uint32_t size) {
        static_cast<HostAllocator*>(self)->ordinary++;
        return Get(self, alignment, size);
    }
    static void* AVPLAYER_ABI AllocateTexture(void* self, uint32_t alignment, uint32_t size) {
        static_cast<HostAllocator*>(self)->textures++;
        return Get(self, alignment, size);
    }
    static void AVPLAYER_ABI Free(void* self, void* p) {
        static_cast<HostAllocator*>(self)->live--;
        std::free(p);
    }
    static void* Get(void* self, uint32_t alignment, uint32_t size) {
        static_cast<HostAllocator*>(self)->live++;
        void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        std::memset(p, 0xCD, size);
        return p;
    }
    AvPlayerMemAllocator Record() { return {this, &Allocate, &Free, &AllocateTexture, &Free}; }
};

// The game's file functions over bytes in memory. While `gate` is closed, reads wait for it to open.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    std::atomic<int> opens{0}, closes{0}, in_call{0}, overlaps{0};
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool gate_open = true;

    explicit MemoryFile(std::vector<uint8_t> data) : bytes(std::move(data)) {}

    struct Call {
        MemoryFile* file;
        explicit Call(void* self) : file(static_cast<MemoryFile*>(self)) {
            if (file->in_call++ != 0) file->overlaps++;
        }
        ~Call() { file->in_call--; }
    };
    static int32_t AVPLAYER_ABI Open(void* self, const char*) {
        Call call(self);
        static_cast<MemoryFile*>(self)->opens++;
        return 3;
    }
    static int32_t AVPLAYER_ABI Close(void* self) {
        Call call(self);
        static_cast<MemoryFile*>(self)->closes++;
        return 0;
    }
    static int32_t AVPLAYER_ABI Read(void* self, uint8_t* buffer, uint64_t position, uint32_t length) {
        Call call(self);
        auto* file = static_cast<MemoryFile*>(self);
        {
            std::unique_lock lock(file->gate_mutex);
            file->gate_cv.wait(lock, [file] { return file->gate_open; });
        }
        if (position >= file->bytes.size()) return 0;
        const size_t n = std::min<size_t>(length, file->bytes.size() - position);
        std::memcpy(buffer, file->bytes.data() + position, n);
        return int32_t(n);
    }
    static uint64_t AVPLAYER_ABI Size(void* self) {
        Call call(self);
        return static_cast<MemoryFile*>(self)->bytes.size();
    }
    void SetGate(bool open) {
        std::lock_guard lock(gate_mutex);
        gate_open = open;
        gate_cv.notify_all();
    }
    AvPlayerFileReplacement Record() { return {this, &Open, &Close, &Read, &Size}; }
};

}  // namespace avplayer_test
