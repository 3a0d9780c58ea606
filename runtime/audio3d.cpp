// 3D audio mixed to stereo. An advance mixes the oldest queued bed and each object's oldest buffer into one s16
// stereo granule, objects panned by their horizontal direction with constant power; a push hands full granules to
// an audio-output port of type 126, whose paced output keeps the game in step with real time.
#include "runtime/audio3d.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/audio.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

constexpr int32_t error_bad_port = int32_t(0x80EA0002);
constexpr int32_t error_bad_object = int32_t(0x80EA0003);
constexpr int32_t error_bad_argument = int32_t(0x80EA0004);
constexpr int32_t error_no_memory = int32_t(0x80EA0005);
constexpr int32_t error_no_room = int32_t(0x80EA0006);
constexpr int32_t error_queue_full = int32_t(0x80EA0007);  // also: not initialised
constexpr int32_t error_wrong_mode = int32_t(0x80EA0008);

constexpr uint32_t port_count = 4;
constexpr uint32_t ring_size = 64;
constexpr uint32_t object_limit = 512;
constexpr float center_gain = 0.70710677f;
constexpr float bed_fold = 0.7071f;
// Undoes center_gain: a centred object gets 0.7071 * 1.4142 = 1, so both sides carry its samples
// at just the object's gain. One panned fully to a side reaches 1.4142 times the gain there.
constexpr float pan_boost = 1.4142135f;
constexpr float quarter_pi = 0.7853982f;

enum attribute_id : uint32_t { attr_pcm = 1, attr_position = 2, attr_gain = 3, attr_passthrough = 6, attr_reset = 9 };
enum buffer_mode : uint32_t { mode_no_advance = 0, mode_advance = 1, mode_advance_push = 2 };

// Owns a copy of the samples, sized to one granule of the port: granularity * channels samples. No
// length is stored, so the mixers rely on that size when they read `frames` frames.
struct queued_buffer {
    std::unique_ptr<unsigned char[]> data;
    uint32_t channels;
    uint32_t format;  // 0 s16, 1 f32
};

// A ring of at most 64 buffers.
struct buffer_ring {
    queued_buffer entries[ring_size];
    uint32_t head = 0;
    uint32_t count = 0;

    bool full() const { return count == ring_size; }
    // The caller checks for room first: with 64 entries the slot computed here is the head, and
    // the oldest buffer would be overwritten. With head 62 and count 3 the new buffer goes to (62
    // + 3) % 64 = 1.
    void push(queued_buffer b) {
        entries[(head + count) % ring_size] = std::move(b);
        ++count;
    }
    queued_buffer pop() {
        queued_buffer b = std::move(entries[head]);
        head = (head + 1) % ring_size;
        --count;
        return b;
    }
    void clear() {
        while (count) pop();
        head = 0;
    }
};

// unreserve_pending marks an object given back while buffers were still queued. It keeps its
// record and plays them out, and a3d_port_advance frees it when its queue is empty.
struct object_record {
    uint32_t id;
    bool in_use;
    bool unreserve_pending;
    bool position_set;
    bool passthrough;
    float gain;
    float x, y, z;
    buffer_ring queue;
};

// A slot is claimed and released under ports_lock; the objects and queues of an open port change
// under its own lock. Where both are held, ports_lock is taken first, and the reverse order could
// deadlock.
struct port_record {
    bool in_use;
    std::mutex lock;
    uint32_t granularity;
    uint32_t max_objects;
    uint32_t queue_depth;
    uint32_t buffer_mode;
    // Negative until the first push opens the output port.
    int32_t output_handle;
    std::unique_ptr<object_record[]> objects;
    uint32_t last_object_id;
    buffer_ring bed;
    buffer_ring output;
};

std::mutex ports_lock;
bool initialized = false;
// 1 pans objects as positioned, -1 swaps left and right, 0 plays them all centred.
int pan_mode = 1;
std::atomic<uint64_t> granules_mixed{0}, granules_pushed{0};
port_record ports[port_count];

// The static makes the registration happen once per process, even when the module is terminated
// and initialised again.
void report_counters() {
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_audio3d, runtime_audio3d_report), true);
}

