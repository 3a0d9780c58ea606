// The services module: user and system services, and the offline network, online, trophy, PlayGo and device rows.
// The dialog rows live in runtime/dialogs.cpp and join this module's table.
#include "runtime/services.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "gpu/shim/zeltorgpu.h"
#include "platform/clock.h"
#include "runtime/compat.h"
#include "runtime/files.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "runtime/runtime_core.h"

namespace {

// These codes sit above INT32_MAX as unsigned literals, so each needs the explicit cast;
// 0x80960005 becomes -2137653243. All of them are therefore negative, and a caller can tell
// failure from a 0 or from a positive id by the sign alone.
constexpr int32_t user_bad_argument = int32_t(0x80960005);
constexpr int32_t user_no_event = int32_t(0x80960007);
constexpr int32_t user_buffer_too_small = int32_t(0x8096000A);
constexpr int32_t system_bad_argument = int32_t(0x80A10003);
constexpr int32_t system_no_event = int32_t(0x80A10004);
constexpr int32_t np_bad_argument = int32_t(0x80550003);
constexpr int32_t np_signed_out = int32_t(0x80550006);
constexpr int32_t np_ids_differ = int32_t(0x80550609);
constexpr int32_t word_filter_bad_request = int32_t(0x80550703);
constexpr int32_t word_filter_bad_argument = int32_t(0x80550704);
constexpr int32_t trophy_bad_argument = int32_t(0x80551604);
constexpr int32_t trophy_no_icon = int32_t(0x8055160F);
constexpr int32_t netctl_null_pointer = int32_t(0x80412107);
constexpr int32_t netctl_no_information = int32_t(0x80412108);
constexpr int32_t http_request_failed = int32_t(0x80431063);
constexpr int32_t http_null_pointer = int32_t(0x80431077);
constexpr int32_t voice_bad_argument = int32_t(0x8029000B);
constexpr int32_t audio_in_unavailable = int32_t(0x80260109);
constexpr int32_t mouse_bad_argument = int32_t(0x80DF0001);
constexpr int32_t disc_map_unavailable = int32_t(0x81100004);
constexpr int32_t playgo_bad_handle = int32_t(0x80B20009);
constexpr int32_t playgo_null_pointer = int32_t(0x80B2000A);
constexpr int32_t playgo_zero_count = int32_t(0x80B2000B);
constexpr int32_t playgo_bad_chunk = int32_t(0x80B2000C);
constexpr int32_t playgo_bad_locus = int32_t(0x80B2000D);

// The network library's codes, each with the errno it leaves in the network errno cell.
struct net_error {
    // The pair must stay in step: code is what the call returns, errno_value is what fail_net
    // leaves for a caller that reads the errno cell afterwards.
    int32_t code, errno_value;
};
// The low byte of each code equals its errno: 0x80410116 ends in 0x16, which is 22, and 0x80410133
// ends in 0x33, which is 51. The errno numbers follow the console's BSD numbering rather than the
// host's, so host errno macros must not replace them.
constexpr net_error net_ebadf{int32_t(0x80410109), 9};
constexpr net_error net_einval{int32_t(0x80410116), 22};
constexpr net_error net_eagain{int32_t(0x80410123), 35};
constexpr net_error net_eafnosupport{int32_t(0x8041012F), 47};
constexpr net_error net_enetunreach{int32_t(0x80410133), 51};

// Guards next_id and login_event_delivered. It is not recursive, so code that holds it must not
// call runtime_services_new_id, which would lock it a second time and deadlock.
std::mutex services_mutex;
// One counter feeds the ids of all services here, so a trophy context and an HTTP template do not
// share a number. It starts at 1 because 0 has to stay free: trophy_release and
// trophy_get_unlock_state reject ids below 1.
uint32_t next_id = 1;
// Turns true once the login event has been handed out and is not reset here, so a run sees that
// event once.
bool login_event_delivered = false;
// Both log flags are atomics, so their handlers can print a message once without taking
// services_mutex.
std::atomic<bool> language_logged{false};
std::atomic<bool> np_language_logged{false};

// The errno cell of the network library, separate from the libc one behind runtime_errno. Failures
// write it and successful calls leave it alone, so a caller should read it only after a call has
// reported an error.
int32_t net_errno = 0;

// Stays -1 until guest_playgo_initialize runs. With -1 each chunk id compares as out of range, and
// guest_playgo_get_chunk_id reports no chunks.
int32_t playgo_chunk_count = -1;
// 0 means closed, and guest_playgo_open sets 1. playgo_handle_ok compares the guest's full 32-bit
// handle against this byte, so 257 is refused rather than being cut down to 1.
uint8_t playgo_open_handle = 0;
// Starts with all bits set, and the guest may replace it through playgo_set_language_mask. Closing
// or terminating PlayGo does not restore the initial value.
uint64_t playgo_language_mask = ~uint64_t{0};

// Failing network rows return through this function so that the code and the errno cell are set
// together. It returns the code, which lets a handler write the failure as a single return
// expression.
int32_t fail_net(net_error e) {
    net_errno = e.errno_value;
    return e.code;
}

// Gives the create and register rows a fresh id as their direct result. The signed type matches
// the rows' return convention, in which negative values are errors.
int32_t new_id_result() { return int32_t(runtime_services_new_id()); }

// Zero and negative durations return at once. The sign test has to come before the cast, because
// -1 converted to uint64_t would turn into an enormous sleep.
void sleep_us(int64_t microseconds) {
    // Converts microseconds to nanoseconds, so 2000 becomes 2000000. The widening to 64 bits
    // happens before the multiplication.
    if (microseconds > 0) compat_sleep_ns(uint64_t(microseconds) * 1000);
}

// ---- Rows with a fixed answer ----

int32_t succeed() { return 0; }
// This row and its neighbours take no parameters and write through no pointer, so whatever output
// buffers the guest passed keep their old contents. Callers have to go by the returned code.
int32_t signed_out() { return np_signed_out; }
int32_t system_no_event_row() { return system_no_event; }
// Serves name resolution and peer lookup: it returns the unreachable code and leaves 51 in the
// errno cell.
int32_t net_unreachable() { return fail_net(net_enetunreach); }
// Serves accept and the receive calls. They report "try again" at once instead of blocking, so a
// polling guest keeps running and simply finds no data.
int32_t net_nothing_arrives() { return fail_net(net_eagain); }
int32_t netctl_no_information_row() { return netctl_no_information; }
int32_t http_failed() { return http_request_failed; }
int32_t audio_in_row() { return audio_in_unavailable; }
int32_t disc_map_row() { return disc_map_unavailable; }
int32_t trophy_no_icon_row() { return trophy_no_icon; }

// For rows whose only effect is a log line. It returns 0 so that a handler can log and succeed in
// one expression.
int32_t print_row(const char* text) {
    std::printf("Runtime: %s\n", text);
    return 0;
}

// ---- User service ----

int32_t user_initialize() { return print_row("UserService initialized (user 1 logged in)"); }

// User 1 is the only user in this module. The same number appears in the login list, the login
// event and the check in guest_user_get_user_name, so all four have to change together.
int32_t user_get_initial_user(int32_t* user_id) {
    if (!user_id) return user_bad_argument;
    *user_id = 1;
    return 0;
}

// Fills four slots, 16 bytes in all, whatever the caller expects. User 1 takes the first slot and
// -1 marks the three without a user.
int32_t user_get_login_list(int32_t* ids) {
    if (!ids) return user_bad_argument;
    const int32_t list[4] = {1, -1, -1, -1};
    std::memcpy(ids, list, sizeof list);
    return 0;
}

// ---- System service ----

int32_t system_get_status(void* status) {
    if (!status) return system_bad_argument;
    // Clears exactly 12 bytes, so the caller's record must be at least that large; bytes after the
    // twelfth are left as they were.
    std::memset(status, 0, 12);
    return 0;
}

int32_t system_hide_splash_screen() { return print_row("SystemService: splash screen hidden"); }
int32_t system_launch_web_browser() { return print_row("SystemService: web browser request ignored (offline)"); }

int32_t system_safe_area(float* info) {
    // Only the first float of the caller's record is written below. Anything that follows it keeps
    // the value the guest put there.
    if (!info) return system_bad_argument;
    *info = 1.0f;
    return 0;
}

// ---- Network ----

uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
// Swapping bytes is its own inverse, so one function serves both directions: Htonl and Ntohl share
// this row. For example, 0x11223344 becomes 0x44332211, and a second pass restores it.
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

// Only family 2, the number of AF_INET on both sides, gets through. The host parser's result is
// then passed on unchanged: 1 when four address bytes were written, 0 when the text is not a
// dotted IPv4 address.
int32_t net_inet_pton(int32_t family, const char* text, void* address) {
    if (family != 2) {
        net_errno = net_eafnosupport.errno_value;
        return net_einval.code;
    }
    // Passes the host's AF_INET rather than the guest's number, so the host call does not depend
    // on the two numberings agreeing.
    return inet_pton(AF_INET, text, address);
}

// Failure shows as a null pointer here, not as a code, because the guest expects the text pointer
// back. The host function also returns null when size cannot hold the text and its terminator; 16
// bytes are enough for any IPv4 address.
const char* net_inet_ntop(int32_t family, const void* address, char* text, uint32_t size) {
    if (family != 2) {
        net_errno = net_eafnosupport.errno_value;
        return nullptr;
    }
    return inet_ntop(AF_INET, address, text, size);
}

// Reports the full length as sent and drops the data, so a guest that loops until everything has
// gone out finishes after one call. The table uses it for the Sendto row too, where the
// destination is ignored.
int64_t net_send(int32_t, const void*, int64_t length) { return length; }

// Each option reads as zero. The caller's length says how many bytes to clear and is not changed;
// if either pointer is null, nothing is written and the call still succeeds.
int32_t net_getsockopt(int32_t, int32_t, int32_t, void* value, const uint32_t* length) {
    if (value && length) std::memset(value, 0, *length);
    return 0;
}

// A negative socket gets a plain 0 with no error. For other sockets the arguments decide: a usable
// buffer with a positive count yields the bad descriptor error, anything else the invalid argument
// error. The record itself is never filled in.
int32_t net_get_sock_info(int32_t socket, void* info, int32_t count, int32_t) {
    if (socket < 0) return 0;
    return fail_net(info && count > 0 ? net_ebadf : net_einval);
}

// The libc socket names follow the POSIX convention, so the reason goes into the guest's libc
// errno and the result is -1. The 51 is the same number net_enetunreach carries, but net_errno is
// not touched here.
int32_t libc_socket_unreachable() {
    *runtime_errno() = 51;
    return -1;
}

// ---- Network control ----

int32_t netctl_get_state(int32_t* state) {
    // The state written below is always 0, matching the rest of the module, where no connection
    // ever comes up.
    if (!state) return netctl_null_pointer;
    *state = 0;
    return 0;
}

// Neither the function nor its argument is stored, so nothing in this module will ever call back.
// The guest still receives a fresh id that it can hand to the unregister row, which accepts
// anything.
int32_t netctl_register_callback(const void*, const void*, int32_t* id) {
    if (!id) return netctl_null_pointer;
    *id = new_id_result();
    return 0;
}

// Writes bytes 4 to 15 of the record as three 32-bit fields. The first four bytes belong to the
// caller and stay untouched.
int32_t netctl_get_nat_info(unsigned char* info) {
    if (!info) return netctl_null_pointer;
    // memcpy from a local array is used because info is a byte pointer with no promised alignment
    // for 32-bit stores.
    const int32_t fields[3] = {0, 3, 0};
    std::memcpy(info + 4, fields, sizeof fields);
    return 0;
}

// ---- SSL and HTTP ----

int32_t http_create_epoll(int32_t, uint64_t* handle) {
    // The null test comes before an id is drawn, so a refused call uses none up. Handles are the
    // new id plus 256: if the counter stands at 1, the guest receives 257.
    if (!handle) return http_null_pointer;
    *handle = 256 + uint64_t(runtime_services_new_id());
    return 0;
}

// Waits out the timeout and then reports 0 events, since no request can complete. Without the
// sleep, a guest thread that loops on this call would spin. A negative timeout returns
// immediately, unlike in guest_net_epoll_wait.
int32_t http_wait_request(uint64_t, void*, int32_t, int64_t timeout_us) {
    sleep_us(timeout_us);
    return 0;
}

// ---- Online service ----

int32_t np_get_state(int32_t, int32_t* state) {
    // The state written below is the same for every user, as the user id argument is ignored.
    if (!state) return np_bad_argument;
    *state = 1;
    return 0;
}

// There are two results to keep apart: the poll itself succeeds with 0, while the finished
// request's own outcome, stored in *result, is the signed-out code. The Wait row shares this
// handler, so waiting returns at once.
int32_t np_poll(int32_t, int32_t* result) {
    if (result) *result = np_signed_out;
    return 0;
}

// Writes 0 to the output even though the call fails, so a guest that ignores the returned code
// reads a zero account id instead of leftover memory.
int32_t np_get_account_id(const void* online_id, uint64_t* account_id) {
    if (!online_id || !account_id) return np_bad_argument;
    *account_id = 0;
    return np_signed_out;
}

// Both pointers are checked first, so a bad argument is reported ahead of the signed-out state.
// Nothing is written to out in either case.
int32_t np_get_account_country(const void* online_id, void* out) {
    return online_id && out ? np_signed_out : np_bad_argument;
}

// Differs from the country row only by a log line on the first call; the checks and the answer
// come from np_get_account_country.
int32_t np_get_account_language(const void* online_id, void* out) {
    // exchange returns the previous value, so only the first caller sees false and prints, even
    // when several threads arrive together.
    if (!np_language_logged.exchange(true))
        std::printf("Runtime: game asked for the NP account language (signed out)\n");
    return np_get_account_country(online_id, out);
}

// ---- Word filter ----

int32_t word_filter_create_title_ctx(int64_t first) { return first ? new_id_result() : word_filter_bad_argument; }

// Unlike np_poll, this reports the request itself as successful: *result becomes 0. A null result
// pointer has its own code here, different from the one the other word filter rows use.
int32_t word_filter_poll(int32_t, int32_t* result) {
    if (!result) return word_filter_bad_request;
    *result = 0;
    return 0;
}

// Accepts any non-null comment without looking at its text.
int32_t word_filter_censor(int32_t, const char* comment) { return comment ? 0 : word_filter_bad_argument; }

// Copies the comment through unchanged, since no words are filtered.
int32_t word_filter_sanitize(int32_t, const char* comment, char* output) {
    if (!comment || !output) return word_filter_bad_argument;
    // strnlen bounds the read at 1024 bytes even if the text has no terminator. A comment of 2000
    // characters is cut to 1024 and the terminator lands at index 1024, so output must have room
    // for up to 1025 bytes.
    const size_t length = strnlen(comment, 1024);
    std::memcpy(output, comment, length);
    output[length] = 0;
    return 0;
}

// ---- Voice, audio input and mouse ----

int32_t voice_create_port(void*, uint32_t* port) {
    // Tested before an id is drawn from the shared counter, so a failed call leaves the counter as
    // it was.
    if (!port) return voice_bad_argument;
    *port = runtime_services_new_id();
    return 0;
}

// Clears 40 bytes whichever port is named, so the caller's record has to be at least that long.
int32_t voice_get_port_info(uint32_t, void* info) {
    if (!info) return voice_bad_argument;
    std::memset(info, 0, 40);
    return 0;
}

// Success with a size of 0 tells the guest that the port has no voice data. The data buffer is
// left untouched.
int32_t voice_read_from_oport(uint32_t, void*, uint32_t* size) {
    if (size) *size = 0;
    return 0;
}

// ---- Process identity and trophies ----

int32_t get_open_ps_id(uint8_t* identity) {
    // This is a kernel call, so it answers with the kernel's invalid argument code and not with
    // one of the service codes above.
    if (!identity) return kernel_einval;
    // Fills 16 bytes with 1, 2, 3 up to 16. The identity is the same on every run and every host,
    // so data a guest ties to it stays readable.
    for (uint8_t i = 0; i < 16; ++i) identity[i] = uint8_t(i + 1);
    return 0;
}

// Contexts and handles are both created here, and both draw on the shared counter. The ids start
// at 1, which is what trophy_get_unlock_state and trophy_release demand.
int32_t trophy_create(int32_t* id) {
    if (!id) return trophy_bad_argument;
    *id = new_id_result();
    return 0;
}

// Logs the trophy and stores nothing, so trophy_get_unlock_state goes on reporting none unlocked.
// The -1 says that this unlock did not bring a platinum trophy with it.
int32_t trophy_unlock(int32_t, int32_t, int32_t trophy_id, int32_t* platinum_id) {
    std::printf("Runtime: trophy %d unlocked\n", trophy_id);
    if (platinum_id) *platinum_id = -1;
    return 0;
}

// Zeroes a record after its leading 64-bit size when the size is plausible.
void zero_sized_record(void* record) {
    if (!record) return;
    uint64_t size;
    // Read with memcpy because the guest's pointer carries no promise of 8-byte alignment.
    std::memcpy(&size, record, sizeof size);
    // A size of 8 covers only the size field, so there is nothing to clear; below 8, size - 8
    // would wrap to a huge count. The upper limit keeps a garbage size from wiping unrelated
    // memory. With a size of 40, bytes 8 to 39 are cleared and the size itself survives.
    if (size >= 9 && size <= 4095) std::memset(static_cast<unsigned char*>(record) + 8, 0, size - 8);
}

// Either record may be null, as zero_sized_record skips it. Both must have their size field set by
// the guest beforehand, because that field alone decides how much is cleared.
int32_t trophy_get_trophy_info(int32_t, int32_t, int32_t, void* details, void* data) {
    zero_sized_record(details);
    zero_sized_record(data);
    return 0;
}

// Reports an empty set: 16 bytes of flags cleared and a count of 0. Ids below 1 are refused
// because the creation row never hands them out from a fresh counter, but a positive id is not
// checked against those actually created.
int32_t trophy_get_unlock_state(int32_t context, int32_t handle, void* flags, uint32_t* count) {
    if (!flags || !count || context < 1 || handle < 1) return trophy_bad_argument;
    std::memset(flags, 0, 16);
    *count = 0;
    return 0;
}

// Nothing is tracked per id, so any positive number is accepted, including one that was already
// released. The table uses this for aborting a handle as well as for destroying handles and
// contexts.
int32_t trophy_release(int32_t id) { return id > 0 ? 0 : trophy_bad_argument; }

// ---- PlayGo ----

bool playgo_handle_ok(int32_t handle) { return handle != 0 && playgo_open_handle != 0 && handle == playgo_open_handle; }

// Ids run from 0 to playgo_chunk_count - 1. The id is widened to a signed int so that the starting
// count of -1 rejects all ids; in an unsigned comparison, -1 would be the largest value and let
// them all pass. An empty list passes, so callers test for a zero count themselves.
int32_t playgo_check_ids(const uint16_t* ids, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t(ids[i]) >= playgo_chunk_count) return playgo_bad_chunk;
    return 0;
}

