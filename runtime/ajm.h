// Audio decoding (ATRAC9 and MP3): contexts, instances and batches of jobs that the game writes into its own memory.
// A batch runs at once, on the submitting thread, under the module's one lock; the wait call only frees its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "runtime/atrac9.h"
#include "runtime/mp3.h"

enum ajm_codec : uint32_t { ajm_codec_mp3 = 0, ajm_codec_atrac9 = 1, ajm_codec_aac = 2, ajm_codec_count = 24 };

enum ajm_sample_format : uint32_t { ajm_s16 = 0, ajm_s32 = 1, ajm_f32 = 2 };

// Job flags.
constexpr uint64_t ajm_flag_codec_info = 1ull << 11;
constexpr uint64_t ajm_flag_multiple_frames = 1ull << 12;
constexpr uint64_t ajm_flag_reset = 1ull << 13;
constexpr uint64_t ajm_flag_initialize = 1ull << 14;
constexpr uint64_t ajm_flag_resample = 1ull << 15;
constexpr uint64_t ajm_flag_gapless = 1ull << 45;
constexpr uint64_t ajm_flag_format = 1ull << 46;
constexpr uint64_t ajm_flag_stream = 1ull << 47;

// Result flags of a job.
constexpr uint32_t ajm_result_not_initialized = 0x1;
constexpr uint32_t ajm_result_invalid_gapless = 0x4;
constexpr uint32_t ajm_result_partial_input = 0x8;
constexpr uint32_t ajm_result_output_full = 0x10;
constexpr uint32_t ajm_result_decode_failed = 0xC0000000;
constexpr uint32_t ajm_result_invalid_instance = 0x80000004;

// The instance id whose jobs only clear their sideband output.
constexpr uint32_t ajm_reserved_instance = 0x80000;

struct ajm_instance {
    uint32_t in_use;
    uint32_t codec;
    uint32_t output_format;
    uint32_t gapless_loop;
    uint32_t codec_flags;
    std::unique_ptr<atrac9_decoder> atrac9;
    uint8_t config[4];
    uint32_t ready;
    atrac9_codec_info info;
    int32_t bytes_needed;
    int32_t frame_index;
    struct {
        uint32_t total;
        uint16_t skip;
        uint32_t remaining;
        uint16_t remaining_skip;
        uint16_t skipped;
    } gapless;
    uint64_t samples_output;
    mp3_decoder* mp3;
    uint32_t mp3_header;
    uint32_t mp3_bitrate;
    uint32_t mp3_frames_parsed;  // since the last reset: gapless information is read from the first frame only
};

// One input or output buffer of a job.
struct ajm_buffer {
    uint8_t* address;
    uint64_t size;
};

// A parsed job, as the batch runner hands it to the executor.
struct ajm_job {
    uint32_t instance_id;
    uint64_t flags;
    ajm_buffer inputs[16];
    uint32_t input_count;
    ajm_buffer outputs[16];
    uint32_t output_count;
    ajm_buffer control;
    ajm_buffer sideband;
};

// A little-endian value of a game record, at any alignment.
template <typename T>
T ajm_read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Runs one job against the instance table of its context (16,384 slots; slot 0 unused). Called under the lock.
void ajm_run_job(ajm_instance* instances, const ajm_job& job);

// The module's counters and the trace budget (400 lines with ZELTOR_AUDIO_TRACE=1...).
void ajm_count_frame();
bool ajm_trace_allowed();

// Configures an ATRAC9 instance from its configuration word (a fresh decoder); the instance is ready when it works.
void ajm_atrac9_initialize(ajm_instance& instance);

void runtime_ajm_report();

// ---- Guest side (System V) ----------------------------------------------------------------------------------------

struct ajm_buffer_entry {
    uint64_t address;
    uint32_t size;
    uint32_t padding;
};

int32_t ajm_initialize(int64_t reserved, uint32_t* context_id);
int32_t ajm_finalize(uint32_t context);
int32_t ajm_module_register(uint32_t context, uint32_t codec, int64_t reserved);
int32_t ajm_module_unregister(uint32_t context, uint32_t codec);
int32_t ajm_instance_create(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance_id);
int32_t ajm_instance_destroy(uint32_t context, uint32_t instance_id);
uint32_t ajm_instance_codec(uint32_t instance_id);
void* job_control(void* buffer, uint32_t instance_id, uint64_t flags, void* control, uint64_t control_size,
                  void* sideband, uint64_t sideband_size, void* return_address);
void* job_run(void* buffer, uint32_t instance_id, uint64_t flags, void* input, uint64_t input_size, void* output,
              uint64_t output_size, void* sideband, uint64_t sideband_size, void* return_address);
void* job_run_split(void* buffer, uint32_t instance_id, uint64_t flags, const ajm_buffer_entry* inputs,
                    uint64_t input_count, const ajm_buffer_entry* outputs, uint64_t output_count, void* sideband,
                    uint64_t sideband_size, void* return_address);
void* job_inline(void* buffer, const void* data, uint64_t size, void** data_address);
int32_t ajm_batch_start(uint32_t context, void* batch, uint32_t size, int32_t priority, void* error_record,
                        uint32_t* batch_id);
int32_t ajm_batch_wait(uint32_t context, uint32_t batch_id, uint32_t timeout, void* error_record);
int32_t ajm_batch_cancel(uint32_t context, uint32_t batch_id);
int32_t ajm_error_dump();
int32_t ajm_memory_register(uint32_t context);
int32_t ajm_mp3_parse_frame(const uint8_t* stream, uint64_t size, int32_t parse_tags, mp3_frame_info* frame);
