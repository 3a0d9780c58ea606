// The miscellaneous module. Most rows are one-line answers; the time-zone conversions and the URI escaper carry
// the rules.
#include "runtime/stubs.h"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "runtime/boot_file.h"
#include "runtime/compat.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// These codes have the top bit set and do not fit a positive int32_t, so the cast turns them into
// negative numbers with the same bit pattern. The exception is 51 below, which is handed out
// through an output pointer while the call itself returns 0.
constexpr int32_t kernel_no_such_module = int32_t(0x80020003);
constexpr int32_t kernel_null_pointer = int32_t(0x8002000E);
constexpr int32_t http_null_pointer = int32_t(0x804311FE);
constexpr int32_t http_output_too_small = int32_t(0x80431104);
constexpr int32_t net_einval = int32_t(0x80410116);
constexpr int32_t netctl_null_pointer = int32_t(0x80412107);
constexpr int32_t net_unreachable_errno = 51;

// Each message owns one bit of the mask, so values must stay distinct powers of two; a new one
// would take 16.
enum warned_bit : uint32_t { warned_unwind = 1, warned_transfer = 2, warned_jpeg_decode = 4, warned_jpeg_encode = 8 };
// fetch_or returns the mask as it was, so of several threads racing for one bit exactly one sees
// it clear and prints. With the mask at 1, asking for 4 gives 1 & 4 = 0, true, and leaves 5;
// asking again gives 5 & 4, false. Relaxed order is enough because no other data depends on the
// mask.
std::atomic<uint32_t> warned{0};

// True the first time a message is asked for.
bool first_time(warned_bit bit) { return (warned.fetch_or(bit, std::memory_order_relaxed) & bit) == 0; }

// Counting starts at 1 because 0 in thread_id marks a thread that has no number yet.
std::atomic<uint32_t> next_thread_id{1};
thread_local uint32_t thread_id = 0;

// heap_trace_info hands out the addresses of these two, so they need static storage: a caller may
// keep the pointers after the call returns.
uint64_t heap_trace_mask = 0;
unsigned char heap_trace_table[512];

// Daylight seconds (3600 or 0) and the standard offset east of UTC, at `seconds` read as an instant.
void zone_at(int64_t seconds, int32_t* dst, int32_t* standard) {
    // The two results add up to compat_utc_offset whatever the split. An offset of 7200 with
    // daylight time in force gives dst 3600 and standard 3600; a failed localtime_r or an unknown
    // daylight flag gives dst 0 and leaves the whole offset in standard.
    const time_t t = time_t(seconds);
    std::tm breakdown{};
    *dst = localtime_r(&t, &breakdown) && breakdown.tm_isdst > 0 ? 3600 : 0;
    *standard = int32_t(compat_utc_offset(seconds)) - *dst;
}

// Fixed ASCII ranges keep the answer independent of the locale, and bytes from 0x80 up are
// refused. Both passes of guest_http_uri_escape use this test, which keeps the computed size and
// the written text in step.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// ---- One-line rows ----

int32_t succeed() { return 0; }
// The fixed answers take no parameters, so one function can serve rows with different argument
// lists. Outputs the caller passes are left unwritten.
int32_t kernel_no_module() { return kernel_no_such_module; }
int32_t ssl_unavailable() { return int32_t(0x8095F00D); }
// Only the working calls of this group fail; its Term and CloseMetadata rows succeed, so clean-up
// after a refused start reports no second error.
int32_t content_search_unavailable() { return int32_t(0x80AA0002); }
int32_t content_export_unavailable() { return int32_t(0x809D3FFF); }
int32_t content_delete_not_found() { return int32_t(0x80A80004); }
int32_t share_unavailable() { return int32_t(0x80A90002); }

// Shared by the create, encode and memory-size rows: the message comes once for all three, the
// error code every time.
int32_t jpeg_enc_unavailable() {
    if (first_time(warned_jpeg_encode)) std::printf("Runtime: %s\n", "JpegEnc: not implemented (photo saving)");
    return int32_t(0x80650108);
}

// Here 1 means equal and 0 different, unlike the rows where 0 means success.
int32_t pthread_equal_stub(uint64_t a, uint64_t b) { return a == b ? 1 : 0; }

int32_t available_flexible_memory(uint64_t* size) {
    if (!size) return kernel_einval;
    *size = runtime_flexible_available();
    return 0;
}