// The open port, or null. Taken under the ports lock so that an open or close on another thread is seen whole.
port_record* open_port(uint32_t id) {
    if (id >= port_count) return nullptr;
    std::lock_guard lock(ports_lock);
    return ports[id].in_use ? &ports[id] : nullptr;
}

uint32_t sample_bytes(uint32_t format) { return format == 0 ? 2 : 4; }

bool aligned_for(const void* p, uint32_t format) {
    return reinterpret_cast<uintptr_t>(p) % sample_bytes(format) == 0;
}

// Brings both formats to a full scale of 1.0: an s16 of -32768 becomes -1.0 and 16384 becomes 0.5.
// Float samples pass unclamped, so clipping is left to to_s16.
float sample_at(const queued_buffer& b, size_t i) {
    if (b.format == 0) {
        int16_t v;
        std::memcpy(&v, b.data.get() + i * 2, 2);
        return float(v) / 32768.0f;
    }
    float v;
    std::memcpy(&v, b.data.get() + i * 4, 4);
    return v;
}

// A zeroed buffer of `samples` samples holding the first `copied` of `source`; null when memory runs out.
std::unique_ptr<unsigned char[]> copied_buffer(const void* source, size_t samples, size_t copied, uint32_t format) {
    const size_t bytes = samples * sample_bytes(format);
    // The empty parentheses zero the memory, so a short submission ends in silence: 100 samples at
    // a granularity of 256 leave 156 zeros.
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[bytes]());
    if (data) std::memcpy(data.get(), source, copied * sample_bytes(format));
    return data;
}

object_record* find_object(port_record& p, uint32_t id) {
    for (uint32_t i = 0; i < p.max_objects; ++i)
        if (p.objects[i].in_use && p.objects[i].id == id) return &p.objects[i];
    return nullptr;
}

void free_object(object_record& o) {
    o.queue.clear();
    o.in_use = false;
    o.unreserve_pending = false;
}

// Gain 0 keeps the object silent until a gain attribute arrives. The id and in_use stay, so the
// object remains reserved.
void reset_object(object_record& o) {
    o.queue.clear();
    o.gain = 0;
    o.position_set = false;
    o.passthrough = false;
}

// A null or short value leaves *out untouched, so a bad gain attribute keeps the previous gain. A
// longer value is accepted and its first bytes are used.
template <typename T>
bool read_value(const a3d_attribute& a, T* out) {
    if (!a.value || a.size < sizeof(T)) return false;
    std::memcpy(out, a.value, sizeof(T));
    return true;
}

int32_t apply_attribute(port_record& p, object_record& o, const a3d_attribute& a) {
    switch (a.id) {
    case attr_pcm: {
        a3d_pcm pcm;
        if (!read_value(a, &pcm)) return 0;
        if (!pcm.samples || pcm.count == 0 || pcm.format > 1 || !aligned_for(pcm.samples, pcm.format))
            return error_bad_argument;
        // This check keeps buffer_ring::push within its ring. An advance takes one buffer from
        // each object's queue, so that is what makes room again.
        if (o.queue.count >= std::min(p.queue_depth, ring_size)) return error_queue_full;
        auto data = copied_buffer(pcm.samples, p.granularity, std::min(pcm.count, p.granularity), pcm.format);
        if (!data) return error_no_memory;
        o.queue.push({std::move(data), 1, pcm.format});
        return 0;
    }
    case attr_position: {
        float xyz[3];
        if (!a.value || a.size < sizeof xyz) return 0;
        std::memcpy(xyz, a.value, sizeof xyz);
        o.x = xyz[0];
        o.y = xyz[1];
        o.z = xyz[2];
        o.position_set = true;
        return 0;
    }
    case attr_gain:
        read_value(a, &o.gain);
        return 0;
    case attr_passthrough: {
        uint32_t v;
        if (read_value(a, &v)) o.passthrough = v != 0;
        return 0;
    }
    default:
        return 0;
    }
}

