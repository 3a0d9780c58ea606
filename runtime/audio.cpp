// Audio output. Each port owns an SDL3 stream on the default playback device; the game's buffers are scaled by the
// port's volumes, put into SDL's channel order and folded to stereo for a two-channel device. Every output blocks
// until the buffer's share of real time has passed, measured by the module's own clock; the stream's queue level
// only trims that clock, so the game's audio thread is paced the same with or without a device.
//
// Silence goes into a stream only ahead of its first data (and again after the game has stopped feeding it long
// enough for it to run dry): one device buffer and one port buffer, so that the device's larger pulls find data
// queued. A buffer that arrives in time is queued straight behind the one before it; closing a port lets the
// device play what is queued before the stream goes.
#include "runtime/audio.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "gpu/shim/zeltorgpu.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "runtime/compat.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// These codes have the top bit set and are negative as int32_t, so callers tell an error from a
// slot, a handle or a sample count by its sign.
constexpr int32_t error_not_opened = int32_t(0x80260001);
constexpr int32_t error_invalid_port = int32_t(0x80260003);
constexpr int32_t error_invalid_pointer = int32_t(0x80260004);
constexpr int32_t error_port_full = int32_t(0x80260005);
constexpr int32_t error_invalid_size = int32_t(0x80260006);
constexpr int32_t error_invalid_format = int32_t(0x80260007);
constexpr int32_t error_invalid_frequency = int32_t(0x80260008);
constexpr int32_t error_invalid_volume = int32_t(0x80260009);
constexpr int32_t error_invalid_port_type = int32_t(0x8026000A);
constexpr int32_t error_already_initialized = int32_t(0x8026000E);
constexpr int32_t error_not_initialized = int32_t(0x8026000F);
constexpr int32_t error_invalid_mix_level = int32_t(0x80260014);

constexpr uint32_t port_count = 25;
constexpr uint32_t unity_volume = 32768;
constexpr uint32_t sample_rate = 48000;
constexpr size_t work_size = 65536;  // 2048 frames of 8 channels of f32
constexpr float fold_gain = 0.70710677f;
// Used twice: pace() restarts its clock after a delay longer than this, and feed() primes a dry
// stream again after such a gap.
constexpr int64_t late_periods = 8;
constexpr uint32_t trim_window = 32;
// Larger than a real queue level, so the first reading replaces it. A port without a stream keeps
// it, and the statistics print it as it is.
constexpr int32_t no_queue_seen = 0x40000000;
constexpr int64_t stats_window_ns = 5'000'000'000;
// A device that takes nothing from a closing port's stream for this long is not playing it.
constexpr int64_t drain_stall_ns = 100'000'000;

struct port_type_slots {
    int32_t type;
    uint32_t first;
    uint32_t count;
};

// Each type owns a run of slots. The runs follow one another without overlap and end at slot 24,
// so they fill port_count exactly; a change here has to keep both true.
constexpr port_type_slots slot_table[] = {
    {0, 0, 8}, {1, 8, 1}, {2, 9, 4}, {3, 13, 4}, {4, 17, 4}, {126, 21, 2}, {127, 23, 2},
};

struct sample_format {
    uint32_t channels;
    uint32_t is_float;
    uint32_t standard_order;
};

// Indexed by the low byte of the open parameter. The last two entries are 8-channel formats
// already in SDL's order, which convert() leaves in place.
constexpr sample_format formats[] = {
    {1, 0, 0}, {2, 0, 0}, {8, 0, 0}, {1, 1, 0}, {2, 1, 0}, {8, 1, 0}, {8, 0, 1}, {8, 1, 1},
};

// Console order (FL, FR, C, LFE, SL, SR, BL, BR) to SDL's 7.1 order (FL, FR, C, LFE, BL, BR, SL, SR).
constexpr uint32_t console_to_sdl[8] = {0, 1, 2, 3, 6, 7, 4, 5};

