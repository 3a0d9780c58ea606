// Audio decoding: contexts, codec registration, instances, the job builders and the batch runner. A batch is a
// sequence of records in the game's memory; every job record is parsed into its chunks and run at once, so that
// when the start call returns each job has decoded and written its results.
#include "runtime/ajm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

constexpr int32_t error_bad_context = int32_t(0x80930002);
constexpr int32_t error_bad_instance = int32_t(0x80930003);
constexpr int32_t error_bad_batch = int32_t(0x80930004);
constexpr int32_t error_invalid_parameter = int32_t(0x80930005);
constexpr int32_t error_out_of_resources = int32_t(0x80930007);
constexpr int32_t error_registered = int32_t(0x80930009);
constexpr int32_t error_not_registered = int32_t(0x8093000A);
constexpr int32_t error_bad_revision = int32_t(0x8093000B);
constexpr int32_t error_malformed_batch = int32_t(0x80930011);

constexpr uint32_t context_count = 8;
// 2^14, the range of the slot field in an instance id; a larger table would need a wider field
// there and in the 0x3FFF mask.
constexpr uint32_t instance_slots = 16384;
constexpr uint32_t batch_count = 256;
constexpr uint32_t trace_lines = 400;
constexpr uint32_t max_buffers = 16;

// The low six bits of a record's first word. The second word is the body size, without the 8-byte
// header.
enum record_type : uint32_t { record_job = 0, record_inline = 7 };
// The low six bits of a chunk's first word. The two flags chunks are 8 bytes long, all others 16:
// type, size, then a 64-bit address.
enum chunk_type : uint32_t {
    chunk_input = 1,
    chunk_control = 2,
    chunk_control_flags = 3,
    chunk_run_flags = 4,
    chunk_return = 6,
    chunk_output = 17,
    chunk_sideband = 18,
};

// One guest context. Slot 0 of the instances is never handed out, so a slot number of 0 is always
// a bad instance.
struct context_record {
    uint32_t registered[ajm_codec_count];
    ajm_instance instances[instance_slots];
};

// Keeps a batch id valid between start and wait. The jobs have already run by the time an entry is
// filled.
struct batch_entry {
    uint32_t in_use;
    uint32_t context;
    uint32_t error;
};

// Guards the context and batch tables. A batch holds it for its whole run, so batches of different
// contexts run one after another, and no instance can be destroyed while a job uses it.
std::mutex lock;
std::unique_ptr<context_record> contexts[context_count];
batch_entry batches[batch_count];
size_t batches_run = 0, jobs_run = 0, frames_decoded = 0;
// -1 until the first ajm_trace_allowed call has read the switch; after that, the number of trace
// lines left.
std::atomic<int> trace_budget{-1};

// The static's initialiser runs once per process, so the report is registered once however many
// contexts are created.
void report_counters() {
    [[maybe_unused]] static const bool registered = (runtime_register_report(report_ajm, runtime_ajm_report), true);
}

// Ids count from 1, so 0 is never valid. Null for an id out of range or a context not initialised;
// the caller holds the lock.
context_record* context_of(uint32_t id) {
    return id >= 1 && id <= context_count ? contexts[id - 1].get() : nullptr;
}

// The MP3 decoder is closed before the final assignment overwrites its handle, which would leak
// it. That assignment also clears in_use and so frees the slot.
void release_instance(ajm_instance& i) {
    i.atrac9.reset();
    runtime_mp3_close(i.mp3);
    i.mp3 = nullptr;
    i = ajm_instance{};
}

