// Audio output: the console's audio ports on SDL3 streams, paced by the module's own clock, and the same clock alone
// (a silent timer sink) when there is no stream.
#pragma once

#include <cstdint>

// ---- Guest side (System V) ----------------------------------------------------------------------------------------

// One element of sceAudioOutOutputs.
struct audio_output_request {
    uint32_t handle;
    uint32_t padding;
    const void* buffer;
};

int32_t audio_init();
int32_t audio_open(int32_t user_id, int32_t port_type, int32_t index, uint32_t frames, uint32_t frequency,
                   uint32_t parameter);
int32_t audio_close(uint32_t handle);
int32_t audio_output(uint32_t handle, const void* buffer);
int32_t audio_outputs(const audio_output_request* requests, uint32_t count);
int32_t audio_volume(uint32_t handle, uint32_t channel_flags, const uint32_t* volumes);
int32_t audio_state(uint32_t handle, void* state);
int32_t audio_last_time(uint32_t handle, uint64_t* time);
int32_t audio_pad_mix_level(uint32_t handle, int32_t level);

// ---- Host side ----------------------------------------------------------------------------------------------------

// Marks the module initialised and opens a port at 48 kHz as sceAudioOutOpen does: the handle or the error.
int32_t runtime_audio_open_port(int32_t port_type, uint32_t frames, uint32_t parameter);
// One paced output.
int32_t runtime_audio_output_port(uint32_t handle, const void* buffer);
int32_t runtime_audio_close_port(uint32_t handle);
void runtime_audio_report();

// For tests: how long the last close waited, once its stream had run empty, for the device to play the buffer it
// took last (nanoseconds; 0: no such wait).
int64_t runtime_audio_last_tail_wait_ns();

// Asks the default playback device's channel count: true with *channels set, false when it cannot be asked. The
// SDL device query by default; a test puts its own in place before the first 8-channel open.
using audio_device_channels_query = bool (*)(int* channels);
void runtime_audio_set_device_query(audio_device_channels_query query);