// The requested speed is dropped, and playgo_get_install_speed keeps answering 2 whatever was set
// here.
int32_t playgo_set_install_speed(int32_t handle, int32_t) { return playgo_handle_ok(handle) ? 0 : playgo_bad_handle; }

int32_t playgo_get_install_speed(int32_t handle, int32_t* speed) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!speed) return playgo_null_pointer;
    *speed = 2;
    return 0;
}

// The PlayGo rows check in a fixed order: handle, then pointers, then a zero count. A call with
// several mistakes gets the code of the first one. The list is accepted here but not kept.
int32_t playgo_set_todo_list(int32_t handle, const void* list, uint32_t count) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!list) return playgo_null_pointer;
    return count == 0 ? playgo_zero_count : 0;
}

// Always returns an empty list, even after playgo_set_todo_list succeeded. A capacity of 0 is an
// error rather than a way to ask for the size.
int32_t playgo_get_todo_list(int32_t handle, void* list, uint32_t capacity, uint32_t* count) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!list || !count) return playgo_null_pointer;
    if (capacity == 0) return playgo_zero_count;
    *count = 0;
    return 0;
}

// The remaining time is 0 for any chunks, as everything counts as installed already.
int32_t playgo_get_eta(int32_t handle, const uint16_t* ids, uint32_t count, int64_t* time) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!ids || !time) return playgo_null_pointer;
    if (count == 0) return playgo_zero_count;
    *time = 0;
    return 0;
}

