/* A game playing its movie: the video player with a bump allocator over the guest's own memory, an event callback
 * that records the states, and sync mode 1, so that every picture is taken in order. The clip plays once through
 * the guest's file callbacks over the copy embedded in its image ("cb") and once by its path under /app0 ("path");
 * then the bad files under /app0 give their answers. One line per picture, "<run> v <timestamp> <CRC-32 of the
 * visible NV12>", and per sound block, "<run> a <timestamp> <bytes> <CRC-32>".
 *
 * Console-specific: no native build. */
#include "guest.h"

ZELTOR_PROCPARAM(0x05050031);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

typedef void* (*allocate_fn)(void* object, uint32_t alignment, uint32_t size);
typedef void (*free_fn)(void* object, void* memory);

/* Handed by address to sceAvPlayerInit, so field order and widths are a binary layout. Twelve
   pointers take 96 bytes, the three 32-bit fields 12, auto_start with reserved 4 and language 8,
   which makes 120 with no padding. A moved or resized field shifts the ones after it, and the size
   assertion misses a swap of two equal-sized fields. */
struct init_data {
    void* allocator_object;
    allocate_fn allocate;
    free_fn deallocate;
    allocate_fn allocate_texture;
    free_fn deallocate_texture;
    void* file_object;
    int32_t (*open)(void* object, const char* path);
    int32_t (*close)(void* object);
    int32_t (*read_offset)(void* object, uint8_t* buffer, uint64_t position, uint32_t length);
    uint64_t (*size)(void* object);
    void* event_object;
    void (*event)(void* object, int32_t id, int32_t source, void* data);
    uint32_t debug_level, base_priority;
    int32_t video_buffers;
    uint8_t auto_start, reserved[3];
    const char* language;
};
_Static_assert(sizeof(struct init_data) == 120, "init data is 120 bytes");

/* The player fills this for pictures and sound blocks alike. details stays raw bytes because its
   meaning depends on the call: picture_crc reads offsets 4, 24, 32 and 36, the sound branch of
   play reads offset 8. Those offsets count from details, which itself starts at byte 24. */
struct frame_info {
    uint8_t* data;
    uint64_t reserved;
    uint64_t timestamp;
    uint8_t details[80];
};

ZELTOR_IMPORT_FUNC(void*, sceAvPlayerInit, (const struct init_data* data));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerAddSource, (void* handle, const char* path));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerStreamCount, (void* handle));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerGetStreamInfo, (void* handle, uint32_t id, void* info));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerEnableStream, (void* handle, uint32_t id));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerSetAvSyncMode, (void* handle, int32_t mode));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerStart, (void* handle));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerStop, (void* handle));
ZELTOR_IMPORT_FUNC(uint8_t, sceAvPlayerIsActive, (void* handle));
ZELTOR_IMPORT_FUNC(uint8_t, sceAvPlayerGetVideoDataEx, (void* handle, struct frame_info* info));
ZELTOR_IMPORT_FUNC(uint8_t, sceAvPlayerGetAudioData, (void* handle, struct frame_info* info));
ZELTOR_IMPORT_FUNC(int32_t, sceAvPlayerClose, (void* handle));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelUsleep, (uint32_t microseconds));
ZELTOR_IMPORT_FUNC(void, _exit, (int32_t status)) __attribute__((noreturn));

/* The clip, embedded by the generated avplayer_clip.S (tests/guests/areas/avplayer.cmake). */
extern const uint8_t avplayer_clip[] __attribute__((visibility("hidden")));
extern const uint8_t avplayer_clip_end[] __attribute__((visibility("hidden")));

/* ---- Memory: a bump allocator over a static arena; freeing returns nothing. ---- */
static uint8_t arena[8 << 20] __attribute__((aligned(4096)));
/* Offset of the first unused arena byte. No run resets it, so all the runs together have to fit in
   the 8 MiB. */
static uint64_t arena_used;
static int allocations, frees;

/* Rounds the offset up by division, so the alignment need not be a power of two: with arena_used
   100 and alignment 64, 163 / 64 * 64 gives 128. The returned pointer is aligned too, up to the
   arena's own 4096. A request that does not fit returns null and changes neither the offset nor
   the count. */
static void* bump(void* object, uint32_t alignment, uint32_t size) {
    (void)object;
    if (alignment == 0) alignment = 1;
    const uint64_t start = (arena_used + alignment - 1) / alignment * alignment;
    if (start + size > sizeof arena) return 0;
    arena_used = start + size;
    allocations++;
    return arena + start;
}

