// Reads a movie through the game's own file functions: an FFmpeg custom I/O context whose reads and seeks become
// calls of the game's read-at-offset and size functions on one open file.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/libraries/avplayer/avplayer_common.h"

struct AVIOContext;

namespace Libraries::AvPlayer {

class IDataStreamer {
public:
    virtual ~IDataStreamer() = default;
    virtual bool Init(std::string_view path) = 0;
    virtual void Reset() = 0;
    virtual AVIOContext* GetContext() = 0;
};

class AvPlayerFileStreamer : public IDataStreamer {
public:
    explicit AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement);
    ~AvPlayerFileStreamer() override;

    bool Init(std::string_view path) override;
    void Reset() override;
    AVIOContext* GetContext() override { return avio_context; }

    static int ReadPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

private:
    AvPlayerFileReplacement file_replacement;
    int32_t fd = -1;
    uint64_t position = 0;
    uint64_t file_size = 0;
    AVIOContext* avio_context = nullptr;
};

}  // namespace Libraries::AvPlayer