// Needs at most 8 channels, which a3d_bed_write2 enforces. Mono goes to both sides and the third
// channel is added to both at 0.7071; s[3] is read but not mixed. With 6 channels, left = s[0] +
// 0.7071 * s[2] + 0.7071 * s[4].
void mix_bed(const queued_buffer& bed, uint32_t frames, float* mix) {
    const uint32_t c = bed.channels;
    for (uint32_t f = 0; f < frames; ++f) {
        float s[8] = {};
        for (uint32_t k = 0; k < c; ++k) s[k] = sample_at(bed, size_t(f) * c + k);
        float left = s[0], right = c == 1 ? s[0] : s[1];
        if (c >= 3) {
            left += bed_fold * s[2];
            right += bed_fold * s[2];
        }
        if (c >= 6) {
            left += bed_fold * s[4];
            right += bed_fold * s[5];
        }
        if (c == 8) {
            left += bed_fold * s[6];
            right += bed_fold * s[7];
        }
        mix[f * 2] += left;
        mix[f * 2 + 1] += right;
    }
}

void mix_object(const object_record& o, const queued_buffer& b, uint32_t frames, float* mix) {
    float pan_left = center_gain, pan_right = center_gain;
    if (pan_mode != 0 && o.position_set && !o.passthrough) {
        const float x = o.x * float(pan_mode);
        const float d = std::sqrt(x * x + o.z * o.z);
        // With no horizontal distance there is no direction to pan to, and x / d would divide by
        // zero, so the centre gains stand.
        if (d >= 0.0001f) {
            // x / d runs from -1 to 1, so the angle runs from 0 to pi/2. x = 1, z = 0 gives left 0
            // and right 1; x = 0 gives 0.7071 on both. The squared gains sum to 1 at each angle.
            // The sign of z drops out, so front and back sound alike, and y is not used.
            const float a = (x / d + 1.0f) * quarter_pi;
            pan_left = std::cos(a);
            pan_right = std::sin(a);
        }
    }
    const float g = o.gain * pan_boost;
    for (uint32_t f = 0; f < frames; ++f) {
        const float s = sample_at(b, f);
        mix[f * 2] += s * g * pan_left;
        mix[f * 2 + 1] += s * g * pan_right;
    }
}

// The mix is a plain sum and can pass full scale: two sources at 0.8 give 1.6, which becomes
// 32767. The lower end is -32767, and fractions are cut off, so 0.5 becomes 16383.
int16_t to_s16(float v) {
    if (v < -1.0f) return -32767;
    if (v > 1.0f) return 32767;
    return int16_t(int32_t(v * 32767.0f));
}

// Outputs the oldest granule of the port's output queue: 1 output, 0 nothing queued, or the output's error.
int32_t push_one(port_record& p) {
    queued_buffer granule;
    int32_t handle;
    {
        // The lock covers just the pop. The paced output call runs without it, so other threads
        // can keep queueing while it waits, and the local granule keeps the samples alive until it
        // returns.
        std::lock_guard lock(p.lock);
        if (p.output.count == 0) return 0;
        granule = p.output.pop();
        handle = p.output_handle;
    }
    const int32_t result = runtime_audio_output_port(uint32_t(handle), granule.data.get());
    if (result < 0) return result;
    granules_pushed.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

}  // namespace

int32_t a3d_initialize(uint64_t reserved) {
    if (reserved != 0) return error_bad_argument;
    std::lock_guard lock(ports_lock);
    // Read before the initialised check, so a repeated call takes the setting again even though it
    // then fails. Text that is not a number parses as 0 and turns panning off.
    if (const char* setting = zeltorgpu_switch("ZELTOR_AUDIO3D_PAN")) {
        const long v = std::strtol(setting, nullptr, 10);
        pan_mode = v > 0 ? 1 : v < 0 ? -1 : 0;
    }
    if (initialized) return error_queue_full;
    initialized = true;
    report_counters();
    std::printf("Runtime: Audio3d initialized (objects mixed to stereo, panning %s)\n",
                pan_mode > 0 ? "on" : pan_mode < 0 ? "swapped" : "off");
    std::fflush(stdout);
    return 0;
}

int32_t a3d_terminate() {
    // Open ports stay usable, since open_port looks at in_use and not at this flag; a3d_port_open
    // refuses until the next initialise.
    std::lock_guard lock(ports_lock);
    initialized = false;
    return 0;
}

int32_t a3d_default_parameters(a3d_open_parameters* parameters) {
    if (parameters) {
        // Clears the first 32 bytes, through `zero`, and reports that size. bed_count and the
        // padding after it are not written, so a caller's 32-byte structure is not overrun.
        std::memset(parameters, 0, 32);
        parameters->size = 32;
        parameters->granularity = 256;
        parameters->max_objects = object_limit;
        parameters->queue_depth = 2;
        parameters->buffer_mode = mode_advance_push;
    }
    return 0;
}

