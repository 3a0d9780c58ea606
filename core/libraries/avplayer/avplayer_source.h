// The media source of a video player: opens the movie through FFmpeg (by the game's file functions or a host path),
// lists its playable streams, and on Start decodes the enabled ones on a demuxer and two decoder threads into
// buffers from the game's allocator, handed out against the playback clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "core/libraries/avplayer/avplayer_thread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace Libraries::AvPlayer {

// A buffer from the game's allocator, returned to it when destroyed; move-only.
class GuestBuffer {
public:
    GuestBuffer(const AvPlayerMemAllocator& allocator, uint32_t alignment, uint32_t size, bool texture);
    GuestBuffer(GuestBuffer&& other) noexcept;
    GuestBuffer& operator=(GuestBuffer&&) = delete;
    GuestBuffer(const GuestBuffer&) = delete;
    ~GuestBuffer();

    uint8_t* GetBuffer() const { return data; }
    uint64_t GetSize() const { return size; }

private:
    const AvPlayerMemAllocator* allocator;
    uint8_t* data;
    uint64_t size;
    bool texture;
};

struct Frame {
    GuestBuffer buffer;
    AvPlayerFrameInfoEx info;
};

// A condition that a stop request on the waiting thread's token also ends.
class EventCV {
public:
    template <typename Predicate>
    bool Wait(std::stop_token token, Predicate predicate) {
        std::unique_lock lock(mutex);
        return cv.wait(lock, token, std::move(predicate));
    }
    void Notify() {
        std::lock_guard lock(mutex);
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable_any cv;
};

class AvPlayerSource {
public:
    using Clock = std::chrono::steady_clock;
    using ClockSource = Clock::time_point (*)();

    explicit AvPlayerSource(AvPlayerStateCallback& state, ClockSource clock = &Clock::now);
    ~AvPlayerSource();
    AvPlayerSource(const AvPlayerSource&) = delete;

    bool Init(const AvPlayerInitData& init_data, std::string_view path);
    bool FindStreams();
    uint32_t GetStreamCount();
    bool GetStreamInfo(uint32_t index, AvPlayerStreamInfo& info);
    bool EnableStream(uint32_t index);
    bool Start();
    bool Stop();
    void Pause();
    void Resume();
    void SetLooping(bool is_looping);
    bool HasFrames(uint32_t num_frames);
    bool IsPaused() const { return is_paused; }
    bool IsActive();
    bool HasRunningThreads();
    uint64_t DurationMillis();

    bool GetVideoData(AvPlayerFrameInfo& info);
    bool GetVideoData(AvPlayerFrameInfoEx& info);
    bool GetAudioData(AvPlayerFrameInfo& info);
    uint64_t CurrentTime();

    // The guest buffers allocated for pictures and sound by the last Start (for the tests of the buffer sizes).
    uint32_t VideoBufferCount() const { return num_output_video_framebuffers; }

    struct Stream {
        uint64_t index;
        AvPlayerStreamInfo info;
    };

    static void ReleaseAVFormatContext(AVFormatContext* context);
    static void ReleaseAVCodecContext(AVCodecContext* context);
    static void ReleaseSWRContext(SwrContext* context);
    static void ReleaseSWSContext(SwsContext* context);
    static void ReleaseAVPacket(AVPacket* packet);
    static void ReleaseAVFrame(AVFrame* frame);

private:
    template <typename T, void (*Release)(T*)>
    struct Deleter {
        void operator()(T* p) const { Release(p); }
    };
    using AVFormatContextPtr = std::unique_ptr<AVFormatContext, Deleter<AVFormatContext, ReleaseAVFormatContext>>;
    using AVCodecContextPtr = std::unique_ptr<AVCodecContext, Deleter<AVCodecContext, ReleaseAVCodecContext>>;
    using SWRContextPtr = std::unique_ptr<SwrContext, Deleter<SwrContext, ReleaseSWRContext>>;
    using SWSContextPtr = std::unique_ptr<SwsContext, Deleter<SwsContext, ReleaseSWSContext>>;
    using AVPacketPtr = std::unique_ptr<AVPacket, Deleter<AVPacket, ReleaseAVPacket>>;
    using AVFramePtr = std::unique_ptr<AVFrame, Deleter<AVFrame, ReleaseAVFrame>>;