int32_t compiled_sdk_version(uint32_t* version) {
    if (!version) return kernel_einval;
    // Without a parameter block the version is reported as 0 and the call still succeeds. The
    // field is copied by memcpy because it sits at a byte offset in raw memory.
    const auto* param = static_cast<const unsigned char*>(runtime_procparam());
    uint32_t value = 0;
    if (param) std::memcpy(&value, param + boot_procparam_sdk_version, sizeof value);
    *version = value;
    return 0;
}

int32_t current_cpu() {
    // A failed query (-1) becomes CPU 0, and the remainder keeps the answer within 0 to 6 on hosts
    // with more processors: host CPU 15 is reported as 1.
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : cpu % 7;
}

// The pointer refers to a string literal, valid for the whole run; the caller must neither free
// nor change it.
const char* fs_sandbox_random_word() { return "sys"; }

int32_t is_neo_mode() { return 0; }

// The address is ignored and the range comes back as 0 to 0; either output may be null.
int32_t is_stack(uint64_t, uint64_t* start, uint64_t* end) {
    if (start) *start = 0;
    if (end) *end = 0;
    return 0;
}

int32_t kernel_sleep(uint32_t seconds) {
    // Widening comes before the multiplication: 5 seconds are already 5000000000 ns, beyond 32
    // bits, while the largest uint32_t count still fits in 64.
    compat_sleep_ns(uint64_t(seconds) * 1000000000);
    return 0;
}

// Read straight from the caller's memory, so the order and 64-bit width of the two fields are part
// of the interface.
struct guest_select_timeout {
    int64_t seconds, microseconds;
};

// No descriptor is examined and the sets stay as passed; the result 0 says that none is ready. A
// null timeout returns at once.
int32_t select_stub(int32_t, void*, void*, void*, const guest_select_timeout* timeout) {
    if (timeout) {
        const int64_t us = timeout->seconds * 1000000 + timeout->microseconds;
        // Rounds up to whole milliseconds so that a short wait never shrinks to nothing: 1 us
        // becomes 1 ms and 1500 us become 2 ms. A zero or negative total gives 0.
        const uint64_t ms = us > 0 ? (uint64_t(us) + 999) / 1000 : 0;
        compat_sleep_ns(ms * 1000000);
    }
    return 0;
}

int32_t is_finite(double x) { return std::isfinite(x) ? 1 : 0; }
int32_t is_inf(double x) { return std::isinf(x) ? 1 : 0; }
int32_t is_nan(double x) { return std::isnan(x) ? 1 : 0; }

// Both pointers must be valid, since neither is checked.
void sincos_float(float x, float* sine, float* cosine) {
    *sine = std::sin(x);
    *cosine = std::cos(x);
}

void heap_trace_info(unsigned char* record) {
    if (!record) return;
    const uint32_t zero = 0;
    const uint64_t mask = reinterpret_cast<uint64_t>(&heap_trace_mask);
    const uint64_t table = reinterpret_cast<uint64_t>(heap_trace_table);
    // The record must hold at least 32 bytes: a zero at 12 to 15, then the two addresses at 16 and
    // 24. Bytes 0 to 11 keep what the caller had there.
    std::memcpy(record + 12, &zero, sizeof zero);
    std::memcpy(record + 16, &mask, sizeof mask);
    std::memcpy(record + 24, &table, sizeof table);
}

int32_t disc_map_query(uint64_t, uint64_t, uint64_t, int32_t* a, int32_t* b, int32_t* c) {
    // Each output is optional; those given are set to 0.
    for (int32_t* out : {a, b, c})
        if (out) *out = 0;
    return 0;
}

int32_t net_mac_address(unsigned char* address) {
    if (!address) return net_einval;
    // The caller's buffer must have room for six bytes; the address reported is all zeros.
    std::memset(address, 0, 6);
    return 0;
}

int32_t net_resolver_error(uint64_t, int32_t* error) {
    // The error number goes through the pointer and the return value 0 only says that the query
    // worked. A null pointer is accepted here, whereas the two functions below refuse it.
    if (error) *error = net_unreachable_errno;
    return 0;
}

int32_t netctl_result(uint32_t, int32_t* error) {
    if (!error) return netctl_null_pointer;
    *error = 0;
    return 0;
}