int32_t a3d_port_open(int32_t, const a3d_open_parameters* parameters, uint32_t* port_id) {
    // Set before the checks, so a failed open leaves an id that open_port rejects.
    if (port_id) *port_id = ~0u;
    if (!parameters || !port_id) return error_bad_argument;
    {
        std::lock_guard lock(ports_lock);
        if (!initialized) return error_queue_full;
    }
    // The size tells which fields the caller has; rounding down to a multiple of 8 lets 36 count
    // as 32. 16 bytes end after rate, 24 add max_objects and queue_depth, 32 add buffer_mode.
    // Fields the caller lacks take defaults.
    const uint64_t size = parameters->size & ~uint64_t{7};
    if (size != 16 && size != 24 && size != 32 && size != 40) return error_bad_argument;
    uint32_t granularity = parameters->granularity, rate = parameters->rate;
    uint32_t max_objects = object_limit, depth = 2, mode = mode_no_advance;
    if (size >= 24) {
        max_objects = parameters->max_objects;
        depth = parameters->queue_depth;
        // A 24-byte structure has no mode field but may advance, while a 16-byte one stays in
        // mode_no_advance.
        mode = mode_advance;
    }
    if (size >= 32) mode = parameters->buffer_mode;
    if (rate != 0 || granularity < 256 || granularity > 2048 || granularity % 256 != 0 || max_objects == 0 ||
        depth < 1 || depth > ring_size || mode > mode_advance_push)
        return error_bad_argument;
    max_objects = std::min(max_objects, object_limit);

    // Held from the search until in_use is set, so two threads opening at once cannot take the
    // same slot.
    std::lock_guard lock(ports_lock);
    uint32_t id = 0;
    while (id < port_count && ports[id].in_use) ++id;
    if (id == port_count) return error_no_room;
    port_record& p = ports[id];
    std::unique_ptr<object_record[]> objects(new (std::nothrow) object_record[max_objects]());
    if (!objects) return error_no_memory;
    p.objects = std::move(objects);
    p.granularity = granularity;
    p.max_objects = max_objects;
    p.queue_depth = depth;
    p.buffer_mode = mode;
    p.output_handle = -1;
    p.last_object_id = 0;
    p.bed.clear();
    p.output.clear();
    p.in_use = true;
    *port_id = id;
    std::printf("Runtime: Audio3d port %u opened (granularity %u, %u objects, queue %u, mode %u)\n", id, granularity,
                max_objects, depth, mode);
    std::fflush(stdout);
    return 0;
}

int32_t a3d_port_close(uint32_t port) {
    if (port >= port_count) return error_bad_port;
    std::lock_guard lock(ports_lock);
    port_record& p = ports[port];
    if (!p.in_use) return error_bad_port;
    // Waits for a call that holds the port's lock before the objects and queues are released.
    std::lock_guard port_lock(p.lock);
    if (p.output_handle >= 0) runtime_audio_close_port(uint32_t(p.output_handle));
    p.output_handle = -1;
    p.bed.clear();
    p.output.clear();
    p.objects.reset();
    p.in_use = false;
    return 0;
}

int32_t a3d_object_reserve(uint32_t port, uint32_t* object_id) {
    if (!object_id) return error_bad_argument;
    *object_id = ~0u;
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    std::lock_guard lock(p->lock);
    object_record* free_record = nullptr;
    for (uint32_t i = 0; i < p->max_objects && !free_record; ++i)
        if (!p->objects[i].in_use) free_record = &p->objects[i];
    if (!free_record) return error_no_room;
    uint32_t id = p->last_object_id;
    // Ids climb instead of returning to a freed one, so an id kept after unreserve does not soon
    // name another object. 0 and ~0 are skipped, ~0 being the value left on failure, and after a
    // wrap so are ids still in use.
    do {
        ++id;
    } while (id == 0 || id == ~0u || find_object(*p, id));
    reset_object(*free_record);
    *free_record = object_record{};
    free_record->id = id;
    free_record->in_use = true;
    p->last_object_id = id;
    *object_id = id;
    return 0;
}

