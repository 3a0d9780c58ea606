// What every part of the video player shares: result codes, the console records the game hands over, the interface
// through which the media source reports to the player state, and the mutex-guarded queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace Libraries::AvPlayer {

constexpr int32_t ORBIS_OK = 0;
constexpr int32_t ORBIS_AVPLAYER_ERROR_INVALID_PARAMS = int32_t(0x806A0001);
constexpr int32_t ORBIS_AVPLAYER_ERROR_OPERATION_FAILED = int32_t(0x806A0002);
constexpr int32_t ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED = int32_t(0x806A0004);
// Warning codes the source reports through OnWarning.
constexpr uint32_t ORBIS_AVPLAYER_WARNING_NO_PLAYABLE_STREAMS = 0x806A0004;
constexpr uint32_t ORBIS_AVPLAYER_WARNING_LOOPED = 0x806A00A1;

#define AVPLAYER_ABI __attribute__((sysv_abi))

using AvPlayerAllocate = void* AVPLAYER_ABI (*)(void* object, uint32_t alignment, uint32_t size);
using AvPlayerDeallocate = void AVPLAYER_ABI (*)(void* object, void* pointer);
using AvPlayerOpenFile = int32_t AVPLAYER_ABI (*)(void* object, const char* path);
using AvPlayerCloseFile = int32_t AVPLAYER_ABI (*)(void* object);
using AvPlayerReadOffsetFile = int32_t AVPLAYER_ABI (*)(void* object, uint8_t* buffer, uint64_t position,
                                                        uint32_t length);
using AvPlayerSizeFile = uint64_t AVPLAYER_ABI (*)(void* object);
using AvPlayerEventCallback = void AVPLAYER_ABI (*)(void* object, int32_t event_id, int32_t source_id,
                                                    void* event_data);

struct AvPlayerMemAllocator {
    void* object_ptr;
    AvPlayerAllocate allocate;
    AvPlayerDeallocate deallocate;
    AvPlayerAllocate allocate_texture;
    AvPlayerDeallocate deallocate_texture;
};
static_assert(sizeof(AvPlayerMemAllocator) == 40);

struct AvPlayerFileReplacement {
    void* object_ptr;
    AvPlayerOpenFile open;
    AvPlayerCloseFile close;
    AvPlayerReadOffsetFile read_offset;
    AvPlayerSizeFile size;
};
static_assert(sizeof(AvPlayerFileReplacement) == 40);

struct AvPlayerEventListener {
    void* object_ptr;
    AvPlayerEventCallback event_callback;
};
static_assert(sizeof(AvPlayerEventListener) == 16);

struct AvPlayerInitData {
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventListener event_replacement;
    uint32_t debug_level;
    uint32_t base_priority;
    int32_t num_output_video_framebuffers;
    uint8_t auto_start;
    uint8_t reserved[3];
    const char* default_language;
};
static_assert(sizeof(AvPlayerInitData) == 120);
static_assert(offsetof(AvPlayerInitData, num_output_video_framebuffers) == 104);
static_assert(offsetof(AvPlayerInitData, auto_start) == 108);
static_assert(offsetof(AvPlayerInitData, default_language) == 112);

// Only the fields this library reads are named; the rest of the record is opaque.
struct AvPlayerInitDataEx {
    uint64_t this_size;
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventListener event_replacement;
    const char* default_language;
    uint8_t unread_112[52];
    int32_t num_output_video_framebuffers;
    uint8_t auto_start;
    uint8_t unread_169[3];
};
static_assert(offsetof(AvPlayerInitDataEx, default_language) == 104);
static_assert(offsetof(AvPlayerInitDataEx, num_output_video_framebuffers) == 164);
static_assert(offsetof(AvPlayerInitDataEx, auto_start) == 168);

struct AvPlayerSourceDetails {
    const char* uri;
    uint32_t uri_length;
    uint8_t unread_12[68];
    uint32_t source_type;
};
static_assert(offsetof(AvPlayerSourceDetails, uri_length) == 8);
static_assert(offsetof(AvPlayerSourceDetails, source_type) == 80);

struct AvPlayerPostInitData {
    uint8_t bytes[132];
};

enum AvPlayerSourceType : uint32_t { Unknown = 0, FileMp4 = 1, Hls = 8 };
// The kind of a source's URI (0, a path, is the only one accepted) and the sync mode the game chooses (0 hands
// pictures out by the playback clock, any other value without timing).
using AvPlayerUriType = uint32_t;
using AvPlayerAvSyncMode = int32_t;

struct AvPlayerStreamInfo {
    uint32_t type;  // 0 video, 1 audio, 2 timed text, 3 other
    uint32_t reserved;
    uint8_t details[16];  // by type, see the source's description of a stream
    uint64_t duration;    // milliseconds
    uint64_t start_time;
};
static_assert(sizeof(AvPlayerStreamInfo) == 40);

struct AvPlayerFrameInfo {
    uint8_t* data;
    uint64_t reserved;
    uint64_t timestamp;  // milliseconds
    uint8_t details[12];  // picture: width, height, aspect ratio; sound: channels (u16), 0, rate, size
    uint32_t reserved2;
};
static_assert(sizeof(AvPlayerFrameInfo) == 40);

struct AvPlayerFrameInfoEx {
    uint8_t* data;
    uint8_t reserved[8];
    uint64_t timestamp;
    uint8_t details[80];  // from offset 24: picture or sound description
};
static_assert(sizeof(AvPlayerFrameInfoEx) == 104);

// Through this the media source reports to the player state, from its worker threads and the game's frame pulls.
class AvPlayerStateCallback {
public:
    virtual ~AvPlayerStateCallback() = default;
    virtual AvPlayerAvSyncMode GetSyncMode() = 0;
    virtual void OnWarning(uint32_t code) = 0;
    virtual void OnError() = 0;
    virtual void OnEOF() = 0;
};

// A first-in first-out queue under one mutex of its own; no operation waits.
template <typename T>
class AvPlayerQueue {
public:
    void Push(T&& value) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(value));
    }
    std::optional<T> Pop() {
        std::lock_guard lock(mutex);
        if (queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(queue.front()));
        queue.pop_front();
        return value;
    }
    size_t Size() {
        std::lock_guard lock(mutex);
        return queue.size();
    }
    void Clear() {
        std::lock_guard lock(mutex);
        queue.clear();
    }

private:
    std::mutex mutex;
    std::deque<T> queue;
};

// Case-blind equality of two byte strings of the same length.
bool iequals(std::string_view a, std::string_view b);

}  // namespace Libraries::AvPlayer