// Parses a job's chunks: false when the body is malformed.
bool parse_job(uint32_t word, const uint8_t* body, uint64_t size, ajm_job* job) {
    *job = {};
    // Bits 6 to 25 hold the id: word 0x100040 gives 0x4001, which is codec 1, slot 1.
    job->instance_id = (word >> 6) & 0xFFFFF;
    bool have_flags = false;
    for (uint64_t at = 0; at < size;) {
        // The check compares what is left, not at + 8 with size. As at never passes size, the
        // subtraction cannot wrap.
        if (size - at < 8) return false;
        const uint32_t ident = ajm_read<uint32_t>(body + at), type = ident & 0x3F;
        const uint64_t length = type == chunk_control_flags || type == chunk_run_flags ? 8 : 16;
        if (size - at < length) return false;
        const uint32_t low = ajm_read<uint32_t>(body + at + 4);
        const ajm_buffer buffer = length == 16
                                      ? ajm_buffer{reinterpret_cast<uint8_t*>(ajm_read<uint64_t>(body + at + 8)), low}
                                      : ajm_buffer{};
        switch (type) {
        case chunk_input:
            if (job->input_count == max_buffers) return false;
            job->inputs[job->input_count++] = buffer;
            break;
        case chunk_output:
            if (job->output_count == max_buffers) return false;
            job->outputs[job->output_count++] = buffer;
            break;
        // A repeated control, sideband or flags chunk replaces the earlier one, while inputs and
        // outputs add up in order, to 16 of each.
        case chunk_control: job->control = buffer; break;
        case chunk_sideband: job->sideband = buffer; break;
        case chunk_control_flags:
        case chunk_run_flags:
            // The 20 bits above the chunk type become flag bits 32 to 51 and the second word bits
            // 0 to 31. Ident bit 19, for instance, is flag bit 45.
            job->flags = uint64_t((ident >> 6) & 0xFFFFF) << 32 | low;
            have_flags = true;
            break;
        case chunk_return: break;
        default: return false;
        }
        at += length;
    }
    // A job without a flags chunk counts as malformed even when every chunk in it parsed.
    return have_flags;
}

// Writes 32 bytes to the caller's record: the code at 0, the address of the bad record at 8, its
// offset in the batch at 16, zeros elsewhere. A null record is skipped.
void fill_error_record(void* error_record, const uint8_t* record, uint64_t offset) {
    if (!error_record) return;
    uint8_t r[32] = {};
    const int32_t code = error_malformed_batch;
    const uint64_t address = reinterpret_cast<uint64_t>(record);
    const uint32_t offset32 = uint32_t(offset);
    std::memcpy(r, &code, 4);
    std::memcpy(r + 8, &address, 8);
    std::memcpy(r + 16, &offset32, 4);
    std::memcpy(error_record, r, sizeof r);
}

// ---- Job builders ----

struct job_writer {
    uint8_t* start;
    // The next byte to write. It is declared after start because the constructor computes it from
    // start, and members are initialised in declaration order.
    uint8_t* at;

    job_writer(void* buffer, uint32_t instance_id) : start(static_cast<uint8_t*>(buffer)), at(start + 8) {
        // The mask keeps 20 id bits and leaves the low six at 0, which is record_job. The size
        // word stays unwritten until finish.
        const uint32_t word = (instance_id << 6) & 0x3FFFFC0;
        std::memcpy(start, &word, 4);
    }
    void put32(uint32_t v) {
        std::memcpy(at, &v, 4);
        at += 4;
    }
    void put64(uint64_t v) {
        std::memcpy(at, &v, 8);
        at += 8;
    }
    void buffer_chunk(uint32_t type, const void* address, uint64_t size) {
        put32(type);
        put32(uint32_t(size));
        put64(reinterpret_cast<uint64_t>(address));
    }
    // Without a return address the chunk is left out altogether, which makes the record 16 bytes
    // shorter.
    void return_chunk(const void* address) {
        if (address) buffer_chunk(chunk_return, address, 0);
    }
    void flags_chunk(uint32_t ident, uint64_t flags) {
        put32(ident);
        put32(uint32_t(flags));
    }
    // Stores the body size and returns where the next record goes. A job_run record without a
    // return address has a body of 16 + 8 + 16 + 16 = 56 bytes, so the result is buffer + 64.
    void* finish() {
        const uint32_t body = uint32_t(at - start - 8);
        std::memcpy(start + 4, &body, 4);
        return at;
    }
};

// Keeps flag bits 0 to 12 and 45 to 47.
uint64_t run_flags(uint64_t flags) { return flags & 0xE00000001FFFull; }

}  // namespace

// ---- Shared with the job executor ----

void ajm_count_frame() { ++frames_decoded; }

// The first call turns -1 into 400 or 0, depending on the switch. Each true result takes one from
// the budget, and at 0 the answer stays false.
bool ajm_trace_allowed() {
    int budget = trace_budget.load();
    if (budget < 0) {
        const char* value = zeltorgpu_switch("ZELTOR_AUDIO_TRACE");
        budget = value && value[0] == '1' ? int(trace_lines) : 0;
        trace_budget.store(budget);
    }
    if (budget == 0) return false;
    trace_budget.store(budget - 1);
    return true;
}

// ---- Guest side ----