int32_t a3d_object_unreserve(uint32_t port, uint32_t object_id) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    std::lock_guard lock(p->lock);
    object_record* o = find_object(*p, object_id);
    if (!o || o->unreserve_pending) return error_bad_object;
    if (o->queue.count) o->unreserve_pending = true;
    else free_object(*o);
    return 0;
}

int32_t a3d_object_set_attributes(uint32_t port, uint32_t object_id, uint64_t count, const a3d_attribute* attributes) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    if (count == 0 || !attributes) return error_bad_argument;
    std::lock_guard lock(p->lock);
    object_record* o = find_object(*p, object_id);
    // An unknown object is accepted without effect here, while a3d_object_unreserve reports it as
    // an error.
    if (!o) return 0;
    if (o->unreserve_pending) return error_bad_object;
    // A reset applies before the other attributes wherever it stands in the list: in {gain, reset}
    // the new gain survives, where list order would wipe it.
    for (uint64_t i = 0; i < count; ++i)
        if (attributes[i].id == attr_reset) {
            reset_object(*o);
            break;
        }
    for (uint64_t i = 0; i < count; ++i) {
        if (attributes[i].id == attr_reset) continue;
        // The first failure ends the call, and the attributes applied before it stay in force.
        if (const int32_t r = apply_attribute(*p, *o, attributes[i]); r != 0) return r;
    }
    return 0;
}

int32_t a3d_object_set_attribute(uint32_t port, uint32_t object_id, uint32_t attribute_id, const void* value,
                                 uint64_t size) {
    const a3d_attribute a{attribute_id, 0, value, size};
    return a3d_object_set_attributes(port, object_id, 1, &a);
}

int32_t a3d_bed_write2(uint32_t port, uint32_t channels, uint32_t format, const void* buffer, uint32_t frames, uint32_t,
                       uint32_t) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    if (channels < 1 || channels > 8 || format > 1) return error_bad_argument;
    std::lock_guard lock(p->lock);
    if (!buffer || frames == 0 || !aligned_for(buffer, format)) return error_bad_argument;
    if (p->bed.count >= std::min(p->queue_depth, ring_size)) return error_queue_full;
    // The copy counts samples, not frames: 6 channels at a granularity of 256 take 1536. Missing
    // frames become silence and extra ones are dropped.
    auto data = copied_buffer(buffer, size_t(channels) * p->granularity,
                              size_t(channels) * std::min(frames, p->granularity), format);
    if (!data) return error_no_memory;
    p->bed.push({std::move(data), channels, format});
    return 0;
}

int32_t a3d_bed_write(uint32_t port, uint32_t channels, uint32_t format, const void* buffer, uint32_t frames) {
    return a3d_bed_write2(port, channels, format, buffer, frames, 0, 0);
}

int32_t a3d_port_advance(uint32_t port) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    if (p->buffer_mode == mode_no_advance) return error_wrong_mode;
    std::lock_guard lock(p->lock);
    // Checked, like the allocations, before anything is popped, so an advance that fails here uses
    // up no input and can be repeated after a push has made room.
    if (p->output.count >= p->queue_depth) return error_queue_full;
    const uint32_t frames = p->granularity;
    std::unique_ptr<float[]> mix(new (std::nothrow) float[size_t(frames) * 2]());
    std::unique_ptr<unsigned char[]> granule(new (std::nothrow) unsigned char[size_t(frames) * 4]);
    if (!mix || !granule) return error_no_memory;

    // Having no bed is no error: the mix starts at zero, so an advance without input still yields
    // a granule of silence.
    if (p->bed.count) mix_bed(p->bed.pop(), frames, mix.get());
    for (uint32_t i = 0; i < p->max_objects; ++i) {
        object_record& o = p->objects[i];
        if (!o.in_use) continue;
        if (o.queue.count) {
            // Popped even at gain 0, so a muted object keeps in step with the others.
            const queued_buffer b = o.queue.pop();
            if (o.gain != 0) mix_object(o, b, frames, mix.get());
        }
        if (o.unreserve_pending && o.queue.count == 0) free_object(o);
    }
    int16_t* out = reinterpret_cast<int16_t*>(granule.get());
    for (size_t i = 0; i < size_t(frames) * 2; ++i) out[i] = to_s16(mix[i]);

    if (p->output.full()) return error_queue_full;
    p->output.push({std::move(granule), 2, 0});
    granules_mixed.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t a3d_port_push(uint32_t port, uint32_t blocking) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    if (p->buffer_mode != mode_advance_push) return error_wrong_mode;
    {
        std::lock_guard lock(p->lock);
        if (p->output_handle < 0) {
            // Opened under the port's lock, so two pushing threads cannot open two outputs. Its
            // frame count is the granularity, which makes one granule one output.
            const int32_t handle = runtime_audio_open_port(126, p->granularity, 1);
            if (handle < 0) {
                std::fprintf(stderr, "Runtime: Audio3d: AudioOut port failed (0x%x)\n", unsigned(handle));
                return handle;
            }
            p->output_handle = handle;
        }
    }
    // Nothing is output until the queue has reached its depth. At depth 2, a push after the first
    // advance returns at once; after the second it outputs one granule and keeps one. A
    // non-blocking push stops after one output in any case.
    for (;;) {
        {
            std::lock_guard lock(p->lock);
            if (p->output.count < p->queue_depth) return 0;
        }
        const int32_t r = push_one(*p);
        if (r < 0) return r;
        if (!blocking) return 0;
    }
}

