// The guest errno cell and the translation of host errno values into the console's numbering.
#include <array>
#include <cerrno>

#include "runtime/kernel.h"

namespace {

thread_local int32_t guest_errno_cell;

// Host errno values are Linux's; the console numbers its errors as BSD does. The table is built by name, so it
// follows the host's numbering whatever it is. Values the console has no counterpart for become EIO.
constexpr size_t host_errno_limit = 256;

constexpr std::array<uint8_t, host_errno_limit> build_errno_table() {
    std::array<uint8_t, host_errno_limit> table{};
    for (uint8_t& entry : table) entry = console_eio;
    struct pair {
        int host;
        uint8_t console;
    };
    constexpr pair pairs[] = {
        {0, 0},
        {EPERM, 1},
        {ENOENT, 2},
        {ESRCH, 3},
        {EINTR, 4},
        {EIO, 5},
        {ENXIO, 6},
        {E2BIG, 7},
        {ENOEXEC, 8},
        {EBADF, 9},
        {ECHILD, 10},
        {EAGAIN, 35},
        {ENOMEM, 12},
        {EACCES, 13},
        {EFAULT, 14},
        {EBUSY, 16},
        {EEXIST, 17},
        {EXDEV, 18},
        {ENODEV, 19},
        {ENOTDIR, 20},
        {EISDIR, 21},
        {EINVAL, 22},
        {ENFILE, 23},
        {EMFILE, 24},
        {ENOTTY, 25},
        {EFBIG, 27},
        {ENOSPC, 28},
        {ESPIPE, 29},
        {EROFS, 30},
        {EMLINK, 31},
        {EPIPE, 32},
        {ERANGE, 34},
        {EDEADLK, 11},
        {ENAMETOOLONG, 63},
        {ENOSYS, 78},
        {ENOTEMPTY, 66},
        {ECANCELED, 85},
        {ELOOP, 62},
        {EOVERFLOW, 84},
        {ETIMEDOUT, 60},
    };
    for (const pair& p : pairs) table[size_t(p.host)] = p.console;
    return table;
}

constexpr std::array<uint8_t, host_errno_limit> errno_table = build_errno_table();

static_assert(EDEADLK < int(host_errno_limit) && ETIMEDOUT < int(host_errno_limit) && ECANCELED < int(host_errno_limit));

}  // namespace

int32_t* runtime_errno() { return &guest_errno_cell; }

int32_t runtime_guest_errno(int host_errno) {
    if (host_errno < 0 || size_t(host_errno) >= host_errno_limit) return console_eio;
    return errno_table[size_t(host_errno)];
}
