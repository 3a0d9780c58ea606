#include "runtime/compat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/thread.h"

namespace {

constexpr size_t transfer_piece = size_t{1} << 30;
constexpr size_t bounce_piece = size_t{1} << 20;
constexpr size_t thread_name_units = 63;
constexpr uint64_t sleep_tick_ns = 100;

thread_local int last_io_error = 0;

// Linux does not fault when a read lands in a page the GPU layer has protected: the call fails with EFAULT, or
// comes back short before that page. Going through a buffer of our own and copying the data into place with an
// ordinary store lets the protected page take the normal fault path. Writes from a page whose reading is revoked
// fail the same way and take the same detour.
struct read_transfer {
    using pointer = unsigned char*;
    static int64_t direct(int fd, pointer place, size_t size, int64_t offset) {
        return platform::file_pread(fd, place, size, offset);
    }
    static int64_t bounced(int fd, pointer place, unsigned char* bounce, size_t size, int64_t offset) {
        const int64_t moved = platform::file_pread(fd, bounce, size, offset);
        if (moved > 0) std::memcpy(place, bounce, static_cast<size_t>(moved));
        return moved;
    }
};

struct write_transfer {
    using pointer = const unsigned char*;
    static int64_t direct(int fd, pointer place, size_t size, int64_t offset) {
        return platform::file_pwrite(fd, place, size, offset);
    }
    static int64_t bounced(int fd, pointer place, unsigned char* bounce, size_t size, int64_t offset) {
        std::memcpy(bounce, place, size);
        return platform::file_pwrite(fd, bounce, size, offset);
    }
};

struct free_deleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using bounce_buffer = std::unique_ptr<unsigned char, free_deleter>;

// A piece that comes back short does not end the transfer: on Linux that also happens just before a protected page,
// and the next piece tells the end of the file (0) from a memory error (EFAULT).
template <typename transfer>
int64_t positioned_transfer(int fd, typename transfer::pointer buffer, size_t size, int64_t offset) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    bounce_buffer bounce;
    size_t done = 0;
    while (done < size) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const int64_t moved =
            bounce ? transfer::bounced(fd, buffer + done, bounce.get(), std::min(size - done, bounce_piece), at)
                   : transfer::direct(fd, buffer + done, std::min(size - done, transfer_piece), at);
        if (moved < 0) {
            if (errno == EFAULT && !bounce) {
                bounce.reset(static_cast<unsigned char*>(std::malloc(bounce_piece)));
                if (bounce) continue;
                errno = ENOMEM;
            }
            last_io_error = errno;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (moved == 0) break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<int64_t>(done);
}

// Bytes of the UTF-8 sequence this byte starts; 1 for a byte that cannot start one.
size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0xC2) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 1;
}

// Length in bytes of the longest prefix that is at most `limit` UTF-16 units once converted. A byte that does not
// start a valid sequence converts to one replacement character.
size_t utf16_prefix_bytes(std::string_view utf8, size_t limit) {
    size_t bytes = 0;
    size_t units = 0;
    while (bytes < utf8.size()) {
        size_t length = utf8_sequence_length(static_cast<unsigned char>(utf8[bytes]));
        for (size_t i = 1; i < length; ++i) {
            if (bytes + i >= utf8.size() || (static_cast<unsigned char>(utf8[bytes + i]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        const size_t needed = length == 4 ? 2 : 1;
        if (units + needed > limit) break;
        units += needed;
        bytes += length;
    }
    return bytes;
}

}  // namespace

extern "C" {

int compat_last_io_error() {
    return last_io_error;
}

int64_t compat_pread(int fd, void* buffer, size_t size, int64_t offset) {
    return positioned_transfer<read_transfer>(fd, static_cast<unsigned char*>(buffer), size, offset);
}

int64_t compat_pwrite(int fd, const void* buffer, size_t size, int64_t offset) {
    return positioned_transfer<write_transfer>(fd, static_cast<const unsigned char*>(buffer), size, offset);
}

int64_t compat_utc_offset(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

int compat_random(void* buffer, size_t size) {
    return platform::random_bytes(buffer, size) == 0 ? 0 : -1;
}

void compat_set_thread_name(const char* utf8) {
    if (!utf8) return;
    const std::string_view name(utf8);
    platform::set_thread_name(std::string(name.substr(0, utf16_prefix_bytes(name, thread_name_units))).c_str());
}

uint64_t compat_thread_id() {
    return platform::thread_id();
}

void compat_sleep_ns(uint64_t nanoseconds) {
    if (nanoseconds == 0) {
        platform::sleep_ns(0);
        return;
    }
    // Sleeps are counted in whole 100 ns ticks, rounded up, so a sleep is never shorter than asked.
    const uint64_t ticks = nanoseconds / sleep_tick_ns + (nanoseconds % sleep_tick_ns != 0);
    platform::sleep_ns(ticks > UINT64_MAX / sleep_tick_ns ? nanoseconds : ticks * sleep_tick_ns);
}

int compat_remove_tree(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return platform::remove_tree(path) == 0 ? 0 : -1;
}

int compat_cpu_times(int thread_flag, uint64_t* user_us, uint64_t* kernel_us) {
    return platform::cpu_times(thread_flag != 0, user_us, kernel_us) == 0 ? 0 : -1;
}

}  // extern "C"