// open_port() clears a record with memset up to `work`, so the fields before it must stay plain
// data, and a new field that has to start at zero belongs before it too.
struct port_record {
    uint32_t in_use;
    int32_t port_type;
    uint32_t channels;
    uint32_t is_float;
    uint32_t frames;
    uint32_t sample_bytes;
    uint32_t standard_order;
    uint32_t downmix;
    uint32_t volume[8];
    float speaker_gain;
    SDL_AudioStream* stream;
    int prime_bytes;    // silence queued ahead of the stream's first data
    int64_t fed_ns;     // when data was last queued on the stream (0: never)
    // When the next paced output may go on; 0 until the first one.
    int64_t deadline_ns;
    // Added to the deadline at each output with a stream, to lengthen or shorten the game's period
    // slightly.
    int64_t adjustment_ns;
    int32_t window_min_queued;
    uint32_t window_outputs;
    uint64_t last_output_us;
    int dump_fd;
    struct {
        bool enabled;
        int64_t window_start_ns;
        int64_t previous_ns;
        int64_t largest_gap_ns;
        uint32_t starved;
        uint32_t outputs;
        int32_t smallest_queued;
    } stats;
    alignas(16) unsigned char work[work_size];
};

enum class back_end { undecided, sdl, timer };

// Guards `initialized`, `chosen` and the claiming and freeing of slots. The lock in port_locks
// guards a port's contents during output and control calls. Where both are held, the table lock is
// taken first, and no path takes it while holding a port lock; keeping that order avoids a
// deadlock.
std::mutex table_lock;
bool initialized = false;
back_end chosen = back_end::undecided;
// Atomic because outputs on different ports run under different locks.
std::atomic<size_t> ports_opened{0};
std::atomic<size_t> buffers_output{0};
port_record ports[port_count];
// Kept outside port_record, since open_port() clears the record with memset and must not overwrite
// a mutex.
std::mutex port_locks[port_count];
// Zero bytes are silence in both s16 and f32, so one block serves both formats.
const unsigned char silence[work_size] = {};
std::atomic<int64_t> last_tail_wait_ns{0};

bool sdl_device_channels(int* channels) {
    SDL_AudioSpec spec;
    if (!SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr)) return false;
    *channels = spec.channels;
    return true;
}

std::atomic<audio_device_channels_query> device_query{sdl_device_channels};

int64_t now_ns() {
    platform::clock_value v{};
    platform::clock_read(platform::host_clock::monotonic, &v);
    return v.seconds * 1'000'000'000 + v.nanoseconds;
}

// The percentage is capped at 100, so the gain stays within 0 to 1 and cannot push a sample past
// full scale.
float speaker_gain_of(int32_t port_type) {
    if (port_type != 4) return 1.0f;
    return float(std::min<uint32_t>(zeltorgpu_pad_speaker_percent(), 100)) / 100.0f;
}

void report_counters() {
    // The initializer of a function-local static runs once even with several threads, so the
    // report is registered a single time however many ports are opened.
    [[maybe_unused]] static const bool registered = (runtime_register_report(report_audio, runtime_audio_report), true);
}

// Called under the table lock at the first open.
void choose_back_end() {
    if (chosen != back_end::undecided) return;
    const char* setting = zeltorgpu_switch("ZELTOR_AUDIO");
    if (setting && std::strcmp(setting, "none") == 0) {
        chosen = back_end::timer;
    } else {
        // If SDL's audio cannot start, the timer takes over: ports then have no stream, and output
        // is paced by the clock alone.
        chosen = SDL_InitSubSystem(SDL_INIT_AUDIO) ? back_end::sdl : back_end::timer;
    }
    const char* driver = chosen == back_end::sdl ? SDL_GetCurrentAudioDriver() : nullptr;
    std::printf("Runtime: audio backend %s\n", chosen == back_end::sdl ? (driver ? driver : "") : "timer (silent)");
    std::fflush(stdout);
}