/* Only counts the call; _start compares the total with the successful allocations at the end. */
static void release(void* object, void* memory) {
    (void)object;
    (void)memory;
    frees++;
}

/* ---- Files: the embedded clip. ---- */
static int32_t clip_open(void* object, const char* path) {
    (void)object;
    (void)path;
    return 0;
}
static int32_t clip_close(void* object) {
    (void)object;
    return 0;
}
static uint64_t clip_size(void* object) {
    (void)object;
    return (uint64_t)(avplayer_clip_end - avplayer_clip);
}
/* Copies what is left from position and returns that number of bytes, 0 at or past the end. For a
   size of 1000, position 900 and length 200 give 100. The end test has to come first, since size -
   position is unsigned and would wrap. */
static int32_t clip_read(void* object, uint8_t* buffer, uint64_t position, uint32_t length) {
    const uint64_t size = clip_size(object);
    if (position >= size) return 0;
    if (length > size - position) length = (uint32_t)(size - position);
    for (uint32_t i = 0; i < length; i++) buffer[i] = avplayer_clip[position + i];
    return (int32_t)length;
}

/* ---- Events: the last state event and warning. ---- */
static volatile int32_t ready, warning_code, last_event;

/* Passes the player's state to play through the volatile flags that its wait loop polls. Id 2 sets
   ready; id 0x20 carries a pointer to a code, which is read here, during the callback. A code of 0
   would look like no warning. */
static void on_event(void* object, int32_t id, int32_t source, void* data) {
    (void)object;
    (void)source;
    last_event = id;
    if (id == 2) ready = 1;
    if (id == 0x20 && data) warning_code = *(const int32_t*)data;
}

/* ---- CRC-32 (the IEEE polynomial, reflected). ---- */
static uint32_t crc_table[256];

