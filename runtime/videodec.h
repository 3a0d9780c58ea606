// The video decoder library: H.264 access units decoded synchronously on FFmpeg into NV12 pictures in the game's
// frame buffers.
#pragma once

#include <cstdint>

int32_t videodec_query(const void* configuration, void* resource);
int32_t videodec_create(const void* configuration, const void* resource, void* control);
int32_t videodec_decode(void* control, const void* input, void* frame_buffer, void* picture);
int32_t videodec_flush(void* control, void* frame_buffer, void* picture);
int32_t videodec_reset(void* control);
int32_t videodec_delete(void* control);
