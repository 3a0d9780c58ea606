/*
 * Turns one movie into pictures and sound blocks in the game's memory. Init opens the container,
 * FindStreams lists the playable streams, EnableStream picks one per kind, and Start opens the
 * decoders and three threads. The demuxer fills two packet queues; each decoder takes a packet and
 * a free guest buffer and queues a finished frame; the game's pulls take that frame and give the
 * previous buffer back. The fixed number of buffers thus holds decoding to the game's pace. Stop
 * joins the threads and empties everything, after which Start may run again.
 */
#include "core/libraries/avplayer/avplayer_source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "common/upcalls.h"
#include "core/libraries/avplayer/avformat_library.h"
#include "core/libraries/videodec/video_utils.h"
#include "core/memory.h"
#include "platform/align.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* log_class = "Lib.AvPlayer";
// Room for 8192 stereo samples of 16 bits: 8192 * 2 * 2 = 32768. Longer blocks are dropped in
// DeliverAudioFrame.
constexpr uint32_t audio_buffer_size = 32768;
// Levels below which the demuxer reads on, not hard limits: with 31 video and 3 sound packets
// queued it still reads for the sound, and the next video packet makes 32.
constexpr size_t video_packets_to_read = 31;
constexpr size_t audio_packets_to_read = 9;