static void crc_init(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        /* Entry 128 shows the steps: seven plain shifts bring it to 1, and the eighth shifts out
           that bit and leaves 0xEDB88320. */
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

/* Works on the raw running state. The caller starts with 0xFFFFFFFF and inverts at the end, which
   lets picture_crc chain many rows into one checksum. */
static uint32_t crc_update(uint32_t crc, const uint8_t* data, uint64_t size) {
    for (uint64_t i = 0; i < size; i++) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

/* Assembles the value low byte first, so p needs no alignment: 80 07 00 00 gives 0x780, or 1920. */
static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The visible picture: w bytes of each of the h luma rows, then of the h / 2 chroma rows. */
static uint32_t picture_crc(const struct frame_info* f) {
    /* The chroma plane starts after all stored rows, not after the visible ones. With pitch 1920,
       rows 1088 and a crop of 8, h is 1080: luma covers rows 0 to 1079, chroma the 540 rows from
       1088. A chroma row is also w bytes wide, because NV12 interleaves its two half-width
       components. */
    const uint32_t pitch = get32(f->details + 36), rows = get32(f->details + 4);
    const uint32_t w = pitch - get32(f->details + 24), h = rows - get32(f->details + 32);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t r = 0; r < h; r++) crc = crc_update(crc, f->data + (uint64_t)r * pitch, w);
    for (uint32_t r = 0; r < h / 2; r++) crc = crc_update(crc, f->data + (uint64_t)(rows + r) * pitch, w);
    return crc ^ 0xFFFFFFFFu;
}

static void line_hex32(struct guest_line* line, uint32_t v) {
    char digits[11];
    digits[0] = '0';
    digits[1] = 'x';
    /* Highest nibble first and always eight digits, so 0x1A prints as 0x0000001a. */
    for (int i = 0; i < 8; i++) digits[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    digits[10] = 0;
    guest_line_add(line, digits);
}

static void say(const char* run, const char* what, uint32_t value) {
    struct guest_line line;
    line.length = 0;
    guest_line_add(&line, run);
    guest_line_add(&line, " ");
    guest_line_add(&line, what);
    guest_line_add(&line, " ");
    line_hex32(&line, value);
    guest_line_write(&line);
}

/* Plays one source to its end; the bad ones stop at the first answer that is not success. */
static void play(const char* run, const char* path, int callbacks) {
    struct init_data init;
    uint8_t* bytes = (uint8_t*)&init;
    /* Whatever is not set below stays zero; without callbacks that includes the four file
       functions. */
    for (uint64_t i = 0; i < sizeof init; i++) bytes[i] = 0;
    init.allocate = bump;
    init.deallocate = release;
    init.allocate_texture = bump;
    init.deallocate_texture = release;
    if (callbacks) {
        init.open = clip_open;
        init.close = clip_close;
        init.read_offset = clip_read;
        init.size = clip_size;
    }
    init.event = on_event;
    init.video_buffers = 4;
    /* Both flags still hold the previous run's values. They are cleared before the player exists,
       so that no event of the new one can be lost. */
    ready = 0;
    warning_code = 0;
    void* player = sceAvPlayerInit(&init);
    if (!player) _exit(2);
    const int32_t added = sceAvPlayerAddSource(player, path);
    if (added != 0) {
        say(run, "add", (uint32_t)added);
        say(run, "active", sceAvPlayerIsActive(player));
        sceAvPlayerClose(player);
        return;
    }
    /* Polls about once a millisecond for at most 5000 rounds, until either flag is set. */
    for (int i = 0; i < 5000 && !ready && !warning_code; i++) sceKernelUsleep(1000);
    if (warning_code) {
        say(run, "warning", (uint32_t)warning_code);
        say(run, "start", (uint32_t)sceAvPlayerStart(player));
        sceAvPlayerClose(player);
        return;
    }
    const int32_t count = sceAvPlayerStreamCount(player);
    for (int32_t i = 0; i < count; i++) {
        uint8_t info[40];
        if (sceAvPlayerGetStreamInfo(player, (uint32_t)i, info) == 0 && get32(info) <= 1)
            sceAvPlayerEnableStream(player, (uint32_t)i);
    }
    sceAvPlayerSetAvSyncMode(player, 1);
    if (sceAvPlayerStart(player) != 0) _exit(3);
    uint32_t pictures = 0, blocks = 0;
    /* idle counts the rounds that brought nothing and is not reset by data, so it limits the total
       waiting of a run, not its length. */
    for (int idle = 0; idle < 20000;) {
        struct frame_info f;
        int got = 0;
        /* The picture is checksummed and printed before the sound call below reuses f. */
        if (sceAvPlayerGetVideoDataEx(player, &f)) {
            struct guest_line line;
            line.length = 0;
            guest_line_add(&line, run);
            guest_line_add(&line, " v ");
            guest_line_add_u64(&line, f.timestamp);
            guest_line_add(&line, " ");
            line_hex32(&line, picture_crc(&f));
            guest_line_write(&line);
            pictures++;
            got = 1;
        }
        if (sceAvPlayerGetAudioData(player, &f)) {
            const uint32_t size = get32(f.details + 8);
            struct guest_line line;
            line.length = 0;
            guest_line_add(&line, run);
            guest_line_add(&line, " a ");
            guest_line_add_u64(&line, f.timestamp);
            guest_line_add(&line, " ");
            guest_line_add_u64(&line, size);
            guest_line_add(&line, " ");
            line_hex32(&line, crc_update(0xFFFFFFFFu, f.data, size) ^ 0xFFFFFFFFu);
            guest_line_write(&line);
            blocks++;
            got = 1;
        }
        if (got) continue;
        /* Asked only after both calls came back empty, so data still queued when the player turns
           inactive is taken first. */
        if (!sceAvPlayerIsActive(player)) break;
        sceKernelUsleep(1000);
        idle++;
    }
    say(run, "pictures", pictures);
    say(run, "blocks", blocks);
    say(run, "stop", (uint32_t)sceAvPlayerStop(player));
    say(run, "close", (uint32_t)sceAvPlayerClose(player));
}

void _start(void* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    crc_init();
    play("cb", "/app0/movie.mp4", 1);
    play("path", "/app0/clip.mp4", 0);
    play("half", "/app0/half.mp4", 0);
    play("cut", "/app0/cut1000.mp4", 0);
    play("random", "/app0/random.mp4", 0);
    play("empty", "/app0/empty.mp4", 0);
    play("unplayable", "/app0/unplayable.mp4", 0);
    play("missing", "/app0/missing.mp4", 0);
    /* Prints 1 when every successful allocation was matched by a release. It has to follow the
       last run, as each play closes its player before it returns. */
    say("memory", "balanced", allocations == frees);
    _exit(0);
}