int32_t a3d_queue_level(uint32_t port, uint32_t* queued, uint32_t* available) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    if (!queued && !available) return error_bad_argument;
    std::lock_guard lock(p->lock);
    if (queued) *queued = p->output.count;
    // The comparison keeps the unsigned difference from wrapping.
    if (available) *available = p->queue_depth > p->output.count ? p->queue_depth - p->output.count : 0;
    return 0;
}

int32_t a3d_port_set_attribute(uint32_t port, uint32_t, const void* value, uint64_t) {
    // Port attributes have no effect: the port and the pointer are checked and the value is not
    // read.
    if (!open_port(port)) return error_bad_port;
    if (!value) return error_bad_argument;
    return 0;
}

// Plays what is queued whatever the depth, waiting on the paced output for each granule. An empty
// queue or a failed output ends the loop, and both return 0.
int32_t a3d_port_flush(uint32_t port) {
    port_record* p = open_port(port);
    if (!p) return error_bad_port;
    while (push_one(*p) > 0) {
    }
    return 0;
}

void runtime_audio3d_report() {
    std::printf("Runtime: Audio3d granules mixed=%llu, pushed=%llu\n",
                static_cast<unsigned long long>(granules_mixed.load()),
                static_cast<unsigned long long>(granules_pushed.load()));
}

namespace {

// runtime_audio3d_resolve searches this table, so a new entry point needs a row here as well as
// its function.
const export_entry exports[] = {
    {"sceAudio3dInitialize", host_procedure(a3d_initialize)},
    {"sceAudio3dTerminate", host_procedure(a3d_terminate)},
    {"sceAudio3dGetDefaultOpenParameters", host_procedure(a3d_default_parameters)},
    {"sceAudio3dPortOpen", host_procedure(a3d_port_open)},
    {"sceAudio3dPortClose", host_procedure(a3d_port_close)},
    {"sceAudio3dObjectReserve", host_procedure(a3d_object_reserve)},
    {"sceAudio3dObjectUnreserve", host_procedure(a3d_object_unreserve)},
    {"sceAudio3dObjectSetAttributes", host_procedure(a3d_object_set_attributes)},
    {"sceAudio3dObjectSetAttribute", host_procedure(a3d_object_set_attribute)},
    {"sceAudio3dBedWrite", host_procedure(a3d_bed_write)},
    {"sceAudio3dBedWrite2", host_procedure(a3d_bed_write2)},
    {"sceAudio3dPortAdvance", host_procedure(a3d_port_advance)},
    {"sceAudio3dPortPush", host_procedure(a3d_port_push)},
    {"sceAudio3dPortGetQueueLevel", host_procedure(a3d_queue_level)},
    {"sceAudio3dPortSetAttribute", host_procedure(a3d_port_set_attribute)},
    {"sceAudio3dPortFlush", host_procedure(a3d_port_flush)},
};

}  // namespace

const void* runtime_audio3d_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}