std::string ErrorText(int error) {
    char text[64] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Copies bytes rather than assigning through a cast pointer, since the detail records are plain
// byte arrays. T is spelled out at the calls because it decides how many bytes are written.
template <typename T>
void Put(uint8_t* record, size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

const char* MediaTypeName(int type) {
    static constexpr std::array<const char*, 7> names{"AVMEDIA_TYPE_UNKNOWN",  "AVMEDIA_TYPE_VIDEO",
                                                      "AVMEDIA_TYPE_AUDIO",    "AVMEDIA_TYPE_DATA",
                                                      "AVMEDIA_TYPE_SUBTITLE", "AVMEDIA_TYPE_ATTACHMENT",
                                                      "AVMEDIA_TYPE_NB"};
    // The list starts at type -1, hence the shift by one: video, type 0, is names[1]. Any type
    // outside the list gives an empty text.
    return type >= -1 && type <= 5 ? names[size_t(type + 1)] : "";
}

// The result is the type field of AvPlayerStreamInfo, and CreateStreamInfo lays out the details by
// it.
uint32_t CodecTypeToStreamType(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return 0;
    case AVMEDIA_TYPE_AUDIO: return 1;
    case AVMEDIA_TYPE_SUBTITLE: return 2;
    default: LOG_ERROR(log_class, "Unexpected AVMediaType {}", MediaTypeName(type)); return 3;
    }
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// The console's list of codec ids is H.264, 172 and AAC. In this FFmpeg's numbering 172 is the HNM4 video codec;
// the list is kept as the console has it.
static_assert(AV_CODEC_ID_H264 == 27 && AV_CODEC_ID_AAC == 86018 && AV_CODEC_ID_HNM4_VIDEO == 172);

// FindStreams filters with this, so a stream of another codec never gets a place in the list the
// game sees.
bool IsPlayableCodec(int codec_id) {
    return codec_id == AV_CODEC_ID_H264 || codec_id == AV_CODEC_ID_HNM4_VIDEO || codec_id == AV_CODEC_ID_AAC;
}

// ---- Guest buffers ----

GuestBuffer::GuestBuffer(const AvPlayerMemAllocator& allocator_, uint32_t alignment, uint32_t size_, bool texture_)
    : allocator(&allocator_), size(size_), texture(texture_) {
    // The buffer keeps a pointer to the allocator, not a copy, so the allocator record must
    // outlive it. The texture flag is kept as well, because memory must go back through the
    // function that matches the one it came from.
    auto allocate = texture ? allocator->allocate_texture : allocator->allocate;
    data = static_cast<uint8_t*>(allocate(allocator->object_ptr, alignment, size_));
    ASSERT_MSG(data, "Could not allocate frame buffer.");
}

// Leaves the source with a null pointer, so its destructor frees nothing and the memory has one
// owner on its way through the queues.
GuestBuffer::GuestBuffer(GuestBuffer&& other) noexcept
    : allocator(other.allocator), data(std::exchange(other.data, nullptr)), size(other.size),
      texture(other.texture) {}

GuestBuffer::~GuestBuffer() {
    if (!data) return;
    auto deallocate = texture ? allocator->deallocate_texture : allocator->deallocate;
    deallocate(allocator->object_ptr, data);
}

// ---- Construction and release ----

void AvPlayerSource::ReleaseAVFormatContext(AVFormatContext* context) {
    // The release functions get the pointer by value. FFmpeg's call sets only this local copy to
    // null, while the smart pointer forgets its own.
    if (context) Avformat().close_input(&context);
}
void AvPlayerSource::ReleaseAVCodecContext(AVCodecContext* context) {
    if (context) avcodec_free_context(&context);
}
void AvPlayerSource::ReleaseSWRContext(SwrContext* context) {
    if (context) swr_free(&context);
}
void AvPlayerSource::ReleaseSWSContext(SwsContext* context) {
    if (context) sws_freeContext(context);
}
void AvPlayerSource::ReleaseAVPacket(AVPacket* packet) {
    if (packet) av_packet_free(&packet);
}
void AvPlayerSource::ReleaseAVFrame(AVFrame* frame) {
    if (frame) av_frame_free(&frame);
}

AvPlayerSource::AvPlayerSource(AvPlayerStateCallback& state_, ClockSource clock_) : state(state_), clock(clock_) {}

AvPlayerSource::~AvPlayerSource() {
    // Joins the threads before anything they use is freed. If none is left to join, Stop only logs
    // a warning and returns.
    Stop();
    // The format context reads through the streamer, so it goes first.
    sws_context.reset();
    swr_context.reset();
    audio_codec_context.reset();
    video_codec_context.reset();
    format_context.reset();
    // The frames the game pulled last own guest buffers, whose memory goes back through
    // memory_allocator.
    current_audio_frame.reset();
    current_video_frame.reset();
    up_data_streamer.reset();
}

// ---- Opening and streams ----

bool AvPlayerSource::Init(const AvPlayerInitData& init_data, std::string_view path) {
    // Copied into the object because every GuestBuffer made in Start points at this member.
    memory_allocator = init_data.memory_replacement;
    // Anything below 3 becomes 2 and anything above 16 becomes 16: 0 gives 2, 3 stays 3, 40 gives
    // 16. Start makes this many picture buffers and twice as many for sound.
    num_output_video_framebuffers =
        uint32_t(std::clamp(init_data.num_output_video_framebuffers < 3 ? 2 : init_data.num_output_video_framebuffers,
                            2, 16));
    const std::string guest_path(path);
    AVFormatContext* context = Avformat().alloc_context();
    if (!context) {
        LOG_ERROR(log_class, "Could not allocate AVFormatContext for {}", guest_path);
        return false;
    }
    int result;
    std::string opened;
    if (init_data.file_replacement.open) {
        LOG_INFO(log_class, "Opening {} through the game-provided file replacement", guest_path);
        up_data_streamer = std::make_unique<AvPlayerFileStreamer>(init_data.file_replacement);
        // On failure the streamer stays in its member and closes whatever it opened when it is
        // destroyed; only the format context must be freed here.
        if (!up_data_streamer->Init(path)) {
            Avformat().free_context(context);
            return false;
        }
        context->pb = up_data_streamer->GetContext();
        // Both fields must be set before the input is opened. The flag tells FFmpeg that the I/O
        // context is not its own, so closing the input leaves it to the streamer.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        opened = guest_path;
        result = Avformat().open_input(&context, nullptr, nullptr, nullptr);
    } else {
        char host_path[1024];
        // Without the game's file functions FFmpeg opens the file itself and needs a path of the
        // host system.
        if (Upcall::FileTranslate(guest_path.c_str(), host_path, sizeof host_path) != 0) {
            LOG_ERROR(log_class, "Cannot translate guest path {}", guest_path);
            Avformat().free_context(context);
            return false;
        }
        LOG_INFO(log_class, "Opening {} from host path {}", guest_path, host_path);
        opened = host_path;
        result = Avformat().open_input(&context, host_path, nullptr, nullptr);
    }
    // A failed open has already freed the context and set it to null, so nothing is released here.
    if (result < 0) {
        // Named, as every other refusal of a movie is: nothing else would tell why it does not play.
        LOG_ERROR(log_class, "Could not open {}: {}", opened, ErrorText(result));
        return false;
    }
    format_context.reset(context);
    return true;
}

bool AvPlayerSource::FindStreams() {
    if (!format_context) return false;
    // If the probe fails, the list stays empty and the method returns false, as it does for a
    // movie without a playable stream.
    if (Avformat().find_stream_info(format_context.get(), nullptr) >= 0) {
        stream_list.reserve(format_context->nb_streams);
        for (uint32_t i = 0; i < format_context->nb_streams; ++i) {
            // The container's index is kept beside the description, because skipped streams shift
            // the positions: with only streams 1 and 2 playable, the game's stream 0 is the
            // container's stream 1.
            if (IsPlayableCodec(format_context->streams[i]->codecpar->codec_id))
                stream_list.push_back({i, CreateStreamInfo(i)});
        }
    }
    duration = DurationMillis();
    return !stream_list.empty();
}

// Prefers the stream's own duration, counted in its time base: 900000 units of 1/90000 second give
// 10000 ms. If that is missing or rounds to 0, the container's duration, in microseconds, is used;
// if that is missing too, the result is 0 for unknown.
uint64_t AvPlayerSource::StreamDurationMillis(uint32_t index) const {
    const AVStream* stream = format_context->streams[index];
    if (stream->time_base.num > 0 && stream->time_base.den > 0 && stream->duration > 0) {
        const int64_t ms = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
        if (ms > 0) return uint64_t(ms);
    }
    if (format_context->duration > 0)
        return uint64_t(std::max<int64_t>(
            av_rescale_q(format_context->duration, AVRational{1, 1000000}, AVRational{1, 1000}), 0));
    return 0;
}

AvPlayerStreamInfo AvPlayerSource::CreateStreamInfo(uint32_t index) {
    const AVStream* stream = format_context->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    AvPlayerStreamInfo info{};
    info.type = CodecTypeToStreamType(parameters->codec_type);
    info.duration = StreamDurationMillis(index);
    info.start_time = 0;
    // Four zero bytes, of which at most three are filled, so the code stays terminated: "eng" plus
    // 0, and a longer tag is cut.
    char language[4] = {};
    if (const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "language", nullptr, 0)) {
        LOG_INFO(log_class, "Stream {} language = {}", index, entry->value);
        std::strncpy(language, entry->value, 3);
    } else {
        LOG_WARNING(log_class, "Stream {} language is unknown", index);
    }
    uint8_t* details = info.details;
    switch (info.type) {
    case 0:
        LOG_INFO(log_class, "Stream {} is a video stream.", index);
        // Sizes are given in whole blocks of 16, so 1920x1080 is reported as 1920x1088, while the
        // aspect ratio below uses the true size, about 1.78.
        Put<uint32_t>(details, 0, round_up(uint32_t(parameters->width), 16));
        Put<uint32_t>(details, 4, round_up(uint32_t(parameters->height), 16));
        Put<float>(details, 8, parameters->height ? float(parameters->width) / float(parameters->height) : 0.0f);
        std::memcpy(details + 12, language, 4);
        break;
    case 1:
        LOG_INFO(log_class, "Stream {} is an audio stream.", index);
        Put<uint16_t>(details, 0, uint16_t(parameters->ch_layout.nb_channels));
        Put<uint32_t>(details, 4, uint32_t(parameters->sample_rate));
        std::memcpy(details + 12, language, 4);
        break;
    case 2:
        std::memcpy(details, language, 4);
        Put<uint16_t>(details, 4, 12);
        Put<uint16_t>(details, 6, 12);
        break;
    default: break;
    }
    return info;
}

uint64_t AvPlayerSource::DurationMillis() {
    if (!format_context) return 0;
    const uint32_t count = format_context->nb_streams;
    uint64_t longest = 0;
    // The enabled streams decide, the longer one winning. Before any is enabled, or if neither
    // knows its length, the longest of all the container's streams is taken.
    for (const std::optional<int32_t>& index : {video_stream_index, audio_stream_index})
        if (index && *index >= 0 && uint32_t(*index) < count)
            longest = std::max(longest, StreamDurationMillis(uint32_t(*index)));
    if (longest != 0) return longest;
    for (uint32_t i = 0; i < count; ++i) longest = std::max(longest, StreamDurationMillis(i));
    return longest;
}

uint32_t AvPlayerSource::GetStreamCount() {
    LOG_INFO(log_class, "Stream Count: {}", stream_list.size());
    return uint32_t(stream_list.size());
}

bool AvPlayerSource::GetStreamInfo(uint32_t index, AvPlayerStreamInfo& info) {
    // The index is a place in the filtered list, not the container's stream number.
    if (index >= stream_list.size()) {
        LOG_ERROR(log_class, "Could not get stream {} info.", index);
        return false;
    }
    info = stream_list[index].info;
    return true;
}

bool AvPlayerSource::EnableStream(uint32_t index) {
    if (!format_context || index >= stream_list.size()) return false;
    // Translates the game's index into the container's, which packets carry and which the members
    // below hold.
    const uint64_t container_index = stream_list[index].index;
    const AVMediaType type = format_context->streams[container_index]->codecpar->codec_type;
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
        // One stream per kind: enabling a second sound stream replaces the first. The choice takes
        // effect in Start, which opens the decoder for it.
        audio_stream_index = int32_t(container_index);
        LOG_INFO(log_class, "Audio stream {} enabled", container_index);
        break;
    case AVMEDIA_TYPE_VIDEO:
        video_stream_index = int32_t(container_index);
        LOG_INFO(log_class, "Video stream {} enabled", container_index);
        break;
    default:
        LOG_WARNING(log_class, "Unknown stream type {} for stream {}", MediaTypeName(type), container_index);
        break;
    }
    return true;
}