int32_t ajm_initialize(int64_t reserved, uint32_t* context_id) {
    if (reserved != 0 || !context_id) return error_invalid_parameter;
    std::lock_guard guard(lock);
    uint32_t i = 0;
    while (i < context_count && contexts[i]) ++i;
    if (i == context_count) return error_out_of_resources;
    // The parentheses value-initialise the record, so no codec starts out registered. nothrow
    // turns a failed allocation into an error code for the guest.
    contexts[i].reset(new (std::nothrow) context_record());
    if (!contexts[i]) return error_out_of_resources;
    report_counters();
    *context_id = i + 1;
    // LibAtrac9 is not packaged for this host; FFmpeg's ATRAC9 decoder stands in, and the line says so.
    std::printf("Runtime: Ajm context initialized (ATRAC9 via FFmpeg, MP3 via FFmpeg)\n");
    std::fflush(stdout);
    return 0;
}

int32_t ajm_finalize(uint32_t context) {
    std::lock_guard guard(lock);
    context_record* c = context_of(context);
    if (!c) return error_bad_context;
    for (ajm_instance& i : c->instances) release_instance(i);
    contexts[context - 1].reset();
    return 0;
}

int32_t ajm_module_register(uint32_t context, uint32_t codec, int64_t reserved) {
    if (reserved != 0 || codec >= ajm_codec_count) return error_invalid_parameter;
    std::lock_guard guard(lock);
    context_record* c = context_of(context);
    if (!c) return error_bad_context;
    if (c->registered[codec]) return error_registered;
    c->registered[codec] = 1;
    return 0;
}

// The context is checked before the codec, the reverse of registration, so a call with both wrong
// gets error_bad_context here. Existing instances are unaffected: registration is looked at only
// when one is created.
int32_t ajm_module_unregister(uint32_t context, uint32_t codec) {
    std::lock_guard guard(lock);
    context_record* c = context_of(context);
    if (!c) return error_bad_context;
    if (codec >= ajm_codec_count) return error_invalid_parameter;
    if (!c->registered[codec]) return error_not_registered;
    c->registered[codec] = 0;
    return 0;
}

int32_t ajm_instance_create(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance_id) {
    if (!instance_id || codec >= ajm_codec_count) return error_invalid_parameter;
    if ((flags & 7) == 0) return error_bad_revision;
    if (codec >= ajm_codec_aac) {
        // Flushed first so that earlier output comes before the stop message.
        std::fflush(stdout);
        std::fprintf(stderr, "STOP: Ajm codec %u (2=AAC) is not implemented\n", codec);
        runtime_terminate(21);
    }
    if (ajm_trace_allowed())
        std::printf("Audio trace: Ajm instance create codec %u flags %#llx\n", codec, (unsigned long long)flags);
    std::lock_guard guard(lock);
    context_record* c = context_of(context);
    if (!c) return error_bad_context;
    if (!c->registered[codec]) return error_not_registered;
    uint32_t slot = 1;
    while (slot < instance_slots && c->instances[slot].in_use) ++slot;
    if (slot == instance_slots) return error_out_of_resources;
    ajm_instance& i = c->instances[slot];
    i = ajm_instance{};
    i.in_use = 1;
    i.codec = codec;
    // Flags 0x481 give output format 1 (bits 7 to 9) and gapless_loop 1 (bit 10); the nonzero low
    // three bits passed the revision check above.
    i.output_format = uint32_t(flags >> 7) & 7;
    i.gapless_loop = uint32_t(flags >> 10) & 1;
    i.codec_flags = uint32_t(flags >> 32);
    // The three-bit field can hold values beyond the last format. in_use is already set here, so
    // the slot has to be released before returning.
    if (i.output_format > ajm_f32) {
        release_instance(i);
        return error_invalid_parameter;
    }
    if (codec == ajm_codec_mp3) {
        i.mp3 = runtime_mp3_open();
        if (!i.mp3) {
            release_instance(i);
            return error_out_of_resources;
        }
        i.ready = 1;
    }
    *instance_id = (codec << 14) + slot;
    return 0;
}

int32_t ajm_instance_destroy(uint32_t context, uint32_t instance_id) {
    std::lock_guard guard(lock);
    context_record* c = context_of(context);
    if (!c) return error_bad_context;
    // The codec bits are ignored, and the mask keeps the index inside the 16384 slots.
    const uint32_t slot = instance_id & 0x3FFF;
    if (slot == 0 || !c->instances[slot].in_use) return error_bad_instance;
    release_instance(c->instances[slot]);
    return 0;
}