// Returns the mask last stored by playgo_set_language_mask, or all ones if the guest never set
// one.
int32_t playgo_get_language_mask(int32_t handle, uint64_t* mask) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!mask) return playgo_null_pointer;
    *mask = playgo_language_mask;
    return 0;
}

// The mask is only remembered for reading back; it does not change which chunks are reported as
// installed.
int32_t playgo_set_language_mask(int32_t handle, uint64_t mask) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    playgo_language_mask = mask;
    return 0;
}

}  // namespace

// The lock makes the read and the increment one step, so two threads cannot receive the same id.
// Callers must not hold services_mutex.
uint32_t runtime_services_new_id() {
    std::lock_guard lock(services_mutex);
    return next_id++;
}

// The size must cover the six letters and the terminator: 7 is accepted, 6 is refused and leaves
// the buffer untouched.
int32_t guest_user_get_user_name(int32_t user_id, char* buffer, uint64_t size) {
    if (user_id != 1 || !buffer) return user_bad_argument;
    if (size < 7) return user_buffer_too_small;
    std::memcpy(buffer, "Player", 7);
    return 0;
}

int32_t guest_user_get_event(guest_user_event* event) {
    // Checked before the flag is touched, so a call with a null pointer does not use up the single
    // login event.
    if (!event) return user_bad_argument;
    // Testing and setting the flag under one lock ensures that, of several threads polling
    // together, only one gets the event. The others, and all later calls, get the no-event code,
    // which ends a guest's drain loop.
    std::lock_guard lock(services_mutex);
    if (login_event_delivered) return user_no_event;
    login_event_delivered = true;
    *event = {0, 1};
    return 0;
}