int32_t http_last_errno(uint64_t, int32_t* error) {
    if (!error) return http_null_pointer;
    *error = net_unreachable_errno;
    return 0;
}

}  // namespace

int32_t guest_convert_localtime_to_utc(int64_t local, int64_t, int64_t* utc, guest_zone_record* zone,
                                       int32_t* daylight_seconds) {
    // The zone record is mandatory in this direction, and nothing is written when it is missing;
    // the other two outputs may be null.
    if (!zone) return kernel_einval;
    int32_t dst, standard;
    // The local time itself, read as an instant, selects the offsets. The record then holds
    // minutes counted west of UTC: standard 3600 and dst 3600 become -60 and 60.
    zone_at(local, &dst, &standard);
    *zone = {-standard / 60, dst / 60};
    // Local time runs ahead by both offsets, so both come off: 10000 with 3600 and 3600 gives
    // 2800.
    if (utc) *utc = local - (int64_t(standard) + dst);
    if (daylight_seconds) *daylight_seconds = dst;
    return 0;
}

int32_t guest_convert_utc_to_localtime(int64_t utc, int64_t* local, guest_local_zone_record* zone,
                                       int32_t* daylight_seconds) {
    int32_t dst, standard;
    zone_at(utc, &dst, &standard);
    // Adds what the opposite conversion subtracts: 1000 with standard 3600 and dst 0 gives 4600.
    if (local) *local = utc + standard + dst;
    // Unlike the record of the opposite conversion, this one holds seconds, positive east of UTC,
    // together with the input instant.
    if (zone) *zone = {utc, standard, dst};
    if (daylight_seconds) *daylight_seconds = dst;
    return 0;
}

// Zero is passed through as success and never reaches kernel_error.
int32_t guest_kernel_error(int32_t console_errno) { return console_errno == 0 ? 0 : kernel_error(console_errno); }

int32_t guest_get_app_info(int32_t process_id, void* record) {
    // The process id is checked before the record, so a wrong id fails even with a null record,
    // while an accepted id with a null record succeeds and writes nothing.
    if (process_id != 1 && process_id != -1) return int32_t(0x80020001);
    if (!record) return 0;
    auto* bytes = static_cast<unsigned char*>(record);
    // The record must have room for 72 bytes; whatever is not filled in below reads as zero.
    std::memset(bytes, 0, 72);
    // Ten bytes are the nine characters and the terminating zero, at offsets 16 to 25.
    std::memcpy(bytes + 16, "CUSA00000", 10);
    const uint32_t has_param_sfo = 1;
    std::memcpy(bytes + 44, &has_param_sfo, sizeof has_param_sfo);
    return 0;
}

int32_t guest_title_workaround_is_enabled(const void* record, uint32_t bit, uint32_t* out) {
    if (!record || !out) return kernel_null_pointer;
    // The limit also keeps the shift below 64, where it is defined.
    if (bit > 57) return kernel_einval;
    uint64_t word;
    // The flags are a 64-bit word at offset 8, copied out because the record carries no alignment
    // promise. Bit 2 of a word holding 4 gives 4 >> 2 & 1 = 1.
    std::memcpy(&word, static_cast<const unsigned char*>(record) + 8, sizeof word);
    *out = uint32_t(word >> bit & 1);
    return 0;
}

uint32_t guest_pthread_getthreadid() {
    // The number is drawn on a thread's first call and then kept, so numbers follow the order of
    // first asking, not of thread creation. thread_id needs no lock, being private to its thread;
    // the atomic counter keeps two first calls from drawing the same number.
    if (thread_id == 0) thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return thread_id;
}

// Works in two passes, measuring and then writing. The buffers must not overlap, because an
// escaped byte grows to three and would overwrite input not yet read.
int32_t guest_http_uri_escape(char* output, uint64_t* required, uint64_t output_size, const char* input) {
    if (!input) return http_null_pointer;
    // Starts at 1 for the terminating zero: "a b" needs 1 + 1 + 3 + 1 = 6 bytes for "a%20b".
    uint64_t need = 1;
    for (const char* p = input; *p; ++p) need += unreserved(static_cast<unsigned char>(*p)) ? 1 : 3;
    // Stored before the output is looked at, so a call with a null output serves as a size query
    // and a call with too small a buffer still learns the size.
    if (required) *required = need;
    if (!output) return 0;
    // Checked before the first write, so a refused call leaves the output untouched and the loop
    // below needs no bounds test.
    if (output_size < need) return http_output_too_small;
    static const char hex[] = "0123456789ABCDEF";
    char* out = output;
    for (const char* p = input; *p; ++p) {
        // The byte must be unsigned: a signed char of 0xE9 would be negative and index outside
        // hex. As unsigned it yields digits 14 and 9, "%E9".
        const auto c = static_cast<unsigned char>(*p);
        if (unreserved(c)) {
            *out++ = char(c);
        } else {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        }
    }
    *out = 0;
    return 0;
}