// ---- Start and stop ----

void AvPlayerSource::SeekToStart() {
    // The container as a whole goes back to its start time, with no lower bound: packets before time 0, such as a
    // sound encoder's priming packet, are read again, and the decoders' first blocks overlap with them as in a
    // reading from the top of the file.
    const int64_t start = format_context->start_time != AV_NOPTS_VALUE ? format_context->start_time : 0;
    // Stream -1 stands for the whole container and makes the target a time in microseconds, the
    // unit of the container's start_time.
    Avformat().seek_file(format_context.get(), -1, std::numeric_limits<int64_t>::min(), start,
                       std::numeric_limits<int64_t>::max(), 0);
}

bool AvPlayerSource::SetUpDecoder(int32_t index, AVCodecContextPtr& context, const char* kind) {
    const AVCodecParameters* parameters = format_context->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) return false;
    // Replaces the context of an earlier run, so each Start begins with a decoder that holds no
    // old frames.
    context.reset(avcodec_alloc_context3(decoder));
    if (!context) return false;
    // Must come before the decoder is opened: the parameters carry the codec's setup data, which
    // an MP4 file keeps outside the packets.
    if (avcodec_parameters_to_context(context.get(), parameters) < 0) {
        LOG_ERROR(log_class, "Could not copy stream {} avcodec parameters to context.", index);
        return false;
    }
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        LOG_ERROR(log_class, "Could not open avcodec for {} stream {}.", kind, index);
        return false;
    }
    return true;
}