void open_stream(port_record& p, uint32_t slot) {
    SDL_AudioSpec spec{};
    spec.format = p.is_float ? SDL_AUDIO_F32 : SDL_AUDIO_S16;
    spec.freq = int(sample_rate);
    spec.channels = int(p.channels);
    if (p.channels == 8) {
        int device_channels = 0;
        // The fold is chosen when the device says it has exactly two channels. With another count,
        // or no answer, SDL receives all eight channels.
        if (device_query.load()(&device_channels) && device_channels == 2) {
            p.downmix = 1;
            spec.channels = 2;
        }
    }
    // The stream's device starts paused; it is resumed at the end of this function. On failure
    // p.stream stays null, which the output and close paths test for.
    p.stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!p.stream) {
        std::fprintf(stderr, "Runtime: SDL audio stream failed (%s); port %d uses the timer sink\n", SDL_GetError(),
                     int(slot));
        return;
    }
    // The device's buffer in this stream's frames (one port buffer when the device does not say).
    SDL_AudioSpec device{};
    int device_frames = 0;
    int64_t frames = 0;
    // Converts the device's buffer to 48000 Hz frames, rounded up so that the reserve is not
    // short. A device buffer of 1024 frames at 44100 Hz gives 1115.
    if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(p.stream), &device, &device_frames) && device.freq > 0)
        frames = (int64_t(device_frames) * sample_rate + device.freq - 1) / device.freq;
    if (frames <= 0) frames = p.frames;
    // Counted in the format put into the stream, after any fold. With 1115 device frames, a
    // 256-frame port and s16 stereo it is 1371 * 2 * 2 = 5484 bytes.
    p.prime_bytes = int((frames + p.frames) * spec.channels * int64_t(p.sample_bytes));
    SDL_ResumeAudioStreamDevice(p.stream);
}

void open_dump(port_record& p, uint32_t slot) {
    p.dump_fd = -1;
    const char* base = zeltorgpu_switch("ZELTOR_AUDIO_DUMP");
    if (!base) return;
    char name[4096];
    // The name carries what is needed to read the raw samples: base "out" on slot 3 with s16
    // stereo gives "out.port3.2ch.s16". A folded port says 2 channels, because the dump is written
    // after the fold.
    std::snprintf(name, sizeof name, "%s.port%d.%dch.%s", base, int(slot), p.downmix ? 2 : int(p.channels),
                  p.is_float ? "f32" : "s16");
    p.dump_fd = platform::file_open(name, platform::file_mode::write_truncate);
}

int32_t open_port(int32_t port_type, uint32_t frames, uint32_t frequency, uint32_t parameter) {
    if (!initialized) return error_not_initialized;
    // The limit of 2048 frames is what keeps the largest format, 8 channels of f32, inside
    // work_size.
    if (frames == 0 || frames > 2048 || frames % 256 != 0) return error_invalid_size;
    if (frequency != sample_rate) return error_invalid_frequency;
    const uint32_t format = parameter & 0xFF;
    if (format >= std::size(formats)) return error_invalid_format;
    const port_type_slots* range = nullptr;
    for (const port_type_slots& s : slot_table)
        if (s.type == port_type) range = &s;
    if (!range) return error_invalid_port_type;

    report_counters();
    std::lock_guard lock(table_lock);
    // Takes the lowest free slot of the type's own run, so a type can be full while other slots
    // are free.
    uint32_t slot = range->first;
    while (slot < range->first + range->count && ports[slot].in_use) ++slot;
    if (slot == range->first + range->count) return error_port_full;

    port_record& p = ports[slot];
    // Removes the previous port's deadlines, queue history and statistics. `work` is left out
    // because each output overwrites the part it uses.
    std::memset(static_cast<void*>(&p), 0, offsetof(port_record, work));
    p.in_use = 1;
    p.port_type = port_type;
    p.channels = formats[format].channels;
    p.is_float = formats[format].is_float;
    p.frames = frames;
    p.sample_bytes = p.is_float ? 4 : 2;
    p.standard_order = formats[format].standard_order;
    std::fill(std::begin(p.volume), std::end(p.volume), unity_volume);
    p.speaker_gain = speaker_gain_of(port_type);

    choose_back_end();
    if (chosen == back_end::sdl) open_stream(p, slot);
    p.stats.enabled = zeltorgpu_switch("ZELTOR_AUDIO_STATS") != nullptr;
    open_dump(p, slot);
    ++ports_opened;
    std::printf("Runtime: audio port %d opened (type %d, %d ch, %s, %u frames%s)\n", int(slot), int(port_type),
                int(p.channels), p.is_float ? "float" : "s16", frames, p.downmix ? ", downmixed to stereo" : "");
    std::fflush(stdout);
    // The handle holds a 0x20 tag, the port type and the slot: type 4 on slot 17 gives 0x20040011.
    return int32_t(0x20000000u | (uint32_t(port_type) << 16) | slot);
}