// Undoes the packing done at creation: codec 1 in slot 3 is (1 << 14) + 3 = 0x4003, and shifting
// right by 14 gives 1 again.
uint32_t ajm_instance_codec(uint32_t instance_id) { return (instance_id >> 14) & 0x1F; }

void* job_control(void* buffer, uint32_t instance_id, uint64_t flags, void* control, uint64_t control_size,
                  void* sideband, uint64_t sideband_size, void* return_address) {
    job_writer w(buffer, instance_id);
    const uint64_t kept = flags & (instance_id == ajm_reserved_instance ? 0xC0018007ull : 0x60000000E7FFull);
    w.return_chunk(return_address);
    w.buffer_chunk(chunk_control, control, control_size);
    // Flag bits 45 and 46 move to ident bits 19 and 20, where parse_job finds them. The mask is
    // needed because the reserved instance may keep flag bits 30 and 31, which the shift would
    // drop into the chunk type.
    w.flags_chunk(chunk_control_flags | uint32_t((kept >> 26) & 0x180000), kept);
    w.buffer_chunk(chunk_sideband, sideband, sideband_size);
    return w.finish();
}

void* job_run(void* buffer, uint32_t instance_id, uint64_t flags, void* input, uint64_t input_size, void* output,
              uint64_t output_size, void* sideband, uint64_t sideband_size, void* return_address) {
    job_writer w(buffer, instance_id);
    const uint64_t kept = run_flags(flags);
    w.return_chunk(return_address);
    w.buffer_chunk(chunk_input, input, input_size);
    // No mask is needed after this shift: run_flags leaves nothing in bits 26 to 31, so the chunk
    // type stays intact.
    w.flags_chunk(chunk_run_flags | uint32_t(kept >> 26), kept);
    w.buffer_chunk(chunk_output, output, output_size);
    w.buffer_chunk(chunk_sideband, sideband, sideband_size);
    return w.finish();
}

void* job_run_split(void* buffer, uint32_t instance_id, uint64_t flags, const ajm_buffer_entry* inputs,
                    uint64_t input_count, const ajm_buffer_entry* outputs, uint64_t output_count, void* sideband,
                    uint64_t sideband_size, void* return_address) {
    // The caller's buffer must hold the 8-byte header, 16 bytes per input and output, 24 for flags
    // and sideband, and 16 more with a return address. parse_job takes at most 16 inputs and 16
    // outputs.
    job_writer w(buffer, instance_id);
    const uint64_t kept = run_flags(flags);
    w.return_chunk(return_address);
    for (uint64_t i = 0; i < input_count; ++i)
        w.buffer_chunk(chunk_input, reinterpret_cast<void*>(inputs[i].address), inputs[i].size);
    w.flags_chunk(chunk_run_flags | uint32_t(kept >> 26), kept);
    for (uint64_t i = 0; i < output_count; ++i)
        w.buffer_chunk(chunk_output, reinterpret_cast<void*>(outputs[i].address), outputs[i].size);
    w.buffer_chunk(chunk_sideband, sideband, sideband_size);
    return w.finish();
}

void* job_inline(void* buffer, const void* data, uint64_t size, void** data_address) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Rounded up so the next record stays 8-byte aligned relative to this one: 13 bytes take 16,
    // the last 3 zeroed, and the returned position is buffer + 24.
    const uint64_t rounded = (size + 7) & ~uint64_t{7};
    const uint32_t header[2] = {record_inline, uint32_t(rounded)};
    std::memcpy(out, header, 8);
    std::memcpy(out + 8, data, size_t(size));
    std::memset(out + 8 + size, 0, size_t(rounded - size));
    // The address of the copy inside the batch, which a later job in it can use as a buffer.
    if (data_address) *data_address = out + 8;
    return out + 8 + rounded;
}