bool AvPlayerSource::Start() {
    std::lock_guard lock(state_mutex);
    if (!format_context) return false;
    // Probing for streams, or an earlier run, has moved the read position, so every run first goes
    // back to the beginning.
    if (video_stream_index || audio_stream_index) SeekToStart();
    if (video_stream_index) {
        if (!SetUpDecoder(*video_stream_index, video_codec_context, "video")) return false;
        // The size follows the opened decoder's picture size and is the same for all buffers;
        // DeliverVideoFrame checks later pictures against it.
        const uint32_t size = uint32_t(Videodec::NV12ImageSize(uint32_t(video_codec_context->width),
                                                               uint32_t(video_codec_context->height)));
        for (uint32_t i = 0; i < num_output_video_framebuffers; ++i)
            video_buffers.Push(GuestBuffer(memory_allocator, 256, size, true));
    }
    if (!video_stream_index && !audio_stream_index) {
        LOG_ERROR(log_class, "Could not start playback. No streams.");
        return false;
    }
    if (audio_stream_index) {
        if (!SetUpDecoder(*audio_stream_index, audio_codec_context, "audio")) return false;
        for (uint32_t i = 0; i < num_output_video_framebuffers * 2; ++i)
            audio_buffers.Push(GuestBuffer(memory_allocator, 16, audio_buffer_size, false));
    }
    // The decoders start before the demuxer, which waits for them at its end.
    video_decoder_thread.Run([this](std::stop_token stop) { DecoderThread(stop, VideoTrack()); });
    // Both decoder threads run even if only one stream is enabled. The one without a stream waits
    // until is_eof, then ends without touching its codec context.
    audio_decoder_thread.Run([this](std::stop_token stop) { DecoderThread(stop, AudioTrack()); });
    demuxer_thread.Run([this](std::stop_token stop) { DemuxerThread(stop); });
    std::lock_guard clock_lock(clock_mutex);
    // From here CurrentTime counts; while start_time is unset it returns 0.
    start_time = clock();
    return true;
}

bool AvPlayerSource::Stop() {
    std::lock_guard lock(state_mutex);
    // Threads that ended by themselves still count until they are joined, so a Stop after the
    // movie's end does its full work, while a second Stop returns false.
    if (!HasRunningThreads()) {
        LOG_WARNING(log_class, "Could not stop playback: already stopped.");
        return false;
    }
    for (Kernel::Thread* thread : {&video_decoder_thread, &audio_decoder_thread, &demuxer_thread}) {
        if (!thread->Joinable()) continue;
        thread->RequestStop();
        thread->Join();
    }
    // Rewound once no thread reads through it any more.
    if (up_data_streamer) up_data_streamer->Reset();
    {
        // With the threads joined, only the game's pulls can still reach the queues. Holding both
        // pull mutexes keeps a pull from seeing a frame in the queue and losing it before taking
        // it.
        std::scoped_lock pulls(video_pull_mutex, audio_pull_mutex);
        current_audio_frame.reset();
        current_video_frame.reset();
        // Destroying the free buffers returns their memory to the game; the next Start allocates
        // new ones.
        video_buffers.Clear();
        audio_buffers.Clear();
        audio_packets.Clear();
        video_packets.Clear();
        for (FrameQueue* queue : {&audio_frames, &video_frames}) {
            std::lock_guard queue_lock(queue->mutex);
            queue->frames.clear();
        }
    }
    {
        std::lock_guard clock_lock(clock_mutex);
        last_audio_ts.reset();
        audio_start_time.reset();
        start_time.reset();
        pause_time = {};
        pause_duration = {};
    }
    is_paused = false;
    // Were is_eof left true, the next run's decoders would find empty queues, drain at once and
    // end before the first packet.
    is_eof = false;
    return true;
}

void AvPlayerSource::Pause() {
    {
        std::lock_guard lock(clock_mutex);
        // Set before the flag is raised, so that CurrentTime never sees a pause without its time.
        pause_time = clock();
    }
    is_paused = true;
}

void AvPlayerSource::Resume() {
    {
        std::lock_guard lock(clock_mutex);
        // Adds the length of this pause before the flag falls: paused at 4000 ms and resumed at
        // 4500 ms, the clock leaves out 500 ms. It needs a Pause before each Resume, since a
        // second Resume would count the same span again.
        pause_duration += clock() - pause_time;
    }
    is_paused = false;
}

void AvPlayerSource::SetLooping(bool looping) {
    is_looping = looping;
}

bool AvPlayerSource::HasFrames(uint32_t num_frames) {
    // Counts packets waiting for the decoder, not decoded pictures, and wants more than
    // num_frames: asked for 5, it needs 6. At the end of the input it is true at any count, so a
    // short movie does not wait for packets that will not come.
    return video_packets.Size() > num_frames || is_eof;
}

// The frame the game pulled last does not count, so this may turn false while the game still shows
// it.
bool AvPlayerSource::IsActive() {
    // A decoder that still runs after the last packet may yet deliver the pictures and sound it holds.
    return !is_eof || audio_packets.Size() != 0 || video_packets.Size() != 0 || video_frames.Size() != 0 ||
           audio_frames.Size() != 0 || !video_decoder_thread.Done() || !audio_decoder_thread.Done();
}

bool AvPlayerSource::HasRunningThreads() {
    // Joinable also covers a thread that has finished but was not yet joined.
    return demuxer_thread.Joinable() || video_decoder_thread.Joinable() || audio_decoder_thread.Joinable();
}

// ---- Worker threads ----