// The slot of a handle in use, or the error. Called under the table lock.
int32_t checked_slot(uint32_t handle) {
    // Looks at the tag and the slot but not at the type bits. The slot is checked against
    // port_count before it indexes the table.
    if (((handle >> 24) & 0x3F) != 0x20 || (handle & 0xFF) >= port_count) return error_invalid_port;
    const uint32_t slot = handle & 0xFF;
    return ports[slot].in_use ? int32_t(slot) : error_not_opened;
}

// The table lock is released on return, so the slot can change hands afterwards; close_port()
// checks the handle again for this reason.
int32_t locked_slot(uint32_t handle) {
    std::lock_guard lock(table_lock);
    return checked_slot(handle);
}

// Scales and reorders one buffer into the port's work area; the bytes written.
size_t convert(port_record& p, const void* buffer) {
    const uint32_t n = p.channels;
    uint32_t position[8];
    float gain[8];
    for (uint32_t k = 0; k < n; ++k) {
        // `k` is the channel's place in the game's buffer and position[k] its place in the output.
        // Volumes go by the game's order, so they follow a channel when it moves: SL is read at 4,
        // scaled by volume[4] and written at 6.
        position[k] = n == 8 && !p.standard_order ? console_to_sdl[k] : k;
        gain[k] = float(p.volume[k]) / float(unity_volume) * p.speaker_gain;
    }
    if (p.is_float) {
        const float* in = static_cast<const float*>(buffer);
        float* out = reinterpret_cast<float*>(p.work);
        for (uint32_t f = 0; f < p.frames; ++f, in += n, out += n)
            for (uint32_t k = 0; k < n; ++k) out[position[k]] = gain[k] * in[k];
    } else {
        const int16_t* in = static_cast<const int16_t*>(buffer);
        int16_t* out = reinterpret_cast<int16_t*>(p.work);
        // Both gain factors are at most 1, so the product fits int16_t without a clamp. The cast
        // drops the fraction toward zero.
        for (uint32_t f = 0; f < p.frames; ++f, in += n, out += n)
            for (uint32_t k = 0; k < n; ++k) out[position[k]] = int16_t(int32_t(gain[k] * float(in[k])));
    }
    return size_t(p.frames) * n * p.sample_bytes;
}

