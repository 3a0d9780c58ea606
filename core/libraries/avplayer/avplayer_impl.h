// The object behind the game's video-player handle: a redirected copy of the game's init record (allocator and file
// calls through this object, the file calls one at a time), the state machine, and the library's result codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_state.h"

namespace Libraries::AvPlayer {

// The kind of source a path names, by its extension: 1 for the MP4 family, 8 for an HLS playlist, else 0.
AvPlayerSourceType GetSourceType(std::string_view path);

class AvPlayer {
public:
    explicit AvPlayer(const AvPlayerInitData& data);
    ~AvPlayer();
    AvPlayer(const AvPlayer&) = delete;

    int32_t PostInit(const AvPlayerPostInitData& data);
    int32_t AddSource(std::string_view path);
    int32_t AddSourceEx(std::string_view path, uint32_t source_type);
    int32_t GetStreamCount();
    int32_t GetStreamInfo(uint32_t stream_index, AvPlayerStreamInfo& info);
    int32_t EnableStream(uint32_t stream_index);
    int32_t Start();
    int32_t Stop();
    int32_t Pause();
    int32_t Resume();
    int32_t SetAvSyncMode(AvPlayerAvSyncMode mode);
    bool GetVideoData(AvPlayerFrameInfo& info);
    bool GetVideoData(AvPlayerFrameInfoEx& info);
    bool GetAudioData(AvPlayerFrameInfo& info);
    bool IsActive();
    uint64_t CurrentTime();
    bool SetLooping(bool is_looping);

    // The game's record with the allocator and file calls redirected through this object.
    AvPlayerInitData StubInitData(const AvPlayerInitData& data);
    AvPlayerState* State() { return state.get(); }

private:
    static void* AVPLAYER_ABI Allocate(void* handle, uint32_t alignment, uint32_t size);
    static void AVPLAYER_ABI Deallocate(void* handle, void* memory);
    static void* AVPLAYER_ABI AllocateTexture(void* handle, uint32_t alignment, uint32_t size);
    static void AVPLAYER_ABI DeallocateTexture(void* handle, void* memory);
    static int32_t AVPLAYER_ABI OpenFile(void* handle, const char* filename);
    static int32_t AVPLAYER_ABI CloseFile(void* handle);
    static int32_t AVPLAYER_ABI ReadOffsetFile(void* handle, uint8_t* buffer, uint64_t position, uint32_t length);
    static uint64_t AVPLAYER_ABI SizeFile(void* handle);

    AvPlayerInitData init_data;
    AvPlayerInitData init_data_original;
    std::mutex file_io_mutex;
    std::unique_ptr<AvPlayerState> state;
};

}  // namespace Libraries::AvPlayer