void AvPlayerSource::DemuxerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Halvane:AvDemuxer");
    if (!video_stream_index && !audio_stream_index) {
        LOG_WARNING(log_class, "Could not start DEMUXER thread. No streams enabled.");
        return;
    }
    LOG_INFO(log_class, "Demuxer Thread started");
    while (!stop.stop_requested()) {
        // Only an enabled stream's queue lets the demuxer read on: without a video stream the empty video queue
        // would never hold it back, and a looping sound-only source would queue packets without end.
        const bool video_wants = video_stream_index && video_packets.Size() < video_packets_to_read;
        const bool audio_wants = audio_stream_index && audio_packets.Size() < audio_packets_to_read;
        // Reading pauses only when no enabled stream wants more. The queues do not signal when
        // they shrink, so the thread looks again every 5 ms.
        if (!video_wants && !audio_wants) {
            SleepMs(5);
            continue;
        }
        AVPacketPtr packet(av_packet_alloc());
        const int result = Avformat().read_frame(format_context.get(), packet.get());
        if (result >= 0) {
            // A packet of a stream that is not enabled is not queued and is freed at the end of
            // the round.
            if (video_stream_index && packet->stream_index == *video_stream_index) {
                video_packets.Push(std::move(packet));
                video_packets_cv.Notify();
            } else if (audio_stream_index && packet->stream_index == *audio_stream_index) {
                audio_packets.Push(std::move(packet));
                audio_packets_cv.Notify();
            }
            continue;
        }
        if (result == AVERROR_EOF && is_looping) {
            LOG_INFO(log_class, "EOF reached in demuxer. Looping the source...");
            state.OnWarning(ORBIS_AVPLAYER_WARNING_LOOPED);
            // The bytes go back to the beginning before the container seek, which reads through
            // the same I/O context.
            Avformat().avio_seek(format_context->pb, 0, SEEK_SET);
            SeekToStart();
            continue;
        }
        if (result == AVERROR_EOF) {
            LOG_INFO(log_class, "EOF reached in demuxer. Exiting.");
            break;
        }
        LOG_ERROR(log_class, "Could not read AV frame: error = {}", result);
        state.OnError();
        return;
    }
    // Set before the signals: the decoders' wait checks this flag, and one woken earlier would
    // find nothing changed and sleep on.
    is_eof = true;
    for (EventCV* signal : {&video_packets_cv, &video_buffers_cv, &audio_packets_cv, &audio_buffers_cv})
        signal->Notify();
    // Only Stop joins the threads, this one included: a Stop after the end then still finds them, and resets the
    // source for a new Start. The demuxer waits for the decoders to finish their queued packets.
    while (!video_decoder_thread.Done() || !audio_decoder_thread.Done()) SleepMs(1);
    // Reported once both decoders are done. Finished frames may still be queued then, and IsActive
    // stays true until the game has pulled them.
    state.OnEOF();
    LOG_INFO(log_class, "Demuxer Thread exited normally");
}

// Gathers the queues, signals, codec and delivery method of one kind, so that the same decoder
// loop serves pictures and sound. The queues and signals are the source's own members, not copies.
AvPlayerSource::Track AvPlayerSource::VideoTrack() {
    return {"Halvane:AvVideoDecoder", "Video", "video", video_packets, video_packets_cv, video_buffers,
            video_buffers_cv, video_codec_context, video_frames, video_stream_index, &AvPlayerSource::DeliverVideoFrame};
}

AvPlayerSource::Track AvPlayerSource::AudioTrack() {
    return {"Halvane:AvAudioDecoder", "Audio", "audio", audio_packets, audio_packets_cv, audio_buffers,
            audio_buffers_cv, audio_codec_context, audio_frames, audio_stream_index, &AvPlayerSource::DeliverAudioFrame};
}

// Takes packets until the input has ended and the queue is empty, then drains the codec with a
// null packet. Packets still queued when is_eof is set are therefore decoded first.
void AvPlayerSource::DecoderThread(std::stop_token stop, const Track& track) {
    Common::SetCurrentThreadName(track.thread_name);
    LOG_INFO(log_class, "{} Decoder Thread started", track.name);
    // A stop request, also one that ends a wait for a packet or a buffer, is a normal end; an error is not.
    const auto decode = [&](AVPacket* packet) { return DecodePacket(stop, track, packet) || stop.stop_requested(); };
    while (!stop.stop_requested()) {
        if (track.packets.Size() == 0) {
            if (!is_eof) {
                // The end of the input must end this wait as well, since no further packet would
                // come to wake it.
                track.packet_signal.Wait(stop, [&] { return track.packets.Size() != 0 || is_eof; });
                continue;
            }
            // The end of the input: the decoder gives up the frames it still holds.
            if (track.stream && !decode(nullptr)) return;
            break;
        }
        std::optional<AVPacketPtr> packet = track.packets.Pop();
        if (packet && !decode(packet->get())) return;
    }
    LOG_INFO(log_class, "{} Decoder Thread exited normally", track.name);
}

// Offers one packet and then collects what came out of it. A null packet tells FFmpeg that the
// input has ended, and the frames still inside follow.
bool AvPlayerSource::DecodePacket(std::stop_token stop, const Track& track, AVPacket* packet) {
    for (;;) {
        const int sent = avcodec_send_packet(track.codec.get(), packet);
        if (sent == AVERROR(EAGAIN)) {
            // The decoder is full: take its frames, then offer the same packet again.
            if (!ReceiveFrames(stop, track, false)) return false;
            continue;
        }
        // An end-of-file answer to the null packet only means that the decoder was already told to
        // drain, so its frames are still collected.
        if (sent < 0 && !(packet == nullptr && sent == AVERROR_EOF)) {
            state.OnError();
            LOG_ERROR(log_class, "Could not send packet to the {} codec. Error = {}", track.kind, ErrorText(sent));
            return false;
        }
        return ReceiveFrames(stop, track, packet == nullptr);
    }
}