// Folds SDL-ordered 8-channel frames to stereo in place; the bytes left.
size_t fold_to_stereo(port_record& p) {
    auto fold = [&](auto read, auto write) {
        for (uint32_t f = 0; f < p.frames; ++f) {
            float s[8];
            // All eight samples are read before the two are written. Frame f writes at 2f and 2f +
            // 1, never beyond its own input, so no later frame's samples are overwritten.
            for (uint32_t k = 0; k < 8; ++k) s[k] = read(f * 8 + k);
            // The center goes to both sides, and the back and side channels to their own side; the
            // LFE, s[3], is left out. The sum can exceed full scale (1 + 3 * 0.707 is about 3.12),
            // hence the clamp below.
            const float left = s[0] + fold_gain * (s[2] + s[4] + s[6]);
            const float right = s[1] + fold_gain * (s[2] + s[5] + s[7]);
            write(f * 2, std::clamp(left, -1.0f, 1.0f));
            write(f * 2 + 1, std::clamp(right, -1.0f, 1.0f));
        }
    };
    if (p.is_float) {
        float* w = reinterpret_cast<float*>(p.work);
        fold([&](uint32_t i) { return w[i]; }, [&](uint32_t i, float v) { w[i] = v; });
    } else {
        int16_t* w = reinterpret_cast<int16_t*>(p.work);
        // Scaling back by 32767 rather than 32768 keeps a clamped 1.0 inside int16_t.
        fold([&](uint32_t i) { return float(w[i]) / 32768.0f; },
             [&](uint32_t i, float v) { w[i] = int16_t(int32_t(v * 32767.0f)); });
    }
    return size_t(p.frames) * 2 * p.sample_bytes;
}

void record_stats(port_record& p, uint32_t slot, int64_t now) {
    auto& s = p.stats;
    // The first output of a window sets its start and has no gap measured before it.
    if (s.outputs == 0) {
        s.window_start_ns = now;
        s.smallest_queued = no_queue_seen;
    } else if (now - s.previous_ns > s.largest_gap_ns) {
        s.largest_gap_ns = now - s.previous_ns;
    }
    s.previous_ns = now;
    ++s.outputs;
    if (p.stream) {
        // Read before this buffer is paced and queued, so zero means that the stream had nothing
        // left when the game came with more.
        const int queued = SDL_GetAudioStreamQueued(p.stream);
        s.smallest_queued = std::min(s.smallest_queued, queued);
        if (queued == 0) ++s.starved;
    }
    if (now - s.window_start_ns >= stats_window_ns) {
        // The expected count is five seconds at 48000 Hz, 240000 frames, divided by the port's
        // buffer: 937 for 256 frames.
        std::printf("Audio stats port %d: %u buffers/5s (expected %u), max gap %.2f ms, min queued %d bytes, starved %u\n",
                    int(slot), s.outputs, 240000 / p.frames, double(s.largest_gap_ns) / 1e6, s.smallest_queued,
                    s.starved);
        s.window_start_ns = now;
        s.largest_gap_ns = 0;
        s.starved = 0;
        s.outputs = 0;
        s.smallest_queued = no_queue_seen;
    }
}