    struct FrameQueue {
        std::mutex mutex;
        std::deque<Frame> frames;
        size_t Size() {
            std::lock_guard lock(mutex);
            return frames.size();
        }
    };

    AvPlayerStreamInfo CreateStreamInfo(uint32_t index);
    uint64_t StreamDurationMillis(uint32_t index) const;
    bool SetUpDecoder(int32_t index, AVCodecContextPtr& context, const char* kind);
    void SeekToStart();

    // One decoding pipeline: its packets, free buffers, decoder and decoded frames.
    struct Track {
        const char* thread_name;
        const char* name;  // in the thread's own lines
        const char* kind;  // in the codec's lines
        AvPlayerQueue<AVPacketPtr>& packets;
        EventCV& packet_signal;
        AvPlayerQueue<GuestBuffer>& buffers;
        EventCV& buffer_signal;
        AVCodecContextPtr& codec;
        FrameQueue& frames;
        std::optional<int32_t>& stream;
        // Converts a decoded frame and queues it for the game (or drops one that does not fit): false on failure.
        bool (AvPlayerSource::*deliver)(const AVFrame& frame, GuestBuffer buffer);
    };
    Track VideoTrack();
    Track AudioTrack();

    void DemuxerThread(std::stop_token stop);
    void DecoderThread(std::stop_token stop, const Track& track);
    // Decodes one packet (null: the end of the input) and delivers what comes out: false when the thread must end.
    bool DecodePacket(std::stop_token stop, const Track& track, AVPacket* packet);
    bool ReceiveFrames(std::stop_token stop, const Track& track, bool draining);
    bool DeliverVideoFrame(const AVFrame& frame, GuestBuffer buffer);
    bool DeliverAudioFrame(const AVFrame& frame, GuestBuffer buffer);

    AVFramePtr ConvertVideoFrame(const AVFrame& frame);
    AVFramePtr ConvertAudioFrame(const AVFrame& frame);
    Frame PrepareVideoFrame(GuestBuffer buffer, const AVFrame& frame);
    Frame PrepareAudioFrame(GuestBuffer buffer, const AVFrame& frame);
    uint64_t FrameTimestamp(const AVFrame& frame, std::optional<int32_t> stream) const;

    AvPlayerStateCallback& state;
    ClockSource clock;

    std::vector<Stream> stream_list;
    uint64_t duration = 0;
    AvPlayerMemAllocator memory_allocator{};
    uint32_t num_output_video_framebuffers = 0;

    std::atomic<bool> is_looping{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> is_eof{false};

    std::unique_ptr<IDataStreamer> up_data_streamer;

    AvPlayerQueue<GuestBuffer> audio_buffers;
    AvPlayerQueue<GuestBuffer> video_buffers;
    AvPlayerQueue<AVPacketPtr> audio_packets;
    AvPlayerQueue<AVPacketPtr> video_packets;
    FrameQueue audio_frames;
    FrameQueue video_frames;

    // The frames last handed out, each with the lock that a pull and Stop take for it: a game may pull on one thread
    // while it stops on another.
    std::mutex video_pull_mutex;
    std::optional<Frame> current_video_frame;
    std::mutex audio_pull_mutex;
    std::optional<Frame> current_audio_frame;

    std::optional<int32_t> video_stream_index;
    std::optional<int32_t> audio_stream_index;

    EventCV audio_packets_cv;
    EventCV audio_buffers_cv;
    EventCV video_packets_cv;
    EventCV video_buffers_cv;

    std::mutex state_mutex;
    Kernel::Thread demuxer_thread;
    Kernel::Thread video_decoder_thread;
    Kernel::Thread audio_decoder_thread;

    AVFormatContextPtr format_context;
    AVCodecContextPtr video_codec_context;
    AVCodecContextPtr audio_codec_context;
    SWRContextPtr swr_context;
    SWSContextPtr sws_context;

    // The clock's members are set by the game's pulls, Start, Stop, Pause and Resume, which may run on different
    // game threads at once.
    std::mutex clock_mutex;
    std::optional<uint64_t> last_audio_ts;
    std::optional<Clock::time_point> audio_start_time;
    std::optional<Clock::time_point> start_time;
    Clock::time_point pause_time{};
    Clock::duration pause_duration{};
};

// The container's codec ids that the source plays.
bool IsPlayableCodec(int codec_id);

}  // namespace Libraries::AvPlayer
