/* A game's audio thread at its simplest: one s16 stereo port of 256 frames, a 1 kHz tone from an integer table
 * (left; the right channel is minus half of it), buffer after buffer, then silent buffers that carry the tone's end
 * through the device, and the port closed. Ends through _exit with 0, or with the number of the call that failed.
 *
 * Console-specific: no native build. */
#include "guest.h"

ZELTOR_IMPORT_FUNC(int32_t, sceAudioOutInit, (void));
ZELTOR_IMPORT_FUNC(int32_t, sceAudioOutOpen,
                   (int32_t user, int32_t type, int32_t index, uint32_t frames, uint32_t rate, uint32_t param));
ZELTOR_IMPORT_FUNC(int32_t, sceAudioOutOutput, (int32_t handle, const void* buffer));
ZELTOR_IMPORT_FUNC(int32_t, sceAudioOutClose, (int32_t handle));
ZELTOR_IMPORT_FUNC(void, _exit, (int32_t status)) __attribute__((noreturn));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum { frames = 256, tone_buffers = 64, silent_buffers = 16 };

static const int16_t tone[48] = {
    785,    2341,   3857,   5307,   6667,   7912,   9022,   9978,   10762,  11363,  11769,  11974,
    11974,  11769,  11363,  10762,  9978,   9022,   7912,   6667,   5307,   3857,   2341,   785,
    -785,   -2341,  -3857,  -5307,  -6667,  -7912,  -9022,  -9978,  -10762, -11363, -11769, -11974,
    -11974, -11769, -11363, -10762, -9978,  -9022,  -7912,  -6667,  -5307,  -3857,  -2341,  -785,
};

static int16_t buffer[frames * 2];

void _start(void* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    if (sceAudioOutInit() != 0) _exit(1);
    const int32_t port = sceAudioOutOpen(0xFF, 0, 0, frames, 48000, 1);
    if (port < 0) _exit(2);
    for (uint32_t b = 0; b < tone_buffers + silent_buffers; ++b) {
        for (uint32_t f = 0; f < frames; ++f) {
            const int16_t v = b < tone_buffers ? tone[(b * frames + f) % 48] : 0;
            buffer[f * 2] = v;
            buffer[f * 2 + 1] = (int16_t)(-v / 2);
        }
        if (sceAudioOutOutput(port, buffer) != frames * 2) _exit(3);
    }
    if (sceAudioOutClose(port) != 0) _exit(4);
    _exit(0);
}