// Takes every frame the decoder has ready, each into a free guest buffer: false when the thread must end (a stop
// request or an error); true once a draining decoder has given up its last frame.
bool AvPlayerSource::ReceiveFrames(std::stop_token stop, const Track& track, bool draining) {
    for (;;) {
        // Waits for a free buffer before taking a frame, so a decoded frame always has a place to
        // go. With all buffers queued or in the game's hands, the decoder rests here until a pull
        // returns one.
        if (track.buffers.Size() == 0 && !track.buffer_signal.Wait(stop, [&] { return track.buffers.Size() != 0; }))
            return false;
        AVFramePtr frame(av_frame_alloc());
        const int received = avcodec_receive_frame(track.codec.get(), frame.get());
        // The decoder wants more input. That ends a normal round well, but not a drain, where no
        // more input follows.
        if (received == AVERROR(EAGAIN)) return !draining;
        if (received == AVERROR_EOF) {
            // After the last packet this is the decoder's normal end; before it, the thread must end.
            LOG_INFO(log_class, "EOF reached in {} decoder", track.kind);
            return draining;
        }
        if (received < 0) {
            LOG_ERROR(log_class, "Could not receive frame from the {} codec. Error = {}", track.kind,
                      ErrorText(received));
            state.OnError();
            return false;
        }
        // Taken from the queue only now that a frame has arrived, so a round without a frame costs
        // no buffer.
        std::optional<GuestBuffer> buffer = track.buffers.Pop();
        if (!buffer) continue;
        // Delivery owns the buffer from here: it goes on with the frame, returns to the free
        // queue, or is freed if the conversion failed. Only that last case gives false and ends
        // the thread.
        if (!(this->*track.deliver)(*frame, std::move(*buffer))) {
            state.OnError();
            return false;
        }
    }
}

bool AvPlayerSource::DeliverVideoFrame(const AVFrame& frame, GuestBuffer buffer) {
    AVFramePtr converted;
    const AVFrame* picture = &frame;
    if (frame.format != AV_PIX_FMT_NV12) {
        converted = ConvertVideoFrame(frame);
        if (!converted) return false;
        picture = converted.get();
    }
    if (Videodec::NV12ImageSize(uint32_t(picture->width), uint32_t(picture->height)) > buffer.GetSize()) {
        // A stream that grew after Start: its pictures do not fit the buffers made for it.
        LOG_WARNING(log_class, "Dropping a {}x{} picture larger than the video buffers", picture->width,
                    picture->height);
        // No signal is needed: the only thread that waits for free buffers is this one, and it
        // checks the queue before it waits.
        video_buffers.Push(std::move(buffer));
        return true;
    }
    // The copy is made before the lock is taken, so a pull by the game is not held up while the
    // picture is written.
    Frame prepared = PrepareVideoFrame(std::move(buffer), *picture);
    std::lock_guard lock(video_frames.mutex);
    video_frames.frames.push_back(std::move(prepared));
    return true;
}

bool AvPlayerSource::DeliverAudioFrame(const AVFrame& frame, GuestBuffer buffer) {
    AVFramePtr converted;
    const AVFrame* sound = &frame;
    if (frame.format != AV_SAMPLE_FMT_S16) {
        converted = ConvertAudioFrame(frame);
        if (!converted) return false;
        sound = converted.get();
    }
    // Two bytes per sample and channel: 1024 stereo samples make 1024 * 2 * 2 = 4096 bytes.
    const uint64_t bytes = uint64_t(sound->ch_layout.nb_channels) * uint64_t(sound->nb_samples) * 2;
    if (bytes > buffer.GetSize()) {
        LOG_WARNING(log_class, "Dropping a block of {} sound bytes larger than the audio buffers", bytes);
        audio_buffers.Push(std::move(buffer));
        return true;
    }
    Frame prepared = PrepareAudioFrame(std::move(buffer), *sound);
    std::lock_guard lock(audio_frames.mutex);
    audio_frames.frames.push_back(std::move(prepared));
    return true;
}