int32_t guest_jpeg_dec_create() {
    // Four decoder rows lead here, so the message appears once whichever of them is called first.
    if (first_time(warned_jpeg_decode)) std::printf("Runtime: %s\n", "JpegDec: not implemented (photo album)");
    return int32_t(0x80650001);
}

int32_t guest_get_module_info_for_unwind(uint64_t address, uint32_t flags, void* record) {
    // Flags are tested before the record, so bad flags with a null record give kernel_einval. A
    // record that is given must hold 304 bytes, all cleared.
    if (flags >= 3) {
        if (record) std::memset(record, 0, 304);
        return kernel_einval;
    }
    if (!record) return kernel_null_pointer;
    if (first_time(warned_unwind))
        std::printf("Runtime: %s\n", "sceKernelGetModuleInfoForUnwind: no unwind tables (C++ exception thrown?)");
    // Printed on every call, unlike the message above, since each address may differ. The
    // subtraction is unsigned, so an address below the image start shows as a very large offset.
    std::printf("Runtime: unwind info requested for image offset 0x%llx\n",
                (unsigned long long)(address - runtime_image_start));
    return kernel_no_such_module;
}

int32_t guest_save_data_transferring_mount() {
    if (first_time(warned_transfer)) std::printf("Runtime: %s\n", "SaveData: no Zeltorine save to transfer");
    return int32_t(0x809F0008);
}