// Answers the known parameter ids with fixed values, except for the language and the time zone,
// which come from the host side.
int32_t guest_system_param_get_int(int32_t id, int32_t* value) {
    if (!value) return system_bad_argument;
    switch (id) {
    case 1: {
        // The setting is read again on each request. If there is none, the value is 1; otherwise
        // strtol takes the leading decimal digits, so "3" gives 3 and text without digits gives 0.
        const char* language = zeltorgpu_switch("ZELTOR_LANGUAGE");
        *value = language ? int32_t(std::strtol(language, nullptr, 10)) : 1;
        // The first request logs the value it returned; later requests stay silent even if the
        // setting has changed.
        if (!language_logged.exchange(true)) std::printf("Runtime: game asked for the system language: %d\n", *value);
        return 0;
    }
    case 2: case 3: case 1000: *value = 1; return 0;
    // The wall clock is cut from nanoseconds to whole seconds before the offset is looked up for
    // that moment, and the offset is then divided by 60: 3600 becomes 60 and -18000 becomes -300.
    case 4: *value = int32_t(compat_utc_offset(platform::wall_ns() / 1000000000) / 60); return 0;
    case 5: case 7: *value = 0; return 0;
    // An unknown id stops the program instead of returning a guessed value, so the gap is noticed
    // at once. There is no return after runtime_terminate, so this branch depends on that call not
    // coming back.
    default:
        std::fprintf(stderr, "STOP: unsupported system parameter %d\n", id);
        runtime_terminate(21);
    }
}

// No host socket is opened. Only family 2 is accepted, and the id that comes back is all that
// exists of the socket.
int32_t guest_net_socket(const char*, int32_t family, int32_t type, int32_t) {
    if (family != 2) return fail_net(net_eafnosupport);
    std::printf("Runtime: Net: socket created (type %d), nothing is reachable\n", type);
    // Packs the kind of socket into bit 0. With a counter value of 5, type 1 or 10 gives 256 + 10
    // + 1 = 267, and any other type gives 266. Doubling the counter keeps that bit free, and
    // guest_net_connect relies on it.
    return int32_t(256 + 2 * runtime_services_new_id() + (type == 1 || type == 10 ? 1 : 0));
}

int32_t guest_net_connect(int32_t socket, const void*, uint32_t) {
    // An odd id marks type 1 or 10, whose connect fails as unreachable. For an even id connect
    // returns 0, as a datagram connect only records a peer and needs no answer from the network.
    return socket & 1 ? fail_net(net_enetunreach) : 0;
}

// length works both ways: on entry it must state at least 16 bytes of room, and on return it holds
// the 16 bytes written. A shorter buffer is refused and nothing is written.
int32_t guest_net_getsockname(int32_t, void* address, uint32_t* length) {
    if (!address || !length || *length < 16) return fail_net(net_einval);
    unsigned char record[16] = {16, 2};  // length, family; port and address 0
    std::memcpy(address, record, sizeof record);
    *length = 16;
    return 0;
}

// Returns 0 events after a sleep of at most 100000 microseconds. A negative timeout would mean
// waiting for ever for events that cannot come, so it gets the same cap: -1 and 5000000 both sleep
// 100000, while 2000 sleeps 2000. The guest thus regains control regularly and can notice a
// shutdown request.
int32_t guest_net_epoll_wait(int32_t, void*, int32_t, int32_t timeout_us) {
    constexpr int32_t longest = 100000;
    sleep_us(timeout_us < 0 || timeout_us > longest ? longest : timeout_us);
    return 0;
}

// Hands out the address of the cell itself, so the guest reads the errno left by the last failing
// call and can also reset it.
int32_t* guest_net_errno_loc() { return &net_errno; }

// Compares the first 16 bytes only, for online ids and for the longer-named NpId row alike. The
// answer is equal or different, with no ordering, so it cannot serve as a sort comparison.
int32_t guest_np_cmp_online_id(const void* a, const void* b) {
    if (!a || !b) return np_bad_argument;
    return std::memcmp(a, b, 16) == 0 ? 0 : np_ids_differ;
}

// The game totals read as zero. As in trophy_get_trophy_info, the size fields the guest set in
// advance decide how much is cleared.
int32_t guest_trophy_get_game_info(int32_t, int32_t, void* details, void* data) {
    zero_sized_record(details);
    zero_sized_record(data);
    return 0;
}

// Returns the number of records filled, which is always 1 even when count allows more. That record
// is 40 zero bytes: no movement and no buttons.
int32_t guest_mouse_read(int32_t, void* data, int32_t count) {
    if (!data || count < 1) return mouse_bad_argument;
    std::memset(data, 0, 40);
    return 1;
}

int32_t guest_playgo_initialize(const void*) {
    // Set before the file is tried, so a title whose chunk file is absent or shorter than 12 bytes
    // is treated as having a single chunk.
    playgo_chunk_count = 1;
    const int fd = runtime_file_open("/app0/sce_sys/playgo-chunk.dat", 0);
    if (fd >= 0) {
        unsigned char head[12];
        // The count is a little-endian 16-bit value in bytes 10 and 11; the shift binds tighter
        // than the or. Bytes 0x05 and 0x01 give 5 + 256 = 261. The count is at most 65535, so the
        // largest chunk id still fits the uint16_t lists.
        if (runtime_file_read(fd, head, sizeof head) == int64_t(sizeof head)) playgo_chunk_count = head[10] | head[11] << 8;
        runtime_file_close(fd);
    }
    std::printf("Runtime: PlayGo initialized; %d chunks, all installed locally\n", playgo_chunk_count);
    return 0;
}

// There is one handle, 1, and opening again returns the same one. A single close therefore ends
// access for everyone who opened it.
int32_t guest_playgo_open(int32_t* handle, const void*) {
    if (!handle) return playgo_null_pointer;
    playgo_open_handle = 1;
    *handle = 1;
    return 0;
}

// Works in two steps: with a null list it reports the total number of chunks, ignoring capacity,
// and with a list it writes the ids and reports how many it wrote.
int32_t guest_playgo_get_chunk_id(int32_t handle, uint16_t* list, uint32_t capacity, uint32_t* count) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!count) return playgo_null_pointer;
    if (list && capacity == 0) return playgo_zero_count;
    // The starting count of -1 is turned into 0 here; a direct conversion to unsigned would give
    // about four billion chunks.
    const uint32_t chunks = playgo_chunk_count > 0 ? uint32_t(playgo_chunk_count) : 0;
    if (!list) {
        *count = chunks;
        return 0;
    }
    // Limits the output to the room given: with 5 chunks and a capacity of 3, the list receives 0,
    // 1, 2 and *count becomes 3, not 5.
    const uint32_t written = capacity < chunks ? capacity : chunks;
    for (uint32_t i = 0; i < written; ++i) list[i] = uint16_t(i);
    *count = written;
    return 0;
}

// Each chunk gets the same locus, 3, the highest value guest_playgo_prefetch accepts.
int32_t guest_playgo_get_locus(int32_t handle, const uint16_t* ids, uint32_t count, uint8_t* loci) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!ids || !loci) return playgo_null_pointer;
    if (count == 0) return playgo_zero_count;
    for (uint32_t i = 0; i < count; ++i) {
        // Ids are checked one at a time while the output is being filled, so entries before a bad
        // id have already been written when the error is returned. Callers should use loci only
        // after a result of 0.
        if (int32_t(ids[i]) >= playgo_chunk_count) return playgo_bad_chunk;
        loci[i] = 3;
    }
    return 0;
}

// Checks all ids first, so a bad one leaves the output untouched.
int32_t guest_playgo_get_progress(int32_t handle, const uint16_t* ids, uint32_t count, uint64_t* progress) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!ids || !progress) return playgo_null_pointer;
    if (count == 0) return playgo_zero_count;
    if (const int32_t error = playgo_check_ids(ids, count)) return error;
    // The output is one pair for the whole request, not one per chunk. Both values are equal and
    // non-zero, so a guest that divides one by the other gets a finished result and no division by
    // zero.
    progress[0] = 1;
    progress[1] = 1;
    return 0;
}