AvPlayerSource::AVFramePtr AvPlayerSource::ConvertVideoFrame(const AVFrame& frame) {
    AVFramePtr nv12(av_frame_alloc());
    if (!nv12) return {};
    // FFmpeg marks a missing time with a large negative number, so the lower bound turns missing
    // and negative times into 0.
    nv12->best_effort_timestamp = std::max<int64_t>(frame.best_effort_timestamp, 0);
    nv12->pts = std::max<int64_t>(frame.pts, 0);
    nv12->pkt_dts = std::max<int64_t>(frame.pkt_dts, 0);
    nv12->width = frame.width;
    nv12->height = frame.height;
    nv12->sample_aspect_ratio = frame.sample_aspect_ratio;
    // The crop and aspect values are copied by hand because the scaler fills only the planes, and
    // PrepareVideoFrame reads these fields from the new frame.
    nv12->crop_left = frame.crop_left;
    nv12->crop_right = frame.crop_right;
    nv12->crop_top = frame.crop_top;
    nv12->crop_bottom = frame.crop_bottom;
    nv12->format = AV_PIX_FMT_NV12;
    // Allocates the planes from the format and size set above, so those must come first.
    if (av_frame_get_buffer(nv12.get(), 0) < 0) return {};
    // Follows the pictures' size and format, which a stream may change on the way.
    sws_context.reset(sws_getCachedContext(sws_context.release(), frame.width, frame.height,
                                           AVPixelFormat(frame.format), frame.width, frame.height, AV_PIX_FMT_NV12,
                                           SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    // The old converter was given up to FFmpeg, which either returned it for an unchanged picture
    // or freed it. A null result therefore leaves nothing to release.
    if (!sws_context) {
        LOG_ERROR(log_class, "Could not convert to NV12: no converter from pixel format {}", frame.format);
        return {};
    }
    // Source and target have the same size; only the pixel layout changes.
    const int result = sws_scale(sws_context.get(), frame.data, frame.linesize, 0, frame.height, nv12->data,
                                 nv12->linesize);
    if (result < 0) {
        LOG_ERROR(log_class, "Could not convert to NV12: {}", ErrorText(result));
        return {};
    }
    return nv12;
}

// Changes only the sample format: layout and rate are the same on both sides, so the sound keeps
// its length and channels.
AvPlayerSource::AVFramePtr AvPlayerSource::ConvertAudioFrame(const AVFrame& frame) {
    AVFramePtr s16(av_frame_alloc());
    if (!s16) return {};
    s16->best_effort_timestamp = std::max<int64_t>(frame.best_effort_timestamp, 0);
    s16->pts = std::max<int64_t>(frame.pts, 0);
    s16->pkt_dts = std::max<int64_t>(frame.pkt_dts, 0);
    if (av_channel_layout_copy(&s16->ch_layout, &frame.ch_layout) < 0) return {};
    s16->sample_rate = frame.sample_rate;
    s16->format = AV_SAMPLE_FMT_S16;
    // Built from the first block that needs it and kept for the later ones.
    if (!swr_context) {
        SwrContext* resampler = nullptr;
        // This FFmpeg's prototype takes the layouts as non-const; it only reads them.
        AVChannelLayout* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
        if (swr_alloc_set_opts2(&resampler, layout, AV_SAMPLE_FMT_S16, frame.sample_rate, layout,
                                AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            // Covers both failures: a resampler that could not be set up is freed, and a null
            // pointer is accepted.
            swr_free(&resampler);
            LOG_ERROR(log_class, "Could not convert to S16: no resampler from sample format {}", frame.format);
            return {};
        }
        swr_context.reset(resampler);
    }
    // The target frame has no sample memory yet; FFmpeg allocates it here from the layout, rate
    // and format set above.
    const int result = swr_convert_frame(swr_context.get(), s16.get(), &frame);
    if (result < 0) {
        LOG_ERROR(log_class, "Could not convert to S16: {}", ErrorText(result));
        return {};
    }
    return s16;
}

// ---- Frame preparation ----

uint64_t AvPlayerSource::FrameTimestamp(const AVFrame& frame, std::optional<int32_t> stream) const {
    // Tries the decoder's best estimate, then the presentation time, then the packet's decoding
    // time. A value missing in all three is negative and gives 0. Otherwise the stream's time base
    // decides: 90000 units of 1/90000 second become 1000 ms.
    int64_t value = frame.best_effort_timestamp;
    if (value == AV_NOPTS_VALUE) value = frame.pts;
    if (value == AV_NOPTS_VALUE) value = frame.pkt_dts;
    if (value < 0 || !stream) return 0;
    const AVRational time_base = format_context->streams[*stream]->time_base;
    if (time_base.den <= 0) return 0;
    return uint64_t(std::max<int64_t>(av_rescale_q(value, time_base, AVRational{1, 1000}), 0));
}

// Copies the picture into guest memory and describes it. The caller has already checked that the
// NV12 image fits the buffer.
Frame AvPlayerSource::PrepareVideoFrame(GuestBuffer buffer, const AVFrame& frame) {
    ASSERT(frame.format == AV_PIX_FMT_NV12);
    // Read before the buffer is moved into the result; the move hands the same address on, so data
    // stays valid for info.
    uint8_t* data = buffer.GetBuffer();
    Videodec::CopyNV12Data(data, buffer.GetSize(), &frame);
    const uint32_t w = uint32_t(frame.width), h = uint32_t(frame.height);
    // The stored picture is wider and taller than the visible one: 720x1080 gets a pitch of 768
    // and 1088 rows.
    const uint32_t pitch = round_up(w, 64), rows = round_up(h, 16);
    // Covers the bytes of this picture, which may be fewer than the buffer holds.
    Core::MemoryManager::Instance().InvalidateMemory(reinterpret_cast<uint64_t>(data),
                                                     Videodec::NV12ImageSize(w, h));
    Frame result{std::move(buffer), {}};
    AvPlayerFrameInfoEx& info = result.info;
    info.data = data;
    info.timestamp = FrameTimestamp(frame, video_stream_index);
    uint8_t* details = info.details;
    const AVRational aspect = frame.sample_aspect_ratio;
    Put<uint32_t>(details, 0, round_up(w, 16));
    Put<uint32_t>(details, 4, rows);
    // The shape of a single pixel as the stream states it, not of the picture: 1/1 gives 1.0, and
    // an unknown 0/1 gives 0.
    Put<float>(details, 8, aspect.den ? float(double(aspect.num) / double(aspect.den)) : 0.0f);
    Put<uint32_t>(details, 20, uint32_t(frame.crop_left));
    // The right crop includes the padding up to the pitch: 768 - 720 = 48 plus the stream's own
    // crop. The bottom crop does the same with the rows, 1088 - 1080 = 8.
    Put<uint32_t>(details, 24, pitch - w + uint32_t(frame.crop_right));
    Put<uint32_t>(details, 28, uint32_t(frame.crop_top));
    Put<uint32_t>(details, 32, rows - h + uint32_t(frame.crop_bottom));
    Put<uint32_t>(details, 36, pitch);
    Put<uint8_t>(details, 40, 8);
    Put<uint8_t>(details, 41, 8);
    return result;
}

Frame AvPlayerSource::PrepareAudioFrame(GuestBuffer buffer, const AVFrame& frame) {
    ASSERT(frame.format == AV_SAMPLE_FMT_S16);
    const uint32_t channels = uint32_t(frame.ch_layout.nb_channels);
    const uint32_t bytes = channels * uint32_t(frame.nb_samples) * 2;
    // One copy takes all channels, since this sample format stores them interleaved in the first
    // plane. DeliverAudioFrame has checked the size.
    std::memcpy(buffer.GetBuffer(), frame.data[0], bytes);
    Frame result{std::move(buffer), {}};
    AvPlayerFrameInfoEx& info = result.info;
    info.data = result.buffer.GetBuffer();
    info.timestamp = FrameTimestamp(frame, audio_stream_index);
    Put<uint16_t>(info.details, 0, uint16_t(channels));
    Put<uint32_t>(info.details, 4, uint32_t(frame.sample_rate));
    Put<uint32_t>(info.details, 8, bytes);
    return result;
}

// ---- Frame delivery and the clock ----

uint64_t AvPlayerSource::CurrentTime() {
    std::lock_guard lock(clock_mutex);
    if (!start_time) return 0;
    // Asked while clock_mutex is held, so code that holds a lock IsActive needs must not wait for
    // the clock. Once all is played, the position rests at the movie's duration.
    if (!IsActive()) return duration;
    // During a pause the time stands still at the moment it began.
    const Clock::time_point now = is_paused ? pause_time : clock();
    if (audio_stream_index) {
        const int64_t since_audio = audio_start_time ? (now - *audio_start_time).count() : 0;
        const int64_t ns = since_audio - std::chrono::duration_cast<std::chrono::nanoseconds>(pause_duration).count();
        // A block stamped 2000 ms and pulled 30 ms ago gives 2030; a pause of 10 ms since that
        // pull makes it 2020.
        return uint64_t(ns / 1000000 + int64_t(last_audio_ts.value_or(0)));
    }
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - (*start_time + pause_duration)).count();
    // Also catches negative spans, which would turn into huge numbers in the unsigned conversion
    // below.
    if (elapsed < 1000000) return 0;
    const uint64_t ms = uint64_t(elapsed / 1000000);
    // An unknown duration of 0 sets no upper bound.
    return duration != 0 && ms >= duration ? duration : ms;
}

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfoEx& info) {
    // One pull at a time. Since only pulls and Stop, which takes this mutex too, remove frames, a
    // queue found filled below still has its front frame later.
    std::lock_guard pull(video_pull_mutex);
    if (!IsActive() || is_paused || video_frames.Size() == 0) return false;
    // Read before the frame queue is locked, because CurrentTime asks the same queue for its size
    // by way of IsActive.
    const uint64_t now = CurrentTime();
    if (state.GetSyncMode() == 0) {
        std::lock_guard lock(video_frames.mutex);
        // Too early: a picture stamped 2000 ms is refused at 1990 and stays in front, so the game
        // asks again. Other sync modes skip this test.
        if (video_frames.frames.front().info.timestamp > now) return false;
    }
    // The previous picture's memory is reused from here on, so the pointer the game got stays
    // valid until its next successful pull. The signal wakes a decoder waiting for a free buffer.
    if (current_video_frame) {
        video_buffers.Push(std::move(current_video_frame->buffer));
        current_video_frame.reset();
        video_buffers_cv.Notify();
    }
    {
        std::lock_guard lock(video_frames.mutex);
        // The frame stays owned here while the game reads its data through the plain pointer in
        // info.
        current_video_frame.emplace(std::move(video_frames.frames.front()));
        video_frames.frames.pop_front();
    }
    info = current_video_frame->info;
    return true;
}

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfo& info) {
    AvPlayerFrameInfoEx ex{};
    if (!GetVideoData(ex)) return false;
    // Clears all but the data pointer, which is set next, so the reserved fields reach the game as
    // 0.
    std::memset(reinterpret_cast<uint8_t*>(&info) + 8, 0, sizeof info - 8);
    info.data = ex.data;
    info.timestamp = ex.timestamp;
    // The first 12 bytes, width, height and aspect ratio, sit alike in both records; the crop and
    // pitch values have no place in the short one.
    std::memcpy(info.details, ex.details, 12);
    return true;
}