int64_t period_ns(const port_record& p) { return int64_t(p.frames) * 1'000'000'000 / sample_rate; }

// Sleeps until the deadline, then moves it on by one period; the first output does not wait. An
// output that is late by up to 8 periods also goes straight on, and its deadline advances from the
// old value, so the game can catch up. Beyond that (about 42.7 ms for 256 frames) the clock
// restarts from now, which avoids a long burst of unpaced buffers.
void pace(port_record& p) {
    const int64_t period = period_ns(p);
    int64_t now = now_ns();
    if (p.deadline_ns == 0 || now - p.deadline_ns > late_periods * period) {
        p.deadline_ns = now;
    } else {
        // The clock is read again after each sleep, so an early wake-up does not shorten the wait.
        while (now < p.deadline_ns) {
            compat_sleep_ns(uint64_t(p.deadline_ns - now));
            now = now_ns();
        }
    }
    p.deadline_ns += period;
}

void put_silence(SDL_AudioStream* stream, int bytes) {
    // Sent in pieces no larger than the silence block: 150000 bytes go as 65536, 65536 and 18928.
    for (int left = bytes; left > 0; left -= int(sizeof silence))
        SDL_PutAudioStreamData(stream, silence, std::min(left, int(sizeof silence)));
}

// Queues one buffer and trims the clock toward a queue of two to four buffers. A stream that has never been fed, or
// that ran dry while the game sent nothing for more than 8 periods, first gets its priming silence: it delays
// nothing that was queued, and the device's next pulls find a device buffer in reserve.
void feed(port_record& p, size_t bytes, int64_t now) {
    const int64_t period = period_ns(p);
    const int n = int(bytes);
    int q = SDL_GetAudioStreamQueued(p.stream);
    if (q == 0 && (p.fed_ns == 0 || now - p.fed_ns > late_periods * period)) {
        put_silence(p.stream, p.prime_bytes);
        // Counts the silence as queued, so that the trimming below does not take a freshly primed
        // stream for an empty one.
        q = p.prime_bytes;
    }
    p.fed_ns = now;
    // The lowest level in the window is the one that counts, since a single dip is what would let
    // the device run dry.
    if (p.window_outputs == 0 || q < p.window_min_queued) p.window_min_queued = q;
    if (++p.window_outputs == trim_window) {
        // Too long a queue makes the game wait longer, too short a one less. Each step is 1/32 of
        // a period and holds for 32 outputs, so a window shifts the clock by one period in all: 32
        // steps of about 0.167 ms for 256 frames.
        if (p.window_min_queued > 4 * n) p.adjustment_ns = period / 32;
        else if (p.window_min_queued < 2 * n) p.adjustment_ns = -period / 32;
        else p.adjustment_ns = 0;
        p.window_outputs = 0;
    }
    // pace() has already run for this buffer, so the change takes effect at the port's next paced
    // output.
    p.deadline_ns += p.adjustment_ns;
    // SDL copies the data, so `work` is free for the next buffer.
    SDL_PutAudioStreamData(p.stream, p.work, n);
}

// The order matters: the samples are converted and folded before the dump, and the wait comes
// before the queueing, so that feed() sees the level at the time the buffer really goes in. A null
// buffer neither waits nor queues; it updates the last output time and returns 0.
int32_t output_port(uint32_t handle, const void* buffer, bool paced) {
    const int32_t slot = locked_slot(handle);
    if (slot < 0) return slot;
    port_record& p = ports[slot];
    std::lock_guard lock(port_locks[slot]);
    int32_t result = 0;
    if (buffer) {
        // Read again for each buffer, so a change of the speaker percentage is heard without
        // reopening the port.
        if (p.port_type == 4) p.speaker_gain = speaker_gain_of(4);
        size_t bytes = convert(p, buffer);
        if (p.downmix) bytes = fold_to_stereo(p);
        if (p.dump_fd >= 0) platform::file_write(p.dump_fd, p.work, bytes);
        if (p.stats.enabled) record_stats(p, uint32_t(slot), now_ns());
        if (paced) pace(p);
        if (p.stream) feed(p, bytes, now_ns());
        ++buffers_output;
        // Counts the game's samples, not the folded ones: 256 frames of 8 channels return 2048
        // even on a stereo device.
        result = int32_t(p.frames * p.channels);
    }
    p.last_output_us = uint64_t(now_ns() / 1000);
    return result;
}

// Lets the device take what is queued, then play the last of it from its own buffer. Bounded: the wait ends when
// the device has taken nothing for drain_stall_ns, and in any case after twice the queued duration and that.
void drain(port_record& p) {
    // Tells SDL that no more data is coming, so that it converts the samples it holds back for
    // resampling.
    SDL_FlushAudioStream(p.stream);
    SDL_AudioSpec device{};
    int device_frames = 0;
    int64_t device_ns = 0;
    if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(p.stream), &device, &device_frames) && device.freq > 0)
        device_ns = int64_t(device_frames) * 1'000'000'000 / device.freq;
    const int64_t bytes_per_second = int64_t(sample_rate) * (p.downmix ? 2 : p.channels) * p.sample_bytes;
    int queued = SDL_GetAudioStreamQueued(p.stream);
    last_tail_wait_ns = 0;
    const int64_t start = now_ns();
    // With 19200 bytes of s16 stereo queued, which is 100 ms, the limit is 200 + 100 = 300 ms from
    // the start.
    const int64_t limit = start + 2 * int64_t(queued) * 1'000'000'000 / bytes_per_second + drain_stall_ns;
    int64_t progress = start;
    while (queued > 0) {
        compat_sleep_ns(1'000'000);
        const int64_t now = now_ns();
        const int left = SDL_GetAudioStreamQueued(p.stream);
        // Progress is a fall in the queue level; it restarts the stall time but does not move the
        // overall limit.
        if (left < queued) progress = now;
        queued = left;
        if (queued > 0 && (now - progress > drain_stall_ns || now > limit)) return;
    }
    // An empty stream queue means the device has taken the data, not that it has played it, hence
    // one more device buffer of waiting. A stream that was never fed has no tail.
    if (p.fed_ns != 0) {
        last_tail_wait_ns = device_ns;
        compat_sleep_ns(uint64_t(device_ns));
    }
}

