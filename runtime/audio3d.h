// 3D audio: sound objects and beds mixed to one 16-bit stereo granule per advance, pushed to an audio-output port.
#pragma once

#include <cstdint>

// The open parameters as the game lays them out.
struct a3d_open_parameters {
    uint64_t size;
    uint32_t granularity;
    uint32_t rate;
    uint32_t max_objects;
    uint32_t queue_depth;
    uint32_t buffer_mode;
    uint32_t zero;
    uint32_t bed_count;
    uint32_t padding;
};

// One element of sceAudio3dObjectSetAttributes.
struct a3d_attribute {
    uint32_t id;
    uint32_t padding;
    const void* value;
    uint64_t size;
};

// The value of the PCM attribute.
struct a3d_pcm {
    uint32_t format;
    uint32_t padding;
    const void* samples;
    uint32_t count;
    uint32_t padding2;
};

int32_t a3d_initialize(uint64_t reserved);
int32_t a3d_terminate();
int32_t a3d_default_parameters(a3d_open_parameters* parameters);
int32_t a3d_port_open(int32_t user_id, const a3d_open_parameters* parameters, uint32_t* port_id);
int32_t a3d_port_close(uint32_t port);
int32_t a3d_object_reserve(uint32_t port, uint32_t* object_id);
int32_t a3d_object_unreserve(uint32_t port, uint32_t object_id);
int32_t a3d_object_set_attributes(uint32_t port, uint32_t object_id, uint64_t count, const a3d_attribute* attributes);
int32_t a3d_object_set_attribute(uint32_t port, uint32_t object_id, uint32_t attribute_id, const void* value,
                                 uint64_t size);
int32_t a3d_bed_write(uint32_t port, uint32_t channels, uint32_t format, const void* buffer, uint32_t frames);
int32_t a3d_bed_write2(uint32_t port, uint32_t channels, uint32_t format, const void* buffer, uint32_t frames,
                       uint32_t, uint32_t);
int32_t a3d_port_advance(uint32_t port);
int32_t a3d_port_push(uint32_t port, uint32_t blocking);
int32_t a3d_queue_level(uint32_t port, uint32_t* queued, uint32_t* available);
int32_t a3d_port_set_attribute(uint32_t port, uint32_t attribute, const void* value, uint64_t size);
int32_t a3d_port_flush(uint32_t port);

void runtime_audio3d_report();