int32_t guest_playgo_prefetch(int32_t handle, const uint16_t* ids, uint32_t count, uint32_t lowest_locus) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    if (!ids) return playgo_null_pointer;
    if (count == 0) return playgo_zero_count;
    // The values 0, 2 and 3 are accepted; 1 and anything above 3 are refused. A successful call
    // starts no work, since the chunks are reported as present anyway.
    return lowest_locus == 1 || lowest_locus > 3 ? playgo_bad_locus : 0;
}

// A second close fails with the bad handle code, because the first one cleared the handle that is
// compared against.
int32_t guest_playgo_close(int32_t handle) {
    if (!playgo_handle_ok(handle)) return playgo_bad_handle;
    playgo_open_handle = 0;
    return 0;
}

// Needs no handle and may be called when nothing is open. The chunk count and language mask stay
// as they are, so a later open without a new initialize still finds the earlier count.
int32_t guest_playgo_terminate() {
    playgo_open_handle = 0;
    return 0;
}

namespace {

// Maps each exported name to its handler. The table comes after the handlers because it takes
// their addresses. Many names share one handler, so changing succeed, signed_out or new_id_result
// affects all rows that use it; a row that needs its own behaviour needs its own function.
const export_entry exports[] = {
    // User service.
    {"sceUserServiceInitialize", host_procedure(user_initialize)},
    {"sceUserServiceTerminate", host_procedure(succeed)},
    {"sceUserServiceGetInitialUser", host_procedure(user_get_initial_user)},
    {"sceUserServiceGetLoginUserIdList", host_procedure(user_get_login_list)},
    {"sceUserServiceGetUserName", host_procedure(guest_user_get_user_name)},
    {"sceUserServiceGetEvent", host_procedure(guest_user_get_event)},
    // System service.
    {"sceSystemServiceParamGetInt", host_procedure(guest_system_param_get_int)},
    {"sceSystemServiceGetStatus", host_procedure(system_get_status)},
    {"sceSystemServiceReceiveEvent", host_procedure(system_no_event_row)},
    {"sceSystemServiceHideSplashScreen", host_procedure(system_hide_splash_screen)},
    {"sceSystemServiceLaunchWebBrowser", host_procedure(system_launch_web_browser)},
    {"sceSystemServiceGetDisplaySafeAreaInfo", host_procedure(system_safe_area)},
    {"sceSystemServiceDisableMusicPlayer", host_procedure(succeed)},
    // Rows that succeed and do nothing.
    {"sceSslTerm", host_procedure(succeed)},
    {"sceHttpTerm", host_procedure(succeed)},
    {"sceHttpDeleteTemplate", host_procedure(succeed)},
    {"sceHttpSetNonblock", host_procedure(succeed)},
    {"sceHttpSetConnectTimeOut", host_procedure(succeed)},
    {"sceHttpsEnableOption", host_procedure(succeed)},
    {"sceHttpsDisableOption", host_procedure(succeed)},
    {"sceHttpAddRequestHeader", host_procedure(succeed)},
    {"sceHttpSetRequestContentLength", host_procedure(succeed)},
    {"sceHttpDeleteConnection", host_procedure(succeed)},
    {"sceHttpDeleteRequest", host_procedure(succeed)},
    {"sceHttpAbortWaitRequest", host_procedure(succeed)},
    {"sceHttpDestroyEpoll", host_procedure(succeed)},
    {"sceHttpSetEpoll", host_procedure(succeed)},
    {"sceHttpUnsetEpoll", host_procedure(succeed)},
    {"sceNpUnregisterStateCallback", host_procedure(succeed)},
    {"sceNpUnregisterPlusEventCallback", host_procedure(succeed)},
    {"sceNpCheckCallback", host_procedure(succeed)},
    {"sceNpSetNpTitleId", host_procedure(succeed)},
    {"sceNpNotifyPlusFeature", host_procedure(succeed)},
    {"sceNpSetContentRestriction", host_procedure(succeed)},
    {"sceNpDeleteRequest", host_procedure(succeed)},
    {"sceNpAbortRequest", host_procedure(succeed)},
    {"sceNpAuthDeleteRequest", host_procedure(succeed)},
    {"sceNpLookupDeleteTitleCtx", host_procedure(succeed)},
    {"sceNpLookupDeleteRequest", host_procedure(succeed)},
    {"sceNpLookupAbortRequest", host_procedure(succeed)},
    {"sceNpScoreDeleteNpTitleCtx", host_procedure(succeed)},
    {"sceNpScoreDeleteRequest", host_procedure(succeed)},
    {"sceNpScoreAbortRequest", host_procedure(succeed)},
    {"sceNpWebApiTerminate", host_procedure(succeed)},
    {"sceNpWebApiDeleteRequest", host_procedure(succeed)},
    {"sceNpWebApiAbortRequest", host_procedure(succeed)},
    {"sceNpWebApiDeleteContext", host_procedure(succeed)},
    {"sceNpWebApiDeletePushEventFilter", host_procedure(succeed)},
    {"sceNpWebApiUnregisterPushEventCallback", host_procedure(succeed)},
    {"sceNpMatching2ContextStop", host_procedure(succeed)},
    {"sceNpMatching2DestroyContext", host_procedure(succeed)},
    {"sceNpMatching2RegisterContextCallback", host_procedure(succeed)},
    {"sceNpMatching2RegisterLobbyEventCallback", host_procedure(succeed)},
    {"sceNpMatching2RegisterRoomEventCallback", host_procedure(succeed)},
    {"sceNpMatching2RegisterSignalingCallback", host_procedure(succeed)},
    {"sceNpMatching2SetDefaultRequestOptParam", host_procedure(succeed)},
    {"sceNpSignalingDeleteContext", host_procedure(succeed)},
    {"sceNpSignalingDeactivateConnection", host_procedure(succeed)},
    {"sceNpScoreSetPlayerCharacterId", host_procedure(succeed)},
    {"sceVoiceDeletePort", host_procedure(succeed)},
    {"sceVoiceConnectIPortToOPort", host_procedure(succeed)},
    {"sceVoiceDisconnectIPortFromOPort", host_procedure(succeed)},
    {"sceVoiceStart", host_procedure(succeed)},
    {"sceVoiceStop", host_procedure(succeed)},
    {"sceNpMatching2Initialize", host_procedure(succeed)},
    {"sceNpMatching2Terminate", host_procedure(succeed)},
    {"sceNpSignalingInitialize", host_procedure(succeed)},
    {"sceNpSignalingTerminate", host_procedure(succeed)},
    {"sceMouseInit", host_procedure(succeed)},
    {"sceVoiceInit", host_procedure(succeed)},
    {"sceVoiceEnd", host_procedure(succeed)},
    {"sceVoiceResetPort", host_procedure(succeed)},
    {"sceVoiceSetVolume", host_procedure(succeed)},
    {"sceSystemServiceShowDisplaySafeAreaSettings", host_procedure(succeed)},
    {"sceNetCtlInit", host_procedure(succeed)},
    {"sceNetCtlTerm", host_procedure(succeed)},
    {"sceHttpsLoadCert", host_procedure(succeed)},
    {"sceHttpSetAuthInfoCallback", host_procedure(succeed)},
    {"sceHttpSetRecvTimeOut", host_procedure(succeed)},
    {"sceHttpsSetSslCallback", host_procedure(succeed)},
    {"sceNpAuthAbortRequest", host_procedure(succeed)},
    {"sceNpWebApiDeleteHandle", host_procedure(succeed)},
    {"sceNpWebApiDeleteServicePushEventFilter", host_procedure(succeed)},
    {"sceNpWebApiUnregisterServicePushEventCallback", host_procedure(succeed)},
    {"sceNpWordFilterDeleteTitleCtx", host_procedure(succeed)},
    {"sceNpWordFilterDeleteRequest", host_procedure(succeed)},
    {"sceNpWordFilterAbortRequest", host_procedure(succeed)},
    {"sceNpBandwidthTestInitStart", host_procedure(succeed)},
    {"sceNpBandwidthTestAbort", host_procedure(succeed)},
    {"sceNpBandwidthTestShutdown", host_procedure(succeed)},
    {"sceNpBandwidthTestGetStatus", host_procedure(succeed)},
    {"sceNpPartyInitialize", host_procedure(succeed)},
    {"sceNpPartyTerminate", host_procedure(succeed)},
    {"sceNpPartyCreate", host_procedure(succeed)},
    {"sceNpPartyRegisterHandler", host_procedure(succeed)},
    {"sceNpPartyCheckCallback", host_procedure(succeed)},
    {"sceNpPartySendBinaryMessage", host_procedure(succeed)},
    {"sceNpPartyShowInvitationList", host_procedure(succeed)},
    {"sceRudpInit", host_procedure(succeed)},
    {"sceRudpEnd", host_procedure(succeed)},
    {"sceRudpEnableInternalIOThread", host_procedure(succeed)},
    {"sceRudpCreateContext", host_procedure(succeed)},
    {"sceRudpTerminate", host_procedure(succeed)},
    {"sceRudpBind", host_procedure(succeed)},
    {"sceRudpInitiate", host_procedure(succeed)},
    {"sceRudpGetContextStatus", host_procedure(succeed)},
    {"sceRudpGetStatus", host_procedure(succeed)},
    {"sceRudpGetOption", host_procedure(succeed)},
    {"sceRudpSetOption", host_procedure(succeed)},
    {"sceRudpSetMaxSegmentSize", host_procedure(succeed)},
    {"sceRudpSetEventHandler", host_procedure(succeed)},
    {"sceRudpProcessEvents", host_procedure(succeed)},
    {"sceRudpNetFlush", host_procedure(succeed)},
    {"sceRudpNetReceived", host_procedure(succeed)},
    {"sceRudpPollCreate", host_procedure(succeed)},
    {"sceRudpPollControl", host_procedure(succeed)},
    {"sceRudpPollWait", host_procedure(succeed)},
    {"sceRudpPollDestroy", host_procedure(succeed)},
    {"sceRudpGetNumberOfPacketsToRead", host_procedure(succeed)},
    {"sceRudpGetSizeReadable", host_procedure(succeed)},
    {"sceRudpGetSizeWritable", host_procedure(succeed)},
    {"sceRudpRead", host_procedure(succeed)},
    {"sceRudpWrite", host_procedure(succeed)},
    {"sceNpRegisterNpReachabilityStateCallback", host_procedure(succeed)},
    {"sceNpUnregisterNpReachabilityStateCallback", host_procedure(succeed)},
    {"sceNpInGameMessageTerminate", host_procedure(succeed)},
    {"sceNpInGameMessageDeleteHandle", host_procedure(succeed)},
    {"sceNpCheckCallbackForLib", host_procedure(succeed)},
    {"sceNpUnregisterStateCallbackForToolkit", host_procedure(succeed)},
    {"sceNpTusDeleteNpTitleCtx", host_procedure(succeed)},
    {"sceNpTusDeleteRequest", host_procedure(succeed)},
    {"sceNpMatching2RegisterRoomMessageCallback", host_procedure(succeed)},
    {"sceNpSnsFacebookDeleteRequest", host_procedure(succeed)},
    {"sceNpTrophyCaptureScreenshot", host_procedure(succeed)},
    {"sceHttpAbortRequest", host_procedure(succeed)},
    {"sceHttpSetAuthEnabled", host_procedure(succeed)},
    {"sceHttpSetAutoRedirect", host_procedure(succeed)},
    {"sceHttpSetResolveRetry", host_procedure(succeed)},
    {"sceHttpSetResolveTimeOut", host_procedure(succeed)},
    {"sceHttpSetSendTimeOut", host_procedure(succeed)},
    {"sceNetResolverAbort", host_procedure(succeed)},
    // Rows that answer as the signed-out online service.
    {"sceNpGetOnlineId", host_procedure(signed_out)},
    {"sceNpGetNpId", host_procedure(signed_out)},
    {"sceNpCheckNpAvailability", host_procedure(signed_out)},
    {"sceNpGetParentalControlInfo", host_procedure(signed_out)},
    {"sceNpCheckPlus", host_procedure(signed_out)},
    {"sceNpGetGamePresenceStatus", host_procedure(signed_out)},
    {"sceNpAuthGetAuthorizationCode", host_procedure(signed_out)},
    {"sceNpLookupNpId", host_procedure(signed_out)},
    {"sceNpWebApiCreateContext", host_procedure(signed_out)},
    {"sceNpWebApiCreateRequest", host_procedure(signed_out)},
    {"sceNpWebApiSendRequest", host_procedure(signed_out)},
    {"sceNpWebApiReadData", host_procedure(signed_out)},
    {"sceNpWebApiGetHttpStatusCode", host_procedure(signed_out)},
    {"sceNpWebApiGetHttpResponseHeaderValue", host_procedure(signed_out)},
    {"sceNpWebApiGetHttpResponseHeaderValueLength", host_procedure(signed_out)},
    {"sceNpWebApiCreatePushEventFilter", host_procedure(signed_out)},
    {"sceNpWebApiRegisterPushEventCallback", host_procedure(signed_out)},
    {"sceNpWebApiUtilityParseNpId", host_procedure(signed_out)},
    {"sceNpMatching2ContextStart", host_procedure(signed_out)},
    {"sceNpMatching2CreateJoinRoom", host_procedure(signed_out)},
    {"sceNpMatching2JoinRoom", host_procedure(signed_out)},
    {"sceNpMatching2LeaveRoom", host_procedure(signed_out)},
    {"sceNpMatching2SearchRoom", host_procedure(signed_out)},
    {"sceNpMatching2GetServerId", host_procedure(signed_out)},
    {"sceNpMatching2GetWorldInfoList", host_procedure(signed_out)},
    {"sceNpMatching2GetLobbyInfoList", host_procedure(signed_out)},
    {"sceNpMatching2JoinLobby", host_procedure(signed_out)},
    {"sceNpMatching2LeaveLobby", host_procedure(signed_out)},
    {"sceNpMatching2GrantRoomOwner", host_procedure(signed_out)},
    {"sceNpMatching2KickoutRoomMember", host_procedure(signed_out)},
    {"sceNpMatching2SetRoomDataExternal", host_procedure(signed_out)},
    {"sceNpMatching2SetRoomDataInternal", host_procedure(signed_out)},
    {"sceNpMatching2SetRoomMemberDataInternal", host_procedure(signed_out)},
    {"sceNpMatching2SignalingGetConnectionStatus", host_procedure(signed_out)},
    {"sceNpMatching2SignalingGetPingInfo", host_procedure(signed_out)},
    {"sceNpSignalingActivateConnection", host_procedure(signed_out)},
    {"sceNpSignalingGetConnectionStatus", host_procedure(signed_out)},
    {"sceNpScoreCensorComment", host_procedure(signed_out)},
    {"sceNpScoreSanitizeComment", host_procedure(signed_out)},
    {"sceNpScoreGetBoardInfo", host_procedure(signed_out)},
    {"sceNpScoreGetGameData", host_procedure(signed_out)},
    {"sceNpScoreGetRankingByNpIdPcId", host_procedure(signed_out)},
    {"sceNpScoreGetRankingByRange", host_procedure(signed_out)},
    {"sceNpScoreRecordGameData", host_procedure(signed_out)},
    {"sceNpScoreRecordScore", host_procedure(signed_out)},
    {"sceNpMatching2CreateContext", host_procedure(signed_out)},
    {"sceNpSignalingCreateContext", host_procedure(signed_out)},
    {"sceNpWebApiAddHttpRequestHeader", host_procedure(signed_out)},
    {"sceNpWebApiCreateServicePushEventFilter", host_procedure(signed_out)},
    {"sceNpWebApiRegisterServicePushEventCallback", host_procedure(signed_out)},
    {"sceNpGetUserIdByOnlineId", host_procedure(signed_out)},
    {"sceNpInGameMessageCreateHandle", host_procedure(signed_out)},
    {"sceNpInGameMessagePrepare", host_procedure(signed_out)},
    {"sceNpInGameMessageSendData", host_procedure(signed_out)},
    {"sceNpWebApiSendRequest2", host_procedure(signed_out)},
    {"sceNpTssGetData", host_procedure(signed_out)},
    {"sceNpTusAddAndGetVariable", host_procedure(signed_out)},
    {"sceNpTusAddAndGetVariableVUser", host_procedure(signed_out)},
    {"sceNpTusDeleteMultiSlotData", host_procedure(signed_out)},
    {"sceNpTusDeleteMultiSlotDataVUser", host_procedure(signed_out)},
    {"sceNpTusGetData", host_procedure(signed_out)},
    {"sceNpTusGetDataVUser", host_procedure(signed_out)},
    {"sceNpTusGetMultiSlotVariable", host_procedure(signed_out)},
    {"sceNpTusGetMultiSlotVariableVUser", host_procedure(signed_out)},
    {"sceNpTusSetData", host_procedure(signed_out)},
    {"sceNpTusSetDataVUser", host_procedure(signed_out)},
    {"sceNpTusSetMultiSlotVariable", host_procedure(signed_out)},
    {"sceNpTusSetMultiSlotVariableVUser", host_procedure(signed_out)},
    {"sceNpScoreGetFriendsRanking", host_procedure(signed_out)},
    {"sceNpScoreGetFriendsRankingAsync", host_procedure(signed_out)},
    {"sceNpScoreGetGameDataAsync", host_procedure(signed_out)},
    {"sceNpScoreGetRankingByNpId", host_procedure(signed_out)},
    {"sceNpScoreGetRankingByNpIdAsync", host_procedure(signed_out)},
    {"sceNpScoreGetRankingByRangeAsync", host_procedure(signed_out)},
    {"sceNpScoreRecordGameDataAsync", host_procedure(signed_out)},
    {"sceNpScoreRecordScoreAsync", host_procedure(signed_out)},
    {"sceNpMatching2GetRoomDataExternalList", host_procedure(signed_out)},
    {"sceNpMatching2GetRoomDataInternal", host_procedure(signed_out)},
    {"sceNpMatching2GetRoomMemberDataInternal", host_procedure(signed_out)},
    {"sceNpMatching2GetUserInfoList", host_procedure(signed_out)},
    {"sceNpMatching2SendRoomMessage", host_procedure(signed_out)},
    {"sceNpMatching2SetUserInfo", host_procedure(signed_out)},
    {"sceNpMatching2SendRoomChatMessage", host_procedure(signed_out)},
    {"sceNpMatching2SignalingGetConnectionInfo", host_procedure(signed_out)},
    {"sceNpSnsFacebookCreateRequest", host_procedure(signed_out)},
    {"sceNpSnsFacebookGetAccessToken", host_procedure(signed_out)},
    // Network.
    {"sceNetInit", host_procedure(succeed)},
    {"sceNetTerm", host_procedure(succeed)},
    {"sceNetPoolDestroy", host_procedure(succeed)},
    {"sceNetEpollDestroy", host_procedure(succeed)},
    {"sceNetResolverDestroy", host_procedure(succeed)},
    {"sceNetErrnoLoc", host_procedure(guest_net_errno_loc)},
    {"sceNetPoolCreate", host_procedure(new_id_result)},
    {"sceNetEpollCreate", host_procedure(new_id_result)},
    {"sceNetResolverCreate", host_procedure(new_id_result)},
    {"sceNetHtons", host_procedure(swap16)},
    {"sceNetNtohs", host_procedure(swap16)},
    {"sceNetHtonl", host_procedure(swap32)},
    {"sceNetNtohl", host_procedure(swap32)},
    {"sceNetHtonll", host_procedure(swap64)},
    {"sceNetNtohll", host_procedure(swap64)},
    {"sceNetInetPton", host_procedure(net_inet_pton)},
    {"sceNetInetNtop", host_procedure(net_inet_ntop)},
    {"sceNetSocket", host_procedure(guest_net_socket)},
    {"sceNetConnect", host_procedure(guest_net_connect)},
    {"sceNetBind", host_procedure(succeed)},
    {"sceNetListen", host_procedure(succeed)},
    {"sceNetSetsockopt", host_procedure(succeed)},
    {"sceNetShutdown", host_procedure(succeed)},
    {"sceNetSocketClose", host_procedure(succeed)},
    {"sceNetSocketAbort", host_procedure(succeed)},
    {"sceNetEpollControl", host_procedure(succeed)},
    {"sceNetEpollAbort", host_procedure(succeed)},
    {"sceNetAccept", host_procedure(net_nothing_arrives)},
    {"sceNetRecv", host_procedure(net_nothing_arrives)},
    {"sceNetRecvfrom", host_procedure(net_nothing_arrives)},
    {"sceNetSend", host_procedure(net_send)},
    {"sceNetSendto", host_procedure(net_send)},
    {"sceNetGetsockopt", host_procedure(net_getsockopt)},
    {"sceNetGetsockname", host_procedure(guest_net_getsockname)},
    {"sceNetEpollWait", host_procedure(guest_net_epoll_wait)},
    {"sceNetResolverStartNtoa", host_procedure(net_unreachable)},
    {"sceNetResolverStartAton", host_procedure(net_unreachable)},
    {"sceNetResolverStartNtoaMultipleRecords", host_procedure(net_unreachable)},
    {"sceNetGetpeername", host_procedure(net_unreachable)},
    {"sceNetGetSockInfo", host_procedure(net_get_sock_info)},
    {"socket", host_procedure(libc_socket_unreachable)},
    {"setsockopt", host_procedure(libc_socket_unreachable)},
    {"bind", host_procedure(libc_socket_unreachable)},
    {"connect", host_procedure(libc_socket_unreachable)},
    {"listen", host_procedure(libc_socket_unreachable)},
    {"accept", host_procedure(libc_socket_unreachable)},
    {"send", host_procedure(libc_socket_unreachable)},
    {"sendto", host_procedure(libc_socket_unreachable)},
    {"recv", host_procedure(libc_socket_unreachable)},
    {"recvfrom", host_procedure(libc_socket_unreachable)},
    {"getsockname", host_procedure(libc_socket_unreachable)},
    {"getpeername", host_procedure(libc_socket_unreachable)},
    // Network control.
    {"sceNetCtlCheckCallback", host_procedure(succeed)},
    {"sceNetCtlUnregisterCallback", host_procedure(succeed)},
    {"sceNetCtlGetState", host_procedure(netctl_get_state)},
    {"sceNetCtlGetInfo", host_procedure(netctl_no_information_row)},
    {"sceNetCtlRegisterCallback", host_procedure(netctl_register_callback)},
    {"sceNetCtlGetNatInfo", host_procedure(netctl_get_nat_info)},
    // SSL and HTTP.
    {"sceSslInit", host_procedure(new_id_result)},
    {"sceHttpInit", host_procedure(new_id_result)},
    {"sceNpWebApiInitialize", host_procedure(new_id_result)},
    {"sceNpInGameMessageInitialize", host_procedure(new_id_result)},
    {"sceHttpCreateTemplate", host_procedure(new_id_result)},
    {"sceHttpCreateConnectionWithURL", host_procedure(new_id_result)},
    {"sceHttpCreateRequestWithURL", host_procedure(new_id_result)},
    {"sceNpWebApiCreateHandle", host_procedure(new_id_result)},
    {"sceHttpCreateEpoll", host_procedure(http_create_epoll)},
    {"sceHttpWaitRequest", host_procedure(http_wait_request)},
    {"sceHttpSendRequest", host_procedure(http_failed)},
    {"sceHttpGetStatusCode", host_procedure(http_failed)},
    {"sceHttpGetResponseContentLength", host_procedure(http_failed)},
    {"sceHttpReadData", host_procedure(http_failed)},
    {"sceHttpGetAllResponseHeaders", host_procedure(http_failed)},
    {"sceHttpParseResponseHeader", host_procedure(http_failed)},
    {"sceHttpsGetSslError", host_procedure(http_failed)},
    // Online service.
    {"sceNpGetState", host_procedure(np_get_state)},
    {"sceNpRegisterStateCallback", host_procedure(new_id_result)},
    {"sceNpRegisterPlusEventCallback", host_procedure(new_id_result)},
    {"sceNpRegisterStateCallbackForToolkit", host_procedure(new_id_result)},
    {"sceNpRegisterGamePresenceCallback", host_procedure(succeed)},
    {"sceNpCreateAsyncRequest", host_procedure(new_id_result)},
    {"sceNpAuthCreateAsyncRequest", host_procedure(new_id_result)},
    {"sceNpLookupCreateTitleCtx", host_procedure(new_id_result)},
    {"sceNpScoreCreateRequest", host_procedure(new_id_result)},
    {"sceNpCreateRequest", host_procedure(new_id_result)},
    {"sceNpAuthCreateRequest", host_procedure(new_id_result)},
    {"sceNpLookupCreateRequest", host_procedure(new_id_result)},
    {"sceNpWordFilterCreateRequest", host_procedure(new_id_result)},
    {"sceNpTusCreateRequest", host_procedure(new_id_result)},
    {"sceNpLookupCreateAsyncRequest", host_procedure(new_id_result)},
    {"sceNpScoreCreateNpTitleCtx", host_procedure(new_id_result)},
    {"sceNpTusCreateNpTitleCtx", host_procedure(new_id_result)},
    {"sceNpPollAsync", host_procedure(np_poll)},
    {"sceNpAuthPollAsync", host_procedure(np_poll)},
    {"sceNpLookupPollAsync", host_procedure(np_poll)},
    {"sceNpWaitAsync", host_procedure(np_poll)},
    {"sceNpScorePollAsync", host_procedure(np_poll)},
    {"sceNpCmpNpId", host_procedure(guest_np_cmp_online_id)},
    {"sceNpCmpOnlineId", host_procedure(guest_np_cmp_online_id)},
    {"sceNpGetAccountId", host_procedure(np_get_account_id)},
    {"sceNpGetAccountCountry", host_procedure(np_get_account_country)},
    {"sceNpGetAccountLanguage", host_procedure(np_get_account_language)},
    // Word filter.
    {"sceNpWordFilterCreateTitleCtx", host_procedure(word_filter_create_title_ctx)},
    {"sceNpWordFilterCreateAsyncRequest", host_procedure(new_id_result)},
    {"sceNpWordFilterPollAsync", host_procedure(word_filter_poll)},
    {"sceNpWordFilterCensorComment", host_procedure(word_filter_censor)},
    {"sceNpWordFilterSanitizeComment", host_procedure(word_filter_sanitize)},
    // Voice, audio input and mouse.
    {"sceVoiceCreatePort", host_procedure(voice_create_port)},
    {"sceVoiceGetPortInfo", host_procedure(voice_get_port_info)},
    {"sceVoiceReadFromOPort", host_procedure(voice_read_from_oport)},
    {"sceVoiceWriteToIPort", host_procedure(succeed)},
    {"sceAudioInOpen", host_procedure(audio_in_row)},
    {"sceAudioInInput", host_procedure(audio_in_row)},
    {"sceAudioInClose", host_procedure(audio_in_row)},
    {"sceMouseClose", host_procedure(succeed)},
    {"sceMouseOpen", host_procedure(new_id_result)},
    {"sceMouseRead", host_procedure(guest_mouse_read)},
    // Disc map and process identity.
    {"sceDiscMapIsRequestOnHDD", host_procedure(disc_map_row)},
    {"sceDiscMap_8A828CAEE7EDD5E9", host_procedure(disc_map_row)},
    {"sceKernelGetOpenPsId", host_procedure(get_open_ps_id)},
    // Trophies.
    {"sceNpTrophyCreateContext", host_procedure(trophy_create)},
    {"sceNpTrophyCreateHandle", host_procedure(trophy_create)},
    {"sceNpTrophyRegisterContext", host_procedure(succeed)},
    {"sceNpTrophyUnlockTrophy", host_procedure(trophy_unlock)},
    {"sceNpTrophyGetGameInfo", host_procedure(guest_trophy_get_game_info)},
    {"sceNpTrophyGetTrophyInfo", host_procedure(trophy_get_trophy_info)},
    {"sceNpTrophyGetTrophyUnlockState", host_procedure(trophy_get_unlock_state)},
    {"sceNpTrophyAbortHandle", host_procedure(trophy_release)},
    {"sceNpTrophyDestroyHandle", host_procedure(trophy_release)},
    {"sceNpTrophyDestroyContext", host_procedure(trophy_release)},
    {"sceNpTrophyGetGameIcon", host_procedure(trophy_no_icon_row)},
    {"sceNpTrophyGetGroupIcon", host_procedure(trophy_no_icon_row)},
    {"sceNpTrophyGetTrophyIcon", host_procedure(trophy_no_icon_row)},
    {"sceNpTrophyGetGroupInfo", host_procedure(trophy_no_icon_row)},
    // PlayGo.
    {"scePlayGoInitialize", host_procedure(guest_playgo_initialize)},
    {"scePlayGoOpen", host_procedure(guest_playgo_open)},
    {"scePlayGoGetChunkId", host_procedure(guest_playgo_get_chunk_id)},
    {"scePlayGoGetLocus", host_procedure(guest_playgo_get_locus)},
    {"scePlayGoSetInstallSpeed", host_procedure(playgo_set_install_speed)},
    {"scePlayGoGetInstallSpeed", host_procedure(playgo_get_install_speed)},
    {"scePlayGoGetProgress", host_procedure(guest_playgo_get_progress)},
    {"scePlayGoSetToDoList", host_procedure(playgo_set_todo_list)},
    {"scePlayGoGetToDoList", host_procedure(playgo_get_todo_list)},
    {"scePlayGoGetEta", host_procedure(playgo_get_eta)},
    {"scePlayGoGetLanguageMask", host_procedure(playgo_get_language_mask)},
    {"scePlayGoSetLanguageMask", host_procedure(playgo_set_language_mask)},
    {"scePlayGoPrefetch", host_procedure(guest_playgo_prefetch)},
    {"scePlayGoClose", host_procedure(guest_playgo_close)},
    {"scePlayGoTerminate", host_procedure(guest_playgo_terminate)},
};

}  // namespace

const void* runtime_services_resolve(const char* nid) {
    // The table above is searched first and the dialog table only on a miss, so a name present in
    // both resolves to the handler here. For a name in neither, the caller gets the result of the
    // second lookup.
    if (const void* procedure = runtime_lookup(exports, std::size(exports), nid)) return procedure;
    return runtime_lookup(runtime_dialog_exports, runtime_dialog_export_count, nid);
}