int32_t close_port(uint32_t handle) {
    const int32_t open_slot = locked_slot(handle);
    if (open_slot < 0) return open_slot;
    {
        // Outside the table lock, so that other ports go on while this one plays out.
        std::lock_guard port_lock(port_locks[open_slot]);
        if (ports[open_slot].stream) drain(ports[open_slot]);
    }
    std::lock_guard lock(table_lock);
    // The table lock was not held while the port played out, so another call may have closed it by
    // now. The second check returns an error then instead of closing it twice.
    const int32_t slot = checked_slot(handle);
    if (slot < 0) return slot;
    std::lock_guard port_lock(port_locks[slot]);
    port_record& p = ports[slot];
    // Destroying a stream made by SDL_OpenAudioDeviceStream also closes the device opened with it.
    if (p.stream) SDL_DestroyAudioStream(p.stream);
    p.stream = nullptr;
    if (p.dump_fd >= 0) platform::file_close(p.dump_fd);
    p.dump_fd = -1;
    // Cleared last and under the table lock, so open_port() cannot claim the slot before its
    // stream and dump file are gone.
    p.in_use = 0;
    return 0;
}

}  // namespace

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t audio_init() {
    std::lock_guard lock(table_lock);
    if (initialized) return error_already_initialized;
    initialized = true;
    return 0;
}

int32_t audio_open(int32_t, int32_t port_type, int32_t, uint32_t frames, uint32_t frequency, uint32_t parameter) {
    return open_port(port_type, frames, frequency, parameter);
}

int32_t audio_close(uint32_t handle) { return close_port(handle); }

int32_t audio_output(uint32_t handle, const void* buffer) { return output_port(handle, buffer, true); }

// Just the first request waits for the clock; otherwise a group of ports would wait one period for
// each member. The first error ends the loop, with the earlier buffers already output, and success
// returns the last port's sample count.
int32_t audio_outputs(const audio_output_request* requests, uint32_t count) {
    if (!requests) return error_invalid_pointer;
    if (count < 1 || count > port_count) return error_port_full;
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        result = output_port(requests[i].handle, requests[i].buffer, i == 0);
        if (result < 0) return result;
    }
    return result;
}

int32_t audio_volume(uint32_t handle, uint32_t channel_flags, const uint32_t* volumes) {
    const int32_t slot = locked_slot(handle);
    if (slot < 0) return slot;
    if (!volumes) return error_invalid_pointer;
    std::lock_guard lock(port_locks[slot]);
    for (uint32_t k = 0; k < 8; ++k) {
        // `volumes` is indexed by channel number, not packed: flags 0x5 read volumes[0] and
        // volumes[2].
        if (!(channel_flags & (1u << k))) continue;
        if (volumes[k] > unity_volume) return error_invalid_volume;
        ports[slot].volume[k] = volumes[k];
    }
    return 0;
}