namespace {

// Maps each exported name to the function that answers it; rows may share a function, as the many
// succeed rows do.
const export_entry exports[] = {
    {"clock_settime", host_procedure(succeed)},
    {"pthread_equal", host_procedure(pthread_equal_stub)},
    {"sceKernelAddReadEvent", host_procedure(succeed)},
    {"sceKernelAddWriteEvent", host_procedure(succeed)},
    {"sceKernelDeleteReadEvent", host_procedure(succeed)},
    {"sceKernelDeleteWriteEvent", host_procedure(succeed)},
    {"sceKernelSetGPO", host_procedure(succeed)},
    {"sceKernelSettimeofday", host_procedure(succeed)},
    {"sceKernelAvailableFlexibleMemorySize", host_procedure(available_flexible_memory)},
    {"sceKernelConvertLocaltimeToUtc", host_procedure(guest_convert_localtime_to_utc)},
    {"sceKernelConvertUtcToLocaltime", host_procedure(guest_convert_utc_to_localtime)},
    {"sceKernelError", host_procedure(guest_kernel_error)},
    {"sceKernelGetAppInfo", host_procedure(guest_get_app_info)},
    {"sceKernelGetCompiledSdkVersion", host_procedure(compiled_sdk_version)},
    {"sceKernelGetCurrentCpu", host_procedure(current_cpu)},
    {"sceKernelGetFsSandboxRandomWord", host_procedure(fs_sandbox_random_word)},
    {"sceKernelGetModuleInfoForUnwind", host_procedure(guest_get_module_info_for_unwind)},
    {"sceKernelInternalMemoryGetModuleSegmentInfo", host_procedure(kernel_no_module)},
    {"sceKernelIsNeoMode", host_procedure(is_neo_mode)},
    {"sceKernelIsStack", host_procedure(is_stack)},
    {"sceKernelSleep", host_procedure(kernel_sleep)},
    {"sceKernelTitleWorkaroundIsEnabled", host_procedure(guest_title_workaround_is_enabled)},
    {"scePthreadGetthreadid", host_procedure(guest_pthread_getthreadid)},
    {"select", host_procedure(select_stub)},
    {"shutdown", host_procedure(succeed)},
    {"__isfinite", host_procedure(is_finite)},
    {"__isinf", host_procedure(is_inf)},
    {"__isnan", host_procedure(is_nan)},
    {"sincosf", host_procedure(sincos_float)},
    {"sceLibcHeapGetTraceInfo", host_procedure(heap_trace_info)},
    {"sceAppContentTemporaryDataUnmount", host_procedure(succeed)},
    {"sceSaveDataTransferringMount", host_procedure(guest_save_data_transferring_mount)},
    {"sceDiscMap_7C980FFB0AA27E7A", host_procedure(disc_map_query)},
    {"sceNetGetMacAddress", host_procedure(net_mac_address)},
    {"sceNetResolverGetError", host_procedure(net_resolver_error)},
    {"sceNetCtlGetResult", host_procedure(netctl_result)},
    {"sceHttpGetLastErrno", host_procedure(http_last_errno)},
    {"sceHttpUriEscape", host_procedure(guest_http_uri_escape)},
    {"sceSslFreeSslCertName", host_procedure(succeed)},
    {"sceSslGetIssuerName", host_procedure(ssl_unavailable)},
    {"sceSslGetMemoryPoolStats", host_procedure(ssl_unavailable)},
    {"sceSslGetNameEntryCount", host_procedure(ssl_unavailable)},
    {"sceSslGetNameEntryInfo", host_procedure(ssl_unavailable)},
    {"sceSslGetNotAfter", host_procedure(ssl_unavailable)},
    {"sceSslGetNotBefore", host_procedure(ssl_unavailable)},
    {"sceSslGetSerialNumber", host_procedure(ssl_unavailable)},
    {"sceSslGetSubjectName", host_procedure(ssl_unavailable)},
    {"sceContentSearchInit", host_procedure(content_search_unavailable)},
    {"sceContentSearchSearchContent", host_procedure(content_search_unavailable)},
    {"sceContentSearchGetNumOfContent", host_procedure(content_search_unavailable)},
    {"sceContentSearchGetMyApplicationIndex", host_procedure(content_search_unavailable)},
    {"sceContentSearchOpenMetadataByContentId", host_procedure(content_search_unavailable)},
    {"sceContentSearchGetMetadataValue", host_procedure(content_search_unavailable)},
    {"sceContentSearchTerm", host_procedure(succeed)},
    {"sceContentSearchCloseMetadata", host_procedure(succeed)},
    {"sceContentExportInit", host_procedure(content_export_unavailable)},
    {"sceContentExportStart", host_procedure(content_export_unavailable)},
    {"sceContentExportFromData", host_procedure(content_export_unavailable)},
    {"sceContentExportFromDataWithThumbnail", host_procedure(content_export_unavailable)},
    {"sceContentExportTerm", host_procedure(succeed)},
    {"sceContentExportFinish", host_procedure(succeed)},
    {"sceContentDeleteInitialize", host_procedure(succeed)},
    {"sceContentDeleteTerminate", host_procedure(succeed)},
    {"sceContentDeleteById", host_procedure(content_delete_not_found)},
    {"sceShareUtilityInitialize", host_procedure(share_unavailable)},
    {"sceShareUtilityOpenShareMenu", host_procedure(share_unavailable)},
    {"sceShareUtilityOpenShareMenuDefault", host_procedure(share_unavailable)},
    {"sceShareUtilityTerminate", host_procedure(succeed)},
    {"sceJpegDecCreate", host_procedure(guest_jpeg_dec_create)},
    {"sceJpegDecDecode", host_procedure(guest_jpeg_dec_create)},
    {"sceJpegDecParseHeader", host_procedure(guest_jpeg_dec_create)},
    {"sceJpegDecQueryMemorySize", host_procedure(guest_jpeg_dec_create)},
    {"sceJpegDecDelete", host_procedure(succeed)},
    {"sceJpegEncCreate", host_procedure(jpeg_enc_unavailable)},
    {"sceJpegEncEncode", host_procedure(jpeg_enc_unavailable)},
    {"sceJpegEncQueryMemorySize", host_procedure(jpeg_enc_unavailable)},
    {"sceJpegEncDelete", host_procedure(succeed)},
};
// Stops the build when a row is added or lost by accident; change the number together with the
// table.
static_assert(std::size(exports) == 77);

}  // namespace

// Searches this module's table only, so a function above is reachable by name only once it has a
// row there.
const void* runtime_zeltor_resolve(const char* nid) { return runtime_lookup(exports, std::size(exports), nid); }