int32_t ajm_batch_start(uint32_t context, void* batch, uint32_t size, int32_t, void* error_record,
                        uint32_t* batch_id) {
    if (size % 8 != 0) return error_malformed_batch;
    std::lock_guard guard(lock);
    context_record* c = context_of(context);
    if (!c) return error_bad_context;
    // The entry is looked up before any job runs, so a full table refuses the batch without
    // decoding part of it.
    uint32_t entry = 0;
    while (entry < batch_count && batches[entry].in_use) ++entry;
    if (entry == batch_count) return error_out_of_resources;

    const uint8_t* base = static_cast<const uint8_t*>(batch);
    for (uint64_t at = 0; at + 8 <= size;) {
        const uint8_t* record = base + at;
        const uint32_t word = ajm_read<uint32_t>(record), body = ajm_read<uint32_t>(record + 4);
        const uint32_t type = word & 0x3F;
        // Inline data is stepped over; jobs reach it through the addresses in their chunks.
        if (type == record_inline) {
            at += 8 + uint64_t(body);
            continue;
        }
        ajm_job job;
        // The bounds test has to precede parse_job, which reads the whole body. The sum is 64-bit,
        // so a huge body size cannot wrap it.
        if (type != record_job || body == 0 || at + 8 + body > size || !parse_job(word, record + 8, body, &job)) {
            fill_error_record(error_record, record, at);
            // Jobs before the malformed record have already run and keep their results, but no
            // batch id is given out.
            return error_malformed_batch;
        }
        ++jobs_run;
        ajm_run_job(c->instances, job);
        at += 8 + uint64_t(body);
    }
    // Taken only after every record went through. The id is the index plus 1, so 0 never names a
    // batch.
    batches[entry] = {1, context, 0};
    ++batches_run;
    if (batch_id) *batch_id = entry + 1;
    return 0;
}

// There is nothing left to wait for, so this only frees the entry; a second wait on the same id
// gets error_bad_batch unless a new batch has taken the entry.
int32_t ajm_batch_wait(uint32_t context, uint32_t batch_id, uint32_t, void*) {
    std::lock_guard guard(lock);
    if (!context_of(context)) return error_bad_context;
    if (batch_id < 1 || batch_id > batch_count || !batches[batch_id - 1].in_use) return error_bad_batch;
    batches[batch_id - 1] = {};
    return 0;
}

// The jobs are already done, so nothing is undone. The entry stays in use and a later wait on it
// still succeeds.
int32_t ajm_batch_cancel(uint32_t context, uint32_t batch_id) {
    std::lock_guard guard(lock);
    if (!context_of(context)) return error_bad_context;
    if (batch_id < 1 || batch_id > batch_count || !batches[batch_id - 1].in_use) return error_bad_batch;
    return 0;
}

int32_t ajm_error_dump() { return 0; }

int32_t ajm_memory_register(uint32_t context) {
    std::lock_guard guard(lock);
    return context_of(context) ? 0 : error_bad_context;
}

int32_t ajm_mp3_parse_frame(const uint8_t* stream, uint64_t size, int32_t parse_tags, mp3_frame_info* frame) {
    // Any nonzero result of the parser reaches the guest as the same invalid-parameter code.
    return runtime_mp3_parse(stream, size, parse_tags != 0, true, frame) == 0 ? 0 : error_invalid_parameter;
}

void runtime_ajm_report() {
    std::printf("Runtime: Ajm batches=%zu, jobs=%zu, ATRAC9 frames decoded=%zu\n", batches_run, jobs_run,
                frames_decoded);
}

namespace {

const export_entry exports[] = {
    {"sceAjmInitialize", host_procedure(ajm_initialize)},
    {"sceAjmFinalize", host_procedure(ajm_finalize)},
    {"sceAjmModuleRegister", host_procedure(ajm_module_register)},
    {"sceAjmModuleUnregister", host_procedure(ajm_module_unregister)},
    {"sceAjmInstanceCreate", host_procedure(ajm_instance_create)},
    {"sceAjmInstanceDestroy", host_procedure(ajm_instance_destroy)},
    {"sceAjmInstanceCodecType", host_procedure(ajm_instance_codec)},
    {"sceAjmBatchJobControlBufferRa", host_procedure(job_control)},
    {"sceAjmBatchJobRunBufferRa", host_procedure(job_run)},
    {"sceAjmBatchJobRunSplitBufferRa", host_procedure(job_run_split)},
    {"sceAjmBatchJobInlineBuffer", host_procedure(job_inline)},
    {"sceAjmBatchStartBuffer", host_procedure(ajm_batch_start)},
    {"sceAjmBatchWait", host_procedure(ajm_batch_wait)},
    {"sceAjmBatchCancel", host_procedure(ajm_batch_cancel)},
    {"sceAjmBatchErrorDump", host_procedure(ajm_error_dump)},
    {"sceAjmMemoryRegister", host_procedure(ajm_memory_register)},
    {"sceAjmDecMp3ParseFrame", host_procedure(ajm_mp3_parse_frame)},
};

}  // namespace

const void* runtime_ajm_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}