// Hands out the next sound block without a look at the time: the game's pulls set the pace, and
// each one sets the clock that pictures are timed by.
bool AvPlayerSource::GetAudioData(AvPlayerFrameInfo& info) {
    std::lock_guard pull(audio_pull_mutex);
    if (!IsActive() || is_paused || audio_frames.Size() == 0) return false;
    // As with pictures, the last block's buffer returns to the decoder, which ends the life of the
    // pointer given out before.
    if (current_audio_frame) {
        audio_buffers.Push(std::move(current_audio_frame->buffer));
        current_audio_frame.reset();
        audio_buffers_cv.Notify();
    }
    {
        std::lock_guard lock(audio_frames.mutex);
        current_audio_frame.emplace(std::move(audio_frames.frames.front()));
        audio_frames.frames.pop_front();
    }
    const AvPlayerFrameInfoEx& ex = current_audio_frame->info;
    {
        std::lock_guard lock(clock_mutex);
        // The three values change together under the clock's mutex: the position restarts from
        // this block's timestamp, and earlier pauses are dropped because they lie before the new
        // starting point.
        last_audio_ts = ex.timestamp;
        audio_start_time = clock();
        pause_duration = {};
    }
    std::memset(reinterpret_cast<uint8_t*>(&info) + 8, 0, sizeof info - 8);
    info.data = ex.data;
    info.timestamp = ex.timestamp;
    std::memcpy(info.details, ex.details, 12);
    return true;
}

}  // namespace Libraries::AvPlayer