int32_t audio_state(uint32_t handle, void* state) {
    const int32_t slot = locked_slot(handle);
    if (slot < 0) return slot;
    if (!state) return error_invalid_pointer;
    std::lock_guard lock(port_locks[slot]);
    const port_record& p = ports[slot];
    // The caller's buffer must hold 32 bytes: the whole record is copied, with the output at
    // offset 0, the channel count at 2, the volume at 4 and zeros elsewhere.
    unsigned char record[32] = {};
    uint16_t output = 0x01;
    uint8_t channel = uint8_t(std::min<uint32_t>(p.channels, 2));
    int16_t volume = 0;
    if (p.port_type == 2 || p.port_type == 3) {
        output = 0x40;
        channel = 1;
    } else if (p.port_type == 4) {
        output = 0x04;
        channel = 1;
        volume = 127;
    }
    std::memcpy(record, &output, 2);
    record[2] = channel;
    std::memcpy(record + 4, &volume, 2);
    std::memcpy(state, record, sizeof record);
    return 0;
}

int32_t audio_last_time(uint32_t handle, uint64_t* time) {
    const int32_t slot = locked_slot(handle);
    if (slot < 0) return slot;
    if (!time) return error_invalid_pointer;
    std::lock_guard lock(port_locks[slot]);
    *time = ports[slot].last_output_us;
    return 0;
}

int32_t audio_pad_mix_level(uint32_t handle, int32_t level) {
    const int32_t slot = locked_slot(handle);
    if (slot < 0) return slot;
    std::lock_guard lock(port_locks[slot]);
    if (ports[slot].port_type != 4) return error_invalid_port_type;
    if (level > int32_t(unity_volume)) return error_invalid_mix_level;
    return 0;
}

// ---- Host side ----------------------------------------------------------------------------------------------------

int32_t runtime_audio_open_port(int32_t port_type, uint32_t frames, uint32_t parameter) {
    {
        // Host ports need no audio_init() call first. The lock is dropped before open_port(),
        // which takes the same non-recursive mutex itself.
        std::lock_guard lock(table_lock);
        initialized = true;
    }
    return open_port(port_type, frames, sample_rate, parameter);
}

int32_t runtime_audio_output_port(uint32_t handle, const void* buffer) { return output_port(handle, buffer, true); }

int32_t runtime_audio_close_port(uint32_t handle) { return close_port(handle); }

void runtime_audio_set_device_query(audio_device_channels_query query) {
    // open_stream() asks at opening time, so ports that are already open keep their fold setting.
    // Null brings SDL's query back.
    device_query.store(query ? query : sdl_device_channels);
}

void runtime_audio_report() {
    std::printf("Runtime: audio ports opened=%zu, buffers output=%zu\n", ports_opened.load(), buffers_output.load());
}

int64_t runtime_audio_last_tail_wait_ns() { return last_tail_wait_ns.load(); }

namespace {

// Resolution goes through this table, so a new guest function has to be listed here before
// runtime_audio_resolve() can find it.
const export_entry exports[] = {
    {"sceAudioOutInit", host_procedure(audio_init)},
    {"sceAudioOutOpen", host_procedure(audio_open)},
    {"sceAudioOutClose", host_procedure(audio_close)},
    {"sceAudioOutOutput", host_procedure(audio_output)},
    {"sceAudioOutOutputs", host_procedure(audio_outputs)},
    {"sceAudioOutSetVolume", host_procedure(audio_volume)},
    {"sceAudioOutGetPortState", host_procedure(audio_state)},
    {"sceAudioOutGetLastOutputTime", host_procedure(audio_last_time)},
    {"sceAudioOutSetMixLevelPadSpk", host_procedure(audio_pad_mix_level)},
};

}  // namespace

const void* runtime_audio_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}
